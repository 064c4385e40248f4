// Agent shell sessions over the real executor and real bash: foreground and background
// starts from tool threads, conversations carrying folder and exports, refusals, standard
// input, and the small operations.
#include "ShellSessionHarness.h"

#include "shell/CommandPolicy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using ShellTest::Harness;
using ShellTest::onPool;

namespace {

// Runs `fn` on a pool thread while this thread, the executor's, is held without serving
// events for longer than the hop bounds the test set; then serves events until it returns.
template<typename F>
auto whileThisThreadIsHeld(F fn) -> std::optional<decltype(fn())>
{
    // The pool task sets this as its first act, so the hold below is timed from when `fn` is
    // really running and not from when it was queued.
    std::atomic<bool> entered{false};
    QFuture<decltype(fn())> future = QtConcurrent::run([&entered, &fn] {
        entered = true;
        return fn();
    });
    QElapsedTimer t;
    t.start();
    // This waits by sleeping, not by serving events. A call that `fn` queues to the executor's
    // thread therefore stays queued while the hold lasts.
    while (!entered && t.elapsed() < 5000)
        QThread::msleep(5);
    // 900 ms is longer than the two 300 ms bounds the callers set added together, so `fn` has
    // given up before events are served again.
    QThread::msleep(900);
    // From here events are served again, so a call left in the queue gets its chance to run. The
    // callers then check that it did nothing.
    if (!TestSupport::waitFor([&] { return future.isFinished(); }, 5000))
        return std::nullopt;
    return future.result();
}

} // namespace

