#include "localapi/LocalApiServer.h"
#include "core/PrivateFolder.h"

#include "app/ServiceCore.h"
#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/JsonText.h"
#include "localapi/HostAuth.h"
#include "localapi/HostWorkspace.h"
#include "localapi/LocalApiRouteTable.h"
#include "remote/WsFrame.h"
#include "workspace/FileNameBytes.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

struct LocalApiServer::ClientState
{
    QByteArray buffer;
    bool upgraded = false;
    // A run of the intake is under way (its route may wait in a nested event loop).
    bool busy = false;
    // A request's route runs on a worker; nothing more is read until it is answered.
    bool waiting = false;
    std::shared_ptr<CancellationToken> work; // the cancel of that request
    // Some request on the connection carried the token.
    bool trusted = false;
    // The connection is being closed for its time or to make room.
    bool closing = false;
    quint64 serial = 0;
    // When the request being received began (ms since the epoch); -1 while idle.
    qint64 requestStartedMs = -1;
    QTimer *deadline = nullptr; // child of the socket
};

namespace {

const QByteArray kCrLfCrLf = QByteArrayLiteral("\r\n\r\n");
const QByteArray kConnectionClose = QByteArrayLiteral("Connection: close\r\n");
const QByteArray kConnectionKeepAlive = QByteArrayLiteral("Connection: keep-alive\r\n");
// Event frames held before a write is made at once, and the room a new batch starts with
// (kept below what the allocator maps afresh for each block).
constexpr qsizetype kWsBatchBytes = 262144;
constexpr qsizetype kWsBatchStart = 65536;

constexpr QFile::Permissions kOwnerFolder = QFile::ReadOwner | QFile::WriteOwner
                                            | QFile::ExeOwner;
constexpr QFile::Permissions kOwnerFile = QFile::ReadOwner | QFile::WriteOwner;

// Loopback names only; the port is not compared, since tunnels name their own.
bool isLoopbackHostHeader(const QByteArray &host)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(QString::fromLatin1(host)).hasMatch();
}

// The request line and header lines of one head (without its blank line). False when the
// request line has fewer than two parts; `hostLines` counts the Host lines.
bool parseHead(QByteArrayView head, LocalHttpRequest *request, int *hostLines)
{
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    const QList<QByteArray> parts = lines.first().trimmed().split(' ');
    if (parts.size() < 2)
        return false;
    request->method = QString::fromLatin1(parts.at(0)).toUpper();
    const QUrl url = QUrl::fromEncoded(parts.at(1), QUrl::TolerantMode);
    request->path = url.path(QUrl::FullyDecoded);
    request->query = LocalApiServer::parseQuery(url.query(QUrl::FullyEncoded));
    *hostLines = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QString name = QString::fromLatin1(line.left(colon).trimmed()).toLower();
        if (name == QLatin1String("host"))
            ++*hostLines;
        request->headers.insert(name, line.mid(colon + 1).trimmed());
    }
    return true;
}

qsizetype contentLength(const LocalHttpRequest &request)
{
    bool ok = false;
    const int length = request.headers.value(QStringLiteral("content-length"), QByteArrayLiteral("0"))
                           .toInt(&ok);
    return ok && length > 0 ? length : 0;
}

QByteArray refusal(const QString &code, const QString &message, const QString &requestId)
{
    return LocalApiServer::jsonError(401, "Unauthorized", code, message, requestId);
}

// What is found at the token file's path.
enum class TokenFileState { Missing, Usable, Replace, Unusable };

// Reads the trimmed token without following a link. A file of this user whose mode lets
// others in is tightened to 0600; anything else in the way (a link, a pipe, another user's
// file) is to be replaced. Both are logged.
TokenFileState readTokenFile(const QString &path, QString *token)
{
    token->clear();
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return TokenFileState::Missing;
        struct stat st = {};
        if (::lstat(native.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            AppLog::warn(QStringLiteral("Local API token file is not a regular file; a new "
                                        "token replaces it."));
            return TokenFileState::Replace;
        }
        return TokenFileState::Unusable;
    }
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
        return TokenFileState::Unusable;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        AppLog::warn(QStringLiteral("Local API token file is not a regular file of this user; "
                                    "a new token replaces it."));
        return TokenFileState::Replace;
    }
    if ((st.st_mode & 077) != 0) {
        if (::fchmod(fd, 0600) != 0)
            return TokenFileState::Unusable;
        AppLog::warn(QStringLiteral("Local API token file could be read by others (mode %1); "
                                    "its mode is now 0600.")
                         .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
    }
    QByteArray bytes(4096, Qt::Uninitialized);
    const ssize_t got = ::read(fd, bytes.data(), size_t(bytes.size()));
    if (got < 0)
        return TokenFileState::Unusable;
    bytes.truncate(got);
    *token = QString::fromUtf8(bytes).trimmed();
    return TokenFileState::Usable;
}

// With a window open, client work yields the processor to the window's thread; the child
// programs the work starts take this thread's nice value with them. Without one (serving
// headless, a host for a desktop) the clients' work is the only work and keeps its share.
bool windowOpen()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
           && !QGuiApplication::topLevelWindows().isEmpty();
}

