#pragma once

#include "ssh/SshFsMountService.h"
#include "ssh/SshPortForwardService.h"
#include "ssh/SshRemoteFolderService.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"

#include <QStringList>

// SSH services whose state a test sets: no ssh program runs.
class FakeSshSessionService : public SshSessionService
{
public:
    explicit FakeSshSessionService(EventBus *bus = nullptr, QObject *parent = nullptr);

    void setConnected(bool connected);
    // A connect that has not answered yet.
    void setConnecting(bool connecting);
    void setHost(const SshHostConfig &host);

    bool isConnected() const override;
    bool isConnecting() const override;
    SshHostConfig currentHost() const override;

private:
    bool m_connected = false;
    bool m_connecting = false;
    SshHostConfig m_host;
};

// Tunnel, forward, mount and remote-folder services that note each call of the members
// the window drives in one list shared by the four, so a test sees their order.
class FakeSshTunnelService : public SshTunnelService
{
public:
    explicit FakeSshTunnelService(QStringList *calls);
    void retryIfNeeded() override;

private:
    QStringList *m_calls;
};

class FakeSshPortForwardService : public SshPortForwardService
{
public:
    explicit FakeSshPortForwardService(QStringList *calls);
    void stopAll() override;

private:
    QStringList *m_calls;
};

class FakeSshFsMountService : public SshFsMountService
{
public:
    explicit FakeSshFsMountService(QStringList *calls);
    void unmountAll() override;

private:
    QStringList *m_calls;
};

class FakeSshRemoteFolderService : public SshRemoteFolderService
{
public:
    explicit FakeSshRemoteFolderService(QStringList *calls);
    void closeRemote() override;

private:
    QStringList *m_calls;
};
