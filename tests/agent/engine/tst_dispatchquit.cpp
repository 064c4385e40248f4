// Quitting while tool batches run on the pool. Every row runs the quit handler, whose
// shut-down of thread hops cannot be undone: these rows have this executable to themselves.
#include "EngineTestKit.h"

#include "tools/ToolResult.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

using Access = AgentEngineTestAccess;

namespace {

constexpr int kBoundMs = 20000;

ModelResponse readCall()
{
    ModelResponse r;
    r.ok = true;
    r.toolCalls = {ModelToolCall{"c1", "Read", {{"path", "a"}}}};
    return r;
}

// The run's own events; the registry still reports the call's end as "tool." events.
QStringList runEvents(const EngineKit &kit)
{
    QStringList out;
    for (const QString &type : kit.types()) {
        if (!type.startsWith(QLatin1String("tool.")))
            out.append(type);
    }
    return out;
}

void quit()
{
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                      Qt::DirectConnection));
}

} // namespace

class DispatchQuitTest : public QObject
{
    Q_OBJECT
private slots:
    void toolThatHonoursItsToken()
    {
        EngineKit kit(true);
        installFake(kit)->responses.append(readCall());
        QSemaphore started;
        std::atomic<bool> noticed{false};
        kit.addTool("Read", [&](const QJsonObject &, const ToolExecutionContext &context) {
            started.release();
            QElapsedTimer waited;
            waited.start();
            while (!context.isCancelled() && waited.elapsed() < kBoundMs)
                QThread::msleep(5);
            noticed = context.isCancelled();
            return ToolResult::fail(499, "cancelled", "Tool cancelled");
        });
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start("t1", EngineKit::scriptedInput());
        QVERIFY(QTest::qWaitFor([&] { return started.tryAcquire(); }, kBoundMs));
        const std::shared_ptr<CancellationToken> token = Access::run(*kit.engine, "t1").cancelToken;
        QVERIFY(token);
        kit.events.clear();
        quit();
        QVERIFY(token->isCancelled());
        kit.tasks->setAgentEngine(nullptr);
        kit.engine.reset();
        // The destructor waited for the tool to see its token.
        QVERIFY(noticed);
        QCoreApplication::processEvents();
        QCOMPARE(runEvents(kit), QStringList());
        QCOMPARE(finished.count(), 0);
    }

    // The engine goes after the shortened wait and leaves the busy pool behind.
    void toolThatIgnoresItsToken()
    {
        EngineKit kit(true);
        installFake(kit)->responses.append(readCall());
        QSemaphore started;
        QSemaphore release;
        kit.addTool("Read", [&](const QJsonObject &, const ToolExecutionContext &) {
            started.release();
            release.tryAcquire(1, kBoundMs);
            return ToolResult::success({});
        });
        Access::setShutdownWaitMs(*kit.engine, 50);
        QThreadPool *pool = Access::toolPool(*kit.engine);
        kit.engine->start("t1", EngineKit::scriptedInput());
        QVERIFY(QTest::qWaitFor([&] { return started.tryAcquire(); }, kBoundMs));
        kit.events.clear();
        quit();
        kit.tasks->setAgentEngine(nullptr);
        QElapsedTimer timer;
        timer.start();
        kit.engine.reset();
        QVERIFY(timer.elapsed() < kBoundMs / 2);
        // The pool is still there and still busy; once the tool ends it drains, and the
        // worker posts nothing to the engine that is gone.
        QCOMPARE(pool->activeThreadCount(), 1);
        release.release();
        QVERIFY(pool->waitForDone(kBoundMs));
        delete pool;
        QCoreApplication::processEvents();
        QCOMPARE(runEvents(kit), QStringList());
    }
};

QTEST_GUILESS_MAIN(DispatchQuitTest)
#include "tst_dispatchquit.moc"
