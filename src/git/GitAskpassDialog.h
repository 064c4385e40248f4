#pragma once

#include <QString>
#include <QStringList>

// The credential prompt that git and ssh start this executable for.
class GitAskpassDialog
{
public:
    // Returns 0 when an answer was written to standard output, 1 when there is none.
    // Standard output is the answer channel, so nothing else may ever reach it.
    static int run(const QStringList &arguments);
    // The prompt text: the arguments after the program path, without "--git-askpass" and
    // the options before it, joined by blanks.
    static QString promptFromArguments(const QStringList &arguments);
};
