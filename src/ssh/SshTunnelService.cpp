/*
 * Opens an SSH local forward to a remote Local API and counts it as open only after a status
 * request through it succeeds. The blocking and the non-blocking open share one tunnel and store
 * target, token and remote port only on success. Opens that get past their early checks, and every
 * close, raise m_generation; code that waited compares it and drops an outdated answer. An
 * unexpected exit starts a back-off timer, which runs the non-blocking open and listens for its
 * openFinished. A separate probe asks whether the host behind a running forward still answers, and
 * a lost host ends the automatic reconnecting.
 */
#include "ssh/SshTunnelService.h"

#include "core/AppLog.h"
#include "core/AsyncWork.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "remote/LocalApiClient.h"
#include "ssh/SshConfig.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

constexpr int kStatusTimeoutMs = 5000;
constexpr int kStartTimeoutMs = 20000;
// Eight waits that add up to 108 seconds, besides the time the tries take. kMaxAttemptIndex must
// stay the last index of this table: reconnectDelayMs clamps to it and scheduleReconnect gives up
// beyond it.
constexpr int kBackoffMs[] = {1000, 2000, 5000, 8000, 12000, 20000, 30000, 30000};
constexpr int kMaxAttemptIndex = 7;
constexpr int kHostProbeMs = 3000;
// Four silent probes end one series: at most about 4 x 3000 ms of probing and 3 gaps of 1500 ms,
// 16.5 seconds together.
constexpr int kHostProbeRounds = 4;
constexpr int kHostProbeGapMs = 1500;

const QString kLoopback = QStringLiteral("127.0.0.1");

QString tokenRequiredMessage()
{
    return QStringLiteral("tunnel requires --connection-token");
}

QString reconnectFailedMessage()
{
    return QCoreApplication::translate("SshTunnelService", "SSH tunnel could not be re-established.");
}

// A result for an open that closeTunnel or a newer open overtook while it waited.
SshTunnelHandshake overtaken(SshTunnelHandshake handshake)
{
    handshake.ok = false;
    // onReconnectTimer looks for this code, so that an overtaken try is not mistaken for a lost
    // host.
    handshake.errorCode = QStringLiteral("tunnel_closed");
    handshake.message = QCoreApplication::translate("SshTunnelService", "SSH tunnel was closed before it opened.");
    return handshake;
}

// The token is copied even when the check failed: a non-empty token in a result is how
// onReconnectTimer knows that the forward was up and the check was made. Success leaves ok unset;
// the callers set it once the tunnel is stored.
void takeStatus(SshTunnelHandshake &handshake, const LocalApiHandshake &check, const QString &token)
{
    handshake.token = token;
    handshake.hostMode = check.hostMode;
    handshake.hostStatus = check.statusJson;
    if (!check.ok) {
        handshake.errorCode = check.errorCode;
        handshake.message = check.errorMessage;
    }
}

} // namespace

SshTunnelService::SshTunnelService(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_tunnel(this)
{
    qRegisterMetaType<SshTunnelHandshake>();
    // Each expiry makes one try; the next wait is armed by scheduleReconnect only after that try
    // has failed.
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &SshTunnelService::onReconnectTimer);
    connect(&m_tunnel, &SshTunnel::unexpectedExit, this, &SshTunnelService::onTunnelUnexpectedExit);
    m_target.port = 22;
}

SshTunnelService::~SshTunnelService()
{
    // Raised before the stop, so that a listen or status callback arriving during it finds an
    // older generation and returns.
    ++m_generation;
    m_reconnectTimer.stop();
    m_tunnel.stop();
}

// The tokens must match exactly, and a blank one never matches. Remote port 0 means that no tunnel
// is known, so it is refused even when both sides hold 0.
bool SshTunnelService::canReuse(const SshHostConfig &tunnelHost, quint16 tunnelRemotePort,
                                const QString &tunnelToken, const SshHostConfig &host,
                                quint16 remotePort, const QString &token)
{
    return !token.trimmed().isEmpty() && tunnelToken == token && tunnelRemotePort != 0
           && tunnelRemotePort == remotePort && SshConfig::sameEndpoint(tunnelHost, host);
}

// An open called with a blank token ends with this same code, so callers handle a missing and a
// refused token alike: a new token is needed and retrying is pointless.
bool SshTunnelService::isStaleToken(const QString &code)
{
    return code == QLatin1String("token_required");
}

