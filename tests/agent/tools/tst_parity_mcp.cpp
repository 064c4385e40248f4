// ListMcpResources, ReadMcpResource and McpAuth through the registry over a real McpManager
// running the scripted stdio fake (two resources), the HTTP fake answering 401, a server
// that cannot start, and the published reference server when tests/node is installed.
#include "../../mcp/McpFakeServer.h"
#include "../../mcp/McpHttpPeer.h"
#include "support/TestSupport.h"

#include "agent/tools/NativeDynamicTools.h"
#include "agent/tools/ParityTools.h"
#include "core/EventBus.h"
#include "mcp/McpManager.h"
#include "settings/AppSettings.h"
#include "tools/ToolRegistry.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>

using namespace TestSupport;

namespace {

// An upper limit, not a delay: each wait ends as soon as its condition holds.
constexpr int kBoundMs = 90000;

// Two resources are listed but only guide.md has contents, and faq.md has no description. The
// "docs" server uses the script as it is, and "locked" uses it with an added initialize error.
QJsonObject docsScript()
{
    const QJsonArray resources {
        QJsonObject {{"uri", "file:///guide.md"}, {"name", "guide"}, {"description", "The guide"},
                     {"mimeType", "text/markdown"}},
        QJsonObject {{"uri", "file:///faq.md"}, {"name", "faq"}, {"mimeType", "text/markdown"}}};
    return QJsonObject {{"lines_only", true},
                        {"resources", resources},
                        {"contents", QJsonObject {{"file:///guide.md", "# Guide\n"}}}};
}

QStringList urisOf(const QJsonObject &data)
{
    QStringList uris;
    for (const QJsonValue &entry : data.value("resources").toArray())
        uris << entry.toObject().value("server").toString() + QLatin1Char(' ')
                    + entry.toObject().value("uri").toString();
    return uris;
}

} // namespace

// The servers are started once in initTestCase(), and one manager and one registry then serve the
// rows. Only withoutManager() builds a registry of its own. Rows therefore share state: init()
// clears the allow list before each of them, and a McpAuth row reloads the servers that later rows
// use.
class TestParityMcp : public QObject
{
    Q_OBJECT

private:
    // Holds the settings file and the fakes' files. It is declared before the peer and the
    // manager, so it is destroyed after both.
    QTemporaryDir m_dir;
    std::unique_ptr<AppSettings> m_settings;
    EventBus m_bus;
    McpHttpPeer m_locked;
    std::unique_ptr<McpManager> m_manager;
    std::unique_ptr<ToolRegistry> m_registry;
    bool m_haveReference = false;

    // On a worker: McpAuth waits for the reload in a local loop, reads wait for the I/O thread.
    ToolResult call(const QString &tool, const QJsonObject &arguments, ToolRegistry *registry = nullptr)
    {
        // Without an explicit registry the call goes to the shared one.
        ToolRegistry *r = registry ? registry : m_registry.get();
        QFuture<ToolResult> future
            = QtConcurrent::run([r, tool, arguments] { return r->invoke(tool, arguments); });
        // Waiting this way keeps the main thread's events running, which the manager created there
        // may need to complete the call. Asking for the result straight away would block that
        // thread. A timeout is fatal because the worker may still be using the registry, and
        // because QFAIL cannot be used in a function that returns a value.
        if (!QTest::qWaitFor([&] { return future.isFinished(); }, kBoundMs))
            qFatal("the tool call did not return");
        return future.result();
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs before every row, so the list that allowList() leaves behind cannot affect a later one.
    // An empty list does not restrict the servers used here.
    void init() { m_settings->setPreference("mcp_allowlist", QStringList()); }
    void list_data();
    void list();
    void read_data();
    void read();
    void withoutManager_data();
    void withoutManager();
    void auth_data();
    void auth();
    void allowList_data();
    void allowList();
    void referenceServer();
};

void TestParityMcp::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Has to be set before the first AppSettings or McpManager is built, so that it is in place
    // for all of them. cleanupTestCase() removes it last.
    qputenv("VORLIX_SETTINGS_INI", m_dir.filePath("settings.ini").toUtf8());
    m_settings = std::make_unique<AppSettings>();
    // The peer gives this answer to "initialize", so the HTTP server already fails at the
    // handshake.
    const QJsonObject unauthorized {{"status", 401}, {"raw", "Unauthorized"}};
    QVERIFY2(m_locked.startFake(m_dir.path(), "locked",
                                {{"replies", QJsonObject {{"initialize", unauthorized}}}}),
             qPrintable(m_locked.startError()));

