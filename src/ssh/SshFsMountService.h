#pragma once

#include <QObject>

class EventBus;

// Mounts of remote folders through sshfs. None can be made yet.
class SshFsMountService : public QObject
{
    Q_OBJECT
public:
    explicit SshFsMountService(EventBus *bus, QObject *parent = nullptr);

    // Nothing is ever mounted yet, so there is nothing to stop.
    virtual void unmountAll();

private:
    EventBus *m_bus = nullptr;
};
