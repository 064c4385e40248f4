// The terminal executor against real bash: events and signals, limits, refusals, input,
// environment, sandbox, and that no process of a command's group outlives a kill.
#include "core/BusEvent.h"
#include "core/EventBus.h"
#include "shell/ShellCommand.h"
#include "shell/TerminalExecutor.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Runs commands through a real executor and records what it reports on its two channels, bus
// events and Qt signals. Harness writes both into one log in order of arrival and keeps the output
// text per stream and the arguments of each finish. A typical test starts a command, waits until
// ends has grown, and then reads these records. Kill tests also look up the process group while
// the command still runs, because they need it afterwards to ask the system for survivors. Outside
// a Harness the tests share the SHELL variable, which has to name bash whenever a command is meant
// to run.
struct Harness
{
    EventBus bus;
    // Held by pointer so that a test can destroy the executor while the bus and the records stay
    // alive. The bus is declared first because the executor keeps its address.
    std::unique_ptr<TerminalExecutor> exec = std::make_unique<TerminalExecutor>(&bus);
    QStringList log; // "event <type>" and "signal <name>", in order
    QList<BusEvent> events;
    QString out;
    QString err;
    QStringList streams;
    QList<QVariantList> ends; // exitCode, canceled, timedOut, error

    Harness()
    {
        // A direct connection appends to the log before the publishing call returns. With a queued
        // one, a signal emitted right after the event could be logged ahead of it, and the order
        // checks would mean nothing.
        QObject::connect(&bus, &EventBus::eventPublished, &bus, [this](const BusEvent &e) {
            log << QStringLiteral("event ") + e.type;
            events << e;
        }, Qt::DirectConnection);
        connectExecutor();
    }
    void connectExecutor()
    {
        // The executor is also the context object, so these connections end with it.
        QObject::connect(exec.get(), &TerminalExecutor::output, exec.get(),
                         [this](const QString &, const QString &stream, const QString &chunk) {
                             log << QStringLiteral("signal output");
                             streams << stream;
                             (stream == u"stderr" ? err : out) += chunk;
                         });
        QObject::connect(exec.get(), &TerminalExecutor::finished, exec.get(),
                         [this](const QString &, int code, bool canceled, bool timedOut,
                                const QString &error) {
                             log << QStringLiteral("signal finished");
                             ends << QVariantList{code, canceled, timedOut, error};
                         });
    }
    bool start(const QString &id, const QString &command, QString *error = nullptr,
               int timeoutMs = 30000)
    {
        TerminalStartRequest r;
        r.taskId = id;
        r.command = command;
        r.timeoutMs = timeoutMs;
        return exec->start(r, error);
    }
    // count is the total since the Harness was built, not the number of new finishes: a second run
    // in the same Harness needs waitEnd(2).
    bool waitEnd(int count = 1) { return TestSupport::waitFor([&] { return ends.size() >= count; }, 15000); }
    // Gives the first event of the type, or a default-constructed one if none was published.
    BusEvent event(const QString &type) const
    {
        for (const BusEvent &e : events)
            if (e.type == type)
                return e;
        return BusEvent();
    }
};

QString processGroup(qint64 pid)
{
    // "pgid=" asks ps for the column without a header, so after trimming only the number is left.
    const auto r = TestSupport::runProcess(QStringLiteral("ps"),
                                           {QStringLiteral("-o"), QStringLiteral("pgid="),
                                            QStringLiteral("-p"), QString::number(pid)});
    return QString::fromLatin1(r.out).trimmed();
}

