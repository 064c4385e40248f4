/*
 * Mounts remote folders by running sshfs as a child process and takes them down with fusermount. A
 * blocking and a signal-driven mount share the same two halves: the first checks the request and
 * starts sshfs, the second judges the process after a short wait and records the mount. In
 * between, a signal-driven start is held in a list of pending processes, which also decides
 * whether its outcome has already been dealt with. The kernel's mount table, not sshfs's exit code
 * alone, settles whether a folder is mounted. Changes to the recorded mounts are published on the
 * event bus and followed by a signal.
 */
#include "ssh/SshFsMountService.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "remote/LocalApiClient.h"
#include "ssh/SshCommand.h"
#include "ssh/SshConfig.h"
#include "ssh/SshSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

namespace {

// Applies to starting sshfs and to starting fusermount alike.
constexpr int kStartWaitMs = 5000;
// How long sshfs may run after its start before its state is judged, so this is also the delay
// seen by the caller when sshfs stays in the foreground.
constexpr int kSettleWaitMs = 1500;
constexpr int kFusermountWaitMs = 15000;

// Works on a copy of the result, so the mount point, remote path and authority already filled in
// reach the caller together with the error.
SshFsMountResult refused(SshFsMountResult result, const QString &code, const QString &message)
{
    result.ok = false;
    result.errorCode = code;
    result.message = message;
    return result;
}

// Makes spellings of one directory comparable: "/mnt/a/../b/" becomes "/mnt/b", and a relative
// path is taken from the current directory. Symbolic links are left as they are.
QString cleanMountPath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// mountinfo writes space, tab, line feed and backslash as octal escapes.
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash. In "a\040b" the digits 040 are octal for 32,
        // a space; i then moves past them and the loop goes on at "b". Anything that is not a full
        // octal escape is copied unchanged.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    // Decoded only once all bytes are joined, because a UTF-8 character may span several of them.
    return QString::fromUtf8(out);
}

// Text that sshfs would read as an option, or that cannot be one host word.
bool unsafeWord(const QString &word)
{
    // An empty word passes, so a caller that needs a value has to test for that separately.
    if (word.startsWith(QLatin1Char('-')))
        return true;
    for (const QChar ch : word) {
        if (ch.isSpace() || ch.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

QString fusermountProgram()
{
    // Without a match on PATH the bare name is returned, so starting it fails in the ordinary way
    // and release() can still consult the mount table.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("fusermount"));
    return found.isEmpty() ? QStringLiteral("fusermount") : found;
}

} // namespace

// The bus is not owned and may be null. If given, it must outlive this object, since the
// destructor still publishes unmounts through it.
SshFsMountService::SshFsMountService(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

// The unmounting has to happen here, while m_entries still exists and before QObject deletes the
// child processes.
SshFsMountService::~SshFsMountService()
{
    // A fake's override is gone by now; this class's own list still holds the mounts.
    SshFsMountService::unmountAll();
}

QStringList SshFsMountService::candidateBinaries()
{
    // Order is preference: the configured path comes before the one on PATH. The environment is
    // read on each call, so a later change takes effect without a restart.
    QStringList candidates;
    const QString configured = qEnvironmentVariable("VORLIX_SSHFS_BINARY").trimmed();
    if (!configured.isEmpty())
        candidates << configured;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("sshfs"));
    if (!onPath.isEmpty())
        candidates << onPath;
    return candidates;
}

QString SshFsMountService::findSshfsBinary()
{
    for (const QString &candidate : candidateBinaries()) {
        const QFileInfo info(candidate);
        // A configured path that does not exist or is a directory is passed over, and the sshfs on
        // PATH is tried next.
        if (info.exists() && info.isFile())
            return info.absoluteFilePath();
    }
    return QString();
}

bool SshFsMountService::isAvailable()
{
    return !findSshfsBinary().isEmpty();
}

bool SshFsMountService::isSshfsMounted(const QString &mountPoint)
{
    // The parent is resolved, not the mount point itself: a stat of a hung mount blocks.
    const QFileInfo info(cleanMountPath(mountPoint));
    // The kernel lists resolved paths. If /link points to /srv, a request for /link/data has to be
    // compared as /srv/data. When the parent does not exist, the unresolved path is used.
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    const QString wanted = parent.isEmpty() ? info.absoluteFilePath()
                                            : QDir(parent).filePath(info.fileName());
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    // A table that cannot be opened reads as "not mounted".
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // id parent dev root mountpoint options [optional...] - fstype source superoptions
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || unescapeMountField(fields.at(4)) != wanted)
            continue;
        // The number of optional fields varies, so the file system type is found by the "-" before
        // it. A line of another type does not end the search, as several mounts can be stacked on
        // one directory.
        const qsizetype dash = fields.indexOf("-", 5);
        if (dash > 0 && dash + 1 < fields.size() && fields.at(dash + 1) == "fuse.sshfs")
            return true;
    }
    return false;
}

