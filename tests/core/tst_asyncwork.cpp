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
        std::atomic<QThread *> doneThread{nullptr};
        AsyncWork::run(
            context, [] { return QStringLiteral("x"); },
            [&](const QString &) { doneThread = QThread::currentThread(); });
        QVERIFY(TestSupport::waitFor([&] { return doneThread.load() != nullptr; }));
        QCOMPARE(doneThread.load(), &thread);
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
        QTest::qWait(50);
        QVERIFY(!delivered);
    }
};

QTEST_MAIN(TestAsyncWork)
#include "tst_asyncwork.moc"