    McpServerConfig lockedHttp;
    lockedHttp.name = "locked-http";
    // Read only once startFake() has succeeded.
    lockedHttp.url = m_locked.url();
    lockedHttp.transport = "sse";
    // A stdio server refusing to start for want of credentials waits for the user's sign-in.
    QJsonObject lockedScript = docsScript();
    // The message comes back word for word as "error" in the 403 reply that auth() checks, so the
    // two texts have to be changed together.
    lockedScript.insert("initialize_error",
                        QJsonObject {{"code", -32001}, {"message", "401 Unauthorized: set API_TOKEN"}});
    McpServerConfig broken;
    broken.name = "broken";
    // Exits at once without answering the handshake, which gives the "error state" row of
    // auth_data() its server.
    broken.command = "/bin/false";
    broken.transport = "stdio";
    QList<McpServerConfig> configs {McpFakeServer::config(m_dir.path(), "docs", docsScript()),
                                    McpFakeServer::config(m_dir.path(), "locked", lockedScript),
                                    lockedHttp, broken};
    const McpServerConfig reference = McpFakeServer::referenceServerConfig();
    // An empty command means the reference server is not installed. It is then left out of the
    // configuration, and referenceServer() skips.
    m_haveReference = !reference.command.isEmpty();
    if (m_haveReference)
        configs << reference;

    QString error;
    // Saved through a short-lived manager. The one under test is created afterwards and picks the
    // servers up in reload().
    QVERIFY2(McpManager().saveUserConfigs(configs, &error), qPrintable(error));
    m_manager = std::make_unique<McpManager>();
    // Attached before reload(), so the signal cannot be missed.
    QSignalSpy finished(m_manager.get(), &McpManager::reloadFinished);
    m_manager->reload();
    // The signal means that the reload is over, not that every server runs: it is expected here
    // although three of the configured servers refuse or fail to start.
    QVERIFY(waitForSignals(finished, 1, kBoundMs));

    m_registry = std::make_unique<ToolRegistry>(nullptr, &m_bus, nullptr);
    AgentToolDeps deps;
    // Only the manager and the registry are filled in, as these tools are tested without a
    // workspace.
    deps.mcpManager = m_manager.get();
    deps.registry = m_registry.get();
    registerParityTools(m_registry.get(), deps);
}

void TestParityMcp::cleanupTestCase()
{
    // The registry goes first, because its tools were registered with a pointer to the manager.
    m_registry.reset();
    m_manager.reset();
    m_settings.reset();
    qunsetenv("VORLIX_SETTINGS_INI");
}

void TestParityMcp::list_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("uris");
    // In the order of the script, since list() compares the order as well.
    const QStringList docs {"docs file:///guide.md", "docs file:///faq.md"};
    QTest::newRow("by namespace") << QJsonObject {{"namespace", "docs"}} << true << docs;
    QTest::newRow("by server") << QJsonObject {{"server", "docs"}} << true << docs;
    // A namespace of the wrong type is not refused: it is passed over and "server" decides.
    QTest::newRow("namespace not text, server used")
        << QJsonObject {{"namespace", 3}, {"server", "docs"}} << true << docs;
    QTest::newRow("unknown server") << QJsonObject {{"server", "nope"}} << false << QStringList();
}

void TestParityMcp::list()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(bool, ok);
    QFETCH(QStringList, uris);
    const ToolResult r = call("ListMcpResources", arguments);
    QCOMPARE(r.status, 200);
    QVERIFY(r.ok);
    // There are two levels of "ok". The one in the ToolResult says that the tool ran, the one in
    // the data says whether the server was found. An unknown server is therefore true outside and
    // false inside, with status 200.
    QCOMPARE(r.data.value("ok").toBool(), ok);
    if (ok) {
        QCOMPARE(r.data.value("server").toString(), QStringLiteral("docs"));
        QCOMPARE(urisOf(r.data), uris);
        const QJsonObject first = r.data.value("resources").toArray().at(0).toObject();
        QCOMPARE(first.value("name").toString(), QStringLiteral("guide"));
        QCOMPARE(first.value("description").toString(), QStringLiteral("The guide"));
        QCOMPARE(first.value("mimeType").toString(), QStringLiteral("text/markdown"));
    } else {
        QCOMPARE(r.data.value("error").toString(), QStringLiteral("server_not_found"));
    }

    // Without a name: every server's entries.
    const ToolResult all = call("ListMcpResources", QJsonObject());
    QVERIFY(all.data.value("ok").toBool());
    // Looks for one entry instead of comparing the list, since the reference server adds its own
    // when installed. The servers that failed to start do not make the whole listing fail.
    QVERIFY(urisOf(all.data).contains("docs file:///faq.md"));
}

