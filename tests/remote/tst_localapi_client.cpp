/*
 * Tests the HTTP client of the Local API against a fake server that logs each request and answers
 * from a script. A test usually sets a script with route(), sends a request, then compares the
 * parsed response and what the server logged. Log and script are emptied before each test function
 * and data row, while the server and the client's idle connections live on. The connection number
 * in the log tells a reused connection from a new one. Idle time passes by moving a replaced
 * clock, not by waiting.
 */
#include "support/FakeLocalApi.h"
#include "support/SanitizerBuild.h"

#include "remote/LocalApiClient.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// setClock() takes a plain function, which can't carry a value of its own, so the time lives here.
// Being atomic, it can be read from any thread while a test moves it.
std::atomic<qint64> g_now{0};
qint64 testClock() { return g_now.load(); }

// The body can be any JSON value, so a test can also send an array where the client wants an
// object.
QJsonObject answer(int status, const QJsonValue &json)
{
    return QJsonObject{{"status", status}, {"json", json}};
}

// The key is method and path, as in "GET /v1/reply". Paths without a route keep the fake's own
// answers: /v1/status succeeds and /v1/x gives 404, and several tests count on that.
QJsonObject route(const QString &key, const QJsonObject &answer)
{
    return QJsonObject{{"routes", QJsonObject{{key, answer}}}};
}

