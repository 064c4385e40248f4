/*
 * Pins down how PendingWritesStore keeps staged file changes: one record per absolute path, with
 * stagedChanged sent when a record is staged or removed. Each test builds its own store, so no
 * state passes between tests, and watches the signal through a QSignalSpy or a lambda. The last
 * two tests stage from a worker thread and check that the signal waits for the thread that owns
 * the store, and is dropped if the store is destroyed first.
 */
#include "workspace/PendingWritesStore.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// Builds a record whose texts can be told apart by path: for "/w/p/a" the before text is "before
// of /w/p/a". A created file has no earlier content, so its before text is null. The path goes in
// as given, even if relative; making it absolute is left to the store.
PendingWrite makeWrite(const QString &abs, const QString &staged, bool created = false)
{
    PendingWrite w;
    w.absolutePath = abs;
    w.path = QFileInfo(abs).fileName();
    w.beforeText = created ? QString() : QStringLiteral("before of ") + abs;
    w.stagedText = staged;
    w.created = created;
    return w;
}

// Takes the first argument of each recorded emission, in order and with repeats, so comparing the
// list checks the number of signals as well as their paths.
QStringList spiedPaths(const QSignalSpy &spy)
{
    QStringList paths;
    for (const QList<QVariant> &args : spy)
        paths.append(args.at(0).toString());
    return paths;
}

} // namespace

class TestPendingWrites : public QObject
{
    Q_OBJECT
private slots:
    void relativePathStoredAbsolute()
    {
        PendingWritesStore store;
        QSignalSpy spy(&store, &PendingWritesStore::stagedChanged);
        // A relative path is expected to count from the current directory, and "sub/./file.txt" to
        // lose its "." on the way in.
        const QString abs = QDir::currentPath() + QStringLiteral("/sub/file.txt");
        store.stage(makeWrite(QStringLiteral("sub/./file.txt"), QStringLiteral("new")));
        QVERIFY(store.has(abs));
        QVERIFY(store.has(QStringLiteral("sub/file.txt")));
        QCOMPARE(store.get(QStringLiteral("sub/file.txt")).absolutePath, abs);
        QCOMPARE(store.contentIfStaged(abs), QStringLiteral("new"));
        // The signal carries the absolute, cleaned key and not the relative text that was staged.
        QCOMPARE(spiedPaths(spy), QStringList {abs});
        QCOMPARE(store.all().size(), 1);
        QCOMPARE(store.all().first().absolutePath, abs);
    }

    void stageTwiceReplacesWholesale()
    {
        PendingWritesStore store;
        QSignalSpy spy(&store, &PendingWritesStore::stagedChanged);
        // This record fills the binary flag, the before text and the hash, which the second one
        // resets. Any value merged from the old record instead of replaced would show up below.
        PendingWrite first = makeWrite(QStringLiteral("/w/p/a.txt"), QStringLiteral("one"));
        first.beforeBinary = true;
        first.beforeText = QStringLiteral("<binary>");
        first.beforeSha256 = QStringLiteral("aa11");
        store.stage(first);

        PendingWrite second;
        second.absolutePath = QStringLiteral("/w/p/a.txt");
        second.path = QStringLiteral("a.txt");
        second.beforeText = QString();
        second.stagedText = QStringLiteral("two");
        second.created = true;
        second.beforeBinary = false;
        second.beforeSha256 = QString();
        store.stage(second);
        store.stage(second); // equal record still signals

        QCOMPARE(store.all().size(), 1);
        const PendingWrite got = store.get(QStringLiteral("/w/p/a.txt"));
        QCOMPARE(got.absolutePath, second.absolutePath);
        QCOMPARE(got.path, second.path);
        QVERIFY(got.beforeText.isEmpty());
        QCOMPARE(got.stagedText, QStringLiteral("two"));
        QCOMPARE(got.created, true);
        QCOMPARE(got.beforeBinary, false);
        QVERIFY(got.beforeSha256.isEmpty());
        // One signal for the first record and two for the second: staging doesn't compare old with
        // new to skip the signal.
        QCOMPARE(spy.count(), 3);
    }

