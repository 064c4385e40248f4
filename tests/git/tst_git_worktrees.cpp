/*
 * Tests how GitService creates worktrees under a count limit and a size cap, prunes them at an
 * interval, and looks after a workspace's repository in the background. Preferences are set first,
 * then the service is built on a real repository and called, and the test waits for
 * operationFinished. Pruning sends no such signal, so there the marker file it stamps is watched
 * instead. A limit of 0 is off, which lets a test try one limit alone. The git call log and the
 * recording file backend show how a result was reached, not just what it was.
 */
#include "git/GitService.h"

#include "support/FailingFileBackend.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using namespace TestSupport;

namespace {

// The exit code tells something only when git started and was not stopped by the time limit, so
// all three are checked.
bool gitOk(const QString &dir, const QStringList &args)
{
    const ProcessResult r = GitTestRepo::git(dir, args);
    return r.started && !r.timedOut && r.exitCode == 0;
}

// Growing a file with resize() writes no data, so on file systems with sparse files a 2 GiB file
// takes almost no space yet reports its full size. An existing file is emptied first.
bool sparse(const QString &path, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

} // namespace

// The tests share no members: each builds the fixture, settings and service it needs, so one can
// be run alone after initTestCase.
class TstGitWorktrees : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void countLimit_data();
    void countLimit();
    void sizeCap_data();
    void sizeCap();
    void walkStopsAfter80000Files();
    void addArguments_data();
    void addArguments();
    void prune_data();
    void prune();
    void noWorkspace();
    void throughFileBackend();
    void upkeepOffTheWindowThread();
    void upkeepLeavesAFolderThatIsNoRepository();
};

void TstGitWorktrees::initTestCase()
{
    QVERIFY(GitTestRepo::setUpEnvironment());
}

void TstGitWorktrees::countLimit_data()
{
    QTest::addColumn<int>("max");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("countReads");
    // The main working tree counts as well: with three linked ones there are four. A limit of 4 is
    // thus already reached, while 5 leaves room for one more. With 0 the worktrees are not even
    // listed.
    QTest::newRow("four of four") << 4 << true << 1;
    QTest::newRow("five allowed") << 5 << false << 1;
    QTest::newRow("no limit") << 0 << false << 0;
}

