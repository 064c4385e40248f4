#pragma once

#include <QMetaType>
#include <QString>

// The outcome of stopping the headless host on a remote machine.
struct SshHostKillResult
{
    bool ok = false;
    QString errorCode;
    QString message;
};

Q_DECLARE_METATYPE(SshHostKillResult)
