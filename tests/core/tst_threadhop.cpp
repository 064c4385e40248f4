/*
 * Exercises calls that run a function on the thread owning a QObject while the caller waits for
 * the result. OwnerThread supplies such an object with a real event loop: block() queues a wait
 * ahead of the call under test, release() lets the loop go on, and drain() shows that queued work
 * has had its turn. The tests pin down one rule: a call not yet begun is dropped on time-out,
 * stop, deletion or shut-down, while one that has begun is waited for. Shut-down holds for the
 * whole process, so the order of the tests matters.
 */
#include "core/ThreadHop.h"

#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// An object on a thread of its own, whose event loop a test can hold up.
class OwnerThread
{
public:
    OwnerThread()
    {
        m_thread.start();
        // Both objects are made without a parent, since moveToThread() refuses an object that has
        // one.
        m_blocker = new QObject;
        m_blocker->moveToThread(&m_thread);
        owner = new QObject;
        owner->moveToThread(&m_thread);
    }
    ~OwnerThread()
    {
        // The gate must open first: otherwise the clean-up queued below would sit behind the
        // blocked call and the wait would run out.
        release();
        // The loop quits only after the deletes have run: a quit() sent from here could end
        // it first and leave both objects, and every call queued on them, behind.
        QMetaObject::invokeMethod(
            m_blocker,
            [b = m_blocker, o = QPointer<QObject>(owner), thread = &m_thread] {
                // A test may already have deleted the owner. The QPointer is then null and this
                // delete does nothing.
                delete o.data();
                delete b;
                thread->quit();
            },
            Qt::QueuedConnection);
        m_thread.wait(10000);
    }
    // The thread's loop stays busy until release().
    void block()
    {
        // Calls queued to objects of one thread run in the order they were posted, so whatever is
        // queued after this one waits until the gate opens.
        QMetaObject::invokeMethod(m_blocker, [this] { m_gate.acquire(); }, Qt::QueuedConnection);
        m_blocked = true;
    }
    void release()
    {
        // Releasing only when blocked keeps the semaphore from gathering a spare permit that would
        // let a later block() pass straight through. One release() frees one block(), so pair
        // them.
        if (m_blocked)
            m_gate.release();
        m_blocked = false;
    }
    // Returns once the thread has handled everything queued before this call.
    bool drain() { return ThreadHop::call(m_blocker, 10000, [] {}); }

    QPointer<QObject> owner;

private:
    QThread m_thread;
    QObject *m_blocker = nullptr;
    QSemaphore m_gate;
    bool m_blocked = false;
};

} // namespace

