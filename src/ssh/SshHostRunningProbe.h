#pragma once

#include "ssh/SshHostBanner.h"

// The reply of the running probe.
struct SshHostRunningProbe
{
    bool running = false;
    // Filled only when running.
    SshHostBanner banner;
    // The token the host was started with, read from its state folder; empty when none.
    QString token;
};
