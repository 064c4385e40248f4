/*
 * Turns a command into a plan from which a process can be started, and reads back the folder and
 * exports the command left behind. build checks its input, creates an empty state file, then sets
 * program, arguments and environment by kind of shell: PowerShell gets a script file, the POSIX
 * shells a wrapper text passed with -c. After the run, stateOutPath goes to readStateFile and only
 * then the plan to cleanupTemps, which deletes that file. The snapshot read back is what the next
 * build takes as restoreSnapshot.
 */
#include "shell/ShellCommand.h"

#include "core/PrivateFolder.h"

#include "shell/ShellProfile.h"
#include "shell/ShellWrapperTexts.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <unistd.h>

namespace {

constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;

// The private folder for wrapper and state files, made 0700 when missing; empty when it
// cannot be made or is not a folder of this user.
QString stateFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // An empty result travels on to build, which then stops with an error instead of running
    // without a state file.
    if (runtime.isEmpty())
        return QString();
    const QString folder = runtime + QStringLiteral("/vorlix-shell");
    return PrivateFolder::own(folder) ? folder : QString();
}

// dash and busybox know no "builtin": plain sh gets the same wrapper without it.
QString posixShWrapper()
{
    static const QString text = QString::fromLatin1(ShellWrapperTexts::posix).remove(QStringLiteral("builtin "));
    return text;
}

// The random UUID keeps commands that run at the same time apart; should a name exist after all,
// NewOnly makes the open fail.
QString tempName(const QString &folder, const QString &prefix, const QString &suffix)
{
    return folder + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces) + suffix;
}

// Creates the file afresh, readable by the user only.
bool writeUtf8File(const QString &path, const QString &text, bool bom)
{
    QFile file(path);
    // NewOnly refuses a path where something already exists, so no earlier file is overwritten.
    // The mode is given at creation, which leaves no moment with wider permissions.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile))
        return false;
    QByteArray bytes;
    // Windows PowerShell reads a script without this mark in the system's code page, which would
    // garble text outside ASCII. The POSIX snapshot is written without it.
    if (bom)
        bytes = QByteArrayLiteral("\xEF\xBB\xBF");
    bytes += text.toUtf8();
    // After a short write the file is removed again, so a caller that gets false has nothing to
    // delete at this path.
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    if (!written)
        QFile::remove(path);
    return written;
}

// Joins the pieces in the order they must run: restored state, folder, command, saving of the new
// state. The prefix and suffix texts leave a single-quoted string open, which is why each path is
// escaped for single quotes and followed by a closing one.
QString powerShellScript(const QString &command, const QString &workingDirectory, const QString &restoreSnapshot,
                         const QString &stateOutPath)
{
    QString script;
    if (!restoreSnapshot.trimmed().isEmpty()) {
        script += restoreSnapshot;
        if (!restoreSnapshot.endsWith(QLatin1Char('\n')))
            script += QLatin1Char('\n');
        script += QLatin1Char('\n');
    }
    script += QLatin1String(ShellWrapperTexts::powerShellPrefix);
    script += ShellProfile::escapePowerShellSingleQuoted(workingDirectory);
    script += QLatin1String("'\n\n");
    script += command;
    // Without the line feed the suffix would continue the command's last line, and a comment there
    // would swallow it.
    if (!command.endsWith(QLatin1Char('\n')))
        script += QLatin1Char('\n');
    script += QLatin1String(ShellWrapperTexts::powerShellSuffix);
    script += ShellProfile::escapePowerShellSingleQuoted(stateOutPath);
    script += QLatin1String("'\nexit $COMMAND_EXIT_CODE\n");
    return script;
}

} // namespace