void TestParityMcp::read_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome"); // the text read, "!error" for "ok" false, "" for a failure
    QTest::newRow("known") << QJsonObject {{"namespace", "docs"}, {"uri", "file:///guide.md"}} << 200
                           << "# Guide\n";
    QTest::newRow("unknown uri") << QJsonObject {{"server", "docs"}, {"uri", "file:///nope"}} << 200
                                 << "!error";
    QTest::newRow("unknown server") << QJsonObject {{"server", "nope"}, {"uri", "file:///x"}} << 200
                                    << "!server_not_found";
    // This server is configured but failed to start, and reading from it gives the same error as a
    // name that does not exist.
    QTest::newRow("http server") << QJsonObject {{"server", "locked-http"}, {"uri", "file:///x"}} << 200
                                 << "!server_not_found";
    // A missing URI and a missing name share one error text, so read() needs no column for it.
    QTest::newRow("no uri") << QJsonObject {{"server", "docs"}} << 400 << "";
    QTest::newRow("no name") << QJsonObject {{"uri", "file:///guide.md"}} << 400 << "";
}

void TestParityMcp::read()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(int, status);
    QFETCH(QString, outcome);
    const ToolResult r = call("ReadMcpResource", arguments);
    QCOMPARE(r.status, status);
    if (outcome.isEmpty()) {
        QCOMPARE(r.errorCode, QStringLiteral("invalid_input"));
        QCOMPARE(r.errorMessage, QStringLiteral("namespace/server and uri are required"));
    } else if (outcome.startsWith('!')) {
        QVERIFY(r.ok);
        QCOMPARE(r.data.value("ok").toBool(), false);
        // The part after the mark is the expected error code: "!server_not_found" is compared as
        // "server_not_found". For plain "!error" any text will do, as long as there is one.
        if (outcome != QLatin1String("!error"))
            QCOMPARE(r.data.value("error").toString(), outcome.mid(1));
        else
            QVERIFY(!r.data.value("error").toString().isEmpty());
    } else {
        QVERIFY(r.data.value("ok").toBool());
        QCOMPARE(r.data.value("uri").toString(), arguments.value("uri").toString());
        QCOMPARE(r.data.value("contents").toArray().at(0).toObject().value("text").toString(),
                 outcome);
        // The reply carries a "result" object in addition to the contents.
        QVERIFY(r.data.value("result").isObject());
    }
}

void TestParityMcp::withoutManager_data()
{
    QTest::addColumn<QString>("tool");
    QTest::newRow("list") << "ListMcpResources";
    QTest::newRow("read, before the arguments") << "ReadMcpResource";
    QTest::newRow("auth") << "McpAuth";
}

void TestParityMcp::withoutManager()
{
    QFETCH(QString, tool);
    ToolRegistry registry(nullptr, &m_bus, nullptr);
    registerParityTools(&registry, AgentToolDeps());
    // The empty arguments would give ReadMcpResource a 400 if a manager were there. The 501 shows
    // that the manager is checked first. No worker thread is used, as there is no server to wait
    // for.
    const ToolResult r = registry.invoke(tool, QJsonObject());
    QCOMPARE(r.status, 501);
    QCOMPARE(r.errorCode, QStringLiteral("mcp_unavailable"));
    QCOMPARE(r.errorMessage, QStringLiteral("MCP manager unavailable"));
}

void TestParityMcp::auth_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message"); // "*" : any text that is not empty
    QTest::newRow("ready") << QJsonObject {{"namespace", "docs"}} << 200 << ""
                           << "";
    // Only a server waiting for credentials gives 403, which asks the user to act. The other
    // failures of a named server are 401 with mcp_auth_failed.
    QTest::newRow("needs sign-in") << QJsonObject {{"server", "locked"}} << 403
                                   << "permission_requires_ask"
                                   << "Open Settings → MCP, set credentials/env for this server, "
                                      "then retry McpAuth";
    QTest::newRow("error state") << QJsonObject {{"server", "broken"}} << 401 << "mcp_auth_failed"
                                 << "*";
    // The manager counts every failed HTTP start as an error, whatever its text.
    QTest::newRow("http 401") << QJsonObject {{"server", "locked-http"}} << 401
                              << "mcp_auth_failed"
                              << "MCP SSE HTTP 401: Host requires authentication";
    QTest::newRow("unknown") << QJsonObject {{"server", "nope"}} << 401 << "mcp_auth_failed"
                             << "server_not_found";
    // Blanks and an empty string fail at different points: "   " passes the argument check and is
    // refused later with 401, while "" is already refused as invalid input with 400.
    QTest::newRow("blanks") << QJsonObject {{"server", "   "}} << 401 << "mcp_auth_failed"
                            << "server is required";
    QTest::newRow("empty") << QJsonObject {{"server", ""}} << 400 << "invalid_input"
                           << "namespace/server is required";
}