void yieldToTheWindow()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
}

} // namespace

LocalApiServer::LocalApiServer(QObject *parent)
    : QObject(parent)
    , m_tcpServer(new QTcpServer(this))
    , m_routes(std::make_unique<LocalApiRouteTable>())
{
    connect(m_tcpServer, &QTcpServer::newConnection, this, &LocalApiServer::onNewConnection);
    // Enough for a few searches at once beside a git run and a language-server wait.
    m_workers.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 4, 16));
    m_workers.setObjectName(QStringLiteral("LocalApiRoutes"));
}

LocalApiServer::~LocalApiServer()
{
    endRouteWork();
    // Their services lean on the host's, which outlive this server.
    m_windowWsClients.clear();
    m_windows.clear();
    // Sockets are children; their handlers must not reach a half-destroyed server.
    for (QTcpSocket *socket : std::as_const(m_clients))
        socket->disconnect(this);
}

void LocalApiServer::setServiceCore(ServiceCore *core)
{
    m_core = core;
    m_eventBusBound = false;
    bindEventBus();
}

void LocalApiServer::setConnectionToken(const QString &token)
{
    m_connectionToken = token.trimmed();
    m_tokenFromHost = !m_connectionToken.isEmpty();
}

QString LocalApiServer::tokenFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
           + QStringLiteral("/localapi.token");
}

bool LocalApiServer::loadUserToken()
{
    const QString path = tokenFilePath();
    const QString folder = QFileInfo(path).path();
    if (!PrivateFolder::make(folder) || !QFile::setPermissions(folder, kOwnerFolder))
        return false;

    QString token;
    const TokenFileState found = readTokenFile(path, &token);
    if (found == TokenFileState::Unusable)
        return false;
    if (!token.isEmpty()) {
        m_connectionToken = token;
        return true;
    }

    // An empty file is as good as none; a rename never replaces a file, so drop it first.
    if (found != TokenFileState::Missing && ::unlink(QFile::encodeName(path).constData()) != 0
        && errno != ENOENT)
        return false;
    QTemporaryFile temporary(folder + QStringLiteral("/localapi.token.XXXXXX"));
    const QString fresh = HostAuth::generateToken();
    if (!temporary.open() || !temporary.setPermissions(kOwnerFile)
        || temporary.write(fresh.toLatin1() + '\n') != fresh.size() + 1 || !temporary.flush())
        return false;
    if (QFile::rename(temporary.fileName(), path)) {
        temporary.setAutoRemove(false);
        m_connectionToken = fresh;
        return true;
    }
    // Another server made one meanwhile: everyone shares that one.
    if (readTokenFile(path, &token) != TokenFileState::Usable || token.isEmpty())
        return false;
    m_connectionToken = token;
    return true;
}

