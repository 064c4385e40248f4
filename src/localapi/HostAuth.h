#pragma once

#include <QString>

// Connection tokens of the remote host.
class HostAuth
{
public:
    static constexpr int kTokenBytes = 32;

    // 32 bytes from the system's random source as 64 lower-case hex digits.
    static QString generateToken();
};
