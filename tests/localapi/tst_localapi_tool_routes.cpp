// The tool catalog, tool calls and their cancellation over a real Local API server.
#include "agent/PermissionEngine.h"
#include "app/ServiceCore.h"
#include "mcp/HooksService.h"
#include "sessions/TaskManager.h"
#include "shell/TerminalExecuteTool.h"
#include "support/BashShell.h"
#include "support/LocalApiTestServer.h"
#include "support/PipelineTestTools.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using TestSupport::LocalApiTestServer;
using TestSupport::testToolDefinition;

namespace {

// Limit in milliseconds for tool calls, socket waits and the polling of a task, and also the
// longest run of the slow tool. It bounds failures; waits that succeed end earlier.
constexpr int kBoundMs = 20000;

using Reply = TestSupport::LocalApiReply;

Reply parse(const QByteArray &bytes) { return TestSupport::parseLocalApiReply(bytes); }

// Builds the raw bytes of a POST, so that tests control the X-Request-Id header and can send the
// same bytes over a socket of their own. Content-Length is the size of the body in bytes. The
// default id "rid" is the value many expectations below look for.
QByteArray request(const QString &token, const QByteArray &target, const QByteArray &body,
                   const QByteArray &requestId = "rid")
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
           + token.toUtf8() + "\r\nX-Request-Id: " + requestId + "\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Each test has its own server and tool registry, so tools and counters start afresh. No workspace
// is opened here; the test that needs one opens it itself.
struct Kit
{
    LocalApiTestServer server;
    bool started = false;

    Kit() { started = server.start(); }
    // `requestId` goes into the header only. A "request_id" inside `body` is a separate value,
    // which replaces the header's id for the tool, as invokeOptions shows.
    Reply invoke(const QJsonObject &body, const QByteArray &requestId = "rid") const
    {
        return parse(server.raw(request(server.token(), "/v1/tools/invoke",
                                        QJsonDocument(body).toJson(QJsonDocument::Compact),
                                        requestId), 1, kBoundMs).bytes);
    }
    // The header's id is "rid" for these requests, and cancelRefusals expects it back in the error
    // object.
    Reply post(const QByteArray &target, const QByteArray &body) const
    {
        return parse(server.raw(request(server.token(), target, body)).bytes);
    }
    // Takes over the tool. A refused registration ends the whole test program, so the code after a
    // call can rely on the tool being there.
    void add(std::unique_ptr<TestSupport::FakeTool> tool)
    {
        if (!server.tools()->registerTool(std::move(tool)))
            qFatal("cannot register a test tool");
    }
};

// The echo tool answers with the context and arguments it received, which lets tests see what
// reached the tool. A missing context gives an empty object, whose fields read as empty strings or
// 0.
QJsonObject contextOf(const Reply &r)
{
    return r.json.value("context").toObject();
}

} // namespace

class TstLocalApiToolRoutes : public QObject
{
    Q_OBJECT

private slots:
    void catalogListsAnAliasOnce()
    {
        Kit kit;
        QVERIFY(kit.started);
        kit.add(TestSupport::makeEchoTool(testToolDefinition("echo")));
        QVERIFY(kit.server.tools()->registerAlias("echo_again", "echo"));
        // This call comes before the catalog is fetched because it does two jobs: it shows that
        // the alias works, and it is the single invocation that the metrics must count below.
        QCOMPARE(kit.invoke({{"name", "echo_again"}}).status, 200);
        const auto reply = kit.server.send("GET", "/v1/tools");
        QCOMPARE(reply.status, 200);
        QStringList names;
        for (const QJsonValue &v : reply.json.value("tools").toArray())
            names << v.toObject().value("name").toString();
        // The tool must appear once under its own name, and the alias not at all, although it can
        // be called.
        QCOMPARE(names.count("echo"), 1);
        QVERIFY(!names.contains("echo_again"));
        const QJsonObject metrics = reply.json.value("metrics").toObject();
        // No tool runs between the GET and this line, so the registry's present metrics must equal
        // those in the answer.
        QCOMPARE(metrics, kit.server.tools()->metricsJson());
        QCOMPARE(metrics.value("tool_invocations_total").toInt(), 1);
    }

