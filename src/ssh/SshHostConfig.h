#pragma once

#include <QString>
#include <QStringList>

// A resolved SSH target, copied whole into every SSH operation.
struct SshHostConfig
{
    QString alias;
    QString hostName;
    QString user;
    int port = 22;
    QStringList identityFiles;
    QStringList proxyJumpHops;
    QString proxyCommand;
    bool forwardAgent = false;
};