bool LocalApiServer::start(const QString &host, quint16 port)
{
    stop();
    bindEventBus();
    m_portInUse = 0;

    QHostAddress address;
    if (host == QStringLiteral("127.0.0.1")
        || host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    else
        address = QHostAddress(host);
    const bool ipv4Loopback = address == QHostAddress(QHostAddress::LocalHost);
    if (!ipv4Loopback && address != QHostAddress(QHostAddress::LocalHostIPv6)) {
        m_lastError = tr("Local API may only bind to localhost in v0.");
        emit failed(m_lastError);
        return false;
    }

    if (!m_tcpServer->listen(address, port)) {
        m_lastError = m_tcpServer->errorString();
        if (m_tcpServer->serverError() == QAbstractSocket::AddressInUseError)
            m_portInUse = port;
        emit failed(m_lastError);
        emit listeningChanged(false);
        return false;
    }
    if (!m_tokenFromHost && !loadUserToken()) {
        m_tcpServer->close();
        m_connectionToken.clear();
        m_lastError = tr("Could not write the Local API token file.");
        emit failed(m_lastError);
        emit listeningChanged(false);
        return false;
    }

    m_listenHost = ipv4Loopback ? QStringLiteral("127.0.0.1") : address.toString();
    m_listenPort = m_tcpServer->serverPort();
    m_lastError.clear();
    AppLog::info(tr("Local API listening on http://%1:%2 (token required, WS /v1/events)")
                     .arg(m_listenHost)
                     .arg(m_listenPort));
    emit listeningChanged(true);
    return true;
}

void LocalApiServer::endRouteWork()
{
    for (const std::shared_ptr<ClientState> &state : std::as_const(m_states)) {
        if (state->work)
            state->work->requestCancel();
    }
    m_workers.waitForDone();
}

void LocalApiServer::stop()
{
    for (const std::shared_ptr<ClientState> &state : std::as_const(m_states)) {
        if (state->work)
            state->work->requestCancel();
    }
    // What was published before the stop still goes out before the close.
    flushWsBatch();
    QSet<QTcpSocket *> websockets = m_wsClients;
    for (auto it = m_windowWsClients.cbegin(); it != m_windowWsClients.cend(); ++it)
        websockets.insert(it.key());
    for (QTcpSocket *socket : std::as_const(websockets)) {
        socket->disconnect(this);
        m_clients.remove(socket);
        socket->close();
        socket->deleteLater();
    }
    m_wsClients.clear();
    m_windowWsClients.clear();
    m_wsBuffers.clear();
    // Switching the API off must not leave clients connected.
    const QSet<QTcpSocket *> plain = m_clients;
    for (QTcpSocket *socket : plain)
        socket->disconnectFromHost();

    if (m_tcpServer->isListening()) {
        m_tcpServer->close();
        m_listenPort = 0;
        emit listeningChanged(false);
    }
}

QString LocalApiServer::lastError() const
{
    return m_lastError;
}

bool LocalApiServer::isListening() const
{
    return m_tcpServer->isListening();
}

QString LocalApiServer::host() const
{
    return m_listenHost;
}

quint16 LocalApiServer::port() const
{
    return m_listenPort;
}

bool LocalApiServer::requiresConnectionToken() const
{
    return true;
}

int LocalApiServer::websocketClientCount() const
{
    return int(m_wsClients.size() + m_windowWsClients.size());
}

std::shared_ptr<HostWorkspace> LocalApiServer::addWindowWorkspace()
{
    if (!m_core)
        return {};
    // The last holder may be a route's worker: the workspace then goes on its own thread.
    std::shared_ptr<HostWorkspace> window(new HostWorkspace(m_core), [](HostWorkspace *made) {
        if (QThread::currentThread() == made->thread())
            delete made;
        else
            made->deleteLater();
    });
    EventBus *bus = window->eventBus();
    connect(bus, &EventBus::eventPublished, this,
            [this, bus](const BusEvent &event) { onWindowEvent(bus, event); });
    m_windows.append(window);
    if (!m_windowReaper) {
        m_windowReaper = new QTimer(this);
        m_windowReaper->setObjectName(QStringLiteral("windowReaper"));
        connect(m_windowReaper, &QTimer::timeout, this, &LocalApiServer::endIdleWindows);
    }
    if (!m_windowReaper->isActive())
        m_windowReaper->start(int(qBound(qint64(10), m_windowIdleLimitMs / 10, qint64(60000))));
    return window;
}

void LocalApiServer::setWindowIdleLimit(qint64 ms)
{
    m_windowIdleLimitMs = qMax<qint64>(1, ms);
    if (m_windowReaper && m_windowReaper->isActive())
        m_windowReaper->start(int(qBound(qint64(10), m_windowIdleLimitMs / 10, qint64(60000))));
}

void LocalApiServer::endIdleWindows()
{
    const qint64 now = QDeadlineTimer::current().deadline();
    QList<const ServiceCore *> idle;
    for (const std::shared_ptr<HostWorkspace> &window : std::as_const(m_windows)) {
        const EventBus *bus = window->eventBus();
        const bool streaming = std::any_of(m_windowWsClients.cbegin(), m_windowWsClients.cend(),
                                           [bus](const EventBus *b) { return b == bus; });
        if (!streaming && now - window->lastSeenMs() >= m_windowIdleLimitMs)
            idle.append(window->core());
    }
    for (const ServiceCore *core : std::as_const(idle)) {
        AppLog::info(QStringLiteral("A window's workspace was ended: its window has not been seen for %1 s")
                         .arg(m_windowIdleLimitMs / 1000));
        removeWindowWorkspace(core);
    }
    if (m_windows.isEmpty() && m_windowReaper)
        m_windowReaper->stop();
}

bool LocalApiServer::removeWindowWorkspace(const ServiceCore *core)
{
    for (qsizetype i = 0; i < m_windows.size(); ++i) {
        if (m_windows.at(i)->core() != core)
            continue;
        const std::shared_ptr<HostWorkspace> window = m_windows.takeAt(i);
        EventBus *bus = window->eventBus();
        bus->disconnect(this);
        QList<QTcpSocket *> streams;
        for (auto it = m_windowWsClients.cbegin(); it != m_windowWsClients.cend(); ++it) {
            if (it.value() == bus)
                streams.append(it.key());
        }
        for (QTcpSocket *socket : std::as_const(streams)) {
            detachWebSocket(socket);
            socket->disconnectFromHost();
        }
        return true;
    }
    return false;
}

bool LocalApiServer::isWindowCore(const ServiceCore *core) const
{
    return std::any_of(m_windows.cbegin(), m_windows.cend(),
                       [core](const std::shared_ptr<HostWorkspace> &w) { return w->core() == core; });
}

int LocalApiServer::windowWorkspaceCount() const
{
    return int(m_windows.size());
}

std::shared_ptr<HostWorkspace> LocalApiServer::windowFor(const LocalHttpRequest &request) const
{
    if (m_windows.isEmpty())
        return {};
    static const QHash<QString, QString> kNoQuery;
    const QString presented = HostAuth::extractToken(
        request.headers, isWebSocketUpgrade(request) ? request.query : kNoQuery);
    if (presented.isEmpty())
        return {};
    for (const std::shared_ptr<HostWorkspace> &window : m_windows) {
        if (HostAuth::tokensEqual(window->token(), presented)) {
            window->touch(); // the window reached it: its tunnel is there
            return window;
        }
    }
    return {};
}

void LocalApiServer::onWindowEvent(EventBus *bus, const BusEvent &event)
{
    QByteArray frame;
    for (auto it = m_windowWsClients.cbegin(); it != m_windowWsClients.cend(); ++it) {
        if (it.value() != bus || it.key()->state() != QAbstractSocket::ConnectedState)
            continue;
        if (frame.isEmpty()) {
            const qsizetype at = WsFrame::beginFrame(frame);
            appendEventWireText(frame, event);
            WsFrame::endFrame(frame, at, WsFrame::Text);
        }
        it.key()->write(frame);
    }
}

LocalApiRouteTable *LocalApiServer::routeTable() const
{
    return m_routes.get();
}

QByteArray LocalApiServer::buildResponse(int status, const QByteArray &reason,
                                         const QByteArray &contentType, const QByteArray &body,
                                         const QString &requestId)
{
    if (contentType == "application/json" && body.contains("\xEF\xBB\xBF")) {
        QByteArray escaped = body;
        JsonText::escapeByteOrderMarks(escaped);
        QByteArray out
            = responseHead(status, reason, contentType, escaped.size(), requestId, escaped.size());
        out += escaped;
        return out;
    }
    QByteArray out = responseHead(status, reason, contentType, body.size(), requestId, body.size());
    out += body;
    return out;
}

QByteArray LocalApiServer::strictJsonText(const QByteArray &text)
{
    // Our writers put a lone surrogate (a byte of a name that is not UTF-8) as "\udcXX":
    // only such a text is read back and written again in the form that travels.
    QByteArray out = text;
    if (text.contains("\\ud")) {
        const QJsonDocument document = QJsonDocument::fromJson(text);
        if (document.isObject())
            out = jsonBody(document.object());
    }
    JsonText::escapeByteOrderMarks(out);
    return out;
}

void LocalApiServer::appendEventWireText(QByteArray &out, const BusEvent &event)
{
    const qsizetype at = out.size();
    event.appendJsonText(out);
    const QByteArrayView added(out.constData() + at, out.size() - at);
    if (!added.contains("\\ud") && !added.contains("\xEF\xBB\xBF"))
        return;
    const QByteArray strict = strictJsonText(added.toByteArray());
    out.truncate(at);
    out.append(strict);
}

QByteArray LocalApiServer::jsonBody(const QJsonObject &object)
{
    // A name that is not UTF-8 has no JSON text of its own: it goes out as its display text
    // with its bytes in base64 beside it, so every answer is strict UTF-8.
    return QJsonDocument(FileNameBytes::toTransport(object)).toJson(QJsonDocument::Compact);
}

QByteArray LocalApiServer::responseHead(int status, const QByteArray &reason,
                                        const QByteArray &contentType, qsizetype bodySize,
                                        const QString &requestId, qsizetype reserveBody)
{
    QByteArray out;
    out.reserve(160 + reserveBody);
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    out += kConnectionClose;
    if (!requestId.isEmpty())
        out += "X-Request-Id: " + requestId.toUtf8() + "\r\n";
    out += "\r\n";
    return out;
}

QByteArray LocalApiServer::jsonError(int status, const QByteArray &reason, const QString &code,
                                     const QString &message, const QString &requestId)
{
    const QJsonObject error{{QStringLiteral("code"), code},
                            {QStringLiteral("message"), FileNameBytes::display(message)},
                            {QStringLiteral("request_id"), requestId}};
    const QByteArray body = jsonBody(QJsonObject{{QStringLiteral("error"), error}});
    return buildResponse(status, reason, QByteArrayLiteral("application/json"), body, requestId);
}

QHash<QString, QString> LocalApiServer::parseQuery(const QString &query)
{
    return LocalApiRouteTable::parseQuery(query);
}

bool LocalApiServer::isWebSocketUpgrade(const LocalHttpRequest &request)
{
    return request.method == QStringLiteral("GET") && request.path == QStringLiteral("/v1/events")
           && request.headers.value(QStringLiteral("upgrade")).toLower() == "websocket"
           && request.headers.value(QStringLiteral("connection")).toLower().contains("upgrade");
}

bool LocalApiServer::authorize(const LocalHttpRequest &request, QByteArray *errorResponse) const
{
    // Each refusal says which check refused: a caller with the right token learns what else
    // to change.
    QString code = QStringLiteral("token_required");
    QString message;
    const auto host = request.headers.constFind(QStringLiteral("host"));
    if (host != request.headers.cend() && !isLoopbackHostHeader(host.value())) {
        code = QStringLiteral("host_refused");
        message = QStringLiteral("Host header must name a loopback address.");
    } else if (request.headers.contains(QStringLiteral("origin"))) {
        // Browsers always send one; our own clients never do.
        code = QStringLiteral("origin_refused");
        message = QStringLiteral("Requests from web pages are not accepted.");
    } else {
        // A token in the URL ends up in logs and histories; only the upgrade may carry one.
        static const QHash<QString, QString> kNoQuery;
        const QHash<QString, QString> &query = isWebSocketUpgrade(request) ? request.query
                                                                            : kNoQuery;
        if (HostAuth::isAuthorized(m_connectionToken, request.headers, query) || windowFor(request))
            return true;
        // Outside host mode the token is the user's own, in their data folder; a refusal
        // names no path of this machine to whoever asks.
        message = m_tokenFromHost
                      ? QStringLiteral("Host connection token is required.")
                      : QStringLiteral("The Local API token is required (Authorization: Bearer, from the "
                                       "localapi.token file of the Vorlix data folder).");
    }
    if (errorResponse)
        *errorResponse = refusal(code, message, request.requestId);
    return false;
}

QByteArray LocalApiServer::handleRequest(const LocalHttpRequest &request) const
{
    QByteArray refused;
    if (!authorize(request, &refused))
        return refused;
    if (!m_core) {
        return jsonError(503, "Service Unavailable", QStringLiteral("not_ready"),
                         QStringLiteral("Service core unavailable"), request.requestId);
    }
    const std::shared_ptr<HostWorkspace> window = windowFor(request);
    return m_routes->dispatch(request, window ? window->core() : m_core);
}

void LocalApiServer::bindEventBus()
{
    if (m_eventBusBound || !m_core || !m_core->eventBus())
        return;
    connect(m_core->eventBus(), &EventBus::eventPublished, this, &LocalApiServer::onBusEvent,
            Qt::UniqueConnection);
    m_eventBusBound = true;
}

void LocalApiServer::onNewConnection()
{
    while (m_tcpServer->hasPendingConnections()) {
        QTcpSocket *socket = m_tcpServer->nextPendingConnection();
        if (!socket)
            continue;
        if (!makeRoomFor()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        handleClient(socket);
    }
}

void LocalApiServer::setConnectionTimeouts(int requestMs, int idleMs)
{
    m_requestTimeoutMs = std::max(1, requestMs);
    m_idleTimeoutMs = std::max(1, idleMs);
}

int LocalApiServer::connectionCount() const
{
    return int(m_states.size());
}

// Keeps a peer that never shows the token from taking every descriptor: the oldest such
// connection gives way to a new one. False when every place is held by a trusted client.
bool LocalApiServer::makeRoomFor()
{
    for (;;) {
        int untrusted = 0;
        QTcpSocket *oldest = nullptr;
        quint64 oldestSerial = 0;
        for (auto it = m_states.cbegin(); it != m_states.cend(); ++it) {
            const ClientState &state = *it.value();
            if (state.trusted || state.upgraded)
                continue;
            ++untrusted;
            if (!state.busy && !state.waiting && (!oldest || state.serial < oldestSerial)) {
                oldest = it.key();
                oldestSerial = state.serial;
            }
        }
        const bool full = untrusted >= kMaxUntrusted || m_states.size() >= kMaxConnections;
        if (!full)
            return true;
        if (!oldest)
            return false;
        m_states.take(oldest)->closing = true;
        oldest->abort();
    }
}

void LocalApiServer::armDeadline(QTcpSocket *socket, ClientState &state)
{
    if (!socket || !state.deadline || state.closing)
        return;
    if (state.upgraded || state.busy || state.waiting) {
        state.deadline->stop();
        return;
    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // Closed by an answer above; a peer that does not take the close is dropped.
        state.closing = true;
        m_states.remove(socket);
        state.deadline->start(1000);
        return;
    }
    if (state.requestStartedMs < 0) {
        state.deadline->start(m_idleTimeoutMs);
        return;
    }
    const qint64 left = state.requestStartedMs + m_requestTimeoutMs
                        - QDateTime::currentMSecsSinceEpoch();
    state.deadline->start(int(std::clamp<qint64>(left, 0, m_requestTimeoutMs)));
}

void LocalApiServer::onDeadline(const QPointer<QTcpSocket> &socket,
                                const std::shared_ptr<ClientState> &state)
{
    if (!socket || state->upgraded || state->busy || state->waiting)
        return;
    if (state->closing) {
        // The peer does not take the close: drop it.
        socket->abort();
        return;
    }
    state->closing = true;
    m_states.remove(socket.data());
    if (!state->buffer.isEmpty()) {
        socket->write(jsonError(408, "Request Timeout", QStringLiteral("request_timeout"),
                                QStringLiteral("Request was not complete in time"), QString()));
    }
    socket->disconnectFromHost();
    if (socket && socket->state() != QAbstractSocket::UnconnectedState)
        state->deadline->start(1000);
}

qsizetype LocalApiServer::bufferLimit(const QByteArray &buffer) const
{
    // Only a head within the plain limit is looked at, so a long buffer is not searched.
    const qsizetype headEnd
        = QByteArrayView(buffer).first(qMin(buffer.size(), kMaxBufferedBytes)).indexOf(kCrLfCrLf);
    if (headEnd < 0)
        return kMaxBufferedBytes;
    LocalHttpRequest head;
    int hostLines = 0;
    if (!parseHead(QByteArrayView(buffer).first(headEnd), &head, &hostLines) || hostLines != 1
        || head.method != QLatin1String("POST")
        || (head.path != QLatin1String("/v1/files/write") && head.path != QLatin1String("/v1/lsp/sync"))
        || !authorize(head, nullptr))
        return kMaxBufferedBytes;
    const qsizetype whole = headEnd + kCrLfCrLf.size() + contentLength(head);
    if (whole <= kMaxBufferedBytes || whole > kMaxFileWriteBytes)
        return kMaxBufferedBytes;
    // The next request may follow at once.
    return whole + kMaxBufferedBytes;
}

void LocalApiServer::handleClient(QTcpSocket *socket)
{
    socket->setParent(this);
    // A flood waits in the kernel instead of in memory.
    socket->setReadBufferSize(kMaxBufferedBytes + 1);
    m_clients.insert(socket);
    auto state = std::make_shared<ClientState>();
    state->serial = m_nextSerial++;
    state->requestStartedMs = QDateTime::currentMSecsSinceEpoch();
    state->deadline = new QTimer(socket);
    state->deadline->setSingleShot(true);
    m_states.insert(socket, state);
    const QPointer<QTcpSocket> guarded(socket);
    connect(state->deadline, &QTimer::timeout, this,
            [this, guarded, state] { onDeadline(guarded, state); });
    connect(socket, &QTcpSocket::readyRead, this,
            [this, guarded, state] { onClientReadyRead(guarded, state); });
    // Never deleted during a run: a route's nested loop would otherwise free the socket
    // inside its own readyRead emission.
    connect(socket, &QTcpSocket::disconnected, this, [socket, state] {
        // Nobody is left to read the answer of the work under way.
        if (state->work)
            state->work->requestCancel();
        if (!state->busy)
            socket->deleteLater();
    });
    connect(socket, &QObject::destroyed, this, [this, socket] {
        m_clients.remove(socket);
        m_states.remove(socket);
        m_wsClients.remove(socket);
        m_windowWsClients.remove(socket);
        m_wsBuffers.remove(socket);
    });
    armDeadline(socket, *state);
}

void LocalApiServer::onClientReadyRead(const QPointer<QTcpSocket> &socket,
                                       const std::shared_ptr<ClientState> &state)
{
    // The copies keep socket and state safe to look at through a route's nested loop.
    const QPointer<QTcpSocket> client = socket;
    const std::shared_ptr<ClientState> keep = state;
    if (!client || keep->upgraded || keep->busy || keep->waiting || keep->closing)
        return;
    keep->busy = true;
    armDeadline(client, *keep);
    if (keep->requestStartedMs < 0)
        keep->requestStartedMs = QDateTime::currentMSecsSinceEpoch();
    const auto finish = qScopeGuard([this, client, keep] {
        keep->busy = false;
        afterRun(client, keep);
    });

    // Past the plain limit only a file write that shows the token may go on.
    qsizetype limit = kMaxBufferedBytes;
    if (keep->buffer.size() > limit)
        limit = qMax(limit, bufferLimit(keep->buffer));
    for (;;) {
        const qint64 room = limit + 1 - keep->buffer.size();
        if (room > 0)
            keep->buffer.append(client->read(qMin(client->bytesAvailable(), room)));
        if (keep->buffer.size() <= limit)
            break;
        const qsizetype raised = bufferLimit(keep->buffer);
        if (raised <= limit)
            break;
        limit = raised;
    }
    if (keep->buffer.size() > limit) {
        client->write(jsonError(413, "Payload Too Large", QStringLiteral("request_too_large"),
                                QStringLiteral("Request too large"), QString()));
        client->disconnectFromHost();
        return;
    }

    while (!keep->buffer.isEmpty()) {
        const qsizetype headEnd = keep->buffer.indexOf(kCrLfCrLf);
        if (headEnd < 0)
            return;
        LocalHttpRequest request;
        int hostLines = 0;
        if (!parseHead(QByteArrayView(keep->buffer).first(headEnd), &request, &hostLines)) {
            client->write(jsonError(400, "Bad Request", QStringLiteral("bad_request"),
                                    QStringLiteral("Malformed request line"), QString()));
            client->disconnectFromHost();
            return;
        }
        // The loopback check reads the one Host a request names; without one, or with two,
        // which one a peer meant is not ours to guess: refused as a foreign Host is.
        if (hostLines != 1) {
            keep->closing = true;
            m_states.remove(client.data());
            client->write(refusal(QStringLiteral("host_refused"),
                                  QStringLiteral("Host header must name a loopback address."),
                                  QString()));
            client->disconnectFromHost();
            return;
        }

        if (isWebSocketUpgrade(request)) {
            QByteArray refused;
            if (!authorize(request, &refused)) {
                client->write(refused);
                client->disconnectFromHost();
                return;
            }
            bool ok = false;
            qint64 after = request.query.value(QStringLiteral("after"), QStringLiteral("0"))
                               .toLongLong(&ok);
            if (!ok)
                after = 0;
            if (tryAcceptWebSocket(client, request, after)) {
                keep->upgraded = true;
                keep->buffer.clear();
            } else {
                client->disconnectFromHost();
            }
            return;
        }

        const qsizetype length = contentLength(request);
        const qsizetype bodyStart = headEnd + kCrLfCrLf.size();
        if (keep->buffer.size() < bodyStart + length)
            return;
        request.body = keep->buffer.mid(bodyStart, length);
        request.requestId
            = QString::fromUtf8(request.headers.value(QStringLiteral("x-request-id"))).trimmed();
        if (request.requestId.isEmpty())
            request.requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);

        if (!keep->trusted && authorize(request, nullptr))
            keep->trusted = true;
        const bool close = request.headers.value(QStringLiteral("connection")).toLower().contains(
            "close");
        QByteArray response;
        if (!answerHere(client, keep, request, bodyStart + length, close, &response))
            return;
        // The client may have gone while a route waited.
        if (!client || client->state() != QAbstractSocket::ConnectedState)
            return;
        if (!sendAnswer(client, *keep, std::move(response), bodyStart + length, close))
            return;
    }
}

// After a run of the intake or a worker's answer: a closed connection goes, a live one
// waits for its next request, and one already in (or still in the socket) is read.
void LocalApiServer::afterRun(const QPointer<QTcpSocket> &client,
                              const std::shared_ptr<ClientState> &state)
{
    if (client && client->state() == QAbstractSocket::UnconnectedState) {
        if (!state->waiting)
            client->deleteLater();
        return;
    }
    armDeadline(client, *state);
    if (!client || state->upgraded || state->waiting
        || client->state() != QAbstractSocket::ConnectedState)
        return;
    // Bytes that came while a route waited have had their readyRead already.
    if (client->bytesAvailable() > 0 || !state->buffer.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, client, state] { onClientReadyRead(client, state); },
            Qt::QueuedConnection);
    }
}

