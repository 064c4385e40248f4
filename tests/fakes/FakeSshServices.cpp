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

FakeSshTunnelService::FakeSshTunnelService(QStringList *calls)
    : SshTunnelService(nullptr)
    , m_calls(calls)
{
}

void FakeSshTunnelService::retryIfNeeded()
{
    m_calls->append(QStringLiteral("retryIfNeeded"));
}

FakeSshPortForwardService::FakeSshPortForwardService(QStringList *calls)
    : SshPortForwardService(nullptr)
    , m_calls(calls)
{
}

void FakeSshPortForwardService::stopAll()
{
    m_calls->append(QStringLiteral("stopAll"));
}

FakeSshFsMountService::FakeSshFsMountService(QStringList *calls)
    : SshFsMountService(nullptr)
    , m_calls(calls)
{
}

void FakeSshFsMountService::unmountAll()
{
    m_calls->append(QStringLiteral("unmountAll"));
}

FakeSshRemoteFolderService::FakeSshRemoteFolderService(QStringList *calls)
    : SshRemoteFolderService(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
    , m_calls(calls)
{
}

void FakeSshRemoteFolderService::closeRemote()
{
    m_calls->append(QStringLiteral("closeRemote"));
}