void TstGitWorktrees::countLimit()
{
    QFETCH(int, max);
    QFETCH(bool, refused);
    QFETCH(int, countReads);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    settings->setPreference("worktree_max_count", max);
    // Turns the size cap off, so a refusal can come only from the count.
    settings->setPreference("worktrees_global_max_size_gb", 0);
    QVERIFY(GitTestRepo::init(fx.root()));
    // Each worktree gets its own branch, because git does not check out one branch in two
    // worktrees.
    for (int i = 1; i <= 3; ++i)
        QVERIFY(gitOk(fx.root(), {"worktree", "add", "-q", "-b", QString("w%1").arg(i),
                                  fx.outsidePath(QString("wt%1").arg(i))}));
    // Made after the three additions above, so they do not appear in the log.
    GitCallLog calls(fx.outsidePath("calls.log"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    const QString target = fx.outsidePath("new-wt");
    svc.createWorktree(target, QString());
    // The checks run elsewhere: nothing is answered before the call returns.
    QCOMPARE(finished.size(), 0);
    QVERIFY(waitForSignals(finished, 1, 20000));
    // The log also holds the "worktree add" of a permitted creation. With a limit of 5 there is
    // one "list" and one "add", and only the first is counted.
    int reads = 0;
    for (const QStringList &c : calls.callsOf("worktree"))
        reads += c.contains("list") ? 1 : 0;
    QCOMPARE(reads, countReads);
    if (refused) {
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        // The first argument is the success flag, the second the message. A refusal must also
        // leave nothing at the target path.
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("Worktree limit reached (4)."));
        QVERIFY(!QFile::exists(target));
    } else {
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
        // Only the beginning is compared, as more text may follow the path. README in the target
        // shows that files were really checked out there.
        QVERIFY(finished.at(0).at(1).toString().startsWith("Created worktree at " + target + "."));
        QVERIFY(QFile::exists(target + "/README"));
    }
}

void TstGitWorktrees::sizeCap_data()
{
    QTest::addColumn<qint64>("extra");
    QTest::addColumn<bool>("refused");
    // The cap itself is still allowed; only more than 1 GB, here 2^30 bytes, is refused.
    QTest::newRow("exactly 1 GB") << qint64(0) << false;
    QTest::newRow("one byte over") << qint64(1) << true;
}

void TstGitWorktrees::sizeCap()
{
    QFETCH(qint64, extra);
    QFETCH(bool, refused);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    settings->setPreference("worktree_max_count", 0);
    settings->setPreference("worktrees_global_max_size_gb", 1);
    QVERIFY(GitTestRepo::init(fx.root()));
    // Read from disk because README counts towards the total and the sizes below must add up to
    // the byte.
    const qint64 readme = QFileInfo(fx.path("README")).size();
    QVERIFY(fx.mkdir("big"));
    QVERIFY(sparse(fx.path("big/a.bin"), (qint64(1) << 29)));
    // The sum is README + 2^29 + (2^29 - README + extra) = 2^30 + extra, so the two rows differ by
    // a single byte. The ".git" folder does not disturb it, being hidden.
    QVERIFY(sparse(fx.path("big/b.bin"), (qint64(1) << 29) - readme + extra));
    // Hidden entries do not count.
    QVERIFY(sparse(fx.path(".hidden.bin"), qint64(1) << 31));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.createWorktree(fx.outsidePath("wt"), QString());
    QCOMPARE(finished.size(), 0);
    QVERIFY(waitForSignals(finished, 1, 30000));
    if (refused) {
        QCOMPARE(finished.at(0).at(1).toString(),
                 QStringLiteral("Repository is larger than the worktree size cap (1 GB)."));
    } else {
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
    }
}

// Only the first 80000 files are weighed: one file more than that, however large, passes.
void TstGitWorktrees::walkStopsAfter80000Files()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    settings->setPreference("worktree_max_count", 0);
    settings->setPreference("worktrees_global_max_size_gb", 1);
    QVERIFY(GitTestRepo::init(fx.root()));
    // Kept out of git's way, so refreshes stay quick; the walk still sees the folder.
    QVERIFY(WorkspaceFixture::writeFile(fx.path(".git/info/exclude"), "/many/\n"));
    QVERIFY(fx.mkdir("many"));
    // Walked in name order after the root's "README": 79999 empty files, then "zz.bin"
    // as file 80001.
    for (int i = 1; i <= 79999; ++i) {
        // Padding to five digits makes name order equal to number order, from f00001 to f79999,
        // and puts all of them before "zz.bin".
        QFile f(fx.path(QStringLiteral("many/f%1").arg(i, 5, 10, QLatin1Char('0'))));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Twice the cap, so the outcome depends only on whether this file is reached.
    QVERIFY(sparse(fx.path("many/zz.bin"), qint64(1) << 31));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.createWorktree(fx.outsidePath("wt"), QString());
    QVERIFY(waitForSignals(finished, 1, 60000));
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));

    // One small file less makes the large one file 80000, which is weighed.
    QVERIFY(QFile::remove(fx.path("many/f00001")));
    // Needs a new path, since the first call has already made "wt". The spy is not cleared, so
    // this answer is its second entry.
    svc.createWorktree(fx.outsidePath("wt2"), QString());
    QVERIFY(waitForSignals(finished, 2, 60000));
    QCOMPARE(finished.at(1).at(1).toString(),
             QStringLiteral("Repository is larger than the worktree size cap (1 GB)."));
}

void TstGitWorktrees::addArguments_data()
{
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QStringList>("middle");
    // Blanks are trimmed, and an empty name adds no "-b". Git then names the branch after the last
    // part of the path.
    QTest::newRow("blank branch") << "  " << QStringList{};
    QTest::newRow("padded branch") << " topic " << QStringList{"-b", "topic"};
}

