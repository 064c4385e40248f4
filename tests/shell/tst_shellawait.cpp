// Awaiting agent shell sessions: every wake reason, the Await tool's JSON, and awaits from
// tool threads with what they do to completion notices.
#include "ShellSessionHarness.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

using ShellTest::Harness;
using ShellTest::onPool;

namespace {

// Keys expected in the JSON whatever the outcome. resultJson adds the keys of its row to these and
// compares the whole set, so a new key in the service's JSON has to be entered here or in the
// rows.
const QStringList kAlwaysKeys{"task_id",  "shell_id",        "runtime_ms",  "output_file_path",
                              "output_length", "regex_requested", "wake_reason", "stdout",
                              "stderr",   "pid",             "running_for_ms"};

} // namespace

// The awaits that block run on pool threads, as they do for tools, so the test thread is not the
// one held up. An await that reports the exit also uses up the completion notice; one that ends
// earlier must leave it for later. Several tests below check the two sides of that rule.
class TstShellAwait : public QObject
{
    Q_OBJECT

private slots:
    // A failure here makes Qt Test skip the test functions, which is right because their commands
    // need the shell chosen by this call.
    void initTestCase() { QVERIFY(ShellTest::useBash()); }

    // Each row fixes the id, the pattern, the wait and the state of the session, and names the one
    // reason that must win. "cat" serves as a session that stays alive until it is stopped, "sleep
    // 0.3" as one that ends during the await.
    void wakeReasons_data()
    {
        QTest::addColumn<QString>("command");   // empty: no session
        QTest::addColumn<QString>("shellId");   // "*" is the session's id, " * " padded
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("blockMs");
        QTest::addColumn<bool>("waitEnd");      // the session has ended before the await
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("match");

        // Without an id there is nothing to watch, so a wait of zero or less makes the call
        // invalid.
        QTest::newRow("invalid: blank id, no wait") << QString() << "  " << QString() << 0 << false
                                                    << "invalid" << false << QString();
        QTest::newRow("invalid: blank id, negative wait") << QString() << QString() << QString() << -5
                                                          << false << "invalid" << false << QString();
        // The same blank id with a positive wait is a plain sleep and counts as complete.
        QTest::newRow("sleep_complete") << QString() << QString() << QString() << 50 << false
                                        << "sleep_complete" << true << QString();
        QTest::newRow("not_found: unknown id") << QString() << "nope" << QString() << 20000 << false
                                               << "not_found" << false << QString();
        // The session exists, but the id is looked up with its blanks and is not found. Only an id
        // that is blank altogether gets special treatment.
        QTest::newRow("not_found: padded id") << "cat" << " * " << QString() << 20000 << false
                                              << "not_found" << false << QString();
        QTest::newRow("status") << "cat" << "*" << QString() << 0 << false << "status" << false
                                << QString();
        // The session has ended before the call, so even a wait of 0 reports the exit and not
        // "status".
        QTest::newRow("exit, non-blocking") << "echo out" << "*" << QString() << 0 << true << "exit"
                                            << true << QString();
        QTest::newRow("exit, blocking") << "sleep 0.3" << "*" << QString() << 20000 << false
                                        << "exit" << true << QString();
        // cat keeps the session alive after the line is printed, so the wake can't be an exit. The
        // output is older than the await, which means that text already recorded has to be
        // searched too.
        QTest::newRow("pattern printed before the call")
            << "echo READY; cat" << "*" << "^READY$" << 20000 << false << "pattern" << true
            << "READY";
        // A match already in the output beats "status" even when the caller doesn't want to wait.
        QTest::newRow("pattern, non-blocking") << "echo READY; cat" << "*" << "READY" << 0 << false
                                               << "pattern" << true << "READY";
        // Exit and match are both true here. Exit is the reason given, and the matched text is
        // still reported.
        QTest::newRow("exit with regex_match") << "echo fin" << "*" << "f.n" << 20000 << true
                                               << "exit" << true << "fin";
        // A pattern that doesn't compile can't match, so the await goes on as if it had none. It
        // still counts as requested, since its text is not blank.
        QTest::newRow("invalid pattern runs to exit") << "sleep 0.3" << "*" << "(" << 20000 << false
                                                      << "exit" << true << QString();
        QTest::newRow("timeout") << "cat" << "*" << "never" << 300 << false << "timeout" << false
                                 << QString();
    }
    void wakeReasons()
    {
        QFETCH(QString, command);
        QFETCH(QString, shellId);
        QFETCH(QString, pattern);
        QFETCH(int, blockMs);
        QFETCH(bool, waitEnd);
        QFETCH(QString, reason);
        QFETCH(bool, complete);
        QFETCH(QString, match);
        Harness h;
        QString id;
        // Rows without a command leave id empty, and the stop at the end is skipped for them.
        if (!command.isEmpty()) {
            id = h.start(command);
            QVERIFY(!id.isEmpty());
            // Fixes the state before the await starts. Without the wait for READY, the
            // non-blocking row could look before the shell has printed and get "status".
            if (waitEnd)
                QVERIFY(h.waitCompleted(id));
            else if (pattern.contains(QLatin1String("READY")))
                QVERIFY(TestSupport::waitFor(
                    [&] { return h.svc.snapshot(id).stdoutText.contains(QLatin1String("READY")); },
                    10000));
            // "*" becomes the real id and " * " the same id with its blanks kept.
            shellId.replace(QLatin1Char('*'), id);
        }
        // Started after the setup, so took covers the await and not the start of the shell.
        QElapsedTimer t;
        t.start();
        const auto got = onPool([&] { return h.svc.awaitSession(shellId, pattern, blockMs); });
        const qint64 took = t.elapsed();
        // The result is tested before it is dereferenced, because onPool may come back without
        // one.
        QVERIFY(got);
        const ShellAwaitOutcome &o = *got;
        QCOMPARE(o.wakeReason, reason);
        QCOMPARE(o.complete, complete);
        QCOMPARE(o.regexRequested, !pattern.trimmed().isEmpty());
        QCOMPARE(o.regexMatch, match);
        const QJsonObject json = h.svc.awaitResultJson(o);
        QCOMPARE(json.value("wake_reason").toString(), reason);
        QCOMPARE(json.value("complete").toBool(), complete);

        // An outcome that is not complete is written as still running, even here where there is no
        // session at all.
        if (reason == u"invalid") {
            QCOMPARE(o.runtimeMs, qint64(0));
            QCOMPARE(json.value("still_running").toBool(), true);
            QCOMPARE(json.value("shell_id").toString(), QString());
        } else if (reason == u"sleep_complete") {
            // The wait was 50 ms; 5 ms of slack allow for coarse timers.
            QVERIFY2(took >= 45 && o.runtimeMs >= 45, qPrintable(QString::number(o.runtimeMs)));
            // The default of true makes a missing key fail the comparison; false would hide it.
            QCOMPARE(json.value("still_running").toBool(true), false);
        } else if (reason == u"not_found") {
            // The row allows 20 s, so a return within 5 s shows that an unknown id is refused
            // without waiting.
            QVERIFY2(took < 5000, qPrintable(QString::number(took)));
            QVERIFY(o.record.shellId.isEmpty());
        } else if (reason == u"status") {
            QVERIFY(o.stillRunning);
            QVERIFY(!json.contains("exit_code"));
        } else if (reason == u"pattern") {
            QVERIFY2(took < 5000, qPrintable(QString::number(took)));
            QVERIFY(o.stillRunning);
            QVERIFY(!json.contains("exit_code"));
            // The session is still running, so its end has not been reported to anyone and must
            // stay open for a notice.
            QVERIFY(!h.svc.snapshot(id).observedByAwait);
        } else if (reason == u"exit") {
            QVERIFY2(took < 10000, qPrintable(QString::number(took)));
            QVERIFY(!o.stillRunning);
            // -9 stands in for a missing key, which would otherwise read as 0 and pass.
            QCOMPARE(json.value("exit_code").toInt(-9), 0);
            QVERIFY(json.contains("timed_out") && json.contains("canceled"));
            // Both marks are set by the await that reported the exit. They are what keeps a second
            // report from following.
            QVERIFY(h.svc.snapshot(id).observedByAwait);
            QVERIFY(h.svc.snapshot(id).completionNotified);
        } else if (reason == u"timeout") {
            QVERIFY(o.runtimeMs >= 290);
            QVERIFY(!h.svc.snapshot(id).observedByAwait);
        }
        // Rows based on cat leave a live session behind, which is stopped here before the harness
        // goes away.
        if (!id.isEmpty() && !h.svc.snapshot(id).completed) {
            QVERIFY(h.stop(id));
        }
    }

