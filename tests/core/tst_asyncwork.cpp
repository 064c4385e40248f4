/*
 * Checks that AsyncWork::run does its work on another thread and hands the result to a callback on
 * the thread of a context object, or drops it once that context is gone. Where a result is
 * expected, the tests wait in TestSupport::waitFor until the callback has changed a local. Where
 * none may arrive, they first let the pool finish without running the event loop, then run the
 * loop briefly so that a stray delivery would show.
 */
#include "core/AsyncWork.h"
#include "support/TestSupport.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

class TestAsyncWork : public QObject
{
    Q_OBJECT
private slots:
    void deliversResultOnContextThread()
    {
        QObject context;
        QThread *workThread = nullptr;
        QThread *doneThread = nullptr;
        // Zero doubles as "not delivered yet", so the work has to return something else.
        int result = 0;
        AsyncWork::run(
            &context,
            [&] {
                workThread = QThread::currentThread();
                return 42;
            },
            [&](int r) {
                doneThread = QThread::currentThread();
                result = r;
            });
        QVERIFY(TestSupport::waitFor([&] { return result != 0; }));
        QCOMPARE(result, 42);
        QCOMPARE(doneThread, QThread::currentThread());
        QVERIFY(workThread != QThread::currentThread());
    }

    void voidWorkVariant()
    {
        QObject context;
        // Written on the work thread and read in the callback, hence atomic. The plain flag below
        // is set and polled on the test thread only. It copies this value, so a callback that ran
        // before the work would leave it false and the wait would fail.
        std::atomic<bool> worked{false};
        bool done = false;
        AsyncWork::run(
            &context, [&] { worked = true; }, [&] { done = worked.load(); });
        QVERIFY(TestSupport::waitFor([&] { return done; }));
    }

    void deliversToContextOnWorkerThread()
    {
        QThread thread;
        thread.start();
        auto *context = new QObject;
        context->moveToThread(&thread);
        // Set on the other thread while this one polls it, so it has to be atomic.
        std::atomic<QThread *> doneThread{nullptr};
        AsyncWork::run(
            context, [] { return QStringLiteral("x"); },
            [&](const QString &) { doneThread = QThread::currentThread(); });
        QVERIFY(TestSupport::waitFor([&] { return doneThread.load() != nullptr; }));
        QCOMPARE(doneThread.load(), &thread);
        // The context lives on the other thread and is deleted there. The blocking call must come
        // before quit(), since the deletion needs that thread's event loop, and must not be made
        // from that same thread, where it would deadlock.
        QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    void nothingDeliveredAfterContextDeleted_data()
    {
        QTest::addColumn<bool>("deleteWhileWorking");
        QTest::newRow("deleted while working") << true;
        QTest::newRow("deleted while the result is queued") << false;
    }

    void nothingDeliveredAfterContextDeleted()
    {
        QFETCH(bool, deleteWhileWorking);
        auto context = std::make_unique<QObject>();
        // Starts with no permits, so the job stays inside its work until release() is called. That
        // fixes the order of deletion and completion without relying on sleeps.
        QSemaphore release;
        bool delivered = false;
        AsyncWork::run(
            context.get(),
            [&] {
                release.acquire();
                return 1;
            },
            [&](int) { delivered = true; });
        if (deleteWhileWorking) {
            context.reset();
            release.release();
            QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
        } else {
            release.release();
            // waitForDone does not run the event loop, so the result stays queued.
            QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
            context.reset();
        }
        // Runs the event loop, giving a result that was wrongly kept the chance to set the flag.
        QTest::qWait(50);
        QVERIFY(!delivered);
    }

    // Contexts destroyed while their jobs finish: no job may touch a freed context, and none
    // delivers to one (run under the address and thread sanitizers too).
    void contextsDestroyedWhileJobsFinish()
    {
        constexpr int kJobs = 1000;
        std::atomic<int> delivered{0};
        std::atomic<int> finished{0};
        QList<QObject *> contexts;
        for (int i = 0; i < kJobs; ++i) {
            auto *context = new QObject;
            contexts << context;
            AsyncWork::run(
                context,
                [&finished, i] {
                    // Yielding in every third job varies how the jobs interleave with the
                    // deletions.
                    if (i % 3 == 0)
                        QThread::yieldCurrentThread();
                    // Counted inside the work, before its value is returned, so the deletion after
                    // the wait loop can still overlap with the hand-over of the last results.
                    ++finished;
                    return i;
                },
                [&delivered](int) { ++delivered; });
            // Half are gone before their job can have finished, the rest while their results wait.
            if (i % 2 == 0) {
                delete context;
                // Takes the deleted pointer out again so that qDeleteAll does not free it twice;
                // the 500 contexts with odd i remain.
                contexts.removeLast();
            }
        }
        // Waits without running the event loop, so every result is still queued.
        for (int waited = 0; finished.load() < kJobs && waited < 10000; ++waited)
            QThread::msleep(1);
        QCOMPARE(finished.load(), kJobs);
        qDeleteAll(contexts);
        // The jobs refer to the two counters on this stack frame, so the pool has to be idle
        // before the function returns.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QTest::qWait(20);
        QCOMPARE(delivered.load(), 0);
    }

    // A unique_ptr cannot be copied, so this compiles only if the result is moved all the way from
    // the work to the callback.
    void moveOnlyResult()
    {
        QObject context;
        int got = 0;
        AsyncWork::run(
            &context, [] { return std::make_unique<int>(7); },
            [&](std::unique_ptr<int> value) { got = *value; });
        QVERIFY(TestSupport::waitFor([&] { return got != 0; }));
        QCOMPARE(got, 7);
    }
};

QTEST_MAIN(TestAsyncWork)
#include "tst_asyncwork.moc"
