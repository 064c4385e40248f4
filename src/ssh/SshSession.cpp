/*
 * Turns a target, a command or a pair of paths into one OpenSSH child process, and the way that
 * child ends into an SshExecResult. Both exec overloads and echoUname go through runCommand, which
 * checks the binary and the target before filling a RunSpec; scp does the same for copies.
 * runChild then starts the child, feeds it, polls it and passes its text to classifyError, whose
 * code picks the message. The only state shared between calls is the askpass override, which has
 * its own mutex.
 */
#include "ssh/SshSession.h"

#include "ssh/SshCommand.h"
#include "ssh/SshCredentialStore.h"
#include "ssh/SshHostPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>

namespace {

// sshAskpassEnvironment runs on whichever thread runs the child, so a read of the override can
// meet a write from another thread.
QMutex s_askpassMutex;
QString s_askpassOverride; // guarded by s_askpassMutex

// Copy selects the scp codes and messages. Probe is the one kind for which running out of time can
// still count as success.
enum class Kind { Command, Copy, Probe };

struct RunSpec
{
    Kind kind = Kind::Command;
    QString program;
    QStringList arguments;
    // Both places that fill a RunSpec replace zero and negative values with a default first, so
    // runChild gets a positive number here.
    int timeoutMs = 0;
    QByteArray standardInput;
    bool writeInput = false;
};

// Keeps a long error text from flooding the message: of 1000 characters the first 400 remain. The
// fallback is used only for an empty text.
QString firstChars(const QString &text, const QString &fallback)
{
    return text.isEmpty() ? fallback : text.left(400);
}

// Copies report scp's own words, whatever the code. For commands, four codes have a fixed
// sentence; the others, such as host_key_verification_failed, show the start of stderr.
QString messageFor(const QString &code, const QString &stderrText, bool copy)
{
    if (copy)
        return firstChars(stderrText, QStringLiteral("scp failed."));
    if (code == QLatin1String("host_key_changed"))
        return QCoreApplication::translate("SshSession", "Remote host identification has changed. The host key was not overwritten.");
    if (code == QLatin1String("auth_failed"))
        return QCoreApplication::translate("SshSession", "SSH authentication failed.");
    if (code == QLatin1String("host_unresolved"))
        return QCoreApplication::translate("SshSession", "Could not resolve SSH host.");
    if (code == QLatin1String("connect_failed"))
        return QCoreApplication::translate("SshSession", "Could not connect to SSH host.");
    return firstChars(stderrText, QCoreApplication::translate("SshSession", "SSH command failed."));
}

// Takes the result by value and changes three fields only, so output and exit code gathered before
// the failure still reach the caller.
SshExecResult fail(SshExecResult result, const QString &code, const QString &message)
{
    result.ok = false;
    result.errorCode = code;
    result.message = message;
    return result;
}

// Blocks through four phases: start, input, polling, evaluation. Each way out has either seen the
// child end or killed it and waited up to two seconds for it.
SshExecResult runChild(const SshHostConfig &target, const RunSpec &spec)
{
    SshExecResult result;
    const bool copy = spec.kind == Kind::Copy;
    QProcess process;
    SshCommand::configureHiddenProcess(&process);
    // Stderr must stay apart from stdout: it supplies the failure message, and the probe check
    // judges it separately from the answer.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setProcessEnvironment(SshSession::sshAskpassEnvironment(target));
    process.start(spec.program, spec.arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(5000)) {
        process.kill();
        process.waitForFinished(2000);
        return fail(result, copy ? QStringLiteral("scp_missing") : QStringLiteral("ssh_missing"),
                    copy ? QCoreApplication::translate("SshSession", "Unable to start OpenSSH scp.")
                         : QCoreApplication::translate("SshSession", "Unable to start OpenSSH client."));
    }
    // The input goes out before the polling loop starts. An empty array writes nothing and so
    // behaves like the overload without input.
    if (spec.writeInput && !spec.standardInput.isEmpty()) {
        process.write(spec.standardInput);
        process.waitForBytesWritten(5000);
    }
    // The closed channel gives the remote command an end of file. One that reads its standard
    // input would otherwise wait for more until the timeout.
    process.closeWriteChannel();

    const int timeout = SshCommand::effectiveTimeoutMs(target, spec.timeoutMs);
    QByteArray out;
    QByteArray err;
    bool finished = false;
    // The clock starts only now, so the waits for start and input, up to five seconds each, come
    // on top of the timeout.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout) {
        // Quitting asks the worker threads to stop; the child goes with them.
        if (QThread::currentThread()->isInterruptionRequested()) {
            process.kill();
            process.waitForFinished(2000);
            // What the child had written so far is kept in the cancelled result.
            result.stdoutText = QString::fromUtf8(out + process.readAllStandardOutput()).trimmed();
            result.stderrText = QString::fromUtf8(err + process.readAllStandardError()).trimmed();
            return fail(result, QStringLiteral("cancelled"), QCoreApplication::translate("SshSession", "SSH call cancelled."));
        }
        // The 100 ms slice bounds how long an interruption request goes unnoticed in this loop.
        // waitForFinished also returns false for a process that is no longer running, so the state
        // is checked too; without that, an ended child would be polled until the timeout.
        if (process.waitForFinished(100) || process.state() == QProcess::NotRunning) {
            finished = true;
            break;
        }
        // Bytes are collected raw and decoded once at the end, so a UTF-8 character split between
        // two reads is not damaged.
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
    }
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    result.stdoutText = QString::fromUtf8(out).trimmed();
    result.stderrText = QString::fromUtf8(err).trimmed();
    result.exitCode = process.exitCode();

