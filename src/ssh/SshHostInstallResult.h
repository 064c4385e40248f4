#pragma once

#include "ssh/SshHostPlatform.h"

#include <QMetaType>
#include <QString>

// The outcome of installing (or reusing) and starting the headless host on a remote machine.
struct SshHostInstallResult
{
    // A host runs and its port and token are known.
    bool ok = false;
    // A running host was kept instead of starting one.
    bool reused = false;
    // A running host of another version is being replaced by the client's.
    bool updated = false;
    quint16 localApiPort = 0;
    QString connectionToken;
    // The client version, or the host's own from its banner.
    QString hostVersion;
    QString errorCode;
    QString message;
    // Nothing fills it: progress goes through the log callback.
    QString log;
    SshHostPlatform::Kind platformKind = SshHostPlatform::Unknown;
    // The versioned runtime was already installed; copy and install were skipped.
    bool reusedInstall = false;
    // The remote path of the host executable found or installed.
    QString remoteBinary;
};

Q_DECLARE_METATYPE(SshHostInstallResult)