// Out-of-range indexes are clamped: -1 gives 1000 ms, 3 gives 8000 ms and 12 gives the last entry,
// 30000 ms.
int SshTunnelService::reconnectDelayMs(int index)
{
    return kBackoffMs[qBound(0, index, kMaxAttemptIndex)];
}

bool SshTunnelService::isOpen() const
{
    return m_tunnel.isRunning();
}

// False as soon as the tunnel counts as running, even while the status check of that reconnect try
// is still out.
bool SshTunnelService::isReconnecting() const
{
    return m_reconnectActive && !m_tunnel.isRunning();
}

bool SshTunnelService::isHostLost() const
{
    return m_hostLost;
}

SshTunnelService::HostAnswer SshTunnelService::probeHost(quint16 localPort, const QString &token, int timeoutMs)
{
    // Started before the connect, so timeoutMs covers the whole probe: if connecting takes 500 of
    // 3000 ms, 2500 ms are left for the answer.
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(kLoopback, localPort);
    // A forward that takes no connection is the tunnel's own trouble (its ssh ending), which
    // the tunnel's reconnect answers; only a forward that takes one and closes it unanswered
    // tells of the host behind it.
    if (!socket.waitForConnected(timeoutMs))
        return HostAnswer::Silent;
    const QByteArray request = "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8()
                               + "\r\nConnection: close\r\n\r\n";
    socket.write(request);
    QByteArray head;
    // Five bytes are enough to recognise "HTTP/". They may arrive in pieces, such as "HT" and then
    // "TP/", so they are gathered over several rounds.
    while (head.size() < 5) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return HostAnswer::Silent;
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(left))) {
            // The connection ended early. No byte at all means Gone, while one to four bytes still
            // show that something behind the forward replied.
            if (socket.state() != QAbstractSocket::ConnectedState || socket.error() == QAbstractSocket::RemoteHostClosedError)
                return head.isEmpty() ? HostAnswer::Gone : HostAnswer::Answered;
            if (clock.elapsed() >= timeoutMs)
                return HostAnswer::Silent;
            // The wait failed, but the connection stands and time is left, so it is tried again
            // with the remaining milliseconds.
            continue;
        }
        head += socket.read(5 - head.size());
    }
    return head.startsWith("HTTP/") ? HostAnswer::Answered : HostAnswer::Gone;
}

void SshTunnelService::checkHostAsync()
{
    // One probe at a time, and only for a stored tunnel that runs. Once the host is marked lost,
    // no probe starts until a successful open or a close clears the mark.
    if (m_hostCheckRunning || m_hostLost || m_closed || !m_tunnel.isRunning() || m_token.isEmpty())
        return;
    m_hostCheckRunning = true;
    // Copied here because the probe runs on a worker thread and must not read members that this
    // thread may change.
    const quint64 generation = m_generation;
    const quint16 port = m_tunnel.localPort();
    const QString token = m_token;
    AsyncWork::runHostRequest(
        this, [port, token] { return probeHost(port, token, kHostProbeMs); },
        [this, generation, port](HostAnswer answer) {
            // Cleared before the test for an outdated answer; otherwise that early return would
            // block every later check.
            m_hostCheckRunning = false;
            // A close, a newer open or a new forward came meanwhile: the answer is of the past.
            if (generation != m_generation || m_closed || !m_tunnel.isRunning() || m_tunnel.localPort() != port) {
                m_hostCheckRounds = 0;
                return;
            }
            if (answer == HostAnswer::Gone) {
                m_hostCheckRounds = 0;
                markHostLost();
            } else if (answer == HostAnswer::Silent && ++m_hostCheckRounds < kHostProbeRounds) {
                // Silent answers one to three each plan another probe; the fourth ends the series
                // without calling the host lost, as it may only be slow. The delayed call goes
                // through the guards of checkHostAsync again, so a close during the gap makes it
                // do nothing.
                QTimer::singleShot(kHostProbeGapMs, this, [this] { checkHostAsync(); });
            } else {
                m_hostCheckRounds = 0;
            }
        });
}

