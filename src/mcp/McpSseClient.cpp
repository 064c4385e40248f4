/*
 * Runs each JSON-RPC call as a blocking HTTP POST. start() sends the initialize request, then the
 * initialized notification, then the tool list; callTool() sends one request and wraps its
 * outcome. Requests go through postJsonRpc(), which numbers them and picks the matching answer,
 * and notifications through postNotification(); both rely on exchange(), which waits in a local
 * event loop. The session id taken from a reply header is shared state: exchange() sends it with
 * later posts until stop() clears it. Failures return false and leave their text in lastError.
 */
#include "mcp/McpSseClient.h"

#include "mcp/McpTexts.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

// Floor for the wait on a reply: a caller's timeout of 200 ms still waits up to 1000 ms.
constexpr int kMinExchangeMs = 1000;
constexpr int kNotificationMs = 5000;
constexpr int kAbortCheckMs = 100;

const QByteArray kSessionHeader = QByteArrayLiteral("Mcp-Session-Id");

// The message among `candidates` that answers request `id`: notifications and requests
// from the server (which carry a "method") and answers to other ids are skipped.
const QJsonObject *answerTo(const QList<QJsonObject> &candidates, qint32 id)
{
    // The result points into the caller's list, so that list must outlive it.
    for (const QJsonObject &message : candidates) {
        if (message.contains(QLatin1String("method")))
            continue;
        const QJsonValue messageId = message.value(QLatin1String("id"));
        // JSON numbers are held as doubles, hence the comparison in that type. An id sent back as
        // the string "3" does not match request 3.
        if (messageId.isDouble() && messageId.toDouble() == double(id))
            return &message;
    }
    return nullptr;
}

// Gives an empty string when "error" is not an object or its "message" is not a string; the
// callers then choose their own text.
QString errorMessageOf(const QJsonObject &answer)
{
    const QJsonValue text = answer.value(QLatin1String("error")).toObject().value(QLatin1String("message"));
    return text.isString() ? text.toString() : QString();
}

// A server's cookies would come back on every later request, to whatever it names: none
// are kept.
class NoCookies : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

} // namespace

McpSseClient::McpSseClient(const McpServerConfig &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
{
    // A redirect would carry the request, headers and all, to another host: it is a failure.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // The network manager takes ownership of the jar, so nothing here deletes it.
    m_network.setCookieJar(new NoCookies(&m_network));
}

McpSseClient::~McpSseClient() = default;

bool McpSseClient::start(int timeoutMs)
{
    // A restart must not send the old session id or show the old tools. The request counter is not
    // reset, so ids go on rising.
    stop();
    QJsonObject init;
    if (!postJsonRpc(QStringLiteral("initialize"), McpJsonRpc::initializeParams(), &init, timeoutMs))
        return false;
    instructions = init.value(QLatin1String("instructions")).toString();

    // The result is ignored: a server that refuses the notification does not fail the start. The
    // wait is capped, so a timeout of 30000 ms becomes 5000 while 3000 stays 3000.
    postNotification(QStringLiteral("notifications/initialized"), {},
                     std::min(timeoutMs, kNotificationMs));
    if (aborted()) {
        lastError = McpTexts::clientStopped();
        return false;
    }

    // A failed tool list does not fail the start either; the client then runs with an empty list,
    // and lastError is cleared below.
    QJsonObject toolList;
    if (postJsonRpc(QStringLiteral("tools/list"), {}, &toolList, timeoutMs))
        tools = McpToolInfo::listFromResult(toolList);
    if (aborted()) {
        lastError = McpTexts::clientStopped();
        tools.clear();
        return false;
    }

    running = true;
    lastError.clear();
    return true;
}

// A failed exchange and an error answer from the server both end as the same failure object,
// carrying lastError as its text.
QJsonObject McpSseClient::callTool(const QString &name, const QJsonObject &arguments, int timeoutMs)
{
    QJsonObject result;
    if (!postJsonRpc(QStringLiteral("tools/call"),
                     McpJsonRpc::toolCallParams(name, arguments), &result, timeoutMs))
        return McpJsonRpc::failure(lastError);
    return McpJsonRpc::toolCallReply(result);
}

// Local reset only, nothing is sent to the server. lastError and instructions keep their values.
void McpSseClient::stop()
{
    running = false;
    m_sessionId.clear();
    tools.clear();
}

QList<QJsonObject> McpSseClient::eventStreamObjects(const QByteArray &body)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : body.split('\n')) {
        if (!line.startsWith("data:"))
            continue;
        QJsonParseError error;
        // mid(5) cuts off "data:" and trimmed() removes the optional space and the CR left by
        // splitting at LF. Lines that do not parse to an object are dropped silently.
        const QJsonDocument doc = QJsonDocument::fromJson(line.mid(5).trimmed(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            objects.append(doc.object());
    }
    return objects;
}

bool McpSseClient::postJsonRpc(const QString &method, const QJsonObject &params, QJsonObject *out,
                               int timeoutMs)
{
    // The id is used up even when the exchange fails, so a retry goes out under a new one.
    const qint32 id = m_nextId++;
    const QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("params"), params}};
    Reply reply;
    if (!exchange(message, method, timeoutMs, &reply))
        return false;

    // A redirect is not followed and its body is not an answer.
    if (reply.status >= 300 && reply.status < 400) {
        lastError = McpTexts::sseHttpError(reply.status, reply.errorText);
        return false;
    }
    if (reply.status > 0 && reply.status < 400 && !reply.body.isEmpty()) {
        QList<QJsonObject> candidates;
        QJsonParseError error;
        // The body's form decides, not its content type: a single JSON object is taken whole,
        // anything else is searched for "data:" lines.
        const QJsonDocument whole = QJsonDocument::fromJson(reply.body, &error);
        if (error.error == QJsonParseError::NoError && whole.isObject())
            candidates.append(whole.object());
        else
            candidates = eventStreamObjects(reply.body);
        const QJsonObject *answer = answerTo(candidates, id);
        if (!answer) {
            lastError = McpTexts::sseInvalidJson(method);
            return false;
        }
        if (answer->contains(QLatin1String("error"))) {
            const QString text = errorMessageOf(*answer);
            lastError = text.isEmpty() ? McpTexts::genericError() : text;
            return false;
        }
        // A "result" that is missing or not an object arrives as an empty object, and the call
        // still succeeds.
        if (out)
            *out = answer->value(QLatin1String("result")).toObject();
        return true;
    }

    // An error status, no status at all, or an empty body. Only an event-stream answer is
    // read here; a plain JSON error body keeps the HTTP text.
    lastError = McpTexts::sseHttpError(reply.status, reply.errorText);
    // The HTTP text set above stands unless a matching answer brings its own error message. A
    // matching answer without "error" counts as success despite the status.
    const QList<QJsonObject> candidates = eventStreamObjects(reply.body);
    const QJsonObject *answer = answerTo(candidates, id);
    if (!answer)
        return false;
    if (answer->contains(QLatin1String("error"))) {
        const QString text = errorMessageOf(*answer);
        if (!text.isEmpty())
            lastError = text;
        return false;
    }
    if (out)
        *out = answer->value(QLatin1String("result")).toObject();
    return true;
}

