/*
 * Keeps the state of one SSH connection and of the Vorlix host on its far side, and runs the slow
 * steps on worker threads. Connect, prepare and kill follow one pattern: check the flags, copy
 * what the worker needs, start it, and post the answer back to the application thread, where a
 * finish method updates state and signals. Preparing and killing need a finished connect. A
 * generation number ties each answer to the connection it was asked for, so answers that outlive
 * it are dropped.
 */
#include "ssh/SshSessionService.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "ssh/SshCommand.h"
#include "ssh/SshConfig.h"
#include "ssh/SshCredentialStore.h"
#include "ssh/SshHostInstall.h"
#include "ssh/SshSession.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>
#include <QThread>

namespace {

constexpr int kProbeTimeoutMs = 45000;
// Applies to each thread in turn, so two stuck workers can hold up quitting for six seconds. A
// child being polled by SshSession needs about 2.1 seconds at worst: 100 ms to notice the request
// and two seconds to end.
constexpr int kQuitWaitMs = 3000;

// The alias comes first because it is the name the user gave the host; the host name stands in
// when the alias is blank.
QString hostLabel(const SshHostConfig &host)
{
    return host.alias.trimmed().isEmpty() ? host.hostName.trimmed() : host.alias.trimmed();
}

QJsonObject hostPayload(const SshHostConfig &host, bool withPort = true)
{
    QJsonObject payload{{QStringLiteral("alias"), host.alias}, {QStringLiteral("hostName"), host.hostName}};
    if (withPort)
        payload.insert(QStringLiteral("port"), host.port);
    return payload;
}

} // namespace

SshSessionService::SshSessionService(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Registered so that these results can pass through queued signal connections, which have to
    // copy their arguments.
    qRegisterMetaType<SshExecResult>();
    qRegisterMetaType<SshHostInstallResult>();
    qRegisterMetaType<SshHostKillResult>();
    // Stops the workers while the application object they post their answers to still exists. The
    // destructor calls stopWorkers again, which does no harm: waiting for a finished thread
    // returns at once.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SshSessionService::stopWorkers);
}

SshSessionService::~SshSessionService()
{
    stopWorkers();
    // Their queued clean-up dies with this object; a thread still running is left alone
    // (deleting it would abort the process).
    for (QThread *thread : std::as_const(m_workers)) {
        if (thread->isFinished())
            delete thread;
    }
}

// Call on the service's own thread. The finished signal comes from the worker, but its handler has
// this object as context and is queued to the service's thread, so m_workers is touched on that
// thread only.
void SshSessionService::startWorker(const std::function<void()> &work)
{
    QThread *thread = QThread::create(work);
    m_workers.append(thread);
    connect(thread, &QThread::finished, this, [this, thread]() {
        m_workers.removeOne(thread);
        thread->deleteLater();
    });
    thread->start();
}

// Final for this object: m_stopping is not reset, so later connects, preparations and kills return
// without doing anything.
void SshSessionService::stopWorkers()
{
    // Results that arrive after this are dropped.
    m_stopping = true;
    const QList<QThread *> workers = m_workers;
    // All threads are asked before the first wait, so they wind down side by side instead of one
    // after another.
    for (QThread *thread : workers)
        thread->requestInterruption();
    for (QThread *thread : workers) {
        if (!thread->wait(kQuitWaitMs))
            AppLog::warn(QCoreApplication::translate("SshSessionService", "An SSH operation did not stop in time"));
    }
}

void SshSessionService::publish(const char *type, const QJsonObject &payload)
{
    if (m_bus)
        m_bus->publish(QString::fromLatin1(type), QString(), payload);
}

