/*
 * Runs one web search and returns the hits in a common JSON shape whichever service answered. A
 * call checks the search term and the user's setting, then picks a path by the configured
 * provider: a JSON API that needs a key, or DuckDuckGo's HTML page, which is scraped with a
 * regular expression. Both paths build a request, send it within the call's remaining time and
 * pass their hits to the same result builder. The helpers at the top look after encoding, key
 * protection and link clean-up.
 */
#include "agent/tools/AgentWebSearchTool.h"

#include "agent/tools/AgentToolSupport.h"
#include "agent/tools/BlockingHttp.h"
#include "agent/tools/WebPageText.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Applies to both search paths. The API requests also ask for 8 hits, but the cap holds even if a
// service sends more.
constexpr int kMaxResults = 8;

// The explanation is optional: when it is missing or not a string the search still runs, and the
// result carries an empty one.
QString explanationOf(const QJsonObject &arguments)
{
    const QJsonValue value = arguments.value(QLatin1String("explanation"));
    return value.isString() ? value.toString() : QString();
}

// A missing or non-string field becomes an empty string, so one odd item neither fails the search
// nor changes the shape of the results.
QString stringField(const QJsonObject &item, const char *key)
{
    const QJsonValue value = item.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// The key may only travel encrypted, or to this machine.
bool keyMayTravelTo(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    // Plain http passes only for a loopback address written as a number. A name such as
    // "localhost" does not parse as an address and is refused.
    return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

// `pairs` as a query string, every value percent-encoded here: a "+" left as it is would
// reach the service as a blank.
QUrl withQuery(const QString &base, const QString &path,
               const QList<QPair<QString, QString>> &pairs)
{
    QUrl url(base + path);
    QByteArray query;
    for (const auto &pair : pairs) {
        if (!query.isEmpty())
            query += '&';
        // The term "C++ & Qt" becomes C%2B%2B%20%26%20Qt, so neither its plus signs nor its
        // ampersand can be read as query syntax.
        query += QUrl::toPercentEncoding(pair.first) + '=' + QUrl::toPercentEncoding(pair.second);
    }
    // The query is already encoded, and strict mode takes it as such without trying to repair it.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

// Shared by all providers, so a caller can read the same keys whichever service answered. The
// count is that of the hits returned, not of those the service found.
ToolResult resultsData(const QString &term, const QString &provider, const QString &explanation,
                       const QJsonArray &results)
{
    return ToolResult::success({{QStringLiteral("search_term"), term},
                                {QStringLiteral("provider"), provider},
                                {QStringLiteral("explanation"), explanation},
                                {QStringLiteral("results"), results},
                                {QStringLiteral("count"), results.size()}});
}

ToolResult timedOut()
{
    return ToolResult::fail(504, QStringLiteral("timeout"), QStringLiteral("Web search timed out"));
}

// A DuckDuckGo link as the page writes it made usable: entities decoded, a scheme given
// to protocol-relative links, and the service's redirect links unwrapped. Empty when the
// outcome is no absolute http(s) address.
QString usableDdgUrl(const QString &href)
{
    // Has to come first: in the page's source the ampersands between query items are written as
    // &amp;, and QUrlQuery could not split the items properly with those in place.
    QString text = WebPageText::decodeEntities(href);
    if (text.startsWith(QLatin1String("//")))
        text.prepend(QLatin1String("https:"));
    QUrl url(text);
    // Only the path is compared, so a redirect link without a host is unwrapped as well. With
    // uddg=https%3A%2F%2Fexample.org%2Fa the decoded value replaces the whole link, and the other
    // query items are dropped.
    if (url.path() == QLatin1String("/l/")) {
        const QUrlQuery query(url);
        if (query.hasQueryItem(QStringLiteral("uddg")))
            url = QUrl(query.queryItemValue(QStringLiteral("uddg"), QUrl::FullyDecoded));
    }
    const QString scheme = url.scheme();
    // Runs after the unwrapping, so the target taken from uddg has to pass too. Relative links and
    // schemes such as javascript end here.
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

AgentWebSearchTool::AgentWebSearchTool(AppSettings *settings, WebSearchEndpoints endpoints)
    : m_settings(settings)
    , m_endpoints(std::move(endpoints))
{
}

ToolDefinition AgentWebSearchTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("WEB_SEARCH"), {QStringLiteral("network.access")},
                                     {}, QStringLiteral("network"), 30000, true);
}

ToolResult AgentWebSearchTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    const QJsonValue termValue = arguments.value(QLatin1String("search_term"));
    const QString term = termValue.isString() ? termValue.toString().trimmed() : QString();
    if (term.isEmpty())
        return ToolResult::fail(400, QStringLiteral("invalid_input"), QStringLiteral("search_term required"));
    if (!PrefRuntime::webSearchEnabled())
        return ToolResult::fail(403, QStringLiteral("web_search_disabled"),
                                QStringLiteral("Web Search is disabled in Settings."));
    // Any value other than "brave" or "serpapi" ends up at DuckDuckGo, as do missing settings.
    const QString provider = m_settings ? m_settings->webSearchProvider() : QStringLiteral("ddg");
    if (provider == QLatin1String("brave") || provider == QLatin1String("serpapi")) {
        const QString key = m_settings ? m_settings->webSearchApiKey() : QString();
        // A key made only of blanks counts as missing. The call fails here instead of quietly
        // switching to the service that needs no key, so the user learns what to set.
        if (key.trimmed().isEmpty())
            return ToolResult::fail(400, QStringLiteral("missing_api_key"),
                                    QStringLiteral("Set a Web Search API key in Settings \u2192 Network"));
        return searchViaApi(provider, term, key, explanationOf(arguments), context);
    }
    return searchViaDdg(term, arguments, context);
}

ToolResult AgentWebSearchTool::searchViaApi(const QString &provider, const QString &term,
                                            const QString &key, const QString &explanation,
                                            const ToolExecutionContext &context)
{
    // This one flag decides the endpoint, where the key goes, where the hits lie in the reply and
    // what their fields are called. Another API provider would need a branch at each of those
    // places.
    const bool brave = provider == QLatin1String("brave");
    BlockingHttp::Request request;
    if (brave) {
        request.url = withQuery(m_endpoints.brave, QStringLiteral("/res/v1/web/search"),
                                {{QStringLiteral("q"), term}, {QStringLiteral("count"), QStringLiteral("8")}});
        // Brave takes the key in a header, so its URL stays free of it; SerpAPI below takes it as
        // a query item, which makes that whole URL a secret.
        request.headers = {{"Accept", "application/json"}, {"X-Subscription-Token", key.toUtf8()}};
    } else {
        request.url = withQuery(m_endpoints.serpapi, QStringLiteral("/search.json"),
                                {{QStringLiteral("q"), term},
                                 {QStringLiteral("api_key"), key},
                                 {QStringLiteral("engine"), QStringLiteral("google")},
                                 {QStringLiteral("num"), QStringLiteral("8")}});
    }
    const QString failed = QStringLiteral("Search API failed (%1)");
    // Tested before anything is sent, as an endpoint can be replaced through the constructor. The
    // 0 in the message stands for no HTTP status at all.
    if (!keyMayTravelTo(request.url))
        return ToolResult::fail(502, QStringLiteral("search_failed"), failed.arg(0));
    // Only fixed texts leave here: the URL and Qt's error text may hold the key.
    const BlockingHttp::Reply reply = BlockingHttp::send(request, BlockingHttp::waitMs(context.remainingMs()));
    if (reply.timedOut)
        return timedOut();
    // A failed connection leaves the body empty and is caught here too. The service's own status
    // appears only in the text: a 429 is reported as code 502 with "Search API failed (429)".
    if (reply.status >= 400 || reply.body.isEmpty())
        return ToolResult::fail(502, QStringLiteral("search_failed"), failed.arg(reply.status));

    // A body that is not a JSON object gives an empty root, which leads to a successful result
    // with no hits.
    const QJsonObject root = QJsonDocument::fromJson(reply.body).object();
    // Brave nests its hits under web.results, SerpAPI has them at the top level. A missing level
    // reads as an empty array.
    const QJsonArray items = brave ? root.value(QLatin1String("web")).toObject().value(QLatin1String("results")).toArray()
                                   : root.value(QLatin1String("organic_results")).toArray();
    QJsonArray results;
    for (const QJsonValue &value : items) {
        if (results.size() >= kMaxResults)
            break;
        const QJsonObject item = value.toObject();
        // Maps each provider's field names onto title, url and snippet, so Brave's "description"
        // and SerpAPI's "snippet" end up under the same key.
        results.append(QJsonObject{{QStringLiteral("title"), stringField(item, "title")},
                                   {QStringLiteral("url"), stringField(item, brave ? "url" : "link")},
                                   {QStringLiteral("snippet"), stringField(item, brave ? "description" : "snippet")}});
    }
    return resultsData(term, provider, explanation, results);
}

ToolResult AgentWebSearchTool::searchViaDdg(const QString &term, const QJsonObject &arguments,
                                            const ToolExecutionContext &context)
{
    BlockingHttp::Request request;
    request.method = "POST";
    request.url = QUrl(m_endpoints.ddg + QStringLiteral("/html/"));
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // The body is form data, so the term is encoded here as well: an "&" in it would otherwise
    // start a new field.
    request.body = "q=" + QUrl::toPercentEncoding(term);
    const BlockingHttp::Reply reply = BlockingHttp::send(request, BlockingHttp::waitMs(context.remainingMs()));
    if (reply.timedOut)
        return timedOut();
    if (reply.status >= 400 || reply.body.isEmpty())
        return ToolResult::fail(502, QStringLiteral("search_failed"),
                                QStringLiteral("Search request failed (%1)").arg(reply.status));
    // Hits from this path carry only title and url, with no snippet. A page without any matching
    // link gives a success with count 0.
    return resultsData(term, QStringLiteral("ddg"), explanationOf(arguments),
                       parseDdgResults(QString::fromUtf8(reply.body)));
}

QJsonArray AgentWebSearchTool::parseDdgResults(const QString &html)
{
    // Matches links whose class contains result__a and comes before href. The first group is the
    // address, the second the title, which may span several lines and ends at the nearest closing
    // tag.
    static const QRegularExpression anchor(
        QStringLiteral("<a[^>]*class=\"[^\"]*result__a[^\"]*\"[^>]*href=\"([^\"]+)\"[^>]*>(.*?)</a>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QJsonArray results;
    QRegularExpressionMatchIterator it = anchor.globalMatch(html);
    // Counts the hits kept, not the links seen: an unusable link is skipped and the next one can
    // still fill its place.
    while (it.hasNext() && results.size() < kMaxResults) {
        const QRegularExpressionMatch match = it.next();
        const QString url = usableDdgUrl(match.captured(1));
        if (url.isEmpty())
            continue;
        QString title = match.captured(2);
        // Tags go before the entities are decoded. In the other order a title containing &lt;b&gt;
        // would turn into a real-looking tag and lose that part of its text.
        title.remove(tag);
        results.append(QJsonObject{{QStringLiteral("title"), WebPageText::decodeEntities(title.trimmed()).trimmed()},
                                   {QStringLiteral("url"), url}});
    }
    return results;
}