    // Tells two durations apart: runtime_ms is the length of this await, running_for_ms the age of
    // the session.
    void timeoutRunTimeAgainstSessionRunTime()
    {
        Harness h;
        const QString id = h.start(QStringLiteral("cat"));
        QTest::qWait(400);
        const auto got = onPool([&] { return h.svc.awaitSession(id, QString(), 200); });
        QVERIFY(got);
        QCOMPARE(got->wakeReason, QStringLiteral("timeout"));
        const QJsonObject json = h.svc.awaitResultJson(*got);
        const qint64 runtime = json.value("runtime_ms").toInteger();
        const qint64 runningFor = json.value("running_for_ms").toInteger();
        // The session is about 400 ms old when an await of 200 ms begins, so the values come out
        // near 200 and 600. The gap of 400 is checked against 300 to leave room for timers.
        QVERIFY2(runtime >= 190 && runningFor > runtime + 300,
                 qPrintable(QStringLiteral("%1 %2").arg(runtime).arg(runningFor)));
        QCOMPARE(json.value("still_running").toBool(), true);
        QVERIFY(h.stop(id));
    }

    // The exit keys need both a complete outcome and a completed record, as rows two and four show
    // together. regex_match appears only when there is matched text.
    void resultJson_data()
    {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("stillRunning");
        QTest::addColumn<bool>("recordCompleted");
        QTest::addColumn<QString>("regexMatch");
        QTest::addColumn<QStringList>("extraKeys");
        QTest::newRow("incomplete") << false << false << false << QString()
                                    << QStringList{"complete", "still_running"};
        QTest::newRow("incomplete, record done") << false << false << true << QString()
                                                 << QStringList{"complete", "still_running"};
        QTest::newRow("complete, running") << true << true << false << "m"
                                           << QStringList{"regex_match", "complete", "still_running"};
        QTest::newRow("complete, record done")
            << true << false << true << QString()
            << QStringList{"complete", "still_running", "exit_code", "timed_out", "canceled"};
    }
    // Fills an outcome by hand and starts no session, so each value in the JSON can be traced to
    // one field or to the frozen clock.
    void resultJson()
    {
        QFETCH(bool, complete);
        QFETCH(bool, stillRunning);
        QFETCH(bool, recordCompleted);
        QFETCH(QString, regexMatch);
        QFETCH(QStringList, extraKeys);
        Harness h;
        h.freezeClock(5000);
        ShellAwaitOutcome o;
        o.complete = complete;
        o.stillRunning = stillRunning;
        o.regexRequested = true;
        o.regexMatch = regexMatch;
        o.wakeReason = QStringLiteral("w");
        o.runtimeMs = 12;
        o.record.shellId = QStringLiteral("sid");
        o.record.outputFilePath = QStringLiteral("/t/sid.txt");
        o.record.stdoutText = QStringLiteral("é😀"); // 3 UTF-16 code units
        o.record.stderrText = QStringLiteral("ab");
        o.record.pid = 77;
        o.record.startedAtMs = 1000;
        o.record.completed = recordCompleted;
        o.record.running = !recordCompleted;
        // 4 differs from both 0 and the -1 of a running session, so neither default can pass for
        // it.
        o.record.exitCode = recordCompleted ? 4 : -1;
        o.record.timedOut = recordCompleted;
        o.record.finishedAtMs = recordCompleted ? 1500 : 0;
        const QJsonObject json = h.svc.awaitResultJson(o);

        // The sets must be equal, so a surplus key fails as well as a missing one. This also
        // proves that regex_match and the exit keys are absent where a row doesn't list them.
        QStringList expectedKeys = kAlwaysKeys + extraKeys;
        expectedKeys.sort();
        QStringList keys = json.keys();
        keys.sort();
        QCOMPARE(keys, expectedKeys);
        QCOMPARE(json.value("task_id").toString(), QStringLiteral("sid"));
        QCOMPARE(json.value("shell_id").toString(), QStringLiteral("sid"));
        QCOMPARE(json.value("runtime_ms").toInteger(), qint64(12));
        QCOMPARE(json.value("output_file_path").toString(), QStringLiteral("/t/sid.txt"));
        // 3 units of stdout plus 2 of stderr. The length counts UTF-16 code units; in UTF-8 the
        // same text would be 8 bytes.
        QCOMPARE(json.value("output_length").toInteger(), qint64(5));
        QCOMPARE(json.value("regex_requested").toBool(), true);
        QCOMPARE(json.value("wake_reason").toString(), QStringLiteral("w"));
        QCOMPARE(json.value("stdout").toString(), o.record.stdoutText);
        QCOMPARE(json.value("stderr").toString(), o.record.stderrText);
        QCOMPARE(json.value("pid").toInteger(), qint64(77));
        // A finished record stops counting at its end, 1500 - 1000 = 500. A running one is
        // measured against the frozen clock, 5000 - 1000 = 4000.
        QCOMPARE(json.value("running_for_ms").toInteger(), recordCompleted ? qint64(500) : qint64(4000));
        QCOMPARE(json.value("complete").toBool(), complete);
        // The first two rows pass stillRunning as false and still expect true, because an
        // incomplete outcome overrides the field.
        QCOMPARE(json.value("still_running").toBool(), complete ? stillRunning : true);
        if (json.contains("exit_code")) {
            QCOMPARE(json.value("exit_code").toInt(), 4);
            QCOMPARE(json.value("timed_out").toBool(), true);
            QCOMPARE(json.value("canceled").toBool(true), false);
        }
        if (!regexMatch.isEmpty())
            QCOMPARE(json.value("regex_match").toString(), regexMatch);
    }

