/*
 * Stands in for the ssh services by turning calls into recorded entries, scripted results and
 * plain state changes. A call is recorded first, then picks its result with takeScripted, and a
 * successful result updates the state the getters report. Session and tunnel operations and
 * opening a remote folder deliver through FakeSshRecorder::answer, so their outcome shows only
 * once the event loop runs or release() is called. Port forwards and mounts instead finish inside
 * the call, and holding answers does not delay them.
 */
#include "FakeSshServices.h"

#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace {

// Serves queued results in order and keeps the last one for reuse: with A and B queued, three
// calls get A, B, B. Since a lone entry is never removed, queueing B after A was already served
// gives A once more before B. The fallback is used only while nothing is queued.
template <typename T>
T takeScripted(QList<T> *queue, const T &fallback)
{
    if (queue->isEmpty())
        return fallback;
    if (queue->size() == 1)
        return queue->first();
    return queue->takeFirst();
}

QVariant hostArg(const SshHostConfig &host)
{
    return QVariant::fromValue(host);
}

} // namespace

FakeSshRecorder::FakeSshRecorder(QStringList *names)
    : m_names(names)
{
}

// Returns copies in call order, which last() relies on to find the newest call.
QList<FakeSshCall> FakeSshRecorder::callsNamed(const QString &name) const
{
    QList<FakeSshCall> named;
    for (const FakeSshCall &call : m_calls) {
        if (call.name == name)
            named.append(call);
    }
    return named;
}

int FakeSshRecorder::count(const QString &name) const
{
    return callsNamed(name).size();
}

FakeSshCall FakeSshRecorder::last(const QString &name) const
{
    const QList<FakeSshCall> named = callsNamed(name);
    return named.isEmpty() ? FakeSshCall() : named.last();
}

// The list is emptied before any answer runs, because an answer may trigger another call that is
// held in turn. That new answer lands in the fresh list and waits for the next release() instead
// of changing the list being walked. Holding itself stays switched on.
void FakeSshRecorder::release()
{
    const QList<std::function<void()>> held = std::exchange(m_held, {});
    for (const std::function<void()> &answer : held)
        answer();
}

void FakeSshRecorder::record(const QString &name, const QVariantList &args)
{
    m_calls.append(FakeSshCall{name, args});
    // The list belongs to the test and must outlive this recorder or be unset with
    // setCallNames(nullptr).
    if (m_names)
        m_names->append(name);
}

// The hold flag is read when the call is made, so answers already posted to the event loop still
// arrive after holding is switched on.
void FakeSshRecorder::answer(QObject *context, std::function<void()> answer)
{
    if (m_hold) {
        // A held answer captures its service, which a test may destroy before release(); the guard
        // then skips it. In the queued case below Qt does the same by dropping events posted to a
        // destroyed context.
        QPointer<QObject> guard(context);
        m_held.append([guard, answer] {
            if (guard)
                answer();
        });
        return;
    }
    QMetaObject::invokeMethod(context, std::move(answer), Qt::QueuedConnection);
}

FakeSshSessionService::FakeSshSessionService(EventBus *bus, QObject *parent)
    : SshSessionService(bus, parent)
{
}

void FakeSshSessionService::setConnected(bool connected)
{
    m_connected = connected;
}

void FakeSshSessionService::setConnecting(bool connecting)
{
    m_connecting = connecting;
}

void FakeSshSessionService::setHost(const SshHostConfig &host)
{
    m_host = host;
}

// A refused call is still recorded, but it uses up no scripted result and emits no
// connectFinished.
void FakeSshSessionService::connectToAsync(const SshHostConfig &target, bool acceptNewHostKey)
{
    record(QStringLiteral("connectToAsync"), {hostArg(target), acceptNewHostKey});
    if (m_connecting)
        return;
    SshExecResult success;
    success.ok = true;
    success.exitCode = 0;
    // The result is picked now rather than on delivery, so scripts match the order of the calls
    // even when answers are held.
    const SshExecResult result = takeScripted(&m_connectResults, success);
    m_connecting = true;
    m_runtime = SshHostInstallResult();
    // The connecting flag drops before the signal, so a slot may start another connect at once. A
    // failed result leaves the connected flag, host and key choice as they were, though the
    // runtime was already reset above.
    answer(this, [this, target, acceptNewHostKey, result] {
        m_connecting = false;
        if (result.ok) {
            m_connected = true;
            m_host = target;
            m_acceptNew = acceptNewHostKey;
        }
        emit connectFinished(result);
    });
}

