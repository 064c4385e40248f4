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
        if (entry.contains(QLatin1Char('*')))
            continue;
        if (entry.startsWith(QLatin1String("http://")) || entry.startsWith(QLatin1String("https://")))
            entry = QUrl(entry).host();
        if (!entry.isEmpty() && entry == wanted)
            return true;
    }
    return false;
}

enum class AddressCheck { Allowed, Local, LookupFailed, TimedOut };

// The address rule for the host of `url`, looked up within `waitMs`.
AddressCheck checkAddress(const QUrl &url, int waitMs, QString *error)
{
    const QString host = url.host(QUrl::FullyDecoded);
    if (namedExactly(host))
        return AddressCheck::Allowed;
    QList<QHostAddress> addresses;
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        addresses.append(literal);
    } else {
        bool timedOut = false;
        if (!BlockingHttp::lookUp(host, waitMs, &addresses, error, &timedOut))
            return timedOut ? AddressCheck::TimedOut : AddressCheck::LookupFailed;
    }
    for (const QHostAddress &address : std::as_const(addresses))
        if (AgentWebFetchTool::isLocalAddress(address))
            return AddressCheck::Local;
    return AddressCheck::Allowed;
}

} // namespace

ToolDefinition AgentWebFetchTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("WEB_FETCH"), {QStringLiteral("network.access")},
                                     {}, QStringLiteral("network"), 30000, true);
}

bool AgentWebFetchTool::isLocalAddress(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) {
        const QHostAddress ipv4(v4);
        if (ipv4.isLoopback() || ipv4.isLinkLocal() || ipv4.isMulticast())
            return true;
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
    return (bytes[0] & 0xFE) == 0xFC;
}

QString AgentWebFetchTool::redirectSchemeRefusal(const QUrl &from, const QUrl &to)
{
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
    const auto left = [&] { return int(std::max<qint64>(waitMs - clock.elapsed(), 1)); };
    QString lookupError;
    switch (checkAddress(url, left(), &lookupError)) {
    case AddressCheck::Allowed:
        break;
    case AddressCheck::Local:
        return notAllowlisted(kLocalAddress);
    case AddressCheck::LookupFailed:
        return fetchFailed(lookupError);
    case AddressCheck::TimedOut:
        return ToolResult::fail(504, QStringLiteral("timeout"), QStringLiteral("Fetch timed out"));
    }

    BlockingHttp::Request request;
    request.url = url;
    request.maxBodyBytes = kMaxBytes;
    request.followRedirects = true;
    enum class Refused { None, Scheme, Allowlist, Local, Lookup, TimedOut } refused = Refused::None;
    QString schemeRefusal;
    // Every hop passes the same checks as the first address, before it is followed.
    request.acceptRedirect = [&](const QUrl &from, const QUrl &to) -> QString {
        QString error;
        schemeRefusal = redirectSchemeRefusal(from, to);
        if (!schemeRefusal.isEmpty())
            refused = Refused::Scheme;
        else if (!PrefRuntime::hostAllowedForFetch(to))
            refused = Refused::Allowlist;
        else {
            switch (checkAddress(to, left(), &error)) {
            case AddressCheck::Allowed:
                return QString();
            case AddressCheck::Local:
                refused = Refused::Local;
                break;
            case AddressCheck::LookupFailed:
                refused = Refused::Lookup;
                lookupError = error;
                break;
            case AddressCheck::TimedOut:
                refused = Refused::TimedOut;
                break;
            }
        }
        return QStringLiteral("refused");
    };
    const BlockingHttp::Reply reply = BlockingHttp::send(request, left());
    switch (refused) {
    case Refused::None:
        break;
    case Refused::Scheme:
        return ToolResult::fail(502, QStringLiteral("fetch_failed"), schemeRefusal);
    case Refused::Allowlist:
        return notAllowlisted(kNotAllowlisted);
    case Refused::Local:
        return notAllowlisted(kLocalAddress);
    case Refused::Lookup:
        return fetchFailed(lookupError);
    case Refused::TimedOut:
        return ToolResult::fail(504, QStringLiteral("timeout"), QStringLiteral("Fetch timed out"));
    }
    if (reply.timedOut)
        return ToolResult::fail(504, QStringLiteral("timeout"), QStringLiteral("Fetch timed out"));
    if (reply.status == 0)
        return fetchFailed(reply.errorText.isEmpty() ? QStringLiteral("no reply") : reply.errorText);
    if (reply.status >= 400)
        return ToolResult::fail(reply.status, QStringLiteral("fetch_failed"),
                                QStringLiteral("HTTP %1").arg(reply.status));
    return ToolResult::success({{QStringLiteral("url"), text},
                                {QStringLiteral("content_type"), reply.contentType},
                                {QStringLiteral("markdown"), WebPageText::convert(QString::fromUtf8(reply.body))},
                                {QStringLiteral("bytes"), reply.body.size()}});
}
