#pragma once

#include "ssh/SshHostConfig.h"

#include <QObject>

class EventBus;

// The user's port forwards to a connected host. None can be started yet.
class SshPortForwardService : public QObject
{
    Q_OBJECT
public:
    explicit SshPortForwardService(EventBus *bus, QObject *parent = nullptr);
    // No forward is ever started yet, so there is nothing to stop.
    virtual void stopAll();

    // No forward is ever recorded yet, so there is nothing to restart.
    void restore(const SshHostConfig &host, bool acceptNewHostKey);
    // How many forwards run: none yet.
    int runningCount() const;

signals:
    void changed();

private:
    EventBus *m_bus = nullptr;
};
