#pragma once

#include "remote/HostInstallResult.h"

#include <QString>

// The host binary's name and its versioned install folder (<root>/bin/<version>/), shared
// by the local "install-host" command and the remote install scripts. Hosts of several
// versions sit side by side. Stateless; the install does its file work on the calling thread.
class HostArtifact
{
public:
    HostArtifact() = delete;

    static QString posixBinaryFileName();
    static QString binaryFileName();
    // The application version trimmed, "3.1.2" when it is blank.
    static QString currentVersion();
    static QString defaultInstallRoot();
    static QString installDir(const QString &root, const QString &version);
    // Copies the source into the version folder unless an identical binary is there. The
    // old binary is replaced only by a complete copy: on any failure it stays as it was.
    static HostInstallResult install(const QString &sourcePath, const QString &installRoot,
                                     const QString &version);

private:
    friend struct HostArtifactTestAccess;
    // Tests make the copy fail once the temporary file exists (file modes cannot force it
    // when the tests run as root).
    static bool s_failCopyForTest;
};
