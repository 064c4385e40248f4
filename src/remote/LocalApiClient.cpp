/*
 * Sends JSON requests over HTTP/1.1 to a host's Local API and blocks the calling thread until the
 * answer or a failure. performRequest drives the path: it takes a socket from the thread's pool,
 * writes the request, reads an answer of limited size, hands the socket back and only then
 * interprets the body. Secrets are removed before the JSON reaches a caller. Sockets stay with
 * their thread, while the replaceable clock is shared by all threads.
 */
#include "remote/LocalApiClient.h"

#include "core/FileReadLimits.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Used when the caller passes a timeout of zero or less.
constexpr int kDefaultTimeoutMs = 15000;
// Counted per host and port within one thread's pool.
constexpr int kMaxIdlePerEndpoint = 4;
// Well inside the server's own idle limit (LocalApiServer::kIdleTimeoutMs), so a pooled
// connection is never one the server is closing.
constexpr qint64 kMaxIdleMs = 50000;
constexpr int kCloseWaitMs = 200;

// Null stands for the system clock. Relaxed order is enough because the pointer publishes no other
// data.
std::atomic<LocalApiClient::Clock> g_clock{nullptr};

qint64 nowMs()
{
    const LocalApiClient::Clock clock = g_clock.load(std::memory_order_relaxed);
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

bool isConnected(const QTcpSocket &socket)
{
    return socket.state() == QAbstractSocket::ConnectedState;
}

// Takes ownership, so the socket is destroyed on return either way. Waiting gives the close up to
// 200 ms to finish; callers that are clearing out pooled sockets skip the wait so that a request
// is not held up.
void closeAndDelete(std::unique_ptr<QTcpSocket> socket, bool waitForClose)
{
    if (!socket)
        return;
    socket->disconnectFromHost();
    if (waitForClose && socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected(kCloseWaitMs);
}

// Idle keep-alive sockets of the calling thread. Kept in thread-local storage rather than
// in one table keyed by thread: a thread that ends takes its sockets with it, so a new
// thread that happens to get a dead thread's address never picks up a stranger's socket,
// and only the creating thread ever touches a socket, so there is nothing to lock.
class LocalApiSocketPool
{
public:
    // The pool is built on a thread's first request and destroyed when that thread ends.
    static LocalApiSocketPool &forThisThread()
    {
        thread_local LocalApiSocketPool pool;
        return pool;
    }

    ~LocalApiSocketPool()
    {
        if (m_leakAtExit) {
            // The main thread's list goes at process exit, after the application object:
            // the sockets are left to the system then.
            for (IdleSocket &entry : m_idle)
                (void)entry.socket.release();
            return;
        }
        for (IdleSocket &entry : m_idle) {
            if (entry.socket)
                entry.socket->abort();
        }
    }

    // An idle connected socket to host and port, else a new connection made within the
    // budget; null if the host cannot be reached. Out of line so the sanitizer's leak list
    // can name it (scripts/lsan.supp).
    [[gnu::noinline]] std::unique_ptr<QTcpSocket> open(const QString &host, quint16 port, int budgetMs)
    {
        // Pruning first leaves only connected sockets within the age limit to choose from.
        prune();
        for (auto it = m_idle.begin(); it != m_idle.end();) {
            if (it->host != host || it->port != port) {
                ++it;
                continue;
            }
            // The socket leaves the list while it is in use, so no second request can pick it up.
            // It comes back only through release().
            std::unique_ptr<QTcpSocket> socket = std::move(it->socket);
            it = m_idle.erase(it);
            if (socket && isConnected(*socket))
                return socket;
            closeAndDelete(std::move(socket), false);
        }
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        // The caller's budget is spent here only when no pooled socket fits.
        if (!socket->waitForConnected(budgetMs)) {
            socket->abort();
            return nullptr;
        }
        return socket;
    }

    void release(std::unique_ptr<QTcpSocket> socket, const QString &host, quint16 port,
                 bool reusable)
    {
        if (!socket)
            return;
        // A socket that may still carry parts of an old answer must not be pooled, or the next
        // request would read them as its own reply.
        if (!reusable || !isConnected(*socket)) {
            closeAndDelete(std::move(socket), true);
            return;
        }
        prune();
        int same = 0;
        for (const IdleSocket &entry : m_idle) {
            if (entry.host == host && entry.port == port)
                ++same;
        }
        // Counted after pruning, so stale entries take no place. With four idle sockets to this
        // endpoint, a fifth is closed.
        if (same >= kMaxIdlePerEndpoint) {
            closeAndDelete(std::move(socket), false);
            return;
        }
        // The idle time starts now, at release, not when the connection was made.
        m_idle.push_back(IdleSocket{host, port, std::move(socket), nowMs()});
    }

private:
    struct IdleSocket
    {
        QString host;
        quint16 port = 0;
        std::unique_ptr<QTcpSocket> socket;
        qint64 lastUsedMs = 0;
    };

    LocalApiSocketPool()
    {
        // Decided once, on the thread that builds the pool. Without an application object the
        // thread is treated as the main one.
        const QCoreApplication *app = QCoreApplication::instance();
        m_leakAtExit = !app || QThread::currentThread() == app->thread();
    }

    void prune()
    {
        const qint64 now = nowMs();
        // Runs from the end, so an erase shifts only entries that were already checked.
        for (auto i = qsizetype(m_idle.size()) - 1; i >= 0; --i) {
            IdleSocket &entry = m_idle[size_t(i)];
            // An entry idle for exactly kMaxIdleMs is still kept.
            if (entry.socket && isConnected(*entry.socket) && now - entry.lastUsedMs <= kMaxIdleMs)
                continue;
            closeAndDelete(std::move(entry.socket), false);
            m_idle.erase(m_idle.begin() + i);
        }
    }

    std::vector<IdleSocket> m_idle;
    bool m_leakAtExit = false;
};

constexpr qint64 kMiB = 1024 * 1024;
// The head of an answer: status line and headers.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// The status object (with its tool catalog) and a stat answer are small.
constexpr qint64 kMaxStatusAnswerBytes = 4 * kMiB;
// A file read returns at most what the editor opens; as a JSON string each byte may become six.
constexpr qint64 kMaxReadAnswerBytes = 6 * FileReadLimits::kEditorOpenBytes + kMiB;
// Every other answer (trees, searches, diffs, tool results).
constexpr qint64 kMaxAnswerBytes = 32 * kMiB;
// Bytes taken from the socket at a time, so no read holds a second copy of a large body.
constexpr qint64 kReadPieceBytes = 256 * 1024;

// The largest answer a route of the protocol can give.
qint64 maxAnswerBytes(const QString &path)
{
    // The query is cut off before comparing, so "/v1/files/read?path=a" gets the file read limit.
    // Routes must match exactly; anything else falls to the general limit.
    const qsizetype query = path.indexOf(QLatin1Char('?'));
    const QStringView route = query < 0 ? QStringView(path) : QStringView(path).left(query);
    if (route == u"/v1/status" || route == u"/v1/files/stat")
        return kMaxStatusAnswerBytes;
    if (route == u"/v1/files/read")
        return kMaxReadAnswerBytes;
    return kMaxAnswerBytes;
}

// What readResponse learned about one answer. The defaults describe an answer that never came: not
// valid, not complete, and a connection that must not be reused.
struct ParsedHttpResponse
{
    bool headerOk = false;
    bool complete = false;
    bool tooLarge = false;
    int status = 0;
    // -1 means that no Content-Length header was seen, so the body runs until the host closes.
    qint64 contentLength = -1;
    bool closeConnection = true;
    QByteArray body;
};

// Status line and headers, without the blank line that ends them.
void parseHead(const QByteArray &head, ParsedHttpResponse *parsed)
{
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    // "HTTP/1.1 200 OK" then yields "200" as its second part.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> statusParts = lines.value(0).trimmed().split(' ');
    if (statusParts.size() >= 2) {
        bool numeric = false;
        const int status = statusParts.at(1).toInt(&numeric);
        if (numeric) {
            parsed->status = status;
            parsed->headerOk = true;
            // HTTP/1.1 keeps connections open unless a header says otherwise, so a valid status
            // line turns the default around.
            parsed->closeConnection = false;
        }
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a colon or with nothing before it.
        if (line.isEmpty() || colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool numeric = false;
            const qint64 length = value.toLongLong(&numeric);
            // An unreadable or negative length counts as 0 and not as missing, so the reader does
            // not wait for the host to close.
            parsed->contentLength = numeric && length >= 0 ? length : 0;
        } else if (name == "connection") {
            const QByteArray lower = value.toLower();
            parsed->closeConnection = lower.contains("close") && !lower.contains("keep-alive");
        }
    }
}

// A failure found on this side. Callers pass status 0 when there is no usable answer, and
// getStatus relies on that to tell such failures from the host's own.
LocalApiResponse failure(int status, const QString &code, const QString &message)
{
    LocalApiResponse response;
    response.httpStatus = status;
    response.errorCode = code;
    response.errorMessage = message;
    return response;
}

// A missing error object or key reads as an empty string, which interpret() replaces with its own
// text.
QString errorField(const QJsonObject &json, const QString &key)
{
    return json.value(QStringLiteral("error")).toObject().value(key).toString();
}

LocalApiResponse interpret(const ParsedHttpResponse &parsed)
{
    LocalApiResponse response;
    response.httpStatus = parsed.status;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(parsed.body, &error);
    const bool isObject = error.error == QJsonParseError::NoError && doc.isObject();
    // Filtering comes before the error fields are read, so they too come from the cleaned object.
    if (isObject)
        response.json = LocalApiClient::stripSecrets(doc.object());

    const int status = parsed.status;
    // The host's error code is kept if it sent one, but the message is fixed.
    if (status == 401) {
        response.errorCode = errorField(response.json, QStringLiteral("code"));
        if (response.errorCode.isEmpty())
            response.errorCode = QStringLiteral("token_required");
        response.errorMessage = QStringLiteral("Host connection token was rejected.");
    } else if (status >= 200 && status <= 299) {
        // Status 204 has no body by definition. Any other 2xx needs a JSON object, so a 200 with
        // an empty body or a JSON array is a failure.
        if (status == 204 || isObject) {
            response.ok = true;
        } else {
            response.errorCode = QStringLiteral("request_failed");
            response.errorMessage = QStringLiteral("Local API returned a non-JSON body.");
        }
    } else {
        response.errorCode = errorField(response.json, QStringLiteral("code"));
        if (response.errorCode.isEmpty())
            response.errorCode = QStringLiteral("request_failed");
        response.errorMessage = errorField(response.json, QStringLiteral("message"));
        if (response.errorMessage.isEmpty())
            response.errorMessage = QStringLiteral("Local API request failed (HTTP %1).").arg(status);
    }
    return response;
}

QByteArray requestBytes(const QString &host, quint16 port, const QString &token,
                        const QByteArray &method, const QString &path, const QByteArray &payload)
{
    QByteArray out;
    out.reserve(256 + payload.size());
    out += method + ' ' + path.toUtf8() + " HTTP/1.1\r\n";
    out += "Host: " + host.toUtf8() + ':' + QByteArray::number(port) + "\r\n";
    // An empty token sends neither header; otherwise the same token goes out under both names.
    if (!token.isEmpty()) {
        out += "Authorization: Bearer " + token.toUtf8() + "\r\n";
        out += "x-vorlix-token: " + token.toUtf8() + "\r\n";
    }
    out += "Content-Type: application/json\r\n";
    // Sent even when it is 0, so the host knows where the request ends on a connection that stays
    // open.
    out += "Content-Length: " + QByteArray::number(payload.size()) + "\r\n";
    out += "Connection: keep-alive\r\n\r\n";
    out += payload;
    return out;
}

int remainingMs(const QElapsedTimer &timer, int budgetMs)
{
    // Never below 1, because Qt's wait functions take -1 as "no time limit". With a budget of 100
    // ms and 130 ms gone, the result is 1 and not -30.
    return int(qMax<qint64>(1, budgetMs - timer.elapsed()));
}

bool writeAll(QTcpSocket &socket, const QByteArray &bytes, int budgetMs)
{
    // write() only queues the bytes in the socket's buffer; the loop below waits until they are
    // handed to the system.
    if (socket.write(bytes) != bytes.size())
        return false;
    QElapsedTimer timer;
    timer.start();
    while (socket.bytesToWrite() > 0) {
        if (timer.elapsed() >= budgetMs || !socket.waitForBytesWritten(remainingMs(timer, budgetMs)))
            return false;
    }
    return true;
}

// Reads one response within the budget: the head first (at most kMaxHeadBytes), then a
// body of at most `maxBody` bytes. A Content-Length above that is refused before a byte
// of the body is read. A reply without Content-Length ends when the host closes.
ParsedHttpResponse readResponse(QTcpSocket &socket, int budgetMs, qint64 maxBody)
{
    QElapsedTimer timer;
    timer.start();
    ParsedHttpResponse parsed;
    // True means that at least one byte can be read. False means that time ran out or that the
    // connection ended with nothing left to read.
    const auto waitForMore = [&] {
        if (socket.bytesAvailable() > 0)
            return true;
        while (timer.elapsed() < budgetMs) {
            if (socket.waitForReadyRead(remainingMs(timer, budgetMs)))
                return true;
            // The last bytes can arrive together with the close, so they still count.
            if (!isConnected(socket))
                return socket.bytesAvailable() > 0;
        }
        return false;
    };

    QByteArray head;
    qsizetype headEnd = -1;
    while (headEnd < 0) {
        if (!waitForMore())
            return parsed;
        // The blank line may be split between two reads. Stepping back three bytes finds it when
        // the head so far ends in "\r\n\r" and the next read starts with "\n", without searching
        // the whole head again.
        const qsizetype scanFrom = qMax<qsizetype>(0, head.size() - 3);
        // The four extra bytes leave room for the end marker, so a head of exactly 64 KiB still
        // passes.
        head += socket.read(qMax<qint64>(1, kMaxHeadBytes + 4 - head.size()));
        headEnd = head.indexOf("\r\n\r\n", scanFrom);
        if (headEnd < 0 && head.size() >= kMaxHeadBytes + 4) {
            parsed.tooLarge = true;
            return parsed;
        }
    }
    parseHead(head.left(headEnd), &parsed);
    if (!parsed.headerOk)
        return parsed;
    // The read that found the end of the head may have taken the start of the body with it.
    QByteArray body = head.mid(headEnd + 4);
    head.clear();

    if (parsed.contentLength >= 0) {
        // Checked before the reserve below, so a huge announced length never leads to an
        // allocation.
        if (parsed.contentLength > maxBody) {
            parsed.tooLarge = true;
            return parsed;
        }
        body.reserve(qsizetype(parsed.contentLength));
        while (body.size() < parsed.contentLength) {
            if (!waitForMore())
                return parsed;
            // Asks for no more than is missing. The body can therefore exceed its length only
            // through bytes that came in with the head.
            body += socket.read(qMin<qint64>(kReadPieceBytes, parsed.contentLength - body.size()));
        }
        if (body.size() > parsed.contentLength) {
            // Bytes after the answer belong to no request: the connection is not reused.
            body.truncate(qsizetype(parsed.contentLength));
            parsed.closeConnection = true;
        }
        // Bytes still waiting in the socket would be taken for the start of the next answer.
        if (socket.bytesAvailable() > 0)
            parsed.closeConnection = true;
    } else {
        // Room for the largest answer up front: growing by copies would hold the body twice.
        // Pages nobody writes to cost no memory.
        body.reserve(qsizetype(maxBody + 1));
        for (;;) {
            if (!waitForMore()) {
                // Complete only when the host ended the connection, not when time ran out.
                if (isConnected(socket))
                    return parsed;
                break;
            }
            // Allows one byte over the limit so that an oversized body is noticed: with a limit of
            // 4 MiB, exactly 4 MiB passes and one more byte is refused.
            body += socket.read(qMin<qint64>(kReadPieceBytes, maxBody + 1 - body.size()));
            if (body.size() > maxBody) {
                parsed.tooLarge = true;
                return parsed;
            }
        }
        parsed.closeConnection = true;
    }
    parsed.body = std::move(body);
    // Set last, so every early return above leaves the answer marked as incomplete.
    parsed.complete = true;
    return parsed;
}

LocalApiResponse performRequest(const QString &hostIn, quint16 port, const QString &token,
                                const QByteArray &method, const QString &path,
                                const QJsonObject &body, int timeoutMs)
{
    if (port == 0)
        return failure(0, QStringLiteral("invalid_port"), QStringLiteral("Local API port is missing."));
    QString host = hostIn.trimmed();
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    // The budget applies to connecting, writing and reading separately, so 2000 ms can add up to
    // about 6 seconds in all.
    const int budget = timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs;
    // An empty object sends no body at all, not "{}".
    const QByteArray payload =
        body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);

    LocalApiSocketPool &pool = LocalApiSocketPool::forThisThread();
    std::unique_ptr<QTcpSocket> socket = pool.open(host, port, budget);
    if (!socket)
        return failure(0, QStringLiteral("tunnel_unreached"),
                       QStringLiteral("Could not reach forwarded Local API."));

    // No failure in this function leads to a second send, so a POST that did reach the host is not
    // repeated here.
    if (!writeAll(*socket, requestBytes(host, port, token, method, path, payload), budget)) {
        pool.release(std::move(socket), host, port, false);
        return failure(0, QStringLiteral("request_failed"), QStringLiteral("Local API request write failed."));
    }

    const qint64 maxBody = maxAnswerBytes(path);
    const ParsedHttpResponse parsed = readResponse(*socket, budget, maxBody);
    if (parsed.tooLarge) {
        // What the host still sends is never read: the connection goes.
        socket->abort();
        pool.release(std::move(socket), host, port, false);
        // The message names the route without its query, for example "/v1/files/stat" and 4 MiB.
        return failure(0, QStringLiteral("response_too_large"),
                       QStringLiteral("The host's answer to %1 is larger than the %2 MiB it may be.")
                           .arg(path.section(QLatin1Char('?'), 0, 0))
                           .arg(maxBody / kMiB));
    }
    if (!parsed.headerOk || !parsed.complete) {
        pool.release(std::move(socket), host, port, false);
        return failure(0, QStringLiteral("request_failed"),
                       QStringLiteral("Local API returned an invalid HTTP response."));
    }
    // Worked out before the move below, after which the socket pointer is empty.
    const bool reusable = !parsed.closeConnection && isConnected(*socket);
    pool.release(std::move(socket), host, port, reusable);
    return interpret(parsed);
}

// Declared ahead because the object and value filters call each other to reach every depth.
QJsonValue stripSecretsValue(const QJsonValue &value);

QJsonObject stripSecretsObject(const QJsonObject &object)
{
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        // Whole key names are compared without regard to case: "Token" is dropped with everything
        // under it, while "token_count" stays. So {"a":[{"token":"x","id":1}]} becomes
        // {"a":[{"id":1}]}.
        if (key.compare(QLatin1String("token"), Qt::CaseInsensitive) == 0
            || key.compare(QLatin1String("connection_token"), Qt::CaseInsensitive) == 0
            || key.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0
            || key.compare(QLatin1String("passphrase"), Qt::CaseInsensitive) == 0)
            continue;
        out.insert(key, stripSecretsValue(it.value()));
    }
    return out;
}