// The forward is not stopped here, so isOpen and isHostLost can both be true. Target, token and
// remote port stay stored, which lets retryIfNeeded try the same host again.
void SshTunnelService::markHostLost()
{
    m_reconnectActive = false;
    // Nothing reconnects to a host that is gone; whoever owns the connection starts it again.
    forgetToken();
    if (!m_hostLost)
        AppLog::warn(QCoreApplication::translate("SshTunnelService", "The host behind the SSH tunnel stopped answering."));
    m_hostLost = true;
    // Emitted on every call, while the log line above appears only when the mark is first set.
    emit hostLost();
}

quint16 SshTunnelService::localPort() const
{
    return m_tunnel.localPort();
}

quint16 SshTunnelService::remotePort() const
{
    // The stored port is set only by a successful open and cleared by closeTunnel; without it the
    // tunnel's own value is given.
    return m_remotePort != 0 ? m_remotePort : m_tunnel.remotePort();
}

SshHostConfig SshTunnelService::currentHost() const
{
    return m_target;
}

QString SshTunnelService::connectionToken() const
{
    return m_token;
}

QJsonObject SshTunnelService::targetPayload(const SshHostConfig &target) const
{
    return QJsonObject{{QStringLiteral("alias"), target.alias},
                       {QStringLiteral("hostName"), target.hostName},
                       {QStringLiteral("port"), target.port}};
}

// Without a bus the event is dropped, but the callers still log and emit their signals. New events
// should go through here too, since this is where payloads pass stripSecrets.
void SshTunnelService::publish(const char *type, const QJsonObject &payload)
{
    if (m_bus)
        m_bus->publish(QString::fromLatin1(type), QString(), LocalApiClient::stripSecrets(payload));
}

// Called only after a status check succeeded. The three values are what a reconnect opens with,
// and the flags let onTunnelUnexpectedExit start one. Storing a reused tunnel again also clears an
// earlier lost-host mark.
void SshTunnelService::storeTunnel(const SshHostConfig &target, const QString &token, quint16 remotePort)
{
    m_target = target;
    m_token = token;
    m_remotePort = remotePort;
    m_wanted = true;
    m_closed = false;
    m_hostLost = false;
}

// Only the automatic reconnect is switched off. m_token keeps its value, so connectionToken still
// returns it and retryIfNeeded can set m_wanted again.
void SshTunnelService::forgetToken()
{
    // The host no longer takes the token: nothing reconnects with it on its own.
    m_wanted = false;
    m_reconnectTimer.stop();
}

void SshTunnelService::checkStatusAsync(quint16 localPort, const QString &token, const StatusDone &done)
{
    AsyncWork::runHostRequest(
        this, [localPort, token] { return LocalApiClient::getStatus(kLoopback, localPort, token, kStatusTimeoutMs); },
        [done](const LocalApiHandshake &check) { done(check); });
}

LocalApiHandshake SshTunnelService::checkStatusBlocking(quint16 localPort, const QString &token)
{
    // Shared with the callback because the answer may come after this function gave up; writing to
    // a plain local would then touch a dead stack frame. The guard does the same for the loop,
    // turning null when the loop is destroyed.
    auto answer = std::make_shared<std::optional<LocalApiHandshake>>();
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    checkStatusAsync(localPort, token, [answer, guard](const LocalApiHandshake &check) {
        *answer = check;
        if (guard)
            guard->quit();
    });
    QTimer::singleShot(kStatusTimeoutMs, &loop, &QEventLoop::quit);
    // A quit sent to a loop that is not yet running has no effect, so an answer already here must
    // skip exec, or the wait would last until the timer.
    if (!answer->has_value())
        loop.exec();
    if (answer->has_value())
        return **answer;
    LocalApiHandshake late;
    late.errorCode = QStringLiteral("timeout");
    late.errorMessage = QCoreApplication::translate("SshTunnelService", "The host did not answer the status check in time.");
    return late;
}

void SshTunnelService::supersedePendingOpen()
{
    if (!m_opening)
        return;
    // The listener goes first, so the replaced open cannot continue into its status check; then
    // its caller gets tunnel_closed through openFinished.
    disconnect(m_listenConnection);
    SshTunnelHandshake handshake;
    handshake.remotePort = m_remotePort;
    finishOpen(overtaken(handshake));
}