    void fullOriginalIsKept()
    {
        PendingWritesStore store;
        // Grows to 208,890 characters, so shortening a long before text inside the store would
        // make the comparison fail.
        QString big;
        for (int i = 0; i < 20000; ++i)
            big += QStringLiteral("line %1\n").arg(i);
        PendingWrite w = makeWrite(QStringLiteral("/w/p/big.txt"), QStringLiteral("x"));
        w.beforeText = big;
        // This hash is not computed from the text, so getting it back shows that the store keeps
        // the caller's value.
        w.beforeSha256 = QString(64, QLatin1Char('f'));
        store.stage(w);
        QCOMPARE(store.get(QStringLiteral("/w/p/big.txt")).beforeText, big);
        QCOMPARE(store.get(QStringLiteral("/w/p/big.txt")).beforeSha256, w.beforeSha256);
    }

    void missingEntryDefaults()
    {
        PendingWritesStore store;
        QVERIFY(!store.has(QStringLiteral("/nope")));
        const PendingWrite w = store.get(QStringLiteral("/nope"));
        // isNull() is stricter than isEmpty(): an empty but non-null string would fail here.
        QVERIFY(w.absolutePath.isNull());
        QVERIFY(w.path.isNull());
        QVERIFY(w.beforeText.isNull());
        QVERIFY(w.stagedText.isNull());
        QVERIFY(!w.created);
        QVERIFY(!w.beforeBinary);
        QVERIFY(w.beforeSha256.isNull());
        QVERIFY(store.contentIfStaged(QStringLiteral("/nope")).isNull());
    }

    void clearAndTake()
    {
        PendingWritesStore store;
        QSignalSpy spy(&store, &PendingWritesStore::stagedChanged);
        store.clear(QStringLiteral("/w/p/unknown"));
        QCOMPARE(spy.count(), 0);

        PendingWrite out;
        // A marker value: a failed take() must return false and leave the caller's record as it
        // was.
        out.stagedText = QStringLiteral("untouched");
        QVERIFY(!store.take(QStringLiteral("/w/p/unknown"), &out));
        QCOMPARE(out.stagedText, QStringLiteral("untouched"));
        QCOMPARE(spy.count(), 0);

        store.stage(makeWrite(QStringLiteral("/w/p/a"), QStringLiteral("A")));
        store.stage(makeWrite(QStringLiteral("/w/p/b"), QStringLiteral("B")));
        // Drops the two signals from staging, so the counts below cover removals only: one from
        // clear() and one from take().
        spy.clear();

        // Removal cleans its argument too, so "/w/p/./a" finds the entry for "/w/p/a".
        store.clear(QStringLiteral("/w/p/./a"));
        QVERIFY(!store.has(QStringLiteral("/w/p/a")));
        QCOMPARE(spiedPaths(spy), QStringList {QStringLiteral("/w/p/a")});

        // The output pointer is optional; without it the record is removed and thrown away.
        QVERIFY(store.take(QStringLiteral("/w/p/b")));
        QVERIFY(!store.has(QStringLiteral("/w/p/b")));
        QCOMPARE(spy.count(), 2);

        store.stage(makeWrite(QStringLiteral("/w/p/c"), QStringLiteral("C")));
        QVERIFY(store.take(QStringLiteral("/w/p/c"), &out));
        QCOMPARE(out.stagedText, QStringLiteral("C"));
        QCOMPARE(out.absolutePath, QStringLiteral("/w/p/c"));
    }

    void clearAll()
    {
        PendingWritesStore store;
        QSignalSpy spy(&store, &PendingWritesStore::stagedChanged);
        // An empty store has nothing to report, so clearing it must stay silent.
        store.clearAll();
        QCOMPARE(spy.count(), 0);

        const QStringList paths {"/w/p/1", "/w/p/2", "/w/p/3"};
        for (const QString &p : paths)
            store.stage(makeWrite(p, p));
        spy.clear();
        store.clearAll();
        QCOMPARE(store.all().size(), 0);
        QStringList got = spiedPaths(spy);
        // Sorted because the order of the signals is not part of the contract; paths is already in
        // sorted order.
        got.sort();
        QCOMPARE(got, paths);
    }

