// The host preparation, stop and folder listing: remote calls one after the other on the
// calling (worker) thread, with the scripts and parsers of SshHostInstall.cpp.

#include "ssh/SshHostInstall.h"

#include "remote/HostArtifact.h"
#include "ssh/SshCredentialStore.h"
#include "ssh/SshSession.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

namespace {

// Each limit is in milliseconds and covers one call, not a whole flow. kCopyMs in particular
// starts afresh for every file, so a Windows install that sends ten DLLs may spend up to 180
// seconds on each. kPackMs is the one limit here for a local process, the tar run that packs a
// lone program.
constexpr int kInstallProbeMs = 30000;
constexpr int kRunningProbeMs = 20000;
constexpr int kFolderMs = 20000;
constexpr int kCopyMs = 180000;
constexpr int kPackMs = 120000;
constexpr int kInstalledPathMs = 15000;
constexpr int kInstallMs = 90000;
constexpr int kStartMs = 45000;
constexpr int kCleanupMs = 20000;
constexpr int kStopMs = 25000;
constexpr int kListMs = 20000;

// The mark is added after translation, so the translatable source texts do not contain it.
QString ellipsis(const QString &text)
{
    return text + QChar(0x2026);
}

// Hashes the file as a stream, so a large archive is never held in memory whole. The result is 64
// lower-case hex digits; an empty string means the file could not be opened or read to its end. An
// empty file still has a digest, so callers can take an empty result as failure.
QString fileSha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// A host program found on its own (a variable naming it, or one beside the app) travels as
// an archive of that one file, so the remote install has one form. Uncompressed: such a
// program is a developer's build on a near machine, and packing stays instant.
QString packLoneHost(const QString &binary, const QTemporaryDir &scratch, QString *error)
{
    // The link carries the name the remote install expects, so the archive's single member has
    // that name whatever the local program is called.
    const QString name = HostArtifact::posixBinaryFileName();
    const QString staged = scratch.filePath(name);
    const QString archive = scratch.filePath(name + QStringLiteral(".tar"));
    // The link target must be absolute: a relative one would be resolved from the scratch folder
    // and not from the current directory. Linking also spares a copy of the program before it is
    // packed.
    if (!scratch.isValid() || !QFile::link(QFileInfo(binary).absoluteFilePath(), staged)) {
        *error = QCoreApplication::translate("SshHostInstall", "Unable to prepare the host program for upload.");
        return QString();
    }
    QProcess tar;
    tar.setProcessChannelMode(QProcess::MergedChannels);
    // The "h" in -chf makes tar follow the link and store the program's bytes; without it the
    // archive would hold only a link to a path on this machine. -C enters the scratch folder
    // first, so the member is stored under its bare name with no local folders.
    tar.start(QStringLiteral("tar"), {QStringLiteral("-chf"), archive, QStringLiteral("-C"), scratch.path(),
                                      QStringLiteral("--"), name});
    const bool finished = tar.waitForStarted(10000) && tar.waitForFinished(kPackMs);
    if (!finished || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        // A tar that ran past its limit is still alive here. It is ended and waited for before its
        // output is read, so no process is left writing into the scratch folder when the caller
        // removes it.
        if (tar.state() != QProcess::NotRunning) {
            tar.kill();
            tar.waitForFinished(5000);
        }
        // With merged channels this holds tar's own error text. It is empty when tar could not be
        // started at all, and then QProcess's description of the error is reported instead.
        const QString detail = QString::fromLocal8Bit(tar.readAll()).trimmed();
        *error = QCoreApplication::translate("SshHostInstall", "Unable to pack the host program for upload (tar: %1).")
                     .arg(detail.isEmpty() ? tar.errorString() : detail.left(200));
        return QString();
    }
    return archive;
}

// The token of a running host: the one in its state folder, read over this desktop's own
// SSH login (whoever started it, from whichever machine); else the one it printed (it made
// its own); else the one recorded when this desktop started it on that port.
QString tokenFor(const SshHostConfig &target, const SshHostBanner &banner, const QString &stateToken)
{
    if (!stateToken.trimmed().isEmpty())
        return stateToken.trimmed();
    if (!banner.token.trimmed().isEmpty())
        return banner.token.trimmed();
    // The record is looked up by the port in the banner, so a token kept for a host on another
    // port is not the one asked for. An empty return means no source knew a token; prepare answers
    // that by replacing the host.
    return SshCredentialStore::hostSessionToken(SshCredentialStore::identityFor(target), banner.port);
}

// Joins both output streams so that a marker such as "REUSED" or "ERR start_timeout" is found on
// either one. The newline keeps the last line of one stream from running into the first line of
// the other, which matters to code that reads line by line.
QString replyOf(const SshExecResult &call)
{
    return call.stdoutText + QLatin1Char('\n') + call.stderrText;
}

// The state of one prepare call. target and log are references to the caller's arguments, so a
// Flow must not outlive that call. The steps fill result as they go, and a later failure therefore
// still reports the platform and version found earlier.
struct Flow
{
    const SshHostConfig &target;
    SshArgOptions options;
    const SshHostInstall::LogCallback &log;
    SshHostInstallResult result;

