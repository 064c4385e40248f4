#pragma once

#include "ssh/SshExecResult.h"
#include "ssh/SshHostConfig.h"
#include "ssh/SshHostInstallResult.h"
#include "ssh/SshHostKillResult.h"

#include <QObject>

class EventBus;

// The SSH connection of this window. Connecting is not built yet, so none is ever open and
// the signals below are never emitted.
class SshSessionService : public QObject
{
    Q_OBJECT
public:
    explicit SshSessionService(EventBus *bus, QObject *parent = nullptr);

    virtual bool isConnected() const;
    virtual bool isConnecting() const;
    bool isPreparingHost() const;
    bool isKillingHost() const;
    virtual SshHostConfig currentHost() const;
    bool acceptNewHostKey() const;

    // "[user@]host[:port]" taken apart as written; the OpenSSH configuration is not read
    // yet, so an alias names the host itself. Alias and host name are empty for a text
    // that names no host.
    SshHostConfig resolveTarget(const QString &text) const;
    // The `ssh` program on PATH, empty when there is none.
    QString sshBinary() const;
    // No host is ever connected yet, so there is nothing to forget.
    void disconnectFromHost();

signals:
    void connectFinished(const SshExecResult &result);
    void hostPrepareFinished(const SshHostInstallResult &result);
    void hostKillFinished(const SshHostKillResult &result);
    void remoteLog(const QString &line);
    void disconnected();

private:
    EventBus *m_bus = nullptr;
};
