#pragma once

#include "ssh/SshSessionService.h"

// SSH services whose state a test sets: no ssh program runs.
class FakeSshSessionService : public SshSessionService
{
public:
    explicit FakeSshSessionService(EventBus *bus = nullptr, QObject *parent = nullptr);

    void setConnected(bool connected);
    void setHost(const SshHostConfig &host);

    bool isConnected() const override;
    SshHostConfig currentHost() const override;

private:
    bool m_connected = false;
    SshHostConfig m_host;
};