    void say(const QString &line) const { SshHostInstall::emitLog(log, line); }

    // message is what the caller gets in the result, while line is what the log shows, often the
    // same text behind a prefix such as "Copy failed:". The returned value is a copy of result
    // with the fields set so far left in place.
    SshHostInstallResult fail(const QString &code, const QString &message, const QString &line)
    {
        result.ok = false;
        result.errorCode = code;
        result.message = message;
        say(line);
        return result;
    }

    // A null input picks the exec overload without standard input. A non-null one is handed on
    // even when empty; prepare uses it to pass the token line to the start command.
    SshExecResult run(const QString &command, int timeoutMs, const QByteArray *input = nullptr) const
    {
        return input ? SshSession::exec(target, command, options, timeoutMs, *input)
                     : SshSession::exec(target, command, options, timeoutMs);
    }

    SshExecResult copy(const QString &local, const QString &remote) const
    {
        return SshSession::scp(target, local, remote, options, kCopyMs);
    }

    // An error code from the copy call itself is kept, since it tells more; "scp_failed" only
    // fills in when the call gave none.
    SshHostInstallResult copyFailed(const SshExecResult &call, const QString &line)
    {
        return fail(call.errorCode.isEmpty() ? QStringLiteral("scp_failed") : call.errorCode, call.message, line);
    }

