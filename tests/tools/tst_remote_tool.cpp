/*
 * Runs ToolRegistry's remote path against a fake local HTTP API and checks both sides: what the
 * registry sends and what ToolResult it makes of the reply. The fake starts once and ToolHost gets
 * its posting function at the same time; before each test the log and script are cleared and a new
 * registry is pointed at the fake's port. A test then calls invoke or cancel and reads the logged
 * requests back through lastBody. Counts of requests rely on that clearing, so a test must not
 * expect entries from an earlier one.
 */
#include "support/FakeLocalApi.h"
#include "support/TestSupport.h"

#include "remote/LocalApiClient.h"
#include "tools/ToolHost.h"
#include "tools/ToolRegistry.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Port 0 lets the system pick a free port. Closing the server again leaves a number on which
// nothing listens, so a connection to it fails instead of reaching a service.
quint16 unusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Builds a script with a fixed reply for one tool: tools("make", 201, {...}) makes the fake answer
// calls to make with status 201 and that body.
QJsonObject tools(const QString &name, int status, const QJsonObject &json)
{
    return QJsonObject{{"tools", QJsonObject{{name, QJsonObject{{"status", status}, {"json", json}}}}}};
}

} // namespace

class TstRemoteTool : public QObject
{
    Q_OBJECT

private:
    FakeLocalApi m_fake;
    // Made anew in init and dropped in cleanup, so endpoint changes in one test cannot reach the
    // next.
    std::unique_ptr<ToolRegistry> m_registry;