void FakeSshSessionService::disconnectFromHost()
{
    record(QStringLiteral("disconnectFromHost"));
    if (!m_connected)
        return;
    // All state is reset before the signal, so slots of disconnected() see no host. When not
    // connected, the call is recorded but nothing is emitted.
    m_connected = false;
    m_host = SshHostConfig();
    m_runtime = SshHostInstallResult();
    m_acceptNew = false;
    emit disconnected();
}

void FakeSshSessionService::prepareHostAsync(bool restartWithNewToken)
{
    record(QStringLiteral("prepareHostAsync"), {restartWithNewToken});
    // Preparing and killing exclude each other, and killRemoteHostAsync has the matching check. A
    // refused call gets no answer, so a test must not wait for one.
    if (!m_connected || m_preparing || m_killing)
        return;
    SshHostInstallResult success;
    success.ok = true;
    success.localApiPort = 45001;
    success.connectionToken = QStringLiteral("fake-host-token");
    success.hostVersion = QStringLiteral("1.0.0");
    const SshHostInstallResult result = takeScripted(&m_prepareResults, success);
    // The old runtime goes away as soon as preparing starts, so its port and token cannot be read
    // while the answer is outstanding. The answer then stores the result even if it failed;
    // hasHostRuntime() filters on ok.
    m_runtime = SshHostInstallResult();
    m_preparing = true;
    answer(this, [this, result] {
        m_preparing = false;
        m_runtime = result;
        emit hostPrepareFinished(result);
    });
}

void FakeSshSessionService::killRemoteHostAsync()
{
    record(QStringLiteral("killRemoteHostAsync"));
    if (!m_connected || m_killing || m_preparing)
        return;
    SshHostKillResult success;
    success.ok = true;
    const SshHostKillResult result = takeScripted(&m_killResults, success);
    m_killing = true;
    answer(this, [this, result] {
        m_killing = false;
        // A failed kill keeps the runtime, since the host is then still taken to be running.
        if (result.ok)
            m_runtime = SshHostInstallResult();
        emit hostKillFinished(result);
    });
}

bool FakeSshSessionService::isConnected() const
{
    return m_connected;
}

bool FakeSshSessionService::isConnecting() const
{
    return m_connecting;
}

SshHostConfig FakeSshSessionService::currentHost() const
{
    return m_host;
}

bool FakeSshSessionService::hasHostRuntime() const
{
    return m_runtime.ok && m_runtime.localApiPort != 0 && !m_runtime.connectionToken.isEmpty();
}

QString FakeSshSessionService::sshBinary() const
{
    // The optional tells "never set" from "set to empty": setSshBinary(QString()) makes this
    // return an empty path instead of falling back to the real lookup.
    return m_sshBinary ? *m_sshBinary : SshSessionService::sshBinary();
}

SshHostConfig FakeSshSessionService::resolveTarget(const QString &text) const
{
    const auto found = m_resolved.constFind(text);
    return found != m_resolved.constEnd() ? *found : SshSessionService::resolveTarget(text);
}

// Keeps returning the names the test set, even after acceptHostKeys; only the scan tracks what was
// accepted.
QStringList FakeSshSessionService::unknownHostNames(const SshHostConfig &) const
{
    return m_unknown;
}

