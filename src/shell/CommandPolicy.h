#pragma once

#include <QString>

// Judges shell command lines without running them.
class CommandPolicy
{
public:
    // Whether the command line only reads. Until commands are classified on shell tokens
    // no command counts as read-only, so every command goes through the usual approval.
    static bool isReadOnlyCommand(const QString &command);
};
