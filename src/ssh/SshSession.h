#pragma once

#include "ssh/SshArgOptions.h"
#include "ssh/SshExecResult.h"
#include "ssh/SshHostConfig.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// Runs the OpenSSH client programs: one remote command, one file copy, the identity probe.
// Password and passphrase prompts go to this executable as ssh's askpass program. Every
// call blocks until its child ends or times out, so callers use worker threads; nothing is
// kept between calls and any thread may call at any time.
class SshSession
{
public:
    SshSession() = delete;

    // Standard input is closed at once.
    static SshExecResult exec(const SshHostConfig &target, const QString &command,
                              const SshArgOptions &options, int timeoutMs);
    // Writes the bytes to the command's standard input, then closes it (a secret the
    // command reads never appears on a command line).
    static SshExecResult exec(const SshHostConfig &target, const QString &command,
                              const SshArgOptions &options, int timeoutMs,
                              const QByteArray &standardInput);
    static SshExecResult scp(const SshHostConfig &target, const QString &source,
                             const QString &destination, const SshArgOptions &options,
                             int timeoutMs);
    static SshExecResult echoUname(const SshHostConfig &target, bool acceptNewHostKey, int timeoutMs);

    static QString classifyError(const QString &text, int exitCode, bool timedOut, bool crashed);
    static bool outputLooksLikeSuccessfulUname(const QString &stdoutText, const QString &stderrText);
    static QProcessEnvironment sshAskpassEnvironment(const SshHostConfig &target);

private:
    friend struct SshSessionTestAccess;
    // The askpass program: this executable. Tests, whose executable is the test program,
    // name the built application instead.
    static QString askpassProgram();
    static void setAskpassProgramForTest(const QString &path);
};