// Live members of a process group; zombies awaiting their reaper do not count.
QStringList groupMembers(const QString &pgid)
{
    const auto r = TestSupport::runProcess(QStringLiteral("pgrep"),
                                           {QStringLiteral("-g"), pgid, QStringLiteral("-r"),
                                            QStringLiteral("R,S,D,T")});
    // pgrep prints one process id per line and nothing without a match, so an empty list means
    // that the group is gone.
    return QString::fromLatin1(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TstTerminalExecutor : public QObject
{
    Q_OBJECT
    QByteArray m_shell;

private slots:
    // The executor picks its shell from SHELL, as unexecutableShellFailsToStart shows. Pinning it
    // to bash keeps the results independent of the login shell of whoever runs the tests; the old
    // value is saved before it is overwritten.
    void initTestCase()
    {
        const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
        QVERIFY(!bash.isEmpty());
        m_shell = qgetenv("SHELL");
        qputenv("SHELL", QFile::encodeName(bash));
    }
    void cleanupTestCase() { qputenv("SHELL", m_shell); }

    void eventsAndSignalsComeInOrder()
    {
        Harness h;
        QTemporaryDir dir;
        TerminalStartRequest r;
        r.taskId = QStringLiteral("t1");
        // cat ends only at end of input, so reaching "done" shows that stdin was closed after the
        // data. standardInput covers the case where it stays open.
        r.command = QStringLiteral("cat; echo done");
        r.cwd = dir.path();
        r.timeoutMs = 20000;
        r.stdinData = "in\n";
        QVERIFY(h.exec->start(r, nullptr));
        QVERIFY(h.exec->isRunning(QStringLiteral("t1")));
        QVERIFY(h.waitEnd());
        QCOMPARE(h.out, QStringLiteral("in\ndone\n"));

        // Keeps the later access at size() - 2 within range.
        QVERIFY(h.log.size() >= 4);
        QCOMPARE(h.log.first(), QStringLiteral("event terminal.started"));
        const QJsonObject started = h.events.first().payload;
        QCOMPARE(started.value("command").toString(), r.command);
        QCOMPARE(started.value("cwd").toString(), dir.path());
        QCOMPARE(started.value("timeout_ms").toInt(), 20000);
        QCOMPARE(started.value("has_stdin").toBool(), true);
        QCOMPARE(started.value("has_env_override").toBool(), false);
        // Every output signal must come directly after its bus event. Looking at i - 1 is valid
        // because entry 0 was just found to be the started event, so a signal has an index of at
        // least 1.
        for (int i = 0; i < h.log.size(); ++i)
            if (h.log.at(i) == u"signal output")
                QCOMPARE(h.log.at(i - 1), QStringLiteral("event terminal.output"));
        QCOMPARE(h.log.at(h.log.size() - 2), QStringLiteral("event terminal.completed"));
        QCOMPARE(h.log.last(), QStringLiteral("signal finished"));
        QCOMPARE(h.ends.first(), (QVariantList{0, false, false, QString()}));
        QVERIFY(!h.exec->isRunning(QStringLiteral("t1")));
    }

    void capturedStateIsThereAtFinishedAndTakenOnce()
    {
        Harness h;
        QTemporaryDir dir;
        TerminalCapturedState atFinish;
        // Takes the state inside the emission of finished, which proves it is ready by then and
        // not some time later. Harness's own handler runs in the same emission, so waitEnd returns
        // after both.
        QObject::connect(h.exec.get(), &TerminalExecutor::finished, h.exec.get(),
                         [&](const QString &id) { atFinish = h.exec->takeCapturedState(id); });
        QVERIFY(h.start(QStringLiteral("s"),
                        QStringLiteral("cd '%1' && export VORLIX_EXEC_PROBE=kept").arg(dir.path())));
        QVERIFY(h.waitEnd());
        // Both sides are made canonical because the temporary directory may be reached through a
        // symbolic link, and the shell can report the other spelling.
        QCOMPARE(QDir(atFinish.cwd).canonicalPath(), QDir(dir.path()).canonicalPath());
        QVERIFY(atFinish.snapshot.contains(QLatin1String("VORLIX_EXEC_PROBE")));
        // The first take removed the entry, so the second returns empty fields.
        const TerminalCapturedState again = h.exec->takeCapturedState(QStringLiteral("s"));
        QVERIFY(again.cwd.isEmpty());
        QVERIFY(again.snapshot.isEmpty());
    }

    void timeouts_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("reported");
        QTest::addColumn<QString>("command");
        // sleep 5 runs far longer than the raised limit of 100 ms, so the command must end by
        // timeout.
        QTest::newRow("50 is raised to 100") << 50 << 100 << QStringLiteral("sleep 5");
        QTest::newRow("0 is none") << 0 << 0 << QStringLiteral("true");
        // The started event reports 0 and not -5, so listeners see a single value for "no limit".
        QTest::newRow("negative is none") << -5 << 0 << QStringLiteral("true");
    }
    void timeouts()
    {
        QFETCH(int, given);
        QFETCH(int, reported);
        QFETCH(QString, command);
        Harness h;
        QVERIFY(h.start(QStringLiteral("to"), command, nullptr, given));
        QVERIFY(h.waitEnd());
        QCOMPARE(h.event(QStringLiteral("terminal.started")).payload.value("timeout_ms").toInt(), reported);
        // The only row that reports a limit is the one with the long sleep, so a reported value
        // above 0 also means that a timeout is expected.
        const bool timedOut = reported > 0;
        QCOMPARE(h.ends.first().at(2).toBool(), timedOut);
        QCOMPARE(h.ends.first().at(3).toString(),
                 timedOut ? QStringLiteral("Command timed out") : QString());
        QCOMPARE(h.event(QStringLiteral("terminal.completed")).payload.value("timed_out").toBool(), timedOut);
    }

    void cancelKillsTheWholeGroup()
    {
        Harness h;
        // The trailing wait leaves the shell with work to do after the second sleep, so it stays
        // in the group: shell plus two sleeps make the three members waited for below.
        QVERIFY(h.start(QStringLiteral("c"), QStringLiteral("sleep 100 & sleep 100; wait")));
        const qint64 pid = h.exec->processId(QStringLiteral("c"));
        QVERIFY(pid > 0);
        const QString pgid = processGroup(pid);
        // The shell leads a group of its own. If it shared the group of this test, killing the
        // group would hit the test as well.
        QCOMPARE(pgid, QString::number(pid));
        // Both sleeps run before the cancel, so the background one is really put to the test.
        QVERIFY(TestSupport::waitFor([&] { return groupMembers(pgid).size() >= 3; }, 10000));
        h.exec->cancel(QStringLiteral("c"));
        QVERIFY(h.waitEnd());
        QCOMPARE(h.ends.first().at(1).toBool(), true);
        QCOMPARE(h.ends.first().at(3).toString(), QStringLiteral("Command cancelled"));
        // Polled, since the last members may take a moment to disappear after finished was
        // emitted.
        QVERIFY(TestSupport::waitFor([&] { return groupMembers(pgid).isEmpty(); }, 10000));
    }

    void outputIsCappedAt512KiB()
    {
        Harness h;
        // Turns 600000 zero bytes into as many letters. The limit is 512 * 1024 = 524288, so 75712
        // of them must be dropped.
        QVERIFY(h.start(QStringLiteral("cap"), QStringLiteral("head -c 600000 /dev/zero | tr '\\0' a")));
        QVERIFY(h.waitEnd());
        QCOMPARE(h.out.size(), 524288);
        // All characters are the letter, so no truncation note was mixed into the output.
        QCOMPARE(h.out.count(QLatin1Char('a')), 524288);
        QCOMPARE(h.log.at(h.log.size() - 2), QStringLiteral("event terminal.completed"));
        // Exit code 0 shows that the command ran to its own end: reaching the cap neither killed
        // it nor left it stuck on a full pipe.
        QCOMPARE(h.ends.first().at(0).toInt(), 0);
    }

    void stderrOnlyOutputHasStreamStderr()
    {
        Harness h;
        QVERIFY(h.start(QStringLiteral("e"), QStringLiteral("echo oops 1>&2")));
        QVERIFY(h.waitEnd());
        QVERIFY(!h.streams.isEmpty());
        // Equal counts mean that not one chunk came under another stream name.
        QCOMPARE(h.streams.count(QStringLiteral("stderr")), h.streams.size());
        QCOMPARE(h.err, QStringLiteral("oops\n"));
        QVERIFY(h.out.isEmpty());
    }

    // The reads carry C3, then A9 E2 82, then AC F0 9F, then 98 80. Decoded one by one they would
    // be broken sequences, so unfinished bytes have to be kept until the next read completes the
    // character.
    void characterSplitAcrossReadsArrivesWhole()
    {
        Harness h;
        // é € 😀, cut inside each character, with pauses so each piece is its own read.
        QVERIFY(h.start(QStringLiteral("u"),
                        QStringLiteral("printf '\\xc3'; sleep 0.3; printf '\\xa9\\xe2\\x82'; sleep 0.3; "
                                       "printf '\\xac\\xf0\\x9f'; sleep 0.3; printf '\\x98\\x80'")));
        QVERIFY(h.waitEnd());
        QCOMPARE(h.out, QStringLiteral("é€😀"));
        // U+FFFD is what a decoder puts in place of a broken sequence.
        QVERIFY(!h.out.contains(QChar(0xFFFD)));
    }

    void sameIdTwiceIsRefusedWhileRunning()
    {
        Harness h;
        QVERIFY(h.start(QStringLiteral("d"), QStringLiteral("sleep 100")));
        QString error;
        // The refusal must leave the first session alone: it is still there to be cancelled two
        // lines on.
        QVERIFY(!h.start(QStringLiteral("d"), QStringLiteral("true"), &error));
        QCOMPARE(error, QStringLiteral("Terminal session already running for task"));
        h.exec->cancel(QStringLiteral("d"));
        QVERIFY(h.waitEnd());
        // The id is free again once finished has been emitted.
        QVERIFY(h.start(QStringLiteral("d"), QStringLiteral("true"), &error));
        QVERIFY(h.waitEnd(2));
    }

    void requiredFields_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("command");
        QTest::newRow("empty id") << QString() << QStringLiteral("true");
        // A command of nothing but white space counts as missing.
        QTest::newRow("blank command") << QStringLiteral("r") << QStringLiteral(" \t ");
    }
    void requiredFields()
    {
        QFETCH(QString, id);
        QFETCH(QString, command);
        Harness h;
        QString error;
        QVERIFY(!h.start(id, command, &error));
        QCOMPARE(error, QStringLiteral("taskId and command are required"));
        // The refusal comes before anything is published, so listeners never hear of such a start.
        QVERIFY(h.events.isEmpty());
    }

    void policyRefusalPublishesDeniedOnly()
    {
        Harness h;
        TerminalStartRequest r;
        r.taskId = QStringLiteral("p");
        r.command = QStringLiteral("ls");
        // ls matches no allowed prefix, which makes the policy refuse it.
        r.allowPrefixes = {QStringLiteral("echo")};
        QString error;
        QVERIFY(!h.exec->start(r, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!h.exec->isRunning(QStringLiteral("p")));
        QCoreApplication::processEvents();
        // Neither a started event nor a finished signal follows a denial, so a caller must rely on
        // the return value and not wait for an end.
        QCOMPARE(h.log, QStringList{QStringLiteral("event terminal.denied")});
        QCOMPARE(h.events.first().payload.value("message").toString(), error);
        QVERIFY(!h.events.first().payload.value("code").toString().isEmpty());
    }

    void unexecutableShellFailsToStart()
    {
        QTemporaryDir dir;
        const QString fake = dir.filePath(QStringLiteral("notazsh"));
        {
            QFile f(fake);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a program\n");
        }
        // Without the execute bit the system cannot launch the file. The block above closed it
        // first, so its content is already written out.
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray saved = qgetenv("SHELL");
        qputenv("SHELL", QFile::encodeName(fake));
        Harness h;
        QString error;
        const bool started = h.start(QStringLiteral("f"), QStringLiteral("true"), &error);
        // Put back before the first check, because a failing QVERIFY leaves the function at once
        // and the later tests would inherit the fake shell.
        qputenv("SHELL", saved);
        QVERIFY(!started);
        QVERIFY(!error.isEmpty());
        // Unlike a denial, a failed launch is reported in full although start returned false.
        // There is no waitEnd, so all three entries must be in the log by the time start returns.
        QCOMPARE(h.log, (QStringList{QStringLiteral("event terminal.started"),
                                     QStringLiteral("event terminal.completed"),
                                     QStringLiteral("signal finished")}));
        QCOMPARE(h.event(QStringLiteral("terminal.completed")).payload.value("exit_code").toInt(), -1);
        QCOMPARE(h.ends.first(), (QVariantList{-1, false, false, error}));
        QVERIFY(!h.exec->isRunning(QStringLiteral("f")));
    }

    void standardInput()
    {
        Harness h;
        TerminalStartRequest r;
        r.taskId = QStringLiteral("in");
        r.command = QStringLiteral("cat");
        r.closeStdin = false;
        r.stdinData = "first\n";
        QVERIFY(h.exec->start(r, nullptr));
        QString error;
        // Writing nothing to a running session succeeds and, as the exact output below shows, adds
        // nothing to it.
        QVERIFY(h.exec->writeStdin(QStringLiteral("in"), QByteArray(), &error));
        QVERIFY(h.exec->writeStdin(QStringLiteral("in"), "second\n", &error));
        // With stdin open, cat never ends by itself, so the test waits for the echoed text and
        // then cancels.
        QVERIFY(TestSupport::waitFor([&] { return h.out == u"first\nsecond\n"; }, 10000));
        h.exec->cancel(QStringLiteral("in"));
        QVERIFY(h.waitEnd());
        QVERIFY(!h.exec->writeStdin(QStringLiteral("in"), "late", &error));
        QCOMPARE(error, QStringLiteral("Shell session not found"));
    }

    void environmentOverride()
    {
        Harness h;
        TerminalStartRequest r;
        r.taskId = QStringLiteral("env");
        r.command = QStringLiteral("printf '%s' \"$VORLIX_EXEC_VAR\"");
        // Starting from a copy of this process's environment keeps PATH and the rest next to the
        // added variable.
        r.environment = QProcessEnvironment::systemEnvironment();
        r.environment.insert(QStringLiteral("VORLIX_EXEC_VAR"), QStringLiteral("given"));
        r.hasEnvOverride = true;
        QVERIFY(h.exec->start(r, nullptr));
        QVERIFY(h.waitEnd());
        QCOMPARE(h.out, QStringLiteral("given"));
        QCOMPARE(h.event(QStringLiteral("terminal.started")).payload.value("has_env_override").toBool(), true);
    }

    void restrictedSandboxLimitsTheChild()
    {
        Harness h;
        TerminalStartRequest r;
        r.taskId = QStringLiteral("sb");
        // grep reads the limits of its own process, which it inherits from the shell, so this
        // shows what a command really gets. It needs Linux's /proc.
        r.command = QStringLiteral("grep -E 'Max (address space|open files)' /proc/self/limits");
        r.sandboxLevel = ShellSandboxLevel::Restricted;
        QVERIFY(h.exec->start(r, nullptr));
        QVERIFY(h.waitEnd());
        const QStringList lines = h.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // The two numbers are the soft and the hard limit. simplified() collapses the column
        // padding, and the lines come in the order of the file, not of the pattern.
        QCOMPARE(lines.at(0).simplified(), QStringLiteral("Max open files 256 256 files"));
        QCOMPARE(lines.at(1).simplified(), QStringLiteral("Max address space 1073741824 1073741824 bytes"));
    }

    void destructionKillsSilently()
    {
        Harness h;
        QVERIFY(h.start(QStringLiteral("k"), QStringLiteral("sleep 100")));
        const qint64 pid = h.exec->processId(QStringLiteral("k"));
        const QString pgid = processGroup(pid);
        QVERIFY(!pgid.isEmpty());
        // The bus outlives the executor, so anything published during destruction would still be
        // recorded and change this count.
        const int eventsBefore = h.events.size();
        h.exec.reset();
        QCoreApplication::processEvents();
        QVERIFY(h.ends.isEmpty());
        QCOMPARE(h.events.size(), eventsBefore);
        // The group id was taken before the reset, since the executor can no longer be asked for
        // it.
        QVERIFY(TestSupport::waitFor([&] { return groupMembers(pgid).isEmpty(); }, 10000));
    }
};

QTEST_GUILESS_MAIN(TstTerminalExecutor)
#include "tst_terminalexecutor.moc"
