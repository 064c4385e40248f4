#pragma once

#include <QString>

// The outcome of one host binary install.
struct HostInstallResult
{
    // The binary is in place: copied now, or an identical one was already there.
    bool ok = false;
    bool alreadyInstalled = false;
    // "installed", "already_installed", "source_missing", "install_dir_failed",
    // "host_binary_in_use", "copy_failed".
    QString code;
    QString message;
    // Filled before any check, so a failed result names them too.
    QString version;
    QString installDir;
    QString binaryPath;
};
