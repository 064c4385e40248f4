/*
 * Runs GitService against real git repositories and checks which changes make it publish a new
 * snapshot, and how often. A test makes its repository, builds the service on the fixture's
 * workspace, bus and watch, causes a change through git, bash or the event bus, and then counts
 * snapshotChanged or polls snapshot(). Where a folder is opened anew, openAndSettle runs first and
 * the spy or call log is made after it, so refreshes from opening stay out of the counts. A test
 * that writes into the working tree from bash waits with watchesTree beforehand, since the walk
 * that sets up the watch ends later.
 */
#include "git/GitService.h"

#include "core/EventBus.h"
#include "workspace/WorkspaceWatch.h"
#include "workspace/FileNameBytes.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace TestSupport;

namespace {

// Opens `root` again so the service hears a workspace change, and waits for the
// refresh that follows.
bool openAndSettle(WorkspaceFixture &fx, GitService &svc, const QString &root)
{
    // The fixture opened its folder before the repository was made in it: opened anew, the
    // workspace's watch walks the tree as it is now.
    fx.workspace()->close();
    // Made after close(), so a signal sent while closing is not counted. The two signals waited
    // for below are the empty snapshot that open() publishes and then the one read from the
    // repository; more than two also pass.
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    if (!fx.workspace()->open(root).ok)
        return false;
    return waitFor([&] { return changed.size() >= 2; }, 20000);
}

// Another program's change: a shell line run in `dir`.
bool shell(const QString &dir, const QString &line)
{
    // The line reaches bash as one argument, so redirections, && and $'...' quoting are bash's to
    // interpret and need no escaping beyond that of the C++ literal.
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), line});
    // False on a failed start, a timeout, a crash or a non-zero exit. In a line joined by && one
    // failing part therefore fails the whole call.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Paths must match exactly. A folder that is untracked as a whole is listed with a slash at the
// end, so callers look for "sub/" and not "sub".
bool lists(const QList<GitFileEntry> &entries, const QString &path)
{
    return std::any_of(entries.cbegin(), entries.cend(),
                       [&](const GitFileEntry &entry) { return entry.path == path; });
}

// The service watches these folders of the working tree (the walk ends off this thread).
bool watchesTree(const GitService &svc, const QStringList &folders)
{
    // The list is fetched anew at each poll because the walk fills it later. Other watched folders
    // may be present too; only the given ones must be. A write made before this holds could go
    // unnoticed, so tests wait here first.
    return waitFor([&] {
        const QStringList watched = svc.workTreeFolders();
        return std::all_of(folders.cbegin(), folders.cend(),
                           [&](const QString &f) { return watched.contains(f); });
    }, 20000);
}

// Waits for `count` snapshots, then a little longer to catch any extra one.
int settledCount(QSignalSpy &spy, int count)
{
    // The result is dropped on purpose: after a timeout the spy holds fewer than `count`, and the
    // caller's comparison fails showing both numbers. The extra wait runs the event loop, so a
    // surplus signal still reaches the spy.
    waitForSignals(spy, count, 20000);
    QTest::qWait(1200);
    return int(spy.size());
}

} // namespace

// Qt Test runs the private slots as tests, initTestCase first. A slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row with a new fixture,
// repository and service.
class TstGitWatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void commitInTerminal();
    void linkedWorktree();
    void busEvents_data();
    void busEvents();
    void switchPublishesEmptyFirst();
    void backgroundFetch_data();
    void backgroundFetch();
    void walkFolders();
    void outsideChanges_data();
    void outsideChanges();
    void folderMadeLater();
    void rawNamedFolder();
    void ignoredChangesRefreshNothing();
    void burstRefreshesOnce_data();
    void burstRefreshesOnce();
};

void TstGitWatch::initTestCase()
{
    // Has to come before the first git call. If it fails, Qt Test skips the other tests.
    QVERIFY(GitTestRepo::setUpEnvironment());
}

