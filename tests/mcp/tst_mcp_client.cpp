/*
 * Drives McpClient against a scripted server process and checks the handshake, tool calls,
 * resource reads, timeouts, stopping and aborting. Most tests take baseScript(), insert the keys
 * that change the server's behaviour in one respect, and pass the result to
 * McpFakeServer::config() with the shared temporary folder and a name of their own. The client
 * built on that config has to be started before calls can succeed; start() fills its tools,
 * resources and instructions. Outcomes are read from those fields, from lastError and from the
 * JSON objects that the calls return.
 */
#include "McpFakeServer.h"

#include "mcp/McpClient.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using McpFakeServer::echoText;
using McpFakeServer::echoTool;

namespace {

// A healthy server with one tool and one resource. Tests add keys to their own copy, and inserting
// a key that is already here, such as "tools", replaces the default instead of extending it.
QJsonObject baseScript()
{
    return {{QStringLiteral("instructions"), QStringLiteral("Use echo.")},
            {QStringLiteral("tools"), QJsonArray{echoTool()}},
            {QStringLiteral("resources"),
             QJsonArray{QJsonObject{{QStringLiteral("uri"), QStringLiteral("test://one")},
                                    {QStringLiteral("name"), QStringLiteral("One")},
                                    {QStringLiteral("mimeType"), QStringLiteral("text/plain")}}}},
            {QStringLiteral("contents"), QJsonObject{{QStringLiteral("test://one"), QStringLiteral("first")}}}};
}

// Serves both the echo and the fail tool: echo returns the message behind "Echo: ", fail returns
// it as the error text.
QJsonObject echoArgs(const QString &text)
{
    return {{QStringLiteral("message"), text}};
}

// Limit in milliseconds for steps that are expected to finish by themselves. Tests that expect a
// timeout pass a smaller limit of their own.
constexpr int kStartMs = 5000;

} // namespace

// Qt Test runs the private slots on one object in the order they are declared, initTestCase()
// first, and a slot ending in _data supplies the rows for its namesake. Clients are local to each
// test, so only the folder is shared.
class TstMcpClient : public QObject
{
    Q_OBJECT

private:
    // Removed with its contents when the test object goes. Since all tests use it, config names
    // and log names must differ between them.
    QTemporaryDir m_dir;

