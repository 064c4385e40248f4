#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// The outcome of opening the tunnel to a remote host's Local API.
struct SshTunnelHandshake
{
    bool ok = false;
    quint16 localPort = 0;
    quint16 remotePort = 0;
    QString errorCode;
    QString message;
    QString token;
    QJsonObject hostStatus;
};

Q_DECLARE_METATYPE(SshTunnelHandshake)