void TstGitWatch::commitInTerminal()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    // Declared after the fixture, so it is destroyed first, while the workspace, bus and watch it
    // was given still exist.
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(openAndSettle(fx, svc, fx.root()));
    const QString index = fx.path(".git/index");
    QVERIFY(svc.watchedPaths().contains(index));
    QVERIFY(svc.watchedPaths().contains(fx.path(".git/HEAD")));
    // Counting starts here. The commit touches the working tree, the index and the branch, and all
    // of that has to arrive as one snapshot.
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    QVERIFY(GitTestRepo::commit(fx.root(), "a.txt", "a\n", "Second"));
    QCOMPARE(settledCount(changed, 1), 1);
    QCOMPARE(svc.snapshot().recent.value(0).subject, QStringLiteral("Second"));
    // git replaced "index" by a rename; the watch follows the new file.
    QVERIFY(svc.watchedPaths().contains(index));
    // Emptied so the second commit is counted from zero. That commit would go unseen if the watch
    // had stayed on the index file replaced by the first.
    changed.clear();
    QVERIFY(GitTestRepo::commit(fx.root(), "b.txt", "b\n", "Third"));
    QCOMPARE(settledCount(changed, 1), 1);
    QCOMPARE(svc.snapshot().recent.value(0).subject, QStringLiteral("Third"));
}

void TstGitWatch::linkedWorktree()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    const QString linked = fx.outsidePath("linked");
    QCOMPARE(GitTestRepo::git(fx.root(), {"worktree", "add", "-q", linked}).exitCode, 0);
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(openAndSettle(fx, svc, linked));
    // In a linked worktree ".git" is a file that points to the main repository, so there is no
    // index or HEAD below it to watch. Comparing the whole list also shows that no path of the
    // main repository is in it.
    QCOMPARE(svc.watchedPaths(), QStringList{linked + "/.git"});
    QVERIFY(svc.snapshot().isRepo);
}

void TstGitWatch::busEvents_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("payload");
    QTest::newRow("written") << "workspace.file_written" << QJsonObject{{"path", "x"}};
    // A write that comes from an accept must refresh just like any other write.
    QTest::newRow("written, from accept")
        << "workspace.file_written" << QJsonObject{{"path", "x"}, {"from_accept", true}};
    QTest::newRow("staged") << "workspace.file_staged" << QJsonObject{{"path", "x"}};
}

void TstGitWatch::busEvents()
{
    QFETCH(QString, type);
    QFETCH(QJsonObject, payload);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    fx.bus()->publish(QStringLiteral("workspace.other"), QString(), payload);
    // Published twice with no return to the event loop in between: the two requests have to end in
    // one snapshot. No folder is opened here, so the event is what prompts the read that finds the
    // repository.
    fx.bus()->publish(type, QString(), payload);
    fx.bus()->publish(type, QString(), payload);
    QCOMPARE(settledCount(changed, 1), 1);
    QVERIFY(svc.snapshot().isRepo);
}