bool LocalApiServer::answerHere(const QPointer<QTcpSocket> &client,
                                const std::shared_ptr<ClientState> &state,
                                const LocalHttpRequest &request, qsizetype consumed, bool close,
                                QByteArray *response)
{
    QByteArray refused;
    if (!authorize(request, &refused)) {
        *response = refused;
        return true;
    }
    if (!m_core) {
        *response = jsonError(503, "Service Unavailable", QStringLiteral("not_ready"),
                              QStringLiteral("Service core unavailable"), request.requestId);
        return true;
    }
    QString id;
    const LocalApiRouteTable::Route *route = m_routes->match(request.path, &id);
    if (!route) {
        *response = LocalApiRouteTable::unknownPath(request);
        return true;
    }
    // Held until the answer is made: a close of the window meanwhile must not free it.
    const std::shared_ptr<HostWorkspace> window = windowFor(request);
    ServiceCore *core = window ? window->core() : m_core;
    if (route->thread != LocalApiRouteTable::Thread::Worker) {
        const LocalApiRouteContext context{request, core, id, route->takesBody(request.method),
                                           route->blankBodyIsEmptyObject,
                                           m_routes->permissionCheck(), nullptr};
        *response = LocalApiRouteTable::runRoute(*route, context);
        return true;
    }

    if (!client || client->state() != QAbstractSocket::ConnectedState)
        return true; // gone already: nothing to work for
    // The job holds copies of all it reads: the table may change meanwhile.
    auto cancel = std::make_shared<CancellationToken>();
    state->waiting = true;
    state->work = cancel;
    m_workers.start([this, client, state, cancel, route = *route, id, request, consumed, close,
                     core, window = window, check = m_routes->permissionCheck(),
                     yield = windowOpen()]() mutable {
        if (yield)
            yieldToTheWindow();
        const LocalApiRouteContext context{request,
                                           core,
                                           id,
                                           route.takesBody(request.method),
                                           route.blankBodyIsEmptyObject,
                                           std::move(check),
                                           cancel};
        QByteArray answer = cancel->isCancelled() ? QByteArray()
                                                  : LocalApiRouteTable::runRoute(route, context);
        window.reset();
        // Queued to this server: endRouteWork() waits for every job before the server goes.
        QMetaObject::invokeMethod(
            this,
            [this, client, state, answer = std::move(answer), consumed, close]() mutable {
                onWorkDone(client, state, std::move(answer), consumed, close);
            },
            Qt::QueuedConnection);
    });
    return false;
}

