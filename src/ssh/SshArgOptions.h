#pragma once

#include <QString>

// Per-call options of one ssh or scp run.
struct SshArgOptions
{
    // Share the connection; only remote-command runs honour it.
    bool controlMaster = false;
    // Empty means SshCommand::defaultControlPath().
    QString controlPath;
    // "yes", or "accept-new" when a first-seen host key may be recorded.
    QString strictHostKeyChecking = QStringLiteral("yes");
    // With false ssh may ask for passwords through the askpass program.
    bool batchMode = false;
    // Passed only when not blank.
    QString userKnownHostsFile;
};