void TstGitWatch::switchPublishesEmptyFirst()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    const QString other = fx.outsidePath("other");
    QVERIFY(GitTestRepo::init(other));
    QVERIFY(GitTestRepo::commit(other, "o.txt", "o\n", "Other"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(openAndSettle(fx, svc, fx.root()));
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    QVERIFY(fx.workspace()->open(other).ok);
    // Checked with no wait, so this first signal must be sent before open() returns. Until the new
    // repository is read, nothing of the old one may be left on show.
    QCOMPARE(changed.size(), 1);
    // The spy keeps arguments as QVariant: first signal, first argument. The snapshot says that a
    // folder is open and git is there, but claims no repository yet.
    const GitSnapshot empty = changed.at(0).at(0).value<GitSnapshot>();
    QVERIFY(empty.workspaceOpen && empty.gitAvailable && !empty.isRepo);
    QVERIFY(empty.recent.isEmpty());
    QVERIFY(waitForSignals(changed, 2, 20000));
    QCOMPARE(svc.snapshot().recent.value(0).subject, QStringLiteral("Other"));
    QVERIFY(svc.watchedPaths().contains(other + "/.git/index"));
    // The old repository's paths have to be dropped, or its changes would still refresh the new
    // workspace.
    QVERIFY(!svc.watchedPaths().contains(fx.path(".git/index")));
}

void TstGitWatch::backgroundFetch_data()
{
    QTest::addColumn<bool>("upstream");
    QTest::newRow("with upstream") << true;
    QTest::newRow("without upstream") << false;
}

void TstGitWatch::backgroundFetch()
{
    QFETCH(bool, upstream);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    if (upstream) {
        QString error;
        QVERIFY2(GitTestRepo::cloneAheadBehind(fx.outsidePath("origin.git"), fx.root(),
                                               fx.outsidePath("scratch"), 0, 1, &error),
                 qPrintable(error));
    } else {
        QVERIFY(GitTestRepo::init(fx.root()));
    }
    // Made before the service, so that the service's first git call is logged too.
    GitCallLog calls(fx.outsidePath("calls.log"));
    QVERIFY(calls.isValid());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    QVERIFY(svc.refreshBlocking(20000));
    // With an upstream, the fetch's own refresh follows; it does not fetch again.
    QCOMPARE(settledCount(changed, upstream ? 2 : 1), upstream ? 2 : 1);
    QCOMPARE(calls.callsOf("fetch").size(), upstream ? 1 : 0);
    // The guard keeps at(0) off an empty list. Only the last two arguments are compared, whatever
    // options precede them: for a call of six arguments, mid(4) leaves "fetch" and "--prune".
    if (upstream)
        QCOMPARE(calls.callsOf("fetch").at(0).mid(calls.callsOf("fetch").at(0).size() - 2),
                 (QStringList{"fetch", "--prune"}));
}

// Only folders git would look into are watched: not ".git", nothing ignored (by a
// ".gitignore" at any depth or the repository's exclude file), no nested repository, no link.
void TstGitWatch::walkFolders()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    const QString root = fx.root();
    // With no repository and no subfolder yet, the walk gives the root alone. The second argument
    // limits how many folders are returned.
    QCOMPARE(WorkspaceWatch::walkFolders(root, 100), QStringList{root});
    QVERIFY(GitTestRepo::init(root));
    fx.write(".gitignore", "build/\n");
    fx.write(".git/info/exclude", "node/\n");
    // "build", "node" and "docs/gen" are each ignored by a different file. "src/deep" shows that
    // the walk descends, and ".hidden" that a leading dot does not exclude a folder.
    for (const char *folder : {"src/deep", "build/obj", "node/lib", ".hidden", "docs/gen"})
        QVERIFY(fx.mkdir(folder));
    fx.write("docs/.gitignore", "gen/\n");
    QVERIFY(GitTestRepo::init(fx.path("nested")));
    // The link leads out of the root; following it would watch folders that do not belong to this
    // repository.
    QVERIFY(QFile::link(fx.outsideRoot(), fx.path("link")));
    const QStringList walked = WorkspaceWatch::walkFolders(root, 100);
    QCOMPARE(walked.value(0), root);
    const QSet<QString> expected{root, fx.path("src"), fx.path("src/deep"), fx.path(".hidden"),
                                 fx.path("docs")};
    QCOMPARE(QSet<QString>(walked.cbegin(), walked.cend()), expected);
    // The set comparison above ignores order and hides duplicates; equal sizes rule the duplicates
    // out.
    QCOMPARE(walked.size(), expected.size());
    // Cut short, a folder never comes without the one that holds it.
    const QStringList cut = WorkspaceWatch::walkFolders(root, 3);
    // Five folders qualify, so a limit of 3, root included, really cuts. A result of root,
    // "src/deep" and ".hidden" would fail below because "src" is missing.
    QCOMPARE(cut.size(), 3);
    for (const QString &folder : cut)
        QVERIFY2(folder == root || cut.contains(QFileInfo(folder).path()), qPrintable(folder));
}

