/*
 * Runs the web fetch tool against a fake HTTP server on this machine and checks what it returns
 * and which requests reach the server. Settings and server live for the whole run, so init()
 * restores the switch, the allowlist, the routes and the request log before each test and data
 * row. Most fetches go through the fetch() helper; the tests about name look-up build the tool
 * with their own resolver, so a made-up host name can lead to a chosen address. Refusals are
 * checked from both sides where it matters: the error given back, and the log showing that the
 * refused target was not asked. The rules for redirect schemes, host matching and local addresses
 * are also tested directly, without a server.
 */
#include "../../tools/fs/FsTestSettings.h"
#include "support/FakeWebServer.h"

#include "agent/tools/AgentWebFetchTool.h"
#include "settings/AppSettings.h"
#include "settings/UserPreferences.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

// The refusal for a host that passes the name check but has a local address. allowList() tells it
// apart from the refusal for a host the list does not cover; both share one error code.
const QString kLocalMessage = QStringLiteral(
    "Host resolves to a local or private network address outside the Fetch Domain allowlist.");

// Shapes a reply as the fake server's routes take it. Without headers the object is still there,
// just empty.
QJsonObject page(int status, const QString &body, const QJsonObject &headers = {})
{
    return {{"status", status}, {"body", body}, {"headers", headers}};
}

} // namespace

class TestWebFetchTool : public QObject
{
    Q_OBJECT

private:
    FsTestSettings m_settings;
    FakeWebServer m_web;

    // Uses a new tool for each call, so nothing carries over inside it between fetches. The
    // deadline is a point in time in milliseconds since the epoch, not a duration; 0 is not
    // treated as a deadline that has passed, since the plain fetches succeed with it.
    ToolResult fetch(const QString &url, qint64 deadlineMs = 0)
    {
        ToolExecutionContext context;
        context.deadlineMs = deadlineMs;
        return AgentWebFetchTool().execute({{"url", url}}, context);
    }

    void allow(const QStringList &list)
    {
        m_settings->setPreference(QStringLiteral("fetch_domain_allowlist"), list);
    }

    // The paths the fake saw, each once: Qt may send a request again on a fresh connection.
    QStringList paths() const
    {
        // Removing duplicates keeps the first occurrence, so the order in which paths were first
        // asked survives and can be compared.
        QStringList out;
        for (const QJsonObject &request : m_web.requests())
            out.append(request.value(QLatin1String("path")).toString());
        out.removeDuplicates();
        return out;
    }

    QString localhostUrl(const QString &path) const
    {
        // Names the same server as m_web.url() but by host name, which the allowlist treats as a
        // different host from 127.0.0.1. The path is filled in last, so a percent sequence in it
        // is not mistaken for a place marker.
        return QStringLiteral("http://localhost:%1%2").arg(m_web.port()).arg(path);
    }

private slots:
    void initTestCase()
    {
        QString error;
        // A failure here makes Qt Test skip the remaining tests, which could not work without the
        // server.
        QVERIFY2(m_web.start(&error), qPrintable(error));
    }

    void init()
    {
        m_settings->setPreference(QStringLiteral("web_fetch_tool_enabled"), true);
        // The server's own address has to be named: local addresses are refused otherwise, even
        // with an empty list.
        allow({QStringLiteral("127.0.0.1")});
        m_web.setRoutes({{"GET /", page(200, "<html><body><p>Hello</p></body></html>",
                                        {{"Content-Type", "text/html; charset=utf-8"}})}});
        // Tests that expect an empty request log rely on this.
        m_web.clearLog();
    }

    void urlChecks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");

