// The local shell backend: PTY start, refusals, stop while starting, the pipe fallback (forced
// through the test switch), crash and failure reports, and restarts that end running.
#include "TerminalTestSupport.h"

#include "terminal/InteractiveShell.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TerminalTest::EnvGuard;

namespace {

// Drives real shells through InteractiveShell and checks both what it reports and that no process
// is left behind. The Shell fixture turns the backend's signals into lists that the tests compare
// in order. Whenever a shell reports started, the child process ids of the test are added to this
// set, and cleanup waits for all of them to be gone after each test. Typed commands compute their
// markers, so a terminal's echo of the command line cannot pass for its output.
QSet<qint64> g_shells;

// The signal handlers capture this object's address, so it has to stay where it was built while
// the backend lives.
struct Shell
{
    explicit Shell(bool pipeOnly = false)
    {
        shell = std::make_unique<InteractiveShell>();
        // Has to be set before start(), which picks the route.
        shell->setPtyDisabledForTesting(pipeOnly);
        QObject::connect(shell.get(), &IPtyBackend::starting, [this] { events << QStringLiteral("starting"); });
        // The text names the program and the route, for example "/bin/dash (pipe)". Being a set,
        // g_shells absorbs children that were already known from an earlier start.
        QObject::connect(shell.get(), &IPtyBackend::started, [this](const QString &p) {
            events << QStringLiteral("started");
            programs << p;
            g_shells += TerminalTest::childPids();
        });
        QObject::connect(shell.get(), &IPtyBackend::startFailed, [this](const QString &e) {
            events << QStringLiteral("failed");
            failures << e;
        });
        // Output arrives in pieces of any length. Joining them lets a marker that is cut between
        // two pieces still be found.
        QObject::connect(shell.get(), &IPtyBackend::output, [this](const QString &c) { text += c; });
        QObject::connect(shell.get(), &IPtyBackend::exited, [this](int code, const QString &e) {
            events << QStringLiteral("exited");
            exits << code;
            exitErrors << e;
        });
    }
    // Ends the backend while the lists still exist, since reports made during its destruction are
    // written into them.
    ~Shell() { shell.reset(); }

    QStringList events;
    QStringList programs;
    QStringList failures;
    QString text;
    QList<int> exits;
    QStringList exitErrors;
    std::unique_ptr<InteractiveShell> shell;
};

} // namespace

class TestInteractiveShell : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void ptyStart_data();
    void ptyStart();
    void startWhileRunning();
    void blankFolder();
    void stopWhileStarting();
    void pipeFallback();
    void pipeCrash();
    void bothRoutesFail();
    void restartEndsRunning();
};

// Qt Test calls this after each test function and each data row, so a surviving process is blamed
// on the test that left it.
void TestInteractiveShell::cleanup()
{
    for (qint64 pid : std::as_const(g_shells))
        QTRY_VERIFY_WITH_TIMEOUT(TerminalTest::shellIsGone(pid), 5000);
    g_shells.clear();
}

void TestInteractiveShell::ptyStart_data()
{
    QTest::addColumn<QByteArray>("shell");
    QTest::newRow("bash") << QByteArray("/bin/bash");
    QTest::newRow("zsh") << QByteArray("/usr/bin/zsh");
    QTest::newRow("dash") << QByteArray("/bin/dash");
}

void TestInteractiveShell::ptyStart()
{
    QFETCH(QByteArray, shell);
    // Set before the start, since the program expected in the report below is the value given
    // here.
    EnvGuard env("SHELL", shell);
    Shell s;
    s.shell->start(QDir::tempPath(), 80, 24);
    // When start() returns only "starting" has been reported. The second event needs the event
    // loop, which the waiting check below runs.
    QCOMPARE(s.events, QStringList{QStringLiteral("starting")});
    QVERIFY(s.shell->isStarting());
    QTRY_COMPARE_WITH_TIMEOUT(s.events.size(), 2, 10000);
    QCOMPARE(s.programs, QStringList{QString::fromLatin1(shell) + QStringLiteral(" (PTY)")});
    QVERIFY(s.shell->usingConPty());
    QVERIFY(s.shell->isRunning());
    QVERIFY(!g_shells.isEmpty());
    s.shell->resize(100, 40);
    // The echoed command shows "SID_$$" and a sed pattern, neither of which matches. Only real
    // output holds "SZ=40 100", rows first as stty prints them, and "SID_" followed by digits.
    QVERIFY(s.shell->write("stty size | sed 's/^/SZ=/'; echo SID_$$\n"));
    QTRY_VERIFY_WITH_TIMEOUT(s.text.contains(QStringLiteral("SZ=40 100")) && s.text.contains(QRegularExpression("SID_\\d+")), 10000);
    // The shell's own process id doubles as its session id, so it finds everything the shell
    // started as well.
    const qint64 sid = TerminalTest::numberAfter(s.text, QStringLiteral("SID_"));
    // Destroying the backend without stop() must also end the whole session.
    s.shell.reset();
    QTRY_VERIFY_WITH_TIMEOUT(TerminalTest::sessionIsEmpty(sid), 5000);
}