// Another program changes the working tree: the snapshot follows with nobody asking.
void TstGitWatch::outsideChanges_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("untracked");
    QTest::newRow("append to a tracked file") << "echo more >> README" << "README" << false;
    QTest::newRow("file in a subfolder") << "echo '// x' >> src/main.c" << "src/main.c" << false;
    QTest::newRow("new file") << "echo x > notes.txt" << "notes.txt" << true;
    // Git reports a wholly untracked folder as one entry, so the expected path is "sub/" and not
    // the file inside.
    QTest::newRow("new folder with a file") << "mkdir -p sub/deep && echo x > sub/deep/n.txt" << "sub/"
                                            << true;
    QTest::newRow("removed file") << "rm README" << "README" << false;
    QTest::newRow("mode change") << "chmod +x src/main.c" << "src/main.c" << false;
}

void TstGitWatch::outsideChanges()
{
    QFETCH(QString, line);
    QFETCH(QString, path);
    QFETCH(bool, untracked);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    QVERIFY(GitTestRepo::commit(fx.root(), "src/main.c", "int main;\n", "Source"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(openAndSettle(fx, svc, fx.root()));
    QVERIFY(watchesTree(svc, {fx.root(), fx.path("src")}));
    // Starting clean matters: an entry found later can then come only from the shell line.
    QVERIFY(svc.snapshot().unstaged.isEmpty() && svc.snapshot().untracked.isEmpty());
    QVERIFY(shell(fx.root(), line));
    // The `untracked` column picks the list to search. Removed files and mode changes belong to
    // tracked files, so they are expected in the unstaged one.
    QVERIFY2(waitFor([&] {
        const GitSnapshot s = svc.snapshot();
        return lists(untracked ? s.untracked : s.unstaged, path);
    }, 20000), qPrintable(line));
}

// A folder made after the watch began is watched too: a later write into a file there shows.
void TstGitWatch::folderMadeLater()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(openAndSettle(fx, svc, fx.root()));
    QVERIFY(watchesTree(svc, {fx.root()}));
    QVERIFY(shell(fx.root(), "mkdir -p later/inner && echo a > later/inner/a.txt"));
    // Both folders are made by one command, so "inner" may exist before "later" is watched. The
    // service has to look inside a new folder and not rely on hearing of each one.
    QVERIFY(watchesTree(svc, {fx.path("later"), fx.path("later/inner")}));
    QVERIFY(waitFor([&] { return lists(svc.snapshot().untracked, "later/"); }, 20000));
    // Once in the index, the file is listed by its full path instead of under "later/".
    QVERIFY(shell(fx.root(), "git add later/inner/a.txt"));
    QVERIFY(waitFor([&] { return lists(svc.snapshot().staged, "later/inner/a.txt"); }, 20000));
    // This write changes nothing but the file's content, so it is noticed only if the watch on
    // "later/inner" works. The file is then both staged and unstaged.
    QVERIFY(shell(fx.root(), "echo b >> later/inner/a.txt"));
    QVERIFY(waitFor([&] { return lists(svc.snapshot().unstaged, "later/inner/a.txt"); }, 20000));
}

// A folder whose name is not UTF-8 is watched by its bytes: a write into a file there shows,
// under the file's own name.
void TstGitWatch::rawNamedFolder()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    // The byte 0xFF cannot occur in valid UTF-8. The doubled backslash leaves \xff for bash, which
    // turns it into that byte.
    QVERIFY(shell(fx.root(), "mkdir $'d\\xff' && echo a > $'d\\xff/f.txt' && git add -A && git commit -qm raw"));
    // Removed through bash, which can name the folder by its raw byte. Declared after the fixture,
    // the guard runs before the fixture is destroyed, also when a check returns early.
    const auto removal = qScopeGuard([&fx] { shell(fx.root(), "rm -rf $'d\\xff'"); });
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(openAndSettle(fx, svc, fx.root()));
    const QString folder = FileNameBytes::decode(QFile::encodeName(fx.root()) + "/d\xff");
    QVERIFY2(watchesTree(svc, {fx.root(), folder}), qPrintable(svc.workTreeFolders().join(u'|')));
    QVERIFY(shell(fx.root(), "echo b >> $'d\\xff/f.txt'"));
    // The slash ends the hex escape. A digit or a letter from a to f straight after \xff would be
    // read as part of it.
    QVERIFY(waitFor([&] { return lists(svc.snapshot().unstaged, FileNameBytes::decode("d\xff/f.txt")); }, 20000));
}

