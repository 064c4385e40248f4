#pragma once

#include <QString>

// How tightly an agent shell command is limited. Stored as text in the settings.
enum class ShellSandboxLevel { Off = 0, Soft = 1, Restricted = 2 };

struct ShellSandboxAttachResult
{
    bool ok = true;
    QString message;
};

// Sandbox levels as resource limits of the shell child, and the network-command test the
// command policy uses. Static; any thread.
class ShellSandbox
{
public:
    static ShellSandboxLevel levelFromString(const QString &text);
    static QString levelToString(ShellSandboxLevel level);
    // Runs in the forked child before the shell is executed: setrlimit only, no allocation.
    static void applyPosixChildLimits(ShellSandboxLevel level);
    static ShellSandboxAttachResult attachAfterStart(qint64 pid, ShellSandboxLevel level);
    static bool looksLikeNetworkCommand(const QString &command);
};
