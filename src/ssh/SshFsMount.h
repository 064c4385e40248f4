#pragma once

#include <QMetaType>
#include <QString>

// One sshfs mount as listed.
struct SshFsMount
{
    // The local directory, trimmed.
    QString mountPoint;
    // The folder on the host, trimmed.
    QString remotePath;
    // SshConfig::connectAuthority of the target.
    QString authority;
    // Whether the sshfs process that made it ran when the record was taken.
    bool running = false;
};

Q_DECLARE_METATYPE(SshFsMount)
