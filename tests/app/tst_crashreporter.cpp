// The crash reporter: threshold, breadcrumbs and their throttle, the context table, and the
// hang watchdog against a GUI thread that really blocks.
#include "app/CrashCapture.h"
#include "app/CrashReporter.h"
#include "core/AppLog.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <memory>

#include <unistd.h>

namespace {

// Returns the process-wide context table as parsed JSON, plus the helper member "_". Callers that
// count entries have to subtract that one.
QJsonObject contextMeta()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    {
        CrashCapture::FdSink sink(fds[1]);
        CrashCapture::writeContextMetaJson(sink);
    }
    ::close(fds[1]);
    // The context writer begins each entry with a comma, so the object needs a first member for
    // the result to parse, even when the table is empty.
    QByteArray out = "{\"_\":0";
    char buffer[4096];
    // Ends at end of file, which the pipe reports because the write end was closed just before.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    ::close(fds[0]);
    return QJsonDocument::fromJson(out + "}").object();
}

// Keeps the order of the array, so first() is the oldest crumb and last() the newest.
QStringList messages(const QJsonArray &crumbs)
{
    QStringList out;
    for (const QJsonValue &crumb : crumbs)
        out << crumb.toObject().value("message").toString();
    return out;
}

} // namespace

// These tests depend on real time: the throttle and the watchdog are exercised with actual waits,
// and hangs() alone blocks for 27 seconds. Breadcrumbs and context live in CrashCapture for the
// whole process, while the settings are new for each test.
class TestCrashReporter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Both names are part of Qt's standard application data path, so they are set before
        // init() first asks for the pending folder.
        QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
        QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
    }
    void init()
    {
        // The order counts: the variable names the settings file inside the new temporary folder,
        // so it is set before AppSettings is built. cleanup() undoes this in reverse, settings
        // first and folder last.
        CrashCapture::resetForTest();
        m_dir = std::make_unique<TestSupport::TempWorkspace>();
        qputenv("VORLIX_SETTINGS_INI", m_dir->path(QStringLiteral("settings.ini")).toUtf8());
        m_settings = std::make_unique<AppSettings>();
        // Reports left by an earlier run would upset the file counts in hangs().
        QDir(CrashReporter::pendingDir()).removeRecursively();
    }
    void cleanup()
    {
        m_settings.reset();
        qunsetenv("VORLIX_SETTINGS_INI");
        m_dir.reset();
    }

    // The stored value is limited to the range 5000 to 60000: 1000 is raised to the floor, 90000
    // is lowered to the ceiling, and 20000 passes unchanged.
    void threshold_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("used");
        QTest::newRow("below the floor") << 1000 << 5000;
        QTest::newRow("above the ceiling") << 90000 << 60000;
        QTest::newRow("inside") << 20000 << 20000;
    }
    void threshold()
    {
        QFETCH(int, stored);
        QFETCH(int, used);
        m_settings->setPreference(QStringLiteral("crash_hang_threshold_ms"), stored);
        CrashReporter reporter(m_settings.get(), nullptr, nullptr);
        QCOMPARE(reporter.hangThresholdMs(), used);
        // A reporter without settings must not dereference the null pointer; it falls back to
        // 15000.
        CrashReporter without(nullptr, nullptr, nullptr);
        QCOMPARE(without.hangThresholdMs(), 15000);
    }

    void throttle()
    {
        CrashReporter reporter(m_settings.get(), nullptr, nullptr);
        // The waits bracket the throttle window: a crumb 50 ms after the last one is dropped,
        // while 250 ms is meant to be well clear of it.
        QTest::qWait(250);
        reporter.noteBreadcrumb(QStringLiteral("log"), QStringLiteral("first"));
        QTest::qWait(50);
        reporter.noteBreadcrumb(QStringLiteral("log"), QStringLiteral("second"));
        QCOMPARE(messages(reporter.breadcrumbs()), QStringList{"first"});
        // Streaming events are never recorded, in any letter case.
        QTest::qWait(250);
        // The wait just before rules out the throttle as the reason for the drop. That leaves the
        // text itself, matched without regard to letter case.
        reporter.noteBreadcrumb(QStringLiteral("warn"), QStringLiteral("got AGENT.TOKEN"));
        QCOMPARE(reporter.breadcrumbs().size(), 1);
    }

    // Lines of the application log carry their level: an error line is never throttled.
    void errorLinesAreKept()
    {
        CrashReporter reporter(m_settings.get(), nullptr, nullptr);
        // The log calls below never touch the reporter directly. It picks the lines up itself once
        // started, so start() has to come first.
        reporter.start(false);
        QTest::qWait(250);
        AppLog::info(QStringLiteral("plain line"));
        QTest::qWait(50);
        // 50 ms after the line before is too close for an ordinary crumb, as throttle() shows.
        // Both error lines must get through all the same.
        AppLog::error(QStringLiteral("broken one"));
        QTest::qWait(50);
        AppLog::error(QStringLiteral("broken two"));
        const QJsonArray crumbs = reporter.breadcrumbs();
        const QStringList texts = messages(crumbs);
        // The texts are searched by substring, since a log line carries more than the words passed
        // to AppLog.
        QVERIFY2(texts.filter("plain line").size() == 1, qPrintable(texts.join('|')));
        QVERIFY2(!texts.filter("broken one").isEmpty() && !texts.filter("broken two").isEmpty(),
                 qPrintable(texts.join('|')));
        for (const QJsonValue &crumb : crumbs) {
            if (crumb.toObject().value("message").toString().contains("broken"))
                QCOMPARE(crumb.toObject().value("level").toString(), QStringLiteral("error"));
        }
        reporter.stop();
    }

    // The level is the word right after the bracketed time. A line with none there gives an empty
    // string, and an ERROR further along in the text does not count.
    void levelsOfLogLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("level");
        QTest::newRow("error") << "[10:00:00] ERROR  x" << "error";
        QTest::newRow("warn") << "[10:00:00] WARN  x" << "warn";
        QTest::newRow("info") << "[10:00:00] INFO  x" << "info";
        QTest::newRow("output line") << "[10:00:00]  x" << "";
        QTest::newRow("level inside the text") << "[10:00:00] INFO  ERROR  x" << "info";
    }
    void levelsOfLogLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, level);
        QCOMPARE(CrashReporter::levelOfLogLine(line), level);
    }

    void manyBreadcrumbs()
    {
        CrashReporter reporter(m_settings.get(), nullptr, nullptr);
        // The loop has no pauses, so it works only because level "error" passes the throttle. Of
        // 200 crumbs the ring keeps 96, which makes 200 - 96 + 1 = 105 the oldest.
        for (int i = 1; i <= 200; ++i)
            reporter.noteBreadcrumb(QStringLiteral("error"), QStringLiteral("crumb %1").arg(i));
        const QStringList texts = messages(reporter.breadcrumbs());
        QCOMPARE(texts.size(), 96);
        QCOMPARE(texts.first(), QStringLiteral("crumb 105"));
        QCOMPARE(texts.last(), QStringLiteral("crumb 200"));
    }

    void contextTable()
    {
        // A blank key is ignored and takes no slot; otherwise key21 below would no longer fit.
        CrashReporter::noteContext(QStringLiteral("   "), QStringLiteral("x"));
        // The key is cut to 36 characters, and the value is then found under the short form.
        CrashReporter::noteContext(QString(50, QLatin1Char('k')), QStringLiteral("long key"));
        CrashReporter::noteContext(QStringLiteral("tool"), QStringLiteral("Read"));
        CrashReporter::noteContext(QStringLiteral("tool"), QStringLiteral("Shell"));
        for (int i = 0; i < 30; ++i)
            CrashReporter::noteContext(QStringLiteral("key%1").arg(i), QStringLiteral("v%1").arg(i));
        // The table is full by now, but a key that already has a slot can still be updated.
        CrashReporter::noteContext(QStringLiteral("tool"), QStringLiteral("Grep"));
        const QJsonObject meta = contextMeta();
        QCOMPARE(meta.value(QString(36, QLatin1Char('k'))).toString(), QStringLiteral("long key"));
        // Three writes to "tool" share one slot and the last one wins.
        QCOMPARE(meta.value("tool").toString(), QStringLiteral("Grep"));
        // 24 slots: the long key, "tool" and 22 more; the 25th key on is dropped.
        QCOMPARE(meta.size() - 1, 24);
        // key0 to key21 are 22 keys, which together with the long key and "tool" fill the 24
        // slots. key22 is the first to find no room.
        QVERIFY(meta.contains("key21"));
        QVERIFY(!meta.contains("key22"));
        // A secret is stored redacted.
        CrashReporter::noteContext(QStringLiteral("key0"), QStringLiteral("token=abcdefgh1234"));
        QVERIFY(!contextMeta().value("key0").toString().contains("abcdefgh1234"));
    }

    void noWatchdogWhenReportingIsOff()
    {
        m_settings->setPreference(QStringLiteral("crash_reporting_enabled"), false);
        CrashReporter reporter(m_settings.get(), nullptr, nullptr);
        // The switch is off when start() runs, and asking for the watchdog does not override it.
        // The second reporter starts with the switch on and does get one.
        reporter.start(true);
        QVERIFY(!reporter.watchdogArmed());
        reporter.stop();
        m_settings->setPreference(QStringLiteral("crash_reporting_enabled"), true);
        CrashReporter on(m_settings.get(), nullptr, nullptr);
        on.start(true);
        QVERIFY(on.watchdogArmed());
        on.stop();
        QVERIFY(!on.watchdogArmed());
    }

    // The GUI thread really blocks; the watchdog thread writes one file per stall.
    void hangs()
    {
        CrashReporter reporter(m_settings.get(), nullptr, nullptr);
        reporter.start(true);
        QVERIFY(reporter.watchdogArmed());
        reporter.noteBreadcrumb(QStringLiteral("error"), QStringLiteral("before the stall"));
        const QDir pending(CrashReporter::pendingDir());
        // Lists the folder anew at each call. QDir::Time puts the newest first and Reversed turns
        // that round, so first() stays the report of the first stall.
        const auto hangFiles = [&pending] {
            return pending.entryList({QStringLiteral("hang-*.json")}, QDir::Files, QDir::Time | QDir::Reversed);
        };
        // sleep() keeps this thread's event loop from running, which is the stall itself. 20
        // seconds leave 5 beyond the default threshold of 15.
        QThread::sleep(20);
        QTRY_COMPARE_WITH_TIMEOUT(hangFiles().size(), 1, 5000);
        const QString first = hangFiles().first();
        // The age is the third part of the name: "hang-1234-16012.json" gives "16012.json" and
        // then 16012. The report has to carry the same number.
        const int age = first.section('-', 2, 2).section('.', 0, 0).toInt();
        QVERIFY2(age >= 15000, qPrintable(first));
        QFile file(pending.filePath(first));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(report.value("kind").toString(), QStringLiteral("hang"));
        QCOMPARE(report.value("hang_duration_ms").toInt(), age);
        QCOMPARE(report.value("meta").toObject().value("reporter").toString(), QStringLiteral("hang_v2"));
        QVERIFY(report.value("breadcrumbs").toArray().first().toObject().value("message").toString()
                    .endsWith("error before the stall"));
        // The GUI thread beats again; a second stall (with the shortest threshold) is a second file.
        QTest::qWait(2500);
        // The loop has been running again during the wait, and the stall that is already reported
        // must not produce another file.
        QCOMPARE(hangFiles().size(), 1);
        // The threshold changes while the watchdog runs. 7 seconds would be too short for the old
        // limit of 15, so a second file shows that the new one is in use.
        m_settings->setPreference(QStringLiteral("crash_hang_threshold_ms"), 5000);
        QThread::sleep(7);
        QTRY_COMPARE_WITH_TIMEOUT(hangFiles().size(), 2, 5000);
        reporter.stop();
    }

private:
    // Declared before the settings, so it is destroyed after them; the settings file lies in this
    // folder.
    std::unique_ptr<TestSupport::TempWorkspace> m_dir;
    std::unique_ptr<AppSettings> m_settings;
};

// There is no real GUI here: the main thread with its QCoreApplication loop plays the part of the
// GUI thread.
QTEST_GUILESS_MAIN(TestCrashReporter)
#include "tst_crashreporter.moc"