        // %1 stands for the server's base address and %2 for its port; urlChecks() fills them in,
        // because the port is not a constant the table could hold.
        QTest::newRow("trimmed") << " %1/ " << true << 200 << "";
        QTest::newRow("capital scheme") << "HTTP://127.0.0.1:%2/" << true << 200 << "";
        QTest::newRow("no scheme") << "example.com" << true << 400 << "invalid_url";
        QTest::newRow("ftp") << "ftp://x" << true << 400 << "invalid_url";
        QTest::newRow("file") << "file:///etc/passwd" << true << 400 << "invalid_url";
        QTest::newRow("empty") << "" << true << 400 << "invalid_url";
        QTest::newRow("switch off") << "%1/" << false << 403 << "web_fetch_disabled";
        // With both faults present the URL error wins, so the address is checked before the
        // switch.
        QTest::newRow("switch off, bad url") << "ftp://x" << false << 400 << "invalid_url";
    }

    void urlChecks()
    {
        QFETCH(QString, url);
        QFETCH(bool, enabled);
        QFETCH(int, status);
        QFETCH(QString, code);
        m_settings->setPreference(QStringLiteral("web_fetch_tool_enabled"), enabled);
        url.replace(QLatin1String("%1"), m_web.url(QString())).replace(QLatin1String("%2"), QString::number(m_web.port()));
        const ToolResult r = fetch(url);
        QCOMPARE(r.status, status);
        QCOMPARE(r.errorCode, code);
        if (status == 200) {
            // The result repeats the address as it was given apart from outer blanks, so the row
            // with the capital scheme gets its "HTTP" back unchanged.
            QCOMPARE(r.data.value("url").toString(), url.trimmed());
            QCOMPARE(r.data.value("markdown").toString(), QStringLiteral("Hello"));
            QCOMPARE(r.data.value("content_type").toString(), QStringLiteral("text/html; charset=utf-8"));
            // value(0) gives an empty object if the log is empty, so a missing request shows as a
            // failed comparison instead of an out-of-range access.
            const QJsonObject request = m_web.requests().value(0);
            QCOMPARE(request.value("headers").toObject().value("user-agent").toString(),
                     QStringLiteral("VorlixAgent/0.1"));
        } else {
            QCOMPARE(r.errorMessage, status == 400 ? QStringLiteral("url must be http(s)")
                                                   : QStringLiteral("Web Fetch is disabled in Settings."));
        }
    }

    void allowList_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        // This message means the name itself failed the list, before any question of where it
        // leads.
        const QString outside = QStringLiteral("Host is outside the Fetch Domain allowlist.");
        QTest::newRow("entry names it") << QStringList{"127.0.0.1"} << "%1/" << 200 << "";
        QTest::newRow("localhost outside") << QStringList{"127.0.0.1"} << "%L/" << 403 << outside;
        // An empty list admits any host name (see hostMatching_data), yet a local address still
        // needs an entry that names it.
        QTest::newRow("empty list, loopback") << QStringList() << "%1/" << 403 << kLocalMessage;
        QTest::newRow("empty list, ::1") << QStringList() << "http://[::1]:%P/" << 403 << kLocalMessage;
        // A wildcard satisfies the name check but does not count as naming a local host, hence the
        // second message and not the first.
        QTest::newRow("star admits no loopback") << QStringList{"*"} << "%1/" << 403 << kLocalMessage;
        QTest::newRow("localhost named") << QStringList{"localhost"} << "%L/" << 200 << "";
        // An entry written as a URL counts for its host; the path "/docs" does not limit the
        // fetch, which asks for "/".
        QTest::newRow("url entry names it") << QStringList{QStringLiteral("http://127.0.0.1/docs")} << "%1/" << 200 << "";
    }

    void allowList()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, url);
        QFETCH(int, status);
        QFETCH(QString, message);
        allow(list);
        url.replace(QLatin1String("%1"), m_web.url(QString()))
            .replace(QLatin1String("%L"), localhostUrl(QString()))
            .replace(QLatin1String("%P"), QString::number(m_web.port()));
        const ToolResult r = fetch(url);
        QCOMPARE(r.status, status);
        if (status == 200)
            return;
        QCOMPARE(r.errorCode, QStringLiteral("fetch_not_allowlisted"));
        QCOMPARE(r.errorMessage, message);
        // The refusal has to come before the connection, not after the reply.
        QVERIFY(m_web.requests().isEmpty());
    }

    void redirects()
    {
        // /away points back at this same server under the name localhost. If the tool followed it,
        // "/" would appear in the log, so the path list proves the refusal came first.
        m_web.setRoutes({{"GET /away", QJsonObject{{"status", 302}, {"location", localhostUrl("/")}}},
                         {"GET /hop", QJsonObject{{"status", 302}, {"location", m_web.url("/")}}},
                         {"GET /", page(200, "landed", {{"Content-Type", "text/plain"}})}});
        const ToolResult refused = fetch(m_web.url("/away"));
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.errorCode, QStringLiteral("fetch_not_allowlisted"));
        QCOMPARE(paths(), QStringList{"/away"});

        // Drops the "/away" entry so that the second path list holds the second fetch alone.
        m_web.clearLog();
        const ToolResult followed = fetch(m_web.url("/hop"));
        QVERIFY2(followed.ok, qPrintable(followed.errorMessage));
        // The result reports the address asked for, not the one the redirect led to, while body
        // and content type come from the final page.
        QCOMPARE(followed.data.value("url").toString(), m_web.url("/hop"));
        QCOMPARE(followed.data.value("markdown").toString(), QStringLiteral("landed"));
        QCOMPARE(followed.data.value("content_type").toString(), QStringLiteral("text/plain"));
        QCOMPARE(paths(), (QStringList{"/hop", "/"}));
    }

    // A name that answers a public address to the check and this machine's to a second
    // look-up never reaches this machine: there is no second look-up.
    void rebindingNeverReachesLoopback()
    {
        allow({QStringLiteral("*.test")});
        // Declared before the tool because the resolver refers to it and counts each call.
        int lookups = 0;
        AgentWebFetchTool tool([&lookups](const QString &, int, QList<QHostAddress> *out,
                                                QString *, bool *) {
            // The first answer comes from a range reserved for documentation and passes as public;
            // from the second call on the answer would be loopback, where the fake server listens.
            out->append(QHostAddress(++lookups == 1 ? QStringLiteral("198.51.100.7")
                                                    : QStringLiteral("127.0.0.1")));
            return true;
        });
        ToolExecutionContext context;
        // The first address is not expected to answer, so the deadline bounds how long the attempt
        // can last.
        context.deadlineMs = QDateTime::currentMSecsSinceEpoch() + 1500;
        const ToolResult r = tool.execute(
            {{"url", QStringLiteral("http://rebind.test:%1/").arg(m_web.port())}}, context);
        QVERIFY(!r.ok);
        // The count shows that the connection used the address already checked, without resolving
        // the name again.
        QCOMPARE(lookups, 1);
        QVERIFY(m_web.requests().isEmpty());
    }

    // The connection goes to the checked address; the server still sees the name asked for.
    void pinnedConnectionKeepsTheName()
    {
        // The exact name is listed, which is what lets it lead to a loopback address; a wildcard
        // would not do, as redirectToLoopbackByName shows.
        allow({QStringLiteral("pinned.test")});
        AgentWebFetchTool tool([](const QString &host, int, QList<QHostAddress> *out, QString *, bool *) {
            // Any other name fails to resolve, so the fetch can succeed just by asking for the
            // listed one.
            if (host != QLatin1String("pinned.test"))
                return false;
            out->append(QHostAddress(QHostAddress::LocalHost));
            return true;
        });
        const ToolResult r = tool.execute(
            {{"url", QStringLiteral("http://pinned.test:%1/").arg(m_web.port())}}, ToolExecutionContext());
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
        QCOMPARE(r.data.value("markdown").toString(), QStringLiteral("Hello"));
        QVERIFY(!m_web.requests().isEmpty());
        // The Host header must carry the name and port from the URL, not the address connected to;
        // servers that host several sites choose by it.
        QCOMPARE(m_web.requests().constFirst().value("headers").toObject().value("host").toString(),
                 QStringLiteral("pinned.test:%1").arg(m_web.port()));
    }

    // A redirect target goes through the same look-up and check before it is asked.
    void redirectToLoopbackByName()
    {
        // Both names resolve to loopback, but start.test is listed exactly while inside.example
        // matches a wildcard alone. So the first hop is allowed and the second is refused.
        allow({QStringLiteral("start.test"), QStringLiteral("*.example")});
        m_web.setRoutes({{"GET /hop", QJsonObject{{"status", 302},
                                                  {"location", QStringLiteral("http://inside.example:%1/")
                                                                   .arg(m_web.port())}}},
                         {"GET /", page(200, "inside", {{"Content-Type", "text/plain"}})}});
        QStringList asked;
        AgentWebFetchTool tool([&asked](const QString &host, int, QList<QHostAddress> *out, QString *,
                                        bool *) {
            asked.append(host);
            out->append(QHostAddress(QHostAddress::LocalHost));
            return true;
        });
        const ToolResult r = tool.execute(
            {{"url", QStringLiteral("http://start.test:%1/hop").arg(m_web.port())}}, ToolExecutionContext());
        QCOMPARE(r.status, 403);
        QCOMPARE(r.errorCode, QStringLiteral("fetch_not_allowlisted"));
        // Both names were resolved, in this order, so the second refusal rests on the address
        // found for it. The path list below then shows that "/" was not requested.
        QCOMPARE(asked, (QStringList{"start.test", "inside.example"}));
        QCOMPARE(paths(), QStringList{"/hop"});
    }

    void redirectScheme_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("refused");
        // The one refused direction is the loss of encryption. The other rows, with and without a
        // change of host, show that this rule looks at the scheme alone.
        QTest::newRow("https to http") << "https://a.example/" << "http://a.example/" << true;
        QTest::newRow("https to https") << "https://a.example/" << "https://b.example/" << false;
        QTest::newRow("http to https") << "http://a.example/" << "https://a.example/" << false;
        QTest::newRow("http to http") << "http://a.example/" << "http://b.example/" << false;
    }

    void redirectScheme()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, refused);
        const QString why = AgentWebFetchTool::redirectSchemeRefusal(QUrl(from), QUrl(to));
        // An empty string means the redirect may go ahead; a refusal is returned as its message.
        QCOMPARE(why, refused ? QStringLiteral("Refused redirect from https to http") : QString());
    }

    void hostMatching_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<bool>("matches");
        // No entries means no restriction by name. The address check is separate and still applies
        // to a fetch.
        QTest::newRow("empty list") << "any.example" << QStringList() << true;
        QTest::newRow("wildcard, domain itself") << "example.com" << QStringList{"*.example.com"} << true;
        QTest::newRow("wildcard, subdomain") << "docs.example.com" << QStringList{"*.example.com"} << true;
        // The text ends in "example.com" but not in ".example.com": a match has to fall on a label
        // boundary.
        QTest::newRow("wildcard, look-alike") << "badexample.com" << QStringList{"*.example.com"} << false;
        // A plain entry covers its subdomains at any depth, here two labels down, much like the
        // wildcard form.
        QTest::newRow("plain, subdomain") << "a.b.example.com" << QStringList{"example.com"} << true;
        QTest::newRow("plain, look-alike") << "notexample.com" << QStringList{"example.com"} << false;
        QTest::newRow("url entry with path") << "docs.qt.io" << QStringList{"https://docs.qt.io/qt-6/index.html"} << true;
        // The entry's host is docs.qt.io; matching extends to subdomains of an entry, not up to
        // its parent.
        QTest::newRow("url entry, other host") << "qt.io" << QStringList{"https://docs.qt.io/qt-6/"} << false;
        // Case is ignored on both sides, and blanks around an entry are dropped.
        QTest::newRow("case and blanks") << "Docs.Example.COM" << QStringList{"  EXAMPLE.com "} << true;
    }

    void hostMatching()
    {
        QFETCH(QString, host);
        QFETCH(QStringList, list);
        QFETCH(bool, matches);
        QCOMPARE(UserPreferences::hostMatchesAllowlist(host, list), matches);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("local");
        for (const char *a : {"127.0.0.1", "169.254.169.254", "10.0.0.1", "172.16.0.1", "172.31.255.255",
                              "192.168.1.1", "100.64.0.1", "0.0.0.0", "224.0.0.1", "::1", "::", "fe80::1",
                              "fc00::1", "fd12::1", "::ffff:127.0.0.1", "::ffff:10.1.2.3", "ff02::1"})
            QTest::newRow(a) << a << true;
        for (const char *a : {"8.8.8.8", "2001:4860::8888", "172.32.0.1", "100.128.0.1", "11.0.0.1",
                              "::ffff:8.8.8.8"})
            QTest::newRow(a) << a << false;
    }

    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, local);
        const QHostAddress parsed(address);
        // Malformed text parses to a null address; without this check a typing slip in the table
        // would test that instead.
        QVERIFY(!parsed.isNull());
        QCOMPARE(AgentWebFetchTool::isLocalAddress(parsed), local);
    }

    void replies_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("503") << page(503, "down") << 503 << "fetch_failed" << "HTTP 503";
        QTest::newRow("404") << page(404, "gone") << 404 << "fetch_failed" << "HTTP 404";
        // No HTTP status exists when the connection closes early, so the tool reports 502. The
        // empty message column tells replies() to check the prefix alone, since the rest is left
        // open.
        QTest::newRow("closed") << QJsonObject{{"close", true}} << 502 << "fetch_failed" << "";
    }

    void replies()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        m_web.setRoutes({{"GET /", reply}});
        const ToolResult r = fetch(m_web.url("/"));
        QVERIFY(!r.ok);
        QCOMPARE(r.status, status);
        QCOMPARE(r.errorCode, code);
        if (!message.isEmpty())
            QCOMPARE(r.errorMessage, message);
        else
            QVERIFY2(r.errorMessage.startsWith(QStringLiteral("Fetch failed: ")), qPrintable(r.errorMessage));
        if (status == 404)
            QCOMPARE(r.error.category, QStringLiteral("not_found"));
    }

    void capsTheBody()
    {
        // Distinct bytes around the cap, and a two-byte character cut in half by it.
        QByteArray body(524287, 'x');
        body += "\xc3\xa9";
        body += QByteArray(600000 - body.size(), 'y');
        m_web.setRoutes({{"GET /big", QJsonObject{{"status", 200}, {"body_file", m_web.writeFile("big", body)}}},
                         {"GET /stream", QJsonObject{{"status", 200}, {"stream_bytes", 50 * 1024 * 1024}}}});
        const ToolResult big = fetch(m_web.url("/big"));
        QVERIFY2(big.ok, qPrintable(big.errorMessage));
        QCOMPARE(big.data.value("bytes").toInt(), 524288);
        // The lone first byte decodes to one replacement character, so the text has 524288
        // characters, the last one U+FFFD.
        QCOMPARE(big.data.value("markdown").toString(),
                 QString(524287, QLatin1Char('x')) + QChar(QChar::ReplacementCharacter));

        const ToolResult stream = fetch(m_web.url("/stream"));
        QVERIFY2(stream.ok, qPrintable(stream.errorMessage));
        QCOMPARE(stream.data.value("bytes").toInt(), 524288);
        QCOMPARE(stream.data.value("markdown").toString().size(), 524288);
    }

    void slowReplyTimesOut()
    {
        m_web.setRoutes({{"GET /", QJsonObject{{"status", 200}, {"body", "late"}, {"delay_ms", 4000}}}});
        // The reply is held back for 4000 ms against a deadline 400 ms away. The result must be
        // the timeout error, not the general fetch failure that a closed connection gives.
        const ToolResult r = fetch(m_web.url("/"), QDateTime::currentMSecsSinceEpoch() + 400);
        QCOMPARE(r.status, 504);
        QCOMPARE(r.errorCode, QStringLiteral("timeout"));
        QCOMPARE(r.errorMessage, QStringLiteral("Fetch timed out"));
    }
};

QTEST_GUILESS_MAIN(TestWebFetchTool)

#include "tst_web_fetch_tool.moc"
