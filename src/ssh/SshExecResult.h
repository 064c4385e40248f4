#pragma once

#include <QMetaType>
#include <QString>

// The outcome of one command or copy run over ssh (a connect probe among them).
struct SshExecResult
{
    bool ok = false;
    // -1 until a child has run.
    int exitCode = -1;
    // Everything the child wrote, decoded as UTF-8 and trimmed.
    QString stdoutText;
    QString stderrText;
    // "auth_failed", "host_key_changed", "host_unresolved", "connect_failed", "timeout",
    // "ssh_missing", ...; empty on success.
    QString errorCode;
    QString message;
    // On a successful command run, its standard output; otherwise empty.
    QString probeOutput;
};

Q_DECLARE_METATYPE(SshExecResult)