    if (finished) {
        // A crashed child can still report exit code 0, so the exit status has to be looked at as
        // well.
        const bool crashed = process.exitStatus() == QProcess::CrashExit;
        if (!crashed && process.exitCode() == 0) {
            result.ok = true;
            if (!copy)
                result.probeOutput = result.stdoutText;
            return result;
        }
        // Both streams are searched for known phrases. The line break between them keeps a phrase
        // from being formed across the seam.
        QString code = SshSession::classifyError(result.stderrText + QLatin1Char('\n') + result.stdoutText,
                                                 result.exitCode, false, crashed);
        // Only the generic code is renamed for copies. A recognised cause such as auth_failed
        // keeps its code, so callers can treat it alike for ssh and scp.
        if (copy && code == QLatin1String("ssh_failed"))
            code = QStringLiteral("scp_failed");
        return fail(result, code, messageFor(code, result.stderrText, copy));
    }

    // Only the identity probe may stall after answering (a login shell that lingers); its
    // marker line shows the answer is complete. Any other stalled command failed.
    const bool probeAnswered = spec.kind == Kind::Probe
                               && result.stdoutText.contains(QLatin1String("__VORLIX_SHELL__:"))
                               && SshSession::outputLooksLikeSuccessfulUname(result.stdoutText,
                                                                             result.stderrText);
    // The child is still running here, whether or not the probe has answered, so it is ended
    // before either result is returned.
    process.kill();
    process.waitForFinished(2000);
    if (probeAnswered) {
        result.ok = true;
        // The exit code read above belongs to a child that had not finished. Zero makes an
        // answered probe look like one that ended by itself.
        result.exitCode = 0;
        result.probeOutput = result.stdoutText;
        return result;
    }
    return fail(result, QStringLiteral("timeout"),
                copy ? QStringLiteral("scp timed out.") : QCoreApplication::translate("SshSession", "SSH timed out."));
}

