/*
 * Checks that FileOperationLock hands out one recursive mutex per normalised path: spellings of
 * the same path must share a pointer, different names must not. The tests reach the mutexes
 * through the static mutexFor and through Guard, which keeps its mutex locked until it is
 * destroyed. Two tests bring in a second thread, because a recursive mutex does not block the
 * thread that already owns it.
 */
#include "workspace/FileOperationLock.h"

#include <QDir>
#include <QSemaphore>
#include <QSet>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

class TestFileOperationLock : public QObject
{
    Q_OBJECT
private slots:
    void sharedKeys_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        // Blanks are bytes of a name: " b.txt" is another file than "b.txt".
        QTest::newRow("blanks name another file") << "/a/b.txt"
                                                  << "/a/ b.txt \t" << false;
        QTest::newRow("dot segment") << "/a/b.txt"
                                     << "/a/./b.txt" << true;
        // Removing "x/.." and the doubled slash leaves /a/b.txt, so both spellings must meet at
        // one mutex. A trailing slash or another letter case, in the rows below, has to survive
        // normalising.
        QTest::newRow("dot-dot and doubled separator") << "/a/b.txt"
                                                       << "/a/x/..//b.txt" << true;
        QTest::newRow("relative against current folder")
            << "rel/c.txt" << QDir::currentPath() + "/rel/c.txt" << true;
        QTest::newRow("trailing separator") << "/a/b"
                                            << "/a/b/" << false;
        QTest::newRow("letter case") << "/a/B.txt"
                                     << "/a/b.txt" << false;
        QTest::newRow("empty and blank") << ""
                                         << "   " << false;
        QTest::newRow("empty and literal key") << ""
                                               << "<empty>" << false;
    }

    void sharedKeys()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QRecursiveMutex *ma = FileOperationLock::mutexFor(a);
        QRecursiveMutex *mb = FileOperationLock::mutexFor(b);
        QVERIFY(ma);
        QVERIFY(mb);
        QCOMPARE(ma == mb, same);
    }

    void guardLocksTheSharedMutex()
    {
        FileOperationLock::Guard guard(QStringLiteral("/lock/test/g.txt"));
        QCOMPARE(guard.mutex, FileOperationLock::mutexFor(QStringLiteral("/lock/test/./g.txt")));
        // A second guard on the same thread must not block (recursive).
        {
            FileOperationLock::Guard again(QStringLiteral("/lock/test//g.txt"));
            QCOMPARE(again.mutex, guard.mutex);
        }
        // Still held once by the outer guard: another thread cannot take it.
        std::atomic<bool> got {false};
        // The attempt needs its own thread: on this one tryLock would succeed through recursion
        // and prove nothing. If it does succeed, the same thread must unlock, since a mutex is
        // released by its owner.
        std::unique_ptr<QThread> t(QThread::create([&] {
            got = guard.mutex->tryLock();
            if (got)
                guard.mutex->unlock();
        }));
        t->start();
        QVERIFY(t->wait(5000));
        QVERIFY(!got);
    }

    void otherThreadWaitsForRelease()
    {
        const QString path = QStringLiteral("/lock/test/handshake.txt");
        // The worker signals "started" just before it asks for the guard and "acquired" once it
        // has it, so a slow thread start is not mistaken for waiting on the lock.
        QSemaphore started;
        QSemaphore acquired;
        std::atomic<bool> released {false};
        std::atomic<bool> enteredAfterRelease {false};
        auto guard = std::make_unique<FileOperationLock::Guard>(path);
        std::unique_ptr<QThread> worker(QThread::create([&] {
            started.release();
            FileOperationLock::Guard g(path);
            enteredAfterRelease = released.load();
            acquired.release();
        }));
        worker->start();
        QVERIFY(started.tryAcquire(1, 5000));
        // Give the worker a chance to get in wrongly; it must still be waiting.
        QVERIFY(!acquired.tryAcquire(1, 50));
        // Set the flag before dropping the guard. In the other order a worker that waited
        // correctly could still read false and fail the test.
        released = true;
        guard.reset();
        QVERIFY(acquired.tryAcquire(1, 5000));
        QVERIFY(enteredAfterRelease);
        QVERIFY(worker->wait(5000));
    }

    void emptyPathGuardUsesSharedMutex()
    {
        FileOperationLock::Guard guard {QString()};
        QCOMPARE(guard.mutex, FileOperationLock::mutexFor(QString()));
    }

    void oneEntryPerDistinctPath()
    {
        constexpr int kPaths = 200;
        QList<QRecursiveMutex *> first;
        QSet<QRecursiveMutex *> distinct;
        for (int i = 0; i < kPaths; ++i) {
            const QString path = QStringLiteral("/lock/many/%1.txt").arg(i);
            // Each guard ends with its loop pass, so the second loop looks up 200 paths whose
            // locks are all free again.
            FileOperationLock::Guard g(path);
            first.append(g.mutex);
            distinct.insert(g.mutex);
        }
        QCOMPARE(distinct.size(), kPaths);
        // Released guards leave their entries in place: the same mutex comes back.
        for (int i = 0; i < kPaths; ++i)
            QCOMPARE(FileOperationLock::mutexFor(QStringLiteral("/lock/many/%1.txt").arg(i)),
                     first.at(i));
    }
};

QTEST_GUILESS_MAIN(TestFileOperationLock)
#include "tst_file_operation_lock.moc"