void LocalApiServer::onWorkDone(const QPointer<QTcpSocket> &client,
                                const std::shared_ptr<ClientState> &state, QByteArray response,
                                qsizetype consumed, bool close)
{
    state->waiting = false;
    state->work.reset();
    if (!client)
        return;
    if (client->state() == QAbstractSocket::ConnectedState && !state->closing)
        sendAnswer(client, *state, std::move(response), consumed, close);
    afterRun(client, state);
}

bool LocalApiServer::sendAnswer(QTcpSocket *client, ClientState &state, QByteArray response,
                                qsizetype consumed, bool close)
{
    if (!close) {
        // Only in the header block: a body may hold the same bytes.
        const qsizetype responseHeadEnd = response.indexOf(kCrLfCrLf);
        const qsizetype at = response.indexOf(kConnectionClose);
        if (at >= 0 && responseHeadEnd >= 0 && at < responseHeadEnd + 2)
            response.replace(at, kConnectionClose.size(), kConnectionKeepAlive);
    }
    client->write(response);
    state.buffer.remove(0, consumed);
    state.requestStartedMs = state.buffer.isEmpty() ? -1 : QDateTime::currentMSecsSinceEpoch();
    if (close) {
        client->disconnectFromHost();
        return false;
    }
    return true;
}