    // The default id r-1 is what timeoutInBody expects to find in the request body; tests that
    // cancel a call pass their own id.
    ToolResult invoke(const QString &name, const QJsonObject &args, const ToolInvokeOptions &options = {},
                      const QString &requestId = QStringLiteral("r-1"))
    {
        return m_registry->invokeOnHost(name, args, options, requestId);
    }
    QJsonObject lastBody(const QString &path = QStringLiteral("/v1/tools/invoke")) const
    {
        const QList<QJsonObject> requests = m_fake.requests(path);
        // With nothing logged an empty object comes back, so a missing request shows up as a
        // failed comparison rather than a call to last() on an empty list.
        return requests.isEmpty() ? QJsonObject() : FakeLocalApi::body(requests.last());
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fake.start(&error), qPrintable(error));
        // Must be in place before the first invoke, since the calls to the fake host go out
        // through this function.
        ToolHost::installHostRequest(&LocalApiClient::postForTools);
    }
    void init()
    {
        m_fake.clearLog();
        // An empty script puts the fake back to its built-in behaviour, where echo and slow work
        // and missing is unknown.
        m_fake.setScript(QJsonObject());
        m_registry = std::make_unique<ToolRegistry>(nullptr, nullptr, nullptr);
        m_registry->setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake.port(), QStringLiteral("tok"));
    }
    void cleanup() { m_registry.reset(); }

    void endpoint_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("withPort");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("set");
        QTest::newRow("blank host") << "  " << true << "tok" << true;
        QTest::newRow("padded host") << "  127.0.0.1 " << true << "tok" << true;
        QTest::newRow("token kept untrimmed") << "" << true << " tok " << true;
        QTest::newRow("no token") << "127.0.0.1" << true << "" << false;
        QTest::newRow("no port") << "127.0.0.1" << false << "tok" << false;
    }
    void endpoint()
    {
        QFETCH(QString, host);
        QFETCH(bool, withPort);
        QFETCH(QString, token);
        QFETCH(bool, set);
        // Port 0 stands for no port.
        m_registry->setRemoteEndpoint(host, withPort ? m_fake.port() : 0, token);
        QCOMPARE(m_registry->hasRemoteEndpoint(), set);
        // Without an endpoint there is no request whose headers could be examined.
        if (!set)
            return;
        QVERIFY(invoke("echo", {{"a", 1}}).ok);
        const QJsonObject headers = m_fake.requests().last().value("headers").toObject();
        QCOMPARE(headers.value("host").toString(), QStringLiteral("127.0.0.1:%1").arg(m_fake.port()));
        QCOMPARE(headers.value("x-vorlix-token").toString(), token);
        m_registry->clearRemoteEndpoint();
        QVERIFY(!m_registry->hasRemoteEndpoint());
    }

    // Only a positive limit is passed on to the host. For -1 (the tool's own default) and 0 (no
    // deadline) the member is absent, not sent as a number.
    void timeoutInBody_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("sent");
        QTest::newRow("1000") << 1000 << true;
        QTest::newRow("30000") << 30000 << true;
        QTest::newRow("tool default") << -1 << false;
        QTest::newRow("no deadline") << 0 << false;
    }
    void timeoutInBody()
    {
        QFETCH(int, timeoutMs);
        QFETCH(bool, sent);
        ToolInvokeOptions options;
        options.timeoutMs = timeoutMs;
        QVERIFY(invoke("echo", {}, options).ok);
        const QJsonObject body = lastBody();
        QCOMPARE(body.contains("timeout_ms"), sent);
        if (sent)
            QCOMPARE(body.value("timeout_ms").toInt(), timeoutMs);
        QCOMPARE(body.value("name").toString(), QStringLiteral("echo"));
        QCOMPARE(body.value("request_id").toString(), QStringLiteral("r-1"));
    }

    // The local wait is the tool's limit plus 2000 ms, but at least 8000: 30000 gives 32000, while
    // 1000 gives 3000 and is raised to 8000. With -1 the tool default takes the limit's place, so
    // 600000 gives 602000. A limit of 0, direct or by default, means no cap and skips the floor.
    void transportCap_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("toolDefault");
        QTest::addColumn<int>("cap");
        QTest::newRow("1000") << 1000 << 30000 << 8000;
        QTest::newRow("30000") << 30000 << 1000 << 32000;
        QTest::newRow("-1, long default") << -1 << 600000 << 602000;
        QTest::newRow("-1, short default") << -1 << 1000 << 8000;
        QTest::newRow("-1, default without deadline") << -1 << 0 << 0;
        QTest::newRow("0") << 0 << 30000 << 0;
        // Adding 2000 would give 2147485000, above the largest int, so the result stops at
        // 2147483647.
        QTest::newRow("huge") << 2147483000 << 0 << 2147483647;
    }
    void transportCap()
    {
        QFETCH(int, timeoutMs);
        QFETCH(int, toolDefault);
        QFETCH(int, cap);
        QCOMPARE(ToolRegistry::remoteTransportTimeoutMs(timeoutMs, toolDefault), cap);
    }

    void successPassesThrough()
    {
        const QJsonObject args{{"a", 1}, {"token", "x"}, {"nested", QJsonObject{{"Password", "p"}, {"b", 2}}}};
        const ToolResult echo = invoke("echo", args);
        QVERIFY(echo.ok);
        QCOMPARE(echo.status, 200);
        // The token and the nested Password are gone from the result, so key names are matched at
        // depth and without regard to case; the ordinary members beside them stay.
        QCOMPARE(echo.data, (QJsonObject{{"a", 1}, {"nested", QJsonObject{{"b", 2}}}}));

        // A success status other than 200 is kept as it came, not flattened to 200.
        m_fake.setScript(tools("make", 201, {{"created", true}}));
        const ToolResult made = invoke("make", {});
        QVERIFY(made.ok);
        QCOMPARE(made.status, 201);
        QCOMPARE(made.data, (QJsonObject{{"created", true}}));
    }

    // Each row scripts one kind of failure and gives the error the caller should see. An empty
    // script leaves the fake's own reply in force; empty details mean that none are expected.
    void failures_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QJsonObject>("details");
        const QJsonObject none;
        QTest::newRow("404 unknown tool") << none << false << 404 << "tool_not_found" << "Unknown tool: missing"
                                          << "not_found" << none;
        // The 503 does not come from a server: it is the status given to a call that could not
        // connect.
        QTest::newRow("no host") << none << true << 503 << "host_unreachable" << "Disconnected from host."
                                 << "execution" << none;
        // Without a code in the reply the status picks the code and a fixed message, so the host's
        // "bad" is replaced.
        QTest::newRow("401 without code")
            << tools("missing", 401, {{"error", QJsonObject{{"message", "bad"}}}}) << false << 401
            << "token_required" << "Host connection token was rejected." << "execution" << none;
        QTest::newRow("502 without code")
            << tools("missing", 502, {{"oops", 1}}) << false << 502 << "host_unreachable"
            << "Disconnected from host." << "execution" << none;
        // Code, message, category and details come from the host, but its retryable flag does not:
        // failures() expects false for this row too.
        QTest::newRow("details and category taken over")
            << tools("missing", 500,
                     {{"error", QJsonObject{{"code", "boom"}, {"message", "Broken"}, {"category", "permission"},
                                            {"details", QJsonObject{{"line", 3}}}, {"retryable", true}}}})
            << false << 500 << "boom" << "Broken" << "permission" << QJsonObject{{"line", 3}};
    }
    void failures()
    {
        QFETCH(QJsonObject, script);
        QFETCH(bool, unreachable);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, category);
        QFETCH(QJsonObject, details);
        m_fake.setScript(script);
        if (unreachable)
            m_registry->setRemoteEndpoint(QString(), unusedPort(), QStringLiteral("tok"));
        const ToolResult r = invoke("missing", {});
        QVERIFY(!r.ok);
        QCOMPARE(r.status, status);
        // The code is held twice, in the result and in its error object, and the two must agree.
        QCOMPARE(r.errorCode, code);
        QCOMPARE(r.error.code, code);
        QCOMPARE(r.errorMessage, message);
        QCOMPARE(r.error.category, category);
        QCOMPARE(r.error.details, details);
        QVERIFY(!r.error.retryable);
    }

    void reservedKeysStayOffTheWire_data()
    {
        QTest::addColumn<bool>("approved");
        QTest::newRow("approved") << true;
        QTest::newRow("not approved") << false;
    }
    // Arguments that start with an underscore and carry call context must not pass as the real
    // thing: approval and ids in the body come from the options alone. In the unapproved row the
    // argument still claims true, yet no approval may be sent.
    void reservedKeysStayOffTheWire()
    {
        QFETCH(bool, approved);
        ToolInvokeOptions options;
        options.hostUserApproved = approved;
        options.conversationId = QStringLiteral("c-1");
        options.taskId = QStringLiteral("t-1");
        const QJsonObject args{{"x", 1}, {"_host_user_approved", true}, {"_task_id", "evil"},
                               {"_conversation_id", "evil"}, {"_tool_call_id", "evil"}};
        QVERIFY(invoke("echo", args, options).ok);
        const QJsonObject body = lastBody();
        QCOMPARE(body.value("input").toObject(), (QJsonObject{{"x", 1}}));
        // Without approval the member is missing altogether rather than sent as false.
        QCOMPARE(body.contains("host_user_approved"), approved);
        if (approved)
            QCOMPARE(body.value("host_user_approved"), QJsonValue(true));
        QCOMPARE(body.value("conversation_id").toString(), QStringLiteral("c-1"));
        QCOMPARE(body.value("task_id").toString(), QStringLiteral("t-1"));
        // No tool call id was set in the options, so the one among the arguments must not fill the
        // gap.
        QVERIFY(!body.contains("tool_call_id"));
    }

    // The host goes on past the caller's deadline: once the 8000 ms floor has passed the call
    // times out here and the host is asked to stop it.
    void transportTimeoutCancelsOnHost()
    {
        ToolInvokeOptions options;
        // 1000 + 2000 is below the floor, which is why the wait lasts 8000 ms and not 3000.
        options.timeoutMs = 1000;
        QElapsedTimer timer;
        timer.start();
        const ToolResult r = invoke("slow", {{"delay_ms", 20000}}, options, QStringLiteral("r-slow"));
        QVERIFY(timer.elapsed() >= 8000);
        // Well under the host's delay of 20000 ms, so the call cannot have returned by waiting for
        // the host's answer.
        QVERIFY(timer.elapsed() < 15000);
        QCOMPARE(r.status, 408);
        QCOMPARE(r.errorCode, QStringLiteral("timed_out"));
        QCOMPARE(r.errorMessage, QStringLiteral("Tool execution timed out"));
        QCOMPARE(r.error.category, QStringLiteral("timeout"));
        QVERIFY(r.error.retryable);
        QVERIFY(m_fake.requests("/v1/tools/cancel").size() == 1);
        // The cancel must carry the id of the call that timed out, or the host could not tell
        // which one to stop.
        QCOMPARE(lastBody("/v1/tools/cancel").value("request_id").toString(), QStringLiteral("r-slow"));
    }

    // A request goes out only when there is both an endpoint and an id that is not blank. The
    // result is true only if the host knew the call, so an unknown id is sent and still gives
    // false.
    void cancelRemote_data()
    {
        QTest::addColumn<bool>("endpoint");
        QTest::addColumn<QString>("requestId");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("result");
        QTest::newRow("blank id") << true << "  " << false << false;
        QTest::newRow("unknown on host") << true << "nope" << true << false;
        QTest::newRow("no endpoint") << false << "nope" << false << false;
    }
    void cancelRemote()
    {
        QFETCH(bool, endpoint);
        QFETCH(QString, requestId);
        QFETCH(bool, sent);
        QFETCH(bool, result);
        if (!endpoint)
            m_registry->clearRemoteEndpoint();
        QCOMPARE(m_registry->cancel(requestId), result);
        QCOMPARE(m_fake.requests("/v1/tools/cancel").size(), sent ? 1 : 0);
        if (sent)
            QCOMPARE(lastBody("/v1/tools/cancel").value("request_id").toString(), requestId);
    }

    // invoke blocks until the call ends, so it runs on a worker thread while this thread sends the
    // cancel for the same request id.
    void cancelRunningOnHost()
    {
        // Written by the worker through the captured reference; it may be read only after wait()
        // has returned.
        ToolResult slow;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            slow = invoke("slow", {{"delay_ms", 20000}}, {}, QStringLiteral("r-run"));
        }));
        worker->start();
        // The logged request proves that the call has reached the host; a cancel sent earlier
        // would find nothing to stop.
        QVERIFY(TestSupport::waitFor([&] { return !m_fake.requests("/v1/tools/invoke").isEmpty(); }, 5000));
        // The host registers the call just after logging it: ask again until it knows it.
        bool cancelled = false;
        // Up to 50 tries with 50 ms between them, so about 2.5 seconds plus the time of the cancel
        // calls.
        for (int i = 0; i < 50 && !cancelled; ++i) {
            cancelled = m_registry->cancel(QStringLiteral("r-run"));
            if (!cancelled)
                QTest::qWait(50);
        }
        QVERIFY(cancelled);
        // The limit is half the tool's delay of 20000 ms, so finishing in time shows that the
        // cancel ended the call.
        QVERIFY(worker->wait(10000));
        QCOMPARE(slow.status, 499);
        QCOMPARE(slow.errorCode, QStringLiteral("cancelled"));
        QCOMPARE(slow.error.category, QStringLiteral("cancelled"));
    }
};

// Creates a QCoreApplication without a GUI, which Qt's networking and event loop need.
QTEST_GUILESS_MAIN(TstRemoteTool)
#include "tst_remote_tool.moc"