QJsonValue stripSecretsValue(const QJsonValue &value)
{
    if (value.isObject())
        return stripSecretsObject(value.toObject());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &element : value.toArray())
            out.append(stripSecretsValue(element));
        return out;
    }
    return value;
}

} // namespace

LocalApiResponse LocalApiClient::request(const QString &host, quint16 port, const QString &token,
                                         const QByteArray &method, const QString &path,
                                         const QJsonObject &body, int timeoutMs)
{
    return performRequest(host, port, token, method, path, body, timeoutMs);
}

LocalApiResponse LocalApiClient::postForTools(const QString &host, quint16 port,
                                              const QString &token, const QString &path,
                                              const QJsonObject &body, int timeoutMs)
{
    return request(host, port, token, "POST", path, body, timeoutMs);
}

// Fetches the status and reshapes the general failure into one about the handshake. hostMode stays
// empty when the answer has no "mode" string.
LocalApiHandshake LocalApiClient::getStatus(const QString &host, quint16 port, const QString &token,
                                            int timeoutMs)
{
    const LocalApiResponse response =
        performRequest(host, port, token, "GET", QStringLiteral("/v1/status"), QJsonObject(), timeoutMs);
    LocalApiHandshake handshake;
    handshake.ok = response.ok;
    handshake.httpStatus = response.httpStatus;
    handshake.errorCode = response.errorCode;
    handshake.errorMessage = response.errorMessage;
    handshake.statusJson = response.json;
    handshake.hostMode = response.json.value(QStringLiteral("mode")).toString();
    // Only the general code is renamed. A more specific code from the host, a rejected token (401)
    // and a failure without a usable answer (status 0) keep theirs.
    if (!handshake.ok && handshake.errorCode == QLatin1String("request_failed")
        && handshake.httpStatus != 0 && handshake.httpStatus != 401) {
        handshake.errorCode = QStringLiteral("handshake_failed");
        // Replaces the default "request failed (HTTP 503)" text. A message without "HTTP" in it,
        // such as the one about a non-JSON body, is kept.
        if (handshake.errorMessage.isEmpty() || handshake.errorMessage.contains(QLatin1String("HTTP")))
            handshake.errorMessage =
                QStringLiteral("Local API handshake failed (HTTP %1).").arg(handshake.httpStatus);
    }
    return handshake;
}

QJsonObject LocalApiClient::stripSecrets(const QJsonObject &object)
{
    return stripSecretsObject(object);
}

// Affects the pools of all threads, and null brings the system clock back. Sockets already idle
// keep the time stamps of the old clock and are aged against the new one.
void LocalApiClient::setClock(Clock clock)
{
    g_clock.store(clock, std::memory_order_relaxed);
}