// Listening on port 0 makes the system pick a free port. Once the server is closed nothing listens
// there, so a connection is refused. The port is not reserved, so use it at once.
quint16 unusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Read before close(), since a closed server reports port 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// A figure of this process from /proc/self/status, in KiB.
qint64 statusKiB(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match, not just the start of a longer one.
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   12345 kB" loses its name, is trimmed to "12345 kB" and cut at
        // the blank, which gives 12345. A missing file or field gives -1, which the caller must
        // check.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class TstLocalApiClient : public QObject
{
    Q_OBJECT

private:
    // Started once for the class, so the port stays the same and a pooled connection can serve
    // more than one test.
    FakeLocalApi m_fake;

    LocalApiResponse get(const QString &path, const QString &token = QStringLiteral("tok"))
    {
        return LocalApiClient::request(QStringLiteral("127.0.0.1"), m_fake.port(), token, "GET", path,
                                       QJsonObject(), 5000);
    }
    // The connection that the latest logged request came in on. At least one request must have
    // been logged since init(), as last() needs a list that isn't empty.
    int lastConn() const { return m_fake.requests().last().value("conn").toInt(); }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fake.start(&error), qPrintable(error));
    }
    void init()
    {
        m_fake.clearLog();
        m_fake.setScript(QJsonObject());
    }
    // Also runs after a failed test, so the fixed time of idleConnectionsAge() does not leak into
    // later ones.
    void cleanup() { LocalApiClient::setClock(nullptr); }

    void portZeroSendsNothing()
    {
        const LocalApiResponse r = LocalApiClient::request(QStringLiteral("127.0.0.1"), 0, "tok", "GET",
                                                           "/v1/status", QJsonObject(), 1000);
        QVERIFY(!r.ok);
        QCOMPARE(r.httpStatus, 0);
        QCOMPARE(r.errorCode, QStringLiteral("invalid_port"));
        QCOMPARE(r.errorMessage, QStringLiteral("Local API port is missing."));
        // An empty log shows that the port was refused before any request went out.
        QVERIFY(m_fake.log().isEmpty());
    }

    void blankHostIsLoopback()
    {
        const LocalApiResponse r = LocalApiClient::request(QStringLiteral("  "), m_fake.port(), "tok", "GET",
                                                           "/v1/status", QJsonObject(), 5000);
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
        const QJsonObject headers = m_fake.requests().last().value("headers").toObject();
        // The Host header shows which address the client put in place of the blank one.
        QCOMPARE(headers.value("host").toString(), QStringLiteral("127.0.0.1:%1").arg(m_fake.port()));
    }

    void tokenHeaders_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("none") << QString();
        QTest::newRow("plain") << QStringLiteral("abc");
        // Unlike a blank host, the token is not trimmed: " abc " goes out as it is, after "Bearer
        // " and in the second header.
        QTest::newRow("blanks kept") << QStringLiteral(" abc ");
    }
    void tokenHeaders()
    {
        QFETCH(QString, token);
        QVERIFY(get(QStringLiteral("/v1/status"), token).ok);
        const QJsonObject headers = m_fake.requests().last().value("headers").toObject();
        // Without a token both headers are left out altogether, not sent empty.
        if (token.isEmpty()) {
            QVERIFY(!headers.contains("authorization"));
            QVERIFY(!headers.contains("x-vorlix-token"));
        } else {
            QCOMPARE(headers.value("authorization").toString(), "Bearer " + token);
            QCOMPARE(headers.value("x-vorlix-token").toString(), token);
        }
        QCOMPARE(headers.value("connection").toString(), QStringLiteral("keep-alive"));
    }

    void bodyAndLength_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("sent");
        // An empty object means no body at all, not "{}", so the length sent is 0.
        QTest::newRow("empty") << QJsonObject() << QString();
        // The body is compact JSON with its keys in order, here 15 bytes, and the length header
        // must say the same.
        QTest::newRow("object") << QJsonObject{{"a", 1}, {"b", "x"}} << QStringLiteral("{\"a\":1,\"b\":\"x\"}");
    }
    void bodyAndLength()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QString, sent);
        // Nothing is scripted for this path, so the answer is 404. The request is logged all the
        // same, and that is what the checks read.
        QVERIFY(LocalApiClient::request("127.0.0.1", m_fake.port(), "tok", "POST", "/v1/x", body, 5000)
                    .httpStatus == 404);
        const QJsonObject request = m_fake.requests().last();
        const QJsonObject headers = request.value("headers").toObject();
        QCOMPARE(headers.value("content-type").toString(), QStringLiteral("application/json"));
        QCOMPARE(headers.value("content-length").toString(), QString::number(sent.toUtf8().size()));
        QCOMPARE(request.value("body").toString(), sent);
        QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
    }

    void oneConnectionPerThread()
    {
        QVERIFY(get("/v1/status").ok);
        const int first = lastConn();
        QVERIFY(get("/v1/status").ok);
        QCOMPARE(lastConn(), first);

        int workerConns[2] = {0, 0};
        // The worker only records numbers; they are compared after wait() has returned, so no lock
        // is needed. Meanwhile this thread is blocked and sends nothing, so the last logged
        // request is the worker's own.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            LocalApiClient::request("127.0.0.1", m_fake.port(), "tok", "GET", "/v1/status", {}, 5000);
            workerConns[0] = lastConn();
            LocalApiClient::request("127.0.0.1", m_fake.port(), "tok", "GET", "/v1/status", {}, 5000);
            workerConns[1] = lastConn();
        }));
        worker->start();
        QVERIFY(worker->wait(10000));
        QCOMPARE(workerConns[0], workerConns[1]);
        QVERIFY(workerConns[0] != first);
        // The thread has ended: its idle connection went with it.
        QVERIFY(m_fake.waitForClosed(workerConns[0]));
        // The end of the worker must not have touched the idle connection of this thread.
        QVERIFY(get("/v1/status").ok);
        QCOMPARE(lastConn(), first);
    }

    void idleConnectionsAge_data()
    {
        QTest::addColumn<qint64>("idleMs");
        QTest::addColumn<bool>("reused");
        // The server closes a connection idle for 60 s: the pool keeps one well short of that.
        QTest::newRow("50000 ms") << qint64(50000) << true;
        // The limit is inclusive: a connection idle for exactly 50000 ms is still used, one
        // millisecond more and it is not.
        QTest::newRow("50001 ms") << qint64(50001) << false;
    }
    void idleConnectionsAge()
    {
        QFETCH(qint64, idleMs);
        QFETCH(bool, reused);
        g_now = QDateTime::currentMSecsSinceEpoch();
        LocalApiClient::setClock(&testClock);
        // A fresh connection whose idle time starts now.
        QVERIFY(LocalApiClient::request("localhost", m_fake.port(), "tok", "GET", "/v1/status", {}, 5000).ok);
        const int first = lastConn();
        // Only the client's clock jumps. To the server hardly any time has passed, so its own idle
        // limit plays no part.
        g_now += idleMs;
        QVERIFY(LocalApiClient::request("localhost", m_fake.port(), "tok", "GET", "/v1/status", {}, 5000).ok);
        QCOMPARE(lastConn() == first, reused);
        // A connection that is too old must really be closed, not just passed over.
        if (!reused)
            QVERIFY(m_fake.waitForClosed(first));
    }

    void replies_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonObject>("json");
        // Tells whether the next request from this thread may go over the same connection.
        QTest::addColumn<bool>("pooled");
        const QJsonObject none;
        // No body at all is a success here, with an empty object as its JSON.
        QTest::newRow("204 empty") << QJsonObject{{"status", 204}} << true << 204 << QString() << QString()
                                   << none << true;
        QTest::newRow("200 object") << answer(200, QJsonObject{{"x", 1}}) << true << 200 << QString()
                                    << QString() << QJsonObject{{"x", 1}} << true;
        // An array is valid JSON, but the client takes only an object, so this fails despite
        // status 200. The body was read whole, so the connection stays usable.
        QTest::newRow("200 array") << answer(200, QJsonArray{1, 2}) << false << 200 << "request_failed"
                                   << "Local API returned a non-JSON body." << none << true;
        // With no code in the answer, a 401 gets token_required and the client's own message, not
        // the "nope" of the host. The JSON is still handed on.
        QTest::newRow("401 without code")
            << answer(401, QJsonObject{{"error", QJsonObject{{"message", "nope"}}}}) << false << 401
            << "token_required" << "Host connection token was rejected."
            << QJsonObject{{"error", QJsonObject{{"message", "nope"}}}} << true;
        const QJsonObject boom{{"error", QJsonObject{{"code", "boom"}, {"message", "Broken"}}}};
        // The code and message of the host win over the client's own when both are given.
        QTest::newRow("500 boom") << answer(500, boom) << false << 500 << "boom" << "Broken" << boom << true;
        QTest::newRow("500 not JSON") << QJsonObject{{"status", 500}, {"body", "oops"}} << false << 500
                                      << "request_failed" << "Local API request failed (HTTP 500)." << none
                                      << true;
        // Without a length only the closing of the connection marks the end of the body, so there
        // is nothing left to reuse.
        QTest::newRow("no length, then close")
            << QJsonObject{{"status", 200}, {"json", QJsonObject{{"y", 2}}}, {"no_content_length", true}}
            << true << 200 << QString() << QString() << QJsonObject{{"y", 2}} << false;
        QTest::newRow("connection close")
            << QJsonObject{{"status", 200}, {"json", QJsonObject{{"z", 3}}}, {"close", true}} << true << 200
            << QString() << QString() << QJsonObject{{"z", 3}} << false;
    }
    void replies()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, ok);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QJsonObject, json);
        QFETCH(bool, pooled);
        m_fake.setScript(route("GET /v1/reply", reply));
        const LocalApiResponse r = get("/v1/reply");
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.httpStatus, status);
        QCOMPARE(r.errorCode, code);
        QCOMPARE(r.errorMessage, message);
        QCOMPARE(r.json, json);
        // Taken before the next request, which becomes the last one in the log.
        const int conn = lastConn();
        QVERIFY(get("/v1/status").ok);
        QCOMPARE(lastConn() == conn, pooled);
    }

    // A host's answer is read only up to the largest its route can give: a longer one fails
    // at once, and the desktop's memory never holds more than that.
    void oversizedAnswers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("ok");
        // About 195300 KiB, nearly twice the growth of 102400 KiB allowed below, so an answer held
        // in full would show in the peak.
        const int huge = 200 * 1000 * 1000;
        QTest::newRow("stat, 200 MB by its length") << "/v1/files/stat" << QJsonObject{{"flood_bytes", huge}}
                                                    << false;
        QTest::newRow("stat, 200 MB until the host closes")
            << "/v1/files/stat" << QJsonObject{{"flood_bytes", huge}, {"no_content_length", true}} << false;
        QTest::newRow("tree, 200 MB by its length") << "/v1/files/tree" << QJsonObject{{"flood_bytes", huge}}
                                                    << false;
        QTest::newRow("tree, 200 MB until the host closes")
            << "/v1/files/tree" << QJsonObject{{"flood_bytes", huge}, {"no_content_length", true}} << false;
        // 8 MiB of header. The limit has to cover the head as well as the body.
        QTest::newRow("a head without end") << "/v1/files/stat" << QJsonObject{{"flood_head_bytes", 8 << 20}}
                                            << false;
        // 2097152 * 4 / 3 is 2796202 in whole numbers, and 4096 more makes 2800298 bytes. This one
        // must pass, so the limit for the read route can't be lower.
        QTest::newRow("read, the largest file answer")
            << "/v1/files/read" << QJsonObject{{"flood_bytes", 2 * 1024 * 1024 * 4 / 3 + 4096}} << true;
    }
    void oversizedAnswers()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, reply);
        QFETCH(bool, ok);
        m_fake.setScript(route("GET " + path, reply));
        // Starts the peak afresh where the kernel allows it; else the peak so far counts.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        // Closing flushes the buffered write, so the reset has reached the kernel before the first
        // figure is read.
        clear.close();
        const qint64 before = statusKiB("VmRSS");
        QVERIFY(before > 0);
        // The long timeout keeps a slow transfer from ending the request before its size does.
        const LocalApiResponse r = LocalApiClient::request(QStringLiteral("127.0.0.1"), m_fake.port(), "tok",
                                                           "GET", path, QJsonObject(), 60000);
        const qint64 peak = statusKiB("VmHWM");
        // In a build that holds freed memory back, the peak also counts buffers already released,
        // so the bound would say nothing about the client.
        if (!TestSupport::kFreedMemoryHeldBack)
            QVERIFY2(peak - before < 100 * 1024,
                     qPrintable(QStringLiteral("peak %1 KiB, %2 KiB at the start").arg(peak).arg(before)));
        QCOMPARE(r.ok, ok);
        if (ok) {
            // The frame {"content":""} takes 14 characters and the rest is text: 2800298 bytes
            // give 2800284 characters. A cut answer would be shorter.
            QCOMPARE(r.json.value("content").toString().size(), reply.value("flood_bytes").toInt() - 14);
        } else {
            QCOMPARE(r.errorCode, QStringLiteral("response_too_large"));
            QVERIFY(r.json.isEmpty());
        }
        // The next request gets a connection of its own and its answer whole.
        QVERIFY(get("/v1/status").ok);
    }

    void noReplyInTime()
    {
        m_fake.setScript(route("GET /v1/slow", QJsonObject{{"delay_ms", 3000}, {"json", QJsonObject()}}));
        const LocalApiResponse r =
            LocalApiClient::request("127.0.0.1", m_fake.port(), "tok", "GET", "/v1/slow", {}, 300);
        // The answer is due after 3000 ms but the client waits only 300. No status line has come
        // by then, so the status is 0 and the error is that of an invalid response.
        QCOMPARE(r.httpStatus, 0);
        QCOMPARE(r.errorCode, QStringLiteral("request_failed"));
        QCOMPARE(r.errorMessage, QStringLiteral("Local API returned an invalid HTTP response."));
    }

    void secretsStripped()
    {
        // Keys are matched in any case and at any depth, also in objects within a list. Plain
        // values such as "s" and the other keys stay.
        const QJsonObject body{
            {"token", "t"},
            {"keep", 1},
            {"nested", QJsonObject{{"Password", "p"}, {"other", "o"}}},
            {"list", QJsonArray{QJsonObject{{"PASSPHRASE", "x"}, {"connection_token", "c"}, {"n", 2}}, "s"}},
        };
        const QJsonObject expected{
            {"keep", 1},
            {"nested", QJsonObject{{"other", "o"}}},
            {"list", QJsonArray{QJsonObject{{"n", 2}}, "s"}},
        };
        QCOMPARE(LocalApiClient::stripSecrets(body), expected);
        m_fake.setScript(route("GET /v1/secret", answer(200, body)));
        // request() strips the answer itself, so callers get it without the secrets and need not
        // call stripSecrets().
        QCOMPARE(get("/v1/secret").json, expected);
    }

    void status_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("mode");
        QTest::newRow("ok") << answer(200, QJsonObject{{"mode", "host"}, {"token", "t"}}) << false << true
                            << QString() << QString() << "host";
        // Where request() would answer request_failed, getStatus() gives handshake_failed and a
        // message of its own with the status.
        QTest::newRow("404 not JSON") << QJsonObject{{"status", 404}, {"body", "nope"}} << false << false
                                      << "handshake_failed" << "Local API handshake failed (HTTP 404)."
                                      << QString();
        QTest::newRow("404 error object")
            << answer(404, QJsonObject{{"error", QJsonObject{{"code", "gone"}, {"message", "Gone away"}}}})
            << false << false << "gone" << "Gone away" << QString();
        // Here only the code changes; the message is the one request() gives for the same answer.
        QTest::newRow("200 array") << answer(200, QJsonArray{}) << false << false << "handshake_failed"
                                   << "Local API returned a non-JSON body." << QString();
        QTest::newRow("401") << answer(401, QJsonObject()) << false << false << "token_required"
                             << "Host connection token was rejected." << QString();
        // The script is empty because the request goes to a port where nobody listens.
        QTest::newRow("unreachable") << QJsonObject() << true << false << "tunnel_unreached"
                                     << "Could not reach forwarded Local API." << QString();
    }
    void status()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, unreachable);
        QFETCH(bool, ok);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, mode);
        m_fake.setScript(route("GET /v1/status", reply));
        const LocalApiHandshake h =
            LocalApiClient::getStatus("127.0.0.1", unreachable ? unusedPort() : m_fake.port(), "tok", 3000);
        QCOMPARE(h.ok, ok);
        QCOMPARE(h.errorCode, code);
        QCOMPARE(h.errorMessage, message);
        QCOMPARE(h.hostMode, mode);
        // Checked on each row, but it is the first one whose answer carries a token to strip.
        QVERIFY(!h.statusJson.contains("token"));
    }
};

QTEST_GUILESS_MAIN(TstLocalApiClient)
#include "tst_localapi_client.moc"
