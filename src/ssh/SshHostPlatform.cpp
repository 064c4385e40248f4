/*
 * Works out what a remote machine runs from the output of one probe command, and finds the local
 * host executable that fits it. The text from identityCommand is cut at a marker: the part before
 * it names the system and gives detect its Kind, the part after it names the shell. That Kind then
 * steers findHostBinary, which accepts a file after checking its header, whatever its name or
 * folder says. No state is kept; lookups read the environment and disk afresh.
 */
#include "ssh/SshHostPlatform.h"

#include "remote/HostArtifact.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Separates system text from shell name in the probe output. identityCommand spells the same text
// out in each of its three branches, so both must change together.
const QString kShellMarker = QStringLiteral("__VORLIX_SHELL__:");

// The environment variable that overrides the executable for one kind; null when a kind has none.
const char *kindVariable(SshHostPlatform::Kind kind)
{
    switch (kind) {
    case SshHostPlatform::LinuxX64:
        return "VORLIX_HOST_LINUX_BINARY";
    case SshHostPlatform::LinuxArm64:
        return "VORLIX_HOST_LINUX_ARM64_BINARY";
    case SshHostPlatform::WindowsX64:
        return "VORLIX_HOST_WINDOWS_BINARY";
    default:
        return nullptr;
    }
}

// Returns fewer bytes for a short file and none if it cannot be opened, so callers must check the
// size before indexing.
QByteArray readHead(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(size);
}

bool hasElfMagic(const QByteArray &head)
{
    // The literal is split because "E" is a hex digit: written as one string, the escape would
    // take it in as well.
    return head.size() >= 4 && head.startsWith("\x7f" "ELF");
}

} // namespace

QString SshHostPlatform::identityCommand()
{
    // Three attempts joined by "||", so a later one runs when the one before fails: uname in a
    // POSIX shell, then PowerShell, then cmd. The Windows branches print "Windows_NT" themselves
    // to give detect a word to find.
    return QStringLiteral(
        R"probe((uname -a 2>/dev/null && printf '\n__VORLIX_SHELL__:%s\n' "${SHELL:-bash}") || powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "Write-Output ('Windows_NT ' + [Environment]::OSVersion.VersionString + ' ' + $env:PROCESSOR_ARCHITECTURE); Write-Output ('__VORLIX_SHELL__:powershell')" || cmd /c "echo Windows_NT %PROCESSOR_ARCHITECTURE% & ver & echo __VORLIX_SHELL__:cmd")probe");
}

bool SshHostPlatform::isLinux(Kind kind)
{
    return kind == LinuxX64 || kind == LinuxArm64;
}

bool SshHostPlatform::isWindows(Kind kind)
{
    return kind == WindowsX64 || kind == WindowsArm64;
}

bool SshHostPlatform::isSupportedHostTarget(Kind kind)
{
    // Windows arm64 is left out: detect recognises it and it has a name, but findHostBinary
    // returns nothing for it.
    return kind == LinuxX64 || kind == LinuxArm64 || kind == WindowsX64;
}

// Also the folder name in binarySearchPaths, so it must match the layout on disk and is not
// translated.
QString SshHostPlatform::packageId(Kind kind)
{
    switch (kind) {
    case LinuxX64:
        return QStringLiteral("linux-x64");
    case LinuxArm64:
        return QStringLiteral("linux-arm64");
    case WindowsX64:
        return QStringLiteral("windows-x64");
    case WindowsArm64:
        return QStringLiteral("windows-arm64");
    default:
        return QString();
    }
}

QString SshHostPlatform::displayName(Kind kind)
{
    switch (kind) {
    case LinuxX64:
        return QCoreApplication::translate("SshHostPlatform", "Linux x64");
    case LinuxArm64:
        return QCoreApplication::translate("SshHostPlatform", "Linux arm64");
    case WindowsX64:
        return QCoreApplication::translate("SshHostPlatform", "Windows x64 (OpenSSH Server)");
    case WindowsArm64:
        return QCoreApplication::translate("SshHostPlatform", "Windows arm64 (OpenSSH Server)");
    default:
        return QStringLiteral("unknown");
    }
}

QString SshHostPlatform::remoteBinaryFileName(Kind kind)
{
    return isWindows(kind) ? HostArtifact::posixBinaryFileName() + QStringLiteral(".exe")
                           : HostArtifact::posixBinaryFileName();
}