    // Both installers need result.hostVersion and result.platformKind set beforehand. On false,
    // *failure holds the complete result to return; on true, *failure is untouched and
    // result.remoteBinary names the program to start.
    bool installWindows(const QString &localBinary, SshHostInstallResult *failure);
    bool installPosix(const QString &localBinary, SshHostInstallResult *failure);
    SshHostInstallResult startFailed(const QString &code, const QString &reply);
};

// Sends the program file by file: the version folder, the executable, the DLLs beside it, then the
// plugin folders. The first failing call ends the install, and files already copied stay on the
// remote machine. The last step asks that machine for the real path of the program.
bool Flow::installWindows(const QString &localBinary, SshHostInstallResult *failure)
{
    // At this point hostVersion is still the client's own version, because prepare takes over a
    // banner's version only after a reuse or a start. The install folder is thus named after the
    // client.
    const QString v = result.hostVersion;
    const QString file = SshHostPlatform::remoteBinaryFileName(result.platformKind);
    const SshExecResult folder = run(SshHostInstall::windowsInstallFolderCommand(v), kFolderMs);
    if (!folder.ok) {
        *failure = fail(folder.errorCode, folder.message,
                        QCoreApplication::translate("SshHostInstall", "Could not create install directory: %1").arg(folder.message));
        return false;
    }
    // scp does not create missing parent folders, which is why the folder command has to succeed
    // before this copy.
    const SshExecResult binary = copy(localBinary, SshHostInstall::remoteScpInstallPath(result.platformKind, v));
    if (!binary.ok) {
        *failure = copyFailed(binary, QCoreApplication::translate("SshHostInstall", "Copy failed: %1").arg(binary.message));
        return false;
    }

    // Windows looks for a program's DLLs in the program's own folder, so the ones lying beside the
    // local binary are sent to the same place on the remote side. The search does not go into
    // subfolders; the two plugin folders are handled separately below.
    const QDir localDir = QFileInfo(localBinary).absoluteDir();
    const QString remoteDir = SshHostInstall::windowsUploadFolder(v);
    int copied = 0;
    const QStringList dlls = localDir.entryList({QStringLiteral("*.dll")}, QDir::Files | QDir::Readable);
    for (const QString &name : dlls) {
        const SshExecResult call = copy(localDir.filePath(name), remoteDir + QLatin1Char('/') + name);
        if (!call.ok) {
            *failure = copyFailed(call, QCoreApplication::translate("SshHostInstall", "Runtime copy failed (%1): %2").arg(name, call.message));
            return false;
        }
        ++copied;
    }
    // Qt loads plugins from subfolders named after their type, so these files must keep their
    // folder and cannot lie flat beside the program. A folder that does not exist locally is
    // skipped without an error.
    for (const QString &plugin : {QStringLiteral("platforms"), QStringLiteral("tls")}) {
        const QDir pluginDir(localDir.filePath(plugin));
        if (!pluginDir.exists())
            continue;
        // The remote subfolder has to exist before the first plugin is copied into it.
        const SshExecResult made = run(SshHostInstall::windowsPluginFolderCommand(v, plugin), kFolderMs);
        if (!made.ok) {
            *failure = fail(made.errorCode, made.message,
                            QCoreApplication::translate("SshHostInstall", "Could not create %1/: %2").arg(plugin, made.message));
            return false;
        }
        const QStringList files = pluginDir.entryList({QStringLiteral("*.dll")}, QDir::Files | QDir::Readable);
        for (const QString &name : files) {
            const SshExecResult call = copy(pluginDir.filePath(name),
                                            remoteDir + QLatin1Char('/') + plugin + QLatin1Char('/') + name);
            if (!call.ok) {
                *failure = copyFailed(call, QCoreApplication::translate("SshHostInstall", "Plugin copy failed (%1/%2): %3").arg(plugin, name, call.message));
                return false;
            }
            ++copied;
        }
    }
    // The count takes in DLLs and plugins but not the executable: 12 DLLs and 2 plugins give 14.
    // Zero is only a warning, because the remote machine may supply the libraries through PATH.
    if (copied > 0)
        say(QCoreApplication::translate("SshHostInstall", "Copied %1 runtime files beside the host binary.").arg(copied));
    else
        say(QCoreApplication::translate("SshHostInstall", "Warning: no Qt/MinGW DLLs found next to %1; remote host may fail to start "
                                                       "without them on PATH.").arg(localBinary));

    result.reusedInstall = false;
    // The default path is set first and replaced only if the remote machine reports one. A failed
    // or empty answer to the path query therefore does not undo an install whose files have all
    // arrived.
    result.remoteBinary = SshHostInstall::defaultBinaryPath(result.platformKind, v, file);
    const SshExecResult installed = run(SshHostInstall::windowsInstalledPathCommand(v, file), kInstalledPathMs);
    const SshHostInstallProbe path = SshHostInstall::parseInstallProbe(installed.stdoutText);
    if (!path.path.isEmpty())
        result.remoteBinary = path.path;
    say(QCoreApplication::translate("SshHostInstall", "Host binary installed."));
    return true;
}

// Sends one archive and lets a remote script check and unpack it. The order matters: the upload
// folder must exist before the copy, the digest is taken from the same local file that is copied,
// and the install command receives that digest and the upload path.
bool Flow::installPosix(const QString &localBinary, SshHostInstallResult *failure)
{
    const QString v = result.hostVersion;
    const QString file = SshHostPlatform::remoteBinaryFileName(result.platformKind);
    // The upload lands in the owner-only state folder, which must exist first.
    const SshExecResult folder = run(SshHostInstall::posixUploadFolderCommand(), kFolderMs);
    if (!folder.ok) {
        *failure = fail(folder.errorCode, folder.message,
                        QCoreApplication::translate("SshHostInstall", "Could not create install directory: %1").arg(folder.message));
        return false;
    }
    // The build's archive (the program with its libraries), or the program alone.
    QTemporaryDir scratch;
    // A bundled archive is used as it is. Otherwise the lone program is packed into scratch, which
    // must live until the copy below is done, since its destructor deletes the folder along with
    // the archive.
    QString archive = SshHostPlatform::bundledArchive(localBinary);
    if (archive.isEmpty()) {
        QString error;
        archive = packLoneHost(localBinary, scratch, &error);
        if (archive.isEmpty()) {
            *failure = fail(QStringLiteral("host_pack_failed"), error, QCoreApplication::translate("SshHostInstall", "Copy failed: %1").arg(error));
            return false;
        }
    }
    // The same path goes to the copy and to the install command, so the script works on the file
    // that was just uploaded.
    const QString upload = SshHostInstall::remoteScpInstallPath(result.platformKind, v);
    const QString digest = fileSha256Hex(archive);
    // Without a digest the remote side would have nothing to compare the upload with, so an
    // unreadable archive stops the install before anything is copied.
    if (digest.isEmpty()) {
        const QString message = QCoreApplication::translate("SshHostInstall", "Unable to read the host archive %1.").arg(archive);
        *failure = fail(QStringLiteral("host_pack_failed"), message, QCoreApplication::translate("SshHostInstall", "Copy failed: %1").arg(message));
        return false;
    }
    const SshExecResult binary = copy(archive, upload);
    if (!binary.ok) {
        *failure = copyFailed(binary, QCoreApplication::translate("SshHostInstall", "Copy failed: %1").arg(binary.message));
        return false;
    }
    say(ellipsis(QCoreApplication::translate("SshHostInstall", "Installing into ~/.vorlix-server/bin/%1/").arg(v)));
    const SshExecResult install = run(SshHostInstall::posixInstallCommand(v, upload, file, digest), kInstallMs);
    // The script's own markers are tested before install.ok. A script that stops on one of them
    // may also end with a failing exit, and the general error from the call would then hide the
    // exact cause.
    if (replyOf(install).contains(QLatin1String("ERR digest_mismatch"))) {
        const QString message = QCoreApplication::translate("SshHostInstall", "The uploaded host binary did not match this laptop's copy.");
        *failure = fail(QStringLiteral("install_failed"), message, QCoreApplication::translate("SshHostInstall", "Install failed: %1").arg(message));
        return false;
    }
    if (replyOf(install).contains(QLatin1String("ERR unpack_failed"))) {
        const QString message = QCoreApplication::translate("SshHostInstall", "The uploaded host archive could not be unpacked on the remote machine.");
        *failure = fail(QStringLiteral("install_failed"), message, QCoreApplication::translate("SshHostInstall", "Install failed: %1").arg(message));
        return false;
    }
    if (!install.ok) {
        *failure = fail(install.errorCode, install.message, QCoreApplication::translate("SshHostInstall", "Install failed: %1").arg(install.message));
        return false;
    }
    result.reusedInstall = false;
    // As on Windows, the computed path is the fallback and the path printed by the install script
    // wins when there is one.
    result.remoteBinary = SshHostInstall::defaultBinaryPath(result.platformKind, v, file);
    const SshHostInstallProbe path = SshHostInstall::parseInstallProbe(install.stdoutText);
    if (!path.path.isEmpty())
        result.remoteBinary = path.path;
    say(QCoreApplication::translate("SshHostInstall", "Host binary installed."));
    return true;
}

// The host's own first word on what went wrong, from the log lines a failed start sends back:
// the first line that reads as an error, else the first one; empty when it said nothing.
QString firstErrorLine(const QString &reply)
{
    // For the reply "Loading settings" followed by "error while loading shared libraries", the
    // first line is remembered, the second matches and is returned. With no match anywhere,
    // "Loading settings" would be the result. Either way the text is cut to 300 characters.
    static const QRegularExpression error(
        QStringLiteral("error|fatal|cannot|can't|could not|failed|denied|not found|no such|abort|segmentation"),
        QRegularExpression::CaseInsensitiveOption);
    QString first;
    for (const QString &raw : reply.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Blank lines, the start script's own "ERR start_" markers and lines opening with a brace
        // are not the host's words about a failure, so they can be neither the match nor the
        // fallback.
        if (line.isEmpty() || line.startsWith(QLatin1String("ERR start_")) || line.startsWith(QLatin1Char('{')))
            continue;
        if (error.match(line).hasMatch())
            return line.left(300);
        if (first.isEmpty())
            first = line.left(300);
    }
    return first;
}

// Turns a failed start into a message for the user. Signs of a missing display are tested first
// and win over the code, as they name the cause where a timeout or an abort only names the effect.
// Codes other than those two show the first 400 characters of the reply.
SshHostInstallResult Flow::startFailed(const QString &code, const QString &reply)
{
    // Masking comes before everything else because the message is cut from this text and is
    // returned in the result, whereas emitLog masks only what goes to the log.
    const QString d = SshHostInstall::redactSecrets(reply);
    const QString why = firstErrorLine(d);
    QString message;
    if (d.contains(QLatin1String("qt.qpa"), Qt::CaseInsensitive) || d.contains(QLatin1String("platform plugin")))
        message = QCoreApplication::translate("SshHostInstall", "Vorlix host aborted because this server has no graphical display.");
    else if (code == QLatin1String("start_timeout"))
        message = why.isEmpty() ? QCoreApplication::translate("SshHostInstall", "Vorlix host did not publish a listening port in time.")
                                : QCoreApplication::translate("SshHostInstall", "Vorlix host did not publish a listening port in time: %1").arg(why);
    else if (code == QLatin1String("start_aborted"))
        message = why.isEmpty() ? QCoreApplication::translate("SshHostInstall", "Vorlix host process aborted while starting.")
                                : QCoreApplication::translate("SshHostInstall", "Vorlix host process aborted while starting: %1").arg(why);
    else
        message = d.left(400).trimmed();
    if (message.isEmpty())
        message = QCoreApplication::translate("SshHostInstall", "Vorlix host failed to start.");
    result.ok = false;
    result.errorCode = code;
    result.message = message;
    say(QCoreApplication::translate("SshHostInstall", "Host failed to start: %1").arg(message));
    // The output is logged as well unless it already contains the message. A message taken from
    // the reply's first 400 characters is found there and not repeated; the fixed timeout text
    // normally is not, so up to 800 characters of output follow it.
    const QString detail = d.trimmed();
    if (!detail.isEmpty() && !detail.contains(message))
        say(detail.left(800));
    return result;
}

} // namespace

