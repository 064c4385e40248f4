#pragma once

#include <QString>
#include <QStringList>

// What git reads from the words after a subcommand, for the git subcommands that can only
// read: a closed table per subcommand of the options that keep it reading, written out in
// full and matched the way git matches them (CommandOptions, Style::Git). Anything the table
// does not know, and every option that writes a file or starts a program, makes the words
// not read-only. Shared by the shell's read-only classification and the git service's check
// of outside argument lists, so both read a git command alike. Pure; any thread.
class GitReadOptions
{
public:
    struct Verdict
    {
        bool readOnly = false;
        // Words git may open as files: values of options that name a file and operands that
        // may be paths (every operand but patterns and configuration names). Relative to the
        // folder git runs in.
        QStringList paths;
    };

    // `subcommand` is compared as given (git's own names are lower case); `args` are the
    // words after it. A subcommand without a table is never read-only.
    static Verdict judge(const QString &subcommand, const QStringList &args);
    static bool knows(const QString &subcommand);
};
