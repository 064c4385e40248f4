#include "git/GitService.h"

#include "core/AppLog.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <QTimer>

#include <memory>
#include <signal.h>

using namespace TestSupport;

namespace {

struct Outcome
{
    bool called = false;
    bool ok = false;
    QString out;
    QString err;
};

GitService::Job job(const QStringList &args, const std::shared_ptr<Outcome> &outcome = {})
{
    GitService::Job j;
    j.args = args;
    if (outcome) {
        j.done = [outcome](bool ok, const QString &out, const QString &err) {
            outcome->called = true;
            outcome->ok = ok;
            outcome->out = out;
            outcome->err = err;
        };
    }
    return j;
}

// Log lines of one channel while alive.
class LogCapture
{
public:
    LogCapture()
        : m_spy(AppLog::instance(), &AppLog::lineAppended)
    {
    }
    QStringList lines() const
    {
        QStringList out;
        for (const QList<QVariant> &call : m_spy)
            out << call.at(0).toString() + QLatin1Char('|') + call.at(1).toString();
        return out;
    }
    QString all() const { return lines().join(QLatin1Char('\n')); }

private:
    QSignalSpy m_spy;
};

bool gone(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && stat.readAll().split(' ').value(2) == "Z";
}

} // namespace

class TstGitQueue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void twoJobsInOrder();
    void successMessage_data();
    void successMessage();
    void failureMessage_data();
    void failureMessage();
    void silentJob();
    void inputWrittenThenClosed();
    void timeOutEndsOnce();
    void notOnPath();
    void noWorkspace();
    void blockingRunsFromWorker();
    void refreshBlockingShortWait();
    void refreshBlockingReadsAfterTheCall();
    void refreshBlockingBesideWorkspaceChange();
    void workspaceChangedBeforeTurn();
    void interactiveWithoutVisiblePrompt();
    void timeOutKillsGrandchild();
    void deletedWithJobsQueued();
};

void TstGitQueue::initTestCase()
{
    QVERIFY(GitTestRepo::setUpEnvironment());
}

void TstGitQueue::twoJobsInOrder()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    const QString order = fx.outsidePath("order.log");
    writeFakeGit(fx.outsidePath("bin"),
                 "echo \"$1\" >> '" + order.toLocal8Bit() + "'\necho \" out$1 \"\necho \" err$1 \" >&2\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy busy(&svc, &GitService::busyChanged);
    QSignalSpy finished(&svc, &GitService::operationFinished);
    auto a = std::make_shared<Outcome>();
    auto b = std::make_shared<Outcome>();
    svc.enqueue(job({"A"}, a));
    svc.enqueue(job({"B"}, b));
    QVERIFY(waitFor([&] { return b->called; }, 10000));
    QVERIFY(a->called && a->ok && b->ok);
    QCOMPARE(a->out, QStringLiteral(" outA \n"));
    QCOMPARE(a->err, QStringLiteral(" errA \n"));
    QCOMPARE(WorkspaceFixture::readFile(order), QByteArray("A\nB\n"));
    QVERIFY(waitFor([&] { return busy.size() >= 2; }, 5000));
    QCOMPARE(busy.size(), 2);
    QCOMPARE(busy.at(0).at(0).toBool(), true);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
    QCOMPARE(finished.size(), 0);
}

void TstGitQueue::successMessage_data()
{
    QTest::addColumn<int>("errLength");
    QTest::addColumn<QString>("successMessage");
    QTest::addColumn<QString>("expected");
    const QString push = QStringLiteral("Push completed.");
    QTest::newRow("50 joined") << 50 << push << push + QLatin1Char('\n') + QString(50, 'e');
    QTest::newRow("239 joined") << 239 << push << push + QLatin1Char('\n') + QString(239, 'e');
    QTest::newRow("240 alone") << 240 << push << push;
    QTest::newRow("no detail") << 0 << push << push;
    QTest::newRow("no message, cut") << 500 << QString() << QString(400, 'e');
}