// Probes for an install, then for a running host, and returns early if that host can be reused.
// Otherwise it makes sure a program is in place, starts it with a new token, reads the banner,
// stores the session and cleans up old versions. Two values steer the later steps:
// result.reusedInstall skips the copy, and replace tells the start command to end a running host.
SshHostInstallResult SshHostInstall::prepare(const SshHostConfig &target, bool acceptNewHostKey,
                                             const QString &platformText, const LogCallback &log,
                                             bool restartWithNewToken)
{
    Flow flow{target, sessionOptions(acceptNewHostKey), log, SshHostInstallResult()};
    SshHostInstallResult &result = flow.result;
    const QString clientVersion = HostArtifact::currentVersion();
    result.hostVersion = clientVersion;
    result.platformKind = SshHostPlatform::detect(platformText);

    // No platform text means the platform was not determined; Linux x64 is then assumed and the
    // support check is passed over. A text that is present but names an unsupported system ends
    // the flow before any remote call.
    if (platformText.trimmed().isEmpty()) {
        result.platformKind = SshHostPlatform::LinuxX64;
    } else if (!SshHostPlatform::isSupportedHostTarget(result.platformKind)) {
        const QString message = result.platformKind == SshHostPlatform::WindowsArm64
            ? QCoreApplication::translate("SshHostInstall", "Windows arm64 OpenSSH hosts are detected but not supported yet. Use Windows x64 or Linux.")
            : QCoreApplication::translate("SshHostInstall", "Vorlix host installs on Linux x64, Linux arm64, or Windows x64 OpenSSH Server.");
        return flow.fail(QStringLiteral("platform_unsupported"), message, message);
    }
    const SshHostPlatform::Kind kind = result.platformKind;
    flow.say(QCoreApplication::translate("SshHostInstall", "Remote platform: %1").arg(SshHostPlatform::displayName(kind)));
    flow.say(ellipsis(QCoreApplication::translate("SshHostInstall", "Looking for a Vorlix host runtime already on this machine")));

    const SshExecResult probeCall = flow.run(probeInstallCommand(kind, clientVersion), kInstallProbeMs);
    // A failure here ends the flow, since nothing is known about the remote machine without this
    // answer. The running probe further down is treated differently: if it fails, the start
    // command still gets to detect a running host.
    if (!probeCall.ok)
        return flow.fail(probeCall.errorCode, probeCall.message,
                         QCoreApplication::translate("SshHostInstall", "Could not inspect the remote host: %1").arg(probeCall.message));
    const SshHostInstallProbe installProbe = parseInstallProbe(probeCall.stdoutText);
    if (probeCall.stdoutText.contains(QLatin1String("DAMAGED ")))
        flow.say(QCoreApplication::translate("SshHostInstall", "The installed Vorlix host runtime is incomplete or "
                                                               "damaged; it is installed again."));
    // Only an install in the versioned folder counts as reusable. A program found on the search
    // path is kept apart as a last resort, used when there is no matching local binary to copy.
    result.reusedInstall = installProbe.found && !installProbe.fromPath;
    result.remoteBinary = result.reusedInstall ? installProbe.path : QString();
    const bool onSearchPath = installProbe.found && installProbe.fromPath;

    bool replace = false;
    // The caller already knows that the token was refused, so the running probe is skipped:
    // whatever it found, the host would have to be replaced to get a new token.
    if (restartWithNewToken) {
        flow.say(ellipsis(QCoreApplication::translate("SshHostInstall", "Host rejected the previous token. Restarting Vorlix host")));
        replace = true;
    } else {
        flow.say(ellipsis(QCoreApplication::translate("SshHostInstall", "Checking whether Vorlix host is already running")));
        const SshExecResult running = flow.run(probeRunningCommand(kind), kRunningProbeMs);
        if (running.ok) {
            const SshHostRunningProbe probe = parseRunningProbe(replyOf(running));
            // A running host's token is in its state folder (or what an older host printed,
            // or what this desktop recorded); without one it cannot be reused.
            const QString known = tokenFor(target, probe.banner, probe.token);
            if (probe.running && probe.banner.ok && known.isEmpty()) {
                replace = true;
                flow.say(ellipsis(QStringLiteral("The running Vorlix host was started elsewhere. Restarting it")));
            } else if (probe.running && probe.banner.ok) {
                // A reusable host ends the flow here, with no copy, start or cleanup. The result
                // takes the running host's version, which the session record then keeps as well.
                if (shouldReuseRunningHost(probe.banner, clientVersion)) {
                    result.ok = true;
                    result.reused = true;
                    result.localApiPort = probe.banner.port;
                    result.connectionToken = known;
                    if (!probe.banner.version.isEmpty())
                        result.hostVersion = probe.banner.version;
                    persistPreparedSession(target, result);
                    flow.say(QCoreApplication::translate("SshHostInstall", "Reusing the Vorlix host already listening on 127.0.0.1:%1")
                                 .arg(probe.banner.port));
                    return result;
                }
                // The old host is not stopped at this point. It goes on running until the start
                // command is sent with replace set, so if the install fails first, it is left as
                // it was.
                result.updated = true;
                replace = true;
                flow.say(QCoreApplication::translate("SshHostInstall", "Remote host version %1 does not match client %2. Installing the client "
                                        "version alongside and replacing the leftover process.")
                             .arg(probe.banner.version.isEmpty() ? QStringLiteral("(unknown)") : probe.banner.version,
                                  clientVersion));
            }
        }
    }

    const QString localBinary = findHostBinary(kind);
    if (result.reusedInstall) {
        flow.say(QCoreApplication::translate("SshHostInstall", "Reusing installed host runtime. Skipping copy and install."));
    } else if (!localBinary.isEmpty() && SshHostPlatform::binaryMatchesKind(localBinary, kind)) {
        flow.say(ellipsis(QCoreApplication::translate("SshHostInstall", "Copying Vorlix host runtime to the remote machine")));
        SshHostInstallResult failure;
        const bool installed = SshHostPlatform::isWindows(kind) ? flow.installWindows(localBinary, &failure)
                                                                : flow.installPosix(localBinary, &failure);
        if (!installed)
            return failure;
    } else if (onSearchPath && !replace) {
        result.remoteBinary = installProbe.path;
        flow.say(QCoreApplication::translate("SshHostInstall", "Using Vorlix from PATH. Skipping versioned copy."));
    } else {
        const QString message =
            QCoreApplication::translate("SshHostInstall", "Host binary for %1 was not found on this laptop. Place %2 next to the app in host/%3/, "
                           "or set the matching VORLIX_HOST_*_BINARY env var.")
                .arg(SshHostPlatform::displayName(kind), SshHostPlatform::remoteBinaryFileName(kind),
                     SshHostPlatform::packageId(kind));
        return flow.fail(QStringLiteral("host_binary_missing"), message, message);
    }

    const QString file = SshHostPlatform::remoteBinaryFileName(kind);
    const QString binary = result.remoteBinary.isEmpty() ? defaultBinaryPath(kind, result.hostVersion, file)
                                                         : result.remoteBinary;
    // A new random token for each call. It takes effect only if a host is really started; when the
    // start reports a reused host, this value is dropped and that host's own token is returned.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    flow.say(result.reusedInstall ? ellipsis(QCoreApplication::translate("SshHostInstall", "Starting existing Vorlix host (or reusing it if already running)"))
                                  : ellipsis(QCoreApplication::translate("SshHostInstall", "Starting Vorlix host on 127.0.0.1 (token required)")));
    // The token reaches the remote shell on standard input only.
    const QByteArray input = token.toUtf8() + '\n';
    SshExecResult start = flow.run(startHostCommand(kind, binary, token, replace), kStartMs, &input);
    // A host found running by the start itself whose token is not known here is replaced.
    if (!replace && start.ok && replyOf(start).contains(QLatin1String("REUSED"))
        && tokenFor(target, parseHostBanner(start.stdoutText), parseHostToken(start.stdoutText)).isEmpty()) {
        flow.say(ellipsis(QStringLiteral("The running Vorlix host was started elsewhere. Restarting it")));
        start = flow.run(startHostCommand(kind, binary, token, true), kStartMs, &input);
    }
    const QString reply = replyOf(start);
    const bool timedOut = reply.contains(QLatin1String("ERR start_timeout"));
    const bool aborted = reply.contains(QLatin1String("ERR start_aborted"));
    // A successful exit is not enough: the reply must also be free of both failure markers before
    // its banner is read.
    if (start.ok && !timedOut && !aborted) {
        const SshHostBanner banner = parseHostBanner(start.stdoutText);
        if (!banner.ok) {
            const QString message = QCoreApplication::translate("SshHostInstall", "Vorlix host started but did not print a valid bootstrap banner.");
            return flow.fail(QStringLiteral("host_banner_invalid"), message, message);
        }
        result.ok = true;
        result.localApiPort = banner.port;
        // Judged from the latest reply. After the forced restart above, the first attempt's
        // "REUSED" no longer counts and the host is treated as newly started.
        result.reused = reply.contains(QLatin1String("REUSED"));
        // A host started now took the token it was given; one reused has the token recorded
        // for it (or the one it printed itself).
        result.connectionToken = result.reused ? tokenFor(target, banner, parseHostToken(start.stdoutText))
                                               : (banner.token.isEmpty() ? token : banner.token);
        if (!banner.version.isEmpty())
            result.hostVersion = banner.version;
        // The session is stored before the cleanup, and the cleanup's outcome does not change the
        // result: a host that listens stays a success even if old versions could not be removed.
        persistPreparedSession(target, result);
        flow.say(QCoreApplication::translate("SshHostInstall", "Host Local API is listening on 127.0.0.1:%1").arg(banner.port));
        const SshExecResult cleanup = flow.run(leftoverCleanupCommand(kind, clientVersion), kCleanupMs);
        if (cleanup.ok && replyOf(cleanup).contains(QLatin1String("CLEANED")))
            flow.say(QCoreApplication::translate("SshHostInstall", "Removed leftover Vorlix host versions (kept %1).").arg(clientVersion));
        return result;
    }
    // The timeout marker wins over the signs of an abort. A reply with "Segmentation fault (core
    // dumped)" and no marker still becomes "start_aborted"; otherwise the call's own code is used,
    // or "start_failed" if it has none.
    QString code;
    if (timedOut)
        code = QStringLiteral("start_timeout");
    else if (aborted || reply.contains(QLatin1String("Aborted")) || reply.contains(QLatin1String("core dumped")))
        code = QStringLiteral("start_aborted");
    else
        code = start.errorCode.isEmpty() ? QStringLiteral("start_failed") : start.errorCode;
    return flow.startFailed(code, reply);
}

