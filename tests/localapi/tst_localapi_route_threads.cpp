// Where the Local API's routes run: work that waits on disk, git or language servers runs
// off the thread that owns the server (the window's thread in the product), each connection
// is still answered in order, and a connection that closes cancels its work.
#include "support/LocalApiTestServer.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using TestSupport::LocalApiTestServer;

namespace {

// Stands in for a slow permission check: holds every caller until opened (at most 3 s, so
// a server that calls it on its own thread is not held for ever) and then refuses.
class Gate
{
public:
    PermissionCheck hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_entered;
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            m_onMainThread = true;
        m_changed.wait_for(lock, std::chrono::seconds(3), [this] { return m_open; });
        PermissionCheck refused;
        refused.reason = QStringLiteral("denied");
        return refused;
    }
    void open()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int entered()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }
    bool onMainThread()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_onMainThread;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_entered = 0;
    bool m_onMainThread = false;
};

QByteArray request(const LocalApiTestServer &fixture, const QByteArray &method,
                   const QByteArray &target, const QByteArray &body, const QByteArray &requestId)
{
    return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
           + fixture.token().toUtf8() + "\r\nX-Request-Id: " + requestId
           + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

bool connectTo(QTcpSocket &socket, const LocalApiTestServer &fixture)
{
    socket.connectToHost(QStringLiteral("127.0.0.1"), fixture.port());
    return socket.waitForConnected(5000);
}

// Reads until `count` whole answers are in, at most 10 s.
QByteArray readAnswers(QTcpSocket &socket, int count)
{
    QByteArray bytes;
    for (int i = 0; i < 1000 && LocalApiTestServer::completeResponses(bytes) < count; ++i) {
        QTest::qWait(10);
        bytes += socket.readAll();
    }
    return bytes;
}

// A workspace with a few files, in a git repository, the server started over it.
bool startOver(LocalApiTestServer &fixture, const QTemporaryDir &dir)
{
    const QString root = dir.path();
    QFile file(root + QStringLiteral("/a.txt"));
    if (!file.open(QIODevice::WriteOnly) || file.write("alpha needle\n") <= 0)
        return false;
    file.close();
    return QProcess::execute(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q"), root}) == 0
           && fixture.workspace()->open(root).ok && fixture.start();
}

} // namespace

class TestLocalApiRouteThreads : public QObject
{
    Q_OBJECT

private slots:
    void slowRouteLeavesTheServerThreadFree_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("permission");
        QTest::newRow("grep") << QByteArray("POST") << QByteArray("/v1/search/grep")
                              << QByteArray(R"({"query":"needle"})") << QStringLiteral("fs.read");
        QTest::newRow("find files") << QByteArray("POST") << QByteArray("/v1/search/files")
                                    << QByteArray(R"({"pattern":"*.txt"})") << QStringLiteral("fs.read");
        QTest::newRow("files tree") << QByteArray("GET") << QByteArray("/v1/files/tree") << QByteArray()
                                    << QStringLiteral("fs.read");
        QTest::newRow("git run") << QByteArray("POST") << QByteArray("/v1/git/run")
                                 << QByteArray(R"({"args":["status"]})") << QStringLiteral("git.read");
        QTest::newRow("language server request")
            << QByteArray("POST") << QByteArray("/v1/lsp/request")
            << QByteArray(R"({"method":"hover","path":"a.txt","line":1,"column":1})")
            << QStringLiteral("fs.read");
    }

    // While one route waits, the server's thread runs its timers and answers other clients.
    void slowRouteLeavesTheServerThreadFree()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(QString, permission);
        QTemporaryDir dir;
        LocalApiTestServer fixture;
        auto gate = std::make_shared<Gate>();
        fixture.setPermissionCheck([gate](const QString &) { return gate->hold(); });
        QVERIFY(startOver(fixture, dir));

        QTcpSocket slow;
        QVERIFY(connectTo(slow, fixture));
        slow.write(request(fixture, method, target, body, "slow"));
        QTRY_VERIFY_WITH_TIMEOUT(gate->entered() == 1, 5000);
        QVERIFY2(!gate->onMainThread(), "the route ran on the server's thread");

        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&ticks] { ++ticks; });
        tick.start(1);
        const LocalApiTestServer::JsonReply status = fixture.send("GET", "/v1/status");
        QCOMPARE(status.status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 5, 2000);
        QVERIFY(slow.readAll().isEmpty());

        // Its answer is the one it always gave.
        gate->open();
        const TestSupport::LocalApiReply reply = TestSupport::parseLocalApiReply(readAnswers(slow, 1));
        QCOMPARE(reply.status, 403);
        QCOMPARE(reply.error().value("code").toString(), QStringLiteral("permission_denied"));
        QCOMPARE(reply.error().value("message").toString(),
                 QStringLiteral("Permission '%1' is not allowed (denied)").arg(permission));
        QCOMPARE(reply.error().value("request_id").toString(), QStringLiteral("slow"));
    }

    // Requests sent together on one connection are answered in the order they came, the
    // quick one after the slow one before it.
    void oneConnectionAnswersInOrder()
    {
        QTemporaryDir dir;
        LocalApiTestServer fixture;
        auto gate = std::make_shared<Gate>();
        fixture.setPermissionCheck([gate](const QString &) { return gate->hold(); });
        QVERIFY(startOver(fixture, dir));

        QTcpSocket socket;
        QVERIFY(connectTo(socket, fixture));
        socket.write(request(fixture, "POST", "/v1/search/grep", R"({"query":"needle"})", "first")
                     + request(fixture, "GET", "/v1/status", QByteArray(), "second")
                     + request(fixture, "GET", "/v1/nope", QByteArray(), "third"));
        QTRY_VERIFY_WITH_TIMEOUT(gate->entered() == 1, 5000);
        QTest::qWait(100);
        QVERIFY(socket.readAll().isEmpty());

        gate->open();
        const QByteArray bytes = readAnswers(socket, 3);
        QCOMPARE(LocalApiTestServer::completeResponses(bytes), 3);
        const qsizetype first = bytes.indexOf("X-Request-Id: first");
        const qsizetype second = bytes.indexOf("X-Request-Id: second");
        const qsizetype third = bytes.indexOf("X-Request-Id: third");
        QVERIFY(first >= 0 && first < second && second < third);
        QVERIFY(bytes.startsWith("HTTP/1.1 403 "));
        QVERIFY(bytes.contains("HTTP/1.1 200 OK"));
        QVERIFY(bytes.contains("HTTP/1.1 404 Not Found"));
        QCOMPARE(gate->entered(), 1);
    }

    // A client that hangs up cancels the work it asked for, and a stopped server still
    // ends the work of its clients.
    void closedConnectionCancelsItsWork_data()
    {
        QTest::addColumn<bool>("stopServer");
        QTest::newRow("client hangs up") << false;
        QTest::newRow("server stops") << true;
    }

    void closedConnectionCancelsItsWork()
    {
        QFETCH(bool, stopServer);
        QTemporaryDir dir;
        LocalApiTestServer fixture;
        QVERIFY(startOver(fixture, dir));
        auto entered = std::make_shared<std::atomic<bool>>(false);
        auto sawCancel = std::make_shared<std::atomic<bool>>(false);
        LocalApiRouteTable::Route route;
        route.methods = QStringList{QStringLiteral("GET")};
        route.path = QStringLiteral("/v1/test/slow");
        route.thread = LocalApiRouteTable::Thread::Worker;
        route.handler = [entered, sawCancel](const LocalApiRouteContext &context) {
            entered->store(true);
            for (int i = 0; i < 500 && !context.cancelled(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sawCancel->store(context.cancelled());
            return LocalApiRouteTable::jsonResponse(200, "OK", QJsonObject(), context.request.requestId);
        };
        fixture.server()->routeTable()->addRouteFirst(route);

        QTcpSocket socket;
        QVERIFY(connectTo(socket, fixture));
        socket.write(request(fixture, "GET", "/v1/test/slow", QByteArray(), "gone"));
        QTRY_VERIFY_WITH_TIMEOUT(entered->load(), 5000);
        if (stopServer)
            fixture.server()->stop();
        else
            socket.abort();
        QTRY_VERIFY_WITH_TIMEOUT(sawCancel->load(), 3000);
        fixture.server()->endRouteWork();

        // The server goes on serving once started again.
        if (stopServer)
            QVERIFY(fixture.start());
        QCOMPARE(fixture.send("GET", "/v1/status").status, 200);
    }
};

QTEST_MAIN(TestLocalApiRouteThreads)
#include "tst_localapi_route_threads.moc"