bool McpSseClient::postNotification(const QString &method, const QJsonObject &params, int timeoutMs)
{
    const QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("params"), params}};
    Reply reply;
    if (!exchange(message, method, timeoutMs, &reply))
        return false;
    if (reply.status >= 200 && reply.status < 300)
        return true;
    lastError = McpTexts::sseHttpError(reply.status, reply.errorText);
    return false;
}

// True means only that the reply finished, not that it succeeded: an error status or a refused
// connection also returns true, and the caller must judge the status.
bool McpSseClient::exchange(const QJsonObject &message, const QString &method, int timeoutMs,
                            Reply *out)
{
    if (m_config.url.trimmed().isEmpty()) {
        lastError = McpTexts::sseUrlEmpty();
        return false;
    }
    if (aborted()) {
        lastError = McpTexts::clientStopped();
        return false;
    }
    QUrl url(m_config.url, QUrl::TolerantMode);
    // The client sends no credentials: a user name or password written into the address
    // would otherwise go out as an authorisation header.
    url.setUserInfo(QString());

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json, text/event-stream"));
    if (!m_sessionId.isEmpty())
        request.setRawHeader(kSessionHeader, m_sessionId.toUtf8());

    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // Owned here, so each return path below deletes the reply.
    std::unique_ptr<QNetworkReply> reply(m_network.post(request, body));

    QEventLoop loop;
    bool timedOut = false;
    bool gaveUp = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // Repeats until the wait ends, because the abort flag is a plain atomic that cannot wake the
    // loop by itself.
    QTimer abortCheck;
    QObject::connect(&abortCheck, &QTimer::timeout, &loop, [&] {
        if (aborted()) {
            gaveUp = true;
            loop.quit();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(std::max(timeoutMs, kMinExchangeMs));
    abortCheck.start(kAbortCheckMs);
    // A reply that has already finished will not signal again, and entering the loop would then
    // wait for the deadline.
    if (!reply->isFinished())
        loop.exec();

    // The reply's state decides, not the flags, so a reply that finishes just as the deadline
    // fires is still used.
    if (!reply->isFinished()) {
        // Closing the connection tells the server the request is gone.
        reply->abort();
        // Only the deadline counts as a timeout; a loop ended by the abort flag or from outside is
        // reported as stopped.
        lastError = gaveUp || !timedOut ? McpTexts::clientStopped() : McpTexts::sseTimeout(method);
        return false;
    }

    out->body = reply->readAll();
    // Taken whatever the status is; a reply without the header leaves the known session id in
    // place.
    const QByteArray session = reply->rawHeader(kSessionHeader);
    if (!session.isEmpty())
        m_sessionId = QString::fromUtf8(session);
    // Without an HTTP response the attribute is invalid and converts to 0, which postJsonRpc()
    // treats as "no status".
    out->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out->errorText = reply->errorString();
    return true;
}