int SshFsMountService::indexOfMount(const QString &mountPoint) const
{
    // Both sides are cleaned, so "/mnt/a/" finds an entry stored as "/mnt/a".
    const QString wanted = cleanMountPath(mountPoint);
    for (int i = 0; i < m_entries.size(); ++i) {
        if (cleanMountPath(m_entries.at(i).mount.mountPoint) == wanted)
            return i;
    }
    return -1;
}

SshFsMountResult SshFsMountService::mount(const SshHostConfig &host, const QString &remotePath,
                                          const QString &mountPoint, bool acceptNewHostKey)
{
    // sshfs's own ssh takes its host-key policy from the user's OpenSSH configuration.
    Q_UNUSED(acceptNewHostKey);
    QProcess *process = nullptr;
    const SshFsMountResult result = beginMount(host, remotePath, mountPoint, &process);
    // A null process means that beginMount() has already refused the request and the result holds
    // the reason.
    if (!process)
        return result;
    if (!process->waitForStarted(kStartWaitMs)) {
        process->deleteLater();
        return refused(result, QStringLiteral("sshfs_start_failed"), QCoreApplication::translate("SshFsMountService", "Unable to start SSHFS."));
    }
    // The return value is not needed: finishMount() tells an sshfs that ended from one still
    // running by the process state.
    process->waitForFinished(kSettleWaitMs);
    return finishMount(result, process);
}

void SshFsMountService::mountAsync(const SshHostConfig &host, const QString &remotePath, const QString &mountPoint,
                                   bool acceptNewHostKey, QObject *context,
                                   const std::function<void(const SshFsMountResult &)> &done)
{
    Q_UNUSED(acceptNewHostKey);
    // Guards against a receiver destroyed while sshfs starts; the callback is then dropped.
    QPointer<QObject> receiver(context);
    const auto deliver = [receiver, done](const SshFsMountResult &result) {
        if (done && receiver)
            done(result);
    };
    QProcess *process = nullptr;
    const SshFsMountResult begun = beginMount(host, remotePath, mountPoint, &process);
    if (!process) {
        // A refused request is answered before mountAsync() returns, so callers must be ready for
        // `done` to run inside the call.
        deliver(begun);
        return;
    }
    m_mounting.append(process);
    // Settled once: by the process ending, by its failing to start, or by the settle wait.
    auto *settleTimer = new QTimer(process);
    settleTimer->setSingleShot(true);
    const auto settle = [this, process, begun, deliver, settleTimer](bool startFailed) {
        // Several signals can report the same process. The first one removes it from m_mounting
        // and later ones stop here, as do those arriving after unmountAll() has emptied the list.
        if (!m_mounting.contains(process))
            return;
        m_mounting.removeAll(process);
        settleTimer->stop();
        // A process that is kept as a mount may end much later; that must not come back here as a
        // start result.
        process->disconnect(this);
        if (startFailed) {
            process->deleteLater();
            deliver(refused(begun, QStringLiteral("sshfs_start_failed"), QCoreApplication::translate("SshFsMountService", "Unable to start SSHFS.")));
            return;
        }
        // finishMount() runs even if the receiver is gone, so the mount is still recorded and can
        // be unmounted later.
        deliver(finishMount(begun, process));
    };
    connect(process, &QProcess::errorOccurred, this, [settle](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            settle(true);
    });
    connect(process, &QProcess::finished, this, [settle] { settle(false); });
    // The settle wait counts from the actual start, not from the request.
    connect(process, &QProcess::started, settleTimer, [settleTimer] { settleTimer->start(kSettleWaitMs); });
    connect(settleTimer, &QTimer::timeout, this, [settle] { settle(false); });
    // A start that neither begins nor fails in time counts as failed.
    QTimer::singleShot(kStartWaitMs + kSettleWaitMs, process, [process, settle] {
        if (process->state() == QProcess::Starting)
            settle(true);
    });
}