// Each scan reports the names not yet accepted. With "jump" unknown and "target" unreadable, the
// first scan gives a key for jump and lists target as unreadable. Once jump is accepted, the next
// gives a key for target and nothing unreadable; once that is accepted too, the scan succeeds with
// no keys.
SshHostKeys::Scan FakeSshSessionService::scanUnknownHostKeys(const SshHostConfig &) const
{
    QMutexLocker lock(&m_acceptedMutex);
    // The first scan copies the scripted names into working lists that acceptHostKeys then
    // changes. Names set after that no longer affect scans, so a test sets them beforehand.
    if (!m_scanned) {
        m_scanned = true;
        m_scanUnknown = m_unknown;
        m_scanUnreadable = m_unreadable;
    }
    SshHostKeys::Scan scan;
    scan.ok = true;
    scan.unreadable = m_scanUnreadable;
    for (const QString &name : std::as_const(m_scanUnknown)) {
        SshHostKeys::Key key;
        key.display = name;
        key.knownHostsName = name;
        key.type = QStringLiteral("ssh-ed25519");
        key.blob = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIfake");
        key.typeLabel = QStringLiteral("ED25519");
        key.fingerprint = QStringLiteral("SHA256:fake-") + name;
        scan.keys.append(key);
    }
    return scan;
}

bool FakeSshSessionService::acceptHostKeys(const QList<SshHostKeys::Key> &keys, QString *) const
{
    QMutexLocker lock(&m_acceptedMutex);
    m_accepted += keys;
    // Matching is by display name, which the scan fills with the scripted name.
    for (const SshHostKeys::Key &key : keys)
        m_scanUnknown.removeAll(key.display);
    // Any accept call moves the unreadable names over, even one with an empty key list. They are
    // added after the removal, so they show up as unknown in the next scan.
    m_scanUnknown += m_scanUnreadable;
    m_scanUnreadable.clear();
    return true;
}

QList<SshHostKeys::Key> FakeSshSessionService::acceptedHostKeys() const
{
    QMutexLocker lock(&m_acceptedMutex);
    return m_accepted;
}

FakeSshTunnelService::FakeSshTunnelService(QStringList *calls)
    : SshTunnelService(nullptr)
    , FakeSshRecorder(calls)
{
}

// The flags change before the signal so that slots read the new state. Host, ports and token stay
// readable during the reconnect.
void FakeSshTunnelService::simulateDrop()
{
    m_open = false;
    m_reconnecting = true;
    emit dropped();
}

void FakeSshTunnelService::simulateReconnected(quint16 localPort, const QString &token)
{
    m_open = true;
    m_reconnecting = false;
    m_localPort = localPort;
    m_token = token;
    emit reconnected(localPort);
}

void FakeSshTunnelService::simulateReconnectFailed(const QString &code, const QString &message)
{
    m_open = false;
    m_reconnecting = false;
    emit reconnectFailed(code, message);
}

void FakeSshTunnelService::openAsync(const SshHostConfig &target, quint16 remotePort, const QString &token,
                                     quint16 localPort, bool acceptNewHostKey)
{
    record(QStringLiteral("openAsync"), {hostArg(target), remotePort, token, localPort, acceptNewHostKey});
    SshTunnelHandshake success;
    success.ok = true;
    // A requested local port is kept, and 0 means pick one: asking for 8022 gives 8022, asking for
    // 0 gives 51000.
    success.localPort = localPort ? localPort : quint16(51000);
    success.remotePort = remotePort;
    success.token = token;
    const SshTunnelHandshake result = takeScripted(&m_openResults, success);
    answer(this, [this, target, remotePort, token, result] {
        // Only the local port comes from the result; remote port and token are those of the call,
        // so different values in a scripted handshake do not reach the getters. A failed result
        // leaves an earlier tunnel's state untouched.
        if (result.ok) {
            m_open = true;
            m_reconnecting = false;
            m_hostLost = false;
            m_host = target;
            m_localPort = result.localPort;
            m_remotePort = remotePort;
            m_token = token;
        }
        emit openFinished(result);
    });
}

// Emits nothing, and the host and remote port keep their last values.
void FakeSshTunnelService::closeTunnel()
{
    record(QStringLiteral("closeTunnel"));
    m_open = false;
    m_reconnecting = false;
    m_hostLost = false;
    m_localPort = 0;
    m_token.clear();
}

// Only notes the call. A test plays the outcome itself with simulateReconnected or
// simulateReconnectFailed.
void FakeSshTunnelService::retryIfNeeded()
{
    record(QStringLiteral("retryIfNeeded"));
}

