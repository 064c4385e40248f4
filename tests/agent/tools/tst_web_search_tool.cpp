/*
 * Tests the web search tool with its three providers (ddg, brave, serpapi) all pointed at one fake
 * server, which tells them apart by method and path. Settings live in a temporary file, and init()
 * restores the switch, the provider, the key, the routes and the log before each test and data
 * row. The tests follow a search from the checks made before any request, through the exact
 * request sent, to the results or error read from the reply. One test runs the tool through the
 * registry and looks for the API key in results and log lines; the wait rule and the ddg page
 * parser are tested directly, without the server.
 */
#include "support/FakeWebServer.h"
#include "support/TestSupport.h"

#include "agent/tools/AgentWebSearchTool.h"
#include "agent/tools/BlockingHttp.h"
#include "core/AppLog.h"
#include "core/EventBus.h"
#include "settings/AppSettings.h"
#include "tools/ToolRegistry.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A distinctive value, so that keyStaysOut() can find it by a plain text search.
const QString kKey = QStringLiteral("wsk-SECRET-7f3a");

// Needs VORLIX_SOURCE_DIR in the environment. A file that cannot be opened gives empty bytes, so
// the problem shows up later as a failed search or missing results, not as an open error.
QByteArray fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/agent/tools/data/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The body passes through a QString because JSON strings hold text, so it should be valid UTF-8.
// The delay is left out unless it is positive.
QJsonObject answer(int status, const QByteArray &body, int delayMs = 0)
{
    QJsonObject a{{"status", status}, {"body", QString::fromUtf8(body)}};
    if (delayMs > 0)
        a.insert("delay_ms", delayMs);
    return a;
}

QString anchor(const QString &href, const QString &title, const QString &cls = QStringLiteral("result__a"))
{
    // The three values go in with one arg() call, which does not look for place markers inside
    // inserted text. With chained calls the "%3A%2F%2F" in the redirect row's link would be taken
    // for markers and spoiled. Nothing is escaped here; a caller writes "&amp;" where the page
    // should have it.
    return QStringLiteral("<a rel=\"nofollow\" class=\"%1\" href=\"%2\">%3</a>\n").arg(cls, href, title);
}

// Writes a raw provider value, as an older file or a hand edit leaves it.
struct RawSettings : AppSettings
{
    using AppSettings::writeValue;
};

} // namespace

