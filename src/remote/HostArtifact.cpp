/*
 * Installs a host binary into its version folder by comparing hashes, copying to a temporary file
 * and renaming that into place. The version, folder and target path are worked out first and
 * travel in the result, whatever happens later. Checks then run from cheap to costly, and the
 * first one that fails ends the install with its own code and message.
 */
#include "remote/HostArtifact.h"

#include "core/PrivateFolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

bool HostArtifact::s_failCopyForTest = false;

namespace {

// Returns an empty array when the file cannot be opened or read. Callers must take that as
// "unknown", since two unreadable files would otherwise compare as equal.
QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result();
}

// Takes the result by value and sets only the outcome, so the version and paths already filled in
// survive.
HostInstallResult failed(HostInstallResult result, const char *code, const char *message)
{
    result.ok = false;
    result.code = QString::fromLatin1(code);
    result.message = QString::fromLatin1(message);
    return result;
}

// Copies in blocks of 1 MiB, so memory use does not grow with the size of the binary.
bool copyInto(QFile &source, QFile &target)
{
    QByteArray block;
    while (!source.atEnd()) {
        block = source.read(1 << 20);
        if (block.isEmpty() && source.error() != QFileDevice::NoError)
            return false;
        // A short write counts as a failure, since the copy would be incomplete.
        if (target.write(block) != block.size())
            return false;
    }
    // Pushes out the bytes Qt still buffers, so that a write error shows here, before the rename,
    // and not after it.
    return target.flush();
}

} // namespace

QString HostArtifact::posixBinaryFileName()
{
    return QStringLiteral("vorlix-host");
}

QString HostArtifact::binaryFileName()
{
    return posixBinaryFileName();
}

QString HostArtifact::currentVersion()
{
    const QString version = QCoreApplication::applicationVersion().trimmed();
    return version.isEmpty() ? QStringLiteral("3.1.2") : version;
}

QString HostArtifact::defaultInstallRoot()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral(".vorlix-server"));
}

// Only builds the path and creates nothing: root "/srv/h" with version " 2.0 " gives
// "/srv/h/bin/2.0".
QString HostArtifact::installDir(const QString &root, const QString &version)
{
    QString v = version.trimmed();
    if (v.isEmpty())
        v = currentVersion();
    return QDir(root).filePath(QStringLiteral("bin/") + v);
}

HostInstallResult HostArtifact::install(const QString &sourcePath, const QString &installRoot,
                                        const QString &version)
{
    HostInstallResult result;
    result.version = version.trimmed().isEmpty() ? currentVersion() : version.trimmed();
    const QString root = installRoot.trimmed().isEmpty() ? defaultInstallRoot() : installRoot.trimmed();
    result.installDir = installDir(root, result.version);
    result.binaryPath = QDir(result.installDir).filePath(binaryFileName());

    const QFileInfo source(sourcePath);
    if (!source.exists() || !source.isFile())
        return failed(result, "source_missing", "Host source binary was not found.");
    if (!PrivateFolder::make(result.installDir))
        return failed(result, "install_dir_failed", "Unable to create host install directory.");

    const QByteArray digest = fileSha256(source.absoluteFilePath());
    // The digest must not be empty, or an unreadable source and an unreadable target would pass as
    // identical.
    if (QFileInfo::exists(result.binaryPath) && !digest.isEmpty()
        && digest == fileSha256(result.binaryPath)) {
        result.ok = true;
        result.alreadyInstalled = true;
        result.code = QStringLiteral("already_installed");
        result.message = QStringLiteral("Host binary already installed for this version.");
        return result;
    }

    // The new binary is written beside the old one and renamed over it, so a failed copy
    // (a full disk) never leaves the version without a host.
    const char *copyFailed = "Unable to copy host binary into the versioned install directory.";
    QFile input(source.absoluteFilePath());
    if (!input.open(QIODevice::ReadOnly))
        return failed(result, "copy_failed", copyFailed);
    // Created in the install folder itself, because a rename cannot move a file across file
    // systems.
    QTemporaryFile temp(QDir(result.installDir).filePath(QStringLiteral(".vorlix-host.XXXXXX")));
    temp.setAutoRemove(true);
    if (!temp.open())
        return failed(result, "copy_failed", copyFailed);
    if (s_failCopyForTest || !copyInto(input, temp))
        return failed(result, "copy_failed", copyFailed);
    // Temporary files start out private to their owner, so the source's mode is applied with
    // execute added: 0644 becomes 0755.
    const QFileDevice::Permissions executable = QFileDevice::ExeOwner | QFileDevice::ExeUser
                                                | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (!temp.setPermissions(input.permissions() | executable))
        return failed(result, "copy_failed", copyFailed);
    temp.close();
    // On POSIX systems this replaces an existing target in one step, which QFile::rename refuses
    // to do.
    if (std::rename(QFile::encodeName(temp.fileName()).constData(),
                    QFile::encodeName(result.binaryPath).constData())
        != 0)
        return failed(result, "host_binary_in_use",
                      "Refusing to overwrite a host binary that is in use.");
    // The file now lives under its final name. Until here, every early return let the destructor
    // delete the temporary copy.
    temp.setAutoRemove(false);

    result.ok = true;
    result.code = QStringLiteral("installed");
    result.message = QStringLiteral("Host binary installed.");
    return result;
}