// Tries to reuse the running tunnel, otherwise starts a new one and checks the host through it.
// The outcome is only returned; openFinished is emitted just for a pending openAsync that this
// call replaces. After every wait the generation is compared, since a handler may have closed or
// reopened the tunnel meanwhile.
SshTunnelHandshake SshTunnelService::open(const SshHostConfig &target, quint16 remotePort,
                                          const QString &token, quint16 localPort, bool acceptNewHostKey)
{
    SshTunnelHandshake result;
    result.remotePort = remotePort;
    m_acceptNewHostKey = acceptNewHostKey;
    QJsonObject opening = targetPayload(target);
    opening.insert(QStringLiteral("remotePort"), remotePort);
    publish(EventTypes::SshTunnelOpening, opening);

    // Refused before the generation is raised, so a call with a blank token leaves a running
    // tunnel and a pending open as they are.
    if (token.trimmed().isEmpty()) {
        result.errorCode = QStringLiteral("token_required");
        result.message = tokenRequiredMessage();
        QJsonObject error = opening;
        error.insert(QStringLiteral("code"), result.errorCode);
        error.insert(QStringLiteral("message"), result.message);
        publish(EventTypes::SshTunnelError, error);
        AppLog::error(result.message);
        return result;
    }
    // An open of the window still in flight would otherwise never be answered.
    supersedePendingOpen();
    const quint64 generation = ++m_generation;
    // Captures by reference and reads result at the time of the call, so the code, message and
    // local port must be filled in first.
    auto failWith = [&](const char *logFormat) {
        QJsonObject error = opening;
        error.insert(QStringLiteral("code"), result.errorCode);
        error.insert(QStringLiteral("message"), result.message);
        error.insert(QStringLiteral("localPort"), result.localPort);
        publish(EventTypes::SshTunnelError, error);
        AppLog::error(QString::fromLatin1(logFormat).arg(result.message));
    };

    // The parameter remotePort hides the method of that name, hence this->.
    if (m_tunnel.isRunning() && canReuse(m_target, this->remotePort(), m_token, target, remotePort, token)) {
        const quint16 port = m_tunnel.localPort();
        const LocalApiHandshake check = checkStatusBlocking(port, token);
        if (generation != m_generation)
            return overtaken(result);
        result.localPort = port;
        takeStatus(result, check, token);
        if (check.ok) {
            // Reuse publishes no SshTunnelReady event, as the forward was already up.
            storeTunnel(target, token, remotePort);
            result.ok = true;
            return result;
        }
        // A new forward would lead to the same host with the same refused token, so the running
        // tunnel is left alone and the error returned.
        if (isStaleToken(check.errorCode)) {
            forgetToken();
            failWith("SSH tunnel handshake failed: %1");
            return result;
        }
        // Any other failure falls through to a fresh start. The result is emptied first: a failed
        // start must not carry the port and token of the earlier check.
        result = SshTunnelHandshake();
        result.remotePort = remotePort;
    }

    m_tunnel.stop();
    const SshTunnelStartResult start = m_tunnel.start(target, remotePort, localPort, acceptNewHostKey,
                                                      SshCommand::effectiveTimeoutMs(target, kStartTimeoutMs));
    // Returns without stopping the tunnel, which by now may belong to a newer open.
    if (generation != m_generation)
        return overtaken(result);
    result.localPort = start.localPort;
    if (!start.ok) {
        result.errorCode = start.errorCode;
        result.message = start.message;
        failWith("SSH tunnel failed: %1");
        return result;
    }

    const LocalApiHandshake check = checkStatusBlocking(start.localPort, token);
    if (generation != m_generation)
        return overtaken(result);
    takeStatus(result, check, token);
    if (!check.ok) {
        failWith("SSH tunnel handshake failed: %1");
        // A forward whose host failed the check must not stay up, or isOpen would report it as
        // open.
        m_tunnel.stop();
        if (isStaleToken(check.errorCode))
            forgetToken();
        return result;
    }
    storeTunnel(target, token, remotePort);
    // A wait left over from an earlier drop ends here, and the next drop begins again at 1000 ms.
    m_reconnectAttempt = 0;
    m_reconnectTimer.stop();
    QJsonObject ready = opening;
    ready.insert(QStringLiteral("localPort"), result.localPort);
    ready.insert(QStringLiteral("mode"), result.hostMode);
    publish(EventTypes::SshTunnelReady, ready);
    AppLog::info(QCoreApplication::translate("SshTunnelService", "SSH tunnel listening on 127.0.0.1:%1 (token required)").arg(result.localPort));
    result.ok = true;
    return result;
}

