/*
 * Tests how GitService keeps Vorlix's own files out of git and how it adds user-chosen paths to an
 * ignore file. Seeding appends a marker line and the missing patterns to the repository's
 * .git/info/exclude, while ignorePath appends anchored entries to .gitignore in the work tree. The
 * tests compare file bytes, ask real git through check-ignore, status and log, and read the
 * operationFinished signal for results. Each test function builds its own workspace fixture and
 * service, so they share just the git environment that initTestCase sets up first.
 */
#include "git/GitIgnoreSeed.h"
#include "git/GitService.h"

#include "support/FailingFileBackend.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>

using namespace TestSupport;

namespace {

const QByteArray kMarker = GitIgnoreSeed::markerComment().toUtf8();
// The order matters: expected files are compared byte for byte, so this must list the patterns in
// the order in which seeding writes them.
const QByteArray kAll = ".vorlix/index/\n.vorlix/debug/\n.vorlix/tool-output/\n.vorlix/generated/\n.vorlix-*.tmp\n";

// Folds a failed start or a timeout into -1, so neither can pass for the 0 or 1 that the tests
// expect from git.
int gitExit(const QString &dir, const QStringList &args)
{
    const ProcessResult r = GitTestRepo::git(dir, args);
    return r.started && !r.timedOut ? r.exitCode : -1;
}

} // namespace

// Qt Test runs initTestCase before the other slots and calls a slot once for each row that its
// _data partner adds.
class TstGitIgnore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void seeding_data();
    void seeding();
    void seedingKeepsInvalidUtf8();
    void seedingNoWorkspace();
    void ignorePathCases_data();
    void ignorePathCases();
    void ignorePathNoWorkspace();
    void escapedEntriesMatchExactly();
    void initRepositorySeeds();
    void earlierGitignoreBlockLeftAlone();
    void openingLeavesTheTreeClean();
    void throughFileBackend();
    void savesNeverStageTheirTemporaries();
};

void TstGitIgnore::initTestCase()
{
    QVERIFY(GitTestRepo::setUpEnvironment());
}

void TstGitIgnore::seeding_data()
{
    // When exists is false the before column is not used: the test removes the info directory
    // instead of writing a file.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("no file") << false << QByteArray() << kMarker + "\n" + kAll;
    // Two line feeds are expected after "build/": the first ends the unfinished line, the second
    // makes the blank line that sets the block apart.
    QTest::newRow("no final line feed")
        << true << QByteArray("build/") << "build/\n\n" + kMarker + "\n" + kAll;
    // Lines count as present after their surrounding blanks and carriage return are trimmed, so
    // just three patterns are added. The old bytes keep their CRLF endings, and the new block uses
    // plain line feeds.
    QTest::newRow("crlf, two present")
        << true << QByteArray("  .vorlix/index/ \r\n.vorlix/debug/\r\n")
        << "  .vorlix/index/ \r\n.vorlix/debug/\r\n\n" + kMarker
               + "\n.vorlix/tool-output/\n.vorlix/generated/\n.vorlix-*.tmp\n";
    // With nothing missing the file stays as it is, and no lone marker is added.
    QTest::newRow("all present, no marker") << true << kAll << kAll;
    // Git would ignore the four directories through ".vorlix/", but presence is decided by
    // comparing whole lines, so the full block is still appended.
    QTest::newRow("broader line does not count")
        << true << QByteArray(".vorlix/\n") << ".vorlix/\n\n" + kMarker + "\n" + kAll;
    // A block written before the temporaries' pattern existed gets that pattern.
    const QByteArray oldBlock = kMarker + "\n.vorlix/index/\n.vorlix/debug/\n.vorlix/tool-output/\n.vorlix/generated/\n";
    // The old block is not edited in place. A second marker follows after a blank line, with only
    // the missing pattern under it.
    QTest::newRow("older block") << true << oldBlock << oldBlock + "\n" + kMarker + "\n.vorlix-*.tmp\n";
}