// What git ignores changes nothing the snapshot holds: git is asked, and no refresh follows.
void TstGitWatch::ignoredChangesRefreshNothing()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    QVERIFY(GitTestRepo::commit(fx.root(), ".gitignore", "*.log\nbuild/\n", "Ignore"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(openAndSettle(fx, svc, fx.root()));
    QVERIFY(watchesTree(svc, {fx.root()}));
    // Made once opening has settled, so the counts at the end cover only the two shell lines.
    GitCallLog calls(fx.outsidePath("calls.log"));
    QVERIFY(calls.isValid());
    QVERIFY(shell(fx.root(), "echo x > app.log && mkdir -p build && echo y > build/out.o"));
    // Keeps the two changes apart. If README were changed before this, both could fall into one
    // batch, and the count of two below would not hold.
    QVERIFY(waitFor([&] { return !calls.callsOf("check-ignore").isEmpty(); }, 20000));
    QVERIFY(shell(fx.root(), "echo more >> README"));
    QVERIFY(waitFor([&] { return lists(svc.snapshot().unstaged, "README"); }, 20000));
    // The one status call belongs to README; the ignored files caused none. Each of the two
    // batches was asked about once, which gives two check-ignore calls.
    QCOMPARE(calls.callsOf("status").size(), 1);
    QCOMPARE(calls.callsOf("check-ignore").size(), 2);
}

// A burst of changes by one program is read once, whether its paths are asked about or too
// many for that.
void TstGitWatch::burstRefreshesOnce_data()
{
    QTest::addColumn<int>("touched");
    QTest::newRow("asked about") << 40;
    QTest::newRow("too many to ask") << 600;
}

void TstGitWatch::burstRefreshesOnce()
{
    QFETCH(int, touched);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    // Makes 20 folders of 50 files, 1000 tracked files in all, enough for the larger row.
    QVERIFY(shell(fx.root(), "for d in $(seq 0 19); do mkdir -p d$d; for f in $(seq 0 49); do "
                             "echo $f > d$d/f$f.txt; done; done && git add -A && git commit -qm files"));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(openAndSettle(fx, svc, fx.root()));
    QVERIFY(watchesTree(svc, {fx.root(), fx.path("d0"), fx.path("d19")}));
    GitCallLog calls(fx.outsidePath("calls.log"));
    QVERIFY(calls.isValid());
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    // n counts through all the files and those below `touched` get a line: 40 reaches d0/f0 to
    // d0/f39, while 600 fills d0 to d11.
    QVERIFY(shell(fx.root(), QStringLiteral("n=0; for d in $(seq 0 19); do for f in $(seq 0 49); do "
                                            "[ $n -lt %1 ] && echo more >> d$d/f$f.txt; n=$((n+1)); "
                                            "done; done; true").arg(touched)));
    // The snapshot lists at most 400 unstaged files, so 40 changes show as 40 and 600 as 400.
    const int expected = std::min(touched, 400);
    QVERIFY(waitFor([&] { return svc.snapshot().unstaged.size() == expected; }, 30000));
    // A burst split over two reads would show here as a second snapshot, even though the list
    // above is already complete.
    QCOMPARE(settledCount(changed, 1), 1);
    QCOMPARE(calls.callsOf("status").size(), 1);
}

// The class is declared in a source file, so its generated meta-object code has to be included at
// the end.
QTEST_MAIN(TstGitWatch)
#include "tst_git_watch.moc"