// Stops the host, collects the names of hosts left running, then removes old versions. The stop
// has to come first, because the cleanup keeps the folders of hosts that are still running.
SshHostKillResult SshHostInstall::kill(const SshHostConfig &target, bool acceptNewHostKey,
                                       SshHostPlatform::Kind kind, const LogCallback &log)
{
    SshHostKillResult result;
    // Either a host name or an alias is enough to connect. With both blank, the call ends before
    // any remote command and without a log line.
    if (target.hostName.trimmed().isEmpty() && target.alias.trimmed().isEmpty()) {
        result.errorCode = QStringLiteral("invalid_target");
        result.message = QCoreApplication::translate("SshHostInstall", "SSH host is empty.");
        return result;
    }
    const SshArgOptions options = sessionOptions(acceptNewHostKey);
    emitLog(log, ellipsis(QCoreApplication::translate("SshHostInstall", "Stopping Vorlix host on the remote machine")));
    const SshExecResult stop = SshSession::exec(target, killHostCommand(kind), options, kStopMs);
    // "KILLED" in the reply counts as success even when the call itself reports a failure, since
    // the host is stopped by then.
    if (stop.ok || replyOf(stop).contains(QLatin1String("KILLED"))) {
        for (const QString &line : stop.stdoutText.split(QLatin1Char('\n'))) {
            const QString kept = line.trimmed();
            // "KEPT " is five characters long, so "KEPT studio" yields "studio". A name that
            // appears twice is listed once, in the order of first appearance.
            if (kept.startsWith(QLatin1String("KEPT ")) && !result.keptHosts.contains(kept.mid(5).trimmed()))
                result.keptHosts.append(kept.mid(5).trimmed());
        }
        // The cleanup keeps the folders of the hosts left running.
        const SshExecResult cleanup = SshSession::exec(
            target, leftoverCleanupCommand(kind, HostArtifact::currentVersion()), options, kCleanupMs);
        // A failed cleanup only leaves this log line out; the stop is still reported as
        // successful.
        if (cleanup.ok)
            emitLog(log, QCoreApplication::translate("SshHostInstall", "Removed leftover Vorlix host versions."));
        result.ok = true;
        emitLog(log, QCoreApplication::translate("SshHostInstall", "Remote Vorlix host was stopped."));
        if (!result.keptHosts.isEmpty())
            emitLog(log, QCoreApplication::translate("SshHostInstall", "Left running, as they serve other desktops: "
                                                                       "Vorlix hosts of %1.")
                             .arg(result.keptHosts.join(QStringLiteral(", "))));
        return result;
    }
    // The call's own code and message are kept where present, and the general ones fill in only
    // for a part that is empty.
    result.errorCode = stop.errorCode.isEmpty() ? QStringLiteral("kill_failed") : stop.errorCode;
    result.message = stop.message.isEmpty() ? QCoreApplication::translate("SshHostInstall", "Unable to stop the remote Vorlix host.") : stop.message;
    emitLog(log, QCoreApplication::translate("SshHostInstall", "Kill Remote Host failed: %1").arg(result.message));
    return result;
}