// The patterns go to the repository's own exclude file; the work tree is not written.
void TstGitIgnore::seeding()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(gitExit(fx.root(), {"init", "-q"}) == 0);
    // Removing the whole info directory, which git init may have filled from its template, makes
    // seeding create the directory as well as the file.
    if (exists)
        fx.write(".git/info/exclude", before);
    else
        QVERIFY(QDir(fx.path(".git/info")).removeRecursively());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QString error = "untouched";
    QVERIFY(svc.ensureVorlixCacheGitignore(&error));
    QCOMPARE(fx.read(".git/info/exclude"), after);
    // A second run finds everything and writes nothing.
    QVERIFY(svc.ensureVorlixCacheGitignore(nullptr));
    QCOMPARE(fx.read(".git/info/exclude"), after);
    QVERIFY(!fx.exists(".gitignore"));
}

void TstGitIgnore::seedingKeepsInvalidUtf8()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    // The bytes ff and fe cannot occur in valid UTF-8. Decoding the file to text and encoding it
    // again would replace them, and the startsWith checks below would fail.
    const char bytes[] = "bad\xff\xfe name\n";
    // The explicit length leaves out the terminating NUL of the array.
    const QByteArray raw(bytes, sizeof(bytes) - 1);
    QVERIFY(gitExit(fx.root(), {"init", "-q"}) == 0);
    fx.write(".git/info/exclude", raw);
    fx.write(".gitignore", raw);
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.ensureVorlixCacheGitignore(nullptr));
    QVERIFY(fx.read(".git/info/exclude").startsWith(raw));
    QCOMPARE(fx.read(".gitignore"), raw);
    svc.ignorePath("x.log");
    QVERIFY(fx.read(".gitignore").startsWith(raw));
    QVERIFY(fx.read(".gitignore").endsWith("\n/x.log\n"));
}

void TstGitIgnore::seedingNoWorkspace()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    // Without a workspace there is no repository to seed, so the call must return false and fill
    // in the error text.
    GitService svc(nullptr, fx.bus(), TestSupport::looseWatch());
    QString error;
    QVERIFY(!svc.ensureVorlixCacheGitignore(&error));
    QCOMPARE(error, QStringLiteral("No workspace open."));
}

void TstGitIgnore::ignorePathCases_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("expected"); // empty: nothing reported
    // The path is trimmed before the comparison and in the message. The existing line has no
    // leading slash yet still counts, so "/build/out" is not added beside it.
    QTest::newRow("present with blanks")
        << QByteArray("a\n  build/out  \n") << " build/out " << QByteArray("a\n  build/out  \n")
        << "build/out is already ignored.";
    // The file holds /a\*b, which is how a*b is stored. Asking again must find that escaped form,
    // while the message shows the path as the user gave it.
    QTest::newRow("escaped form present")
        << QByteArray("/a\\*b\n") << "a*b" << QByteArray("/a\\*b\n") << "a*b is already ignored.";
    QTest::newRow("new, no final line feed")
        << QByteArray("a") << "logs/x.log" << QByteArray("a\n/logs/x.log\n")
        << "Added logs/x.log to .gitignore.";
    QTest::newRow("blank path") << QByteArray("a\n") << "   " << QByteArray("a\n") << QString();
}

void TstGitIgnore::ignorePathCases()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, path);
    QFETCH(QByteArray, after);
    QFETCH(QString, expected);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    fx.write(".gitignore", before);
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    // The result is checked right after the call with no wait, so ignorePath has to write the file
    // and emit its signal before it returns. Argument 0 is the success flag, argument 1 the
    // message.
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.ignorePath(path);
    QCOMPARE(fx.read(".gitignore"), after);
    if (expected.isEmpty()) {
        QCOMPARE(finished.size(), 0);
    } else {
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(finished.at(0).at(1).toString(), expected);
    }
}

void TstGitIgnore::ignorePathNoWorkspace()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    GitService svc(nullptr, fx.bus(), TestSupport::looseWatch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.ignorePath("x");
    QCOMPARE(finished.size(), 0);
}