void FakeSshTunnelService::checkHostAsync()
{
    record(QStringLiteral("checkHostAsync"));
}

// The tunnel still counts as open. The flag stays set until a successful openAsync or closeTunnel.
void FakeSshTunnelService::simulateHostLost()
{
    m_hostLost = true;
    emit hostLost();
}

FakeSshPortForwardService::FakeSshPortForwardService(QStringList *calls)
    : SshPortForwardService(nullptr)
    , FakeSshRecorder(calls)
{
}

// Replaces the list without emitting changed(), unlike start and stop.
void FakeSshPortForwardService::setForwards(const QList<SshPortForward> &forwards)
{
    m_forwards = forwards;
}

void FakeSshPortForwardService::setDetectedPorts(const QList<quint16> &ports, const QString &error)
{
    m_detected = ports;
    m_detectError = error;
}

SshPortForwardResult FakeSshPortForwardService::start(const SshHostConfig &host, SshCommand::ForwardMode mode,
                                                      quint16 remotePort, quint16 localPort,
                                                      bool acceptNewHostKey, const QString &label,
                                                      bool autoDetected, quint16 hostApiPort)
{
    record(QStringLiteral("start"), {hostArg(host), int(mode), remotePort, localPort, acceptNewHostKey, label,
                                     autoDetected, hostApiPort});
    m_starts.append(StartCall{host, mode, remotePort, localPort, acceptNewHostKey, label, autoDetected, hostApiPort});
    SshPortForwardResult success;
    success.ok = true;
    success.forward.mode = mode;
    success.forward.remotePort = remotePort;
    success.forward.localPort = localPort ? localPort : m_nextLocalPort;
    success.forward.label = label;
    success.forward.autoDetected = autoDetected;
    success.forward.running = true;
    const SshPortForwardResult result = takeScripted(&m_startResults, success);
    if (result.ok) {
        // The counter advances only when an automatic port was really handed out. Two starts with
        // port 0 give 51001 and 51002; a start asking for 8080, a failure or a scripted result
        // with another port leaves it alone.
        if (!localPort && result.forward.localPort == m_nextLocalPort)
            ++m_nextLocalPort;
        m_forwards.append(result.forward);
        emit changed();
    }
    return result;
}

// Removes the first forward with this remote port and returns at once, so the loop never goes on
// over a shifted list. Without a match it returns false and emits nothing.
bool FakeSshPortForwardService::stop(quint16 remotePort)
{
    record(QStringLiteral("stop"), {remotePort});
    for (int i = 0; i < m_forwards.size(); ++i) {
        if (m_forwards.at(i).remotePort == remotePort) {
            m_forwards.removeAt(i);
            emit changed();
            return true;
        }
    }
    return false;
}

void FakeSshPortForwardService::stopAll()
{
    record(QStringLiteral("stopAll"));
    m_forwards.clear();
    emit changed();
}

// Forwards given by setForwards may be stopped ones, so this can be less than the size of the
// list.
int FakeSshPortForwardService::runningCount() const
{
    int running = 0;
    for (const SshPortForward &forward : m_forwards)
        running += forward.running ? 1 : 0;
    return running;
}

// Shows up in the records as "start". The callback runs before this returns, and without a context
// or callback the forward is still started.
void FakeSshPortForwardService::startAsync(const SshHostConfig &host, SshCommand::ForwardMode mode,
                                           quint16 remotePort, quint16 localPort, bool acceptNewHostKey,
                                           const QString &label, bool autoDetected, quint16 hostApiPort,
                                           QObject *context,
                                           const std::function<void(const SshPortForwardResult &)> &done)
{
    const SshPortForwardResult result =
        start(host, mode, remotePort, localPort, acceptNewHostKey, label, autoDetected, hostApiPort);
    if (done && context)
        done(result);
}

void FakeSshPortForwardService::detectRemotePortsAsync(
    const SshHostConfig &host, bool acceptNewHostKey, quint16 hostApiPort, QObject *context,
    const std::function<void(const QList<quint16> &, const QString &)> &done)
{
    QString error;
    const QList<quint16> ports = detectRemotePorts(host, acceptNewHostKey, hostApiPort, &error);
    if (done && context)
        done(ports, error);
}