void TstGitQueue::successMessage()
{
    QFETCH(int, errLength);
    QFETCH(QString, successMessage);
    QFETCH(QString, expected);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    writeFakeGit(fx.outsidePath("bin"), "printf '   %s  ' \"$1\" >&2\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    LogCapture log;
    GitService::Job j = job({QString(errLength, 'e')});
    j.successMessage = successMessage;
    svc.enqueue(j);
    QVERIFY(waitForSignals(finished, 1, 10000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(finished.at(0).at(1).toString(), expected);
    QVERIFY(log.all().contains(QStringLiteral("git: ") + expected.section('\n', 0, 0)));
}

void TstGitQueue::failureMessage_data()
{
    QTest::addColumn<int>("errLength");
    QTest::addColumn<int>("messageLength");
    QTest::addColumn<int>("loggedLength");
    QTest::newRow("empty") << 0 << -1 << -1;
    QTest::newRow("1000") << 1000 << 600 << 1000;
    QTest::newRow("5000") << 5000 << 600 << 4000;
}

void TstGitQueue::failureMessage()
{
    QFETCH(int, errLength);
    QFETCH(int, messageLength);
    QFETCH(int, loggedLength);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    writeFakeGit(fx.outsidePath("bin"), "printf '%s' \"$1\" >&2\nexit 2\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    LogCapture log;
    svc.enqueue(job({QString(errLength, 'x')}));
    QVERIFY(waitForSignals(finished, 1, 10000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    const QString message = finished.at(0).at(1).toString();
    const QStringList errors = log.lines().filter(QStringLiteral("ERROR"));
    QCOMPARE(errors.size(), 2); // "log" and "output"
    if (messageLength < 0) {
        QCOMPARE(message, QStringLiteral("git command failed."));
        QVERIFY(errors.at(0).endsWith(QStringLiteral("git command failed.")));
    } else {
        QCOMPARE(message, QString(messageLength, 'x'));
        QVERIFY(errors.at(0).endsWith(QLatin1Char(' ') + QString(loggedLength, 'x')));
    }
}

void TstGitQueue::silentJob()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    writeFakeGit(fx.outsidePath("bin"), "echo said\necho noise >&2\n[ \"$1\" = ok ]\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    QSignalSpy busy(&svc, &GitService::busyChanged);
    LogCapture log;
    GitService::Job ok = job({"ok"});
    ok.silent = true;
    svc.enqueue(ok);
    QVERIFY(waitFor([&] { return busy.size() == 2; }, 10000));
    QCOMPARE(log.lines(), QStringList());
    GitService::Job bad = job({"bad"});
    bad.silent = true;
    svc.enqueue(bad);
    QVERIFY(waitFor([&] { return busy.size() == 4; }, 10000));
    QCOMPARE(finished.size(), 0);
    QCOMPARE(log.lines().filter(QStringLiteral("ERROR")).size(), 2);
    QVERIFY(log.all().contains(QStringLiteral("noise")));
}

void TstGitQueue::inputWrittenThenClosed()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    // cat ends only when its input is closed.
    writeFakeGit(fx.outsidePath("bin"), "cat\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    auto outcome = std::make_shared<Outcome>();
    GitService::Job j = job({"x"}, outcome);
    j.input = QStringLiteral("héllo\n");
    svc.enqueue(j);
    QVERIFY(waitFor([&] { return outcome->called; }, 10000));
    QVERIFY(outcome->ok);
    QCOMPARE(outcome->out, QStringLiteral("héllo\n"));
}

void TstGitQueue::timeOutEndsOnce()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    writeFakeGit(fx.outsidePath("bin"), "if [ \"$1\" = hang ]; then echo begun; sleep 60; fi\necho fine\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    GitService::Job hang = job({"hang"});
    hang.timeoutMs = 300;
    svc.enqueue(hang);
    svc.enqueue(job({"next"}));
    QVERIFY(waitForSignals(finished, 2, 10000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("git timed out."));
    QCOMPARE(finished.at(1).at(0).toBool(), true);
    QCOMPARE(finished.at(1).at(1).toString(), QStringLiteral("fine"));
    // Late notices of the killed run report nothing more.
    QTest::qWait(300);
    QCOMPARE(finished.size(), 2);
}

void TstGitQueue::notOnPath()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path{QString()};
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    auto outcome = std::make_shared<Outcome>();
    svc.enqueue(job({"status"}, outcome));
    QVERIFY(waitFor([&] { return outcome->called; }, 10000));
    QCOMPARE(outcome->err, QStringLiteral("git is not on PATH."));
    QVERIFY(!svc.snapshot().gitAvailable);
    QCOMPARE(changed.size(), 0);
}

void TstGitQueue::noWorkspace()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    GitService svc(nullptr, fx.bus(), TestSupport::looseWatch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    auto outcome = std::make_shared<Outcome>();
    svc.enqueue(job({"status"}, outcome));
    QVERIFY(outcome->called);
    QCOMPARE(outcome->err, QStringLiteral("No workspace open."));
    QCOMPARE(finished.size(), 0);
    svc.enqueue(job({"status"}));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("No workspace open."));
    GitService::Job quiet = job({"status"});
    quiet.silent = true;
    svc.enqueue(quiet);
    QCOMPARE(finished.size(), 1);
    const GitRunResult r = svc.runSync({"status"}, 1000);
    QCOMPARE(r.err, QStringLiteral("No workspace open."));
    QCOMPARE(r.exitCode, -1);
}

void TstGitQueue::blockingRunsFromWorker()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    fx.write("new.txt", "n\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    GitRunResult run;
    bool refreshed = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        run = svc.runSync({"status", "--porcelain"}, 20000);
        refreshed = svc.refreshBlocking(20000);
    }));
    worker->start();
    QVERIFY(waitFor([&] { return worker->isFinished(); }, 45000));
    QVERIFY2(run.ok, qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("?? new.txt\n"));
    QVERIFY(refreshed);
    QVERIFY(svc.snapshot().isRepo);
    QCOMPARE(svc.snapshot().untracked.size(), 1);
}

void TstGitQueue::refreshBlockingShortWait()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    writeFakeGit(fx.outsidePath("bin"), "sleep 30\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    // git never answers: the wait ends on its own, and the answer is the old snapshot's.
    QCOMPARE(svc.refreshBlocking(100), false);
}

// A refresh under way when the call comes read the tree before the caller changed it: the
// answer is the next refresh's.
void TstGitQueue::refreshBlockingReadsAfterTheCall()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    const QString flag = fx.outsidePath("hold"), held = fx.outsidePath("held"),
                  release = fx.outsidePath("release");
    PathGuard path(fx.outsidePath("bin"));
    QVERIFY(!writeHeldStatusGit(fx.outsidePath("bin"), flag, held, release).isEmpty());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    QVERIFY(WorkspaceFixture::writeFile(flag, ""));
    svc.refresh();
    QVERIFY(waitFor([&] { return QFile::exists(held); }, 20000));
    fx.write("new.txt", "new\n");
    // Let the held refresh go once the blocking call waits (it is queued behind it).
    QTimer::singleShot(0, &svc, [&] { WorkspaceFixture::writeFile(release, ""); });
    QVERIFY(svc.refreshBlocking(30000));
    QCOMPARE(svc.snapshot().untracked.size(), 1);
}

// As the chat's mentions do: a blocking refresh on another thread while the workspace is
// opened again, its upkeep runs and another refresh is asked for. What it answers true for is
// the repository's state, then and after the rest has run.
void TstGitQueue::refreshBlockingBesideWorkspaceChange()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    fx.write("README", "two\n");
    fx.write("staged.txt", "new\n");
    QVERIFY(GitTestRepo::git(fx.root(), {"add", "staged.txt"}).exitCode == 0);
    fx.write("loose.txt", "loose\n");
    const QString flag = fx.outsidePath("hold"), held = fx.outsidePath("held"),
                  release = fx.outsidePath("release");
    PathGuard path(fx.outsidePath("bin"));
    QVERIFY(!writeHeldStatusGit(fx.outsidePath("bin"), flag, held, release).isEmpty());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    const auto full = [](const GitSnapshot &s) {
        return s.isRepo && s.branch == QLatin1String("main") && s.staged.size() == 1
            && s.unstaged.size() == 1 && s.untracked.size() == 1;
    };
    QVERIFY(WorkspaceFixture::writeFile(flag, ""));
    svc.refresh();
    QVERIFY(waitFor([&] { return QFile::exists(held); }, 20000));
    bool answered = false;
    GitSnapshot seen;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        answered = svc.refreshBlocking(20000);
        seen = svc.snapshot();
    }));
    worker->start();
    QVERIFY(fx.workspace()->open(fx.root()).ok);
    svc.runWorkspaceUpkeep();
    svc.refresh();
    QVERIFY(WorkspaceFixture::writeFile(release, ""));
    QVERIFY(waitFor([&] { return worker->isFinished(); }, 45000));
    QVERIFY(answered);
    QVERIFY2(full(seen), qPrintable(seen.branch));
    // The upkeep seeds the repository's exclude file; the tree's state is unchanged by it.
    QVERIFY(waitFor([&] { return fx.read(".git/info/exclude").contains(".vorlix-*.tmp"); }, 20000));
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    svc.refresh();
    QVERIFY(waitForSignals(changed, 1, 20000));
    QVERIFY(full(svc.snapshot()));
}