    // The session ends after half a second while the await may block for 30 s. Returning in under
    // 10 s shows that the end of the session woke it and not the deadline.
    void poolAwaitWakesOnFinished()
    {
        Harness h;
        const QString id = h.start(QStringLiteral("sleep 0.5"));
        // Without this call no notice would be due anyway, and the empty list at the end would
        // prove nothing.
        h.svc.markBackgrounded(id);
        QElapsedTimer t;
        t.start();
        const auto got = onPool([&] { return h.svc.awaitSession(id, QString(), 30000); });
        QVERIFY(got);
        QCOMPARE(got->wakeReason, QStringLiteral("exit"));
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(got->runtimeMs < 10000);
        // The await reported the exit: no background notice follows.
        QVERIFY(h.svc.takeCompletionNotifications(QString()).isEmpty());
    }

    // Each command outlives its await by design: 600 ms of sleep against a wait of 100 ms, a match
    // on the first line, or no wait at all.
    void awaitsThatEndEarlyLeaveTheNotice_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("blockMs");
        QTest::addColumn<QString>("reason");
        QTest::newRow("timeout") << "sleep 0.6" << QString() << 100 << "timeout";
        QTest::newRow("pattern") << "echo GO; sleep 0.6" << "GO" << 20000 << "pattern";
        QTest::newRow("status") << "sleep 0.6" << QString() << 0 << "status";
    }
    // Counterpart of the test above. The await returned before the exit, so the end of the session
    // must still produce exactly one notice.
    void awaitsThatEndEarlyLeaveTheNotice()
    {
        QFETCH(QString, command);
        QFETCH(QString, pattern);
        QFETCH(int, blockMs);
        QFETCH(QString, reason);
        Harness h;
        const QString id = h.start(command);
        h.svc.markBackgrounded(id);
        const auto got = onPool([&] { return h.svc.awaitSession(id, pattern, blockMs); });
        QVERIFY(got);
        QCOMPARE(got->wakeReason, reason);
        // The notice falls due when the session completes, so it can't be collected earlier.
        QVERIFY(h.waitCompleted(id));
        const QList<ShellSessionRecord> notices = h.svc.takeCompletionNotifications(QString());
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().shellId, id);
    }

    // Two pool threads block on the same id. Both must be woken by the one exit and both must
    // report it; the first to return must not use it up for the other.
    void severalAwaitsOnOneSession()
    {
        Harness h;
        const QString id = h.start(QStringLiteral("sleep 0.4"));
        QFuture<ShellAwaitOutcome> a = QtConcurrent::run([&] { return h.svc.awaitSession(id, QString(), 20000); });
        QFuture<ShellAwaitOutcome> b = QtConcurrent::run([&] { return h.svc.awaitSession(id, QString(), 20000); });
        QVERIFY(TestSupport::waitFor([&] { return a.isFinished() && b.isFinished(); }, 20000));
        QCOMPARE(a.result().wakeReason, QStringLiteral("exit"));
        QCOMPARE(b.result().wakeReason, QStringLiteral("exit"));
    }
};

// No display is needed; QCoreApplication supplies the event handling for processes and timers.
QTEST_GUILESS_MAIN(TstShellAwait)
#include "tst_shellawait.moc"
