/*
 * Tests McpManager from saved configuration to tool calls, mostly against scripted servers that it
 * starts as child processes. The usual path is: build a script, turn it into a config with fake(),
 * store it with saveUser(), let a manager reload, then check its snapshots and query methods. The
 * order matters, because a manager sees stored changes only when it reloads and a reload with
 * nothing changed sends no signals. The tests share the .vorlix directory in the home directory
 * and the temporary directory in m_dir; init() renews both. Start logs with process ids show which
 * servers were really started.
 */
#include "McpFakeServer.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"

#include "mcp/McpManager.h"
#include "settings/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

using TestSupport::waitFor;

using McpFakeServer::echoText;
using McpFakeServer::echoTool;

namespace {

// A server shaped like the ones users run: JSON lines only, an echo tool, resources and
// instructions.
QJsonObject typicalScript(const QString &instructions = QStringLiteral("Call echo to test."))
{
    // Contents exist for the first resource alone, so reading another uri leads to the server's
    // own error. The second resource has neither description nor mimeType, which covers entries
    // with just the required fields.
    return {{QStringLiteral("lines_only"), true},
            {QStringLiteral("instructions"), instructions},
            {QStringLiteral("tools"), QJsonArray{echoTool()}},
            {QStringLiteral("resources"),
             QJsonArray{QJsonObject{{QStringLiteral("uri"), QStringLiteral("test://static/1")},
                                    {QStringLiteral("name"), QStringLiteral("Resource 1")},
                                    {QStringLiteral("description"), QStringLiteral("first")},
                                    {QStringLiteral("mimeType"), QStringLiteral("text/plain")}},
                        QJsonObject{{QStringLiteral("uri"), QStringLiteral("test://static/2")},
                                    {QStringLiteral("name"), QStringLiteral("Resource 2")}}}},
            {QStringLiteral("contents"),
             QJsonObject{{QStringLiteral("test://static/1"), QStringLiteral("Resource 1 text")}}}};
}

// Works on a copy and hands it back, so calls can be nested to set several keys; a key that is
// already there is replaced.
QJsonObject with(QJsonObject script, const QString &key, const QJsonValue &value)
{
    script.insert(key, value);
    return script;
}

// An unknown name gives a default-built snapshot and no failure here, so the caller's own
// comparison has to notice that the server is missing.
McpServerSnapshot snapshotOf(const McpManager &manager, const QString &name)
{
    for (const McpServerSnapshot &s : manager.snapshots())
        if (s.name == name)
            return s;
    return {};
}

// Stores through a short-lived manager, so a manager already under test knows nothing of the
// change until it reloads. QVERIFY2 leaves only this helper: after a failure the test is marked as
// failed but its remaining lines still run.
void saveUser(const QList<McpServerConfig> &configs)
{
    QString error;
    QVERIFY2(McpManager().saveUserConfigs(configs, &error), qPrintable(error));
}

// The spy is connected before reload(), so an early signal is counted too. Call it only when there
// is something to load: an unchanged reload sends no signal, and this would then wait for the
// whole timeout and return false.
bool reloadAndWait(McpManager &manager, int timeoutMs = 15000)
{
    QSignalSpy finished(&manager, &McpManager::reloadFinished);
    manager.reload();
    return TestSupport::waitForSignals(finished, 1, timeoutMs);
}

// Here a missing "ok" counts as success, so a reply that has nothing but an "error" field reads as
// "<ok>". Replies of that shape, such as those of describeTool(), have to be compared whole.
QString fail(const QJsonObject &reply)
{
    return reply.value(QLatin1String("ok")).toBool(true) ? QStringLiteral("<ok>")
                                                          : reply.value(QLatin1String("error")).toString();
}

} // namespace

