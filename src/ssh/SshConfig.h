#pragma once

#include "ssh/SshHostConfig.h"

#include <QString>

// Texts derived from an SSH target. Pure functions, safe on any thread.
class SshConfig
{
public:
    // The host ssh connects to: the host name, else the alias (both trimmed).
    static QString endpointHost(const SshHostConfig &config);
    // The authority that names a remote workspace: the alias when it differs from the
    // endpoint host, else user@host when a user is set, else the host.
    static QString connectAuthority(const SshHostConfig &config);
};