QList<quint16> FakeSshPortForwardService::detectRemotePorts(const SshHostConfig &host, bool acceptNewHostKey,
                                                            quint16 hostApiPort, QString *error)
{
    record(QStringLiteral("detectRemotePorts"), {hostArg(host), acceptNewHostKey, hostApiPort});
    m_detections.append(DetectCall{host, acceptNewHostKey, hostApiPort});
    // Written on every call that passes a pointer, so an empty scripted error clears text left
    // from before.
    if (error)
        *error = m_detectError;
    return m_detected;
}

FakeSshFsMountService::FakeSshFsMountService(QStringList *calls)
    : SshFsMountService(nullptr)
    , FakeSshRecorder(calls)
{
}

void FakeSshFsMountService::mountAsync(const SshHostConfig &host, const QString &remotePath,
                                       const QString &mountPoint, bool acceptNewHostKey, QObject *context,
                                       const std::function<void(const SshFsMountResult &)> &done)
{
    const SshFsMountResult result = mount(host, remotePath, mountPoint, acceptNewHostKey);
    if (done && context)
        done(result);
}

// The mount holds trimmed paths while the records keep them as passed: " /srv " is recorded with
// its spaces but mounted as "/srv". Repeated mounts of one path add an entry each.
SshFsMountResult FakeSshFsMountService::mount(const SshHostConfig &host, const QString &remotePath,
                                              const QString &mountPoint, bool acceptNewHostKey)
{
    record(QStringLiteral("mount"), {hostArg(host), remotePath, mountPoint, acceptNewHostKey});
    m_mountCalls.append(MountCall{host, remotePath, mountPoint, acceptNewHostKey});
    SshFsMountResult success;
    success.ok = true;
    success.mount.mountPoint = mountPoint.trimmed();
    success.mount.remotePath = remotePath.trimmed();
    success.mount.authority = SshRemoteFolderService::authorityFor(host);
    success.mount.running = true;
    const SshFsMountResult result = takeScripted(&m_mountResults, success);
    if (result.ok) {
        m_mounts.append(result.mount);
        emit changed();
    }
    return result;
}

// Does not emit changed(), although a successful mount does.
void FakeSshFsMountService::unmountAll()
{
    record(QStringLiteral("unmountAll"));
    m_mounts.clear();
}

FakeSshRemoteFolderService::FakeSshRemoteFolderService(QStringList *calls)
    : SshRemoteFolderService(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
    , FakeSshRecorder(calls)
{
}

// The record holds the target text, but root and URI are built from request.host. An invalid
// handle turns the default answer into an "invalid_path" failure; a queued result replaces that
// default either way.
void FakeSshRemoteFolderService::openAsync(const SshRemoteFolderRequest &request)
{
    record(QStringLiteral("openAsync"), {request.target, request.remotePath, request.remotePort, request.token,
                                         request.localPort, request.acceptNewHostKey});
    m_requests.append(request);
    WorkspaceOpenResult success;
    const WorkspaceHandle handle = SshRemoteFolderService::buildHandle(request.host, request.remotePath);
    success.ok = handle.isValid();
    success.root = handle.path;
    success.uri = handle.uri();
    success.authority = handle.authority;
    success.scheme = QStringLiteral("ssh");
    if (!success.ok) {
        success.errorCode = QStringLiteral("invalid_path");
        success.errorMessage = QStringLiteral("The remote path is not valid.");
    }
    const WorkspaceOpenResult result = takeScripted(&m_openResults, success);
    answer(this, [this, result] {
        // A failed open does not close a folder that was already open.
        if (result.ok)
            m_remoteOpen = true;
        emit openFinished(result);
    });
}

void FakeSshRemoteFolderService::closeRemote()
{
    record(QStringLiteral("closeRemote"));
    m_remoteOpen = false;
}

// Changes no state; the answer is true unless setRetargetResult says otherwise.
bool FakeSshRemoteFolderService::retargetTunneledApi(quint16 localPort, const QString &token)
{
    record(QStringLiteral("retargetTunneledApi"), {localPort, token});
    return m_retargetOk;
}