// Linux with a processor other than these two gives Unknown, while Windows without an arm marker
// is taken as x64. "Linux box 1.2.3 x86_64" gives LinuxX64.
SshHostPlatform::Kind SshHostPlatform::detect(const QString &platformText)
{
    const QString text = platformText.trimmed().toLower();
    if (text.isEmpty())
        return Unknown;
    const bool arm = text.contains(QLatin1String("aarch64")) || text.contains(QLatin1String("arm64"))
                     || text.contains(QLatin1String("armv8"));
    if (text.contains(QLatin1String("linux"))) {
        if (arm)
            return LinuxArm64;
        if (text.contains(QLatin1String("x86_64")) || text.contains(QLatin1String("amd64")))
            return LinuxX64;
        return Unknown;
    }
    if (text.contains(QLatin1String("windows_nt")) || text.contains(QLatin1String("microsoft windows"))
        || text.contains(QLatin1String("windows")))
        return arm ? WindowsArm64 : WindowsX64;
    return Unknown;
}

// Without a marker the whole output counts as system text.
QString SshHostPlatform::unameFromIdentity(const QString &probeOutput)
{
    const qsizetype marker = probeOutput.indexOf(kShellMarker);
    return (marker >= 0 ? probeOutput.left(marker) : probeOutput).trimmed();
}

QString SshHostPlatform::shellFromIdentity(const QString &probeOutput, Kind kind)
{
    QString shell;
    const qsizetype marker = probeOutput.indexOf(kShellMarker);
    if (marker >= 0) {
        // Keeps the first line after the marker: "/bin/zsh" followed by more output becomes
        // "/bin/zsh", and agentShellName makes "zsh" of it. With no marker the shell stays empty
        // and the default for the kind applies.
        shell = probeOutput.mid(marker + kShellMarker.size()).trimmed();
        const qsizetype newline = shell.indexOf(QLatin1Char('\n'));
        if (newline >= 0)
            shell = shell.left(newline).trimmed();
    }
    return agentShellName(kind, shell);
}

QString SshHostPlatform::agentShellName(Kind kind, const QString &reportedShell)
{
    QString name = reportedShell.trimmed();
    // Either separator may occur, whatever the kind. "C:\Tools\pwsh.exe" has no slash, so the
    // first cut changes nothing, the second leaves "pwsh.exe", and the suffix goes next.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        name = name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
    }
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String("pwsh")))
        return QStringLiteral("pwsh");
    if (lower.contains(QLatin1String("powershell")))
        return QStringLiteral("powershell");
    if (lower.startsWith(QLatin1String("zsh")))
        return QStringLiteral("zsh");
    if (lower.startsWith(QLatin1String("bash")))
        return QStringLiteral("bash");
    if (lower == QLatin1String("sh") || lower == QLatin1String("dash"))
        return QStringLiteral("sh");
    if (lower == QLatin1String("cmd"))
        return QStringLiteral("cmd");
    // An unrecognised shell becomes powershell on Windows. Elsewhere its own name is kept, so
    // "fish" stays "fish", and bash is the answer when none was reported.
    if (isWindows(kind))
        return QStringLiteral("powershell");
    if (!name.isEmpty())
        return name;
    return QStringLiteral("bash");
}

QString SshHostPlatform::agentOsVersion(Kind kind, const QString &probeOutput)
{
    const QString uname = unameFromIdentity(probeOutput);
    if (isLinux(kind)) {
        const QStringList parts = uname.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // uname -a prints system, host name and release first, so "Linux box 1.2.3 x86_64" gives
        // "linux 1.2.3".
        if (parts.size() > 2)
            return QStringLiteral("linux %1").arg(parts.at(2));
        // Two words hold no release, so the plain name is returned; a single word is taken as the
        // version itself.
        if (uname.isEmpty() || uname.contains(QLatin1Char(' ')))
            return QStringLiteral("linux");
        return QStringLiteral("linux %1").arg(uname);
    }
    if (isWindows(kind)) {
        const QStringList parts = uname.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            if (part.contains(QLatin1Char('.')) && part.at(0).isDigit())
                return QStringLiteral("win32 %1").arg(part);
        }
        return QStringLiteral("win32");
    }
    return uname;
}

QString SshHostPlatform::powershellWrap(const QString &script)
{
    QString escaped = script;
    // PowerShell writes a quote inside a single-quoted string as two, so "it's" becomes "it''s"; a
    // lone one would end the script early.
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command '%1'")
        .arg(escaped);
}

// Candidates in order of preference, as findHostBinary takes the first that fits. They are not
// checked for existence here, and an unknown kind gives none.
QStringList SshHostPlatform::binarySearchPaths(Kind kind)
{
    const QString package = packageId(kind);
    if (package.isEmpty())
        return {};
    const QDir dir(QCoreApplication::applicationDirPath());
    const QString file = remoteBinaryFileName(kind);
    QStringList paths{dir.filePath(QStringLiteral("host/") + package + QLatin1Char('/') + file),
                      dir.filePath(QStringLiteral("../host/") + package + QLatin1Char('/') + file),
                      dir.filePath(package + QLatin1Char('/') + file)};
    // A file directly beside the application, with no package folder, is considered for Linux x64
    // alone.
    if (kind == LinuxX64)
        paths.append(dir.filePath(file));
    return paths;
}

