// The sync button, its tool tip, the sync summary and the branch label over a clone of a
// local bare origin.

#include "ScmTestKit.h"

#include <QStandardPaths>
#include <QTemporaryDir>

using namespace ScmTestKit;

// Checks what a SourceControlWidget makes of a git snapshot: branch label, sync button, tool tip
// and sync summary. One test builds repositories on disk and waits for the view to settle, one
// slows git down so that an old refresh ends late, and one skips git and emits a snapshot made by
// hand. They share one application and its workspace, so the workspace is closed before and after
// each test. What git reports arrives some time after a folder is opened, hence the waits with a
// time limit.
class TestScmViewSync : public QObject
{
    Q_OBJECT

private slots:
    // If this check fails, Qt Test runs none of the test functions, so no git starts in an
    // environment that was not set up.
    void initTestCase() { QVERIFY(TestSupport::GitTestRepo::setUpEnvironment()); }
    // Qt Test calls this before each data row too, so no row starts with the folder of the row
    // before.
    void init() { closeWorkspace(); }
    void cleanup() { closeWorkspace(); }

    void aheadBehind_data()
    {
        QTest::addColumn<bool>("clone");
        QTest::addColumn<int>("ahead");
        QTest::addColumn<int>("behind");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("label");
        QTest::newRow("in sync") << true << 0 << 0 << "Sync"
                                 << "Pull 0 commits from origin/main\nPush 0 commits to origin/main"
                                 << "↓ 0 incoming from origin/main   ·   ↑ 0 outgoing to origin/main"
                                 << "main";
        QTest::newRow("ahead 2") << true << 2 << 0 << "↑2"
                                 << "Pull 0 commits from origin/main\nPush 2 commits to origin/main"
                                 << "↓ 0 incoming from origin/main   ·   ↑ 2 outgoing to origin/main"
                                 << "main ↑2";
        // One commit is singular and four are plural in the tool tip. The button puts a space
        // between the counts, the branch label does not.
        QTest::newRow("ahead 1, behind 4")
            << true << 1 << 4 << "↓4 ↑1"
            << "Pull 4 commits from origin/main\nPush 1 commit to origin/main"
            << "↓ 4 incoming from origin/main   ·   ↑ 1 outgoing to origin/main" << "main ↓4↑1";
        // The counts are zero as in the first row, so they cannot tell the two apart; the missing
        // upstream turns Sync into Publish.
        QTest::newRow("no upstream, no remote")
            << false << 0 << 0 << "Publish" << "Publish Branch to origin"
            << "This branch has no remote. Publish to send it to origin." << "main";
    }

    void aheadBehind()
    {
        QFETCH(bool, clone);
        QFETCH(int, ahead);
        QFETCH(int, behind);
        QFETCH(QString, button);
        QFETCH(QString, toolTip);
        QFETCH(QString, summary);
        QFETCH(QString, label);
        // Declared before the kit and the view, so the folder is removed after both are gone.
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString work = folder(temp.path(), QStringLiteral("work"));
        if (clone) {
            QString error;
            QVERIFY2(TestSupport::GitTestRepo::cloneAheadBehind(
                         folder(temp.path(), QStringLiteral("origin.git")), work,
                         folder(temp.path(), QStringLiteral("scratch")), ahead, behind, &error),
                     qPrintable(error));
        } else {
            QVERIFY(TestSupport::GitTestRepo::init(work));
        }
        UiTestKit kit;
        QVERIFY(open(work));
        SourceControlWidget view(appScmServices());
        view.show();
        // The label and the button text are waited for. The tool tip and the summary are then
        // compared at once, so they must already be up to date when the button is.
        QTRY_COMPARE_WITH_TIMEOUT(view.branchLabel(), label, kSettleMs);
        QTRY_COMPARE_WITH_TIMEOUT(Access::syncButton(view)->text(), button, kSettleMs);
        QCOMPARE(Access::syncButton(view)->toolTip(), toolTip);
        QCOMPARE(Access::syncSummary(view)->text(), summary);
        // The button carries the bare name; the counts belong to branchLabel().
        QCOMPARE(Access::branchButton(view)->text(), QStringLiteral("main"));
        QCOMPARE(Access::branchButton(view)->toolTip(), QStringLiteral("Select or create a branch"));
    }

