#pragma once

#include "ssh/SshHostConfig.h"

// The SSH secrets the program keeps. No SSH password can be stored yet.
class SshCredentialStore
{
public:
    SshCredentialStore() = delete;

    // Whether a password is stored for the target: never yet.
    static bool hasPassword(const SshHostConfig &target);
};