// A null input means that nothing is written to the child. Failures found here, before a child
// exists, return a result with no output.
SshExecResult runCommand(const SshHostConfig &target, const QString &command,
                         const SshArgOptions &options, int timeoutMs, const QByteArray *input,
                         Kind kind)
{
    const QString ssh = SshCommand::findSshBinary();
    if (ssh.isEmpty())
        return fail(SshExecResult(), QStringLiteral("ssh_missing"),
                    QCoreApplication::translate("SshSession", "OpenSSH client (ssh) was not found."));
    // Either name is enough, so a host known only by its alias in the ssh configuration passes.
    if (target.hostName.trimmed().isEmpty() && target.alias.trimmed().isEmpty())
        return fail(SshExecResult(), QStringLiteral("invalid_target"), QCoreApplication::translate("SshSession", "SSH host is empty."));
    RunSpec spec;
    spec.kind = kind;
    spec.program = ssh;
    spec.arguments = SshCommand::buildArgs(target, command, options);
    // Zero or a negative value selects 45 seconds; 10000 stays 10 seconds.
    spec.timeoutMs = timeoutMs > 0 ? timeoutMs : 45000;
    if (input) {
        spec.standardInput = *input;
        spec.writeInput = true;
    }
    return runChild(target, spec);
}

} // namespace

SshExecResult SshSession::exec(const SshHostConfig &target, const QString &command,
                               const SshArgOptions &options, int timeoutMs)
{
    return runCommand(target, command, options, timeoutMs, nullptr, Kind::Command);
}

SshExecResult SshSession::exec(const SshHostConfig &target, const QString &command,
                               const SshArgOptions &options, int timeoutMs,
                               const QByteArray &standardInput)
{
    return runCommand(target, command, options, timeoutMs, &standardInput, Kind::Command);
}

// Follows the path of runCommand with its own binary, argument builder and checks. It does not
// look at whether the source exists; that shows up as scp's own failure.
SshExecResult SshSession::scp(const SshHostConfig &target, const QString &source,
                              const QString &destination, const SshArgOptions &options, int timeoutMs)
{
    const QString scp = SshCommand::findScpBinary();
    if (scp.isEmpty())
        return fail(SshExecResult(), QStringLiteral("scp_missing"),
                    QCoreApplication::translate("SshSession", "OpenSSH client (scp) was not found."));
    if (target.hostName.trimmed().isEmpty() && target.alias.trimmed().isEmpty())
        return fail(SshExecResult(), QStringLiteral("invalid_target"), QCoreApplication::translate("SshSession", "SSH host is empty."));
    if (source.trimmed().isEmpty() || destination.trimmed().isEmpty())
        return fail(SshExecResult(), QStringLiteral("invalid_path"),
                    QStringLiteral("scp source or destination is empty."));
    RunSpec spec;
    spec.kind = Kind::Copy;
    spec.program = scp;
    spec.arguments = SshCommand::buildScpArgs(target, source, destination, options);
    // Copies get three minutes by default, four times the 45 seconds of a command, since their
    // duration grows with the file size.
    spec.timeoutMs = timeoutMs > 0 ? timeoutMs : 180000;
    return runChild(target, spec);
}

// Sends the identity command as a Probe, so an answer followed by a lingering shell still
// succeeds. On success probeOutput holds the text from which system and shell are read.
SshExecResult SshSession::echoUname(const SshHostConfig &target, bool acceptNewHostKey, int timeoutMs)
{
    SshArgOptions options;
    options.controlMaster = SshCommand::controlMasterSupported();
    // With accept-new, ssh stores the key of a host it has not seen but still refuses a changed
    // one; with yes it refuses unknown hosts too.
    options.strictHostKeyChecking = acceptNewHostKey ? QStringLiteral("accept-new") : QStringLiteral("yes");
    // Batch mode would suppress the password and passphrase prompts that the askpass program
    // answers.
    options.batchMode = false;
    return runCommand(target, SshHostPlatform::identityCommand(), options, timeoutMs, nullptr, Kind::Probe);
}

