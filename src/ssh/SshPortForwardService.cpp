#include "ssh/SshPortForwardService.h"

SshPortForwardService::SshPortForwardService(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

void SshPortForwardService::stopAll()
{
}

void SshPortForwardService::restore(const SshHostConfig &host, bool acceptNewHostKey)
{
    Q_UNUSED(host);
    Q_UNUSED(acceptNewHostKey);
}

int SshPortForwardService::runningCount() const
{
    return 0;
}
