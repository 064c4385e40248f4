#pragma once

#include "ssh/SshSessionService.h"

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
