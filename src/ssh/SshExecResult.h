#pragma once

#include <QMetaType>
#include <QString>

// The outcome of one command run over ssh (a connect probe among them).
struct SshExecResult
{
    bool ok = false;
    int exitCode = -1;
    QString stdoutText;
    QString stderrText;
    // "auth_failed", "host_key_changed", "host_unresolved", "connect_failed", "timeout",
    // "ssh_missing", ...; empty on success.
    QString errorCode;
    QString message;
    // The trimmed standard output of a successful probe.
    QString probeOutput;
};

Q_DECLARE_METATYPE(SshExecResult)
