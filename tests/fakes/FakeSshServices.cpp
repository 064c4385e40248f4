#include "FakeSshServices.h"

FakeSshSessionService::FakeSshSessionService(EventBus *bus, QObject *parent)
    : SshSessionService(bus, parent)
{
}

void FakeSshSessionService::setConnected(bool connected)
{
    m_connected = connected;
}

void FakeSshSessionService::setConnecting(bool connecting)
{
    m_connecting = connecting;
}

void FakeSshSessionService::setHost(const SshHostConfig &host)
{
    m_host = host;
}

bool FakeSshSessionService::isConnected() const
{
    return m_connected;
}

bool FakeSshSessionService::isConnecting() const
{
    return m_connecting;
}

SshHostConfig FakeSshSessionService::currentHost() const
{
    return m_host;
}