// Both input checks come before any file is created, so those returns leave nothing on disk. On
// every failure ok stays false and error says why.
ShellSpawnPlan ShellCommand::build(const ShellProfile &profile, const QString &command, const QString &cwd,
                                   const QProcessEnvironment &baseEnvironment, const QString &restoreSnapshot)
{
    ShellSpawnPlan plan;
    // Trimming only decides whether cwd is blank; a folder name that begins or ends with a space
    // is used as it stands.
    plan.workingDirectory = cwd.trimmed().isEmpty() ? QDir::currentPath() : cwd;
    plan.environment = baseEnvironment;
    ShellProfile::applyChildEnvironment(&plan.environment);
    if (command.trimmed().isEmpty()) {
        plan.error = QStringLiteral("command is required");
        return plan;
    }
    if (profile.program.trimmed().isEmpty()) {
        plan.error = QStringLiteral("No shell executable found");
        return plan;
    }

    // The wrapper's ">" keeps the mode of an existing file, so the state never lies open.
    const QString folder = stateFolder();
    const QString stateOut = folder.isEmpty()
                                 ? QString()
                                 : tempName(folder, QStringLiteral("vorlix-shell-state-"), QStringLiteral(".txt"));
    {
        // Creates the file empty and closes it at the end of the block, before any shell writes to
        // it. The emptiness test comes first, so no open is tried without a name.
        QFile file(stateOut);
        if (stateOut.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) {
            plan.error = QStringLiteral("Failed to create shell state file");
            return plan;
        }
    }
    plan.stateOutPath = stateOut;

    switch (profile.kind) {
    case ShellProfile::PowerShell: {
        plan.scriptPath = tempName(folder, QStringLiteral("ps-script-"), QStringLiteral(".ps1"));
        const QString script = powerShellScript(command, plan.workingDirectory, restoreSnapshot, stateOut);
        if (!writeUtf8File(plan.scriptPath, script, true)) {
            plan.error = QStringLiteral("Failed to write PowerShell wrapper script");
            // The plan is handed back without paths, so it names no file that is already gone.
            QFile::remove(stateOut);
            plan.scriptPath.clear();
            plan.stateOutPath.clear();
            return plan;
        }
        plan.program = profile.program;
        // -NonInteractive makes a prompt fail instead of waiting for an answer, and the policy
        // switch lets the unsigned script run.
        plan.arguments = {QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                          QStringLiteral("-NonInteractive"), QStringLiteral("-File"), plan.scriptPath};
        break;
    }
    // Neither cmd nor a custom shell gets a wrapper: restoreSnapshot is not used and the command
    // is not told the state path. The state file stays empty, and readStateFile then finds no
    // folder and no snapshot.
    case ShellProfile::Cmd:
        plan.program = profile.program;
        plan.arguments = {QStringLiteral("/d"), QStringLiteral("/s"), QStringLiteral("/c"), command};
        break;
    case ShellProfile::Custom:
        plan.program = profile.program;
        plan.arguments = {QStringLiteral("-c"), command};
        break;
    case ShellProfile::Bash:
    case ShellProfile::Zsh:
    case ShellProfile::Sh: {
        // Inserted after the base and child environments, so it replaces a value inherited from an
        // outer wrapped shell.
        plan.environment.insert(QStringLiteral("VORLIX_STATE_OUT"), stateOut);
        if (!restoreSnapshot.trimmed().isEmpty()) {
            const QString stateIn = tempName(folder, QStringLiteral("vorlix-shell-state-in-"), QStringLiteral(".txt"));
            // A file is not bound by the system's size limit for one environment string, so the
            // variable serves only as the fallback when the file cannot be written.
            if (writeUtf8File(stateIn, restoreSnapshot, false)) {
                plan.stateInPath = stateIn;
                plan.environment.insert(QStringLiteral("VORLIX_STATE_IN"), stateIn);
            } else {
                plan.environment.insert(QStringLiteral("VORLIX_SHELL_RESTORE"), restoreSnapshot);
            }
        }
        plan.program = profile.program;
        if (profile.kind == ShellProfile::Bash) {
            // After the -c text bash takes the next word as $0 and the one after it as $1. "--"
            // fills $0, so the command arrives as an argument and needs no quoting. extglob is set
            // at start because bash needs it on before it parses such patterns.
            plan.arguments = {QStringLiteral("-O"), QStringLiteral("extglob"), QStringLiteral("-c"),
                              QLatin1String(ShellWrapperTexts::posix), QStringLiteral("--"), command};
        } else if (profile.kind == ShellProfile::Zsh) {
            plan.arguments = {QStringLiteral("-c"), QLatin1String(ShellWrapperTexts::posix), QStringLiteral("--"),
                              command};
        } else {
            plan.arguments = {QStringLiteral("-c"), posixShWrapper(),
                              QStringLiteral("vorlix-shell"), command};
        }
        break;
    }
    }
    plan.ok = true;
    return plan;
}

// Failure is not reported: an empty path or an unreadable file gives the same empty state as a
// command that saved nothing.
TerminalCapturedState ShellCommand::readStateFile(const QString &path)
{
    TerminalCapturedState state;
    if (path.isEmpty())
        return state;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return state;
    const QString text = ShellProfile::decodeOutput(file.readAll());
    // The POSIX wrapper ends the folder with a NUL, so a folder name holding a line feed
    // stays a folder and never becomes part of the snapshot the next command evaluates.
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    // "/home/a", a line feed, a NUL and "export X=1" give the folder /home/a and the snapshot
    // "export X=1". Only one line feed is cut, so a folder whose name ends in one keeps it.
    if (nul >= 0) {
        state.cwd = text.left(nul);
        if (state.cwd.endsWith(QLatin1Char('\n'))) // pwd's own line end
            state.cwd.chop(1);
        state.snapshot = text.mid(nul + 1);
        // An overlong snapshot is dropped whole, because a cut could leave half a statement for
        // the next command to evaluate. The folder is kept.
        if (state.snapshot.size() > MaxSnapshotLength)
            state.snapshot.clear();
        return state;
    }
    // Without a NUL the first line is the folder and the rest the snapshot. Trimming also takes
    // off the carriage return of a CRLF line end; with no line feed at all, everything is the
    // folder.
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    if (lineEnd < 0) {
        state.cwd = text.trimmed();
        return state;
    }
    state.cwd = text.left(lineEnd).trimmed();
    state.snapshot = text.mid(lineEnd + 1);
    if (state.snapshot.size() > MaxSnapshotLength)
        state.snapshot.clear();
    return state;
}

// The plan keeps its paths, but a second call does no harm, since removing a missing file merely
// returns false.
void ShellCommand::cleanupTemps(const ShellSpawnPlan &plan)
{
    for (const QString &path : {plan.scriptPath, plan.stateInPath, plan.stateOutPath}) {
        if (!path.isEmpty())
            QFile::remove(path);
    }
}
