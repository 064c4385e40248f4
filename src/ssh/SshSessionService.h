#pragma once

#include "ssh/SshHostConfig.h"

#include <QObject>

class EventBus;

// The SSH connection of this window. Connecting is not built yet, so none is ever open.
class SshSessionService : public QObject
{
    Q_OBJECT
public:
    explicit SshSessionService(EventBus *bus, QObject *parent = nullptr);

    bool isConnected() const;
    SshHostConfig currentHost() const;
    bool acceptNewHostKey() const;

private:
    EventBus *m_bus = nullptr;
};
