/*
 * Checks GitService::runExact, which runs git as a local child process and returns its output,
 * exit code and error text in one result. One test uses the installed git; most others write a
 * small shell script as git into a directory outside the workspace and point PATH there, so that
 * the script decides what git does. Runs that yield no exit code, being refused, not started or
 * timed out, report -1.
 */
#include "git/GitService.h"

#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <signal.h>

using TestSupport::PathGuard;
using TestSupport::WorkspaceFixture;
using TestSupport::writeFakeGit;


class TstGitRunExact : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void refusals_data();
    void refusals();
    void realGit();
    void inputWrittenAndClosed();
    void failureKeepsExitCode();
    void timeOutKillsGroup();
    void notOnPath();
    void environmentHasNoAskpass();
};

void TstGitRunExact::initTestCase()
{
    QVERIFY(TestSupport::GitTestRepo::setUpEnvironment());
}

void TstGitRunExact::refusals_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");
    QTest::newRow("no workspace") << false << QStringList{"status"} << "No workspace open.";
    // Overriding core.worktree would make git treat / as its working tree, outside the workspace,
    // so the arguments are refused.
    QTest::newRow("rejected") << true << QStringList{"-c", "core.worktree=/", "status"}
                              << "Rejected git arguments.";
}

void TstGitRunExact::refusals()
{
    QFETCH(bool, open);
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    // A null workspace stands for having none open.
    GitService svc(open ? fx.workspace() : nullptr, fx.bus(), fx.watch());
    const GitRunResult r = svc.runExact(args, QString(), 5000);
    QVERIFY(!r.ok);
    QCOMPARE(r.exitCode, -1);
    QCOMPARE(r.err, err);
}

void TstGitRunExact::realGit()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(TestSupport::runProcess("git", {"init", "-q"}, {}, 30000, fx.root()).exitCode == 0);
    fx.write("a.txt", "x\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    const GitRunResult r = svc.runExact({"status", "--porcelain"}, QString(), 20000);
    QVERIFY2(r.ok, qPrintable(r.err));
    QCOMPARE(r.exitCode, 0);
    // The output is compared with its final newline, so runExact must not trim it.
    QCOMPARE(r.out, QStringLiteral("?? a.txt\n"));
}

void TstGitRunExact::inputWrittenAndClosed()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    // cat only ends when its input is closed.
    writeFakeGit(fx.outsidePath("bin"), "cat\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    // The accented letter takes two bytes in UTF-8, so this also checks the encoding on the way in
    // and out.
    GitRunResult r = svc.runExact({"status"}, QStringLiteral("héllo"), 10000);
    QVERIFY2(r.ok, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("héllo"));
    // With no input the pipe must still be closed, or cat would wait until the time-out and the
    // run would fail.
    r = svc.runExact({"status"}, QString(), 10000);
    QVERIFY2(r.ok, qPrintable(r.err));
    QCOMPARE(r.out, QString());
}

void TstGitRunExact::failureKeepsExitCode()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    // Writes to both streams and exits with 3, to show that they are kept apart and that a failed
    // run still returns its output.
    writeFakeGit(fx.outsidePath("bin"), "echo out; echo bad >&2; exit 3\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    const GitRunResult r = svc.runExact({"status"}, QString(), 10000);
    QVERIFY(!r.ok);
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(r.out, QStringLiteral("out\n"));
    QCOMPARE(r.err, QStringLiteral("bad\n"));
}

void TstGitRunExact::timeOutKillsGroup()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    const QString pidFile = fx.outsidePath("grandchild.pid");
    // The background sleep is a grandchild of the test, and its pid is saved through $!. It would
    // last 300 seconds, far beyond the waits here, so its early end means that it was killed along
    // with the script.
    writeFakeGit(fx.outsidePath("bin"),
                 "echo started\nsleep 300 &\necho $! > '" + pidFile.toLocal8Bit() + "'\nwait\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    const GitRunResult r = svc.runExact({"status"}, QString(), 1500);
    QVERIFY(!r.ok);
    QCOMPARE(r.exitCode, -1);
    QCOMPARE(r.err, QStringLiteral("git timed out."));
    // "started" was printed before the limit, yet a timed-out run returns no output.
    QCOMPARE(r.out, QString());
    const qint64 pid = WorkspaceFixture::readFile(pidFile).trimmed().toLongLong();
    // An unreadable file would give 0, and kill(0, 0) addresses the test's own process group, so
    // the check below would look at the wrong processes.
    QVERIFY(pid > 0);
    // Gone, or a zombie waiting for its reaper.
    QVERIFY(TestSupport::waitFor([pid] {
        // Signal 0 delivers nothing and only tests whether the pid exists.
        if (::kill(static_cast<pid_t>(pid), 0) != 0)
            return true;
        // The third field is the process state, as in "123 (sleep) Z". Splitting on spaces works
        // because the name "sleep" contains none.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().split(' ').value(2) == "Z";
    }, 5000));
}

void TstGitRunExact::notOnPath()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    // With an empty PATH no git can be found, so the process cannot start.
    PathGuard path{QString()};
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    const GitRunResult r = svc.runExact({"status"}, QString(), 1000);
    QVERIFY(!r.ok);
    QCOMPARE(r.exitCode, -1);
    QVERIFY(!r.err.isEmpty());
}

void TstGitRunExact::environmentHasNoAskpass()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    writeFakeGit(fx.outsidePath("bin"), "env\n");
    // Set in the test's own environment, which a child would otherwise inherit.
    qputenv("GIT_ASKPASS", "/bin/false");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    const GitRunResult r = svc.runExact({"status"}, QString(), 10000);
    // Unset before the checks, since a failing QVERIFY returns at once and would leave the
    // variable set for later code.
    qunsetenv("GIT_ASKPASS");
    QVERIFY2(r.ok, qPrintable(r.err));
    QVERIFY(!r.out.contains(QStringLiteral("GIT_ASKPASS=")));
    // This setting makes git fail instead of asking for credentials on a terminal, where a run
    // without a user would hang; LC_ALL=C below keeps its messages untranslated.
    QVERIFY(r.out.contains(QStringLiteral("GIT_TERMINAL_PROMPT=0")));
    QVERIFY(r.out.contains(QStringLiteral("GCM_INTERACTIVE=never")));
    QVERIFY(r.out.contains(QStringLiteral("LC_ALL=C")));
}

QTEST_GUILESS_MAIN(TstGitRunExact)
#include "tst_git_run_exact.moc"
