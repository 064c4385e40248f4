/*
 * Drives McpSseClient, and McpManager on top of it, against HTTP peers and checks both the outcome
 * and what went over the wire. Most tests follow one path: a script of replies keyed by JSON-RPC
 * method goes to startFake(), the client is built from the peer's url(), start() does the
 * handshake, and callTool() sends the request under test. The peer has to be started before its
 * url() is used, and its recorded requests are read after the exchange. The client reports through
 * return values, reply objects and lastError, so the tests compare those texts literally.
 */
#include "McpHttpPeer.h"
#include "support/TestSupport.h"

#include "mcp/McpManager.h"
#include "mcp/McpSseClient.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::waitFor;

namespace {

// Text that does not parse to a JSON object gives an empty object, so a typo in a literal shows up
// as missing fields and not as a parse failure.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Walks result.content[0].text. A missing step gives an undefined value and at last an empty
// string, so an error reply fails the caller's comparison and does not crash.
QString echoTextOf(const QJsonObject &reply)
{
    return reply.value(QLatin1String("result")).toObject().value(QLatin1String("content")).toArray()
        .at(0).toObject().value(QLatin1String("text")).toString();
}

// A reply without "ok" counts as failed. The "<ok>" mark keeps an unexpected success apart from a
// failure with an empty error text.
QString errorOf(const QJsonObject &reply)
{
    return reply.value(QLatin1String("ok")).toBool(false) ? QStringLiteral("<ok>")
                                                           : reply.value(QLatin1String("error")).toString();
}

McpServerConfig entryFor(const QString &name, const QString &url)
{
    McpServerConfig config;
    config.name = name;
    config.url = url;
    config.transport = QStringLiteral("sse");
    return config;
}

// It has a method but no id, which makes it a notification: the client has to read past it and
// must not take it for the answer to a request.
const char kNote[] = R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":"x"}})";

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table from which the
// slot of the same name fetches one row per run.
class TestMcpHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void eventStreamObjects_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<int>>("ids");
        QTest::newRow("with space") << QByteArray("data: {\"id\":1}\n\n") << QList<int>{1};
        QTest::newRow("without space") << QByteArray("data:{\"id\":1}\n") << QList<int>{1};
        // The field name has to start the line and be in lower case; this row and the next give no
        // object although the JSON after the colon is valid.
        QTest::newRow("leading space is not data") << QByteArray(" data: {\"id\":1}\n") << QList<int>{};
        QTest::newRow("upper case is not data") << QByteArray("DATA: {\"id\":1}\n") << QList<int>{};
        QTest::newRow("CRLF lines") << QByteArray("event: message\r\ndata: {\"id\":2}\r\n\r\n") << QList<int>{2};
        // Traced: [1] is valid JSON but an array, "nope" does not parse, and the "id:" and ":
        // ping" lines are not data, which leaves 1 and 2. The last line has no line end and still
        // counts.
        QTest::newRow("in order, others skipped")
            << QByteArray("id: 7\ndata: [1]\ndata: nope\ndata: {\"id\":1}\n: ping\ndata: {\"id\":2}")
            << QList<int>{1, 2};
        // Each data line is parsed alone, so neither half is an object and the list stays empty.
        QTest::newRow("split object is not joined") << QByteArray("data: {\"id\":\ndata: 1}\n") << QList<int>{};
    }

    void eventStreamObjects()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<int>, ids);
        QList<int> got;
        // toInt() turns a missing id into 0, so an object let through by mistake would appear as
        // an extra 0 in the list.
        for (const QJsonObject &object : McpSseClient::eventStreamObjects(body))
            got.append(object.value(QLatin1String("id")).toInt());
        QCOMPARE(got, ids);
    }

    // One start, then (for "call") one "echo" call, against the fake answering `replies`.
    void exchanges_data()
    {
        // Maps a method to the step the fake plays for it. A method left out gets the fake's
        // normal answer, which is why the empty object of the first row still leads to "Echo: hi".
        QTest::addColumn<QJsonObject>("replies");
        QTest::addColumn<bool>("callTool");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("expected"); // the echo text, or the error ("prefix..." ends with "...")

        const QJsonObject sseAnswer{{QStringLiteral("kind"), QStringLiteral("sse")}};
        const auto call = [](const QJsonObject &step) {
            return QJsonObject{{QStringLiteral("tools/call"), step}};
        };
        // Takes the step by value, so sseAnswer stays unchanged for the later rows and calls can
        // be nested.
        const auto with = [](QJsonObject step, const char *key, const QJsonValue &value) {
            step.insert(QLatin1String(key), value);
            return step;
        };

        QTest::newRow("plain JSON") << QJsonObject() << true << 5000 << "Echo: hi";
        // Two notifications come before the answer in the same stream; the client has to go on
        // past both.
        QTest::newRow("answer after a notification")
            << call(with(sseAnswer, "before", QJsonArray{obj(kNote), obj(kNote)})) << true << 5000 << "Echo: hi";
        QTest::newRow("data without space") << call(with(sseAnswer, "space", false)) << true << 5000 << "Echo: hi";
        QTest::newRow("data after a leading space")
            << call(with(sseAnswer, "indent", true)) << true << 5000 << "Invalid MCP SSE JSON for tools/call";
        // The stream ends without an answer. The note is valid JSON, yet the outcome is the same
        // as for a body with no readable data line.
        QTest::newRow("only a notification")
            << call({{QStringLiteral("raw"), QStringLiteral("data: %1\n\n").arg(QLatin1String(kNote))}})
            << true << 5000 << "Invalid MCP SSE JSON for tools/call";
        // The answer is well formed but its id is not the one the client sent, so it must not be
        // matched to the call.
        QTest::newRow("answer to another id")
            << call(with(sseAnswer, "id", 99)) << true << 5000 << "Invalid MCP SSE JSON for tools/call";
        // The reply takes 400 ms, longer than the 200 ms asked for. It arrives in time because the
        // client raises the limit to 1000 ms; without that minimum this row would time out.
        QTest::newRow("200 ms raised to 1000") << call({{QStringLiteral("delay_ms"), 400}}) << true << 200 << "Echo: hi";
        // 1000 ms is the smallest limit that takes effect, which keeps this row as short as it can
        // be.
        QTest::newRow("never-ending reply")
            << call({{QStringLiteral("hang"), true}}) << true << 1000 << "MCP SSE timeout for tools/call";
        QTest::newRow("JSON-RPC error")
            << call({{QStringLiteral("error"), obj(R"({"code":-32000,"message":"tool broke"})")}})
            << true << 5000 << "tool broke";
        // Without a message the client falls back to a fixed text, so a failed call never has an
        // empty error here.
        QTest::newRow("JSON-RPC error without text")
            << call({{QStringLiteral("error"), obj(R"({"code":-32000})")}}) << true << 5000 << "MCP error";
        // With a plain JSON body the HTTP failure wins over the JSON-RPC error inside it.
        // exchanges() also checks that "bad args" does not leak into the text.
        QTest::newRow("400 JSON error keeps HTTP text")
            << call({{QStringLiteral("status"), 400},
                     {QStringLiteral("error"), obj(R"({"code":-32602,"message":"bad args"})")}})
            << true << 5000 << "MCP SSE HTTP 400: ...";
        // An event stream is treated differently from plain JSON: its data lines are read in spite
        // of status 500, so the JSON-RPC message is reported and no HTTP text.
        QTest::newRow("500 data error")
            << call(with(with(sseAnswer, "status", 500), "error", obj(R"({"code":-32603,"message":"boom"})")))
            << true << 5000 << "boom";
        // The same rule for a result: an answer found in the stream makes the call succeed
        // whatever the 500 says.
        QTest::newRow("500 data result")
            << call(with(sseAnswer, "status", 500)) << true << 5000 << "Echo: hi";
        // 202 is a success status, but a request needs an answer, so an empty 202 is an error for
        // it.
        QTest::newRow("202 empty for a request")
            << call({{QStringLiteral("status"), 202}, {QStringLiteral("kind"), QStringLiteral("none")}})
            << true << 5000 << "MCP SSE HTTP 202: ...";
        // The step changes status and headers and leaves the body as it is. The answer in that
        // body must not be used: the redirect status alone decides.
        QTest::newRow("307 with an answer in its body")
            << call({{QStringLiteral("status"), 307},
                     {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), QStringLiteral("/elsewhere")}}}})
            << true << 5000 << "MCP SSE HTTP 307: ...";
        // In the two initialize rows callTool is false: start() itself has to fail, and the
        // expected text is compared with lastError.
        QTest::newRow("401 empty at initialize")
            << QJsonObject{{QStringLiteral("initialize"),
                            QJsonObject{{QStringLiteral("status"), 401}, {QStringLiteral("kind"), QStringLiteral("none")}}}}
            << false << 5000 << "MCP SSE HTTP 401: ...";
        QTest::newRow("initialize error")
            << QJsonObject{{QStringLiteral("initialize"),
                            QJsonObject{{QStringLiteral("error"), obj(R"({"code":1,"message":"no session for you"})")}}}}
            << false << 5000 << "no session for you";
    }

    void exchanges()
    {
        QFETCH(QJsonObject, replies);
        QFETCH(bool, callTool);
        QFETCH(int, timeoutMs);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        McpHttpPeer peer;
        QVERIFY2(peer.startFake(dir.path(), QStringLiteral("fake"), {{QStringLiteral("replies"), replies}}),
                 qPrintable(peer.startError()));
        McpSseClient client(entryFor(QStringLiteral("web"), peer.url()));
        // The handshake gets 5000 ms in every row; the row's timeoutMs applies to the tool call
        // alone, so short limits cannot break the start.
        const bool started = client.start(5000);
        QString got;
        if (!callTool)
            got = started ? QStringLiteral("<started>") : client.lastError;
        else if (!started)
            QFAIL(qPrintable(client.lastError));
        else {
            // The tool list and the instructions come from the handshake, so they have to be in
            // place before the first call.
            QCOMPARE(client.tools.size(), 1);
            QCOMPARE(client.instructions, QStringLiteral("Fake HTTP server"));
            const QJsonObject reply = client.callTool(QStringLiteral("echo"), {{QStringLiteral("message"), QStringLiteral("hi")}},
                                                      timeoutMs);
            got = reply.value(QLatin1String("ok")).toBool() ? echoTextOf(reply) : errorOf(reply);
            // A failed call has to leave the same text in its reply and in lastError, since
            // callers read either one.
            if (!reply.value(QLatin1String("ok")).toBool())
                QCOMPARE(got, client.lastError);
        }
        if (expected.endsWith(QLatin1String("..."))) {
            // The rest is the network layer's own text.
            QVERIFY2(got.startsWith(expected.chopped(3)), qPrintable(got));
            // For "MCP SSE HTTP 400: ..." the prefix is 18 characters, so the text must have at
            // least 19: a status followed by no explanation fails.
            QVERIFY2(got.size() > expected.size() - 3, qPrintable(got));
            QVERIFY2(!got.contains(QLatin1String("bad args")), qPrintable(got));
        } else {
            QCOMPARE(got, expected);
        }
    }

    // The tool list is optional for a start. A 500 on tools/list leaves the client running with no
    // tools, and lastError stays empty so that nobody takes the start for a failed one.
    void failingToolListStillStarts()
    {
        QTemporaryDir dir;
        McpHttpPeer peer;
        QVERIFY(peer.startFake(dir.path(), QStringLiteral("fake"),
                               {{QStringLiteral("replies"),
                                 QJsonObject{{QStringLiteral("tools/list"),
                                              QJsonObject{{QStringLiteral("status"), 500},
                                                          {QStringLiteral("kind"), QStringLiteral("none")}}}}}}));
        McpSseClient client(entryFor(QStringLiteral("web"), peer.url()));
        QVERIFY(client.start(5000));
        QVERIFY(client.running);
        QVERIFY(client.tools.isEmpty());
        QVERIFY(client.lastError.isEmpty());
    }

    // Two blanks count as empty, so the url is trimmed before the check. The call follows a failed
    // start and has to give the same reason again.
    void emptyUrl()
    {
        McpSseClient client(entryFor(QStringLiteral("web"), QStringLiteral("  ")));
        QVERIFY(!client.start(1000));
        QCOMPARE(client.lastError, QStringLiteral("MCP SSE url empty"));
        QCOMPARE(errorOf(client.callTool(QStringLiteral("echo"), {}, 1000)), QStringLiteral("MCP SSE url empty"));
    }

    void wireOfAStart()
    {
        QTemporaryDir dir;
        McpHttpPeer peer;
        QVERIFY(peer.startFake(dir.path(), QStringLiteral("fake"), {}));
        // Credentials in the address are not sent.
        QString url = peer.url();
        // Puts a user name and password in front of the host. If they were turned into basic
        // authentication, the check of the Authorization header further down would see it.
        url.replace(QLatin1String("http://"), QLatin1String("http://user:secret@"));
        McpSseClient client(entryFor(QStringLiteral("web"), url));
        QVERIFY2(client.start(5000), qPrintable(client.lastError));

        // A start is exactly three posts in this order: initialize, the initialized notification,
        // tools/list.
        const QList<QJsonObject> requests = peer.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0].value(QLatin1String("method")).toString(), QStringLiteral("initialize"));
        QCOMPARE(requests[0].value(QLatin1String("id")).toInt(), 1);
        QCOMPARE(requests[0].value(QLatin1String("params")).toObject().value(QLatin1String("protocolVersion")).toString(),
                 QStringLiteral("2024-11-05"));
        QCOMPARE(requests[1].value(QLatin1String("method")).toString(), QStringLiteral("notifications/initialized"));
        // A notification carries no id and uses up no number, so tools/list, the third post, has
        // id 2.
        QVERIFY(!requests[1].contains(QLatin1String("id")));
        QCOMPARE(requests[2].value(QLatin1String("method")).toString(), QStringLiteral("tools/list"));
        QCOMPARE(requests[2].value(QLatin1String("id")).toInt(), 2);
        for (const QString &accept : peer.headerOfRequests(QStringLiteral("Accept")))
            QCOMPARE(accept, QStringLiteral("application/json, text/event-stream"));
        for (const QString &type : peer.headerOfRequests(QStringLiteral("Content-Type")))
            QCOMPARE(type, QStringLiteral("application/json"));
        // A header that was not sent is listed as an empty string, so the empty values here and
        // below mean that it was absent.
        for (const QString &auth : peer.headerOfRequests(QStringLiteral("Authorization")))
            QVERIFY(auth.isEmpty());
        // The protocol version travels in the body of initialize and is not repeated as a header.
        for (const QString &version : peer.headerOfRequests(QStringLiteral("Mcp-Protocol-Version")))
            QVERIFY(version.isEmpty());
    }

    // A redirect goes nowhere, and a cookie a server sets never comes back to it.
    void redirectsAndCookiesStayHome()
    {
        QTemporaryDir dir;
        // Started before the other peer because its url is needed for the Location header of the
        // scripted redirect.
        McpHttpPeer elsewhere;
        QVERIFY2(elsewhere.startFake(dir.path(), QStringLiteral("elsewhere"), {}),
                 qPrintable(elsewhere.startError()));
        const QJsonObject replies{
            {QStringLiteral("initialize"),
             QJsonObject{{QStringLiteral("headers"),
                          QJsonObject{{QStringLiteral("Set-Cookie"), QStringLiteral("sid=abc123; Path=/")}}}}},
            {QStringLiteral("tools/call"),
             QJsonObject{{QStringLiteral("status"), 302},
                         {QStringLiteral("kind"), QStringLiteral("none")},
                         {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), elsewhere.url()}}}}},
        };
        McpHttpPeer peer;
        QVERIFY2(peer.startFake(dir.path(), QStringLiteral("fake"), {{QStringLiteral("replies"), replies}}),
                 qPrintable(peer.startError()));
        McpSseClient client(entryFor(QStringLiteral("web"), peer.url()));
        QVERIFY2(client.start(5000), qPrintable(client.lastError));
        const QJsonObject reply
            = client.callTool(QStringLiteral("echo"), {{QStringLiteral("message"), QStringLiteral("hi")}}, 5000);
        QVERIFY(!reply.value(QLatin1String("ok")).toBool());
        QVERIFY2(client.lastError.startsWith(QLatin1String("MCP SSE HTTP 302: ")), qPrintable(client.lastError));
        // Three posts of the start plus one call: the 302 does not make the client post again.
        QCOMPARE(peer.requests().size(), 4);
        // The cookie is set by the very first reply, so the three requests after it are the ones
        // that could have sent it back.
        for (const QString &cookie : peer.headerOfRequests(QStringLiteral("Cookie")))
            QVERIFY2(cookie.isEmpty(), qPrintable(cookie));
        // An empty log shows that the redirect target was not contacted.
        QVERIFY(elsewhere.log().isEmpty());
    }

    void sessionIdFollowsTheReplies()
    {
        QTemporaryDir dir;
        McpHttpPeer peer;
        // An array is played one step per call: the first tools/call gets a 404 that also hands
        // out a new session id, the second gets an empty step, which is the normal answer.
        const QJsonObject replies{
            {QStringLiteral("initialize"), QJsonObject{{QStringLiteral("headers"), obj(R"({"Mcp-Session-Id":"s1"})")}}},
            {QStringLiteral("tools/call"),
             QJsonArray{QJsonObject{{QStringLiteral("status"), 404},
                                    {QStringLiteral("kind"), QStringLiteral("none")},
                                    {QStringLiteral("headers"), obj(R"({"Mcp-Session-Id":"s2"})")}},
                        QJsonObject()}},
        };
        QVERIFY(peer.startFake(dir.path(), QStringLiteral("fake"), {{QStringLiteral("replies"), replies}}));
        McpSseClient client(entryFor(QStringLiteral("web"), peer.url()));
        QVERIFY(client.start(5000));
        QVERIFY(errorOf(client.callTool(QStringLiteral("echo"), {}, 5000)).startsWith(QLatin1String("MCP SSE HTTP 404: ")));
        QCOMPARE(echoTextOf(client.callTool(QStringLiteral("echo"), {{QStringLiteral("message"), QStringLiteral("a")}}, 5000)),
                 QStringLiteral("Echo: a"));
        // Traced by request: initialize has no id yet; the notification, tools/list and the first
        // call send s1; the second call sends s2. The id is therefore taken over even from a
        // failed reply.
        QCOMPARE(peer.headerOfRequests(QStringLiteral("Mcp-Session-Id")),
                 (QStringList{QString(), QStringLiteral("s1"), QStringLiteral("s1"), QStringLiteral("s1"),
                              QStringLiteral("s2")}));
        // A new start begins without a session.
        QVERIFY(client.start(5000));
        // Index 5 is the sixth request, the initialize of the second start. Had start() kept the
        // old session, s2 would be here.
        QCOMPARE(peer.headerOfRequests(QStringLiteral("Mcp-Session-Id")).at(5), QString());
    }

    void sdkServer()
    {
        McpHttpPeer peer;
        QVERIFY2(peer.startSdkServer(), qPrintable(peer.startError()));
        McpSseClient client(entryFor(QStringLiteral("sdk"), peer.url()));
        QVERIFY2(client.start(10000), qPrintable(client.lastError));
        QStringList names;
        for (const McpToolInfo &tool : client.tools)
            names.append(tool.name);
        // Sorted because the order in which the server lists its tools is not part of the check.
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("echo"), QStringLiteral("noisy")}));
        QCOMPARE(echoTextOf(client.callTool(QStringLiteral("echo"), {{QStringLiteral("message"), QStringLiteral("hello")}}, 10000)),
                 QStringLiteral("Echo: hello"));
        // Its log notification comes first on the stream; the answer is what counts.
        const QJsonObject noisy = client.callTool(QStringLiteral("noisy"), {{QStringLiteral("message"), QStringLiteral("n")}}, 10000);
        QVERIFY2(noisy.value(QLatin1String("ok")).toBool(), qPrintable(errorOf(noisy)));
        QCOMPARE(echoTextOf(noisy), QStringLiteral("Noisy: n"));
    }

    void managerRunsAnSdkServer()
    {
        McpHttpPeer peer;
        QVERIFY2(peer.startSdkServer(), qPrintable(peer.startError()));
        QString error;
        // A temporary manager writes the entry; the manager under test learns of it only through
        // its own reload.
        QVERIFY2(McpManager().saveUserConfigs({entryFor(QStringLiteral("sdk"), peer.url())}, &error), qPrintable(error));
        McpManager manager;
        // Connected before reload(), so that a signal sent early is not missed.
        QSignalSpy finished(&manager, &McpManager::reloadFinished);
        manager.reload();
        QVERIFY(TestSupport::waitForSignals(finished, 1, 30000));
        const QList<McpServerSnapshot> snapshots = manager.snapshots();
        QCOMPARE(snapshots.size(), 1);
        QCOMPARE(snapshots[0].status, QStringLiteral("ready"));
        QCOMPARE(snapshots[0].tools.size(), 2);
        // An HTTP entry offers tools but no resources in the manager: the list is empty, and
        // readResource answers server_not_found although the server is ready.
        QVERIFY(snapshots[0].resources.isEmpty());
        QCOMPARE(echoTextOf(manager.callTool(QStringLiteral("sdk"), QStringLiteral("echo"),
                                             {{QStringLiteral("message"), QStringLiteral("via manager")}})),
                 QStringLiteral("Echo: via manager"));
        QCOMPARE(errorOf(manager.readResource(QStringLiteral("sdk"), QStringLiteral("test://x"))),
                 QStringLiteral("server_not_found"));
    }

    void deletingTheManagerDuringASlowInitialize()
    {
        QTemporaryDir dir;
        McpHttpPeer peer;
        // The 20 second delay keeps the reload inside initialize for the whole test, so the
        // deletion meets a request still in flight.
        QVERIFY(peer.startFake(dir.path(), QStringLiteral("slow"),
                               {{QStringLiteral("replies"),
                                 QJsonObject{{QStringLiteral("initialize"), QJsonObject{{QStringLiteral("delay_ms"), 20000}}}}}}));
        QString error;
        QVERIFY(McpManager().saveUserConfigs({entryFor(QStringLiteral("slow"), peer.url())}, &error));
        auto manager = std::make_unique<McpManager>();
        manager->reload();
        // Without this wait the manager could be deleted before anything was sent, and the test
        // would not reach the case it is about.
        QVERIFY(waitFor([&] { return !peer.requests().isEmpty(); }, 10000));

        QElapsedTimer timer;
        timer.start();
        manager.reset();
        // 5 seconds is far below the 20 of the reply, so passing means that the destructor gave up
        // the request and did not wait for it.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        const auto closed = [&] {
            for (const QJsonObject &entry : peer.log())
                if (entry.value(QLatin1String("closed")).toString() == QLatin1String("initialize"))
                    return true;
            return false;
        };
        // The peer notes the closed connection in its own time, so its log is polled. The entry
        // shows that the connection was really dropped and not left open.
        QVERIFY(waitFor(closed, 5000));
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include after it is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMcpHttpClient)
#include "tst_mcp_http_client.moc"