class TestWebSearchTool : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Created in initTestCase(), once the path of the settings file is in the environment.
    std::unique_ptr<RawSettings> m_settings;
    FakeWebServer m_web;

    // Needs a running server, since the base address contains its port. The settings object stays
    // owned by the test.
    AgentWebSearchTool tool() const
    {
        const QString base = m_web.url(QString());
        return AgentWebSearchTool(m_settings.get(), WebSearchEndpoints{base, base, base});
    }

    ToolResult search(const QString &term, qint64 deadlineMs = 0)
    {
        ToolExecutionContext context;
        context.deadlineMs = deadlineMs;
        // The explanation does not matter for the search itself; checks() verifies that it comes
        // back in the result.
        return tool().execute({{"search_term", term}, {"explanation", "why"}}, context);
    }

    void useProvider(const QString &provider, const QString &key)
    {
        // Written raw so that values such as " Brave " or "google" reach the tool as they stand.
        m_settings->writeValue(QStringLiteral("network/webSearchProvider"), provider);
        m_settings->setWebSearchApiKey(key);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before the settings object is made, so that the tests work on a file in the
        // temporary directory and not on the user's own settings.
        qputenv("VORLIX_SETTINGS_INI", m_dir.filePath(QStringLiteral("settings.ini")).toUtf8());
        m_settings = std::make_unique<RawSettings>();
        QString error;
        QVERIFY2(m_web.start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        // The settings go before the variable that names their file, the reverse of the order in
        // which they were set up.
        m_settings.reset();
        qunsetenv("VORLIX_SETTINGS_INI");
    }

    void init()
    {
        m_settings->setPreference(QStringLiteral("web_search_tool_enabled"), true);
        // The default for each test is the provider that needs no key.
        useProvider(QStringLiteral("ddg"), QString());
        // Route keys hold method and path without the query; the queries themselves are checked in
        // apiRequests().
        m_web.setRoutes({{"POST /html/", answer(200, fixture("ddg.html"))},
                         {"GET /res/v1/web/search", answer(200, fixture("brave.json"))},
                         {"GET /search.json", answer(200, fixture("serpapi.json"))}});
        m_web.clearLog();
    }

    void checks_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("result"); // message, or the provider that answered

        // Blank term and disabled switch together give the term's error, so the term is checked
        // first.
        QTest::newRow("blank term, switch off") << "  " << false << "ddg" << "" << 400 << "invalid_input"
                                                << "search_term required";
        QTest::newRow("switch off") << "qt" << false << "ddg" << "" << 403 << "web_search_disabled"
                                    << "Web Search is disabled in Settings.";
        const QString missing = QStringLiteral("Set a Web Search API key in Settings \u2192 Network");
        // The provider is recognised despite capitals and blanks; otherwise it would fall back to
        // ddg, as "google" does below, and no key would be asked for.
        QTest::newRow("Brave with blanks, no key") << "qt" << true << " Brave " << "" << 400 << "missing_api_key"
                                                   << missing;
        // A key made of blanks counts as no key.
        QTest::newRow("serpapi, blank key") << "qt" << true << "serpapi" << "   " << 400 << "missing_api_key"
                                            << missing;
        QTest::newRow("brave with key") << "qt" << true << " Brave " << kKey << 200 << "" << "brave";
        QTest::newRow("google reads as ddg") << "qt" << true << "google" << "" << 200 << "" << "ddg";
        QTest::newRow("ddg needs no key") << "qt" << true << "ddg" << "" << 200 << "" << "ddg";
    }

    void checks()
    {
        QFETCH(QString, term);
        QFETCH(bool, enabled);
        QFETCH(QString, provider);
        QFETCH(QString, key);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, result);
        m_settings->setPreference(QStringLiteral("web_search_tool_enabled"), enabled);
        useProvider(provider, key);
        const ToolResult r = search(term);
        QCOMPARE(r.status, status);
        QCOMPARE(r.errorCode, code);
        if (status == 200) {
            QCOMPARE(r.data.value("provider").toString(), result);
            QCOMPARE(r.data.value("search_term").toString(), term.trimmed());
            QCOMPARE(r.data.value("explanation").toString(), QStringLiteral("why"));
        } else {
            QCOMPARE(r.errorMessage, result);
            // The checks have to finish before anything is sent over the network.
            QVERIFY(m_web.requests().isEmpty());
        }
    }

    void ddgRequest()
    {
        const ToolResult r = search(QStringLiteral("c++ & \u00fc"));
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
        const QList<QJsonObject> requests = m_web.requests();
        // Qt may send the one request again on a fresh connection; never a different one.
        QVERIFY(!requests.isEmpty());
        // Compares whole requests, headers and body included, so a repeat has to match the first
        // in each field.
        QCOMPARE(requests.last(), requests.first());
        QCOMPARE(requests[0].value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(requests[0].value("target").toString(), QStringLiteral("/html/"));
        // The form value is percent-encoded from UTF-8: "+" becomes %2B, the blank %20 and the u
        // umlaut the two bytes %C3%BC. A bare "+" would be read as a blank in a form.
        QCOMPARE(requests[0].value("body").toString(), QStringLiteral("q=c%2B%2B%20%26%20%C3%BC"));
        const QJsonObject headers = requests[0].value("headers").toObject();
        QCOMPARE(headers.value("content-type").toString(), QStringLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(headers.value("user-agent").toString(), QStringLiteral("VorlixAgent/0.1"));
        // The fixture page, links made usable.
        const QJsonArray results = r.data.value("results").toArray();
        QCOMPARE(r.data.value("count").toInt(), 2);
        // Comparing whole objects also shows that a ddg result has no "snippet" field, unlike the
        // other two providers.
        QCOMPARE(results[0].toObject(), (QJsonObject{{"title", "Standard C++"}, {"url", "https://isocpp.org/"}}));
        QCOMPARE(results[1].toObject(),
                 (QJsonObject{{"title", "cppreference & more"}, {"url", "https://en.cppreference.com/w/"}}));
    }

    void apiRequests_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("keyHeader");

        QTest::newRow("brave") << "brave" << "/res/v1/web/search?q=a%2Bb%20c&count=8" << true;
        // Serpapi takes the key in the query where brave takes it in a header, hence the false in
        // the last column.
        QTest::newRow("serpapi") << "serpapi" << "/search.json?q=a%2Bb%20c&api_key=" + kKey + "&engine=google&num=8"
                                 << false;
    }

    void apiRequests()
    {
        QFETCH(QString, provider);
        QFETCH(QString, target);
        QFETCH(bool, keyHeader);
        useProvider(provider, kKey);
        const ToolResult r = search(QStringLiteral("a+b c"));
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
        const QList<QJsonObject> requests = m_web.requests();
        // Qt may send the one request again on a fresh connection; never a different one.
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.last(), requests.first());
        QCOMPARE(requests[0].value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(requests[0].value("target").toString(), target);
        const QJsonObject headers = requests[0].value("headers").toObject();
        QCOMPARE(headers.value("user-agent").toString(), QStringLiteral("VorlixAgent/0.1"));
        // A missing header reads as an empty string, so for serpapi this also shows that the key
        // is not sent in brave's header.
        QCOMPARE(headers.value("x-subscription-token").toString(), keyHeader ? kKey : QString());
        if (keyHeader)
            QCOMPARE(headers.value("accept").toString(), QStringLiteral("application/json"));
    }

    void braveReplies()
    {
        useProvider(QStringLiteral("brave"), kKey);
        const ToolResult r = search(QStringLiteral("qt"));
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
        const QJsonArray results = r.data.value("results").toArray();
        // Equals the count=8 in the request.
        QCOMPARE(results.size(), 8);
        QCOMPARE(r.data.value("count").toInt(), 8);
        QCOMPARE(results[0].toObject(), (QJsonObject{{"title", "Result 0"}, {"url", "https://example.com/0"},
                                                     {"snippet", "About 0"}}));
        // The snippet must be present as an empty string. An absent field would compare as
        // undefined and fail, so users of the result can rely on the field for this provider.
        QCOMPARE(results[1].toObject().value("snippet"), QJsonValue(QString()));
        QCOMPARE(results[7].toObject().value("title").toString(), QStringLiteral("Result 7"));
    }

    void serpapiReplies()
    {
        useProvider(QStringLiteral("serpapi"), kKey);
        const ToolResult r = search(QStringLiteral("qt"));
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
        const QJsonArray results = r.data.value("results").toArray();
        QCOMPARE(results.size(), 3);
        QCOMPARE(results[0].toObject(), (QJsonObject{{"title", "First"}, {"url", "https://example.org/1"},
                                                     {"snippet", "One snippet"}}));
        // As with brave, a result without a snippet still carries the field as an empty string.
        QCOMPARE(results[2].toObject().value("snippet"), QJsonValue(QString()));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        QTest::newRow("brave 500") << "brave" << answer(500, "oops") << 502 << "Search API failed (500)";
        // Status 200 with an empty body is still a failure, and the message keeps the 200 from the
        // reply.
        QTest::newRow("brave empty") << "brave" << answer(200, "") << 502 << "Search API failed (200)";
        // 0 stands in the message when the connection closed before an HTTP status arrived. The
        // tool's own status is 502 in each failing row, whatever the server said.
        QTest::newRow("serpapi closed") << "serpapi" << QJsonObject{{"close", true}} << 502 << "Search API failed (0)";
        QTest::newRow("ddg 500") << "ddg" << answer(500, "oops") << 502 << "Search request failed (500)";
        QTest::newRow("ddg closed") << "ddg" << QJsonObject{{"close", true}} << 502 << "Search request failed (0)";
        // A body that is not empty but cannot be read as JSON counts as a search without results,
        // not as an error.
        QTest::newRow("not json") << "brave" << answer(200, "<html>busy</html>") << 200 << "";
    }

    void failures()
    {
        QFETCH(QString, provider);
        QFETCH(QJsonObject, reply);
        QFETCH(int, status);
        QFETCH(QString, message);
        useProvider(provider, kKey);
        // The same reply sits on each route, so the table need not know which one a provider uses.
        m_web.setRoutes({{"POST /html/", reply}, {"GET /res/v1/web/search", reply}, {"GET /search.json", reply}});
        const ToolResult r = search(QStringLiteral("qt"));
        QCOMPARE(r.status, status);
        if (status == 200) {
            QCOMPARE(r.data.value("count").toInt(), 0);
            QCOMPARE(r.data.value("results").toArray().size(), 0);
            return;
        }
        QCOMPARE(r.errorCode, QStringLiteral("search_failed"));
        QCOMPARE(r.errorMessage, message);
        // A failed search carries no partial data.
        QVERIFY(r.data.isEmpty());
    }

    void slowReplyTimesOut()
    {
        m_web.setRoutes({{"POST /html/", answer(200, fixture("ddg.html"), 4000)}});
        // The reply comes after 4000 ms, later than the deadline and later than the 1000 ms
        // minimum wait checked in waitRule(), so the timeout is certain to come first.
        const ToolResult r = search(QStringLiteral("qt"), QDateTime::currentMSecsSinceEpoch() + 400);
        QCOMPARE(r.status, 504);
        QCOMPARE(r.errorCode, QStringLiteral("timeout"));
        QCOMPARE(r.errorMessage, QStringLiteral("Web search timed out"));
    }

    void waitRule_data()
    {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<int>("wait");
        // The values are cast because Qt Test requires a cell's type to match its column exactly;
        // a plain 3000 would be an int.
        QTest::newRow("3 s left") << qint64(3000) << 3000;
        // Short waits are raised to 1000 ms, so a request may outlast its deadline by a little:
        // here by 600 ms.
        QTest::newRow("400 ms left") << qint64(400) << 1000;
        QTest::newRow("no deadline") << qint64(-1) << 25000;
        // Zero is treated like a negative value and gives the 25000 ms default, not an immediate
        // timeout.
        QTest::newRow("none left") << qint64(0) << 25000;
    }

    void waitRule()
    {
        QFETCH(qint64, remaining);
        QFETCH(int, wait);
        QCOMPARE(BlockingHttp::waitMs(remaining), wait);
    }

    // The key travels in SerpAPI's query; it must not come back in a result or a log line.
    void keyStaysOut()
    {
        EventBus bus;
        // Going through the registry brings its handling of the call under test too, including
        // what is logged on the way.
        ToolRegistry registry(nullptr, &bus, nullptr);
        const QString base = m_web.url(QString());
        QVERIFY(registry.registerTool(
            std::make_unique<AgentWebSearchTool>(m_settings.get(), WebSearchEndpoints{base, base, base})));
        QMutex mutex;
        QStringList lines;
        // The direct connection runs the lambda in the thread that logs, at the moment of logging,
        // so no event loop is needed to collect the lines. Since that may be another thread, the
        // list is guarded by the mutex.
        const QMetaObject::Connection c = QObject::connect(
            AppLog::instance(), &AppLog::lineAppended, AppLog::instance(),
            [&](const QString &, const QString &line) {
                QMutexLocker lock(&mutex);
                lines.append(line);
            },
            Qt::DirectConnection);
        useProvider(QStringLiteral("serpapi"), kKey);
        QStringList seen;
        // Two ways for the key to leak: a server that echoes it in an error body, and a closed
        // connection, where the error comes from the network layer that knows the full address.
        for (const QJsonObject &reply : {answer(500, "api_key=" + kKey.toUtf8()), QJsonObject{{"close", true}}}) {
            m_web.setRoutes({{"GET /search.json", reply}});
            const ToolResult r = registry.invoke(QStringLiteral("WebSearch"), {{"search_term", "qt"}});
            QCOMPARE(r.status, 502);
            // Collects the message, the data and the structured error, since the key could appear
            // in any one of them.
            seen << r.errorMessage << QString::fromUtf8(QJsonDocument(r.data).toJson())
                 << QString::fromUtf8(QJsonDocument(r.error.toJson()).toJson());
        }
        QObject::disconnect(c);
        // Qt sends a request again, once, when the connection closes before any byte came.
        QVERIFY(m_web.requests().size() >= 2);
        // Logging from another thread may still be finishing its append.
        QMutexLocker lock(&mutex);
        // Without at least one captured line the search below would say nothing about the log.
        QVERIFY(!lines.isEmpty());
        for (const QString &text : seen + lines)
            QVERIFY2(!text.contains(kKey), qPrintable(text));
    }

    void ddgParse_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QJsonArray>("expected");

        // The class attribute is a list of names; the wanted one may stand anywhere in it, and as
        // a whole name, as the next row shows.
        QTest::newRow("class list") << anchor("https://a.example/", "A", "result result__a js-link")
                                    << QJsonArray{QJsonObject{{"title", "A"}, {"url", "https://a.example/"}}};
        QTest::newRow("other class") << anchor("https://a.example/", "A", "result__snippet") << QJsonArray();
        QTest::newRow("bold tags") << anchor("https://a.example/", "Learn <b>Qt</b> now")
                                   << QJsonArray{QJsonObject{{"title", "Learn Qt now"}, {"url", "https://a.example/"}}};
        QTest::newRow("redirect link")
            << anchor("//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.org%2Fa%3Fb%3D1&amp;rut=x", "X")
            << QJsonArray{QJsonObject{{"title", "X"}, {"url", "https://example.org/a?b=1"}}};
        // A link without a scheme gets https.
        QTest::newRow("protocol-relative") << anchor("//example.net/p", "P")
                                           << QJsonArray{QJsonObject{{"title", "P"}, {"url", "https://example.net/p"}}};
        // Tags are removed before entities are decoded. In the other order "&lt;b&gt;" would
        // become "<b>" and be stripped from the title.
        QTest::newRow("entity in title") << anchor("https://a.example/", "Tom &amp; Jerry &#39;s &lt;b&gt;")
                                         << QJsonArray{QJsonObject{{"title", "Tom & Jerry 's <b>"},
                                                                   {"url", "https://a.example/"}}};
        QTest::newRow("javascript link skipped")
            << anchor("javascript:alert(1)", "bad") + anchor("https://b.example/", "B")
            << QJsonArray{QJsonObject{{"title", "B"}, {"url", "https://b.example/"}}};
        // Tag and attribute names match in any case, a line break may separate attributes, and the
        // title is trimmed.
        QTest::newRow("upper case, line breaks") << "<A CLASS=\"result__a\"\nHREF=\"https://c.example/\">C\n</A>"
                                                 << QJsonArray{QJsonObject{{"title", "C"}, {"url", "https://c.example/"}}};
        QString ten;
        QJsonArray eight;
        for (int i = 0; i < 10; ++i) {
            ten += anchor(QStringLiteral("https://e.example/%1").arg(i), QStringLiteral("E%1").arg(i));
            // The page has ten links but eight results are expected, the first ones in page order.
            if (i < 8)
                eight.append(QJsonObject{{"title", QStringLiteral("E%1").arg(i)},
                                         {"url", QStringLiteral("https://e.example/%1").arg(i)}});
        }
        QTest::newRow("ten anchors") << ten << eight;
        // Unusable links are dropped before the limit of eight is applied; counting them would
        // leave six results here.
        QString skipped = anchor("javascript:void(0)", "j") + anchor("mailto:a@b", "m");
        QTest::newRow("skipped do not count") << skipped + ten << eight;
    }

    void ddgParse()
    {
        QFETCH(QString, html);
        QFETCH(QJsonArray, expected);
        QCOMPARE(AgentWebSearchTool::parseDdgResults(html), expected);
    }
};

QTEST_GUILESS_MAIN(TestWebSearchTool)

#include "tst_web_search_tool.moc"
