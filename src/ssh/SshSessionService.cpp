#include "ssh/SshSessionService.h"

SshSessionService::SshSessionService(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    qRegisterMetaType<SshExecResult>();
    qRegisterMetaType<SshHostInstallResult>();
    qRegisterMetaType<SshHostKillResult>();
}

bool SshSessionService::isConnected() const
{
    return false;
}

SshHostConfig SshSessionService::currentHost() const
{
    return SshHostConfig();
}

bool SshSessionService::acceptNewHostKey() const
{
    return false;
}