    // Builds a path only and creates nothing. The server writes the logs named this way, and the
    // test reads them back.
    QString file(const QString &name) const { return m_dir.filePath(name); }

private slots:
    // A failure here makes Qt Test skip the other tests, so a missing server script shows up once
    // instead of as a failed start in each test.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::exists(McpFakeServer::scriptPath()));
    }

    // The server records its raw input, and the test parses that record after two sessions of the
    // same client. This checks the bytes on the wire, which the client's own results could not
    // show.
    void writesJsonLinesWithRisingIds()
    {
        QJsonObject script = baseScript();
        script.insert(QStringLiteral("raw_log"), file(QStringLiteral("raw.log")));
        // A server that reads JSON lines only answers nothing to framed input.
        script.insert(QStringLiteral("lines_only"), true);
        McpClient client(McpFakeServer::config(m_dir.path(), QStringLiteral("lines"), script));
        QVERIFY2(client.start(kStartMs), qPrintable(client.lastError));
        QCOMPARE(echoText(client.callTool(QStringLiteral("echo"), echoArgs(QStringLiteral("hi")), kStartMs)),
                 QStringLiteral("Echo: hi"));
        client.stop();
        // The restart has to use the same object, because the check on ids below needs a counter
        // that survives stop().
        QVERIFY2(client.start(kStartMs), qPrintable(client.lastError));
        client.stop();

        // Read after the second stop(), so the log holds both sessions in full.
        const QByteArray raw = McpFakeServer::readFile(file(QStringLiteral("raw.log")));
        QVERIFY(raw.endsWith('\n'));
        QVERIFY(!raw.contains("Content-Length"));
        QList<int> ids;
        QStringList methods;
        for (const QByteArray &line : raw.split('\n')) {
            // The text ends with a newline, so split() yields an empty last piece that is no
            // message.
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), line.constData());
            const QJsonObject message = doc.object();
            methods.append(message.value(QLatin1String("method")).toString());
            // Notifications carry no id, which is why nine messages leave only seven ids.
            if (message.contains(QLatin1String("id")))
                ids.append(message.value(QLatin1String("id")).toInt());
        }
        // A start sends four messages and the tool call one, so the order is 4 + 1 + 4. The lists
        // are asked for only after the initialized notification.
        QCOMPARE(methods,
                 (QStringList{"initialize", "notifications/initialized", "tools/list", "resources/list",
                              "tools/call", "initialize", "notifications/initialized", "tools/list",
                              "resources/list"}));
        // initialize, tools/list, resources/list, tools/call; then the restart goes on counting.
        QCOMPARE(ids, (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    }

    // Each row holds extra script keys, so the same assertions run against each form of reply.
    // "before" maps a method name to raw text that the server sends ahead of its reply to that
    // method.
    void understandsReplyForms_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        // A raw literal would keep \n as two characters, so the line end comes from an ordinary
        // literal joined to it.
        const QString notification = QStringLiteral(
            R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":"x"}})" "\n");
        // Numbered like our own requests, so only its "method" tells it from a reply.
        const QString request = QStringLiteral(R"({"jsonrpc":"2.0","id":%1,"method":"roots/list"})" "\n");
        QTest::newRow("json lines") << QJsonObject();
        QTest::newRow("framed") << QJsonObject{{QStringLiteral("framed"), true}};
        // The noise precedes all four requests of the test, so a reader that copes during
        // initialize but loses its place later still fails.
        QJsonObject before;
        for (const char *method : {"initialize", "tools/list", "resources/list", "tools/call"})
            before.insert(QLatin1String(method),
                          QJsonArray{QStringLiteral("server log line\n"), QStringLiteral("\r\n")});
        QTest::newRow("log lines and a blank CR LF line")
            << QJsonObject{{QStringLiteral("before"), before}};
        QTest::newRow("log lines before frames")
            << QJsonObject{{QStringLiteral("before"), before}, {QStringLiteral("framed"), true}};
        QJsonObject chatter;
        // Counts in the order in which the client sends: initialize 1, tools/list 2,
        // resources/list 3, tools/call 4. The list in the loop must keep that order, or the
        // server's ids would no longer collide with the pending request.
        int id = 1;
        for (const char *method : {"initialize", "tools/list", "resources/list", "tools/call"})
            chatter.insert(QLatin1String(method), QJsonArray{notification, request.arg(id++)});
        QTest::newRow("notification and server request before the reply")
            << QJsonObject{{QStringLiteral("before"), chatter}};
    }

    void understandsReplyForms()
    {
        QFETCH(QJsonObject, extra);
        QJsonObject script = baseScript();
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            script.insert(it.key(), it.value());
        McpClient client(McpFakeServer::config(m_dir.path(), QStringLiteral("forms"), script));
        QVERIFY2(client.start(kStartMs), qPrintable(client.lastError));
        QVERIFY(client.running);
        // Checked besides the return value, because start() can succeed and still leave an error
        // here, as it does when listing resources fails.
        QCOMPARE(client.lastError, QString());
        QCOMPARE(client.instructions, QStringLiteral("Use echo."));
        QCOMPARE(client.tools.size(), 1);
        QCOMPARE(client.tools[0].name, QStringLiteral("echo"));
        QCOMPARE(client.tools[0].inputSchema.value(QLatin1String("type")).toString(), QStringLiteral("object"));
        QCOMPARE(client.resources.size(), 1);
        QCOMPARE(client.resources[0].uri, QStringLiteral("test://one"));
        QCOMPARE(echoText(client.callTool(QStringLiteral("echo"), echoArgs(QStringLiteral("x")), kStartMs)),
                 QStringLiteral("Echo: x"));
    }

    // A reply whose id is a string does not count as the answer to a numbered request, so start()
    // uses up its 800 ms. The error then names the request, unlike the plain read timeout of a
    // silent server.
    void stringIdTimesOut()
    {
        QJsonObject script = baseScript();
        script.insert(QStringLiteral("string_ids"), true);
        script.insert(QStringLiteral("tick_ms"), 50);
        McpClient client(McpFakeServer::config(m_dir.path(), QStringLiteral("strings"), script));
        QVERIFY(!client.start(800));
        QCOMPARE(client.lastError, QStringLiteral("MCP request timeout for initialize"));
        QVERIFY(!client.running);
        QCOMPARE(client.process(), nullptr);
    }

    // The reply is held back for 3000 ms, far beyond the limit of 500 ms, so the wait ends before
    // it can arrive.
    void silentServerReadTimesOut()
    {
        QJsonObject script = baseScript();
        script.insert(QStringLiteral("init_delay_ms"), 3000);
        McpClient client(McpFakeServer::config(m_dir.path(), QStringLiteral("silent"), script));
        QVERIFY(!client.start(500));
        QCOMPARE(client.lastError, QStringLiteral("MCP read timeout"));
    }

    // Resources are optional: an error reply to resources/list leaves the tools in place and the
    // client running, and its message is kept in lastError although start() returns true.
    void resourcesListErrorKeepsStart()
    {
        QJsonObject script = baseScript();
        script.insert(QStringLiteral("resources_error"),
                      QJsonObject{{QStringLiteral("code"), -32601}, {QStringLiteral("message"), QStringLiteral("no resources here")}});
        McpClient client(McpFakeServer::config(m_dir.path(), QStringLiteral("noresources"), script));
        QVERIFY(client.start(kStartMs));
        QVERIFY(client.running);
        QCOMPARE(client.tools.size(), 1);
        QVERIFY(client.resources.isEmpty());
        QCOMPARE(client.lastError, QStringLiteral("no resources here"));
    }

    // A tool needs a name and a resource needs a uri. Entries without them, or that are not
    // objects, are dropped one by one, so three tools become one and two resources become one. A
    // missing resource name is merely empty.
    void namelessEntriesLeftOut()
    {
        QJsonObject script = baseScript();
        script.insert(QStringLiteral("tools"),
                      QJsonArray{QJsonObject{{QStringLiteral("description"), QStringLiteral("no name")}},
                                 echoTool(), QStringLiteral("not an object")});
        script.insert(QStringLiteral("resources"),
                      QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("no uri")}},
                                 QJsonObject{{QStringLiteral("uri"), QStringLiteral("test://two")}}});
        McpClient client(McpFakeServer::config(m_dir.path(), QStringLiteral("nameless"), script));
        QVERIFY(client.start(kStartMs));
        QCOMPARE(client.tools.size(), 1);
        QCOMPARE(client.tools[0].name, QStringLiteral("echo"));
        QCOMPARE(client.resources.size(), 1);
        QCOMPARE(client.resources[0].uri, QStringLiteral("test://two"));
        QCOMPARE(client.resources[0].name, QString());
    }

    // Once initialize is answered start() succeeds, even if the lists cannot be fetched. So
    // "running" tells that the handshake was done, not that the child is still alive.
    void exitAfterInitialize()
    {
        QJsonObject script = baseScript();
        script.insert(QStringLiteral("exit_after_initialize"), true);
        McpClient client(McpFakeServer::config(m_dir.path(), QStringLiteral("exits"), script));
        QVERIFY(client.start(kStartMs));
        QVERIFY(client.running);
        QVERIFY(client.tools.isEmpty());
        QVERIFY(client.resources.isEmpty());
        // Which message appears depends on timing: the exit is noticed either before a request is
        // written or while its reply is awaited.
        const QStringList gone{QStringLiteral("MCP process not running"),
                               QStringLiteral("MCP process exited while waiting for message")};
        QVERIFY2(gone.contains(client.lastError), qPrintable(client.lastError));
        const QJsonObject reply = client.callTool(QStringLiteral("echo"), echoArgs(QStringLiteral("x")), kStartMs);
        // The default of true makes a missing or non-boolean "ok" fail the comparison.
        QCOMPARE(reply.value(QLatin1String("ok")).toBool(true), false);
        QVERIFY2(gone.contains(reply.value(QLatin1String("error")).toString()),
                 qPrintable(reply.value(QLatin1String("error")).toString()));
    }

    void killsChildThatIgnoresSigterm()
    {
        QJsonObject script = baseScript();
        script.insert(QStringLiteral("ignore_sigterm"), true);
        // The log gives the test the child's pid, which it needs after stop(), when process() is
        // null.
        script.insert(QStringLiteral("start_log"), file(QStringLiteral("stubborn.log")));
        McpClient client(McpFakeServer::config(m_dir.path(), QStringLiteral("stubborn"), script));
        QVERIFY(client.start(kStartMs));
        const QList<qint64> pids = McpFakeServer::startedPids(file(QStringLiteral("stubborn.log")));
        QCOMPARE(pids.size(), 1);
        QElapsedTimer timer;
        timer.start();
        client.stop();
        // stop() has to leave the child time to end by itself before killing it. A kill at once
        // would also remove the process, but would fail this lower bound.
        QVERIFY(timer.elapsed() >= 1900);
        QVERIFY(!McpFakeServer::processAlive(pids[0]));
        QCOMPARE(client.process(), nullptr);
    }

    // "error" is only the beginning of the expected message, since the reason for a failed program
    // start follows it and is not fixed here. Two spaces as a command count as empty.
    void failures_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("error");
        QTest::newRow("blank command") << QStringLiteral("  ") << QStringLiteral("MCP command empty");
        QTest::newRow("missing program") << QStringLiteral("/nonexistent/mcp-server")
                                         << QStringLiteral("Failed to start MCP: ");
    }

    void failures()
    {
        QFETCH(QString, command);
        QFETCH(QString, error);
        McpServerConfig config;
        config.name = QStringLiteral("bad");
        config.command = command;
        McpClient client(config);
        QVERIFY(!client.start(kStartMs));
        QVERIFY2(client.lastError.startsWith(error), qPrintable(client.lastError));
        // Where the prefix is not the whole message, a reason must follow: exactly "Failed to
        // start MCP: " would fail, while "MCP command empty" is complete.
        QVERIFY(client.lastError.size() > error.size() || error.endsWith(QLatin1String("empty")));
        QVERIFY(!client.running);
        QCOMPARE(client.process(), nullptr);
    }

    // A client that was never started has to report this instead of waiting, and callTool() passes
    // the same text on in its reply.
    void writeWithoutChild()
    {
        McpClient client(McpServerConfig{});
        QVERIFY(!client.writeMessage({{QStringLiteral("method"), QStringLiteral("x")}}));
        QCOMPARE(client.lastError, QStringLiteral("MCP process not running"));
        const QJsonObject reply = client.callTool(QStringLiteral("echo"), {}, 1000);
        QCOMPARE(reply, (QJsonObject{{"ok", false}, {"error", "MCP process not running"}}));
    }

    // All calls go through one client in turn, so each also shows that the one before left the
    // connection usable.
    void resultShapes()
    {
        McpClient client(McpFakeServer::config(m_dir.path(), QStringLiteral("shapes"), baseScript()));
        QVERIFY(client.start(kStartMs));

        const QJsonObject echoed = client.callTool(QStringLiteral("echo"), echoArgs(QStringLiteral("a b")), kStartMs);
        // keys() is sorted, and the exact match shows that a success carries no "error" member.
        QCOMPARE(echoed.keys(), (QStringList{"ok", "result"}));
        QCOMPARE(echoed.value(QLatin1String("ok")).toBool(), true);
        QCOMPARE(echoText(echoed), QStringLiteral("Echo: a b"));

        const QJsonObject failed = client.callTool(QStringLiteral("fail"), echoArgs(QStringLiteral("went wrong")), kStartMs);
        QCOMPARE(failed, (QJsonObject{{"ok", false}, {"error", "went wrong"}}));
        // The call failed, the server did not: the next call still works.
        QCOMPARE(echoText(client.callTool(QStringLiteral("echo"), echoArgs(QStringLiteral("again")), kStartMs)),
                 QStringLiteral("Echo: again"));

        const QJsonObject read = client.readResource(QStringLiteral("test://one"), kStartMs);
        QCOMPARE(read.value(QLatin1String("ok")).toBool(), true);
        QCOMPARE(read.value(QLatin1String("uri")).toString(), QStringLiteral("test://one"));
        const QJsonArray contents = read.value(QLatin1String("contents")).toArray();
        QCOMPARE(contents.size(), 1);
        QCOMPARE(contents[0].toObject().value(QLatin1String("text")).toString(), QStringLiteral("first"));
        // The contents are offered twice, at the top level and inside the full result, and both
        // must agree.
        QCOMPARE(read.value(QLatin1String("result")).toObject().value(QLatin1String("contents")).toArray(), contents);

        const QJsonObject missing = client.readResource(QStringLiteral("test://none"), kStartMs);
        QCOMPARE(missing, (QJsonObject{{"ok", false}, {"error", "Resource not found: test://none"}}));
    }

    // 10 * 1024 * 1024 is 10485760 bytes, far more than a pipe holds. If the client did not drain
    // stderr, the child would block while writing and never answer.
    void largeStderrIsNotKept()
    {
        QJsonObject script = baseScript();
        script.insert(QStringLiteral("stderr_bytes"), 10 * 1024 * 1024);
        McpClient client(McpFakeServer::config(m_dir.path(), QStringLiteral("noisy"), script));
        QVERIFY2(client.start(10000), qPrintable(client.lastError));
        QCOMPARE(echoText(client.callTool(QStringLiteral("echo"), echoArgs(QStringLiteral("still here")), kStartMs)),
                 QStringLiteral("Echo: still here"));
        QVERIFY(client.process());
        // Nothing may be buffered in QProcess either, or a noisy server would make the client's
        // memory grow.
        QCOMPARE(client.process()->readAllStandardError().size(), 0);
    }

    void abortFlagStopsAStart()
    {
        QJsonObject script = baseScript();
        script.insert(QStringLiteral("init_delay_ms"), 10000);
        // Declared before the client, so it is destroyed after it; the client is given a pointer
        // to it.
        std::atomic<bool> abort{false};
        McpClient client(McpFakeServer::config(m_dir.path(), QStringLiteral("aborted"), script));
        client.setAbortFlag(&abort);
        // Set from another thread: this one is blocked in start().
        std::thread setter([&abort] {
            // Gives start() time to reach its wait for the reply, which is delayed by 10000 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            abort.store(true);
        });
        QElapsedTimer timer;
        timer.start();
        const bool started = client.start(8000);
        // Joined before the first check: a failing QVERIFY returns from the function, and
        // destroying a thread that is still joinable ends the program.
        setter.join();
        QVERIFY(!started);
        QCOMPARE(client.lastError, QStringLiteral("MCP client stopped"));
        // The start limit would end the wait at 8000 ms and the reply would come at 10000 ms, so
        // returning within 3000 ms is the work of the flag.
        QVERIFY(timer.elapsed() < 3000);
        QCOMPARE(client.process(), nullptr);
    }
};

QTEST_GUILESS_MAIN(TstMcpClient)
#include "tst_mcp_client.moc"