// A call during a running connect, or after stopping, is ignored without a signal. Otherwise
// SshConnecting is published before this returns, and a missing ssh binary is reported through
// connectFinished before it returns as well.
void SshSessionService::connectToAsync(const SshHostConfig &target, bool acceptNewHostKey)
{
    if (m_connecting || m_stopping)
        return;
    QJsonObject connecting = hostPayload(target);
    if (SshConfig::usesProxy(target))
        connecting.insert(QStringLiteral("proxyJump"), SshConfig::jumpLabel(target));
    publish(EventTypes::SshConnecting, connecting);

    // Checked before any member changes, so this failure leaves m_connecting down and the
    // generation as it was.
    if (SshCommand::findSshBinary().isEmpty()) {
        SshExecResult result;
        result.errorCode = QStringLiteral("ssh_missing");
        result.message = QCoreApplication::translate("SshSessionService", "OpenSSH client (ssh) was not found.");
        QJsonObject error = hostPayload(target);
        error.insert(QStringLiteral("code"), result.errorCode);
        error.insert(QStringLiteral("message"), result.message);
        publish(EventTypes::SshError, error);
        AppLog::error(result.message);
        emit connectFinished(result);
        return;
    }

    // remotePlatform prefers the platform stored here over the uname. Left in place, the previous
    // host's platform would decide how the new host's shell is read.
    m_hostRuntime = SshHostInstallResult();
    m_acceptNewHostKey = acceptNewHostKey;
    m_connecting = true;
    // Raised for each connect, so answers and log lines of work started earlier no longer match.
    const quint64 generation = ++m_generation;
    // The worker only carries this pointer and does not look through it. It is tested and used in
    // the posted call, on the application's thread.
    QPointer<SshSessionService> self(this);
    startWorker([self, target, acceptNewHostKey, generation]() {
        const SshExecResult result = SshSession::echoUname(target, acceptNewHostKey, kProbeTimeoutMs);
        // Posted to the application object because the service may be gone by the time the probe
        // returns. The service therefore has to live on the application's thread.
        QMetaObject::invokeMethod(
            qApp, [self, target, result, generation]() {
                if (self && !self->m_stopping && generation == self->m_generation)
                    self->finishAsyncConnect(target, result);
            },
            Qt::QueuedConnection);
    });
}

void SshSessionService::finishAsyncConnect(const SshHostConfig &target, const SshExecResult &result)
{
    // Lowered before the signal, so a slot may start the next connect. finishConnect runs before
    // the signal too, so listeners find the new state and the bus event already published.
    m_connecting = false;
    emit connectFinished(finishConnect(target, result));
}

SshExecResult SshSessionService::finishConnect(const SshHostConfig &target, const SshExecResult &result)
{
    if (result.ok) {
        m_connected = true;
        m_currentHost = target;
        // Must come before the shell is read: remotePlatform falls back to detecting from
        // m_lastUname, which would otherwise be empty or the last host's.
        m_lastUname = SshHostPlatform::unameFromIdentity(result.probeOutput);
        m_lastRemoteShell = SshHostPlatform::shellFromIdentity(result.probeOutput, remotePlatform());
        QJsonObject payload = hostPayload(target);
        payload.insert(QStringLiteral("uname"), m_lastUname);
        payload.insert(QStringLiteral("shell"), m_lastRemoteShell);
        publish(EventTypes::SshConnected, payload);
        AppLog::info(QCoreApplication::translate("SshSessionService", "SSH connected: %1 (%2)").arg(hostLabel(target), m_lastUname));
    } else {
        // The probe's code and message are passed on unchanged. No host, uname or shell is stored
        // from a failed probe.
        QJsonObject payload = hostPayload(target);
        payload.insert(QStringLiteral("code"), result.errorCode);
        payload.insert(QStringLiteral("message"), result.message);
        publish(EventTypes::SshError, payload);
        AppLog::error(QCoreApplication::translate("SshSessionService", "SSH connect failed: %1").arg(result.message));
    }
    return result;
}

// Changes only local state. A running worker is not interrupted; it finishes and its answer is
// discarded, so a connect dropped this way emits no connectFinished.
void SshSessionService::disconnectFromHost()
{
    // A connect, preparation or kill still running belongs to the connection being left:
    // its answer must not bring a host runtime back.
    ++m_generation;
    // The finish methods that normally lower these flags will not run for dropped answers. A flag
    // left up would block the next operation.
    m_connecting = false;
    m_preparingHost = false;
    m_killingHost = false;
    // Without a finished connection there is nothing to announce, so neither the event nor the
    // signal is sent.
    if (!m_connected) {
        m_hostRuntime = SshHostInstallResult();
        return;
    }
    // Taken before m_currentHost is cleared, since the event has to name the host being left.
    const QJsonObject payload = hostPayload(m_currentHost, false);
    m_connected = false;
    m_currentHost = SshHostConfig();
    m_lastUname.clear();
    m_lastRemoteShell.clear();
    m_hostRuntime = SshHostInstallResult();
    m_acceptNewHostKey = false;
    publish(EventTypes::SshDisconnected, payload);
    AppLog::info(QCoreApplication::translate("SshSessionService", "SSH disconnected"));
    emit disconnected();
}

