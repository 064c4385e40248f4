#pragma once

#include <QMetaType>
#include <QString>

// The outcome of one forward start.
struct SshTunnelStartResult
{
    bool ok = false;
    // This machine's loopback port; 0 while none was chosen.
    quint16 localPort = 0;
    // The remote loopback port, as the caller gave it.
    quint16 remotePort = 0;
    QString errorCode;
    QString message;
};

Q_DECLARE_METATYPE(SshTunnelStartResult)
