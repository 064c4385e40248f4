#pragma once

#include <QString>

// The reply of the install probe and of the install commands.
struct SshHostInstallProbe
{
    bool found = false;
    // Found as `vorlix` on the remote search path rather than in the versioned folder.
    bool fromPath = false;
    QString path;
};