// The first half of the non-blocking open: it starts the forward, and handshakeAfterListen
// continues once the forward listens. A blank token and a call made during another openAsync are
// answered before this returns, so callers must connect to openFinished beforehand.
void SshTunnelService::openAsync(const SshHostConfig &target, quint16 remotePort, const QString &token,
                                 quint16 localPort, bool acceptNewHostKey)
{
    SshTunnelHandshake result;
    result.remotePort = remotePort;
    m_acceptNewHostKey = acceptNewHostKey;
    QJsonObject opening = targetPayload(target);
    opening.insert(QStringLiteral("remotePort"), remotePort);
    publish(EventTypes::SshTunnelOpening, opening);

    if (token.trimmed().isEmpty()) {
        result.errorCode = QStringLiteral("token_required");
        result.message = tokenRequiredMessage();
        QJsonObject error = opening;
        error.insert(QStringLiteral("code"), result.errorCode);
        error.insert(QStringLiteral("message"), result.message);
        publish(EventTypes::SshTunnelError, error);
        AppLog::error(result.message);
        emit openFinished(result);
        return;
    }
    // Unlike the blocking open, this one does not replace an open under way; it turns the new call
    // down and leaves the running one untouched.
    if (m_opening) {
        result.errorCode = QStringLiteral("busy");
        result.message = QCoreApplication::translate("SshTunnelService", "SSH tunnel is already opening.");
        emit openFinished(result);
        return;
    }
    const quint64 generation = ++m_generation;
    m_opening = true;
    const int timeoutMs = SshCommand::effectiveTimeoutMs(target, kStartTimeoutMs);

    if (m_tunnel.isRunning() && canReuse(m_target, this->remotePort(), m_token, target, remotePort, token)) {
        const quint16 port = m_tunnel.localPort();
        checkStatusAsync(port, token, [this, generation, target, remotePort, token, port, opening,
                                       timeoutMs](const LocalApiHandshake &check) {
            // Whoever raised the generation has already cleared m_opening, and it may since be set
            // for a newer open, so it must not be touched here.
            if (generation != m_generation)
                return;
            SshTunnelHandshake reused;
            reused.remotePort = remotePort;
            reused.localPort = port;
            takeStatus(reused, check, token);
            if (check.ok) {
                storeTunnel(target, token, remotePort);
                reused.ok = true;
                finishOpen(reused);
                return;
            }
            if (isStaleToken(check.errorCode)) {
                forgetToken();
                QJsonObject error = opening;
                error.insert(QStringLiteral("code"), reused.errorCode);
                error.insert(QStringLiteral("message"), reused.message);
                error.insert(QStringLiteral("localPort"), port);
                publish(EventTypes::SshTunnelError, error);
                finishOpen(reused);
                return;
            }
            m_tunnel.stop();
            // Connected before the start, so that a listenFinished emitted within the start call
            // is not missed.
            listenOnce(target, remotePort, token);
            m_tunnel.startForwardAsync(target, SshCommand::ForwardMode::Local, remotePort, 0,
                                       m_acceptNewHostKey, timeoutMs);
        });
        return;
    }
    listenOnce(target, remotePort, token);
    m_tunnel.startForwardAsync(target, SshCommand::ForwardMode::Local, remotePort, localPort, acceptNewHostKey,
                               timeoutMs);
}

// Keeps at most one listener on the shared tunnel. It captures the current generation, so it must
// be called after the open has raised it.
void SshTunnelService::listenOnce(const SshHostConfig &target, quint16 remotePort, const QString &token)
{
    disconnect(m_listenConnection);
    const quint64 generation = m_generation;
    m_listenConnection = connect(
        &m_tunnel, &SshTunnel::listenFinished, this,
        [this, target, remotePort, token, generation](const SshTunnelStartResult &start) {
            handshakeAfterListen(start, target, remotePort, token, generation);
        },
        Qt::SingleShotConnection);
}

