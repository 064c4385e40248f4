#pragma once

#include "ssh/SshHostPlatform.h"

#include <QMetaType>
#include <QString>

// The outcome of installing (or reusing) and starting the headless host on a remote machine.
struct SshHostInstallResult
{
    // A host runs and its port and token are known.
    bool ok = false;
    // The versioned runtime was already installed; copy and install were skipped.
    bool reusedInstall = false;
    // A running host was kept instead of starting one.
    bool reusedRunning = false;
    // A running host of another version is being replaced by the client's.
    bool versionUpdated = false;
    quint16 port = 0;
    QString token;
    // The client version, or the host's own from its banner.
    QString version;
    QString remoteBinary;
    QString errorCode;
    QString errorMessage;
    SshHostPlatform::Kind platform = SshHostPlatform::Unknown;
};

Q_DECLARE_METATYPE(SshHostInstallResult)