void TstGitIgnore::escapedEntriesMatchExactly()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    // Written raw, "#n" would be a comment, "!k" a negation and "a*b" a wildcard. The last path is
    // plain and serves to test anchoring.
    for (const char *p : {"#n", "!k", "a*b", "x.log"})
        svc.ignorePath(QString::fromLatin1(p));
    // Exit code 0 from check-ignore means ignored and 1 means not ignored. With --no-index the
    // patterns alone decide, whatever the index holds.
    for (const char *p : {"#n", "!k", "a*b", "x.log"})
        QVERIFY2(gitExit(fx.root(), {"check-ignore", "-q", "--no-index", "--", p}) == 0, p);
    // aXb would match if the star were left unescaped, and deep/x.log would match if the entry
    // lacked its leading slash.
    for (const char *p : {"aXb", "deep/x.log"})
        QVERIFY2(gitExit(fx.root(), {"check-ignore", "-q", "--no-index", "--", p}) == 1, p);
}

void TstGitIgnore::initRepositorySeeds()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.initRepository();
    // The file checks below do not wait again, so seeding must be complete by the time the signal
    // arrives.
    QVERIFY(waitForSignals(finished, 1, 20000));
    QVERIFY(finished.at(0).at(0).toBool());
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("Initialized empty Git repository."));
    QVERIFY(fx.exists(".git"));
    // Only the end is compared, because git's template may put its own text into the exclude file
    // first.
    QVERIFY(fx.read(".git/info/exclude").endsWith("\n\n" + kMarker + "\n" + kAll));
    QVERIFY(!fx.exists(".gitignore"));
}

// A block an earlier version put into the project's ".gitignore" is the user's file now:
// left byte for byte; the exclude file holds every pattern.
void TstGitIgnore::earlierGitignoreBlockLeftAlone()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    QVERIFY(GitTestRepo::init(fx.root()));
    const QByteArray oldBlock = "build/\n\n" + kMarker + "\n.vorlix/index/\n.vorlix/debug/\n";
    fx.write(".gitignore", oldBlock);
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    svc.runWorkspaceUpkeep();
    // Upkeep may finish after the call returns, so the test polls for the last pattern of the
    // block.
    QVERIFY(waitFor([&] { return fx.read(".git/info/exclude").contains(".vorlix-*.tmp"); }, 20000));
    QCOMPARE(fx.read(".gitignore"), oldBlock);
    QVERIFY(fx.read(".git/info/exclude").endsWith(kMarker + "\n" + kAll));
}

// Opening a repository changes nothing git reports, and every pattern still keeps its files
// out: the index, the debug dumps, spilled output, generated files, and a save's temporaries
// at any depth.
void TstGitIgnore::openingLeavesTheTreeClean()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    QVERIFY(GitTestRepo::init(fx.root()));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(fx.workspace()->open(fx.root()).ok);
    svc.runWorkspaceUpkeep();
    QVERIFY(waitFor([&] { return fx.read(".git/info/exclude").contains(".vorlix-*.tmp"); }, 20000));
    // Waits for tasks still running in the global thread pool, so that a late write cannot slip in
    // after the status check.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    // With --untracked-files=all git lists single files inside untracked directories, and empty
    // output means that nothing is changed or untracked.
    QCOMPARE(GitTestRepo::git(fx.root(), {"status", "--porcelain", "--untracked-files=all"}).out, QByteArray());
    const QStringList cached{".vorlix/index/crepe/x", ".vorlix/debug/dump.json", ".vorlix/tool-output/1.txt",
                             ".vorlix/generated/a.png", ".vorlix-ab12.tmp", "sub/.vorlix-cd34.tmp"};
    for (const QString &path : cached) {
        fx.write(path, "x\n");
        QVERIFY2(gitExit(fx.root(), {"check-ignore", "-q", "--", path}) == 0, qPrintable(path));
    }
    QCOMPARE(GitTestRepo::git(fx.root(), {"status", "--porcelain", "--untracked-files=all"}).out, QByteArray());
    // Rules, skills and agents stay for the user to track.
    fx.write(".vorlix/rules/style.md", "x\n");
    // Exit code 1 shows that the patterns name single subdirectories of .vorlix and do not cover
    // the whole directory.
    QCOMPARE(gitExit(fx.root(), {"check-ignore", "-q", "--", ".vorlix/rules/style.md"}), 1);
}

