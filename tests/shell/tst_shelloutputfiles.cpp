// Output files of agent shell sessions (layout, private modes, running headers), output
// notifications and completion notices.
#include "ShellSessionHarness.h"

#include <QDir>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using ShellTest::Harness;

namespace {

// Gives the permission bits together with setuid, setgid and sticky, without the file type. -1 for
// a path that can't be read equals no real mode, so a missing file fails the comparisons.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Returns the digits after "running_for_ms: ", a prefix of 16 characters, or an empty array when
// there is no such line. The first hit wins, and the header comes before any output of the
// command.
QByteArray runtimeLine(const QByteArray &file)
{
    for (const QByteArray &line : file.split('\n'))
        if (line.startsWith("running_for_ms: "))
            return line.mid(16);
    return QByteArray();
}

} // namespace

// Most tests freeze the harness clock and then either hand a record straight to writeOutputFile or
// feed text through onTerminalOutput. Times and matches are then exact and don't depend on how
// fast a shell runs.
class TstShellOutputFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(ShellTest::useBash()); }

    // A line feed is put between stdout and stderr, and before the footer, only where the text so
    // far doesn't end with one: "a" and "b" become "a\nb\n", and "a\n" gets nothing extra. An
    // empty body still gets one. The footer needs a completed record and the final flag together.
    void layout_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("final");
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray head = "---\npid: 42\ncwd: /w\nlast_command: cmd\n---\n";
        // elapsed_ms is taken from the record: finished at 1250, started at 1000.
        const QByteArray foot = "---\nexit_code: 7\nelapsed_ms: 250\n---\n";
        QTest::newRow("no output") << QString() << QString() << true << true << qint64(42)
                                   << "cmd" << head + "\n" + foot;
        QTest::newRow("one character each") << "a" << "b" << true << true << qint64(42) << "cmd"
                                            << head + "a\nb\n" + foot;
        QTest::newRow("stdout ends with LF, one stderr character")
            << "a\n" << "b" << true << true << qint64(42) << "cmd" << head + "a\nb\n" + foot;
        QTest::newRow("stdout ends with LF alone")
            << "a\n" << QString() << true << true << qint64(42) << "cmd" << head + "a\n" + foot;
        QTest::newRow("stderr alone ending with LF")
            << QString() << "e\n" << true << true << qint64(42) << "cmd" << head + "e\n" + foot;
        QTest::newRow("stdout without LF alone")
            << "a" << QString() << true << true << qint64(42) << "cmd" << head + "a\n" + foot;
        // Without a footer to separate, no line feed is added after "a".
        QTest::newRow("completed, not final: no footer")
            << "a" << QString() << true << false << qint64(42) << "cmd" << head + "a";
        // The command is written as it is, so its second line stands in the header unescaped. The
        // body is UTF-8, where é takes the two bytes c3 a9. 500 is the frozen 1500 less the start
        // at 1000.
        QTest::newRow("running: run-time line, no footer")
            << "é" << "x" << false << false << qint64(0) << "line1\nline2"
            << QByteArray("---\npid: 0\ncwd: /w\nlast_command: line1\nline2\nrunning_for_ms: 500\n"
                          "---\n\xc3\xa9\nx");
        // The final flag alone is not enough: a record that still runs keeps its running header.
        QTest::newRow("running, final asked: still no footer")
            << "a\n" << QString() << false << true << qint64(9) << "cmd"
            << QByteArray("---\npid: 9\ncwd: /w\nlast_command: cmd\nrunning_for_ms: 500\n---\na\n");
    }
    // The record is built by hand and belongs to no session, so the file has to follow from its
    // fields and the clock alone.
    void layout()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(bool, completed);
        QFETCH(bool, final);
        QFETCH(qint64, pid);
        QFETCH(QString, command);
        QFETCH(QByteArray, expected);
        Harness h;
        h.freezeClock(1500);
        ShellSessionRecord r;
        r.shellId = QStringLiteral("layout");
        r.command = command;
        r.cwd = QStringLiteral("/w");
        r.stdoutText = out;
        r.stderrText = err;
        r.pid = pid;
        r.running = !completed;
        r.completed = completed;
        r.exitCode = completed ? 7 : -1;
        r.startedAtMs = 1000;
        r.finishedAtMs = completed ? 1250 : 0;
        r.outputFilePath = QDir(h.svc.terminalsFolder()).filePath(QStringLiteral("layout.txt"));
        h.svc.writeOutputFile(r, final);
        QCOMPARE(ShellTest::readFile(r.outputFilePath), expected);
    }

    // A command printing more than the executor keeps: the file holds every byte up to the
    // limit and then says how many bytes were left out; a short output has no such line.
    void longOutputSaysWhereItWasCut_data()
    {
        // The second row prints exactly the limit and must not be reported as cut, which catches a
        // comparison that is off by one.
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("2 MB") << qint64(2 * 1024 * 1024);
        QTest::newRow("at the limit") << TerminalExecutor::kMaxOutputBytes;
    }
    void longOutputSaysWhereItWasCut()
    {
        QFETCH(qint64, bytes);
        Harness h;
        // The doubled backslash leaves '\0' for tr, which turns each zero byte into an x. The
        // output has no line feed at all, so whatever follows the last x was added by the service.
        const QString id = h.start(QStringLiteral("head -c %1 /dev/zero | tr '\\0' x").arg(bytes));
        QVERIFY(!id.isEmpty());
        QVERIFY(h.waitCompleted(id, 60000));
        const ShellSessionRecord r = h.svc.snapshot(id);
        const QByteArray file = ShellTest::readFile(r.outputFilePath);
        const QByteArray head = "---\n";
        // The search starts at 4 to step over the opening "---\n" and finds the one that closes
        // the header; the body begins right behind it.
        const qsizetype bodyStart = file.indexOf(head, 4) + head.size();
        // If the closing mark is missing, indexOf gives -1 and bodyStart is 3, below the mark's
        // own size of 4.
        QVERIFY(bodyStart > head.size());
        const qint64 kept = std::min(bytes, TerminalExecutor::kMaxOutputBytes);
        QCOMPARE(file.mid(bodyStart, kept), QByteArray(kept, 'x'));
        QByteArray rest = file.mid(bodyStart + kept);
        // Stops after the exit code because the elapsed time that follows changes from run to run.
        const QByteArray footer = "---\nexit_code: 0\n";
        QVERIFY2(rest.contains(footer), rest.left(200).constData());
        // What remains is the text between the kept output and the footer: the cut notice or a
        // single line feed.
        rest.truncate(rest.indexOf(footer));
        // For 2 MB the notice names 2097152 - 524288 = 1572864 bytes. The 524288 in the text is a
        // literal while kept comes from kMaxOutputBytes, so changing that constant means changing
        // this string too.
        const QByteArray cut = bytes > kept
            ? QByteArray("\n[output cut: ") + QByteArray::number(bytes - kept)
                  + " more bytes left out after the first 524288 bytes]\n"
            : QByteArray("\n");
        QCOMPARE(rest, cut);
    }

    // Id and path are both empty in this record. The check uses a relative name because that
    // resolves against the current folder.
    void noPathWritesNothing()
    {
        Harness h;
        ShellSessionRecord r;
        h.svc.writeOutputFile(r, true); // must not touch the current folder
        QVERIFY(!QFile::exists(QStringLiteral(".txt")));
    }

    void folderAndFilesArePrivate()
    {
        // A folder left by an earlier run with looser modes is tightened.
        const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                   .filePath(QStringLiteral("terminals"));
        QVERIFY(QDir().mkpath(folder));
        // mkpath is subject to the umask, so the mode is set explicitly to have a known 0755 to
        // start from.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  | QFile::ReadGroup | QFile::ExeGroup
                                                  | QFile::ReadOther | QFile::ExeOther));
        QCOMPARE(modeOf(folder), 0755);
        // The folder is tightened while the harness is set up, so the loose mode has to be in
        // place before this line.
        Harness h;
        QCOMPARE(h.svc.terminalsFolder(), folder);
        QCOMPARE(modeOf(folder), 0700);

        const QString old = QDir(folder).filePath(QStringLiteral("old.txt"));
        QVERIFY(!TestSupport::writeFile(old, "secret\n").isEmpty());
        // Opening an existing file for writing keeps its mode. Starting from 0644 therefore shows
        // that the service tightens the file itself and doesn't rely on how new files are created.
        QVERIFY(QFile::setPermissions(old, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                               | QFile::ReadOther));
        QCOMPARE(modeOf(old), 0644);
        ShellSessionRecord r;
        r.outputFilePath = old;
        h.svc.writeOutputFile(r, false);
        QCOMPARE(modeOf(old), 0600);
        // The earlier content must be replaced, not just followed by the new text.
        QVERIFY(!ShellTest::readFile(old).contains("secret"));

        // The same mode is required for a file that the service creates for a real session.
        const QString id = h.start(QStringLiteral("echo token"));
        QVERIFY(h.waitCompleted(id));
        QCOMPARE(modeOf(h.svc.snapshot(id).outputFilePath), 0600);
    }

    void freshFolderIsPrivate()
    {
        const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                   .filePath(QStringLiteral("terminals"));
        // With the folder gone, the harness has to create it, which is a different path from
        // tightening an existing one.
        QDir(folder).removeRecursively();
        Harness h;
        QCOMPARE(modeOf(folder), 0700);
    }

    // The run-time line is a snapshot taken when the file is written. Advancing the clock changes
    // nothing on disk until refreshRunningHeaders rewrites the header.
    void runningHeaderFollowsTheClock()
    {
        Harness h;
        h.freezeClock(100000);
        const QString id = h.start(QStringLiteral("cat"));
        QVERIFY(!id.isEmpty());
        const ShellSessionRecord rec = h.svc.snapshot(id);
        QVERIFY(rec.pid > 0);
        QCOMPARE(rec.pid, h.exec.processId(id));
        QByteArray file = ShellTest::readFile(rec.outputFilePath);
        QVERIFY2(file.startsWith("---\npid: " + QByteArray::number(rec.pid) + "\n"), file.constData());
        // The file is already there when the session has started, and the frozen clock has not
        // moved since.
        QCOMPARE(runtimeLine(file), QByteArray("0"));

        h.advance(5000);
        h.svc.refreshRunningHeaders();
        QCOMPARE(runtimeLine(ShellTest::readFile(rec.outputFilePath)), QByteArray("5000"));
        h.advance(5000);
        h.svc.refreshRunningHeaders();
        QCOMPARE(runtimeLine(ShellTest::readFile(rec.outputFilePath)), QByteArray("10000"));

        // Stopping replaces the running line with the footer, whose elapsed time is the two
        // advances of 5000 added up.
        QVERIFY(h.stop(id));
        file = ShellTest::readFile(rec.outputFilePath);
        QVERIFY(runtimeLine(file).isEmpty());
        QVERIFY(file.contains("elapsed_ms: 10000\n"));
        // A finished session's file keeps its footer through later ticks.
        h.svc.refreshRunningHeaders();
        QCOMPARE(ShellTest::readFile(rec.outputFilePath), file);
    }

    // An empty match means that no notification may fire. ^ and $ apply to each line, not to the
    // whole text. The chunks for the blank and the unclosed pattern contain the same characters,
    // so treating either one as literal text would be noticed. The last row matches 300 characters
    // and reports the first 200.
    void notificationPatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QString>("match");
        QTest::newRow("word alone on a middle line") << "^READY$" << "boot\nREADY\nmore\n" << "READY";
        QTest::newRow("word not alone") << "^READY$" << "boot READY\n" << QString();
        QTest::newRow("blank pattern") << "   " << "   \n" << QString();
        QTest::newRow("unclosed parenthesis") << "(" << "(\n" << QString();
        QTest::newRow("match cut to 200") << "x{300}" << QString(300, QLatin1Char('x'))
                                          << QString(200, QLatin1Char('x'));
    }
    void notificationPatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, chunk);
        QFETCH(QString, match);
        Harness h;
        ShellOutputNotifyConfig notify;
        notify.pattern = pattern;
        notify.reason = QStringLiteral("why");
        const QString id = h.start(QStringLiteral("cat"), QStringLiteral("conv"), notify);
        QVERIFY(!id.isEmpty());
        // Feeds the text in directly, as if the terminal had printed it. cat only keeps the
        // session alive and prints nothing itself.
        h.svc.onTerminalOutput(id, QStringLiteral("stdout"), chunk);

        const QList<BusEvent> events = h.eventsOf(EventTypes::AgentShellOutputNotification);
        const QList<QJsonObject> queued = h.svc.takeOutputNotifications(QString());
        // A notification goes two ways, as a bus event and into a queue to be taken later. Either
        // both happen or neither does, and firedCount stays 0 when nothing fired.
        if (match.isEmpty()) {
            QVERIFY(events.isEmpty());
            QVERIFY(queued.isEmpty());
            QCOMPARE(h.svc.snapshot(id).notify.firedCount, 0);
        } else {
            QCOMPARE(events.size(), 1);
            QCOMPARE(events.first().taskId, id);
            const QJsonObject expected{{"shell_id", id},
                                       {"task_id", id},
                                       {"conversation_id", "conv"},
                                       {"pattern", pattern},
                                       {"reason", "why"},
                                       {"match", match},
                                       {"output_file_path", h.svc.snapshot(id).outputFilePath}};
            QCOMPARE(events.first().payload, expected);
            // The queued object must equal the event's payload in full, so a key added to one of
            // them has to be added to the other.
            QCOMPARE(queued, QList<QJsonObject>{expected});
        }
        QVERIFY(h.stop(id));
    }

    // The first match fires at once, at 1000000. Matches 1 s and 2 s later are held back. The
    // fourth comes at 1005000, exactly 5000 ms after the first, and fires, so the border belongs
    // to the allowed side.
    void notificationsAreDebounced()
    {
        Harness h;
        h.freezeClock(1000000);
        ShellOutputNotifyConfig notify;
        notify.pattern = QStringLiteral("step \\d+");
        const QString id = h.start(QStringLiteral("cat"), QString(), notify);
        const auto chunk = [&](int n) {
            h.svc.onTerminalOutput(id, QStringLiteral("stdout"), QStringLiteral("step %1\n").arg(n));
        };
        chunk(1);
        h.advance(1000);
        chunk(2);
        h.advance(1000);
        chunk(3);
        QCOMPARE(h.svc.snapshot(id).notify.firedCount, 1);
        h.advance(3000); // 5 s after the notification
        chunk(4);
        const QList<QJsonObject> fired = h.svc.takeOutputNotifications(QString());
        QCOMPARE(fired.size(), 2);
        QCOMPARE(fired.at(0).value("match").toString(), QStringLiteral("step 1"));
        // The text reported is "step 1" again although the new chunk says "step 4": the search
        // runs over the output collected so far and gives its first match.
        QCOMPARE(fired.at(1).value("match").toString(), QStringLiteral("step 1"));
        QCOMPARE(h.svc.snapshot(id).notify.lastFiredAtMs, qint64(1005000));
        QVERIFY(h.stop(id));
    }

    // The ticks are 5 s apart, so the debounce holds none of them back. The first 20 of the 25
    // fire and the last five are dropped, in the queue as well as on the bus.
    void firingStopsAtMaxFires()
    {
        Harness h;
        h.freezeClock(1000000);
        ShellOutputNotifyConfig notify;
        notify.pattern = QStringLiteral("tick");
        const QString id = h.start(QStringLiteral("cat"), QString(), notify);
        for (int i = 0; i < 25; ++i) {
            h.svc.onTerminalOutput(id, QStringLiteral("stdout"), QStringLiteral("tick\n"));
            h.advance(5000);
        }
        QCOMPARE(h.svc.takeOutputNotifications(QString()).size(), 20);
        QCOMPARE(h.svc.snapshot(id).notify.firedCount, 20);
        QCOMPARE(h.eventsOf(EventTypes::AgentShellOutputNotification).size(), 20);
        QVERIFY(h.stop(id));
    }

    // Taking for a conversation returns its own notifications and those of sessions without one,
    // in the order they fired, and removes them. Taking with an empty id returns whatever is left,
    // of any conversation.
    void takingOutputNotifications()
    {
        Harness h;
        h.freezeClock(1000000);
        ShellOutputNotifyConfig notify;
        notify.pattern = QStringLiteral("hit");
        const QString a = h.start(QStringLiteral("cat"), QStringLiteral("a"), notify);
        const QString b = h.start(QStringLiteral("cat"), QStringLiteral("b"), notify);
        const QString none = h.start(QStringLiteral("cat"), QString(), notify);
        const auto hit = [&](const QString &id) {
            h.svc.onTerminalOutput(id, QStringLiteral("stdout"), QStringLiteral("hit\n"));
        };
        hit(a);
        hit(b);
        hit(none);
        // Steps past the debounce so that a and b can fire a second time.
        h.advance(5000);
        hit(a);
        hit(b);
        const auto ids = [](const QList<QJsonObject> &list) {
            QStringList out;
            for (const QJsonObject &o : list)
                out << o.value("shell_id").toString();
            return out;
        };
        // The queue holds a, b, none, a, b at this point. Both entries of b stay behind for the
        // last take.
        QCOMPARE(ids(h.svc.takeOutputNotifications(QStringLiteral("a"))), (QStringList{a, none, a}));
        QCOMPARE(ids(h.svc.takeOutputNotifications(QStringLiteral("a"))), QStringList());
        // This session last fired 5 s ago on the frozen clock, so it may fire again and lands
        // behind the two entries of b.
        hit(none);
        QCOMPARE(ids(h.svc.takeOutputNotifications(QString())), (QStringList{b, b, none}));
        QCOMPARE(ids(h.svc.takeOutputNotifications(QString())), QStringList());
        for (const QString &id : {a, b, none}) {
            QVERIFY(h.stop(id));
        }
    }

    // Notices come sorted by start time and then by id, not by the order of creation. Left out are
    // sessions whose end an await has reported, sessions that were not put in the background, and
    // foreground runs.
    void takingCompletionNotices()
    {
        Harness h;
        h.freezeClock(3000);
        const QString s1 = h.start(QStringLiteral("true"), QStringLiteral("mine"));
        // The clock is set back after s1, so the session created first has the latest start, 3000.
        // s2 and s3 share 1000, which leaves the id to decide between them.
        h.clock->store(1000);
        const QString s2 = h.start(QStringLiteral("true"), QStringLiteral("mine"));
        const QString s3 = h.start(QStringLiteral("true"), QStringLiteral("mine"));
        h.clock->store(2000);
        const QString s4 = h.start(QStringLiteral("true"));
        const QString other = h.start(QStringLiteral("true"), QStringLiteral("other"));
        const QString awaited = h.start(QStringLiteral("true"), QStringLiteral("mine"));
        const QString notBackgrounded = h.start(QStringLiteral("true"), QStringLiteral("mine"));
        // A foreground run hands its finished record straight to the caller. It carries the same
        // conversation as the others and still must not show up among the notices.
        ShellSessionRecord fg;
        QVERIFY(h.svc.waitForeground(QStringLiteral("true"), QString(), 10000, &fg, nullptr, {}, {},
                                     false, ShellSandboxLevel::Soft, QStringLiteral("mine")));
        QVERIFY(fg.completed);
        for (const QString &id : {s1, s2, s3, s4, other, awaited}) {
            h.svc.markBackgrounded(id);
            QVERIFY(h.waitCompleted(id));
        }
        // It has to be finished before the take; otherwise its absence could simply mean that it
        // was still running.
        QVERIFY(h.waitCompleted(notBackgrounded));
        // An await with no wait on a finished session reports the exit, which uses up the notice
        // that markBackgrounded had made due.
        QCOMPARE(h.svc.awaitSession(awaited, QString(), 0).wakeReason, QStringLiteral("exit"));

        const auto ids = [](const QList<ShellSessionRecord> &list) {
            QStringList out;
            for (const ShellSessionRecord &r : list)
                out << r.shellId;
            return out;
        };
        const QList<ShellSessionRecord> mine = h.svc.takeCompletionNotifications(QStringLiteral("mine"));
        // Start times are 1000, 1000, 2000 and 3000. s4 has no conversation and is therefore
        // delivered to "mine" as well.
        QCOMPARE(ids(mine), (QStringList{std::min(s2, s3), std::max(s2, s3), s4, s1}));
        for (const ShellSessionRecord &r : mine)
            QVERIFY(r.completionNotified);
        QCOMPARE(ids(h.svc.takeCompletionNotifications(QStringLiteral("mine"))), QStringList());
        // The notice of the other conversation was not touched by the takes for "mine" and is
        // handed out once here.
        QCOMPARE(ids(h.svc.takeCompletionNotifications(QString())), QStringList{other});
        QCOMPARE(ids(h.svc.takeCompletionNotifications(QString())), QStringList());
    }
};

// The tests need an event loop for processes but no display, which QCoreApplication provides.
QTEST_GUILESS_MAIN(TstShellOutputFiles)
#include "tst_shelloutputfiles.moc"
