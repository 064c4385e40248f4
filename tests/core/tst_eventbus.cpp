/*
 * Checks how EventBus numbers, keeps, serialises and signals events. publish gives an event the
 * next sequence number and returns it; eventsAfter and eventTextsAfter read the kept events back
 * by that number, as objects or as JSON text. Each test builds its own bus, so numbering starts
 * again at 1. Signals arrive on the thread of the bus: at once when publish is called there,
 * otherwise only when the test lets the event loop run through TestSupport::waitFor.
 */
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

class TestEventBus : public QObject
{
    Q_OBJECT
private slots:
    void firstSeqIsOne()
    {
        EventBus bus;
        // Numbers start at 1, which leaves 0 free to mean "nothing published" here and "from the
        // beginning" in eventsAfter.
        QCOMPARE(bus.latestSeq(), 0);
        QCOMPARE(bus.eventsAfter(0, 10).size(), 0);
        const BusEvent e = bus.publish(EventTypes::AgentStarted, QStringLiteral("t1"));
        QCOMPARE(e.seq, 1);
        QCOMPARE(bus.latestSeq(), 1);
        QCOMPARE(e.type, QStringLiteral("agent.started"));
        QCOMPARE(e.taskId, QStringLiteral("t1"));
    }

    void retention()
    {
        EventBus bus;
        // One more than the bus keeps: of 2001 events number 1 is dropped, leaving 2 to 2001.
        for (int i = 0; i < 2001; ++i)
            bus.publish(EventTypes::AgentToken, QString(), {{"i", i}});
        QCOMPARE(bus.latestSeq(), 2001);
        // The limit is well above the number kept, so the size below is set by retention and not
        // by the limit.
        const QList<BusEvent> all = bus.eventsAfter(0, 5000);
        QCOMPARE(all.size(), 2000);
        QCOMPARE(all.first().seq, 2);
        QCOMPARE(all.last().seq, 2001);
        // Asking from a number that has been dropped is no error. Reading starts at the oldest
        // kept event, and the limit counts from there, giving 2 to 11 and not the newest ten.
        const QList<BusEvent> first = bus.eventsAfter(0, 10);
        QCOMPARE(first.size(), 10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(first.at(i).seq, qint64(2 + i));
    }

    void eventsAfter_data()
    {
        QTest::addColumn<qint64>("after");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<qint64>>("expected");
        // bus holds seq 1..5
        QTest::newRow("after latest") << qint64(5) << 100 << QList<qint64>{};
        QTest::newRow("limit zero") << qint64(0) << 0 << QList<qint64>{};
        QTest::newRow("limit negative") << qint64(0) << -1 << QList<qint64>{};
        QTest::newRow("middle") << qint64(2) << 100 << QList<qint64>{3, 4, 5};
        // The lower bound is exclusive and the limit takes the oldest matches: after 1 with limit
        // 2 gives 2 and 3, although 4 and 5 match too.
        QTest::newRow("middle limited") << qint64(1) << 2 << QList<qint64>{2, 3};
        // A negative number behaves like 0, and must not be used as an offset into the kept
        // events.
        QTest::newRow("negative after") << qint64(-7) << 2 << QList<qint64>{1, 2};
        QTest::newRow("beyond latest") << qint64(99) << 10 << QList<qint64>{};
    }

    void eventsAfter()
    {
        QFETCH(qint64, after);
        QFETCH(int, limit);
        QFETCH(QList<qint64>, expected);
        EventBus bus;
        for (int i = 0; i < 5; ++i)
            bus.publish(EventTypes::TaskProgress);
        QList<qint64> got;
        for (const BusEvent &e : bus.eventsAfter(after, limit))
            got.append(e.seq);
        QCOMPARE(got, expected);
        // The texts are of the same events, in the same order.
        QList<QByteArray> texts;
        for (const BusEvent &e : bus.eventsAfter(after, limit))
            texts.append(e.toJsonText());
        QCOMPARE(bus.eventTextsAfter(after, limit), texts);
    }

    // Kept texts stay beside their events while old ones drop out, asked for or not.
    void eventTextsFollowRetention()
    {
        EventBus bus;
        // The reference: serialises the events afresh, so a kept text that has slipped against its
        // event shows up as a difference.
        const auto textsOf = [&bus](qint64 after, int limit) {
            QList<QByteArray> texts;
            for (const BusEvent &e : bus.eventsAfter(after, limit))
                texts.append(e.toJsonText());
            return texts;
        };
        for (int i = 0; i < 1500; ++i)
            bus.publish(EventTypes::AgentToken, QString(), {{"i", i}, {"text", QString::fromUtf8("\xc3\xa9 \"q\"")}});
        // Asks for 1001 to 1100 before anything has been dropped. The second batch brings the
        // total to 3000 and drops 1 to 1000, so the texts asked for here end up at the very front
        // of what is kept, next to others not yet asked for.
        QCOMPARE(bus.eventTextsAfter(1000, 100), textsOf(1000, 100));
        for (int i = 0; i < 1500; ++i)
            bus.publish(EventTypes::AgentToken, QString(), {{"j", i}});
        QCOMPARE(bus.eventTextsAfter(0, 5000), textsOf(0, 5000));
        QCOMPARE(bus.eventTextsAfter(0, 5000).size(), 2000);
        // Reads 2991 to 2995, close to the newest end, where a wrong offset after the drops would
        // also show.
        QCOMPARE(bus.eventTextsAfter(2990, 5), textsOf(2990, 5));
    }

    void guiThreadPublishEmitsBeforeReturn()
    {
        EventBus bus;
        int seen = 0;
        // The test object and the bus live on the same thread, so the slot runs inside publish. If
        // the thread check fails, the lambda returns early and leaves the number at 0, which fails
        // the test below as well.
        connect(&bus, &EventBus::eventPublished, this, [&](const BusEvent &e) {
            QCOMPARE(QThread::currentThread(), bus.thread());
            seen = int(e.seq);
        });
        bus.publish(EventTypes::TaskCreated);
        QCOMPARE(seen, 1);
    }

    void workerPublishIsQueuedToBusThread()
    {
        EventBus bus;
        std::atomic<bool> returned{false};
        bool deliveredAfterReturn = false;
        QThread *deliveredOn = nullptr;
        connect(&bus, &EventBus::eventPublished, this, [&](const BusEvent &) {
            deliveredOn = QThread::currentThread();
            deliveredAfterReturn = returned.load();
        });
        std::thread worker([&] {
            bus.publish(EventTypes::ToolStarted, QStringLiteral("w"));
            // Set before join() returns, so a delivery from the event loop finds it true, while
            // one made inside publish would find it false.
            returned = true;
        });
        worker.join();
        QVERIFY(deliveredOn == nullptr); // not delivered until the bus thread runs its loop
        QVERIFY(TestSupport::waitFor([&] { return deliveredOn != nullptr; }));
        QCOMPARE(deliveredOn, bus.thread());
        QVERIFY(deliveredAfterReturn);
    }

    void jsonForm_data()
    {
        QTest::addColumn<QString>("taskId");
        QTest::addColumn<QJsonObject>("payload");
        QTest::newRow("empty task and payload") << QString() << QJsonObject();
        QTest::newRow("task and payload") << QStringLiteral("task-9")
                                          << QJsonObject{{"path", "a.c"}, {"n", 3}};
    }

    void jsonForm()
    {
        QFETCH(QString, taskId);
        QFETCH(QJsonObject, payload);
        EventBus bus;
        const QJsonObject o = bus.publish(EventTypes::WorkspaceFileWritten, taskId, payload).toJson();
        // The keys are seq, type, task_id, payload and ts; the count catches an extra or a missing
        // one.
        QCOMPARE(o.size(), 5);
        QCOMPARE(o.value("seq").toInteger(), 1);
        QCOMPARE(o.value("type").toString(), QStringLiteral("workspace.file_written"));
        // toString() gives an empty string for a null or missing value too, so the type is checked
        // apart from the text for the row with an empty task.
        QVERIFY(o.value("task_id").isString());
        QCOMPARE(o.value("task_id").toString(), taskId);
        QVERIFY(o.value("payload").isObject());
        QCOMPARE(o.value("payload").toObject(), payload);
        // An empty payload has to be written as an empty object, not left out or written as null.
        if (payload.isEmpty())
            QVERIFY(QJsonDocument(o).toJson(QJsonDocument::Compact).contains("\"payload\":{}"));
    }

    void timestampIsUtcWithMilliseconds()
    {
        const QByteArray oldTz = qgetenv("TZ");
        // A zone hours away from UTC: local time written with a Z would miss the 60-second window
        // below by far.
        qputenv("TZ", "Asia/Tehran");
        tzset();
        EventBus bus;
        const QString ts = bus.publish(EventTypes::AgentHeartbeat).toJson().value("ts").toString();
        static const QRegularExpression re(
            QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));
        QVERIFY2(re.match(ts).hasMatch(), qPrintable(ts));
        const QDateTime parsed = QDateTime::fromString(ts, Qt::ISODateWithMs);
        QVERIFY(qAbs(parsed.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        // qgetenv returns a null array for an unset variable and an empty one for an empty
        // variable, and the two are restored differently. tzset() then makes the C library read
        // the variable again.
        if (oldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
    }

    void concurrentPublishersGetUniqueGapFreeNumbers()
    {
        EventBus bus;
        constexpr int kThreads = 8;
        constexpr int kEach = 200;
        // Sized before the threads start, so the outer vector never moves. Each thread appends
        // only to its own entry, so no lock is needed.
        std::vector<std::vector<qint64>> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i)
                    seen[t].push_back(bus.publish(EventTypes::AgentToken).seq);
            });
        }
        for (auto &th : threads)
            th.join();
        QSet<qint64> all;
        for (const auto &v : seen) {
            for (size_t i = 1; i < v.size(); ++i)
                QVERIFY(v[i] > v[i - 1]); // each publisher sees increasing numbers
            for (qint64 s : v)
                all.insert(s);
        }
        // The set swallows duplicates, so 8 * 200 = 1600 entries mean that no number was given
        // twice. The loop below then shows that they are exactly 1 to 1600.
        QCOMPARE(all.size(), kThreads * kEach);
        for (qint64 s = 1; s <= kThreads * kEach; ++s)
            QVERIFY(all.contains(s));
        QCOMPARE(bus.latestSeq(), qint64(kThreads * kEach));

        int delivered = 0;
        // Connected after all the publishing is done, yet all 1600 arrive: the emission itself
        // waits for the event loop of the bus thread, so a slot added before that loop runs misses
        // nothing.
        connect(&bus, &EventBus::eventPublished, this, [&] { ++delivered; });
        QVERIFY(TestSupport::waitFor([&] { return delivered == kThreads * kEach; }));
    }
};

QTEST_MAIN(TestEventBus)
#include "tst_eventbus.moc"
