#include "ssh/SshTunnelService.h"

SshTunnelService::SshTunnelService(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    qRegisterMetaType<SshTunnelHandshake>();
}

void SshTunnelService::retryIfNeeded()
{
}

bool SshTunnelService::isReconnecting() const
{
    return false;
}
