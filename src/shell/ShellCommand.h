#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class ShellProfile;

// Everything needed to start one wrapped shell command.
struct ShellSpawnPlan
{
    QString program;
    QStringList arguments;
    QString workingDirectory;
    QProcessEnvironment environment;
    QString scriptPath;   // PowerShell wrapper script; else empty
    QString stateInPath;  // restore snapshot handed to a POSIX wrapper; else empty
    QString stateOutPath; // where the wrapper writes the state when the command ends
    QString error;
    bool ok = false;
};

// The folder and exported variables a command ended with.
struct TerminalCapturedState
{
    QString cwd;
    QString snapshot;
    qint64 droppedOutputBytes = 0; // output past the executor's limit, not forwarded
};

// Wraps a command for the user's shell so its folder and exports carry into the next one.
// The state files live in a private folder, readable by the user only, because they hold
// every exported variable. Pure apart from those files; any thread.
class ShellCommand
{
public:
    static ShellSpawnPlan build(const ShellProfile &profile, const QString &command, const QString &cwd,
                                const QProcessEnvironment &baseEnvironment, const QString &restoreSnapshot);
    static TerminalCapturedState readStateFile(const QString &path);
    static void cleanupTemps(const ShellSpawnPlan &plan);

    // Snapshots longer than this are dropped rather than replayed.
    static constexpr qsizetype MaxSnapshotLength = 262144;
};