SshHostKillResult SshHostInstall::kill(const SshHostConfig &target, bool acceptNewHostKey, const LogCallback &log)
{
    return kill(target, acceptNewHostKey, SshHostPlatform::LinuxX64, log);
}

// Runs one listing command and tells two kinds of failure apart: a refusal printed by the listing
// script, which goes through the parser, and a failed call, whose error is copied into the list.
SshRemoteDirList SshHostInstall::listDirectories(const SshHostConfig &target, const QString &remotePath,
                                                 bool acceptNewHostKey, SshHostPlatform::Kind kind)
{
    // "~" is the home folder, which the listing takes as an empty path (a quoted "~"
    // would not expand).
    const QString path = remotePath.trimmed() == QLatin1String("~") ? QString() : remotePath;
    const SshExecResult call = SshSession::exec(target, listDirectoriesCommand(kind, path),
                                                sessionOptions(acceptNewHostKey), kListMs);
    if (call.ok)
        return parseDirListing(call.stdoutText);
    SshRemoteDirList list;
    // The listing's own refusal comes with a failing exit; its reply still says why.
    if (call.stdoutText.contains(QLatin1String("ERR ")))
        return parseDirListing(call.stdoutText);
    // With no "ERR " line on standard output the script gave no reason of its own, so the error of
    // the remote call is passed on with an otherwise empty list.
    list.errorCode = call.errorCode;
    list.errorMessage = call.message;
    return list;
}

SshRemoteDirList SshHostInstall::listDirectories(const SshHostConfig &target, const QString &remotePath,
                                                 bool acceptNewHostKey)
{
    return listDirectories(target, remotePath, acceptNewHostKey, SshHostPlatform::LinuxX64);
}
