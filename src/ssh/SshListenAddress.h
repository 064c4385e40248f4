#pragma once

#include <QString>

// One listening TCP socket found on the remote host.
struct SshListenAddress
{
    quint16 port = 0;
    // As printed, without square brackets.
    QString address;
    // "127.0.0.1", "localhost" or "::1".
    bool loopback = false;
};