// The second half of openAsync: a started forward is checked with a status request, and only a
// good answer stores the tunnel and publishes SshTunnelReady.
void SshTunnelService::handshakeAfterListen(const SshTunnelStartResult &start, const SshHostConfig &target,
                                            quint16 remotePort, const QString &token, quint64 generation)
{
    if (generation != m_generation)
        return;
    SshTunnelHandshake result;
    result.remotePort = remotePort;
    result.localPort = start.localPort;
    QJsonObject payload = targetPayload(target);
    payload.insert(QStringLiteral("remotePort"), remotePort);
    // Takes the result as a parameter because the status callback below fills its own copy. The
    // payload is held by value, as the callback runs after this method has returned.
    auto publishError = [this, payload](const SshTunnelHandshake &failed) {
        QJsonObject error = payload;
        error.insert(QStringLiteral("code"), failed.errorCode);
        error.insert(QStringLiteral("message"), failed.message);
        error.insert(QStringLiteral("localPort"), failed.localPort);
        publish(EventTypes::SshTunnelError, error);
    };
    if (!start.ok) {
        result.errorCode = start.errorCode;
        result.message = start.message;
        publishError(result);
        AppLog::error(QCoreApplication::translate("SshTunnelService", "SSH tunnel failed: %1").arg(result.message));
        finishOpen(result);
        return;
    }
    checkStatusAsync(start.localPort, token,
                     [this, generation, result, target, remotePort, token, payload,
                      publishError](const LocalApiHandshake &check) mutable {
                         // A close or a newer open came first: this answer changes nothing.
                         if (generation != m_generation)
                             return;
                         takeStatus(result, check, token);
                         if (!check.ok) {
                             publishError(result);
                             AppLog::error(QCoreApplication::translate("SshTunnelService", "SSH tunnel handshake failed: %1").arg(result.message));
                             // Stop and forgetToken come before finishOpen: a handler of
                             // openFinished may open again at once, and that new tunnel must not
                             // be stopped here.
                             m_tunnel.stop();
                             if (isStaleToken(check.errorCode))
                                 forgetToken();
                             finishOpen(result);
                             return;
                         }
                         // Stored before openFinished goes out, so its handlers already read the
                         // new host, token and port from the service.
                         storeTunnel(target, token, remotePort);
                         m_reconnectAttempt = 0;
                         m_reconnectTimer.stop();
                         QJsonObject ready = payload;
                         ready.insert(QStringLiteral("localPort"), result.localPort);
                         ready.insert(QStringLiteral("mode"), result.hostMode);
                         publish(EventTypes::SshTunnelReady, ready);
                         AppLog::info(QCoreApplication::translate("SshTunnelService", "SSH tunnel listening on 127.0.0.1:%1 (token required)")
                                          .arg(result.localPort));
                         result.ok = true;
                         finishOpen(result);
                     });
}

void SshTunnelService::finishOpen(const SshTunnelHandshake &handshake)
{
    // Cleared before the signal, so that a handler can call openAsync again without being told
    // busy.
    m_opening = false;
    emit openFinished(handshake);
}

void SshTunnelService::onTunnelUnexpectedExit()
{
    // A tunnel that was closed, or whose token was refused, is not brought back.
    if (m_closed || !m_wanted)
        return;
    m_reconnectActive = true;
    QJsonObject payload = targetPayload(m_target);
    payload.insert(QStringLiteral("remotePort"), m_remotePort);
    publish(EventTypes::SshTunnelDropped, payload);
    AppLog::warn(QCoreApplication::translate("SshTunnelService", "SSH tunnel dropped; reconnecting") + QChar(0x2026));
    emit dropped();
    // Announces the try to come. After a first drop the counter is 0 and this emits 1;
    // onReconnectTimer emits 1 again when that try begins.
    emit reconnecting(m_reconnectAttempt + 1);
    scheduleReconnect();
}

void SshTunnelService::scheduleReconnect()
{
    // Checked again because a handler of dropped or reconnecting may have closed the tunnel just
    // before.
    if (!m_wanted || m_closed)
        return;
    // The counter holds the tries already made. 0 waits 1000 ms and 7 waits 30000 ms before the
    // eighth try; when that fails the counter is 8 and the reconnect is given up.
    if (m_reconnectAttempt <= kMaxAttemptIndex) {
        m_reconnectActive = true;
        m_reconnectTimer.start(int(reconnectDelayMs(m_reconnectAttempt) * m_delayScale));
        return;
    }
    m_reconnectActive = false;
    QJsonObject payload = targetPayload(m_target);
    payload.insert(QStringLiteral("code"), QStringLiteral("reconnect_failed"));
    payload.insert(QStringLiteral("message"), reconnectFailedMessage());
    publish(EventTypes::SshTunnelReconnectFailed, payload);
    AppLog::error(reconnectFailedMessage());
    emit reconnectFailed(QStringLiteral("reconnect_failed"), reconnectFailedMessage());
}