// The kind's own variable comes first, then the general one, then the folders. A file of the wrong
// kind is passed over without an error, so a general variable naming an x64 program does not stop
// an arm64 search from reaching the folders.
QString SshHostPlatform::findHostBinary(Kind kind)
{
    if (!isSupportedHostTarget(kind))
        return QString();
    QStringList variables;
    if (const char *specific = kindVariable(kind))
        variables.append(QString::fromLatin1(specific));
    variables.append(QStringLiteral("VORLIX_HOST_BINARY"));
    for (const QString &variable : std::as_const(variables)) {
        const QString value = qEnvironmentVariable(variable.toLatin1().constData()).trimmed();
        if (value.isEmpty())
            continue;
        const QFileInfo info(value);
        if (info.exists() && info.isFile() && binaryMatchesKind(info.absoluteFilePath(), kind))
            return info.absoluteFilePath();
    }
    for (const QString &candidate : binarySearchPaths(kind)) {
        const QFileInfo info(candidate);
        if (!info.exists() || !info.isFile())
            continue;
        // Links are resolved, so bundledArchive, when given this path, looks beside the real file.
        QString path = info.canonicalFilePath();
        if (path.isEmpty())
            path = info.absoluteFilePath();
        if (binaryMatchesKind(path, kind))
            return path;
    }
    return QString();
}

QString SshHostPlatform::hostArchiveFileName()
{
    return HostArtifact::posixBinaryFileName() + QStringLiteral(".tar.gz");
}

// Returns the archive lying next to the executable, or an empty string when there is none. A
// Windows program ends in ".exe" and therefore never has one.
QString SshHostPlatform::bundledArchive(const QString &binaryPath)
{
    const QFileInfo binary(binaryPath);
    // The archive holds the program under its own name only.
    if (binary.fileName() != HostArtifact::posixBinaryFileName())
        return QString();
    const QFileInfo archive(binary.absoluteDir().filePath(hostArchiveFileName()));
    return archive.isFile() ? archive.absoluteFilePath() : QString();
}

// Linux kinds are told apart by the machine number in the ELF header. Both Windows kinds share one
// test that does not look at the processor.
bool SshHostPlatform::binaryMatchesKind(const QString &path, Kind kind)
{
    switch (kind) {
    case LinuxX64:
        return isElfMachine(path, 62);
    case LinuxArm64:
        return isElfMachine(path, 183);
    case WindowsX64:
    case WindowsArm64:
        return isPeBinary(path);
    default:
        return false;
    }
}

bool SshHostPlatform::isElfBinary(const QString &path)
{
    return hasElfMagic(readHead(path, 4));
}

bool SshHostPlatform::isElfMachine(const QString &path, quint16 machine)
{
    // Byte 5 gives the byte order and bytes 18 and 19 the machine, so 20 bytes are enough.
    const QByteArray head = readHead(path, 20);
    if (head.size() < 20 || !hasElfMagic(head))
        return false;
    // Through quint8, because a plain char may be signed and 183 would turn negative and spoil the
    // combined value.
    const auto lo = quint8(head.at(18));
    const auto hi = quint8(head.at(19));
    quint16 value = 0;
    // With order 1 the low byte comes first: 0x3E 0x00 gives 62. With order 2 the same number is
    // stored as 0x00 0x3E.
    if (head.at(5) == 1)
        value = quint16(lo | (hi << 8));
    else if (head.at(5) == 2)
        value = quint16((lo << 8) | hi);
    else
        return false;
    return value == machine;
}

bool SshHostPlatform::isPeBinary(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(64);
    if (head.size() < 64 || head.at(0) != 'M' || head.at(1) != 'Z')
        return false;
    // The last four bytes of the 64-byte DOS header hold the position of the PE header, low byte
    // first: 0x80 0 0 0 means 128.
    const quint32 offset = quint32(quint8(head.at(60))) | (quint32(quint8(head.at(61))) << 8)
                           | (quint32(quint8(head.at(62))) << 16) | (quint32(quint8(head.at(63))) << 24);
    if (!file.seek(qint64(offset)))
        return false;
    // The length is given because the signature ends in two zero bytes, which would otherwise end
    // the string. An offset past the end of the file yields too few bytes and thus false.
    return file.read(4) == QByteArray("PE\0\0", 4);
}