void TstGitIgnore::throughFileBackend()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(gitExit(fx.root(), {"init", "-q"}) == 0);
    fx.write(".gitignore", "a\n");
    // Installed after the setup writes, so the recorded calls come from the service. Finding both
    // paths among them shows that the exclude file and .gitignore are written through the
    // workspace's backend and not directly to disk.
    FailingFileBackend *backend = fx.installFailingBackend();
    QVERIFY(backend);
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.ensureVorlixCacheGitignore(nullptr));
    svc.ignorePath("b");
    const QString calls = backend->calls().join(QLatin1Char('\n'));
    QVERIFY2(calls.contains("write " + fx.path(".git/info/exclude")), qPrintable(calls));
    QVERIFY2(calls.contains("write " + fx.path(".gitignore")), qPrintable(calls));
    QVERIFY(fx.read(".gitignore").endsWith("\n/b\n"));
}

// Commits that stage everything while a file is saved over and over never take in a save's
// temporary, nor one a crash left behind.
void TstGitIgnore::savesNeverStageTheirTemporaries()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    FsTestSettings settings;
    QVERIFY(GitTestRepo::init(fx.root()));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.ensureVorlixCacheGitignore(nullptr));
    // Stands for a temporary left by a crash. The pattern has no slash, so git applies it at any
    // depth, including in sub.
    fx.write("sub/.vorlix-left0ver.tmp", "half\n");
    IFileBackend *backend = fx.workspace()->fileBackend();
    QVERIFY(backend);
    const QString target = fx.path("sub/saved.txt");
    // Large enough that a save's temporary stays a while.
    const QByteArray body(1024 * 1024, 'x');
    std::atomic<int> saved{0};
    std::atomic<bool> failed{false};
    // The writer reports through atomics because a QVERIFY inside the lambda would only return
    // from the lambda, not from the test.
    std::unique_ptr<QThread> writer(QThread::create([&] {
        for (int i = 0; i < 200; ++i) {
            // The appended number makes each save differ from the one before, so later commits
            // have something to take in.
            if (!backend->write(target, body + QByteArray::number(i), IFileBackend::WriteMode::Atomic).ok)
                failed = true;
            ++saved;
        }
    }));
    writer->start();
    int commits = 0;
    // Commits go on while the writer runs, and beyond that until one has succeeded, with 100
    // rounds as the limit. This way a writer that finishes early cannot leave the test without a
    // commit to inspect.
    for (int round = 0; round < 100 && (!writer->isFinished() || commits == 0); ++round) {
        QVERIFY(svc.refreshBlocking(30000));
        // A new spy for each round ensures that argument 0 below belongs to this round's commit.
        QSignalSpy finished(&svc, &GitService::operationFinished);
        svc.commitAll(QStringLiteral("round %1").arg(round));
        QVERIFY(waitForSignals(finished, 1, 30000));
        // A round may fail, for instance when nothing changed since the last commit, so only
        // successes are counted.
        if (finished.at(0).at(0).toBool())
            ++commits;
    }
    QVERIFY(writer->wait(60000));
    QVERIFY(!failed);
    QCOMPARE(saved.load(), 200);
    QVERIFY(commits > 0);
    // The empty format drops the commit headers and leaves just the file names touched by commits
    // on all refs.
    const ProcessResult log = GitTestRepo::git(fx.root(), {"log", "--all", "--name-only", "--format="});
    QCOMPARE(log.exitCode, 0);
    // Guards against an empty pass: the saved file must appear in the history before the absence
    // of temporaries means anything.
    QVERIFY2(log.out.contains("sub/saved.txt"), log.out.constData());
    QVERIFY2(!log.out.contains(".vorlix-"), log.out.constData());
    // The index is checked too, since a temporary could be staged without having reached a commit.
    const ProcessResult staged = GitTestRepo::git(fx.root(), {"ls-files", "--cached"});
    QVERIFY2(!staged.out.contains(".vorlix-"), staged.out.constData());
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_MAIN(TstGitIgnore)
#include "tst_git_ignore.moc"