void TstGitWorktrees::addArguments()
{
    QFETCH(QString, branch);
    QFETCH(QStringList, middle);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    // With no count limit the worktrees are not listed first, so the first "worktree" call in the
    // log is the addition itself.
    settings->setPreference("worktree_max_count", 0);
    settings->setPreference("worktrees_global_max_size_gb", 0);
    QVERIFY(GitTestRepo::init(fx.root()));
    GitCallLog calls(fx.outsidePath("calls.log"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    const QString target = fx.outsidePath("wt");
    svc.createWorktree(target, branch);
    QVERIFY(waitForSignals(finished, 1, 20000));
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
    // The first four logged arguments come before the subcommand and are skipped; another option
    // there would shift this comparison. value(0) gives an empty list when nothing was logged, so
    // the test fails instead of crashing.
    QCOMPARE(calls.callsOf("worktree").value(0).mid(4),
             (QStringList{"worktree", "add"} + middle + QStringList{target}));
}

void TstGitWorktrees::prune_data()
{
    QTest::addColumn<int>("hours");
    QTest::addColumn<QString>("marker"); // "-23" hours ago, "garbage", or empty: none
    QTest::addColumn<bool>("prunes");
    // With an interval of 24 hours a marker 23 hours old is not yet due and one 25 hours old is.
    // An unreadable or missing marker counts as due, but an interval of 0 turns pruning off even
    // without a marker.
    QTest::newRow("23 h") << 24 << "-23" << false;
    QTest::newRow("25 h") << 24 << "-25" << true;
    QTest::newRow("garbage") << 24 << "garbage" << true;
    QTest::newRow("no marker") << 24 << QString() << true;
    QTest::newRow("interval 0") << 0 << QString() << false;
}

void TstGitWorktrees::prune()
{
    QFETCH(int, hours);
    QFETCH(QString, marker);
    QFETCH(bool, prunes);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    settings->setPreference("worktree_cleanup_interval_hours", hours);
    QVERIFY(GitTestRepo::init(fx.root()));
    const QString markerPath = ".git/vorlix-worktree-prune";
    QByteArray before;
    // Sets what the marker holds beforehand. "-23" becomes -82800 seconds from now, written as ISO
    // text in UTC. Empty means that no file is written, and `before` stays empty for the
    // comparisons below.
    if (marker == "garbage")
        before = "not a time";
    else if (!marker.isEmpty())
        before = QDateTime::currentDateTimeUtc()
                     .addSecs(marker.toLongLong() * 3600)
                     .toString(Qt::ISODate)
                     .toUtf8();
    if (!before.isEmpty())
        fx.write(markerPath, before);
    GitCallLog calls(fx.outsidePath("calls.log"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.pruneWorktreesIfDue();
    if (prunes) {
        // The marker changes once the prune has been done, so this waits for the whole operation.
        // An old time, garbage and a missing file all differ from a new stamp.
        QVERIFY(waitFor([&] { return fx.read(markerPath) != before; }, 20000));
        const QDateTime stamped =
            QDateTime::fromString(QString::fromUtf8(fx.read(markerPath)), Qt::ISODate);
        QVERIFY(stamped.isValid());
        // The new stamp has to be the present time; a minute is left for a slow run.
        QVERIFY(qAbs(stamped.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QCOMPARE(calls.callsOf("worktree").value(0).mid(4), (QStringList{"worktree", "prune"}));
    } else {
        // Nothing signals that no prune happened, so a wrongly started one gets a short while to
        // show up in the log.
        QTest::qWait(300);
        QCOMPARE(calls.callsOf("worktree").size(), 0);
        QCOMPARE(fx.read(markerPath), before);
    }
    // Pruning is background work: whether it ran or not, no result is announced.
    QCOMPARE(finished.size(), 0);
}

void TstGitWorktrees::noWorkspace()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    GitService svc(nullptr, fx.bus(), TestSupport::looseWatch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.createWorktree("/tmp/x", QString());
    // Without a workspace there is nothing to check elsewhere, so the answer comes inside the call
    // and no wait is needed.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("Open a folder first."));
}

// The marker, the size walk and the untracked discard use the workspace's backend.
void TstGitWorktrees::throughFileBackend()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    settings->setPreference("worktree_max_count", 0);
    // A cap has to be set here, or there would be no size to measure and no walk to see in the
    // backend's list.
    settings->setPreference("worktrees_global_max_size_gb", 1);
    settings->setPreference("worktree_cleanup_interval_hours", 24);
    QVERIFY(GitTestRepo::init(fx.root()));
    fx.write("sub/u.txt", "u\n");
    // Installed before the service is built, so its file access is recorded from the start.
    FailingFileBackend *backend = fx.installFailingBackend();
    QVERIFY(backend);
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    // Loads a snapshot first. The new folder is untracked as a whole, and "sub/" is the form in
    // which it is passed to discard() below.
    QVERIFY(svc.refreshBlocking(30000));
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.pruneWorktreesIfDue();
    QVERIFY(waitFor([&] { return fx.exists(".git/vorlix-worktree-prune"); }, 20000));
    svc.createWorktree(fx.outsidePath("wt"), QString());
    QVERIFY(waitForSignals(finished, 1, 20000));
    svc.discard({"sub/"});
    // Checked straight after the call, so the folder has to be gone by the time discard() returns.
    QVERIFY(!fx.exists("sub"));
    // Each check stands for one operation: the marker for the prune, the listing of the root for
    // the size walk, and "sub" for the discard.
    const QString calls = backend->calls().join('\n');
    QVERIFY2(calls.contains("vorlix-worktree-prune"), qPrintable(calls));
    QVERIFY2(calls.contains("list " + fx.root()), qPrintable(calls));
    QVERIFY2(calls.contains(fx.path("sub")), qPrintable(calls));
}

// Each backend call of the upkeep is held in turn; the window's thread goes on meanwhile, which
// it could not if the call ran there.
void TstGitWorktrees::upkeepOffTheWindowThread()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    settings->setPreference("worktree_cleanup_interval_hours", 24);
    QVERIFY(GitTestRepo::init(fx.root()));
    FailingFileBackend *backend = fx.installFailingBackend();
    QVERIFY(backend);
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    using Op = FailingFileBackend::Op;
    const QString marker = fx.path(".git/vorlix-worktree-prune");
    // Both holds are set before the upkeep starts, or its calls could slip past them.
    backend->holdOn(Op::Stat, fx.path(".git"));
    backend->holdOn(Op::Write, marker);
    svc.runWorkspaceUpkeep();
    QTRY_VERIFY_WITH_TIMEOUT(backend->isWaiting(Op::Stat), 10000);
    backend->release(Op::Stat);
    // The marker is stamped once the prune has run.
    QTRY_VERIFY_WITH_TIMEOUT(backend->isWaiting(Op::Write), 20000);
    // While the write is held no marker may exist, which shows that nothing else wrote it by
    // another way.
    QVERIFY(!fx.exists(".git/vorlix-worktree-prune"));
    backend->release(Op::Write);
    QTRY_VERIFY_WITH_TIMEOUT(fx.exists(".git/vorlix-worktree-prune"), 10000);
    // The upkeep also adds an entry to the repository's own exclude file, again through the
    // backend. The ".gitignore", which would show up as a change to the user's files, must not be
    // created.
    QTRY_VERIFY_WITH_TIMEOUT(fx.read(".git/info/exclude").contains("vorlix"), 10000);
    const QStringList calls = backend->calls();
    QVERIFY2(calls.contains("write " + fx.path(".git/info/exclude")), qPrintable(calls.join('\n')));
    QVERIFY(!fx.exists(".gitignore"));
}

void TstGitWorktrees::upkeepLeavesAFolderThatIsNoRepository()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    settings->setPreference("worktree_cleanup_interval_hours", 24);
    // No repository is made in this fixture, so the upkeep has nothing to prune and no exclude
    // file to extend.
    GitCallLog calls(fx.outsidePath("calls.log"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    svc.runWorkspaceUpkeep();
    // The checks end on the pool; a prune they asked for would be queued on this thread.
    for (int round = 0; round < 3; ++round) {
        // Each round lets the pool finish and then runs what it queued on this thread. If that
        // starts more work on the pool, the next round waits for it as well.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QTest::qWait(50);
    }
    // The upkeep must neither turn a plain folder into a repository nor leave files in it.
    QVERIFY(!fx.exists(".git"));
    QVERIFY(!fx.exists(".gitignore"));
    QCOMPARE(calls.callsOf("worktree").size(), 0);
}

QTEST_MAIN(TstGitWorktrees)
#include "tst_git_worktrees.moc"