class TstThreadHop : public QObject
{
    Q_OBJECT

private slots:
    void workerGetsTheOwnersValue()
    {
        QObject owner;
        QThread *const ownerThread = QThread::currentThread();
        std::optional<int> value;
        std::atomic<bool> done{false};
        bool ranOnOwner = false;
        std::thread worker([&] {
            value = ThreadHop::callValue<int>(&owner, 5000, [&] {
                ranOnOwner = QThread::currentThread() == ownerThread;
                return 42;
            });
            done = true;
        });
        // qWaitFor() keeps this thread's event loop running, and the queued call needs that loop.
        // Joining the worker straight away would leave the owner busy until the hop timed out.
        QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 10000));
        worker.join();
        QCOMPARE(value, std::optional<int>(42));
        QVERIFY(ranOnOwner);
    }

    void ownerThreadRunsInline()
    {
        QObject owner;
        int runs = 0;
        // A time-out of 0 is enough here because the caller already is the owner's thread and no
        // event loop has to turn.
        QVERIFY(ThreadHop::call(&owner, 0, [&] { ++runs; }));
        QCOMPARE(runs, 1);
        QCOMPARE(ThreadHop::callValue<QString>(&owner, 0, [] { return QStringLiteral("x"); }),
                 std::optional<QString>(QStringLiteral("x")));
    }

    void busyOwnerTimesOutAndDropsTheCall()
    {
        OwnerThread t;
        t.block();
        std::atomic<int> runs{0};
        QVERIFY(!ThreadHop::callValue<int>(t.owner, 100, [&] { return ++runs; }).has_value());
        t.release();
        // drain() queues behind the abandoned call, so once it returns that call has had its turn.
        // Reading the counter earlier would prove nothing.
        QVERIFY(t.drain());
        QCOMPARE(runs.load(), 0);
    }

    void stopEndsTheWait()
    {
        OwnerThread t;
        t.block();
        std::atomic<bool> stopNow{false};
        std::atomic<int> runs{0};
        std::atomic<bool> done{false};
        bool ok = true;
        std::thread worker([&] {
            // The limit of 60 seconds exceeds the 10 seconds the test waits, so a timely return
            // must come from the stop callback. The result starts as true, so false can only come
            // from the call.
            ok = ThreadHop::call(t.owner, 60000, [&] { ++runs; }, [&] { return stopNow.load(); });
            done = true;
        });
        stopNow = true;
        QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 10000));
        worker.join();
        QVERIFY(!ok);
        t.release();
        QVERIFY(t.drain());
        QCOMPARE(runs.load(), 0);
    }

    void begunCallIsWaitedFor()
    {
        OwnerThread t;
        QSemaphore started;
        QSemaphore finish;
        std::atomic<bool> done{false};
        bool ok = false;
        std::thread worker([&] {
            ok = ThreadHop::call(t.owner, 50, [&] {
                started.release();
                finish.acquire();
            });
            done = true;
        });
        QVERIFY(started.tryAcquire(1, 10000));
        // Past its time-out, yet the call has begun: the caller waits for its end.
        QTest::qWait(200);
        // By now 200 ms have passed against a limit of 50 ms, and the function still waits on its
        // semaphore.
        QVERIFY(!done.load());
        finish.release();
        QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 10000));
        worker.join();
        QVERIFY(ok);
    }

    void deletedOwnerFails()
    {
        QVERIFY(!ThreadHop::call(nullptr, 1000, [] {}));

        OwnerThread t;
        t.block();
        std::atomic<int> runs{0};
        QSemaphore waiting;
        std::atomic<bool> polled{false};
        // The owner goes while its blocked loop has not taken the call; deleting it from
        // here is safe because its thread handles no event meanwhile.
        std::thread deleter([&] {
            // The first poll of the stop callback opens this semaphore, so the owner is deleted
            // only once the caller is inside the call.
            if (waiting.tryAcquire(1, 10000))
                delete t.owner.data();
        });
        const bool ok = ThreadHop::call(t.owner, 60000, [&] { ++runs; }, [&] {
            // The exchange lets only the first poll release the semaphore. The callback always
            // answers false, so it cannot be what ends the wait.
            if (!polled.exchange(true))
                waiting.release();
            return false;
        });
        deleter.join();
        QVERIFY(!ok);
        QVERIFY(t.owner.isNull());
        t.release();
        QVERIFY(t.drain());
        QCOMPARE(runs.load(), 0);
    }

    // Must stay last: shut-down cannot be undone.
    void shutdownEndsEveryHop()
    {
        OwnerThread t;
        t.block();
        std::atomic<int> runs{0};
        std::atomic<bool> done{false};
        bool ok = true;
        QSemaphore waiting;
        std::atomic<bool> polled{false};
        std::thread worker([&] {
            ok = ThreadHop::call(t.owner, 60000, [&] { ++runs; }, [&] {
                if (!polled.exchange(true))
                    waiting.release();
                return false;
            });
            done = true;
        });
        // Shut-down must hit a call that is already waiting, so the test first sees the stop
        // callback polled.
        QVERIFY(waiting.tryAcquire(1, 10000));
        QVERIFY(!done.load());
        ThreadHop::beginShutdown();
        // Beginning shut-down twice must be harmless.
        ThreadHop::beginShutdown();
        QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 10000));
        worker.join();
        QVERIFY(!ok);
        QVERIFY(ThreadHop::isShuttingDown());

        QObject local;
        QVERIFY(!ThreadHop::call(t.owner, 60000, [&] { ++runs; }));
        // Even a call from the owner's own thread, which otherwise runs inline, is refused after
        // shut-down.
        QVERIFY(!ThreadHop::call(&local, 0, [&] { ++runs; }));
        // drain() is itself a hop, so it cannot be used from here on.
        t.release();
        QCOMPARE(runs.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TstThreadHop)
#include "tst_threadhop.moc"