void TestInteractiveShell::startWhileRunning()
{
    EnvGuard env("SHELL", "/bin/bash");
    Shell s;
    s.shell->start(QDir::tempPath(), 80, 24);
    QTRY_VERIFY_WITH_TIMEOUT(s.shell->isRunning(), 10000);
    // The refusal is a report of its own and leaves the first shell alone, as the command below
    // proves.
    s.shell->start(QDir::tempPath(), 80, 24);
    QCOMPARE(s.failures, QStringList{QStringLiteral("Shell already running.")});
    QVERIFY(s.shell->isRunning());
    // The echo shows "$((20+1))", so "ALIVE_21" can only come from a shell that ran the line.
    QVERIFY(s.shell->writeLine(QStringLiteral("echo ALIVE_$((20+1))")));
    QTRY_VERIFY_WITH_TIMEOUT(s.text.contains(QStringLiteral("ALIVE_21")), 10000);
    QVERIFY(s.exits.isEmpty());
}

void TestInteractiveShell::blankFolder()
{
    Shell s;
    // Refused inside start() itself: the failure is there on return, with no "starting" before it.
    s.shell->start(QStringLiteral("  "), 80, 24);
    QCOMPARE(s.events, QStringList{QStringLiteral("failed")});
    QCOMPARE(s.failures, QStringList{QStringLiteral("Working directory is required.")});
    QString error;
    QVERIFY(!s.shell->write("x", &error));
    QCOMPARE(error, QStringLiteral("Shell is not running."));
}

void TestInteractiveShell::stopWhileStarting()
{
    EnvGuard env("SHELL", "/bin/bash");
    Shell s;
    s.shell->start(QDir::tempPath(), 80, 24);
    // No event loop has run since start(), so the shell is still starting. stop() reports the end
    // at once, with code 0 and no error text.
    s.shell->stop();
    QCOMPARE(s.events, (QStringList{QStringLiteral("starting"), QStringLiteral("exited")}));
    QCOMPARE(s.exits, QList<int>{0});
    QCOMPARE(s.exitErrors, QStringList{QString()});
    // The PTY thread takes requests in order: once the next start is up, the stopped one's
    // late reports have all arrived.
    s.shell->start(QDir::tempPath(), 80, 24);
    QTRY_VERIFY_WITH_TIMEOUT(s.shell->isRunning(), 10000);
    // A late "started" from the cancelled shell would show up as a fifth event here.
    QCOMPARE(s.events, (QStringList{QStringLiteral("starting"), QStringLiteral("exited"),
                                    QStringLiteral("starting"), QStringLiteral("started")}));
    QVERIFY(s.shell->writeLine(QStringLiteral("echo NEXT_$((1+2))")));
    QTRY_VERIFY_WITH_TIMEOUT(s.text.contains(QStringLiteral("NEXT_3")), 10000);
}

// Same interface without a terminal: the program is marked "(pipe)", there is no PTY object, and
// commands still run.
void TestInteractiveShell::pipeFallback()
{
    EnvGuard env("SHELL", "/bin/dash");
    Shell s(true);
    s.shell->start(QDir::tempPath(), 80, 24);
    QString error;
    // Input is refused until the shell runs, not queued.
    QVERIFY(!s.shell->write("early\n", &error));
    QCOMPARE(error, QStringLiteral("Shell is not running."));
    QTRY_VERIFY_WITH_TIMEOUT(s.shell->isRunning(), 10000);
    QCOMPARE(s.programs, QStringList{QStringLiteral("/bin/dash (pipe)")});
    QVERIFY(!s.shell->usingConPty());
    QVERIFY(s.shell->ptyObject() == nullptr);
    // There is no terminal to resize here, and the call must leave the shell working.
    s.shell->resize(100, 40);
    // $0 expands to the program the shell was started as, which confirms that the fallback uses
    // SHELL too.
    QVERIFY(s.shell->writeLine(QStringLiteral("echo \"PIPE=$0 $((4+4))\"")));
    QTRY_VERIFY_WITH_TIMEOUT(s.text.contains(QStringLiteral("PIPE=/bin/dash 8")), 10000);
    s.shell->stop();
    QCOMPARE(s.exits, QList<int>{0});
    // The killed pipe shell's own end report is not passed on.
    s.shell->start(QDir::tempPath(), 80, 24);
    QTRY_VERIFY_WITH_TIMEOUT(s.shell->isRunning(), 10000);
    // Still one exit after a full restart, the one reported by stop().
    QCOMPARE(s.exits, QList<int>{0});
}