    // A refresh that began in the folder open before ends after the switch: what it read
    // there reaches neither the service's snapshot nor the view, which shows the new folder.
    void refreshOfEarlierFolderDropped()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString before = folder(temp.path(), QStringLiteral("before"));
        const QString after = folder(temp.path(), QStringLiteral("after"));
        // Both folders hold a README with the same text, so a leaked entry shows by its absolute
        // path, or by being staged, which is done in the first folder alone.
        for (const QString &dir : {before, after}) {
            QVERIFY(TestSupport::GitTestRepo::init(dir));
            QVERIFY(writeFile(dir + QStringLiteral("/README"), "changed\n"));
        }
        QVERIFY(git(before, {"add", "README"}));
        // git's status in the first folder waits until the test lets it answer.
        const QString started = temp.filePath(QStringLiteral("status-started"));
        // The script waits for this file to appear, so creating it lets the held status go on.
        const QString release = temp.filePath(QStringLiteral("status-release"));
        // Looked up before PathGuard is made, so the script's last line starts the real program
        // and not the script itself.
        const QString realGit = QStandardPaths::findExecutable(QStringLiteral("git"));
        QVERIFY(!realGit.isEmpty());
        // The spaces around $* let "status" match as a whole word anywhere among the arguments.
        // pwd -P prints the folder without symbolic links, so `before` has to be written that way
        // too. The wait ends after 400 turns of 0.05 s, about 20 s, so a failed test leaves no git
        // hanging. Then the real git runs with the arguments unchanged.
        const QByteArray script = "case \" $* \" in *\" status \"*)\n"
                                  "  if [ \"$(pwd -P)\" = '" + before.toLocal8Bit() + "' ]; then\n"
                                  "    : > '" + started.toLocal8Bit() + "'\n"
                                  "    n=0; while [ ! -e '" + release.toLocal8Bit() + "' ] && [ $n -lt 400 ]; do\n"
                                  "      sleep 0.05; n=$((n+1)); done\n"
                                  "  fi;;\n"
                                  "esac\n"
                                  "exec '" + realGit.toLocal8Bit() + "' \"$@\"\n";
        QTemporaryDir bin;
        QVERIFY(!TestSupport::writeFakeGit(bin.path(), script).isEmpty());
        TestSupport::PathGuard path(bin.path());

        UiTestKit kit;
        GitService *service = UiTestKit::app()->gitService();
        QVERIFY(open(before));
        // The marker proves that the first folder's status is running; switching earlier might
        // test nothing.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), kSettleMs);
        QList<GitSnapshot> published;
        connect(service, &GitService::snapshotChanged, this,
                [&published](const GitSnapshot &snapshot) { published << snapshot; });
        QVERIFY(open(after));
        SourceControlWidget view(appScmServices());
        view.show();
        // Released after the switch, so the old status ends while the second folder is the open
        // one.
        QVERIFY(writeFile(release, ""));
        // The row may appear while a refresh still runs, so the enabled button is awaited as well.
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(view, QStringLiteral("README"), QStringLiteral("Changes"))
                                     && Access::refreshButton(view)->isEnabled(),
                                 kSettleMs);
        // The lambda writes to a local list but its receiver is the test object, which lives on,
        // so the connection must end before the list does.
        disconnect(service, &GitService::snapshotChanged, this, nullptr);
        QVERIFY(!published.isEmpty());
        for (const GitSnapshot &snapshot : std::as_const(published)) {
            QVERIFY2(snapshot.staged.isEmpty(), qPrintable(snapshot.staged.value(0).absolutePath));
            for (const GitFileEntry &entry : snapshot.unstaged)
                QCOMPARE(entry.absolutePath, after + QStringLiteral("/README"));
        }
        QVERIFY(!section(view, QStringLiteral("Staged changes")));
    }

    // A repository whose branch the service could not name reads as HEAD.
    void emptyBranchReadsHead()
    {
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        GitSnapshot snapshot;
        snapshot.workspaceOpen = true;
        snapshot.gitAvailable = true;
        snapshot.isRepo = true;
        snapshot.upstream = QStringLiteral("origin/main");
        snapshot.behind = 3;
        snapshot.ahead = 2;
        // Sent until it holds: the service's own first snapshot may still be on its way.
        GitService *git = UiTestKit::app()->gitService();
        // The comma expression runs again at every poll: it sends the snapshot, then reads the
        // button. The snapshot's branch was left empty.
        QTRY_COMPARE((emit git->snapshotChanged(snapshot), Access::branchButton(view)->text()), QStringLiteral("HEAD"));
        QCOMPARE(view.branchLabel(), QStringLiteral("HEAD ↓3↑2"));
        QCOMPARE(Access::syncButton(view)->text(), QStringLiteral("↓3 ↑2"));
    }
};

VORLIX_UI_TEST_MAIN(TestScmViewSync)
#include "tst_scmview_sync.moc"