// Tests that need a live service build their own Harness on the stack, so sessions and
// conversations do not carry over from one test to the next. The test thread is also the
// executor's thread: process output and command ends arrive only while a wait here serves events.
// A slot whose name ends in _data supplies the rows for the slot named without it.
class TstShellSessions : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test skips the remaining tests when initTestCase fails, so nothing below runs without a
    // usable bash.
    void initTestCase() { QVERIFY(ShellTest::useBash()); }

    void foregroundFromAToolThread()
    {
        Harness h;
        // The call blocks a pool thread while this one goes on serving the process. The record is
        // made inside the task and comes back by value.
        const auto r = onPool([&] {
            ShellSessionRecord rec;
            QString error;
            const bool ok = h.svc.waitForeground(QStringLiteral("echo hi"), QString(), 10000, &rec,
                                                 &error);
            return std::make_pair(ok, rec);
        });
        QVERIFY(r);
        QVERIFY(r->first);
        const ShellSessionRecord &rec = r->second;
        QVERIFY(rec.completed);
        QVERIFY(!rec.running);
        QVERIFY(!rec.backgrounded);
        QCOMPARE(rec.exitCode, 0);
        QCOMPARE(rec.stdoutText, QStringLiteral("hi\n"));
        // 36 is the length of a UUID written without braces: 32 hex digits and 4 hyphens. The same
        // id names the output file below.
        QCOMPARE(rec.shellId.size(), 36);
        QCOMPARE(rec.outputFilePath,
                 QDir(h.svc.terminalsFolder()).filePath(rec.shellId + QStringLiteral(".txt")));
        const QByteArray file = ShellTest::readFile(rec.outputFilePath);
        // The finished file has three parts divided by "---" lines: a header, the output, and a
        // footer with the exit code and elapsed time. The elapsed value varies, so the match stops
        // just before it.
        QVERIFY2(file.contains("---\nhi\n---\nexit_code: 0\nelapsed_ms: "), file.constData());
        QVERIFY(file.endsWith("\n---\n"));
        // The header of a command that has not ended carries this field, as
        // policyRefusalLeavesOnlyAHeaderFile shows. It must be gone once the footer is written.
        QVERIFY(!file.contains("running_for_ms"));
    }

    void foregroundThatOutlivesItsWait()
    {
        Harness h;
        ShellSessionRecord rec;
        const auto r = onPool([&] {
            // The wait of 100 ms runs out long before the one second sleep. That is not a failure:
            // the call returns true, and the record shows a command still running that now counts
            // as backgrounded.
            return h.svc.waitForeground(QStringLiteral("sleep 1; echo done"), QString(), 100, &rec,
                                        nullptr);
        });
        QVERIFY(r && *r);
        QVERIFY(rec.running);
        QVERIFY(!rec.completed);
        QVERIFY(rec.backgrounded);
        // The flag has to be on the service's own record too, not only on the copy handed to the
        // caller.
        QVERIFY(h.svc.snapshot(rec.shellId).backgrounded);

        QVERIFY(h.waitCompleted(rec.shellId));
        const ShellSessionRecord done = h.svc.snapshot(rec.shellId);
        QCOMPARE(done.stdoutText, QStringLiteral("done\n"));
        QCOMPARE(done.exitCode, 0);
        const QList<BusEvent> completed = h.eventsOf(EventTypes::AgentShellCompleted);
        // The command was first waited for and then left to itself, yet its end is announced
        // exactly once.
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().taskId, rec.shellId);
        const QJsonObject p = completed.first().payload;
        QCOMPARE(p.value("shell_id").toString(), rec.shellId);
        QCOMPARE(p.value("task_id").toString(), rec.shellId);
        // The default of -9 tells a missing exit_code apart from a real 0, which a plain toInt()
        // would not.
        QCOMPARE(p.value("exit_code").toInt(-9), 0);
        QCOMPARE(p.value("backgrounded").toBool(), true);
        QCOMPARE(p.value("output_file_path").toString(), rec.outputFilePath);
    }

    // The pool task is gone before the command prints or ends; the executor's thread still
    // serves the process, because it was made there.
    void backgroundFromAFinishedPoolTask()
    {
        Harness h;
        const auto id = onPool([&] {
            // The first sleep keeps the process alive while the checks below look at it. The
            // second splits the output, so "b" is printed well after the pool task has returned.
            return h.start(QStringLiteral("sleep 0.3; echo a; sleep 0.3; echo b"));
        });
        QVERIFY(id && !id->isEmpty());
        const QList<QProcess *> processes = h.exec.findChildren<QProcess *>();
        // Without this check an empty list would let the loop below pass having compared nothing.
        QVERIFY(!processes.isEmpty());
        for (QProcess *p : processes)
            QCOMPARE(p->thread(), h.exec.thread());
        QVERIFY(h.svc.snapshot(*id).running);
        QVERIFY(h.waitCompleted(*id));
        QCOMPARE(h.svc.snapshot(*id).stdoutText, QStringLiteral("a\nb\n"));
        QCOMPARE(h.eventsOf(EventTypes::AgentShellCompleted).size(), 1);
    }

    // From a tool thread the pid is asked for after the start returns. A command that ends
    // in between must keep its footer and its pid.
    void endBeforeThePidIsAskedKeepsTheFinalFile()
    {
        Harness h;
        // The direct connection runs this handler inside the publish call, on the publishing
        // thread. That is what puts the queued call ahead of the pid call. A queued handler would
        // run too late to force this order.
        QObject::connect(&h.bus, &EventBus::eventPublished, &h.bus, [&](const BusEvent &e) {
            if (e.type != QLatin1String(EventTypes::TerminalStarted))
                return;
            // Queued ahead of the pid call: finish the command before that call runs.
            QMetaObject::invokeMethod(&h.exec, [&] {
                // waitForFinished handles the end of the process before it returns, so by the time
                // the pid is asked for the command is already over.
                for (QProcess *p : h.exec.findChildren<QProcess *>())
                    p->waitForFinished(5000);
            }, Qt::QueuedConnection);
        }, Qt::DirectConnection);
        const auto id = onPool([&] { return h.start(QStringLiteral("echo hi")); });
        QVERIFY(id && !id->isEmpty());
        QVERIFY(h.waitCompleted(*id));
        const ShellSessionRecord rec = h.svc.snapshot(*id);
        QVERIFY(rec.pid > 0);
        const QByteArray file = ShellTest::readFile(rec.outputFilePath);
        // The output and footer must both be there, which shows that the late pid did not cause
        // the file to be written again as a bare header.
        QVERIFY2(file.contains("\n---\nhi\n---\nexit_code: 0\n"), file.constData());
        QVERIFY(file.startsWith("---\npid: " + QByteArray::number(rec.pid) + "\n"));
    }

    // Subscribers hear the end and the output notices after the service lets go of its lock,
    // so one that reads the service back does not deadlock.
    void subscriberReadsTheServiceBack()
    {
        Harness h;
        QStringList seen;
        // With a direct connection the snapshot call happens inside the publish call, so a lock
        // still held there would show up as a hang. The number added to each entry is the
        // completed flag as read at that moment.
        QObject::connect(&h.bus, &EventBus::eventPublished, &h.bus, [&](const BusEvent &e) {
            if (e.type == QLatin1String(EventTypes::AgentShellCompleted)
                || e.type == QLatin1String(EventTypes::AgentShellOutputNotification))
                seen << e.type + QLatin1Char(':')
                            + QString::number(h.svc.snapshot(e.taskId).completed);
        }, Qt::DirectConnection);
        ShellOutputNotifyConfig notify;
        notify.pattern = QStringLiteral("ready");
        notify.maxFires = 1;
        const QString id = h.start(QStringLiteral("echo ready"), QStringLiteral("c1"), notify);
        QVERIFY(!id.isEmpty());
        QVERIFY(h.waitCompleted(id));
        // This waits for the entries themselves, because the record can already read as completed
        // before the event about it has gone out.
        QVERIFY(TestSupport::waitFor([&] { return seen.size() == 2; }, 5000));
        // The order matters as well as the flags: the notice arrives while the session still reads
        // as not completed (0), and the end event only once it does (1).
        QCOMPARE(seen, (QStringList{QString::fromLatin1(EventTypes::AgentShellOutputNotification) + ":0",
                                    QString::fromLatin1(EventTypes::AgentShellCompleted) + ":1"}));
    }

    void startDroppedWhileTheExecutorsThreadIsBlocked()
    {
        Harness h;
        // Short bounds make the start give up during the 900 ms hold of whileThisThreadIsHeld.
        h.svc.setExecutorHopBounds(300, 300);
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("ran"));
        // The starting text proves that the refused call writes the error itself.
        QString error = QStringLiteral("unset");
        const auto id = whileThisThreadIsHeld([&] {
            return h.start(QStringLiteral("touch '%1'").arg(marker), QString(), {}, QString(),
                           &error);
        });
        QVERIFY(id && id->isEmpty());
        QCOMPARE(error, QStringLiteral("Terminal executor did not respond"));
        // Serving events for another 500 ms gives a late start time to show itself. The marker
        // file, the started event and the process list are then three separate signs that the
        // command never ran.
        QTest::qWait(500);
        QVERIFY(!QFile::exists(marker));
        QVERIFY(h.eventsOf(EventTypes::TerminalStarted).isEmpty());
        QVERIFY(h.exec.findChildren<QProcess *>().isEmpty());
    }

    void stdinDroppedWhileTheExecutorsThreadIsBlocked()
    {
        Harness h;
        h.svc.setExecutorHopBounds(300, 300);
        // This start runs before the thread is held, so it succeeds under the short bounds. Only
        // the write that follows is cut off.
        const QString id = h.start(QStringLiteral("cat"));
        QVERIFY(!id.isEmpty());
        QString error;
        const auto written = whileThisThreadIsHeld([&] { return h.svc.writeStdin(id, "x\n", &error); });
        QVERIFY(written && !*written);
        QCOMPARE(error, QStringLiteral("Terminal executor did not respond"));
        QTest::qWait(300);
        // cat repeats whatever it reads, so empty output shows that the bytes were not delivered
        // late, after the caller had been told the write failed.
        QCOMPARE(h.svc.snapshot(id).stdoutText, QString());
        // cat waits for input without end, so the session has to be stopped here.
        QVERIFY(h.stop(id));
    }

    void conversationsCarryFolderAndExports()
    {
        Harness h;
        ShellSessionRecord rec;
        // The last argument names the conversation. The empty folder argument means the command
        // uses the conversation's own folder, if it has one.
        QVERIFY(h.svc.waitForeground(QStringLiteral("cd /usr/share; export FOO=1"), QString(),
                                     10000, &rec, nullptr, {}, {}, false, ShellSandboxLevel::Soft,
                                     QStringLiteral("c1")));
        QVERIFY(rec.completed);
        // After a normal end the record holds the folder the command finished in, not the one it
        // started in.
        QCOMPARE(rec.cwd, QStringLiteral("/usr/share"));
        QCOMPARE(h.svc.conversationCwd(QStringLiteral("c1")), QStringLiteral("/usr/share"));
        const QString restore = h.svc.conversationRestore(QStringLiteral("c1"));
        QVERIFY(restore.contains(QLatin1String("FOO")));

        // The call passes neither the folder nor FOO, so both output lines can only come from what
        // the first command left stored under c1.
        QVERIFY(h.svc.waitForeground(QStringLiteral("pwd; echo $FOO"), QString(), 10000, &rec,
                                     nullptr, {}, {}, false, ShellSandboxLevel::Soft,
                                     QStringLiteral("c1")));
        QCOMPARE(rec.stdoutText, QStringLiteral("/usr/share\n1\n"));

        // Another conversation has its own folder and none of c1's exports.
        QTemporaryDir own;
        // The output of pwd is compared with this text, so symbolic links in the temporary path
        // are resolved first.
        const QString ownDir = QDir(own.path()).canonicalPath();
        h.svc.setConversationCwd(QStringLiteral("c2"), ownDir);
        // The brackets make an unset FOO visible: it prints "[]", while a leaked export would
        // print "[1]".
        QVERIFY(h.svc.waitForeground(QStringLiteral("pwd; echo \"[$FOO]\""), QString(), 10000,
                                     &rec, nullptr, {}, {}, false, ShellSandboxLevel::Soft,
                                     QStringLiteral("c2")));
        QCOMPARE(rec.stdoutText, ownDir + QStringLiteral("\n[]\n"));
        // One with nothing stored starts where the executor starts commands.
        QVERIFY(h.svc.waitForeground(QStringLiteral("pwd; echo \"[$FOO]\""), QString(), 10000,
                                     &rec, nullptr, {}, {}, false, ShellSandboxLevel::Soft,
                                     QStringLiteral("c3")));
        QCOMPARE(rec.stdoutText, QDir::current().canonicalPath() + QStringLiteral("\n[]\n"));

        // A given folder wins over the conversation's.
        QVERIFY(h.svc.waitForeground(QStringLiteral("pwd"), ownDir, 10000, &rec, nullptr, {}, {},
                                     false, ShellSandboxLevel::Soft, QStringLiteral("c1")));
        QCOMPARE(rec.stdoutText, ownDir + QStringLiteral("\n"));
        // The given folder is not used for one command only. The command ended there, so it
        // replaces /usr/share as c1's stored folder.
        QCOMPARE(h.svc.conversationCwd(QStringLiteral("c1")), ownDir);

        // A command that leaves before its state is written captures nothing: the stored
        // folder and exports stay, and so does the record's start folder.
        h.svc.setConversationCwd(QStringLiteral("c1"), QStringLiteral("/usr/share"));
        // If the state were captured, the folder would become "/". The exit comes before that
        // step, so /usr/share must remain in both the record and the conversation.
        QVERIFY(h.svc.waitForeground(QStringLiteral("cd /; exit 3"), QString(), 10000, &rec,
                                     nullptr, {}, {}, false, ShellSandboxLevel::Soft,
                                     QStringLiteral("c1")));
        QVERIFY(rec.completed);
        QCOMPARE(rec.exitCode, 3);
        QCOMPARE(rec.cwd, QStringLiteral("/usr/share"));
        QCOMPARE(h.svc.conversationCwd(QStringLiteral("c1")), QStringLiteral("/usr/share"));
        QVERIFY(h.svc.conversationRestore(QStringLiteral("c1")).contains(QLatin1String("FOO")));
    }

    void conversationSetters()
    {
        Harness h;
        const QString c = QStringLiteral("c");
        h.svc.setConversationCwd(c, QStringLiteral("/tmp"));
        // Blank and empty folders are ignored. They do not clear the stored one, so "/tmp"
        // survives both calls.
        h.svc.setConversationCwd(c, QStringLiteral("   "));
        h.svc.setConversationCwd(c, QString());
        QCOMPARE(h.svc.conversationCwd(c), QStringLiteral("/tmp"));
        // Spaces around a real path are kept as given. Only a value that is blank throughout is
        // refused.
        h.svc.setConversationCwd(c, QStringLiteral(" /usr "));
        QCOMPARE(h.svc.conversationCwd(c), QStringLiteral(" /usr "));
        // An empty conversation id stores nothing, so commands run outside a conversation cannot
        // come to share a folder through it.
        h.svc.setConversationCwd(QString(), QStringLiteral("/x"));
        QCOMPARE(h.svc.conversationCwd(QString()), QString());

        h.svc.setConversationRestore(c, QStringLiteral("export A=1"));
        QCOMPARE(h.svc.conversationRestore(c), QStringLiteral("export A=1"));
        h.svc.setConversationRestore(QString(), QStringLiteral("export B=1"));
        QCOMPARE(h.svc.conversationRestore(QString()), QString());
        // Unlike the folder, the restore text can be cleared by setting it to an empty string.
        h.svc.setConversationRestore(c, QString());
        QCOMPARE(h.svc.conversationRestore(c), QString());
    }

    void noExecutorRefusesBothStarts()
    {
        EventBus bus;
        ShellSessionService svc(nullptr, nullptr, &bus);
        QString error;
        QVERIFY(svc.startBackground(QStringLiteral("true"), QString(), 0, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("Terminal executor unavailable"));
        // Cleared so that the next call has to set the message itself and cannot pass on the
        // earlier one.
        error.clear();
        ShellSessionRecord rec;
        QVERIFY(!svc.waitForeground(QStringLiteral("true"), QString(), 100, &rec, &error));
        QCOMPARE(error, QStringLiteral("Terminal executor unavailable"));
        QVERIFY(rec.shellId.isEmpty());
        error.clear();
        // The executor is checked before the id: with an executor present, an unknown id gives
        // "Unknown shell_id" instead.
        QVERIFY(!svc.writeStdin(QStringLiteral("x"), "y", &error));
        QCOMPARE(error, QStringLiteral("Terminal executor unavailable"));
        // Awaiting does not depend on an executor. It looks the id up and reports that there is no
        // such session.
        QCOMPARE(svc.awaitSession(QStringLiteral("x"), QString(), 1000).wakeReason,
                 QStringLiteral("not_found"));
    }

    void policyRefusalLeavesOnlyAHeaderFile()
    {
        Harness h;
        const QDir folder(h.svc.terminalsFolder());
        // The folder may already hold files, so the new one is found by comparing the listings
        // from before and after.
        const QStringList before = folder.entryList(QDir::Files);
        CommandPolicyOptions options;
        options.allowPrefixes = {QStringLiteral("echo")};
        // The same policy is evaluated directly to get the expected message, so the test does not
        // repeat its wording.
        const CommandPolicyDecision decision = CommandPolicy::evaluate(QStringLiteral("ls"), options);
        QVERIFY(!decision.allowed);

        QString error;
        const QString id = h.svc.startBackground(QStringLiteral("ls"), QString(), 0, &error, {},
                                                 {QStringLiteral("echo")});
        QVERIFY(id.isEmpty());
        QCOMPARE(error, decision.message);

        QStringList added = folder.entryList(QDir::Files);
        for (const QString &name : before)
            added.removeAll(name);
        QCOMPARE(added.size(), 1);
        // Dropping the four characters of ".txt" gives back the shell id. The refused start
        // returned an empty id, so the file name is the only place to learn it.
        const QString shellId = added.first().chopped(4);
        // A refusal leaves a file but no session: the snapshot for that id is an empty record.
        QVERIFY(h.svc.snapshot(shellId).shellId.isEmpty());
        const QByteArray file = ShellTest::readFile(folder.filePath(added.first()));
        // No process was made, so the pid is 0 and the folder is empty. The match stops before the
        // running time, which varies.
        QVERIFY2(file.startsWith("---\npid: 0\ncwd: \nlast_command: ls\nrunning_for_ms: "),
                 file.constData());
        QVERIFY(file.endsWith("\n---\n"));
        QVERIFY(h.eventsOf(EventTypes::AgentShellCompleted).isEmpty());
    }

    void writeStdinFeedsABackgroundSession()
    {
        Harness h;
        const QString id = h.start(QStringLiteral("cat"));
        QVERIFY(!id.isEmpty());
        const auto fed = onPool([&] {
            QString error;
            // The write comes from a pool thread and is carried out on the executor's thread,
            // which has to be serving events meanwhile. The dropped write above is the opposite
            // case.
            const bool ok = h.svc.writeStdin(id, "line one\n", &error);
            return std::make_pair(ok, error);
        });
        QVERIFY(fed && fed->first);
        QVERIFY(TestSupport::waitFor(
            [&] { return h.svc.snapshot(id).stdoutText == u"line one\n"; }, 10000));

        QString error;
        QVERIFY(!h.svc.writeStdin(QStringLiteral("no-such-id"), "x", &error));
        QCOMPARE(error, QStringLiteral("Unknown shell_id"));

        QVERIFY(h.stop(id));
        QVERIFY(h.svc.snapshot(id).canceled);
        error.clear();
        // An ended session keeps its record, so writing to it gives a different error from writing
        // to an unknown id.
        QVERIFY(!h.svc.writeStdin(id, "x", &error));
        QCOMPARE(error, QStringLiteral("Shell session already completed"));
    }

    void effectiveWaits_data()
    {
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<bool>("finishes");
        // The command takes about 400 ms: only a 30000 ms wait sees it end.
        QTest::newRow("0 waits 30000") << 0 << true;
        // Zero and negative values both select the 30000 ms default, while positive values below
        // 100 are raised to 100.
        QTest::newRow("-5 waits 30000") << -5 << true;
        QTest::newRow("1 waits 100") << 1 << false;
        QTest::newRow("99 waits 100") << 99 << false;
        QTest::newRow("100 waits 100") << 100 << false;
    }
    void effectiveWaits()
    {
        QFETCH(int, waitMs);
        QFETCH(bool, finishes);
        Harness h;
        ShellSessionRecord rec;
        QElapsedTimer t;
        t.start();
        // The call returns true in every row. Whether the command finished is told only by the
        // record.
        QVERIFY(h.svc.waitForeground(QStringLiteral("sleep 0.4"), QString(), waitMs, &rec, nullptr));
        const qint64 waited = t.elapsed();
        QCOMPARE(rec.completed, finishes);
        QCOMPARE(rec.backgrounded, !finishes);
        if (!finishes) {
            // The limit leaves 5 ms of slack for timer precision. It still catches a wait of 1 ms
            // that was not raised to 100.
            QVERIFY2(waited >= 95, qPrintable(QString::number(waited)));
            QVERIFY(h.waitCompleted(rec.shellId));
        }
    }

    void debounceIsAtLeastFiveSeconds_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("stored");
        QTest::newRow("0") << 0 << 5000;
        // The rows sit around the limit: 4999 is raised to 5000, 5000 stays as it is, and 6000 is
        // kept because there is only a lower bound here.
        QTest::newRow("4999") << 4999 << 5000;
        QTest::newRow("5000") << 5000 << 5000;
        QTest::newRow("6000") << 6000 << 6000;
    }
    void debounceIsAtLeastFiveSeconds()
    {
        QFETCH(int, given);
        QFETCH(int, stored);
        Harness h;
        ShellOutputNotifyConfig notify;
        notify.pattern = QStringLiteral("x");
        notify.debounceMs = given;
        const QString id = h.start(QStringLiteral("true"), QString(), notify);
        QVERIFY(!id.isEmpty());
        QCOMPARE(h.svc.snapshot(id).notify.debounceMs, stored);
        QVERIFY(h.waitCompleted(id));
    }

    void streamRouting_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<bool>("toStderr");
        QTest::newRow("stderr") << QStringLiteral("stderr") << true;
        // The match is exact and case matters. Only "stderr" goes to the error text; other names,
        // known or not, go to standard output so that no chunk is lost.
        QTest::newRow("STDERR") << QStringLiteral("STDERR") << false;
        QTest::newRow("stdout") << QStringLiteral("stdout") << false;
        QTest::newRow("other") << QStringLiteral("pty") << false;
    }
    void streamRouting()
    {
        QFETCH(QString, stream);
        QFETCH(bool, toStderr);
        Harness h;
        const QString id = h.start(QStringLiteral("cat"));
        QVERIFY(!id.isEmpty());
        // The chunk is handed straight to the service. cat prints nothing without input, so this
        // is the only text the session can hold.
        h.svc.onTerminalOutput(id, stream, QStringLiteral("chunk"));
        const ShellSessionRecord rec = h.svc.snapshot(id);
        QCOMPARE(rec.stderrText, toStderr ? QStringLiteral("chunk") : QString());
        QCOMPARE(rec.stdoutText, toStderr ? QString() : QStringLiteral("chunk"));
        QVERIFY(h.stop(id));
    }

    void markObservedByAwait()
    {
        Harness h;
        const QString running = h.start(QStringLiteral("cat"));
        h.svc.markObservedByAwait(running);
        QVERIFY(h.svc.snapshot(running).observedByAwait);
        // Observing a running session leaves its completion notice still to come. For a finished
        // one, below, observing also counts as having been notified.
        QVERIFY(!h.svc.snapshot(running).completionNotified);

        const QString done = h.start(QStringLiteral("true"));
        QVERIFY(h.waitCompleted(done));
        h.svc.markObservedByAwait(done);
        QVERIFY(h.svc.snapshot(done).observedByAwait);
        QVERIFY(h.svc.snapshot(done).completionNotified);

        // Empty ids must be accepted without effect. Nothing is compared; the calls only have to
        // return.
        h.svc.markBackgrounded(QString());
        h.svc.markObservedByAwait(QString());
        QVERIFY(h.stop(running));
    }

    void runtimeOf()
    {
        Harness h;
        h.freezeClock(10000);
        ShellSessionRecord r;
        QCOMPARE(h.svc.runtimeOf(r), qint64(0));
        r.startedAtMs = 4000;
        // While there is no finish time the clock is the end: 10000 - 4000 = 6000, and 6500 after
        // the clock moves on by 500.
        QCOMPARE(h.svc.runtimeOf(r), qint64(6000));
        h.advance(500);
        QCOMPARE(h.svc.runtimeOf(r), qint64(6500));
        r.finishedAtMs = 7000;
        // Once a finish time is set it replaces the clock: 7000 - 4000 = 3000, however far the
        // clock moves afterwards.
        QCOMPARE(h.svc.runtimeOf(r), qint64(3000));
        h.advance(5000);
        QCOMPARE(h.svc.runtimeOf(r), qint64(3000));
        r.finishedAtMs = 3000; // ended before it began: never negative
        QCOMPARE(h.svc.runtimeOf(r), qint64(0));
        r.startedAtMs = -1;
        // A start time below zero counts as not started, so the result is 0 and not 3000 - (-1) =
        // 3001.
        QCOMPARE(h.svc.runtimeOf(r), qint64(0));
    }

    void streamEventsNeedAnAgentTaskAndAChunk()
    {
        Harness h;
        const QString withAgent = h.start(QStringLiteral("cat"), QString(), {},
                                          QStringLiteral("  agent-1 "));
        const QString without = h.start(QStringLiteral("cat"));
        QVERIFY(!withAgent.isEmpty() && !without.isEmpty());
        // The agent task id is trimmed when it is stored, and the trimmed form is what the events
        // below carry.
        QCOMPARE(h.svc.snapshot(withAgent).agentTaskId, QStringLiteral("agent-1"));

        // Each call lacks one condition: the first has an agent but an empty chunk, the second a
        // chunk but no agent. Neither publishes, though the second chunk is still kept in the
        // record.
        h.svc.onTerminalOutput(withAgent, QStringLiteral("stdout"), QString());
        h.svc.onTerminalOutput(without, QStringLiteral("stdout"), QStringLiteral("kept"));
        QVERIFY(h.eventsOf(EventTypes::AgentShellStream).isEmpty());
        QCOMPARE(h.svc.snapshot(without).stdoutText, QStringLiteral("kept"));

        QVERIFY(h.svc.writeStdin(withAgent, "hello\n", nullptr));
        QVERIFY(TestSupport::waitFor(
            [&] { return !h.eventsOf(EventTypes::AgentShellStream).isEmpty(); }, 10000));
        const BusEvent e = h.eventsOf(EventTypes::AgentShellStream).first();
        QCOMPARE(e.taskId, QStringLiteral("agent-1"));
        // The whole payload is compared, so an added or missing key fails as well as a wrong
        // value.
        QCOMPARE(e.payload,
                 (QJsonObject{{"shell_id", withAgent}, {"agent_task_id", "agent-1"},
                              {"stream", "stdout"}, {"chunk", "hello\n"}}));
        h.exec.cancel(withAgent);
        h.exec.cancel(without);
        QVERIFY(h.waitCompleted(withAgent));
        QVERIFY(h.waitCompleted(without));
        // Counted again after both sessions have ended, to show that ending a session adds no
        // stream event.
        QCOMPARE(h.eventsOf(EventTypes::AgentShellStream).size(), 1);
    }

    void outputOfOtherTasksIsIgnored()
    {
        Harness h;
        TerminalStartRequest r;
        r.taskId = QStringLiteral("task-manager-task");
        r.command = QStringLiteral("echo other");
        // This start goes to the executor directly, so the service never learned of the id. It
        // still shares the executor and the bus, and must ignore events about tasks it did not
        // start.
        QVERIFY(h.exec.start(r, nullptr));
        QVERIFY(TestSupport::waitFor([&] { return !h.eventsOf(EventTypes::TerminalCompleted).isEmpty(); },
                                     10000));
        QVERIFY(h.svc.snapshot(r.taskId).shellId.isEmpty());
        QVERIFY(h.eventsOf(EventTypes::AgentShellCompleted).isEmpty());
        // Its captured state was taken out all the same.
        QVERIFY(h.exec.takeCapturedState(r.taskId).cwd.isEmpty());
    }
};

// The guiless main gives the tests a QCoreApplication, which queued calls and process signals
// need, without a display. The class is defined in this source file, so its moc output is included
// right after.
QTEST_GUILESS_MAIN(TstShellSessions)
#include "tst_shellsessions.moc"
