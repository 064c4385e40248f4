#pragma once

#include <QStringList>

// The credential prompt that git and ssh start this executable for.
class GitAskpassDialog
{
public:
    // Returns 0 when an answer was written to standard output, 1 when there is none.
    // Standard output is the answer channel, so nothing else may ever reach it.
    static int run(const QStringList &arguments);
};
