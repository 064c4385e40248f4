#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// The outcome of opening the tunnel to a remote host's Local API.
struct SshTunnelHandshake
{
    // The tunnel is up and the host accepted the token.
    bool ok = false;
    // The loopback port here that leads to the host; 0 when no forward was started.
    quint16 localPort = 0;
    // The host's Local API port on the remote machine, as asked for.
    quint16 remotePort = 0;
    QString errorCode;
    QString message;
    // The token the status check presented; empty when no check was made.
    QString token;
    // The host's mode and whole status reply, filled whenever a status check was made.
    QString hostMode;
    QJsonObject hostStatus;
};

Q_DECLARE_METATYPE(SshTunnelHandshake)
