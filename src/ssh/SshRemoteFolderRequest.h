#pragma once

#include "ssh/SshHostConfig.h"

#include <QString>

// What opening a folder on an SSH host needs: where, on which host, and how to reach the
// host's Local API there.
struct SshRemoteFolderRequest
{
    // The resolved target when the caller has one; otherwise a default record.
    SshHostConfig host;
    // A host alias, user@host, or a URI's authority; resolved when `host` is empty.
    QString target;
    QString remotePath;
    quint16 remotePort = 0;
    QString token;
    // 0 leaves the choice to the tunnel service.
    quint16 localPort = 0;
    bool acceptNewHostKey = false;
};
