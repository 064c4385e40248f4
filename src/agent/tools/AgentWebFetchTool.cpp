/*
 * Fetches one web page and returns its text, following redirects itself so that each target is
 * judged before a connection is made. A call first validates the URL, the user's setting and the
 * allowlist, then loops over hops: look the host up, judge its addresses, send the request to one
 * chosen address, and either stop or move on to the redirect target. All hops draw on one time
 * budget. The final reply becomes either a failure or a result with the converted page.
 */
#include "agent/tools/AgentWebFetchTool.h"

#include "agent/tools/AgentToolSupport.h"
#include "agent/tools/BlockingHttp.h"
#include "agent/tools/WebPageText.h"
#include "settings/PrefRuntime.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QUrl>

namespace {

const char *const kNotAllowlisted = "Host is outside the Fetch Domain allowlist.";
const char *const kLocalAddress =
    "Host resolves to a local or private network address outside the Fetch Domain allowlist.";

// Both refusals share one status and error code, so only the message tells a host missing from the
// list from one refused for its address.
ToolResult notAllowlisted(const char *message)
{
    return ToolResult::fail(403, QStringLiteral("fetch_not_allowlisted"), QString::fromLatin1(message));
}

ToolResult fetchFailed(const QString &why)
{
    return ToolResult::fail(502, QStringLiteral("fetch_failed"), QStringLiteral("Fetch failed: %1").arg(why));
}

// The user named this very host: then it may be local.
bool namedExactly(const QString &host)
{
    const QString wanted = host.trimmed().toLower();
    for (const QString &raw : PrefRuntime::fetchDomainAllowlist()) {
        QString entry = raw.trimmed().toLower();
        // A wildcard may cover a local host without the user having thought of it, so such an
        // entry never counts as naming one.
        if (entry.contains(QLatin1Char('*')))
            continue;
        // An entry written as a full URL is reduced to its host, which drops scheme, port and path
        // before the comparison.
        if (entry.startsWith(QLatin1String("http://")) || entry.startsWith(QLatin1String("https://")))
            entry = QUrl(entry).host();
        if (!entry.isEmpty() && entry == wanted)
            return true;
    }
    return false;
}

enum class AddressCheck { Allowed, Local, LookupFailed, TimedOut };

// Looks the host of `url` up once and judges every address it has; `pinned` receives the
// one to connect to.
AddressCheck checkAddress(const AgentWebFetchTool::Resolver &resolve, const QUrl &url, int waitMs,
                          QHostAddress *pinned, QString *error)
{
    const QString host = url.host(QUrl::FullyDecoded);
    QList<QHostAddress> addresses;
    // A host that is already an IP address parses here and needs no look-up, but it still goes
    // through the same judgement below.
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        addresses.append(literal);
    } else {
        bool timedOut = false;
        if (!resolve(host, waitMs, &addresses, error, &timedOut))
            return timedOut ? AddressCheck::TimedOut : AddressCheck::LookupFailed;
        // A look-up can succeed and still give nothing. Stopping here also keeps constFirst()
        // below from running on an empty list.
        if (addresses.isEmpty())
            return AddressCheck::LookupFailed;
    }
    if (!namedExactly(host)) {
        // One local address is enough to refuse the host, even when the others are public, so the
        // choice made below cannot land on a local one.
        for (const QHostAddress &address : std::as_const(addresses))
            if (AgentWebFetchTool::isLocalAddress(address))
                return AddressCheck::Local;
    }
    *pinned = addresses.constFirst();
    // The first IPv4 address wins, otherwise the first address of any kind stays. With the list
    // v6, v4-a, v4-b the connection goes to v4-a.
    for (const QHostAddress &address : std::as_const(addresses)) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            *pinned = address;
            break;
        }
    }
    return AddressCheck::Allowed;
}

// The request for `url` sent to `address`: the server still sees the name it was asked by,
// in the Host header and, for https, in the certificate check.
BlockingHttp::Request pinnedRequest(const QUrl &url, const QHostAddress &address)
{
    BlockingHttp::Request request;
    request.url = url;
    // With the address in the URL no second name look-up takes place when connecting. Scheme,
    // port, path and query stay as they were.
    request.url.setHost(address.toString());
    QString host = url.host(QUrl::FullyEncoded);
    // QUrl gives an IPv6 host without its brackets, but a Host header needs them to keep the
    // address apart from the port.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    // port() is -1 when the URL names none. A URL with port 8080 gives "host:8080", one without
    // gives just "host".
    if (url.port() != -1)
        host += QLatin1Char(':') + QString::number(url.port());
    request.headers.append({QByteArrayLiteral("Host"), host.toUtf8()});
    // The URL now holds an address, so the certificate has to be checked against the original name
    // instead.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        request.peerVerifyName = url.host(QUrl::FullyDecoded);
    // HTTP/2 carries the host in its :authority pseudo-header, while the pinning here relies on
    // the Host header set above.
    request.allowHttp2 = false;
    request.maxBodyBytes = AgentWebFetchTool::kMaxBytes;
    return request;
}

// Other 3xx statuses, such as 304, are not followed and count as a final answer.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

ToolResult timedOutResult()
{
    return ToolResult::fail(504, QStringLiteral("timeout"), QStringLiteral("Fetch timed out"));
}

} // namespace

// An empty std::function would throw when called, so a missing resolver is replaced by the real
// look-up here and execute() can call m_resolve unchecked.
AgentWebFetchTool::AgentWebFetchTool(Resolver resolve)
    : m_resolve(resolve ? std::move(resolve) : Resolver(&BlockingHttp::lookUp))
{
}

