#pragma once

#include "ssh/SshArgOptions.h"
#include "ssh/SshHostBanner.h"
#include "ssh/SshHostConfig.h"
#include "ssh/SshHostInstallProbe.h"
#include "ssh/SshHostInstallResult.h"
#include "ssh/SshHostKillResult.h"
#include "ssh/SshHostPlatform.h"
#include "ssh/SshHostRunningProbe.h"
#include "ssh/SshRemoteDirList.h"

#include <QString>

#include <functional>

// The remote commands that find, install, start, stop and clean up the headless host on
// an SSH machine and list remote folders (a POSIX shell text, or one PowerShell script
// wrapped into a command line), and the parsers of what they print. Builders and parsers
// are pure and reentrant; overloads without a kind act for Linux x64.
class SshHostInstall
{
public:
    using LogCallback = std::function<void(const QString &)>;

    SshHostInstall() = delete;

    // The flows: blocking sequences of remote calls, for worker threads only. Every
    // progress and error line goes to the log callback with tokens masked.
    static SshHostInstallResult prepare(const SshHostConfig &target, bool acceptNewHostKey,
                                        const QString &platformText, const LogCallback &log,
                                        bool restartWithNewToken);
    static SshHostKillResult kill(const SshHostConfig &target, bool acceptNewHostKey,
                                  SshHostPlatform::Kind kind, const LogCallback &log);
    static SshHostKillResult kill(const SshHostConfig &target, bool acceptNewHostKey, const LogCallback &log);
    static SshRemoteDirList listDirectories(const SshHostConfig &target, const QString &remotePath,
                                            bool acceptNewHostKey, SshHostPlatform::Kind kind);
    static SshRemoteDirList listDirectories(const SshHostConfig &target, const QString &remotePath,
                                            bool acceptNewHostKey);

    static QString shellQuote(const QString &text);

    static QString probeRunningCommand(SshHostPlatform::Kind kind);
    static QString probeRunningCommand();
    static QString probeInstallCommand(SshHostPlatform::Kind kind, const QString &version);
    static QString probeInstallCommand(const QString &version);
    // The connection token is read from the command's standard input (one line), never
    // written into the command text.
    static QString startHostCommand(SshHostPlatform::Kind kind, const QString &binaryPath,
                                    const QString &token, bool replaceRunning);
    static QString startHostCommand(const QString &binaryPath, const QString &token, bool replaceRunning);
    static QString killHostCommand(SshHostPlatform::Kind kind);
    static QString killHostCommand();
    static QString leftoverCleanupCommand(SshHostPlatform::Kind kind, const QString &keepVersion);
    static QString leftoverCleanupCommand(const QString &keepVersion);
    static QString listDirectoriesCommand(SshHostPlatform::Kind kind, const QString &remotePath);
    static QString listDirectoriesCommand(const QString &remotePath);

    // Install steps.
    static QString remoteScpInstallPath(SshHostPlatform::Kind kind, const QString &version);
    static QString remoteInstallDir(const QString &version);
    static QString remoteBinaryPath(const QString &version);
    // Creates the owner-only folder the POSIX upload lands in.
    static QString posixUploadFolderCommand();
    // Checks the uploaded archive's SHA-256 (hex), then unpacks it as the versioned folder.
    static QString posixInstallCommand(const QString &version, const QString &uploadPath,
                                       const QString &binaryName, const QString &sha256Hex);
    static QString windowsInstallFolderCommand(const QString &version);
    static QString windowsPluginFolderCommand(const QString &version, const QString &plugin);
    static QString windowsInstalledPathCommand(const QString &version, const QString &binaryName);
    static QString defaultBinaryPath(SshHostPlatform::Kind kind, const QString &version,
                                     const QString &binaryName);
    static QString windowsUploadFolder(const QString &version);

    static SshHostBanner parseHostBanner(const QString &text);
    static SshHostRunningProbe parseRunningProbe(const QString &reply);
    // The "HOST_TOKEN=" line of a running probe's or a start's reply; empty when none.
    static QString parseHostToken(const QString &reply);
    static SshHostInstallProbe parseInstallProbe(const QString &reply);
    static SshRemoteDirList parseDirListing(const QString &reply);

    static SshArgOptions sessionOptions(bool acceptNewHostKey);
    static bool versionsMatch(const QString &a, const QString &b);
    static bool shouldReuseRunningHost(const SshHostBanner &banner, const QString &clientVersion);
    // Masks connection tokens in command lines and JSON.
    static QString redactSecrets(const QString &text);
    // Hands the masked line to the callback, when there is one.
    static void emitLog(const LogCallback &log, const QString &text);
    // Keeps the started host's port, token and version as the target's host session.
    static void persistPreparedSession(const SshHostConfig &target, const SshHostInstallResult &result);

    static QString posixBinaryName();
    static QString findHostBinary(SshHostPlatform::Kind kind);
    static QString findLinuxHostBinary();
    static bool isElfBinary(const QString &path);
};
