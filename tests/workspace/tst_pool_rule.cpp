// What the user waits for never waits behind the global pool, and a request stalled on a host
// holds only the host pool: with every thread of the global pool held and the host's requests
// stalled, an Undo of an agent change completes and a folder made under the root is watched;
// while a host request is stalled, the global pool runs.
#include "support/LedgerVerdict.h"
#include "support/WorkspaceFixture.h"

#include "core/AsyncWork.h"
#include "core/HostRequestPool.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/RemoteFileBackend.h"
#include "workspace/WorkspaceService.h"
#include "workspace/WorkspaceWatch.h"

#include <QHostAddress>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>

using TestSupport::WorkspaceFixture;

namespace {

const QString kConversation = QStringLiteral("conversation-1");

// Holds every thread of a pool until it is let go (or destroyed).
class PoolHold
{
public:
    explicit PoolHold(QThreadPool *pool)
        : m_pool(pool)
        , m_count(pool->maxThreadCount())
    {
        for (int i = 0; i < m_count; ++i) {
            m_pool->start([this] {
                m_started.release();
                m_release.acquire();
            });
        }
    }
    ~PoolHold() { release(); }
    // Every thread is inside a held job.
    bool held() { return m_started.tryAcquire(m_count, 20000) && (m_started.release(m_count), true); }
    void release()
    {
        if (!m_released) {
            m_released = true;
            m_release.release(m_count);
        }
    }

private:
    QThreadPool *m_pool;
    int m_count;
    bool m_released = false;
    QSemaphore m_started;
    QSemaphore m_release;
};

// A host that takes every connection and never answers; the requests end when it closes
// the connections.
class SilentHost : public QObject
{
public:
    SilentHost()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                m_held << socket;
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return int(m_held.size()); }
    void hangUp()
    {
        for (QTcpSocket *socket : std::as_const(m_held))
            socket->abort();
    }

private:
    QTcpServer m_server;
    QList<QTcpSocket *> m_held; // children of the server
};

} // namespace

class TestPoolRule : public QObject
{
    Q_OBJECT

private slots:
    void userWaitsWhileGlobalPoolIsHeld()
    {
        WorkspaceFixture ws;
        QVERIFY(ws.isValid());
        WorkspaceWatch &watch = ws.watch();
        QTRY_VERIFY_WITH_TIMEOUT(watch.folders().contains(ws.root()), 20000);
        AgentChangeLedger ledger(ws.workspace(), ws.pendingWrites(), ws.bus());
        ws.write("a.txt", "before\n");
        const AgentFileState before = ledger.capture(ws.path("a.txt"), "a.txt");
        ws.write("a.txt", "agent\n");
        ledger.recordChange(kConversation, before, ledger.capture(ws.path("a.txt"), "a.txt"));
        QCOMPARE(ledger.changes(kConversation).size(), 1);

        // The host's requests are stalled, and every thread of the global pool is held.
        SilentHost host;
        QVERIFY(host.listen());
        RemoteFileBackend remote(QStringLiteral("127.0.0.1"), host.port(), QStringLiteral("token"));
        QSignalSpy answered(&remote, &RemoteFileBackend::watchAnswered);
        remote.watch(QStringLiteral("/srv/a.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(host.connections() >= 1, 20000);
        PoolHold global(QThreadPool::globalInstance());
        QVERIFY(global.held());

        const AgentChangeLedger::Outcome undone = TestSupport::runVerdict(
            ledger, AgentChangeLedger::Verdict::Undo, ledger.changes(kConversation));
        QCOMPARE(undone.done.size(), 1);
        QCOMPARE(ws.read("a.txt"), QByteArray("before\n"));

        QVERIFY(ws.mkdir("later"));
        QTRY_VERIFY_WITH_TIMEOUT(watch.folders().contains(ws.path("later")), 20000);
        QVERIFY(answered.isEmpty());

        global.release();
        host.hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
        QCOMPARE(answered.first().at(1).toBool(), false);
    }

    void stalledHostRequestHoldsOnlyTheHostPool()
    {
        SilentHost host;
        QVERIFY(host.listen());
        RemoteFileBackend remote(QStringLiteral("127.0.0.1"), host.port(), QStringLiteral("token"));
        QSignalSpy answered(&remote, &RemoteFileBackend::watchAnswered);
        remote.watch(QStringLiteral("/srv/a.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(host.connections() >= 1, 20000);
        QVERIFY(HostRequestPool::pool()->activeThreadCount() >= 1);

        // Every thread of the global pool runs a job while the request waits on the host.
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        std::atomic<int> ran{0};
        QObject context;
        for (int i = 0; i < threads; ++i)
            AsyncWork::run(&context, [] { return true; }, [&ran](bool) { ++ran; });
        QTRY_COMPARE_WITH_TIMEOUT(ran.load(), threads, 20000);
        QVERIFY(answered.isEmpty());

        host.hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
    }
};

QTEST_GUILESS_MAIN(TestPoolRule)
#include "tst_pool_rule.moc"