SshFsMountResult SshFsMountService::beginMount(const SshHostConfig &host, const QString &remotePath,
                                               const QString &mountPoint, QProcess **started)
{
    *started = nullptr;
    SshFsMountResult result;
    // Filled in before the first check so that refusals carry these values too.
    result.mount.mountPoint = mountPoint.trimmed();
    result.mount.remotePath = remotePath.trimmed();
    result.mount.authority = SshConfig::connectAuthority(host);

    const QString sshfs = findSshfsBinary();
    if (sshfs.isEmpty())
        return refused(result, QStringLiteral("sshfs_missing"),
                       QStringLiteral("SSHFS was not found. Install SSHFS-Win / WinFsp (Windows) or sshfs, or set "
                                      "VORLIX_SSHFS_BINARY. The remote workbench does not require SSHFS."));
    if (result.mount.mountPoint.isEmpty() || result.mount.remotePath.isEmpty())
        return refused(result, QStringLiteral("invalid_mount"), QCoreApplication::translate("SshFsMountService", "Mount point and remote path are required."));
    // Both go to sshfs as plain arguments: neither may read as an option.
    const QString destination = SshCommand::destination(host);
    // The alias of a resolved target, so sshfs's ssh applies the alias's whole block.
    const QString hostWord = SshCommand::hostWord(host);
    // The user may be empty, but the host word may not. Whitespace and control characters are
    // refused in both, for example "my host".
    if (hostWord.isEmpty() || unsafeWord(hostWord) || unsafeWord(host.user.trimmed()) || destination.startsWith(QLatin1Char('-')))
        return refused(result, QStringLiteral("invalid_mount"), QCoreApplication::translate("SshFsMountService", "The SSH host name is not valid."));
    if (result.mount.mountPoint.startsWith(QLatin1Char('-')))
        return refused(result, QStringLiteral("invalid_mount"), QCoreApplication::translate("SshFsMountService", "The mount point is not valid."));
    if (indexOfMount(result.mount.mountPoint) >= 0)
        return refused(result, QStringLiteral("already_mounted"), QCoreApplication::translate("SshFsMountService", "That mount point is already in use."));

    // Comes after the checks, so a refused request creates no directory. Missing parent
    // directories are created as well.
    QDir().mkpath(result.mount.mountPoint);

    // The remote path needs no check for a leading dash, because the destination and a colon stand
    // before it in the same argument.
    QStringList args{destination + QLatin1Char(':') + result.mount.remotePath, result.mount.mountPoint,
                     QStringLiteral("-o"), QStringLiteral("reconnect"), QStringLiteral("-o"),
                     QStringLiteral("ssh_command=%1").arg(SshCommand::findSshBinary())};
    const int port = SshCommand::portOption(host);
    // Without a positive port no -p is passed, which leaves the choice to ssh and its
    // configuration.
    if (port > 0)
        args << QStringLiteral("-p") << QString::number(port);

    auto *process = new QProcess(this);
    SshCommand::configureHiddenProcess(process);
    process->setProgram(sshfs);
    process->setArguments(args);
    process->setProcessEnvironment(SshSession::sshAskpassEnvironment(host));
    process->start(QIODevice::ReadWrite);
    *started = process;
    return result;
}

SshFsMountResult SshFsMountService::finishMount(SshFsMountResult result, QProcess *process)
{
    // sshfs goes into the background once the folder is mounted; one that stays in the
    // foreground past the wait may still be asking for a password, and counts as made.
    if (process->state() == QProcess::NotRunning) {
        const bool failed = process->exitStatus() == QProcess::CrashExit || process->exitCode() != 0;
        const QString stderrText = QString::fromUtf8(process->readAllStandardError()).trimmed().left(400);
        if (failed) {
            process->deleteLater();
            return refused(result, QStringLiteral("sshfs_failed"),
                           stderrText.isEmpty() ? QStringLiteral("SSHFS mount failed.") : stderrText);
        }
        // Exit code 0 is not enough: the folder must also appear in the mount table before it is
        // recorded.
        if (!isSshfsMounted(result.mount.mountPoint)) {
            process->deleteLater();
            return refused(result, QStringLiteral("sshfs_failed"),
                           QStringLiteral("SSHFS exited without mounting the folder."));
        }
    }

    Entry entry;
    entry.mount = result.mount;
    entry.mount.running = true;
    // The process object is kept even after sshfs has gone into the background; release() disposes
    // of it.
    entry.process = process;
    // Recorded before the event and the signal, so a listener that calls mounts() already sees the
    // new entry.
    m_entries.append(entry);
    result.ok = true;
    result.mount.running = true;
    publish(QString::fromLatin1(EventTypes::SshSshfsMounted),
            QJsonObject{{QStringLiteral("mountPoint"), result.mount.mountPoint},
                        {QStringLiteral("remotePath"), result.mount.remotePath},
                        {QStringLiteral("authority"), result.mount.authority}});
    AppLog::info(QStringLiteral("SSHFS mounted %1:%2 at %3 (optional; workbench still uses host API)")
                     .arg(result.mount.authority, result.mount.remotePath, result.mount.mountPoint));
    emit changed();
    return result;
}