    void caseMakesDistinctEntries()
    {
        PendingWritesStore store;
        store.stage(makeWrite(QStringLiteral("/w/p/Read.md"), QStringLiteral("upper")));
        store.stage(makeWrite(QStringLiteral("/w/p/read.md"), QStringLiteral("lower")));
        QCOMPARE(store.all().size(), 2);
        QCOMPARE(store.contentIfStaged(QStringLiteral("/w/p/Read.md")), QStringLiteral("upper"));
        QCOMPARE(store.contentIfStaged(QStringLiteral("/w/p/read.md")), QStringLiteral("lower"));
        // A third spelling matches neither entry, so lookups don't fall back to ignoring case.
        QVERIFY(!store.has(QStringLiteral("/w/p/READ.md")));
    }

    void workerStageSignalsOnOwnerThread()
    {
        PendingWritesStore store;
        QThread *owner = QThread::currentThread();
        // Atomic because the worker writes these while the owner thread also reads them.
        std::atomic<bool> stageReturned {false};
        std::atomic<int> deliveredBeforeReturn {0};
        QThread *deliveredOn = nullptr;
        bool returnedFirst = false;
        // A direct connection runs the lambda on whichever thread emits, so deliveredOn shows the
        // emitting thread. The default type would move the call to the store's own thread and hide
        // a signal sent from the worker.
        connect(
            &store, &PendingWritesStore::stagedChanged, &store,
            [&](const QString &) {
                deliveredOn = QThread::currentThread();
                returnedFirst = stageReturned.load();
            },
            Qt::DirectConnection);
        QSignalSpy spy(&store, &PendingWritesStore::stagedChanged);

        std::unique_ptr<QThread> worker(QThread::create([&] {
            store.stage(makeWrite(QStringLiteral("/w/p/threaded.txt"), QStringLiteral("t")));
            stageReturned = true;
            // The owner is blocked in wait() at this point and can't process events, so a signal
            // already counted here must have been sent by the worker itself.
            deliveredBeforeReturn = spy.count();
        }));
        worker->start();
        // wait() blocks without running an event loop, which keeps the queued signal undelivered
        // until the worker has finished.
        QVERIFY(worker->wait(5000));
        QCOMPARE(deliveredBeforeReturn.load(), 0);
        // From here on the owner thread can process events, so the count may go from 0 to 1.
        QVERIFY(TestSupport::waitForSignals(spy, 1));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("/w/p/threaded.txt"));
        QCOMPARE(deliveredOn, owner);
        QVERIFY(returnedFirst);
    }

    void queuedSignalDroppedWithStore()
    {
        // Held by pointer so that the test can destroy the store while its signal is still queued.
        auto store = std::make_unique<PendingWritesStore>();
        int delivered = 0;
        // The receiver is the test object, which outlives the store, so a missing call can't be
        // put down to a lost receiver.
        connect(store.get(), &PendingWritesStore::stagedChanged, this,
                [&](const QString &) { ++delivered; });
        std::unique_ptr<QThread> worker(QThread::create(
            [&] { store->stage(makeWrite(QStringLiteral("/w/p/gone"), QStringLiteral("g"))); }));
        worker->start();
        // The worker uses the store through the pointer, so it must have ended before reset().
        QVERIFY(worker->wait(5000));
        // Has to come before events are processed: destroying a QObject removes the events still
        // posted to it, and processing first would deliver the signal.
        store.reset();
        QCoreApplication::processEvents();
        // A second pass picks up anything the first one may have posted.
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 0);
    }
};

QTEST_GUILESS_MAIN(TestPendingWrites)
#include "tst_pending_writes.moc"