void TestParityMcp::auth()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    const ToolResult r = call("McpAuth", arguments);
    // Prints the reply's data on a mismatch, which tells more than two differing numbers.
    QVERIFY2(r.status == status, QJsonDocument(r.data).toJson().constData());
    QCOMPARE(r.errorCode, code);
    if (message == QLatin1String("*"))
        QVERIFY(!r.errorMessage.isEmpty());
    else
        QCOMPARE(r.errorMessage, message);
    if (status == 200) {
        QCOMPARE(r.data.value("status").toString(), QStringLiteral("ready"));
        QCOMPARE(r.data.value("message").toString(),
                 QStringLiteral("MCP server ready after auth/reload"));
    } else if (status == 403) {
        // Both "namespace" and "server" are expected to hold the name, although the row sends only
        // "server". Keys beyond these are allowed, because the loop below looks up just the
        // expected ones.
        const QJsonObject expected {{"permission", "network.access"},
                                    {"interaction", "mcp_auth"},
                                    {"title", "MCP authentication required"},
                                    {"namespace", "locked"},
                                    {"server", "locked"},
                                    {"status", "needsAuth"},
                                    {"message", message}};
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(r.data.value(it.key()), it.value());
        QCOMPARE(r.data.value("error").toString(), QStringLiteral("401 Unauthorized: set API_TOKEN"));
        QVERIFY(!r.data.contains("mcp_tool"));
    } else if (code == QLatin1String("mcp_auth_failed")) {
        // The default of true makes a missing "ok" fail as well, so the key has to be there and be
        // false.
        QCOMPARE(r.data.value("ok").toBool(true), false);
        // Only these two rows name a configured server that is in the error state. The unknown and
        // blank names have no server whose status could be checked.
        if (message == QLatin1String("*") || arguments.value("server") == QLatin1String("locked-http"))
            QCOMPARE(r.data.value("status").toString(), QStringLiteral("error"));
    }
}

// Each row names "docs" with arguments that are otherwise valid, so the allow list alone decides
// between 403 and 200.
void TestParityMcp::allowList_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::newRow("list") << "ListMcpResources" << QJsonObject {{"server", "docs"}};
    QTest::newRow("read") << "ReadMcpResource"
                          << QJsonObject {{"server", "docs"}, {"uri", "file:///guide.md"}};
    QTest::newRow("auth") << "McpAuth" << QJsonObject {{"server", "docs"}};
}

void TestParityMcp::allowList()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    // Holds another server's name, because an empty list would not restrict anything. A 403 from
    // McpAuth can also mean a needed sign-in, so the error code is what tells the two apart.
    m_settings->setPreference("mcp_allowlist", QStringList {"locked"});
    const ToolResult r = call(tool, arguments);
    QCOMPARE(r.status, 403);
    QCOMPARE(r.errorCode, QStringLiteral("mcp_not_allowlisted"));
    QCOMPARE(r.errorMessage, DynamicToolTexts::notAllowlisted());
    // The whole listing leaves out servers off the list.
    const ToolResult all = call("ListMcpResources", QJsonObject());
    QVERIFY(all.data.value("ok").toBool());
    // An empty listing passes too: the point is that no entry of a server off the list appears.
    for (const QString &uri : urisOf(all.data))
        QVERIFY2(uri.startsWith("locked "), qPrintable(uri));
    m_settings->setPreference("mcp_allowlist", QStringList {"docs"});
    // The same call now succeeds with no explicit reload in between, so a changed list takes
    // effect on the next call.
    QCOMPARE(call(tool, arguments).status, 200);
}

void TestParityMcp::referenceServer()
{
    if (!m_haveReference)
        QSKIP("tests/node is not installed: the reference MCP server is not there");
    // McpAuth of an earlier row restarted every server; wait until this one is back.
    QTRY_VERIFY_WITH_TIMEOUT(
        call("ListMcpResources", QJsonObject {{"server", "everything"}})
            .data.value("resources").toArray().size() > 0,
        kBoundMs);
    // Listed once more because the waiting macro above does not keep its result.
    const ToolResult listed = call("ListMcpResources", QJsonObject {{"server", "everything"}});
    // The URI is taken from the listing, so the test does not depend on which resources the server
    // offers.
    const QString uri
        = listed.data.value("resources").toArray().at(0).toObject().value("uri").toString();
    QVERIFY(!uri.isEmpty());
    const ToolResult r = call("ReadMcpResource", QJsonObject {{"server", "everything"}, {"uri", uri}});
    QCOMPARE(r.status, 200);
    QVERIFY2(r.data.value("ok").toBool(), qPrintable(r.data.value("error").toString()));
    QVERIFY(!r.data.value("contents").toArray().isEmpty());
}

// Supplies main() with the application object whose events drive the signal waits and call().
QTEST_MAIN(TestParityMcp)
#include "tst_parity_mcp.moc"
