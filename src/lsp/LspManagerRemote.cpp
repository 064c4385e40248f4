// The desktop side of remote language servers: every language service goes to a host's
// Local API, and the host's status, ready servers and diagnostics are mirrored by polling.

#include "lsp/LspManager.h"

#include "core/AsyncWork.h"
#include "core/ThreadHop.h"
#include "lsp/LspManagerThread.h"
#include "remote/LocalApiClient.h"
#include "workspace/WorkspaceService.h"

#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

constexpr int MinRemoteTimeoutMs = 3000;
constexpr int SnapshotTimeoutMs = 8000;
constexpr int SyncTimeoutMs = 15000;
// How long the nested wait of a blocking post outlasts the client's own time-out.
constexpr int BlockingGraceMs = 1000;
constexpr int EndpointHopMs = 5000;

struct Endpoint
{
    QString host;
    quint16 port = 0;
    QString token;
    quint64 generation = 0;
};

// A failure as text for the caller, never holding the token (a host may echo what it got).
QString failureText(const LocalApiResponse &response, const QString &token, const QString &fallback)
{
    for (const QString &candidate : {response.errorMessage, response.errorCode}) {
        if (candidate.isEmpty())
            continue;
        if (!token.isEmpty() && candidate.contains(token))
            return fallback;
        return candidate;
    }
    return fallback;
}

QJsonObject replyObject(const LocalApiResponse &response, const QString &token)
{
    if (response.ok) {
        QJsonObject body = response.json;
        if (!body.contains(QLatin1String("ok")))
            body.insert(QStringLiteral("ok"), true);
        return body;
    }
    return {{QStringLiteral("ok"), false},
            {QStringLiteral("error"), failureText(response, token, QStringLiteral("request_failed"))}};
}

LocalApiResponse post(const Endpoint &endpoint, const QString &route, const QJsonObject &body, int timeoutMs)
{
    return LocalApiClient::request(endpoint.host, endpoint.port, endpoint.token, "POST", route, body,
                                   std::max(MinRemoteTimeoutMs, timeoutMs));
}

} // namespace

void LspManager::setRemoteEndpoint(const QString &host, quint16 port, const QString &token)
{
    Q_ASSERT(onManagerThread());
    const QString trimmed = host.trimmed();
    m_remoteHost = trimmed.isEmpty() ? QStringLiteral("127.0.0.1") : trimmed;
    m_remotePort = port;
    m_remoteToken = token;
    ++m_remoteGeneration;
    // A poll of the old endpoint no longer holds back the new one; its reply is discarded,
    // and so are syncs meant for the old host.
    m_snapshotPollInFlight = false;
    m_remoteSyncQueue.clear();
    m_remoteSyncInFlight = false;
    if (m_workspace && m_workspace->isOpen())
        restartForWorkspace();
}

void LspManager::clearRemoteEndpoint()
{
    Q_ASSERT(onManagerThread());
    m_remoteHost.clear();
    m_remotePort = 0;
    m_remoteToken.clear();
    m_remoteReadyServers.clear();
    m_snapshotPollTimer->stop();
    ++m_remoteGeneration;
    m_snapshotPollInFlight = false;
    m_remoteSyncQueue.clear();
    m_remoteSyncInFlight = false;
}

QJsonObject LspManager::remotePost(const QString &route, const QJsonObject &body, int timeoutMs)
{
    if (!onManagerThread()) {
        // Off the manager's thread the members are read there, then this thread blocks.
        const std::optional<Endpoint> endpoint = ThreadHop::callValue<Endpoint>(this, EndpointHopMs, [this] {
            return Endpoint{m_remoteHost, m_remotePort, m_remoteToken, m_remoteGeneration};
        });
        if (!endpoint)
            return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), tr("Language server manager did not answer")}};
        if (endpoint->port == 0 || endpoint->token.isEmpty())
            return {};
        return replyObject(post(*endpoint, route, body, timeoutMs), endpoint->token);
    }
    if (!hasRemoteEndpoint())
        return {};

    // On the manager's (GUI) thread the exchange runs on the pool and this call waits in a
    // local loop. The state outlives the call: a reply after the wait gave up changes nothing.
    struct Wait
    {
        std::optional<QJsonObject> reply;
        QEventLoop *loop = nullptr;
    };
    const auto wait = std::make_shared<Wait>();
    const Endpoint endpoint{m_remoteHost, m_remotePort, m_remoteToken, m_remoteGeneration};
    const int effectiveMs = std::max(MinRemoteTimeoutMs, timeoutMs);
    QObject receiver; // gone when this call returns, so a late reply is not delivered at all
    AsyncWork::runHostRequest(
        &receiver, [endpoint, route, body, effectiveMs] { return post(endpoint, route, body, effectiveMs); },
        [wait, token = endpoint.token](const LocalApiResponse &response) {
            wait->reply = replyObject(response, token);
            if (wait->loop)
                wait->loop->quit();
        });
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    wait->loop = &loop;
    limit.start(effectiveMs + BlockingGraceMs);
    loop.exec();
    wait->loop = nullptr;
    if (wait->reply)
        return *wait->reply;
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("Request timed out")}};
}