bool LocalApiServer::tryAcceptWebSocket(QTcpSocket *socket, const LocalHttpRequest &request,
                                        qint64 after)
{
    const QByteArray key = request.headers.value(QStringLiteral("sec-websocket-key")).trimmed();
    if (key.isEmpty()) {
        socket->write(jsonError(400, "Bad Request", QStringLiteral("bad_websocket"),
                                QStringLiteral("Missing Sec-WebSocket-Key"), QString()));
        return false;
    }
    socket->write("HTTP/1.1 101 Switching Protocols\r\n"
                  "Upgrade: websocket\r\n"
                  "Connection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: "
                  + WsFrame::acceptKey(key) + "\r\n\r\n");
    socket->flush();
    const std::shared_ptr<HostWorkspace> window = windowFor(request);
    attachWebSocket(socket, after, window ? window->eventBus() : nullptr);
    return true;
}

void LocalApiServer::attachWebSocket(QTcpSocket *socket, qint64 after, EventBus *windowBus)
{
    // Frames waiting to go out are of events the replay below sends again.
    flushWsBatch();
    if (windowBus)
        m_windowWsClients.insert(socket, windowBus);
    else
        m_wsClients.insert(socket);
    m_wsBuffers.insert(socket, QByteArray());
    bindEventBus();
    EventBus *bus = windowBus ? windowBus : (m_core ? m_core->eventBus() : nullptr);
    if (after >= 0 && bus) {
        // The bus keeps each retained event's text, so clients replaying the same events
        // share one writing of each; the replay's frames go out in one write.
        const QList<QByteArray> texts = bus->eventTextsAfter(after, kReplayLimit);
        QByteArray frames;
        frames.reserve(texts.size() * 384);
        for (const QByteArray &text : texts) {
            const qsizetype frame = WsFrame::beginFrame(frames);
            frames.append(strictJsonText(text));
            WsFrame::endFrame(frames, frame, WsFrame::Text);
        }
        if (!frames.isEmpty() && socket->state() == QAbstractSocket::ConnectedState)
            socket->write(frames);
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onWebSocketReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { detachWebSocket(socket); });
}

