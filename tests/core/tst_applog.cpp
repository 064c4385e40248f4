/*
 * Checks the text and the signal traffic of the shared AppLog object by listening to lineAppended
 * while messages go through its static writers. A data row names the writer, the spy records a
 * channel and a line for each emission, and the time stamp is split off so that the rest can be
 * compared exactly. The object outlives the tests, so a test that listens makes its own spy or
 * connection and drops it before it ends. The last test writes from a second thread to learn where
 * the signal is emitted.
 */
#include "core/AppLog.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTime>

#include <functional>
#include <thread>

namespace {

using Writer = std::function<void(const QString &)>;

// A name other than the first three falls through to AppLog::output, so a mistyped op in a row
// runs as "output" instead of failing here.
Writer writerFor(const QString &op)
{
    if (op == QLatin1String("info"))
        return [](const QString &m) { AppLog::info(m); };
    if (op == QLatin1String("warn"))
        return [](const QString &m) { AppLog::warn(m); };
    if (op == QLatin1String("error"))
        return [](const QString &m) { AppLog::error(m); };
    return [](const QString &m) { AppLog::output(m); };
}

// Splits "[hh:mm:ss]<rest>" and checks the stamp is a real 24-hour time.
QString afterTimeStamp(const QString &line)
{
    // Without the dot option the match would stop at a line feed, and the "a\nb" row would be
    // reported as a bad stamp.
    static const QRegularExpression re(QStringLiteral(R"(^\[(\d\d:\d\d:\d\d)\](.*)$)"),
                                       QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = re.match(line);
    // The pattern alone accepts digits such as 25:61:00, which QTime rejects. The marker text
    // equals no expected tail, so the caller's comparison fails and shows the whole line.
    if (!m.hasMatch() || !QTime::fromString(m.captured(1), QStringLiteral("hh:mm:ss")).isValid())
        return QStringLiteral("<bad stamp: %1>").arg(line);
    return m.captured(2);
}

} // namespace

class TestAppLog : public QObject
{
    Q_OBJECT
private slots:
    void lines_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("channels");
        QTest::addColumn<QString>("tail"); // the line after "[hh:mm:ss]"

        const QStringList log{QStringLiteral("log")};
        const QStringList out{QStringLiteral("output")};
        // The order counts: lines() compares emission i with entry i, so an error has to reach
        // "log" first.
        const QStringList both{QStringLiteral("log"), QStringLiteral("output")};
        QTest::newRow("info") << "info" << "started" << log << " INFO  started";
        QTest::newRow("warn") << "warn" << "careful" << log << " WARN  careful";
        QTest::newRow("error on log then output") << "error" << "broken" << both << " ERROR  broken";
        QTest::newRow("output") << "output" << "build done" << out << "  build done";
        // Messages that look like QString::arg placeholders must come out unchanged, which fails
        // if a message is put in first and a later arg() call then works on it.
        QTest::newRow("placeholder kept") << "info" << "50%2 of %1" << log << " INFO  50%2 of %1";
        QTest::newRow("placeholder kept in error") << "error" << "%2%3" << both << " ERROR  %2%3";
        QTest::newRow("placeholder kept in output") << "output" << "%1 %2" << out << "  %1 %2";
        QTest::newRow("empty message ends in two spaces") << "warn" << "" << log << " WARN  ";
        QTest::newRow("empty output line") << "output" << "" << out << "  ";
        QTest::newRow("multi-line message as is") << "info" << "a\nb" << log << " INFO  a\nb";
    }

    void lines()
    {
        QFETCH(QString, op);
        QFETCH(QString, message);
        QFETCH(QStringList, channels);
        QFETCH(QString, tail);

        QSignalSpy spy(AppLog::instance(), &AppLog::lineAppended);
        writerFor(op)(message);
        // A failed QCOMPARE leaves the function, so a short spy never gets as far as the at(i)
        // calls below.
        QCOMPARE(spy.count(), channels.size());
        for (int i = 0; i < channels.size(); ++i) {
            QCOMPARE(spy.at(i).at(0).toString(), channels.at(i));
            QCOMPARE(afterTimeStamp(spy.at(i).at(1).toString()), tail);
        }
    }

    void instanceIsOneUnparentedObject()
    {
        QVERIFY(AppLog::instance() != nullptr);
        QCOMPARE(AppLog::instance(), AppLog::instance());
        QVERIFY(AppLog::instance()->parent() == nullptr);
    }

    void emitLineUsesTheGivenChannel()
    {
        QSignalSpy spy(AppLog::instance(), &AppLog::lineAppended);
        // No writer used above has this channel or level, so the row shows that both are passed on
        // as given.
        AppLog::instance()->emitLine(QStringLiteral("custom"), QStringLiteral("DEBUG"),
                                     QStringLiteral("x"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("custom"));
        QCOMPARE(afterTimeStamp(spy.at(0).at(1).toString()), QStringLiteral(" DEBUG  x"));
    }

    void workerLineIsEmittedOnTheWorker()
    {
        AppLog *log = AppLog::instance();
        // The worker writes these and the test reads them after join(), which orders the accesses
        // without a lock.
        std::thread::id emittedOn;
        QString line;
        // Direct connection: the slot runs wherever the signal is emitted.
        const QMetaObject::Connection c = connect(
            log, &AppLog::lineAppended, log,
            [&](const QString &, const QString &l) {
                emittedOn = std::this_thread::get_id();
                line = l;
            },
            Qt::DirectConnection);
        std::thread::id workerId;
        std::thread worker([&] {
            workerId = std::this_thread::get_id();
            AppLog::info(QStringLiteral("from worker"));
        });
        worker.join();
        // The slot holds references to locals and its sender outlives this test. It is cut off
        // before the checks because a failing check returns at once.
        disconnect(c);
        QVERIFY(workerId != std::this_thread::get_id());
        QCOMPARE(emittedOn, workerId);
        QCOMPARE(afterTimeStamp(line), QStringLiteral(" INFO  from worker"));
    }
};

QTEST_MAIN(TestAppLog)
#include "tst_applog.moc"
