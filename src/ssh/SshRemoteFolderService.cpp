/*
 * Opens a folder on an SSH host as the window's workspace, reaching the host's Local API through a
 * tunnel that ends on loopback. An open resolves the host, builds the ssh handle, gets a tunnel,
 * asks the host to open the path, stats the folder, and then binds workspace, terminals, git, LSP
 * and tools to the tunnel. open() does this while its caller waits; openAsync() goes through
 * continueAsync() and finishAsync(); both meet in applyOpenedFolder(). Work sent to the pool
 * carries values, and its late answers are dropped by comparing generation counters. m_windowToken
 * is set only while the host keeps a workspace for this window alone, which then has to be closed
 * on the host too.
 */
#include "ssh/SshRemoteFolderService.h"

#include "core/AppLog.h"
#include "core/AsyncWork.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "git/GitService.h"
#include "lsp/LspManager.h"
#include "remote/LocalApiClient.h"
#include "ssh/SshConfig.h"
#include "ssh/SshHostInstall.h"
#include "ssh/SshHostPlatform.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"
#include "terminal/TerminalSessionService.h"
#include "tools/ToolRegistry.h"
#include "workspace/IFileBackend.h"
#include "workspace/RemoteEventBridge.h"
#include "workspace/RemoteFileBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace {

// The host's API is addressed by the tunnel's local end, so a change of tunnel shows up here as a
// new port, not as a new address.
const QString kLoopback = QStringLiteral("127.0.0.1");
// Limit for the open request, and for close requests that nobody waits for. open() adds 2000 ms to
// it for its own wait.
constexpr int kHostRequestMs = 15000;

QString unavailableMessage()
{
    return QCoreApplication::translate("SshRemoteFolderService", "Remote folder services are not available");
}

// Turns an int into a port without wrapping: a bare cast would make 70000 into 4464, while this
// gives 0. For a remote port 0 is then refused by open(); for a local port it leaves the choice to
// the tunnel service.
quint16 portArg(int port)
{
    return port > 0 && port <= 65535 ? quint16(port) : quint16(0);
}

// Shorter than the open limit because closeOnHost() holds up its caller for this long when the
// host is silent.
constexpr int kHostCloseMs = 2000;
constexpr int kStatusRequestMs = 5000;

// A backend made for an open, until the open takes it; one never taken is freed on its own
// thread by whichever holder lets go last.
struct PendingBackend
{
    // Owned here until `taken` is set; after that the destructor leaves it alone.
    IFileBackend *backend = nullptr;
    // Atomic because the flag is set where the answer is handled, while the last holder to let go
    // may be the pool's worker.
    std::atomic<bool> taken{false};
    ~PendingBackend()
    {
        // An open that was overtaken returns without setting `taken`, so this is where its backend
        // goes. deleteLater() rather than delete, since this may run on a pool thread and the
        // object lives on another.
        if (!taken.load() && backend)
            backend->deleteLater();
    }
};

// The host's last event sequence, -1 when it could not be read.
qint64 latestHostSeq(quint16 localPort, const QString &token)
{
    // Blocks for up to kStatusRequestMs: the asynchronous paths call it on the pool, open() on the
    // caller's thread.
    const LocalApiHandshake status = LocalApiClient::getStatus(kLoopback, localPort, token, kStatusRequestMs);
    if (!status.ok)
        return -1;
    const QJsonValue seq
        = status.statusJson.value(QStringLiteral("events")).toObject().value(QStringLiteral("latest_seq"));
    // A status without "events" or "latest_seq" yields an undefined value, which must come out as
    // unknown (-1) and not as sequence 0. A number that is no whole number also gives -1.
    return seq.isDouble() ? seq.toInteger(-1) : -1;
}

// Each window asks for a workspace of its own, so two windows on one host never work in
// each other's folders.
LocalApiResponse askHostToOpen(quint16 localPort, const QString &token, const QString &path)
{
    // Blocks until the host answers or the limit passes, so callers run it through AsyncWork.
    return LocalApiClient::request(kLoopback, localPort, token, QByteArrayLiteral("POST"),
                                   QStringLiteral("/v1/projects/open"),
                                   QJsonObject{{QStringLiteral("path"), path},
                                               {QStringLiteral("own_workspace"), true}},
                                   kHostRequestMs);
}

// The token naming the window's workspace; a host that keeps one workspace for every
// window names none, and its own token stands for it.
QString windowTokenOf(const LocalApiResponse &response, const QString &hostToken)
{
    // Callers compare the result with the host's token: equal means the host gave no separate
    // workspace, and so there is none to close later. A failed response without the field falls
    // back the same way.
    const QString own = response.json.value(QStringLiteral("workspace_token")).toString().trimmed();
    return own.isEmpty() ? hostToken : own;
}

// The body is empty, so the token alone says which workspace to close. Callers pass a window token
// here, not the host's own, which would stand for the workspace that windows share.
LocalApiResponse askHostToClose(quint16 localPort, const QString &windowToken, int timeoutMs)
{
    return LocalApiClient::request(kLoopback, localPort, windowToken, QByteArrayLiteral("POST"),
                                   QStringLiteral("/v1/projects/close"), QJsonObject(), timeoutMs);
}

// A host's words may echo what it was sent; none of it may carry the token on.
QString cleanMessage(const QString &message, const QString &token)
{
    // General redaction runs first, then the exact token is cut out wherever it still stands. A
    // blank token is skipped, because replacing an empty string would put the marker between the
    // characters of the message.
    QString text = SshHostInstall::redactSecrets(message);
    const QString trimmed = token.trimmed();
    if (!trimmed.isEmpty())
        text.replace(trimmed, QStringLiteral("[redacted]"));
    return text;
}

} // namespace

