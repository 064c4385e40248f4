#pragma once

#include <QMetaType>
#include <QString>

// The outcome of installing (or reusing) and starting the headless host on a remote machine.
struct SshHostInstallResult
{
    bool ok = false;
    bool reused = false; // a matching host was already running
    bool updated = false; // a new host build was installed
    quint16 localApiPort = 0;
    QString connectionToken;
    QString hostVersion;
    QString errorCode;
    QString message;
    QString log;
    // The remote platform's kind; 0 while unknown.
    int platformKind = 0;
};

Q_DECLARE_METATYPE(SshHostInstallResult)
