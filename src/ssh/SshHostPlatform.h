#pragma once

#include <QString>
#include <QStringList>

// What machine stands behind an SSH target, which shell and OS text the agent is told, and
// which local host build fits it. Stateless; any thread.
class SshHostPlatform
{
public:
    enum Kind { Unknown = 0, LinuxX64 = 1, LinuxArm64 = 2, WindowsX64 = 3, WindowsArm64 = 4 };

    SshHostPlatform() = delete;

    // The one probe run by the login shell of every connect.
    static QString identityCommand();
    static bool isLinux(Kind kind);
    static bool isWindows(Kind kind);
    static bool isSupportedHostTarget(Kind kind);
    static QString packageId(Kind kind);
    static QString displayName(Kind kind);
    static QString remoteBinaryFileName(Kind kind);

    static Kind detect(const QString &platformText);
    static QString unameFromIdentity(const QString &probeOutput);
    static QString shellFromIdentity(const QString &probeOutput, Kind kind);
    static QString agentShellName(Kind kind, const QString &reportedShell);
    static QString agentOsVersion(Kind kind, const QString &probeOutput);
    static QString powershellWrap(const QString &script);

    static QStringList binarySearchPaths(Kind kind);
    static QString findHostBinary(Kind kind);
    // The archive the build or package puts beside a host program: the program with the
    // libraries and plugins it needs where no Qt is installed. Empty when the program
    // stands alone.
    static QString hostArchiveFileName();
    static QString bundledArchive(const QString &binaryPath);
    // Header checks read only the few bytes they need.
    static bool binaryMatchesKind(const QString &path, Kind kind);
    static bool isElfBinary(const QString &path);
    static bool isElfMachine(const QString &path, quint16 machine);
    static bool isPeBinary(const QString &path);
};