void SshTunnelService::onReconnectTimer()
{
    // Things may have changed during the wait, for instance when another open has brought the
    // tunnel up.
    if (m_closed || !m_wanted || m_token.isEmpty() || m_remotePort == 0 || m_tunnel.isRunning()) {
        m_reconnectActive = false;
        return;
    }
    m_reconnectActive = true;
    // Raised before the try, so that a failure picks the next wait: after the first failed try the
    // counter is 1, which gives 2000 ms.
    ++m_reconnectAttempt;
    emit reconnecting(m_reconnectAttempt);
    QJsonObject payload = targetPayload(m_target);
    payload.insert(QStringLiteral("attempt"), m_reconnectAttempt);
    publish(EventTypes::SshTunnelReconnecting, payload);
    disconnect(m_reconnectConnection);
    // Connected before openAsync, which may emit openFinished before it returns. The old
    // connection is dropped first, so that one outcome is not handled twice.
    m_reconnectConnection = connect(
        this, &SshTunnelService::openFinished, this,
        [this](const SshTunnelHandshake &result) {
            if (result.ok) {
                m_reconnectActive = false;
                m_reconnectAttempt = 0;
                emit reconnected(result.localPort);
            } else if (isStaleToken(result.errorCode)) {
                // Further tries would present the same refused token, so the back-off ends at
                // once.
                m_reconnectActive = false;
                m_wanted = false;
                emit reconnectFailed(result.errorCode, result.message);
            } else if (!result.token.isEmpty() && result.errorCode != QLatin1String("tunnel_closed")) {
                // ssh reached the machine and forwards, but no host answers behind it.
                markHostLost();
            } else {
                // Reached when ssh did not start, when another open was under way, or when this
                // one was overtaken.
                scheduleReconnect();
            }
        },
        Qt::SingleShotConnection);
    openAsync(m_target, m_remotePort, m_token, 0, m_acceptNewHostKey);
}

// Works after the back-off has run out or the host was marked lost, because both keep the token
// and remote port. After closeTunnel it does nothing.
void SshTunnelService::retryIfNeeded()
{
    if (m_closed || m_token.isEmpty() || m_remotePort == 0 || m_tunnel.isRunning())
        return;
    m_wanted = true;
    m_reconnectAttempt = 0;
    m_reconnectActive = true;
    emit reconnecting(0);
    // Restarting the timer replaces a longer wait still pending; the try starts from the event
    // loop and counts as attempt 1.
    m_reconnectTimer.start(0);
}

void SshTunnelService::closeTunnel()
{
    // Answers still on their way belong to what is being closed.
    ++m_generation;
    disconnect(m_listenConnection);
    disconnect(m_reconnectConnection);
    m_wanted = false;
    // These flags are set before the tunnel stops, so that an exit reported during the stop is not
    // taken for a drop. A pending openAsync ends here without an openFinished.
    m_closed = true;
    m_reconnectActive = false;
    m_opening = false;
    m_reconnectAttempt = 0;
    m_reconnectTimer.stop();
    m_hostLost = false;
    m_hostCheckRounds = 0;
    // SshTunnelClosed is published only when there was something to close, so a second close in a
    // row stays quiet.
    if (m_tunnel.isRunning() || !m_target.alias.isEmpty() || !m_target.hostName.isEmpty() || !m_token.isEmpty()) {
        // The payload is built first, because the stop and the resets below wipe the values it
        // reports.
        QJsonObject payload = targetPayload(m_target);
        payload.insert(QStringLiteral("localPort"), m_tunnel.localPort());
        m_tunnel.stop();
        m_target = SshHostConfig();
        m_target.port = 22;
        m_token.clear();
        m_remotePort = 0;
        publish(EventTypes::SshTunnelClosed, payload);
        return;
    }
    // Nothing is stored before a first success, but a forward start may already be under way and
    // has to end too.
    m_tunnel.stop();
    m_remotePort = 0;
}