// The first match wins: timeout, crash, host key, authentication, name resolution, connection,
// then the generic ssh_failed. Matching ignores case and relies on OpenSSH's English wording. The
// exit code has no influence.
QString SshSession::classifyError(const QString &text, int exitCode, bool timedOut, bool crashed)
{
    Q_UNUSED(exitCode);
    if (timedOut)
        return QStringLiteral("timeout");
    if (crashed)
        return QStringLiteral("ssh_crashed");
    const QString lower = text.toLower();
    const bool changed = lower.contains(QLatin1String("remote host identification has changed"));
    // A changed key usually prints both phrases, so the more specific one decides. "Host key
    // verification failed." alone gives host_key_verification_failed; together with the
    // identification warning it gives host_key_changed.
    if (changed || lower.contains(QLatin1String("host key verification failed"))) {
        if (changed || lower.contains(QLatin1String("someone could be eavesdropping")))
            return QStringLiteral("host_key_changed");
        return QStringLiteral("host_key_verification_failed");
    }
    for (const char *phrase : {"permission denied", "authentication failed",
                               "too many authentication failures", "no matching host key type found"}) {
        if (lower.contains(QLatin1String(phrase)))
            return QStringLiteral("auth_failed");
    }
    if (lower.contains(QLatin1String("could not resolve hostname"))
        || lower.contains(QLatin1String("name or service not known")))
        return QStringLiteral("host_unresolved");
    if (lower.contains(QLatin1String("connection refused")) || lower.contains(QLatin1String("connection timed out"))
        || lower.contains(QLatin1String("network is unreachable")))
        return QStringLiteral("connect_failed");
    return QStringLiteral("ssh_failed");
}

// Needs some output and a stderr without a recognised connection failure. Unrecognised stderr
// text, such as a login banner, or none at all classifies as ssh_failed and is accepted.
bool SshSession::outputLooksLikeSuccessfulUname(const QString &stdoutText, const QString &stderrText)
{
    if (stdoutText.trimmed().isEmpty())
        return false;
    const QString code = classifyError(stderrText, 1, false, false);
    return code != QLatin1String("auth_failed") && code != QLatin1String("connect_failed")
           && code != QLatin1String("host_unresolved") && code != QLatin1String("host_key_changed")
           && code != QLatin1String("host_key_verification_failed");
}

// Starts from this process's environment and is built anew for each child, so a secret stored
// since the last call is picked up.
QProcessEnvironment SshSession::sshAskpassEnvironment(const SshHostConfig &target)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SSH_ASKPASS"), QDir::toNativeSeparators(askpassProgram()));
    env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    env.insert(QStringLiteral("VORLIX_SSH_ASKPASS"), QStringLiteral("1"));
    // Removed before anything is inserted: values inherited from this process could belong to
    // another target, and a target without identity or secret would otherwise pass them on.
    env.remove(QStringLiteral("VORLIX_GIT_ASKPASS"));
    env.remove(QStringLiteral("VORLIX_SSH_TARGET"));
    env.remove(QStringLiteral("VORLIX_SSH_SECRET"));
    env.remove(QStringLiteral("VORLIX_SSH_CHAIN"));
    const QString identity = SshCredentialStore::identityFor(target);
    if (!identity.isEmpty()) {
        env.insert(QStringLiteral("VORLIX_SSH_TARGET"), identity);
        const QString secret = SshCredentialStore::sessionSecret(identity);
        if (!secret.isEmpty())
            env.insert(QStringLiteral("VORLIX_SSH_SECRET"), secret);
    }
    const QStringList chain = SshCredentialStore::identityChain(target);
    if (!chain.isEmpty())
        env.insert(QStringLiteral("VORLIX_SSH_CHAIN"), chain.join(QLatin1Char(';')));
    // OpenSSH clients that do not know SSH_ASKPASS_REQUIRE start the askpass program only when
    // DISPLAY is set. A display that is already set is kept.
    if (env.value(QStringLiteral("DISPLAY")).isEmpty())
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral("localhost:0"));
    return env;
}

// An empty override means none, so setting an empty path returns to the application's own
// executable.
QString SshSession::askpassProgram()
{
    {
        QMutexLocker lock(&s_askpassMutex);
        if (!s_askpassOverride.isEmpty())
            return s_askpassOverride;
    }
    return QCoreApplication::applicationFilePath();
}

void SshSession::setAskpassProgramForTest(const QString &path)
{
    QMutexLocker lock(&s_askpassMutex);
    s_askpassOverride = path;
}