void LocalApiServer::detachWebSocket(QTcpSocket *socket)
{
    m_wsClients.remove(socket);
    // A window's stream that ends starts its idle time.
    if (EventBus *bus = m_windowWsClients.take(socket)) {
        for (const std::shared_ptr<HostWorkspace> &window : std::as_const(m_windows)) {
            if (window->eventBus() == bus)
                window->touch();
        }
    }
    m_wsBuffers.remove(socket);
}

void LocalApiServer::onWebSocketReadyRead(QTcpSocket *socket)
{
    if (!m_wsBuffers.contains(socket))
        return;
    // A pong or a close goes after every event published before it.
    flushWsBatch();
    QByteArray &buffer = m_wsBuffers[socket];
    const qint64 room = kMaxBufferedBytes + 1 - buffer.size();
    buffer.append(socket->read(qMin(socket->bytesAvailable(), room)));
    for (;;) {
        const std::optional<WsFrame::Frame> frame = WsFrame::tryDecode(buffer);
        if (!frame) {
            if (buffer.size() > kMaxBufferedBytes) {
                detachWebSocket(socket);
                socket->disconnectFromHost();
            }
            break;
        }
        if (frame->opcode == WsFrame::Close) {
            socket->write(WsFrame::encode(WsFrame::Close, frame->payload, true));
            detachWebSocket(socket);
            socket->disconnectFromHost();
            return;
        }
        if (frame->opcode == WsFrame::Ping)
            socket->write(WsFrame::encode(WsFrame::Pong, frame->payload, true));
    }
    // Whole frames may still wait in the socket when its buffer limit held them back.
    if (m_wsBuffers.contains(socket) && socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this, guarded = QPointer<QTcpSocket>(socket)] {
                if (guarded)
                    onWebSocketReadyRead(guarded);
            },
            Qt::QueuedConnection);
}

void LocalApiServer::onBusEvent(const BusEvent &event)
{
    if (m_wsClients.isEmpty())
        return;
    // Server frames are unmasked, so one text serves every client. The frames of one pass of
    // the event loop go out together: one write per client instead of one per event.
    if (m_wsBatch.isEmpty())
        m_wsBatch.reserve(kWsBatchStart);
    const qsizetype frame = WsFrame::beginFrame(m_wsBatch);
    appendEventWireText(m_wsBatch, event);
    WsFrame::endFrame(m_wsBatch, frame, WsFrame::Text);
    if (m_wsBatch.size() >= kWsBatchBytes) {
        flushWsBatch();
        return;
    }
    if (!m_wsFlushQueued) {
        m_wsFlushQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_wsFlushQueued = false;
                flushWsBatch();
            },
            Qt::QueuedConnection);
    }
}

void LocalApiServer::flushWsBatch()
{
    if (m_wsBatch.isEmpty())
        return;
    const QByteArray batch = std::exchange(m_wsBatch, QByteArray());
    for (QTcpSocket *socket : std::as_const(m_wsClients)) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->write(batch);
    }
}
