#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// The outcome of stopping the headless host on a remote machine.
struct SshHostKillResult
{
    bool ok = false;
    QString errorCode;
    QString message;
    // Hosts left running because they serve other desktops: their versions (or programs).
    QStringList keptHosts;
};

Q_DECLARE_METATYPE(SshHostKillResult)