// Ignored without a signal unless connected and idle; preparing and killing exclude each other.
// With restartWithNewToken the host is asked to restart under a new token.
void SshSessionService::prepareHostAsync(bool restartWithNewToken)
{
    if (!m_connected || m_preparingHost || m_killingHost || m_stopping)
        return;
    // Cleared at the start, so hasHostRuntime is false while the host is being prepared and its
    // old port and token are not handed out.
    m_hostRuntime = SshHostInstallResult();
    m_preparingHost = true;
    // The worker gets copies because these members may change on the service's thread while it
    // runs.
    const SshHostConfig target = m_currentHost;
    const bool acceptNew = m_acceptNewHostKey;
    const QString uname = m_lastUname;
    // Read without raising it: the work belongs to the current connection and stays valid until
    // the next connect or disconnect.
    const quint64 generation = m_generation;
    emit remoteLog(restartWithNewToken
                       ? QCoreApplication::translate("SshSessionService", "Restarting Vorlix host with a new connection token") + QChar(0x2026)
                       : QCoreApplication::translate("SshSessionService", "Preparing Vorlix host on %1").arg(hostLabel(target)) + QChar(0x2026));
    QPointer<SshSessionService> self(this);
    startWorker([self, target, acceptNew, uname, restartWithNewToken, generation]() {
        // Called on the worker thread, so each line is posted like the result. Both go to the same
        // object from the same thread, so the lines arrive before the result that follows them.
        const auto log = [self, generation](const QString &line) {
            QMetaObject::invokeMethod(
                qApp, [self, line, generation]() {
                    if (self && !self->m_stopping && generation == self->m_generation)
                        emit self->remoteLog(line);
                },
                Qt::QueuedConnection);
        };
        const SshHostInstallResult result = SshHostInstall::prepare(target, acceptNew, uname, log, restartWithNewToken);
        QMetaObject::invokeMethod(
            qApp, [self, result, generation]() {
                if (self && !self->m_stopping && generation == self->m_generation)
                    self->finishPrepareHost(result);
            },
            Qt::QueuedConnection);
    });
}

void SshSessionService::finishPrepareHost(const SshHostInstallResult &result)
{
    // Lowered before the signal, so a slot can ask for another preparation. A failed result is
    // stored as well; hasHostRuntime tells the two apart.
    m_preparingHost = false;
    m_hostRuntime = result;
    emit hostPrepareFinished(result);
}

void SshSessionService::killRemoteHostAsync()
{
    if (!m_connected || m_killingHost || m_preparingHost || m_stopping)
        return;
    m_killingHost = true;
    const SshHostConfig target = m_currentHost;
    const bool acceptNew = m_acceptNewHostKey;
    // Worked out here because remotePlatform reads members that belong to the service's thread.
    const SshHostPlatform::Kind platform = remotePlatform();
    const quint64 generation = m_generation;
    emit remoteLog(QCoreApplication::translate("SshSessionService", "Kill Remote Host: stopping Vorlix host on %1").arg(hostLabel(target)) + QChar(0x2026));
    QPointer<SshSessionService> self(this);
    startWorker([self, target, acceptNew, platform, generation]() {
        const auto log = [self, generation](const QString &line) {
            QMetaObject::invokeMethod(
                qApp, [self, line, generation]() {
                    if (self && !self->m_stopping && generation == self->m_generation)
                        emit self->remoteLog(line);
                },
                Qt::QueuedConnection);
        };
        const SshHostKillResult result = SshHostInstall::kill(target, acceptNew, platform, log);
        QMetaObject::invokeMethod(
            qApp, [self, result, generation]() {
                if (self && !self->m_stopping && generation == self->m_generation)
                    self->finishKillHost(result);
            },
            Qt::QueuedConnection);
    });
}