// What the pool learns of an open: the host's answer, the folder's stat on the new backend
// (already on the window's own token) and the last event sequence of the window's workspace
// on the host once it is open.
struct SshRemoteFolderService::HostOpenReply
{
    LocalApiResponse response;
    // Stays at its default when the host refused the open, since no stat is made then;
    // finishAsync() checks the response before reading it.
    FileStat folder;
    qint64 latestSeq = -1;
};

// The services are handed in from outside; the bridge alone is created here, as a child, and goes
// with this object.
SshRemoteFolderService::SshRemoteFolderService(EventBus *bus, SshSessionService *sessions,
                                               SshTunnelService *tunnels,
                                               WorkspaceService *workspace,
                                               TerminalSessionService *terminals, GitService *git,
                                               LspManager *lsp, ToolRegistry *tools,
                                               QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_sessions(sessions)
    , m_tunnels(tunnels)
    , m_workspace(workspace)
    , m_terminals(terminals)
    , m_git(git)
    , m_lsp(lsp)
    , m_tools(tools)
    , m_bridge(new RemoteEventBridge(bus, this))
{
    connect(m_bridge, &RemoteEventBridge::hostEvent, this,
            [this](const QString &type, const QString &, const QJsonObject &payload, qint64) {
                onHostEvent(type, payload);
            });
    // The host's event stream is the first to notice a host that stopped: the tunnel then
    // asks whether anything still answers behind it.
    connect(m_bridge, &RemoteEventBridge::disconnected, this, [this] {
        // With no remote folder open, a dropped stream asks for no check. closeRemote() closes the
        // workspace before it stops the bridge, so a stop made there does not get past this test.
        if (m_tunnels && isRemoteOpen())
            m_tunnels->checkHostAsync();
    });
}

// Read from the workspace's handle, not from a flag kept here. While an open is under way it
// therefore still speaks of the folder open before, which settleAfterFailedOpen() relies on.
bool SshRemoteFolderService::isRemoteOpen() const
{
    return m_workspace && m_workspace->isOpen() && m_workspace->handle().isSsh();
}

// resolveHost() compares a request's target with this same form, so the authority of a handle,
// given back as a target, finds the connected host.
QString SshRemoteFolderService::authorityFor(const SshHostConfig &host)
{
    return SshConfig::connectAuthority(host);
}

// Makes the path absolute and canonical: " src//app/ " becomes "src/app" and then "/src/app", and
// "C:/src" becomes "/C:/src". A blank path would come out as "/", so both opens refuse it
// beforehand. The result may be invalid; callers must check isValid().
WorkspaceHandle SshRemoteFolderService::buildHandle(const SshHostConfig &host, const QString &path)
{
    // Windows paths too go through the POSIX cleaning.
    QString cleaned = QDir::cleanPath(path.trimmed());
    if (!cleaned.startsWith(QLatin1Char('/')))
        cleaned.prepend(QLatin1Char('/'));
    // Cleaned again because the added slash can leave something to fold: "." turns into "/." and
    // only now into "/".
    cleaned = QDir::cleanPath(cleaned);
    // The URI is written from the path, so a name holding "%" or "#" keeps it; reading it
    // back checks the host and gives the canonical form.
    WorkspaceHandle written;
    written.scheme = WorkspaceScheme::Ssh;
    written.authority = authorityFor(host);
    written.path = cleaned;
    return WorkspaceHandle::parse(written.uri());
}

// The common base of the events published here; an open adds remotePort, path and uri to it, a
// close or a retarget the local port.
QJsonObject SshRemoteFolderService::targetPayload(const SshHostConfig &host)
{
    return QJsonObject{{QStringLiteral("alias"), host.alias},
                       {QStringLiteral("hostName"), host.hostName},
                       {QStringLiteral("port"), host.port}};
}

// The one way from this service to the bus, so that stripSecrets() is applied to every payload.
// Without a bus it does nothing.
void SshRemoteFolderService::publish(const char *type, const QJsonObject &payload)
{
    if (m_bus)
        m_bus->publish(QString::fromLatin1(type), QString(), LocalApiClient::stripSecrets(payload));
}

// Only builds the result; events and logging are left to the caller. Checks that fail before the
// opening event return this alone, so an error event on the bus follows an opening event.
WorkspaceOpenResult SshRemoteFolderService::failure(const QString &code, const QString &message)
{
    WorkspaceOpenResult result;
    result.errorCode = code;
    result.errorMessage = message;
    return result;
}

// Takes the payload by value: the caller's `opening` stays as it was and can still serve for other
// events.
QJsonObject SshRemoteFolderService::withError(QJsonObject payload, const QString &code,
                                              const QString &message)
{
    payload.insert(QStringLiteral("code"), code);
    payload.insert(QStringLiteral("message"), message);
    return payload;
}

// The request's own record wins, then its target is resolved, and last the connected host may take
// the place of either. Needs m_sessions, which both opens check first.
SshHostConfig SshRemoteFolderService::resolveHost(const SshRemoteFolderRequest &request) const
{
    // Either an alias or a host name is enough to name a host.
    const auto blank = [](const SshHostConfig &host) {
        return host.hostName.trimmed().isEmpty() && host.alias.trimmed().isEmpty();
    };
    SshHostConfig copy = request.host;
    const QString target = request.target.trimmed();
    if (blank(copy))
        copy = m_sessions->resolveTarget(target);
    if (!m_sessions->isConnected())
        return copy;
    // A target counts as the connected host when it equals, after trimming, its endpoint host, its
    // alias or its full authority. With a connected alias "build", the target "build" gives the
    // connected record even if resolving it produced something else.
    const SshHostConfig current = m_sessions->currentHost();
    // An empty target stands for the connected host only when nothing else names a host:
    // a request for another machine must never be opened on this one.
    const bool replace = SshConfig::sameEndpoint(current, copy)
                         || (target.isEmpty() && blank(copy))
                         || (!target.isEmpty()
                             && (target == SshConfig::endpointHost(current)
                                 || target == current.alias.trimmed()
                                 || target == SshConfig::connectAuthority(current)));
    // The connected record is returned whole; no fields of the request are mixed into it.
    return replace ? current : copy;
}

// Holds the caller until the folder is open or has failed. Events are still delivered while the
// local loop runs, so state may change between its steps.
WorkspaceOpenResult SshRemoteFolderService::open(const SshRemoteFolderRequest &request)
{
    // The checks down to the valid handle come before any event and before the tunnel is touched,
    // so a refusal here leaves an open folder as it was.
    if (!m_sessions || !m_tunnels || !m_workspace)
        return failure(QStringLiteral("unavailable"), unavailableMessage());
    if (request.remotePath.trimmed().isEmpty())
        return failure(QStringLiteral("invalid_path"), QCoreApplication::translate("SshRemoteFolderService", "Remote folder path is required"));
    // Also the outcome for a port out of range given to openUri(), as portArg() maps it to 0.
    if (request.remotePort == 0) {
        return failure(QStringLiteral("invalid_port"),
                       QCoreApplication::translate("SshRemoteFolderService", "Host Local API --remote-port is required"));
    }
    if (request.token.trimmed().isEmpty()) {
        return failure(QStringLiteral("token_required"),
                       QStringLiteral("open requires --connection-token"));
    }
    const SshHostConfig host = resolveHost(request);
    if (host.alias.trimmed().isEmpty() && host.hostName.trimmed().isEmpty())
        return failure(QStringLiteral("invalid_target"), QCoreApplication::translate("SshRemoteFolderService", "SSH host is empty."));
    const WorkspaceHandle handle = buildHandle(host, request.remotePath);
    if (!handle.isValid())
        return failure(QStringLiteral("invalid_uri"), QCoreApplication::translate("SshRemoteFolderService", "Unable to build SSH workspace URI"));

    // Kept for the whole open: the error or ready event that follows repeats these fields. The
    // path is the cleaned one from the handle, not the text the caller sent.
    QJsonObject opening = targetPayload(host);
    opening.insert(QStringLiteral("remotePort"), int(request.remotePort));
    opening.insert(QStringLiteral("path"), handle.path);
    opening.insert(QStringLiteral("uri"), handle.uri());
    publish(EventTypes::SshRemoteFolderOpening, opening);

    // Becomes null if the tunnel service is destroyed during the waits below; the failure paths
    // then skip settleAfterFailedOpen(), which calls on that service.
    QPointer<SshTunnelService> tunnels(m_tunnels);
    const SshTunnelHandshake handshake = m_tunnels->open(host, request.remotePort, request.token,
                                                         request.localPort,
                                                         request.acceptNewHostKey);
    if (!handshake.ok) {
        const QString code = handshake.errorCode.isEmpty() ? QStringLiteral("tunnel_failed")
                                                           : handshake.errorCode;
        QString message = cleanMessage(handshake.message, request.token);
        // The tunnel service may have replaced the tunnel an open folder used.
        if (tunnels && isRemoteOpen())
            message += settleAfterFailedOpen();
        // Published after settling, so when the folder open before is lost, its closed event goes
        // out ahead of this error.
        publish(EventTypes::SshRemoteFolderError, withError(opening, code, message));
        return failure(code, message);
    }

    // The host request runs on the pool; this caller waits in a bounded local loop.
    std::optional<LocalApiResponse> reply;
    {
        QEventLoop loop;
        QTimer cap;
        cap.setSingleShot(true);
        connect(&cap, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The completion refers to `reply` and `loop`, so it is tied to this short-lived object
        // and not to the service. Being declared after the loop, it is destroyed before it.
        auto context = std::make_unique<QObject>();
        // Copies, because the worker may still be running on the pool after the wait has timed out
        // and this function has returned.
        const quint16 port = handshake.localPort;
        const QString token = request.token;
        const QString path = handle.path;
        AsyncWork::runHostRequest(
            context.get(), [port, token, path] { return askHostToOpen(port, token, path); },
            [&reply, &loop](LocalApiResponse response) {
                reply = std::move(response);
                loop.quit();
            });
        // 15000 + 2000 = 17000 ms: the request's own limit normally passes first and brings its
        // own error; the cap only ends a wait in which no answer came back at all.
        cap.start(kHostRequestMs + 2000);
        loop.exec();
    }
    LocalApiResponse response;
    if (reply) {
        response = *reply;
    } else {
        // Filled in as if the host had refused, so a missing answer goes through the same failure
        // steps below.
        response.errorCode = QStringLiteral("timeout");
        response.errorMessage = QCoreApplication::translate("SshRemoteFolderService", "The host did not answer in time.");
    }
    if (!response.ok) {
        const QString code = response.errorCode.isEmpty() ? QStringLiteral("workspace_open_failed")
                                                          : response.errorCode;
        QString message = response.errorMessage.isEmpty()
                              ? QCoreApplication::translate("SshRemoteFolderService", "Host could not open the remote folder")
                              : cleanMessage(response.errorMessage, request.token);
        // Not limited to an open remote folder, unlike the tunnel failure above: a tunnel does
        // exist now, and with no folder to use it, settling has to close it.
        if (tunnels)
            message += settleAfterFailedOpen();
        publish(EventTypes::SshRemoteFolderError, withError(opening, code, message));
        AppLog::error(QCoreApplication::translate("SshRemoteFolderService", "Remote folder open failed: %1").arg(message));
        return failure(code, message);
    }

    // From here on the window's token is used for requests; the host's token still serves to tell
    // the two apart and to clean messages.
    const QString windowToken = windowTokenOf(response, request.token);
    auto *backend = new RemoteFileBackend(kLoopback, handshake.localPort, windowToken);
    backend->setConnectionLabel(handle.authority);
    backend->setRoot(QString());
    const FileStat folder = backend->stat(handle.path);
    // Read after the host opened the folder, so the event stream begins behind what came before.
    // Events arriving between this and the bridge's start have higher numbers and are not skipped.
    const qint64 latestSeq = latestHostSeq(handshake.localPort, windowToken);
    WorkspaceOpenResult result = applyOpenedFolder(handle, backend, folder, handshake.localPort, request.token,
                                                   windowToken, latestSeq);
    if (!result.ok) {
        result.errorMessage = cleanMessage(result.errorMessage, request.token);
        if (tunnels)
            result.errorMessage += settleAfterFailedOpen();
        publish(EventTypes::SshRemoteFolderError,
                withError(opening, result.errorCode, result.errorMessage));
        AppLog::error(QCoreApplication::translate("SshRemoteFolderService", "Remote folder open failed: %1").arg(result.errorMessage));
        return result;
    }
    // A copy of the opening fields in which "uri" is replaced by the one the workspace settled on.
    QJsonObject ready = opening;
    ready.insert(QStringLiteral("localPort"), int(handshake.localPort));
    ready.insert(QStringLiteral("uri"), result.uri);
    ready.insert(QStringLiteral("root"), result.root);
    publish(EventTypes::SshRemoteFolderReady, ready);
    AppLog::info(QCoreApplication::translate("SshRemoteFolderService", "Remote SSH folder opened: %1").arg(result.uri));
    return result;
}

// Answers through openFinished. The early refusals are emitted before this call returns, so
// receivers must be connected beforehand. An open overtaken by closeRemote() emits nothing.
void SshRemoteFolderService::openAsync(const SshRemoteFolderRequest &request)
{
    // The refusal uses the same signal as the open still running, so a receiver has to look at the
    // "busy" code to tell that the first one goes on.
    if (m_opening) {
        emit openFinished(failure(QStringLiteral("busy"),
                                  QStringLiteral("A remote folder is already opening.")));
        return;
    }
    if (!m_sessions || !m_tunnels || !m_workspace) {
        emit openFinished(failure(QStringLiteral("unavailable"), unavailableMessage()));
        return;
    }
    if (request.remotePath.trimmed().isEmpty()) {
        emit openFinished(failure(QStringLiteral("invalid_path"),
                                  QCoreApplication::translate("SshRemoteFolderService", "Remote folder path is required")));
        return;
    }
    // The window answers this by starting the host again, which gives a port and a token.
    if (request.remotePort == 0 || request.token.trimmed().isEmpty()) {
        // A zero port gets this code too, where open() reports invalid_port, because the same
        // restart supplies both values.
        emit openFinished(failure(QStringLiteral("token_required"),
                                  QStringLiteral("open requires --connection-token")));
        return;
    }
    const SshHostConfig host = resolveHost(request);
    const WorkspaceHandle handle = buildHandle(host, request.remotePath);
    if (!handle.isValid()) {
        emit openFinished(failure(QStringLiteral("invalid_uri"),
                                  QCoreApplication::translate("SshRemoteFolderService", "Unable to build SSH workspace URI")));
        return;
    }
    QJsonObject opening = targetPayload(host);
    opening.insert(QStringLiteral("remotePort"), int(request.remotePort));
    opening.insert(QStringLiteral("path"), handle.path);
    opening.insert(QStringLiteral("uri"), handle.uri());
    publish(EventTypes::SshRemoteFolderOpening, opening);
    // Set before the tunnel is asked, as an answer can arrive at once and clears the flag again.
    m_opening = true;
    // Carried by each later step. If this open is number 4 and closeRemote() raises the counter to
    // 5, an answer still holding 4 is ignored.
    const quint64 generation = ++m_openGeneration;

    // The caller's reference may be gone when the tunnel answers, so the steps that follow hold
    // their own copy.
    const SshRemoteFolderRequest copy = request;
    // A tunnel that already leads to this host, port and token is kept, so a folder open on it is
    // not cut off by opening another.
    if (m_tunnels->isOpen()
        && SshTunnelService::canReuse(m_tunnels->currentHost(), m_tunnels->remotePort(),
                                      m_tunnels->connectionToken(), host, request.remotePort,
                                      request.token)) {
        // Stands in for the tunnel service's answer; continueAsync() then treats both ways alike.
        SshTunnelHandshake reused;
        reused.ok = true;
        reused.localPort = m_tunnels->localPort();
        reused.remotePort = request.remotePort;
        continueAsync(reused, copy, handle, opening, generation);
        return;
    }
    // Connected before the request is made, or an answer given at once would be missed.
    // Single-shot, so a later open does not run this one's captured values again.
    connect(
        m_tunnels, &SshTunnelService::openFinished, this,
        [this, copy, handle, opening, generation](const SshTunnelHandshake &handshake) {
            continueAsync(handshake, copy, handle, opening, generation);
        },
        Qt::SingleShotConnection);
    m_tunnels->openAsync(host, request.remotePort, request.token, request.localPort,
                         request.acceptNewHostKey);
}

// The flag is cleared before the signal, so a slot that starts another open from openFinished is
// not turned away as busy.
void SshRemoteFolderService::failAsync(const QString &code, const QString &message,
                                       const QJsonObject &opening)
{
    publish(EventTypes::SshRemoteFolderError, withError(opening, code, message));
    m_opening = false;
    emit openFinished(failure(code, message));
}

// Runs once a tunnel is ready or has failed. The generation is compared before anything else,
// m_opening included, since that flag may by then belong to a newer open.
void SshRemoteFolderService::continueAsync(const SshTunnelHandshake &handshake,
                                           const SshRemoteFolderRequest &request,
                                           const WorkspaceHandle &handle,
                                           const QJsonObject &opening, quint64 generation)
{
    // A close or a newer open came first: this answer changes nothing.
    if (generation != m_openGeneration)
        return;
    if (!handshake.ok) {
        m_opening = false;
        const QString code = handshake.errorCode.isEmpty() ? QStringLiteral("tunnel_failed")
                                                           : handshake.errorCode;
        QString message = cleanMessage(handshake.message, request.token);
        // The tunnel service may have replaced the tunnel an open folder used.
        if (m_tunnels && isRemoteOpen())
            message += settleAfterFailedOpen();
        publish(EventTypes::SshRemoteFolderError, withError(opening, code, message));
        emit openFinished(failure(code, message));
        return;
    }
    const quint16 port = handshake.localPort;
    const QString token = request.token;
    const QString path = handle.path;
    // The host's answer and the folder's stat (each up to its time-out) run on the pool; the
    // backend stays unrooted and unused until the open takes it.
    auto pending = std::make_shared<PendingBackend>();
    // Created on this thread, not in the worker, so the object belongs to the thread on which the
    // workspace will use it. It starts with the host's token, as the window's is not known yet.
    auto *remoteBackend = new RemoteFileBackend(kLoopback, port, token);
    remoteBackend->setConnectionLabel(handle.authority);
    pending->backend = remoteBackend;
    pending->backend->setRoot(QString());
    AsyncWork::runHostRequest(
        this,
        [pending, port, token, path] {
            // The worker uses its captured values and `pending`, and no member of the service,
            // which may change or close meanwhile. After a refusal the sequence and stat keep
            // their defaults.
            HostOpenReply reply;
            reply.response = askHostToOpen(port, token, path);
            if (reply.response.ok) {
                // The window's own workspace on the host has events of its own: its sequence
                // is read with its token.
                const QString windowToken = windowTokenOf(reply.response, token);
                reply.latestSeq = latestHostSeq(port, windowToken);
                // Moved to the window's token before the stat, so the folder is looked up in the
                // workspace that was just opened for it.
                if (auto *remote = qobject_cast<RemoteFileBackend *>(pending->backend))
                    remote->setEndpoint(kLoopback, port, windowToken);
                reply.folder = pending->backend->stat(path);
            }
            return reply;
        },
        [this, pending, port, request, handle, opening, generation](const HostOpenReply &reply) {
            // `pending` is not marked as taken on this way out, so its destructor frees the
            // backend.
            if (generation != m_openGeneration) {
                // The host's workspace asked for here is of no use now.
                const QString windowToken = windowTokenOf(reply.response, request.token);
                // Sent only if the host made a workspace for this open alone; with equal tokens
                // the request would close the one other windows work in.
                if (reply.response.ok && windowToken != request.token)
                    AsyncWork::runHostRequest(
                        this, [port, windowToken] { return askHostToClose(port, windowToken, kHostRequestMs); },
                        [](const LocalApiResponse &) {});
                return;
            }
            // Marked before the hand-over: from here finishAsync() has to free the backend or pass
            // it on.
            pending->taken = true;
            finishAsync(reply, pending->backend, port, request, handle, opening);
        });
}

// Last step of the asynchronous open. It owns the backend until applyOpenedFolder() gets it, and
// ends with one openFinished in each of its outcomes.
void SshRemoteFolderService::finishAsync(const HostOpenReply &reply, IFileBackend *backend,
                                         quint16 localPort, const SshRemoteFolderRequest &request,
                                         const WorkspaceHandle &handle, const QJsonObject &opening)
{
    const LocalApiResponse &response = reply.response;
    if (!response.ok) {
        // The workspace has not seen this backend yet, so it is freed here; once
        // applyOpenedFolder() has it, this function leaves it alone.
        backend->deleteLater();
        const QString code = response.errorCode.isEmpty() ? QStringLiteral("workspace_open_failed")
                                                          : response.errorCode;
        QString message = response.errorMessage.isEmpty()
                              ? QCoreApplication::translate("SshRemoteFolderService", "Host could not open the remote folder")
                              : cleanMessage(response.errorMessage, request.token);
        // Settling may run closeRemote(), which raises the open generation and clears m_opening.
        // That does not disturb this open: its generation has been checked, and it ends just
        // below.
        if (m_tunnels)
            message += settleAfterFailedOpen();
        AppLog::error(QCoreApplication::translate("SshRemoteFolderService", "Remote folder open failed: %1").arg(message));
        failAsync(code, message, opening);
        return;
    }
    WorkspaceOpenResult result = applyOpenedFolder(handle, backend, reply.folder, localPort, request.token,
                                                   windowTokenOf(response, request.token), reply.latestSeq);
    if (!result.ok) {
        result.errorMessage = cleanMessage(result.errorMessage, request.token);
        if (m_tunnels)
            result.errorMessage += settleAfterFailedOpen();
        // Done here and not through failAsync(), so that the workspace's own result is emitted
        // whole, not rebuilt from code and message.
        publish(EventTypes::SshRemoteFolderError,
                withError(opening, result.errorCode, result.errorMessage));
        m_opening = false;
        emit openFinished(result);
        return;
    }
    QJsonObject ready = opening;
    ready.insert(QStringLiteral("localPort"), int(localPort));
    ready.insert(QStringLiteral("uri"), result.uri);
    ready.insert(QStringLiteral("root"), result.root);
    // By now the endpoints are bound and the bridge is started, so listeners to this event or to
    // the signal below find the services on the new tunnel.
    publish(EventTypes::SshRemoteFolderReady, ready);
    AppLog::info(QCoreApplication::translate("SshRemoteFolderService", "Remote SSH folder opened: %1").arg(result.uri));
    m_opening = false;
    emit openFinished(result);
}

// Decides what becomes of the tunnel, and of a folder open before, once an open has failed.
// Returns text to append to the error, with its leading space, or nothing if no folder was lost.
// With the old folder on port 40001, a reused tunnel still on 40001 leaves it open; a replacement
// on 40002 gets it closed. Callers make sure that m_tunnels is there.
QString SshRemoteFolderService::settleAfterFailedOpen()
{
    // Nothing else uses the tunnel made for this open.
    if (!isRemoteOpen()) {
        m_tunnels->closeTunnel();
        return QString();
    }
    // The folder open before keeps working on the tunnel it uses, when that still runs.
    if (m_tunnels->isOpen() && m_workspace->tunneledApiPort() == m_tunnels->localPort())
        return QString();
    // Its tunnel was replaced for this open: it cannot go on, so it is closed, and said so.
    closeRemote();
    return QStringLiteral(" The remote folder that was open has been closed.");
}

// Splits the URI into a request and leaves the rest to open(), so it blocks in the same way. A
// parse error keeps its own code and text when there are any.
WorkspaceOpenResult SshRemoteFolderService::openUri(const QString &uri, int remotePort,
                                                    const QString &token, int localPort,
                                                    bool acceptNewHostKey)
{
    QString code;
    QString message;
    const WorkspaceHandle handle = WorkspaceHandle::parse(uri, &code, &message);
    if (!handle.isValid() || !handle.isSsh()) {
        return failure(code.isEmpty() ? QStringLiteral("invalid_uri") : code,
                       message.isEmpty() ? QCoreApplication::translate("SshRemoteFolderService", "SSH workspace URI is required") : message);
    }
    SshRemoteFolderRequest request;
    // The request's host record stays at its default, so resolveHost() starts from this authority
    // and may still pick the connected host.
    request.target = handle.authority;
    request.remotePath = handle.path;
    request.remotePort = portArg(remotePort);
    request.token = token;
    request.localPort = portArg(localPort);
    request.acceptNewHostKey = acceptNewHostKey;
    return open(request);
}

// Both kinds of open end here. Tokens, endpoints and bridge change only after the workspace has
// accepted the folder, so a refusal leaves the bindings of the folder open before in place.
WorkspaceOpenResult SshRemoteFolderService::applyOpenedFolder(const WorkspaceHandle &handle,
                                                              IFileBackend *backend,
                                                              const FileStat &folder,
                                                              quint16 localPort,
                                                              const QString &hostToken,
                                                              const QString &windowToken,
                                                              qint64 latestSeq)
{
    const WorkspaceOpenResult result = m_workspace->openSsh(handle, backend, folder);
    if (!result.ok) {
        // The host's workspace for this window is of no use now.
        if (windowToken != hostToken)
            AsyncWork::runHostRequest(
                this, [localPort, windowToken] {
                    return askHostToClose(localPort, windowToken, kHostRequestMs);
                },
                [](const LocalApiResponse &) {});
        return result;
    }
    // Drops the answer of a reopenOnHost() still on its way for the folder open before, which
    // would otherwise bind the services to that one's workspace.
    ++m_generation;
    // The folder open before, in a workspace of its own on the same host, is done with.
    const QString previous = std::exchange(m_windowToken, QString());
    // The old workspace can be reached through this port only if the host's token is the same; on
    // another host the request would arrive at the wrong place.
    if (!previous.isEmpty() && previous != windowToken && m_hostToken == hostToken)
        AsyncWork::runHostRequest(
            this, [localPort, previous] {
                return askHostToClose(localPort, previous, kHostRequestMs);
            },
            [](const LocalApiResponse &) {});
    // With equal tokens m_windowToken stays empty, and closeRemote() then sends the host no close
    // request.
    if (windowToken != hostToken) {
        m_windowToken = windowToken;
        m_hostToken = hostToken;
    }
    bindRemoteEndpoints(localPort, windowToken);
    startEventBridge(localPort, windowToken, latestSeq);
    return result;
}

// For a folder just opened: its backend was already given this endpoint, so it is not touched
// here. bindEverything() is the counterpart for an open folder whose tunnel or token changed.
void SshRemoteFolderService::bindRemoteEndpoints(quint16 localPort, const QString &token)
{
    if (m_terminals)
        m_terminals->setRemoteEndpoint(kLoopback, localPort, token);
    if (m_git)
        m_git->setRemoteEndpoint(kLoopback, localPort, token);
    if (m_lsp)
        m_lsp->setRemoteEndpoint(kLoopback, localPort, token);
    if (m_tools)
        m_tools->setRemoteEndpoint(kLoopback, localPort, token);
    if (m_workspace)
        m_workspace->setTunneledApiEndpoint(kLoopback, localPort, token);
    bindAgentEnvironment();
}

// Describes the remote machine to the workspace from what the SSH session learned. A shell the
// session reported comes first; without one, the name follows from the platform.
void SshRemoteFolderService::bindAgentEnvironment()
{
    if (!m_sessions || !m_workspace)
        return;
    const SshHostPlatform::Kind kind = m_sessions->remotePlatform();
    QString shell = m_sessions->lastRemoteShell();
    if (shell.isEmpty())
        shell = SshHostPlatform::agentShellName(kind, QString());
    const QString os = SshHostPlatform::agentOsVersion(kind, m_sessions->lastUname());
    m_workspace->setAgentExecutionEnvironment(os, shell);
}

void SshRemoteFolderService::startEventBridge(quint16 localPort, const QString &token, qint64 after)
{
    if (!m_bridge || localPort == 0)
        return;
    // Makes a sequence request still pending from resumeEventBridge() stale, so it cannot start
    // the bridge a second time with older values.
    ++m_bridgeGeneration;
    // Events the host had before this connection (other windows', earlier sessions') stay
    // there; a host whose sequence could not be read replays none of its past either.
    m_bridge->start(kLoopback, localPort, token, after);
    // Remembered so that a later resumeEventBridge() can tell a mere change of port from a change
    // of workspace.
    m_bridgeToken = token;
    setBridgePushActive();
}

void SshRemoteFolderService::resumeEventBridge(quint16 localPort, const QString &token)
{
    if (!m_bridge || localPort == 0)
        return;
    // The same workspace on the same host process (its token unchanged) goes on after the
    // last event it sent.
    if (token == m_bridgeToken) {
        // Also outdates a sequence request in flight, whose answer would otherwise replace the
        // resumed stream.
        ++m_bridgeGeneration;
        m_bridge->resume(kLoopback, localPort, token);
        setBridgePushActive();
        return;
    }
    // A new host process or workspace: its events from before this connection are not taken.
    m_bridge->stop();
    // Taken after the old stream has stopped. If two changes follow each other as 7 and 8, the
    // answer for 7 is dropped even when it comes last.
    const quint64 generation = ++m_bridgeGeneration;
    // The status request can take up to its time-out, so it runs on the pool, and no events are
    // taken until it is back.
    AsyncWork::runHostRequest(
        this, [localPort, token] { return latestHostSeq(localPort, token); },
        [this, localPort, token, generation](qint64 latest) {
            if (generation == m_bridgeGeneration && isRemoteOpen())
                startEventBridge(localPort, token, latest);
        });
}

// Called after each start or resume, as the open folder's backend may be a new one. A backend of
// another type fails the cast and is left alone.
void SshRemoteFolderService::setBridgePushActive()
{
    if (m_workspace) {
        if (auto *remote = qobject_cast<RemoteFileBackend *>(m_workspace->fileBackend()))
            remote->setPushEventsActive(true);
    }
}

// Passes the host's file changes on to the open folder's backend; other event types, and a
// workspace without a remote backend, are ignored.
void SshRemoteFolderService::onHostEvent(const QString &type, const QJsonObject &payload)
{
    if (type != QLatin1String("workspace.fs_changed") || !m_workspace)
        return;
    auto *remote = qobject_cast<RemoteFileBackend *>(m_workspace->fileBackend());
    if (!remote)
        return;
    const QString absolute = payload.value(QStringLiteral("absolute_path")).toString();
    if (!absolute.isEmpty()) {
        remote->notifyChanged(absolute);
        return;
    }
    // Without an absolute path, the relative one is taken from the backend's root; an empty
    // outcome reports no change.
    const QString joined = fileBackendJoin(remote->root(),
                                           payload.value(QStringLiteral("path")).toString());
    if (!joined.isEmpty())
        remote->notifyChanged(joined);
}

void SshRemoteFolderService::closeOnHost(quint16 localPort, const QString &windowToken)
{
    // The tunnel goes right after this, and a request still on its way would go with it:
    // the answer is awaited, briefly, with the window's events still running.
    bool answered = false;
    QEventLoop loop;
    QTimer cap;
    cap.setSingleShot(true);
    connect(&cap, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Destroyed before `loop` and `answered`, both of which the completion refers to.
    auto context = std::make_unique<QObject>();
    AsyncWork::runHostRequest(
        context.get(), [localPort, windowToken] {
            return askHostToClose(localPort, windowToken, kHostCloseMs);
        },
        [&answered, &loop](const LocalApiResponse &) {
            answered = true;
            loop.quit();
        });
    // 2000 + 500 = 2500 ms is the longest planned wait, after which the close goes on without the
    // host's answer.
    cap.start(kHostCloseMs + 500);
    // A quit() given before exec() has no effect, so an answer already in must skip the loop, or
    // it would run until the cap.
    if (!answered)
        loop.exec();
}

// Takes the window off the host in a fixed order: the host's workspace while the tunnel still
// carries requests, then the local workspace and the endpoints, then the tunnel and the event
// stream. The endpoints are cleared even if no folder was open.
void SshRemoteFolderService::closeRemote()
{
    // An open or a bridge start still on its way belongs to what is being closed.
    ++m_openGeneration;
    ++m_bridgeGeneration;
    m_opening = false;
    ++m_generation;
    // Emptied before the wait in closeOnHost(), whose loop delivers events: a second closeRemote()
    // arriving then finds no token and sends no second request.
    const QString windowToken = std::exchange(m_windowToken, QString());
    m_hostToken.clear();
    if (!windowToken.isEmpty() && m_tunnels && m_tunnels->isOpen() && m_tunnels->localPort() != 0)
        closeOnHost(m_tunnels->localPort(), windowToken);
    // Read before the workspace is closed, as it would be false afterwards and the closed event
    // would be left out.
    const bool wasOpen = isRemoteOpen();
    QJsonObject closing;
    if (m_tunnels) {
        // Collected while the tunnel is still up, so the closed event can name the host and port
        // that were in use.
        closing = targetPayload(m_tunnels->currentHost());
        closing.insert(QStringLiteral("localPort"), int(m_tunnels->localPort()));
    }
    if (wasOpen)
        m_workspace->close();
    if (m_terminals)
        m_terminals->clearRemoteEndpoint();
    if (m_git)
        m_git->clearRemoteEndpoint();
    if (m_lsp)
        m_lsp->clearRemoteEndpoint();
    if (m_tools)
        m_tools->clearRemoteEndpoint();
    if (m_workspace)
        m_workspace->clearTunneledApiEndpoint();
    if (m_tunnels)
        m_tunnels->closeTunnel();
    if (m_bridge)
        m_bridge->stop();
    if (wasOpen) {
        publish(EventTypes::SshRemoteFolderClosed, closing);
        AppLog::info(QCoreApplication::translate("SshRemoteFolderService", "Remote SSH folder closed"));
    }
}

// Moves the open folder to another local port or a restarted host. `token` is the host's own, not
// the window's. With no remote folder, a zero port or a blank token it returns false and changes
// nothing.
bool SshRemoteFolderService::retargetTunneledApi(quint16 localPort, const QString &token)
{
    if (!isRemoteOpen() || localPort == 0 || token.trimmed().isEmpty())
        return false;
    if (!m_windowToken.isEmpty() && token == m_hostToken) {
        // The same host behind a new forward still keeps this window's workspace.
        bindEverything(localPort, m_windowToken);
    } else {
        // The host's token until its new workspace for this window is known, which then
        // takes over; an older host's token is the one it always was.
        const bool restarted = !m_windowToken.isEmpty();
        // These belong to the host process that is gone. Cleared now, they keep a close that comes
        // before the reopening from asking the new process to close a workspace it does not have.
        m_windowToken.clear();
        m_hostToken.clear();
        bindEverything(localPort, token);
        // Only a window that had its own workspace asks for a new one; otherwise the host's token
        // bound above is already the final one.
        if (restarted)
            reopenOnHost(localPort, token);
    }
    QJsonObject payload;
    if (m_tunnels)
        payload = targetPayload(m_tunnels->currentHost());
    payload.insert(QStringLiteral("localPort"), int(localPort));
    // Sent without waiting for reopenOnHost(), so the window's final token may still be on its way
    // when listeners hear of this.
    publish(EventTypes::SshRemoteFolderRetargeted, payload);
    return true;
}

// Asks a restarted host for a workspace of this window's own and moves the services over to it.
// Until the answer comes, and also if it fails, they stay on the host's token that
// retargetTunneledApi() bound.
void SshRemoteFolderService::reopenOnHost(quint16 localPort, const QString &hostToken)
{
    // Shared with applyOpenedFolder() and closeRemote(), which raise it too: an answer for a
    // folder that has since been replaced or closed is dropped.
    const quint64 generation = ++m_generation;
    const QString path = m_workspace ? m_workspace->handle().path : QString();
    AsyncWork::runHostRequest(
        this, [localPort, hostToken, path] { return askHostToOpen(localPort, hostToken, path); },
        [this, generation, localPort, hostToken](const LocalApiResponse &response) {
            if (generation != m_generation || !isRemoteOpen())
                return;
            const QString own = windowTokenOf(response, hostToken);
            if (!response.ok || own == hostToken) {
                if (!response.ok)
                    AppLog::error(QCoreApplication::translate("SshRemoteFolderService", "Remote folder could not be opened again: %1")
                                      .arg(cleanMessage(response.errorMessage, hostToken)));
                return;
            }
            m_windowToken = own;
            m_hostToken = hostToken;
            // The second binding after a restart. The token differs from the one the bridge had,
            // so its stream starts afresh after the new workspace's last event.
            bindEverything(localPort, own);
        });
}

// Moves a folder that stays open to another port or token: its backend is kept and only pointed
// elsewhere, so the workspace is not opened again.
void SshRemoteFolderService::bindEverything(quint16 localPort, const QString &token)
{
    if (m_workspace) {
        if (auto *remote = qobject_cast<RemoteFileBackend *>(m_workspace->fileBackend()))
            remote->setEndpoint(kLoopback, localPort, token);
        m_workspace->setTunneledApiEndpoint(kLoopback, localPort, token);
        bindAgentEnvironment();
    }
    // Open terminals follow the tunnel; new ones start on it.
    if (m_terminals)
        m_terminals->moveRemoteSessions(kLoopback, localPort, token);
    if (m_git)
        m_git->setRemoteEndpoint(kLoopback, localPort, token);
    if (m_lsp)
        m_lsp->setRemoteEndpoint(kLoopback, localPort, token);
    if (m_tools)
        m_tools->setRemoteEndpoint(kLoopback, localPort, token);
    // Comes last, after the backend has the new endpoint. The token passed on decides whether the
    // stream resumes or starts afresh.
    resumeEventBridge(localPort, token);
}
