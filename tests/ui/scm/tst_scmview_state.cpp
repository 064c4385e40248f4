// The Source Control view's chrome in each of its states, over real repositories.

#include "ScmTestKit.h"

#include "fakes/FakeSshServices.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace ScmTestKit;

namespace {

// Brings the Source Control view into one situation after another and compares what it shows with
// fixed texts. The main test is driven by a table: a Setup value picks how the folder, PATH or SSH
// service is prepared, and the list beside it is what describe() must return for the view. The
// other tests click the primary and More buttons, follow the keyboard focus and re-apply the
// texts. The workspace is opened apart from the view and outlives it, so it is closed around each
// test, while the view is built anew.
enum class Setup { None, Remote, GitMissing, Folder, EmptyRepo, Content, Unpushed };

} // namespace

// Lets QTest store a Setup in a data column and QFETCH read it back. The macro specialises a Qt
// template, so it has to stay at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class TestScmViewState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(TestSupport::GitTestRepo::setUpEnvironment()); }
    // QtTest calls this before each data row too, so a row does not start with the folder of the
    // one before.
    void init() { closeWorkspace(); }
    void cleanup() { closeWorkspace(); }

    void states_data()
    {
        QTest::addColumn<Setup>("setup");
        // Compared as a whole list, so the order of the entries counts as much as their text.
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no workspace")
            << Setup::None
            << QStringList{"branch=No workspace (disabled)", "sync=hidden", "summary=hidden",
                           "empty=Open a folder to use source control.", "primary=Open Folder…",
                           "list=hidden", "commitEdit=hidden", "commitRow=hidden"};
        // Differs from the row above only in the empty text and the primary button, which speak of
        // the remote host once SSH is connected.
        QTest::newRow("no workspace, remote")
            << Setup::Remote
            << QStringList{"branch=No workspace (disabled)", "sync=hidden", "summary=hidden",
                           "empty=Open a folder on the remote host to use source control.",
                           "primary=Open Remote Folder…", "list=hidden", "commitEdit=hidden",
                           "commitRow=hidden"};
        QTest::newRow("git missing")
            << Setup::GitMissing
            << QStringList{"branch=Git unavailable (disabled)", "sync=hidden", "summary=hidden",
                           "empty=Git was not found on PATH. Install Git and restart Vorlix.",
                           "primary=hidden", "list=hidden", "commitEdit=hidden", "commitRow=hidden"};
        QTest::newRow("not a repository")
            << Setup::Folder
            << QStringList{"branch=Not a repository (disabled)", "sync=hidden", "summary=hidden",
                           "empty=This folder is not a Git repository.",
                           "primary=Initialize Repository", "list=hidden", "commitEdit=hidden",
                           "commitRow=hidden"};
        // No commit yet, so no history either: nothing to list.
        QTest::newRow("clean repository")
            << Setup::EmptyRepo
            << QStringList{"branch=main", "sync=Publish",
                           "summary=This branch has no remote. Publish to send it to origin.",
                           "empty=You have no pending changes.", "primary=hidden", "list=hidden",
                           "commitEdit=shown", "commitRow=shown"};
        // An untracked file beside the first commit is enough to show the list. Sync still says
        // Publish, as no remote is set.
        QTest::newRow("repository with content")
            << Setup::Content
            << QStringList{"branch=main", "sync=Publish",
                           "summary=This branch has no remote. Publish to send it to origin.",
                           "empty=hidden", "primary=hidden", "list=shown", "commitEdit=shown",
                           "commitRow=shown"};
        // The working tree is clean, yet the list shows because of the outgoing commits. The
        // button gives only the ahead count, ↑2, while the summary also spells out the 0 incoming.
        QTest::newRow("clean, unpushed commits")
            << Setup::Unpushed
            << QStringList{"branch=main", "sync=↑2",
                           "summary=↓ 0 incoming from origin/main   ·   ↑ 2 outgoing to origin/main",
                           "empty=hidden", "primary=hidden", "list=shown", "commitEdit=shown",
                           "commitRow=shown"};
    }

    void states()
    {
        QFETCH(Setup, setup);
        QFETCH(QStringList, expected);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        UiTestKit kit;
        // Stays null except in the Remote row, which is how the end of the test knows whether to
        // run the SSH part.
        FakeSshSessionService *ssh = nullptr;
        // Declared outside the switch so that the guard lives through the checks on the view; one
        // local to its case would be gone at the break.
        std::unique_ptr<TestSupport::PathGuard> noGit;
        QString dir = folder(temp.path(), QStringLiteral("work"));
        switch (setup) {
        case Setup::None:
            break;
        case Setup::Remote:
            // The kit takes over the unique_ptr; the raw pointer it returns is only borrowed, to
            // steer the fake session later.
            ssh = static_cast<FakeSshSessionService *>(
                kit.replace<SshSessionService>(std::make_unique<FakeSshSessionService>()));
            ssh->setConnected(true);
            break;
        case Setup::GitMissing:
            // Set before the folder is opened, so that git is looked for under the changed PATH.
            noGit = std::make_unique<TestSupport::PathGuard>(QString());
            QVERIFY(open(dir));
            break;
        case Setup::Folder:
            QVERIFY(open(dir));
            break;
        case Setup::EmptyRepo:
            // A bare "git init" rather than GitTestRepo::init(), which also makes an initial
            // commit and would give the view history to list.
            QCOMPARE(TestSupport::GitTestRepo::git(dir, {"init", "-q"}).exitCode, 0);
            QVERIFY(open(dir));
            break;
        // The braces are needed: without them the later case labels would jump past the
        // initialisation of the QFile, which C++ forbids.
        case Setup::Content: {
            QVERIFY(TestSupport::GitTestRepo::init(dir));
            QFile file(dir + QStringLiteral("/notes.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("new\n");
            // Closing flushes the text to disk before the folder is opened.
            file.close();
            QVERIFY(open(dir));
            break;
        }
        case Setup::Unpushed: {
            QString error;
            // The 2 and 0 are the commits ahead and behind, which the expected row shows as "↑ 2
            // outgoing" and "↓ 0 incoming".
            QVERIFY2(TestSupport::GitTestRepo::cloneAheadBehind(
                         folder(temp.path(), QStringLiteral("origin.git")), dir,
                         folder(temp.path(), QStringLiteral("scratch")), 2, 0, &error),
                     qPrintable(error));
            QVERIFY(open(dir));
            break;
        }
        }

        SourceControlWidget view(appScmServices());
        view.resize(320, 600);
        view.show();
        // The snapshot arrives some time after the view is built, so the whole description is
        // polled until it matches; states passed through on the way do not fail the test.
        QTRY_COMPARE_WITH_TIMEOUT(describe(view), expected, kSettleMs);
        QCOMPARE(Access::emptyLabel(view)->objectName(), QStringLiteral("mutedLabel"));
        QCOMPARE(Access::primaryButton(view)->objectName(), QStringLiteral("primaryButton"));
        // No git operation was asked for through the view, so there is no outcome for the hint to
        // show.
        QVERIFY(Access::hint(view)->isHidden());
        QCOMPARE(Access::hint(view)->objectName(), QStringLiteral("mutedLabel"));

        if (ssh) {
            // The texts follow the SSH session; its end rebuilds the view.
            ssh->setConnected(false);
            // The fake is marked as disconnected before the signal goes out, so a slot that asks
            // it gets the new state. The checks that follow do not wait, so the view has to change
            // its texts during the emit.
            emit ssh->disconnected();
            QCOMPARE(Access::emptyLabel(view)->text(), QStringLiteral("Open a folder to use source control."));
            QCOMPARE(Access::primaryButton(view)->text(), QStringLiteral("Open Folder…"));
        }
    }

    // The primary button opens a folder without a workspace and makes a repository of a
    // plain folder.
    void primaryButton()
    {
        QTemporaryDir temp;
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        QSignalSpy openFolder(&view, &SourceControlWidget::openFolderRequested);
        QTest::mouseClick(Access::primaryButton(view), Qt::LeftButton);
        // The view only asks for a folder; the workspace stays closed until the test opens one
        // itself.
        QCOMPARE(openFolder.count(), 1);

        const QString dir = folder(temp.path(), QStringLiteral("plain"));
        QVERIFY(open(dir));
        // The same button changes its job with the state. Clicking before the new text is there
        // could still ask for a folder.
        QTRY_COMPARE_WITH_TIMEOUT(Access::primaryButton(view)->text(), QStringLiteral("Initialize Repository"),
                                  kSettleMs);
        QTest::mouseClick(Access::primaryButton(view), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Access::snapshot(view).isRepo, true, kSettleMs);
        QVERIFY(QFileInfo(dir + QStringLiteral("/.git")).isDir());
        // Still 1: the second click made the repository and did not ask for a folder again.
        QCOMPARE(openFolder.count(), 1);
    }

    // Focus goes to the commit box in a repository, to the view itself elsewhere.
    void focusPanel()
    {
        QTemporaryDir temp;
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        view.show();
        QVERIFY(UiTestKit::waitExposed(&view));
        // QApplication::focusWidget() reports a widget only while its window is active.
        view.activateWindow();
        view.focusPanel();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(&view));

        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(open(dir));
        // focusPanel() chooses its target from the state at the time of the call, so the view must
        // already know of the repository.
        QTRY_COMPARE_WITH_TIMEOUT(Access::snapshot(view).isRepo, true, kSettleMs);
        view.focusPanel();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(Access::commitEdit(view)));
    }

    // Without a workspace the More menu only refreshes; a plain folder offers to initialise.
    void moreMenu_data()
    {
        QTest::addColumn<bool>("openFolder");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("no workspace") << false << QStringList{"Refresh"};
        QTest::newRow("not a repository") << true << QStringList{"Refresh", "Initialize Repository"};
    }

    void moreMenu()
    {
        QFETCH(bool, openFolder);
        QFETCH(QStringList, entries);
        QTemporaryDir temp;
        UiTestKit kit;
        if (openFolder)
            QVERIFY(open(folder(temp.path(), QStringLiteral("plain"))));
        SourceControlWidget view(appScmServices());
        view.show();
        // Until the view knows the folder is plain, its menu could lack the entry to initialise.
        if (openFolder)
            QTRY_COMPARE_WITH_TIMEOUT(Access::branchButton(view)->text(), QStringLiteral("Not a repository"),
                                      kSettleMs);
        // Registered before the click, because the click is what opens the menu to be recorded.
        MenuRecord *menu = kit.answerNextMenu(QString());
        QTest::mouseClick(Access::moreButton(view), Qt::LeftButton);
        QTRY_VERIFY(menu->seen);
        QStringList texts;
        for (const MenuRecord::Entry &entry : menu->entries)
            texts << entry.text;
        // Comparing the full list also catches extra entries and a changed order.
        QCOMPARE(texts, entries);
    }

    // A language change re-applies the texts.
    void retranslate()
    {
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        // Blanked first, since the text set at construction would otherwise pass the check even if
        // retranslateUi() did nothing.
        Access::commitButton(view)->setText(QString());
        const int before = Access::rebuildRuns(view);
        view.retranslateUi();
        QCOMPARE(Access::commitButton(view)->text(), QStringLiteral("Commit"));
        QCOMPARE(Access::commitEdit(view)->placeholderText(), QStringLiteral("Message (Ctrl+Enter to commit)"));
        // Exactly one rebuild, and already done when retranslateUi() returns, as no event loop
        // runs in between.
        QCOMPARE(Access::rebuildRuns(view), before + 1);
    }
};

VORLIX_UI_TEST_MAIN(TestScmViewState)
#include "tst_scmview_state.moc"