void TstGitQueue::workspaceChangedBeforeTurn()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    const QString other = fx.outsidePath("other");
    QVERIFY(GitTestRepo::init(fx.root()));
    QVERIFY(GitTestRepo::init(other));
    GitCallLog calls(fx.outsidePath("calls.log"));
    QVERIFY(calls.isValid());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    const QString pidFile = fx.outsidePath("slow.pid");
    auto slow = std::make_shared<Outcome>();
    svc.enqueue(job({"-c", "alias.slow=!echo $$ > '" + pidFile + "'; exec sleep 30", "slow"}, slow));
    auto outcome = std::make_shared<Outcome>();
    GitService::Job queued = job({"commit", "--allow-empty", "-m", "queued"}, outcome);
    QStringList told;
    queued.reported = [&told](bool ok, const QString &message) {
        told << (ok ? "ok: " : "failed: ") + message;
    };
    svc.enqueue(queued);
    QVERIFY(waitFor([&] { return !WorkspaceFixture::readFile(pidFile).trimmed().isEmpty(); }, 10000));
    const qint64 pid = WorkspaceFixture::readFile(pidFile).trimmed().toLongLong();
    QSignalSpy finished(&svc, &GitService::operationFinished);
    QVERIFY(fx.workspace()->open(other).ok);
    // The old folder's git is ended with the change, not when it would have finished.
    QVERIFY(waitFor([pid] { return gone(pid); }, 5000));
    // A job of the new folder runs next; the old folder's never do, and nobody hears of them
    // but the caller that asked to be told.
    auto next = std::make_shared<Outcome>();
    svc.enqueue(job({"rev-parse", "--show-toplevel"}, next));
    QVERIFY(waitFor([&] { return next->called; }, 15000));
    QVERIFY(next->ok);
    QCOMPARE(QDir(next->out.trimmed()).canonicalPath(), QDir(other).canonicalPath());
    QCOMPARE(calls.callsOf("commit").size(), 0);
    QVERIFY(!slow->called);
    QVERIFY(!outcome->called);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(told, QStringList{"failed: The workspace changed before this git command could run."});
}