bool SshFsMountService::release(Entry *entry, int terminateWaitMs)
{
    if (QProcess *process = entry->process) {
        // Cleared so that a retry after a failed unmount goes straight to fusermount.
        entry->process = nullptr;
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(terminateWaitMs)) {
                process->kill();
                process->waitForFinished(1000);
            }
        }
        process->deleteLater();
    }
    // Needed even when the process has ended, because an sshfs in the background is no longer the
    // child that was started here.
    QProcess fusermount;
    fusermount.setProgram(fusermountProgram());
    fusermount.setArguments({QStringLiteral("-u"), entry->mount.mountPoint});
    fusermount.start();
    const bool ran = fusermount.waitForStarted(kStartWaitMs) && fusermount.waitForFinished(kFusermountWaitMs);
    if (ran && fusermount.exitStatus() == QProcess::NormalExit && fusermount.exitCode() == 0)
        return true;
    // Reached with fusermount still running when it outlasts its wait. It is ended before the
    // mount table is read.
    if (fusermount.state() != QProcess::NotRunning) {
        fusermount.kill();
        fusermount.waitForFinished(1000);
    }
    // An error for a folder that is no longer mounted (sshfs already gone) is no failure.
    if (!isSshfsMounted(entry->mount.mountPoint))
        return true;
    QString why = QString::fromUtf8(fusermount.readAllStandardError()).trimmed();
    if (why.isEmpty())
        why = fusermount.errorString();
    AppLog::error(QStringLiteral("SSHFS unmount failed: %1").arg(why));
    return false;
}

bool SshFsMountService::unmount(const QString &mountPoint)
{
    const int index = indexOfMount(mountPoint);
    if (index < 0)
        return false;
    // Taken out first, so listeners told of the unmount no longer find it in the list.
    Entry entry = m_entries.takeAt(index);
    if (!release(&entry, 2000)) {
        // Still mounted (busy): keep it listed, no longer running, so it can be retried.
        entry.mount.running = false;
        m_entries.insert(index, entry);
        return false;
    }
    publish(QString::fromLatin1(EventTypes::SshSshfsUnmounted),
            QJsonObject{{QStringLiteral("mountPoint"), entry.mount.mountPoint},
                        {QStringLiteral("remotePath"), entry.mount.remotePath}});
    emit changed();
    return true;
}

void SshFsMountService::unmountAll()
{
    // Mounts still starting are ended; their callers hear nothing more.
    const QList<QPointer<QProcess>> starting = std::exchange(m_mounting, {});
    for (QProcess *process : starting) {
        if (!process)
            continue;
        // Disconnected before the kill, so the resulting end of the process is not handled as a
        // mount outcome.
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
        process->deleteLater();
    }
    if (m_entries.isEmpty())
        return;
    // Works on a separate list, so entries that fail to unmount can be put back into m_entries
    // during the loop.
    QList<Entry> taken = std::exchange(m_entries, {});
    for (Entry &entry : taken) {
        if (!release(&entry, 1500)) {
            entry.mount.running = false;
            m_entries.append(entry);
            continue;
        }
        publish(QString::fromLatin1(EventTypes::SshSshfsUnmounted),
                QJsonObject{{QStringLiteral("mountPoint"), entry.mount.mountPoint},
                            {QStringLiteral("remotePath"), entry.mount.remotePath}});
    }
    // Sent once for the whole batch, also when some folders stayed mounted.
    emit changed();
}

QList<SshFsMount> SshFsMountService::mounts() const
{
    QList<SshFsMount> list;
    list.reserve(m_entries.size());
    for (const Entry &entry : m_entries) {
        SshFsMount record = entry.mount;
        // Describes the process that was started, not the mount. Once sshfs has moved to the
        // background this is false although the folder is still mounted.
        record.running = entry.process && entry.process->state() != QProcess::NotRunning;
        list.append(record);
    }
    return list;
}

bool SshFsMountService::hasMounts() const
{
    return !m_entries.isEmpty();
}

void SshFsMountService::publish(const QString &type, const QJsonObject &payload)
{
    // Without a bus the event is dropped, while the changed() signal is still sent by the callers.
    if (m_bus)
        m_bus->publish(type, QString(), LocalApiClient::stripSecrets(payload));
}