    void unknownTool()
    {
        Kit kit;
        QVERIFY(kit.started);
        // An id other than the default shows that the error repeats the header of this very
        // request.
        const Reply r = kit.invoke({{"name", "x"}}, "rid-9");
        QCOMPARE(r.status, 404);
        QVERIFY(r.head.startsWith("HTTP/1.1 404 Not Found\r\n"));
        const QJsonObject e = r.error();
        QCOMPARE(e.value("code").toString(), QStringLiteral("tool_not_found"));
        QCOMPARE(e.value("message").toString(), QStringLiteral("Unknown tool: x"));
        // The default of true makes a missing "retryable" fail the check; with the usual default
        // of false it would pass unnoticed.
        QCOMPARE(e.value("retryable").toBool(true), false);
        QCOMPARE(e.value("lifecycle").toString(), QStringLiteral("failed"));
        // The duration differs from run to run, so only its presence is checked.
        QVERIFY(e.contains("duration_ms"));
        QCOMPARE(e.value("request_id").toString(), QStringLiteral("rid-9"));
    }

    void invokeOptions_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("requestId"); // what the tool sees
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<qint64>("minDeadline"); // milliseconds from now; -1: no deadline
        QTest::addColumn<qint64>("maxDeadline");
        const QJsonObject input{{"path", "a"}};
        // The range of 500000 to 700000 surrounds the default time-out of 600000 ms that
        // invokeOptions gives its tool. A row with these limits therefore expects the tool's
        // default to apply.
        QTest::newRow("the request's own id") << QJsonObject{{"input", input}} << "rid" << input
                                              << qint64(500000) << qint64(700000);
        // An id in the body wins over the header's and loses its outer spaces: "  mine " reaches
        // the tool as "mine".
        QTest::newRow("a given id, trimmed")
            << QJsonObject{{"input", input}, {"request_id", "  mine "}} << "mine" << input
            << qint64(500000) << qint64(700000);
        // An id of spaces alone counts as not given, so the tool sees the header's id.
        QTest::newRow("a blank id") << QJsonObject{{"request_id", "  "}} << "rid" << QJsonObject()
                                    << qint64(500000) << qint64(700000);
        // A time-out of the wrong type is not an error: the call succeeds with the tool's default.
        QTest::newRow("a time-out that is no number")
            << QJsonObject{{"timeout_ms", "x"}} << "rid" << QJsonObject() << qint64(500000)
            << qint64(700000);
        // A time-out in the body replaces the default of 600000, so the deadline lies at most 5000
        // ms ahead, plus the slack added in the check.
        QTest::newRow("a time-out") << QJsonObject{{"timeout_ms", 5000}} << "rid" << QJsonObject()
                                    << qint64(1) << qint64(5000);
        // Zero is not "expire at once" but switches the deadline off, even though the tool has a
        // default.
        QTest::newRow("no deadline") << QJsonObject{{"timeout_ms", 0}} << "rid" << QJsonObject()
                                     << qint64(-1) << qint64(-1);
        // Input that is not an object is dropped rather than refused: the tool runs with empty
        // arguments.
        QTest::newRow("input as an array")
            << QJsonObject{{"input", QJsonArray{1, 2}}} << "rid" << QJsonObject() << qint64(500000)
            << qint64(700000);
    }
    void invokeOptions()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(QString, requestId);
        QFETCH(QJsonObject, arguments);
        QFETCH(qint64, minDeadline);
        QFETCH(qint64, maxDeadline);
        Kit kit;
        QVERIFY(kit.started);
        ToolDefinition definition = testToolDefinition("echo");
        // Must stay within the 500000 to 700000 of the data rows; a change here needs a change
        // there.
        definition.defaultTimeoutMs = 600000;
        kit.add(TestSupport::makeEchoTool(definition));
        QJsonObject body = extra;
        // Every row calls the same tool, so the rows hold only what differs.
        body.insert("name", "echo");
        // Taken before sending, so the measured distance also contains the time the request needs
        // to reach the tool. The extra 1000 ms in the check allow for that: a time-out of 5000
        // passes up to 6000.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const Reply r = kit.invoke(body);
        QCOMPARE(r.status, 200);
        QVERIFY(r.head.startsWith("HTTP/1.1 200 OK\r\n"));
        // The header keeps the request's own id whatever the body gave.
        QVERIFY(r.head.toLower().contains("x-request-id: rid\r\n"));
        QCOMPARE(contextOf(r).value("request_id").toString(), requestId);
        QCOMPARE(r.json.value("arguments").toObject(), arguments);
        const qint64 deadline = contextOf(r).value("deadline_ms").toInteger();
        // No deadline may show as 0 or as a negative number, and an absent field reads as 0 too.
        if (minDeadline < 0) {
            QVERIFY(deadline <= 0);
        } else {
            QVERIFY2(deadline - before >= minDeadline && deadline - before <= maxDeadline + 1000,
                     qPrintable(QString::number(deadline - before)));
        }
    }

    // The number in the status line is the tool's own, but the phrase after it can be a general
    // one: 409 comes with "Bad Request" and 503 with "Internal Server Error". The whole line is
    // compared, so both parts are held fast.
    void resultStatuses_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("202 success") << true << 202 << QByteArray("HTTP/1.1 202 Accepted\r\n");
        QTest::newRow("409 failure") << false << 409 << QByteArray("HTTP/1.1 409 Bad Request\r\n");
        QTest::newRow("503 failure")
            << false << 503 << QByteArray("HTTP/1.1 503 Internal Server Error\r\n");
    }
    void resultStatuses()
    {
        QFETCH(bool, ok);
        QFETCH(int, status);
        QFETCH(QByteArray, line);
        Kit kit;
        QVERIFY(kit.started);
        // `ok` and `status` are captured by value, so the tool holds no reference to the test's
        // local variables.
        kit.add(std::make_unique<TestSupport::FakeTool>(
            testToolDefinition("t"), [ok, status](const QJsonObject &, const ToolExecutionContext &) {
                return ok ? ToolResult::success({{"queued", true}}, status)
                          : ToolResult::fail(status, "conflict", "It conflicts");
            }));
        const Reply r = kit.invoke({{"name", "t"}});
        QVERIFY2(r.head.startsWith(line), r.head.constData());
        if (ok) {
            // A successful result is the body itself, without a wrapper, while a failure is placed
            // under "error".
            QCOMPARE(r.json, (QJsonObject{{"queued", true}}));
        } else {
            QCOMPARE(r.error().value("code").toString(), QStringLiteral("conflict"));
            QCOMPARE(r.error().value("message").toString(), QStringLiteral("It conflicts"));
        }
    }

    void cancelRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("json");
        // The two refusals differ in shape. A blank id gives an error object with the id of the
        // cancel request itself, "rid". An unknown id gives "ok": false with the id that was
        // looked for, trimmed from " nope " to "nope".
        QTest::newRow("blank id")
            << QByteArray(R"({"request_id":"   "})") << 400
            << QJsonObject{{"error", QJsonObject{{"code", "invalid_input"},
                                                 {"message", "request_id is required"},
                                                 {"request_id", "rid"}}}};
        QTest::newRow("unknown id") << QByteArray(R"({"request_id":" nope "})") << 404
                                    << QJsonObject{{"ok", false}, {"request_id", "nope"}};
    }
    void cancelRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QJsonObject, json);
        Kit kit;
        QVERIFY(kit.started);
        // No tool is running in this test, so no id could match.
        const Reply r = kit.post("/v1/tools/cancel", body);
        QCOMPARE(r.status, status);
        QCOMPARE(r.json, json);
    }

    // The tool waits on the server's thread, serving its events; a second connection's
    // cancel reaches it there.
    void cancelFromASecondConnection()
    {
        Kit kit;
        QVERIFY(kit.started);
        ToolDefinition definition = testToolDefinition("slow");
        definition.supportsCancellation = true;
        TestSupport::SlowToolOptions options;
        // The tool occupies the server's thread, so without serving events the cancel request
        // would not be read until the tool had finished.
        options.serveEvents = true;
        // Ends the tool in case no cancel arrives, so that a failure shows as a wrong answer and
        // not as a hang.
        options.maxMs = kBoundMs;
        // Set by the tool and read by the client thread, hence atomic; shared ownership keeps it
        // alive for whichever of them needs it longest.
        auto started = std::make_shared<std::atomic<int>>(0);
        kit.add(TestSupport::makeSlowTool(definition, options, started));

        const quint16 port = kit.server.port();
        // The header's id "rid-c" differs from the "slow-1" in the body, so the test shows that
        // the body names the call to cancel.
        const QByteArray cancel =
            request(kit.server.token(), "/v1/tools/cancel", R"({"request_id":"slow-1"})", "rid-c");
        QByteArray cancelAnswer;
        // The invoke below holds the test's thread until the tool ends, so the cancel needs a
        // thread and a connection of its own.
        std::thread client([&] {
            // Waits until the tool is running, for at most 2000 times 5 ms, about 10 seconds. A
            // cancel sent earlier would find no such call and get the 404 of cancelRefusals.
            for (int i = 0; i < 2000 && started->load() == 0; ++i)
                QThread::msleep(5);
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            if (!socket.waitForConnected(kBoundMs))
                return;
            socket.write(cancel);
            socket.waitForBytesWritten(kBoundMs);
            // The answer is complete when the blank line after the headers is followed by '{' and
            // the last byte is '}'. Both are needed because the data can arrive in pieces.
            while (!cancelAnswer.contains("\r\n\r\n{") || !cancelAnswer.endsWith('}')) {
                if (!socket.waitForReadyRead(kBoundMs))
                    break;
                cancelAnswer += socket.readAll();
            }
        });
        const Reply invoked = kit.invoke({{"name", "slow"}, {"request_id", "slow-1"}});
        // After the join `cancelAnswer` is complete and can be read without a lock. It also has to
        // precede the checks, since a failed one returns from the function and a thread that was
        // not joined ends the program when destroyed.
        client.join();
        const Reply cancelled = parse(cancelAnswer);
        QCOMPARE(cancelled.status, 200);
        QCOMPARE(cancelled.json, (QJsonObject{{"ok", true}, {"request_id", "slow-1"}}));
        // Both requests get an answer: the cancel a plain 200, and the cancelled call 499 with the
        // id from its body, not the header's "rid".
        QVERIFY2(invoked.head.startsWith("HTTP/1.1 499 Client Closed Request\r\n"),
                 invoked.head.constData());
        QCOMPARE(invoked.error().value("code").toString(), QStringLiteral("cancelled"));
        QCOMPARE(invoked.error().value("request_id").toString(), QStringLiteral("slow-1"));
    }

    // Hops to the server's own thread run inline there instead of waiting on themselves.
    void noDeadlockOnTheServersThread()
    {
        // Declared before the Kit and so destroyed after it: the folder outlives the server that
        // has it open as its workspace.
        QTemporaryDir dir;
        QVERIFY(TestSupport::useBashAsShell());
        Kit kit;
        QVERIFY(kit.started);
        QVERIFY(kit.server.workspace()->open(dir.path()).ok);
        QFile hooksFile(dir.filePath("hooks.json"));
        QVERIFY(hooksFile.open(QIODevice::WriteOnly));
        // The hook creates the file "hook-ran" as proof that it ran, then prints an empty JSON
        // object as its answer.
        hooksFile.write(QJsonDocument(QJsonObject{
            {"hooks", QJsonObject{{"beforeToolCall",
                                   QJsonArray{QJsonObject{
                                       {"command", QStringLiteral("/bin/sh -c 'touch \"%1\"; echo {}'")
                                                       .arg(dir.filePath("hook-ran"))}}}}}}})
                            .toJson());
        // Closing flushes the buffered text to disk; loadFile below opens the file by name and
        // could otherwise find it empty.
        hooksFile.close();
        HooksService hooks(kit.server.workspace());
        hooks.loadFile(dir.filePath("hooks.json"));
        kit.server.tools()->setHooksService(&hooks);
        kit.add(TestSupport::makeEchoTool(testToolDefinition("echo")));
        QVERIFY(kit.server.tools()->registerTool(
            std::make_unique<TerminalExecuteTool>(kit.server.tasks())));
        // Kit grants nothing by itself, so the terminal tool needs this before it can be called.
        QVERIFY(kit.server.permissions()->grant("terminal.execute", "session"));

        const Reply echoed = kit.invoke({{"name", "echo"}, {"input", QJsonObject{{"a", 1}}}});
        QCOMPARE(echoed.status, 200);
        QCOMPARE(echoed.json.value("arguments").toObject(), (QJsonObject{{"a", 1}}));
        // The file exists as soon as the answer is there, so the hook ran as part of the call, on
        // the way to the tool.
        QVERIFY(QFile::exists(dir.filePath("hook-ran")));

        // The tool answers 202 with a task id while the command is still to be followed. `true`
        // does nothing and exits with 0, so the task must end as completed.
        const Reply queued =
            kit.invoke({{"name", "terminal.execute"}, {"input", QJsonObject{{"command", "true"}}}});
        QVERIFY2(queued.status == 202, QJsonDocument(queued.json).toJson().constData());
        const QString taskId = queued.json.value("task_id").toString();
        QVERIFY(kit.server.tasks()->getTask(taskId).ok);
        // The task is looked up again on each try, and the macro handles events between tries,
        // which lets the task progress on this same thread.
        QTRY_COMPARE_WITH_TIMEOUT(kit.server.tasks()->getTask(taskId).task.status,
                                  TaskStatus::Completed, kBoundMs);
        // `hooks` was declared after the Kit and is destroyed before it, so the registry must give
        // up the pointer first.
        kit.server.tools()->setHooksService(nullptr);
    }

    void approvalAndIdentityFromTheHostOnly_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QJsonValue>("approved"); // undefined: absent
        QTest::addColumn<bool>("reservedInInput");
        QTest::addColumn<int>("status");
        // Approval needs two things together: the runtime mode "host" and the JSON value true.
        // Each row after this one breaks one of them and expects 403.
        QTest::newRow("host, approved") << "host" << QJsonValue(true) << false << 200;
        // The text "true" is not converted to a boolean, so it does not count as approval.
        QTest::newRow("host, approval as text") << "host" << QJsonValue("true") << false << 403;
        QTest::newRow("host, not approved") << "host" << QJsonValue(QJsonValue::Undefined) << false
                                            << 403;
        QTest::newRow("headless, approved") << "headless" << QJsonValue(true) << false << 403;
        QTest::newRow("ui, approved") << "ui" << QJsonValue(true) << false << 403;
        // The reserved key inside the tool's input approves nothing, not even in host mode.
        // Otherwise whoever writes the arguments could approve the call.
        QTest::newRow("host, reserved key in the input")
            << "host" << QJsonValue(QJsonValue::Undefined) << true << 403;
        QTest::newRow("headless, reserved key in the input")
            << "headless" << QJsonValue(QJsonValue::Undefined) << true << 403;
    }
    void approvalAndIdentityFromTheHostOnly()
    {
        QFETCH(QString, mode);
        QFETCH(QJsonValue, approved);
        QFETCH(bool, reservedInInput);
        QFETCH(int, status);
        Kit kit;
        QVERIFY(kit.started);
        QVERIFY(kit.server.core());
        kit.server.core()->setRuntimeMode(mode);
        QCOMPARE(kit.server.core()->runtimeMode(), mode);
        // The tool asks for "fs.write", which the Kit has not granted, so without a valid approval
        // the call is refused.
        kit.add(TestSupport::makeEchoTool(testToolDefinition("write", QString(), {"fs.write"})));
        QJsonObject input;
        if (reservedInInput)
            input.insert("_host_user_approved", true);
        QJsonObject body{{"name", "write"}, {"input", input}};
        // Inserting the key only when it is defined makes these rows send a body that lacks it,
        // which is a different case from a false or null value.
        if (!approved.isUndefined())
            body.insert("host_user_approved", approved);
        const Reply r = kit.invoke(body);
        QCOMPARE(r.status, status);
        // Only the prefix is compared, so the test holds for any refusal by the permission check
        // without fixing its exact code.
        if (status == 403)
            QVERIFY(r.error().value("code").toString().startsWith(QLatin1String("permission_")));
    }

    // Outside host mode the conversation, task and tool call ids are dropped without an error.
    void identityReachesTheToolInHostModeOnly_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("passed");
        QTest::newRow("host") << "host" << true;
        QTest::newRow("headless") << "headless" << false;
        QTest::newRow("ui") << "ui" << false;
    }
    void identityReachesTheToolInHostModeOnly()
    {
        QFETCH(QString, mode);
        QFETCH(bool, passed);
        Kit kit;
        QVERIFY(kit.started);
        kit.server.core()->setRuntimeMode(mode);
        kit.add(TestSupport::makeEchoTool(testToolDefinition("echo")));
        const Reply r = kit.invoke({{"name", "echo"},
                                    {"conversation_id", "conv-1"},
                                    {"task_id", "task-1"},
                                    {"tool_call_id", "call-1"}});
        // The status is 200 in all three modes, so the ids being left out never makes the call
        // fail.
        QCOMPARE(r.status, 200);
        const QJsonObject context = contextOf(r);
        // An id that was not passed on reads as an empty string, whether the field is empty or
        // absent.
        QCOMPARE(context.value("conversation_id").toString(), passed ? "conv-1" : "");
        QCOMPARE(context.value("task_id").toString(), passed ? "task-1" : "");
        QCOMPARE(context.value("tool_call_id").toString(), passed ? "call-1" : "");
    }
};

// Provides a QCoreApplication without a GUI; the server's sockets need its event loop. The moc
// file is included after it because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TstLocalApiToolRoutes)
#include "tst_localapi_tool_routes.moc"