void LspManager::remotePostAsync(const QString &route, const QJsonObject &body, int timeoutMs,
                                 std::function<void(const QJsonObject &)> callback)
{
    if (!callback)
        return;
    LSP_ON_MANAGER_THREAD(remotePostAsync(route, body, timeoutMs, callback))
    if (!hasRemoteEndpoint()) {
        callback(QJsonObject{{QStringLiteral("ok"), false}});
        return;
    }
    const Endpoint endpoint{m_remoteHost, m_remotePort, m_remoteToken, m_remoteGeneration};
    AsyncWork::runHostRequest(
        this, [endpoint, route, body, timeoutMs] { return post(endpoint, route, body, timeoutMs); },
        [this, endpoint, callback](const LocalApiResponse &response) {
            if (endpoint.generation != m_remoteGeneration) {
                callback(QJsonObject{{QStringLiteral("ok"), false}});
                return;
            }
            callback(replyObject(response, endpoint.token));
        });
}

void LspManager::remoteSync(const QString &op, const QString &path, const QString &text)
{
    Q_ASSERT(onManagerThread());
    QJsonObject body{{QStringLiteral("op"), op}, {QStringLiteral("path"), path}};
    if (op != QLatin1String("close"))
        body.insert(QStringLiteral("text"), text);
    // Fire and forget, but in order: posted side by side, a close could overtake the change
    // before it and leave the host with the document open again.
    m_remoteSyncQueue.append(body);
    if (!m_remoteSyncInFlight)
        sendNextRemoteSync();
}

void LspManager::sendNextRemoteSync()
{
    if (m_remoteSyncQueue.isEmpty() || !hasRemoteEndpoint())
        return;
    m_remoteSyncInFlight = true;
    const quint64 generation = m_remoteGeneration;
    // The snapshot shows what the host made of it; the reply itself is not looked at.
    remotePostAsync(QStringLiteral("/v1/lsp/sync"), m_remoteSyncQueue.takeFirst(), SyncTimeoutMs,
                    [this, generation](const QJsonObject &) {
                        if (generation != m_remoteGeneration)
                            return;
                        m_remoteSyncInFlight = false;
                        sendNextRemoteSync();
                    });
}

void LspManager::pollRemoteSnapshot()
{
    Q_ASSERT(onManagerThread());
    if (!hasRemoteEndpoint() || m_snapshotPollInFlight)
        return;
    m_snapshotPollInFlight = true;
    const Endpoint endpoint{m_remoteHost, m_remotePort, m_remoteToken, m_remoteGeneration};
    AsyncWork::runHostRequest(
        this,
        [endpoint] {
            return LocalApiClient::request(endpoint.host, endpoint.port, endpoint.token, "GET",
                                           QStringLiteral("/v1/lsp/snapshot"), QJsonObject(), SnapshotTimeoutMs);
        },
        [this, endpoint](const LocalApiResponse &response) {
            // The endpoint changed meanwhile: its change already released the flag.
            if (endpoint.generation != m_remoteGeneration)
                return;
            m_snapshotPollInFlight = false;
            if (!hasRemoteEndpoint())
                return;
            if (response.ok)
                applySnapshotObject(response.json);
            else
                setStatus(failureText(response, endpoint.token, tr("Host language servers unreachable.")));
        });
}

void LspManager::applySnapshotObject(const QJsonObject &snapshot)
{
    Q_ASSERT(onManagerThread());
    const QJsonValue status = snapshot.value(QLatin1String("status"));
    if (status.isString())
        m_status = status.toString();
    m_remoteReadyServers.clear();
    for (const QJsonValue &value : snapshot.value(QLatin1String("servers")).toArray()) {
        const QString id = value.toString();
        if (!id.isEmpty())
            m_remoteReadyServers.append(id);
    }
    m_diagnostics.clear();
    for (const QJsonValue &value : snapshot.value(QLatin1String("diagnostics")).toArray()) {
        const LspDiagnostic diagnostic = diagnosticFromJson(value.toObject());
        if (!diagnostic.absolutePath.isEmpty())
            m_diagnostics[diagnostic.absolutePath].append(diagnostic);
    }
    emit statusChanged();
    emitDiagnosticsDebounced();
}