// Success forgets the stored host session and the runtime, but the SSH connection stays, so the
// host can be prepared again. After a failure both are kept, as the host may still be running.
void SshSessionService::finishKillHost(const SshHostKillResult &result)
{
    m_killingHost = false;
    if (result.ok) {
        // m_currentHost is still the host that was killed: a connect or disconnect in between
        // would have raised the generation and dropped this answer.
        SshCredentialStore::removeHostSession(SshCredentialStore::identityFor(m_currentHost));
        m_hostRuntime = SshHostInstallResult();
        publish(EventTypes::SshHostKilled, hostPayload(m_currentHost));
        AppLog::info(QCoreApplication::translate("SshSessionService", "Remote Vorlix host was killed"));
    }
    emit hostKillFinished(result);
}

bool SshSessionService::isConnected() const
{
    return m_connected;
}

bool SshSessionService::isConnecting() const
{
    return m_connecting;
}

bool SshSessionService::isPreparingHost() const
{
    return m_preparingHost;
}

bool SshSessionService::isKillingHost() const
{
    return m_killingHost;
}

SshHostConfig SshSessionService::currentHost() const
{
    return m_currentHost;
}

bool SshSessionService::acceptNewHostKey() const
{
    return m_acceptNewHostKey;
}

QString SshSessionService::lastUname() const
{
    return m_lastUname;
}

QString SshSessionService::lastRemoteShell() const
{
    return m_lastRemoteShell;
}

// What the preparation found takes precedence over the guess from the uname. Before a preparation
// the stored kind is expected to be Unknown, and the uname from the last probe decides.
SshHostPlatform::Kind SshSessionService::remotePlatform() const
{
    if (m_hostRuntime.platformKind != SshHostPlatform::Unknown)
        return m_hostRuntime.platformKind;
    return SshHostPlatform::detect(m_lastUname);
}

SshHostInstallResult SshSessionService::hostRuntime() const
{
    return m_hostRuntime;
}

// All three parts are needed to reach the host's Local API. A successful result with port 0 or an
// empty token does not count.
bool SshSessionService::hasHostRuntime() const
{
    return m_hostRuntime.ok && m_hostRuntime.localApiPort != 0 && !m_hostRuntime.connectionToken.isEmpty();
}

QString SshSessionService::sshBinary() const
{
    return SshCommand::findSshBinary();
}

QStringList SshSessionService::configuredHostAliases() const
{
    return SshConfig::loadUserConfig().literalHostAliases();
}

SshHostConfig SshSessionService::resolveTarget(const QString &text) const
{
    return SshConfig::loadUserConfig().resolve(text);
}

// Checks the target first, then its jump hosts, since ssh verifies a key at each of them. With one
// jump host known and the target not, the list holds just the target's display name.
QStringList SshSessionService::unknownHostNames(const SshHostConfig &target) const
{
    QStringList names;
    QList<SshHostConfig> hops{target};
    hops += target.jumpHops;
    for (const SshHostConfig &hop : std::as_const(hops)) {
        const QString host = SshConfig::endpointHost(hop);
        // A hop without an endpoint host cannot be looked up, so it is left out of the answer.
        if (host.isEmpty())
            continue;
        if (SshCommand::knownHostsContains(host, SshConfig::endpointPort(hop), QString()))
            continue;
        const QString display = SshConfig::hopDisplay(hop);
        // Hops that share a display name are listed once, so the user is not asked twice about the
        // same name.
        if (!names.contains(display))
            names.append(display);
    }
    return names;
}

// True only when the jump hosts are known too; one unknown hop is enough for false.
bool SshSessionService::isHostKnown(const SshHostConfig &target) const
{
    return unknownHostNames(target).isEmpty();
}

// Runs on the caller's thread and changes nothing in this service; accepting the keys is a
// separate step through acceptHostKeys.
SshHostKeys::Scan SshSessionService::scanUnknownHostKeys(const SshHostConfig &target) const
{
    return SshHostKeys::scanUnknown(target);
}

bool SshSessionService::acceptHostKeys(const QList<SshHostKeys::Key> &keys, QString *error) const
{
    return SshHostKeys::accept(keys, error);
}
