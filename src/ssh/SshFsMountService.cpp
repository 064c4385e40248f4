#include "ssh/SshFsMountService.h"

SshFsMountService::SshFsMountService(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

void SshFsMountService::unmountAll()
{
}