ToolDefinition AgentWebFetchTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("WEB_FETCH"), {QStringLiteral("network.access")},
                                     {}, QStringLiteral("network"), 30000, true);
}

bool AgentWebFetchTool::isLocalAddress(const QHostAddress &address)
{
    bool mapped = false;
    // The flag becomes true for a plain IPv4 address as well as for an IPv4-mapped IPv6 one, so
    // both forms are judged by the same IPv4 rules.
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) {
        const QHostAddress ipv4(v4);
        if (ipv4.isLoopback() || ipv4.isLinkLocal() || ipv4.isMulticast())
            return true;
        // Compares only the leading network bits. For 0xAC100000 with 12 bits both sides are
        // shifted by 20: 0xAC1F0001 gives 0xAC1 and matches, 0xAC200000 gives 0xAC2 and does not.
        const auto in = [v4](quint32 net, int bits) { return (v4 >> (32 - bits)) == (net >> (32 - bits)); };
        return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0xAC100000, 12)
            || in(0xC0A80000, 16);
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return true; // nothing we can judge: refuse
    if (address.isLoopback() || address.isLinkLocal() || address.isMulticast()
        || address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    // The mask ignores the lowest bit, so first bytes 0xFC and 0xFD both match: the unique local
    // range fc00::/7.
    return (bytes[0] & 0xFE) == 0xFC;
}

QString AgentWebFetchTool::redirectSchemeRefusal(const QUrl &from, const QUrl &to)
{
    // Only the step down from https is refused. Going from http to https, or from http to http,
    // returns an empty string.
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("Refused redirect from https to http");
    return QString();
}

ToolResult AgentWebFetchTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    const QJsonValue urlValue = arguments.value(QLatin1String("url"));
    const QString text = urlValue.isString() ? urlValue.toString().trimmed() : QString();
    const QUrl url(text, QUrl::TolerantMode);
    // QUrl stores the scheme in lower case, so "HTTPS" typed by the caller passes these
    // comparisons too.
    if (text.isEmpty() || !url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return ToolResult::fail(400, QStringLiteral("invalid_url"), QStringLiteral("url must be http(s)"));
    if (!PrefRuntime::webFetchEnabled())
        return ToolResult::fail(403, QStringLiteral("web_fetch_disabled"),
                                QStringLiteral("Web Fetch is disabled in Settings."));
    if (!PrefRuntime::hostAllowedForFetch(url))
        return notAllowlisted(kNotAllowlisted);

    const int waitMs = BlockingHttp::waitMs(context.remainingMs());
    QElapsedTimer clock;
    clock.start();
    // What remains of the single budget, shared by look-ups and requests on all hops. With 5000 ms
    // granted and 5200 elapsed it gives 1, never zero or a negative wait.
    const auto left = [&] { return int(std::max<qint64>(waitMs - clock.elapsed(), 1)); };

    // Every hop: its target judged, its host looked up once, the connection pinned to an
    // address that passed.
    QUrl current = url;
    BlockingHttp::Reply reply;
    for (int hop = 0;; ++hop) {
        QString lookupError;
        QHostAddress address;
        switch (checkAddress(m_resolve, current, left(), &address, &lookupError)) {
        // This break leaves only the switch; the hop goes on with the address that passed.
        case AddressCheck::Allowed:
            break;
        case AddressCheck::Local:
            return notAllowlisted(kLocalAddress);
        case AddressCheck::LookupFailed:
            return fetchFailed(lookupError);
        case AddressCheck::TimedOut:
            return timedOutResult();
        }
        reply = BlockingHttp::send(pinnedRequest(current, address), left());
        if (reply.timedOut)
            return timedOutResult();
        // This break ends the loop. A redirect status without a Location is taken as the final
        // answer.
        if (!isRedirect(reply.status) || reply.location.isEmpty())
            break;
        // hop counts the redirects already followed. With a limit of 10, the redirect answered at
        // hop 10 fails, so at most 11 requests are sent.
        if (hop >= kMaxRedirects)
            return fetchFailed(QStringLiteral("too many redirects"));
        // Location may be relative: "/b" keeps the current scheme and host and replaces the path.
        const QUrl next = current.resolved(QUrl::fromEncoded(reply.location, QUrl::TolerantMode));
        if (!next.isValid() || next.host().isEmpty()
            || (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https")))
            return fetchFailed(QStringLiteral("redirect to an unusable address"));
        const QString schemeRefusal = redirectSchemeRefusal(current, next);
        if (!schemeRefusal.isEmpty())
            return ToolResult::fail(502, QStringLiteral("fetch_failed"), schemeRefusal);
        // The allowlist is asked again for each target, since a permitted host may redirect to one
        // that is not. The address check follows at the top of the next round.
        if (!PrefRuntime::hostAllowedForFetch(next))
            return notAllowlisted(kNotAllowlisted);
        current = next;
    }
    // Status 0 means that no HTTP answer arrived, so the transport's error text is used if there
    // is one.
    if (reply.status == 0)
        return fetchFailed(reply.errorText.isEmpty() ? QStringLiteral("no reply") : reply.errorText);
    if (reply.status >= 400)
        return ToolResult::fail(reply.status, QStringLiteral("fetch_failed"),
                                QStringLiteral("HTTP %1").arg(reply.status));
    // The url is the one asked for, not the last redirect target, and bytes counts the raw body
    // before its conversion to text.
    return ToolResult::success({{QStringLiteral("url"), text},
                                {QStringLiteral("content_type"), reply.contentType},
                                {QStringLiteral("markdown"), WebPageText::convert(QString::fromUtf8(reply.body))},
                                {QStringLiteral("bytes"), reply.body.size()}});
}