void TstGitQueue::interactiveWithoutVisiblePrompt()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(!GitService::canShowPrompt());
    PathGuard path(fx.outsidePath("bin"));
    writeFakeGit(fx.outsidePath("bin"), "env\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    auto outcome = std::make_shared<Outcome>();
    GitService::Job j = job({"push"}, outcome);
    j.interactive = true;
    svc.enqueue(j);
    QVERIFY(waitFor([&] { return outcome->called; }, 10000));
    QVERIFY(outcome->ok);
    QVERIFY(!outcome->out.contains(QStringLiteral("GIT_ASKPASS=")));
    QVERIFY(!outcome->out.contains(QStringLiteral("VORLIX_GIT_ASKPASS=")));
    QVERIFY(outcome->out.contains(QStringLiteral("GCM_INTERACTIVE=never")));
}

void TstGitQueue::timeOutKillsGrandchild()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    const QString pidFile = fx.outsidePath("grandchild.pid");
    writeFakeGit(fx.outsidePath("bin"),
                 "sleep 300 &\necho $! > '" + pidFile.toLocal8Bit() + "'\nwait\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    auto outcome = std::make_shared<Outcome>();
    GitService::Job j = job({"fetch"}, outcome);
    j.timeoutMs = 1000;
    svc.enqueue(j);
    QVERIFY(waitFor([&] { return outcome->called; }, 10000));
    QCOMPARE(outcome->err, QStringLiteral("git timed out."));
    const qint64 pid = WorkspaceFixture::readFile(pidFile).trimmed().toLongLong();
    QVERIFY(pid > 0);
    QVERIFY(waitFor([pid] { return gone(pid); }, 5000));
}

void TstGitQueue::deletedWithJobsQueued()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    PathGuard path(fx.outsidePath("bin"));
    const QString started = fx.outsidePath("started");
    writeFakeGit(fx.outsidePath("bin"), "touch '" + started.toLocal8Bit() + "'\nsleep 30\n");
    auto svc = std::make_unique<GitService>(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy busy(svc.get(), &GitService::busyChanged);
    QSignalSpy finished(svc.get(), &GitService::operationFinished);
    QSignalSpy changed(svc.get(), &GitService::snapshotChanged);
    int doneCalls = 0;
    for (int i = 0; i < 3; ++i) {
        GitService::Job j = job({"x"});
        j.done = [&doneCalls](bool, const QString &, const QString &) { ++doneCalls; };
        svc->enqueue(j);
    }
    QVERIFY(waitFor([&] { return QFile::exists(started); }, 10000));
    const qsizetype busyBefore = busy.size();
    svc.reset();
    QTest::qWait(100);
    QCOMPARE(doneCalls, 0);
    QCOMPARE(busy.size(), busyBefore);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(changed.size(), 0);
}

QTEST_MAIN(TstGitQueue)
#include "tst_git_queue.moc"