class TstMcpManager : public QObject
{
    Q_OBJECT

private:
    // Holds what the fake servers need and their start logs. Replacing the pointer deletes the
    // previous directory with its files.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString file(const QString &name) const { return m_dir->filePath(name); }
    McpServerConfig fake(const QString &name, const QJsonObject &script) const
    {
        return McpFakeServer::config(m_dir->path(), name, script);
    }

private slots:
    // Qt Test calls this before every test and also before every data row, so a row cannot rely on
    // configs saved by the one before it.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // User entries and approvals from an earlier test must not be loaded again. The home
        // directory of the test process has to be one whose .vorlix may be deleted.
        QDir(QDir::homePath() + QStringLiteral("/.vorlix")).removeRecursively();
    }

    void noFilesSignalsInOrder()
    {
        McpManager manager;
        QStringList order;
        connect(&manager, &McpManager::reloadStarted, this, [&] { order << "started"; });
        connect(&manager, &McpManager::reloadFinished, this, [&] { order << "finished"; });
        connect(&manager, &McpManager::snapshotsChanged, this, [&] { order << "snapshots"; });
        QVERIFY(reloadAndWait(manager));
        // Snapshots are announced twice, once after the start and once after the end, so a
        // listener sees the loading state as well as the result.
        QCOMPARE(order, (QStringList{"started", "snapshots", "finished", "snapshots"}));
        QVERIFY(manager.snapshots().isEmpty());
        QVERIFY(!manager.isReloading());

        // Loaded: neither an unchanged reload nor ensureLoaded does anything.
        order.clear();
        manager.reload();
        manager.ensureLoaded();
        // Signals may come from queued work, so their absence means something only after the event
        // loop has run for a while.
        QTest::qWait(100);
        QCOMPARE(order, QStringList());
    }

    void twoRequestsQueueOneStep()
    {
        McpManager manager;
        QSignalSpy started(&manager, &McpManager::reloadStarted);
        QSignalSpy finished(&manager, &McpManager::reloadFinished);
        // All three requests are made before the event loop runs again. They have to be folded
        // into one reload, which is why both signals are counted once below.
        manager.reload();
        manager.reload();
        manager.ensureLoaded();
        QVERIFY(TestSupport::waitForSignals(finished));
        // Time for a second, unwanted reload to show itself before the signals are counted.
        QTest::qWait(100);
        QCOMPARE(started.size(), 1);
        QCOMPARE(finished.size(), 1);
    }

    // The published reference server, as users run such servers: node, stdio, JSON lines.
    void referenceServer()
    {
        // An empty command means that the node packages are not there; the test is then skipped
        // and does not fail.
        const McpServerConfig config = McpFakeServer::referenceServerConfig();
        if (config.command.isEmpty())
            QSKIP("the test peers of tests/node are not installed (./dev.sh deps installs them)");
        saveUser({config});
        McpManager manager;
        QVERIFY(reloadAndWait(manager, 30000));
        const McpServerSnapshot snapshot = snapshotOf(manager, QStringLiteral("everything"));
        QVERIFY2(snapshot.status == u"ready", qPrintable(snapshot.error));
        // The server decides which tools it lists, so the test asks for echo among them and not
        // for a fixed list.
        QVERIFY(std::any_of(snapshot.tools.cbegin(), snapshot.tools.cend(),
                            [](const McpToolInfo &t) { return t.name == u"echo"; }));
        QVERIFY(!snapshot.resources.isEmpty());
        QVERIFY(!snapshot.instructions.trimmed().isEmpty());

        const QJsonObject echoed = manager.callTool(QStringLiteral("everything"), QStringLiteral("echo"),
                                                    {{QStringLiteral("message"), QStringLiteral("hello")}});
        QCOMPARE(echoText(echoed), QStringLiteral("Echo: hello"));
        // The uri comes from the server's own list, so the test does not depend on a fixed
        // resource name.
        const QString uri = snapshot.resources.first().uri;
        const QJsonObject read = manager.readResource(QStringLiteral("everything"), uri);
        const QJsonObject content = read.value(QLatin1String("contents")).toArray().at(0).toObject();
        QCOMPARE(content.value(QLatin1String("uri")).toString(), uri);
        QVERIFY(!content.value(QLatin1String("text")).toString().isEmpty());
        const QString xml = manager.mcpInstructionsXml();
        // Compares the opening tag and the first 40 characters of the trimmed instructions, which
        // ties the block to this server without repeating its full text.
        QVERIFY(xml.contains(QStringLiteral("<mcp_server_instructions server=\"everything\">\n")
                             + snapshot.instructions.trimmed().left(40)));
    }

    void typicalServerEndToEnd()
    {
        saveUser({fake(QStringLiteral("everything"), typicalScript())});
        McpManager manager;
        QVERIFY(reloadAndWait(manager));
        const McpServerSnapshot snapshot = snapshotOf(manager, QStringLiteral("everything"));
        QCOMPARE(snapshot.status, QStringLiteral("ready"));
        QCOMPARE(snapshot.serverName, QStringLiteral("everything"));
        QCOMPARE(snapshot.tools.size(), 1);
        QCOMPARE(snapshot.tools[0].name, QStringLiteral("echo"));
        QCOMPARE(snapshot.resources.size(), 2);
        QCOMPARE(snapshot.instructions, QStringLiteral("Call echo to test."));

        const QJsonObject echoed = manager.callTool(QStringLiteral("everything"), QStringLiteral("echo"),
                                                    {{QStringLiteral("message"), QStringLiteral("hello")}});
        QCOMPARE(echoText(echoed), QStringLiteral("Echo: hello"));
        const QJsonObject read = manager.readResource(QStringLiteral("everything"), snapshot.resources[0].uri);
        QCOMPARE(read.value(QLatin1String("contents")).toArray().at(0).toObject().value(QLatin1String("text")).toString(),
                 QStringLiteral("Resource 1 text"));
        // The whole text is compared: one outer element, one block per server with its name as an
        // attribute, and line breaks between the parts.
        QCOMPARE(manager.mcpInstructionsXml(),
                 QStringLiteral("<mcp_instructions>\n<mcp_server_instructions server=\"everything\">\n"
                                "Call echo to test.\n</mcp_server_instructions>\n</mcp_instructions>"));
    }

    void reloadDuringReload()
    {
        const QString slowLog = file(QStringLiteral("slow.log"));
        const QString fastLog = file(QStringLiteral("fast.log"));
        // The 1500 ms delay keeps the first reload busy long enough for the second one to arrive
        // in the middle of it. Both servers log their starts so that the processes of the two
        // generations can be counted.
        McpServerConfig slow = fake(QStringLiteral("a-slow"),
                                    with(with(typicalScript(), "init_delay_ms", 1500), "start_log", slowLog));
        McpServerConfig fast = fake(QStringLiteral("b-fast"), with(typicalScript(), "start_log", fastLog));
        saveUser({slow, fast});
        McpManager manager;
        // The start-up goes in list order, which the table does not fix: find it out.
        const QList<McpServerConfig> configs = manager.loadConfigs();
        QSignalSpy started(&manager, &McpManager::reloadStarted);
        QSignalSpy finished(&manager, &McpManager::reloadFinished);
        manager.reload();
        // The second reload must not come before the first has started the slow process, or there
        // would be no older process to replace.
        QVERIFY(waitFor([&] { return !McpFakeServer::startedPids(slowLog).isEmpty(); }, 10000));
        // Decides how many starts of the fast server are right. With the slow one first, the old
        // generation never got to the fast one, so only the new generation starts it: 1. With the
        // fast one first, it was started once by each generation: 2.
        const bool slowFirst = configs.first().name == QStringLiteral("a-slow");

        // A change while the slow server starts: a newer generation begins.
        fast.args.append(QStringLiteral("--changed"));
        saveUser({slow, fast});
        manager.reload();
        QVERIFY(TestSupport::waitForSignals(finished, 1, 20000));
        // Gives an overtaken start-up time to finish late; had it sent its own signal, the count
        // of finished would be 2.
        QTest::qWait(300);
        // Both reloads announce their start, but only the newer one announces an end. Code that
        // pairs the two signals one to one would be misled.
        QCOMPARE(started.size(), 2);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(snapshotOf(manager, QStringLiteral("a-slow")).status, QStringLiteral("ready"));
        QCOMPARE(snapshotOf(manager, QStringLiteral("b-fast")).status, QStringLiteral("ready"));
        // The older start-up started nothing after the newer reload began.
        QCOMPARE(McpFakeServer::startedPids(fastLog).size(), slowFirst ? 1 : 2);
        const QList<qint64> slowPids = McpFakeServer::startedPids(slowLog);
        // The slow server was started once per generation, and the process of the older one must
        // be gone, not left running beside its successor.
        QCOMPARE(slowPids.size(), 2);
        QVERIFY(!McpFakeServer::processAlive(slowPids[0]));
        QCOMPARE(echoText(manager.callTool(QStringLiteral("b-fast"), QStringLiteral("echo"),
                                           {{QStringLiteral("message"), QStringLiteral("new")}})),
                 QStringLiteral("Echo: new"));
    }

    void httpEntriesUseTheHttpClient()
    {
        // The entry has a working command, a url and the transport "stdio". The url decides: if
        // the command were used, the server would come up as ready.
        McpServerConfig stdioWithUrl = fake(QStringLiteral("web"), typicalScript());
        stdioWithUrl.url = QStringLiteral("http://127.0.0.1:9/mcp");
        stdioWithUrl.transport = QStringLiteral("stdio");
        saveUser({stdioWithUrl});
        McpManager manager;
        QVERIFY(reloadAndWait(manager));
        const McpServerSnapshot snapshot = snapshotOf(manager, QStringLiteral("web"));
        QCOMPARE(snapshot.status, QStringLiteral("error"));
        // Nothing listens there: no HTTP status at all.
        QVERIFY2(snapshot.error.startsWith(QLatin1String("MCP SSE HTTP 0: ")), qPrintable(snapshot.error));
        QVERIFY(snapshot.resources.isEmpty());
        // readResource() reports a server that failed to connect just as it reports an unknown
        // one.
        QCOMPARE(fail(manager.readResource(QStringLiteral("web"), QStringLiteral("test://static/1"))),
                 QStringLiteral("server_not_found"));
    }

    void authWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("auth");
        // The first three rows hold "auth" or "401" only inside a longer word or number. A plain
        // substring search would wrongly ask the user for credentials.
        QTest::newRow("author") << "unknown author field" << false;
        QTest::newRow("oauth") << "oauth flow finished" << false;
        QTest::newRow("4010") << "code 4010" << false;
        QTest::newRow("empty") << "" << false;
        // From here on each text has a whole word or number that counts, in mixed case and at
        // different places in the text.
        QTest::newRow("401") << "HTTP 401" << true;
        QTest::newRow("403") << "403 from upstream" << true;
        QTest::newRow("auth") << "auth failed" << true;
        QTest::newRow("Unauthorized") << "Unauthorized" << true;
        QTest::newRow("unauthenticated") << "request unauthenticated" << true;
        QTest::newRow("Authentication") << "Authentication required" << true;
        QTest::newRow("authorization") << "missing authorization header" << true;
        QTest::newRow("forbidden") << "FORBIDDEN" << true;
    }

    void authWords()
    {
        QFETCH(QString, text);
        QFETCH(bool, auth);
        QCOMPARE(McpManager::isAuthFailureText(text), auth);
    }

    void needsAuthAndAuthenticate()
    {
        // The text has both "401" and "Unauthorized", so the failed start becomes needsAuth. The
        // other server fails with the same code but says "bad author", which stays a plain error:
        // the text decides, not the code.
        McpServerConfig locked = fake(QStringLiteral("locked"),
                                      with(typicalScript(), "initialize_error",
                                           QJsonObject{{"code", -32001}, {"message", "401 Unauthorized: set API_TOKEN"}}));
        McpServerConfig author = fake(QStringLiteral("author"),
                                      with(typicalScript(), "initialize_error",
                                           QJsonObject{{"code", -32001}, {"message", "bad author"}}));
        saveUser({locked, author});
        McpManager manager;
        QVERIFY(reloadAndWait(manager));
        QCOMPARE(snapshotOf(manager, "locked").status, QStringLiteral("needsAuth"));
        QVERIFY(snapshotOf(manager, "locked").needsAuth);
        QCOMPARE(snapshotOf(manager, "author").status, QStringLiteral("error"));
        QVERIFY(!snapshotOf(manager, "author").needsAuth);
        // The pattern is a regular expression, so the anchors pick exactly this one server.
        const QJsonArray namespaces = manager.listNamespaces(QStringLiteral("^locked$")).value("namespaces").toArray();
        QCOMPARE(namespaces.size(), 1);
        QCOMPARE(namespaces[0].toObject().value("needsAuth").toBool(), true);
        QCOMPARE(namespaces[0].toObject().value("error").toString(), QStringLiteral("401 Unauthorized: set API_TOKEN"));

        // From a tool thread, as the agent calls it.
        const auto authenticateOnThread = [&](const QString &name) {
            QJsonObject reply;
            // authenticate() returns the state after a reload, so it blocks; running it on a
            // worker leaves the test thread free to wait. The wait() joins the worker before reply
            // is read, so nothing writes to it any more and the captured references are still
            // valid.
            std::unique_ptr<QThread> thread(QThread::create([&] { reply = manager.authenticate(name); }));
            thread->start();
            waitFor([&] { return thread->isFinished(); }, 30000);
            thread->wait();
            return reply;
        };

        QSignalSpy started(&manager, &McpManager::reloadStarted);
        // A blank name is turned down before any reload, so it can be called straight from the
        // test thread and the started count stays at 0.
        QCOMPARE(manager.authenticate(QStringLiteral("  ")),
                 (QJsonObject{{"ok", false}, {"error", "server is required"}, {"rejected", false}}));
        QTest::qWait(50);
        QCOMPARE(started.size(), 0);

        QCOMPARE(authenticateOnThread(QStringLiteral("locked")),
                 (QJsonObject{{"ok", false}, {"server", "locked"}, {"status", "needsAuth"},
                              {"error", "401 Unauthorized: set API_TOKEN"},
                              {"message", "Open Settings \u2192 MCP, set credentials/env for this server, then retry McpAuth"}}));
        // Nothing was changed on disk, where a plain reload() would do nothing, yet one reload
        // ran: authenticate() forces it so that the server is tried again.
        QCOMPARE(started.size(), 1);

        // The user fixed the credentials: the server comes up.
        saveUser({fake(QStringLiteral("locked"), typicalScript()), author});
        // There is no separate reload() after the save: the reload inside authenticate() reads the
        // new entry.
        QCOMPARE(authenticateOnThread(QStringLiteral("locked")),
                 (QJsonObject{{"ok", true}, {"server", "locked"}, {"status", "ready"},
                              {"message", "MCP server ready after auth/reload"}}));
        // A failure that has nothing to do with credentials comes back without the "message" hint
        // about Settings.
        QCOMPARE(authenticateOnThread(QStringLiteral("author")),
                 (QJsonObject{{"ok", false}, {"server", "author"}, {"status", "error"}, {"error", "bad author"}}));
        // For an unknown name the reply has no "server" field, unlike the replies for known
        // servers.
        QCOMPARE(authenticateOnThread(QStringLiteral("nobody")),
                 (QJsonObject{{"ok", false}, {"error", "server_not_found"}, {"status", "error"}}));
        // Untrimmed look-up.
        QCOMPARE(authenticateOnThread(QStringLiteral(" locked")).value("error").toString(), QStringLiteral("server_not_found"));
    }

    void waitForReloadFinishedWaitsAtLeastOneSecond()
    {
        // The 4000 ms delay keeps the reload running past the first wait, so that wait can end
        // only by its own limit.
        saveUser({fake(QStringLiteral("slow"), with(typicalScript(), "init_delay_ms", 4000))});
        McpManager manager;
        QSignalSpy started(&manager, &McpManager::reloadStarted);
        manager.reload();
        // The reload begins from the event loop, so the test waits for its signal before it asks
        // isReloading().
        QVERIFY(TestSupport::waitForSignals(started));
        QVERIFY(manager.isReloading());
        QElapsedTimer timer;
        timer.start();
        manager.waitForReloadFinished(200);
        // 200 ms is raised to 1000. The lower bound of 950 leaves room for timer tolerance, and
        // 2500 is well below the server's 4000, so the wait cannot have ended because the reload
        // did.
        QVERIFY2(timer.elapsed() >= 950 && timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(manager.isReloading());
        // During a reload calls fail with a text of their own, so a caller can tell "try again"
        // from "not there".
        QCOMPARE(fail(manager.callTool(QStringLiteral("slow"), QStringLiteral("echo"), {})),
                 QStringLiteral("MCP servers are still starting"));
        QCOMPARE(fail(manager.readResource(QStringLiteral("slow"), QStringLiteral("test://static/1"))),
                 QStringLiteral("MCP servers are still starting"));
        // About 3 of the 4 seconds are left, so this wait ends with the reload and not with its
        // limit.
        manager.waitForReloadFinished(10000);
        QVERIFY(!manager.isReloading());
    }

    void patterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        // An empty pattern matches everything, which is how the list methods return all servers
        // when no filter is given.
        QTest::newRow("empty") << "" << "anything" << true;
        QTest::newRow("upper case") << "GIT" << "my-git-server" << true;
        QTest::newRow("regex") << "^my-.*r$" << "my-git-server" << true;
        QTest::newRow("not anchored") << "git" << "my-git-server" << true;
        QTest::newRow("no match") << "^git" << "my-git-server" << false;
        // A single "[" is not a valid regular expression; the pattern is then searched for as
        // plain text, so it matches "odd[name" and not "plain".
        QTest::newRow("[ as text") << "[" << "odd[name" << true;
        QTest::newRow("[ absent") << "[" << "plain" << false;
    }

    void patterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        QCOMPARE(McpManager::patternMatches(pattern, text), matches);
    }

    void queries()
    {
        // Three servers cover three cases: a normal one, one with blank instructions, and one
        // whose command does not exist and so ends with the status "error".
        McpServerConfig broken;
        broken.name = QStringLiteral("broken");
        broken.command = QStringLiteral("/nonexistent/server");
        broken.transport = QStringLiteral("stdio");
        saveUser({fake(QStringLiteral("alpha"), typicalScript()),
                  fake(QStringLiteral("blank"), typicalScript(QStringLiteral(" \n\t "))), broken});
        McpManager manager;
        QVERIFY(reloadAndWait(manager));

        const QJsonObject all = manager.listNamespaces(QString());
        // A failed server stays in the list with its status, so its failure can be seen.
        QCOMPARE(all.value("namespaces").toArray().size(), 3);
        QCOMPARE(all.value("namespaceStatus").toObject(),
                 (QJsonObject{{"alpha", "ready"}, {"blank", "ready"}, {"broken", "error"}}));
        const QJsonArray alpha = manager.listNamespaces(QStringLiteral("ALPHA")).value("namespaces").toArray();
        QCOMPARE(alpha.size(), 1);
        QCOMPARE(alpha[0].toObject().value("toolCount").toInt(), 1);
        QCOMPARE(alpha[0].toObject().value("tools").toArray()[0].toObject().value("name").toString(), QStringLiteral("echo"));
        // As plain text "[" is in none of the three names, so the list is empty and no error is
        // raised.
        QVERIFY(manager.listNamespaces(QStringLiteral("[")).value("namespaces").toArray().isEmpty());

        QCOMPARE(manager.describeTool("alpha", "echo"),
                 (QJsonObject{{"namespace", "alpha"}, {"toolName", "echo"}, {"description", "Echoes its message"},
                              {"inputSchema", echoTool().value("inputSchema")}}));
        // Tool names are compared exactly, unlike the patterns, which ignore case.
        QCOMPARE(manager.describeTool("alpha", "Echo"), (QJsonObject{{"error", "tool_not_found"}}));
        // A failed server is still a known namespace and merely has no such tool. A different
        // error is kept for a name that is not configured at all.
        QCOMPARE(manager.describeTool("broken", "echo"), (QJsonObject{{"error", "tool_not_found"}}));
        QCOMPARE(manager.describeTool("nowhere", "echo"), (QJsonObject{{"error", "namespace_not_found"}}));

        // callTool() makes no such difference: an unknown and a failed server both count as not
        // ready.
        QCOMPARE(fail(manager.callTool("x", "echo", {})), QStringLiteral("MCP namespace not ready: x"));
        QCOMPARE(fail(manager.callTool("broken", "echo", {})), QStringLiteral("MCP namespace not ready: broken"));
        QCOMPARE(fail(manager.callTool("alpha", "missing", {})), QStringLiteral("Unknown tool: missing"));

        // Whitespace-only instructions give no block.
        QCOMPARE(manager.mcpInstructionsXml(),
                 QStringLiteral("<mcp_instructions>\n<mcp_server_instructions server=\"alpha\">\n"
                                "Call echo to test.\n</mcp_server_instructions>\n</mcp_instructions>"));

        const QJsonObject allResources = manager.listResources(QString());
        QCOMPARE(allResources.value("ok").toBool(), true);
        // Two resources each from alpha and blank; the failed server adds none.
        QCOMPARE(allResources.value("resources").toArray().size(), 4);
        QStringList servers;
        for (const QJsonValue &r : allResources.value("resources").toArray())
            servers << r.toObject().value("server").toString();
        // Sorted because the order of the servers is not part of the check.
        servers.sort();
        QCOMPARE(servers, (QStringList{"alpha", "alpha", "blank", "blank"}));
        QCOMPARE(manager.listResources("alpha").value("resources").toArray()[0].toObject(),
                 (QJsonObject{{"server", "alpha"}, {"uri", "test://static/1"}, {"name", "Resource 1"},
                              {"description", "first"}, {"mimeType", "text/plain"}}));
        QCOMPARE(manager.listResources("alpha").value("server").toString(), QStringLiteral("alpha"));
        QCOMPARE(manager.listResources("nowhere"), (QJsonObject{{"ok", false}, {"error", "server_not_found"}}));
    }

    void readResource_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("error");
        // "<ok>" is what fail() returns for a success, so one column holds both outcomes.
        QTest::newRow("read") << "alpha" << "test://static/1" << "<ok>";
        QTest::newRow("empty server") << "" << "test://static/1" << "server and uri are required";
        QTest::newRow("empty uri") << "alpha" << "" << "server and uri are required";
        QTest::newRow("unknown server") << "nowhere" << "test://static/1" << "server_not_found";
        // The server is configured but did not start; the caller gets the same error as for an
        // unknown name.
        QTest::newRow("failed server") << "broken" << "test://static/1" << "server_not_found";
        // The script has no contents for this uri, so the server refuses the read and its message
        // is passed on unchanged.
        QTest::newRow("server error") << "alpha" << "test://static/9" << "Resource not found: test://static/9";
    }

    // Each row saves the configs and starts the servers anew, because init() has cleared both
    // directories before it.
    void readResource()
    {
        QFETCH(QString, server);
        QFETCH(QString, uri);
        QFETCH(QString, error);
        McpServerConfig broken;
        broken.name = QStringLiteral("broken");
        broken.command = QStringLiteral("/nonexistent/server");
        saveUser({fake(QStringLiteral("alpha"), typicalScript()), broken});
        McpManager manager;
        QVERIFY(reloadAndWait(manager));
        const QJsonObject reply = manager.readResource(server, uri);
        QCOMPARE(fail(reply), error);
        if (error == QLatin1String("<ok>")) {
            QCOMPARE(reply.value("uri").toString(), uri);
            QCOMPARE(reply.value("contents").toArray().size(), 1);
            // The reply offers the contents directly and keeps the server's full result beside
            // them.
            QVERIFY(reply.value("result").toObject().contains("contents"));
        }
    }

    void callsFromFourThreads()
    {
        saveUser({fake(QStringLiteral("alpha"), typicalScript())});
        McpManager manager;
        QVERIFY(reloadAndWait(manager));
        // Four threads count up together, so the counter has to be atomic.
        std::atomic<int> good{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop changes it while the threads already run;
            // the manager and the counter outlive the threads, so references are enough for them.
            threads.emplace_back(QThread::create([&manager, &good, t] {
                for (int i = 0; i < 25; ++i) {
                    // Each text is used once, for example "2-17" for call 17 of thread 2. A reply
                    // handed to the wrong caller would therefore not match and not be counted.
                    const QString text = QStringLiteral("%1-%2").arg(t).arg(i);
                    const QJsonObject reply = manager.callTool(QStringLiteral("alpha"), QStringLiteral("echo"),
                                                               {{QStringLiteral("message"), text}});
                    if (echoText(reply) == QStringLiteral("Echo: ") + text)
                        ++good;
                }
            }));
            threads.back()->start();
        }
        // wait() blocks this thread without running its event loop, so the calls have to finish
        // without any help from it.
        for (auto &thread : threads)
            QVERIFY(thread->wait(60000));
        // 4 threads times 25 calls: one lost or mixed-up reply is enough to fail.
        QCOMPARE(good.load(), 100);
    }

    void projectServersNeedApproval()
    {
        QTemporaryDir settingsDir;
        // Set before the settings and the manager are created, and removed at the end so that
        // later tests do not run with it.
        qputenv("VORLIX_SETTINGS_INI", settingsDir.filePath(QStringLiteral("settings.ini")).toUtf8());
        AppSettings settings;
        TestSupport::WorkspaceFixture ws;
        QVERIFY(ws.isValid());
        const QString projectLog = file(QStringLiteral("project.log"));
        const QString shadowLog = file(QStringLiteral("shadow.log"));
        // Writes just command and args, as a project file would hold them; the start log tells
        // whether that very entry was run.
        const auto projectEntry = [&](const QString &name, const QString &log) {
            McpServerConfig c = fake(name, with(typicalScript(), "start_log", log));
            return QJsonObject{{"command", c.command}, {"args", QJsonArray::fromStringList(c.args)}};
        };
        ws.write(QStringLiteral(".vorlix/mcp.json"),
                 QJsonDocument(QJsonObject{{"mcpServers", QJsonObject{{"proj", projectEntry("proj", projectLog)},
                                                                      {"shared", projectEntry("shared", shadowLog)}}}})
                     .toJson());
        // Has the same name as one of the project's entries but other instructions, so the
        // snapshot shows which of the two was used.
        saveUser({fake(QStringLiteral("shared"), typicalScript(QStringLiteral("user entry")))});

        McpManager manager(ws.workspace());
        QVERIFY(reloadAndWait(manager));
        const McpServerSnapshot proj = snapshotOf(manager, "proj");
        QCOMPARE(proj.status, QStringLiteral("error"));
        QCOMPARE(proj.error, QStringLiteral("Project MCP server not approved. Approve it in Settings \u2192 MCP or add it to ~/.vorlix/mcp.json."));
        QCOMPARE(snapshotOf(manager, "shared").status, QStringLiteral("ready"));
        QCOMPARE(snapshotOf(manager, "shared").instructions, QStringLiteral("user entry"));
        // An error status alone would not prove that nothing ran. The empty logs do, both for the
        // entry awaiting approval and for the one hidden by the user's entry.
        QVERIFY(McpFakeServer::startedPids(projectLog).isEmpty());
        QVERIFY(McpFakeServer::startedPids(shadowLog).isEmpty());
        QCOMPARE(fail(manager.callTool("proj", "echo", {})), QStringLiteral("MCP namespace not ready: proj"));

        // Approving starts a reload by itself, so the spy has to be connected before the approval.
        QSignalSpy finished(&manager, &McpManager::reloadFinished);
        QVERIFY(manager.approveProjectServer(QStringLiteral("proj")));
        QVERIFY(TestSupport::waitForSignals(finished, 1, 15000));
        QCOMPARE(snapshotOf(manager, "proj").status, QStringLiteral("ready"));
        QCOMPARE(McpFakeServer::startedPids(projectLog).size(), 1);

        // Edited: no longer approved, so it stops being started.
        QJsonObject edited = projectEntry("proj", projectLog);
        // The name, command and args stay the same and just one environment variable is added.
        // That is enough to lose the approval, so it belongs to the content of the entry and not
        // to its name.
        edited.insert("env", QJsonObject{{"EXTRA", "1"}});
        ws.write(QStringLiteral(".vorlix/mcp.json"),
                 QJsonDocument(QJsonObject{{"mcpServers", QJsonObject{{"proj", edited}}}}).toJson());
        QVERIFY(reloadAndWait(manager));
        QCOMPARE(snapshotOf(manager, "proj").status, QStringLiteral("error"));
        // Still the single start from the approved entry: the edited one was not run even once.
        QCOMPARE(McpFakeServer::startedPids(projectLog).size(), 1);
        qunsetenv("VORLIX_SETTINGS_INI");
    }

    void deletingDuringSlowStartStopsTheServer()
    {
        const QString log = file(QStringLiteral("slowstart.log"));
        // The long delay keeps the start unfinished, and a server that ignores SIGTERM forces the
        // manager to go as far as killing it.
        saveUser({fake(QStringLiteral("slow"),
                       with(with(with(typicalScript(), "init_delay_ms", 20000), "start_log", log), "ignore_sigterm", true))});
        auto manager = std::make_unique<McpManager>();
        manager->reload();
        QVERIFY(waitFor([&] { return !McpFakeServer::startedPids(log).isEmpty(); }, 10000));
        // Noted before the deletion, so that the process can be looked up when the manager no
        // longer exists.
        const qint64 pid = McpFakeServer::startedPids(log).first();
        QElapsedTimer timer;
        timer.start();
        manager.reset();
        // One wait slice, then SIGTERM (ignored) and the kill after two seconds.
        QVERIFY2(timer.elapsed() < 6000, qPrintable(QString::number(timer.elapsed())));
        // Checked at once and without polling: when the destructor returns, the process must
        // already be gone.
        QVERIFY(!McpFakeServer::processAlive(pid));
    }
};

QTEST_GUILESS_MAIN(TstMcpManager)
#include "tst_mcp_manager.moc"
