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
    virtual SshHostConfig currentHost() const;
    bool acceptNewHostKey() const;

signals:
    void connectFinished(const SshExecResult &result);
    void hostPrepareFinished(const SshHostInstallResult &result);
    void hostKillFinished(const SshHostKillResult &result);
    void remoteLog(const QString &line);
    void disconnected();

private:
    EventBus *m_bus = nullptr;
};