void TestInteractiveShell::pipeCrash()
{
    EnvGuard env("SHELL", "/bin/bash");
    Shell s(true);
    s.shell->start(QDir::tempPath(), 80, 24);
    QTRY_VERIFY_WITH_TIMEOUT(s.shell->isRunning(), 10000);
    QCOMPARE(s.programs, QStringList{QStringLiteral("/bin/bash (pipe)")});
    // The shell kills itself with a segmentation fault signal, so the end is a crash and not an
    // exit with a code.
    QVERIFY(s.shell->writeLine(QStringLiteral("kill -SEGV $$")));
    QTRY_COMPARE_WITH_TIMEOUT(s.exits.size(), 1, 10000);
    QCOMPARE(s.exitErrors, QStringList{QStringLiteral("Shell crashed.")});
    QVERIFY(!s.shell->isRunning());
}

void TestInteractiveShell::bothRoutesFail()
{
    EnvGuard env("SHELL", "/bin/bash");
    QTemporaryDir dir;
    Shell s;
    // The path is not blank, so it passes the check made in start(), and the failure comes after
    // "starting".
    s.shell->start(dir.filePath(QStringLiteral("missing")), 80, 24);
    QTRY_COMPARE_WITH_TIMEOUT(s.failures.size(), 1, 10000);
    // The text of the failure is left open, except that it must not be this one, because the
    // folder does not exist at all.
    QVERIFY(s.failures.first() != QStringLiteral("Working directory is not a directory."));
    QVERIFY(!s.failures.first().isEmpty());
    QCOMPARE(s.events, (QStringList{QStringLiteral("starting"), QStringLiteral("failed")}));
    QVERIFY(!s.shell->isStarting());
}

void TestInteractiveShell::restartEndsRunning()
{
    EnvGuard env("SHELL", "/bin/bash");
    Shell s;
    s.shell->start(QDir::tempPath(), 80, 24);
    QTRY_VERIFY_WITH_TIMEOUT(s.shell->isRunning(), 10000);
    QList<qint64> sids;
    // Stopping and starting without a pause makes late reports of the old shell overlap the new
    // one. The state has to end as running every time.
    for (int round = 1; round <= 20; ++round) {
        s.shell->stop();
        s.shell->start(QDir::tempPath(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(s.shell->isRunning(), 10000);
        const QString marker = QStringLiteral("ROUND_%1_").arg(round);
        s.text.clear();
        // For round 3 the echo reads "ROUND_$((3))_SID_$$" while the output reads "ROUND_3_SID_"
        // and digits, so only the current shell can match.
        QVERIFY(s.shell->writeLine(QStringLiteral("echo ROUND_$((%1))_SID_$$").arg(round)));
        QTRY_VERIFY_WITH_TIMEOUT(s.text.contains(QRegularExpression(marker + "SID_\\d+")), 10000);
        sids << TerminalTest::numberAfter(s.text, marker + QStringLiteral("SID_"));
        // One exit for each stop so far: neither lost nor reported twice.
        QCOMPARE(s.exits.size(), round);
    }
    QVERIFY(s.shell->isRunning());
    QCOMPARE(s.exits.size(), 20);
    s.shell.reset();
    // Looked at only after the backend is gone, and for the session of every round, so a shell
    // stopped early and left running is still found.
    for (qint64 sid : std::as_const(sids))
        QTRY_VERIFY_WITH_TIMEOUT(TerminalTest::sessionIsEmpty(sid), 5000);
}

QTEST_GUILESS_MAIN(TestInteractiveShell)
#include "tst_interactiveshell.moc"
