#pragma once

#include "ssh/SshTunnelHandshake.h"

#include <QObject>

class EventBus;

// Tunnels to a remote host's Local API. None can be opened yet.
class SshTunnelService : public QObject
{
    Q_OBJECT
public:
    explicit SshTunnelService(EventBus *bus, QObject *parent = nullptr);

    // No tunnel is ever wanted yet, so there is nothing to retry.
    virtual void retryIfNeeded();
    // No tunnel is ever open, so none reconnects.
    bool isReconnecting() const;

signals:
    void openFinished(const SshTunnelHandshake &handshake);
    void dropped();
    void reconnecting(int attempt);
    void reconnected(quint16 localPort);
    void reconnectFailed(const QString &code, const QString &message);

private:
    EventBus *m_bus = nullptr;
};
