// The status line, the output badge on the bottom toggle, and the update entry and button
// as they follow the update service.

#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "fakes/FakeSshServices.h"
#include "fakes/FakeUpdateService.h"
#include "app/VorlixApp.h"
#include "settings/LocaleManager.h"
#include "ui/workbench/WindowServices.h"
#include "core/AppLog.h"
#include "git/GitService.h"
#include "settings/AppSettings.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "ui/editor/EditorArea.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/TopBar.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>

using namespace WindowTestKit;

namespace {

// The label is looked up by object name anywhere below the window, so the window must have been
// built before this is called.
QString statusLine(MainWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"))->text();
}

// The window rebuilds its texts, status line included, on a language change.
void retranslate() { emit UiTestKit::app()->localeManager()->languageApplied(QString()); }

// Buttons of the status bar may share this object name, so the glyph at the start of the text
// picks the right one. A prefix match still finds it when a count follows, as in "◫ 99+". The
// result is null when no button carries the glyph.
QToolButton *bottomToggle(MainWindow &window)
{
    const QList<QToolButton *> toggles =
        window.statusBar()->findChildren<QToolButton *>(QStringLiteral("statusToggleButton"));
    for (QToolButton *toggle : toggles) {
        if (toggle->text().startsWith(QStringLiteral("◫")))
            return toggle;
    }
    return nullptr;
}

// Some process has its working folder in `folder` (or below it).
bool runsIn(const QString &folder)
{
    // Linux lists each process as a numbered folder here. Without /proc the list is empty and the
    // answer is false.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool number = false;
        // Entries that are not plain numbers, such as "self" or "meminfo", belong to no single
        // listed process and are passed over.
        pid.toLongLong(&number);
        if (!number)
            continue;
        // The target is empty when the link cannot be read, for instance because the process ended
        // after the listing, and then it matches no folder.
        const QString cwd = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
        // The added slash keeps "/tmp/first2" from counting as inside "/tmp/first". The link holds
        // a resolved path, so callers must pass a canonical folder.
        if (cwd == folder || cwd.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

// findChild() also returns hidden children, so a test can fetch the button first and then ask
// whether it is hidden.
QToolButton *updateButton(MainWindow &window)
{
    return window.findChild<QToolButton *>(QStringLiteral("updateStatusButton"));
}

// The Help menu's update entry, whatever its label.
QAction *updateEntry(MainWindow &window, const QString &label)
{
    return topBarAction(window, label);
}

// Writes the account straight into the application's settings, with no login request. Both tests
// that use it call it before they build the window, so the first status text already holds the
// account.
void signIn(const QString &fullName, const QString &email)
{
    AppSettings *settings = UiTestKit::settings();
    settings->setAccessToken(QStringLiteral("test-token"));
    settings->setUserId(7);
    settings->setUserFullName(fullName);
    settings->setUserEmail(email);
}

// Clears the same four values that signIn() writes. A value added there has to be cleared here
// too, or the account of one test shows up in the next.
void signOut()
{
    AppSettings *settings = UiTestKit::settings();
    settings->setAccessToken(QString());
    settings->setUserId(0);
    settings->setUserFullName(QString());
    settings->setUserEmail(QString());
}

} // namespace

// The application, its settings and its workspace service outlive a single test, while the kit and
// the window are built anew in each. init() therefore resets the shared state the expected texts
// depend on, and a test that changes more of it has to put that back itself.
class TestStatusLine : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // QtTest calls this before each test function and before each data row, so a test that stopped
    // halfway cannot leave its folder, account or panel state to the next.
    void init()
    {
        // A folder's close ends its git runs: nothing of the test before reports late.
        UiTestKit::app()->workspaceService()->close();
        UiTestKit::settings()->clearRecentWorkspaces();
        // maskedAccount() switches this on and expects plain addresses before that, so each test
        // starts with masking off.
        UiTestKit::settings()->setPreference(QStringLiteral("email_privacy_enabled"), false);
        // The badge is drawn only while the panel is hidden, so the badge tests need this as their
        // starting point.
        UiTestKit::settings()->setBottomPanelVisible(false);
        signOut();
    }

    void emptyWindow()
    {
        // Declared before the window, so the window is destroyed first and the kit only after it.
        // The other tests keep the same order.
        UiTestKit kit;
        // The fake goes in before windowServices() is handed to the window, so the window is built
        // on it. The cast gives the test the fake's own setters.
        auto *ssh = static_cast<FakeSshSessionService *>(
            kit.replace<SshSessionService>(std::make_unique<FakeSshSessionService>()));
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(!window.findChild<SidePanel *>()->sourceControl());
        QCOMPARE(statusLine(window), QStringLiteral("No workspace  ·  Not signed in"));
        ssh->setConnecting(true);
        // The line is rebuilt here explicitly, so the check covers the text for the connecting
        // state and not whether the window notices the change by itself.
        retranslate();
        QCOMPARE(statusLine(window), QStringLiteral("Connecting to SSH host…  ·  Not signed in"));
        // Leaving the connecting state must bring back the workspace part, while the account part
        // stays the same throughout.
        ssh->setConnecting(false);
        retranslate();
        QCOMPARE(statusLine(window), QStringLiteral("No workspace  ·  Not signed in"));
    }

    // Covers the line with all of its parts filled: folder, repository state, file and account,
    // joined by a dot with two spaces on each side. The project is a plain folder without git,
    // hence "Not a repository" where a branch would stand.
    void workspaceFileAndAccount()
    {
        QVERIFY(m_dir.isValid());
        const QString proj = m_dir.filePath(QStringLiteral("proj"));
        QVERIFY(QDir().mkpath(proj + QStringLiteral("/src")));
        QFile file(proj + QStringLiteral("/src/main.cpp"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("int main() { return 0; }\n");
        file.close();

        UiTestKit kit;
        signIn(QStringLiteral("dev"), QStringLiteral("dev@example.com"));
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(UiTestKit::app()->workspaceService()->open(proj).ok);
        // The window without a folder in emptyWindow() has no source control panel. Here the
        // activity is switched to it, and the panel must exist afterwards.
        window.findChild<SidePanel *>()->setActivity(AppSettings::SourceControl);
        QVERIFY(window.findChild<SidePanel *>()->sourceControl());
        auto *editors = window.findChild<EditorArea *>();
        editors->openFile(file.fileName());
        // The file may open only after the event loop has run, so the editor's path is polled
        // before the line is rebuilt. Otherwise the part with "main.cpp" could be missing.
        QVERIFY(TestSupport::waitFor([&] { return !editors->currentFilePath().isEmpty(); }));
        retranslate();
        // The comparison is retried because the answer about the repository can arrive after the
        // rebuild.
        QTRY_COMPARE(statusLine(window),
                     QStringLiteral("Workspace: proj  ·  Not a repository  ·  main.cpp  ·  Signed in as dev"));
    }

    // As after a restart into another view: the branch shows without the Source Control view.
    void branchWithoutSourceControlView()
    {
        QVERIFY(TestSupport::GitTestRepo::setUpEnvironment());
        // Declared before the kit and the window, so the folder is deleted only after both are
        // gone.
        QTemporaryDir temp;
        const QString repo = QDir(temp.path()).filePath(QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(repo));
        UiTestKit kit;
        // Has to be set before the window is built, because the window would otherwise start in
        // whichever view the settings still name.
        UiTestKit::settings()->setActiveActivity(AppSettings::Explorer);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(UiTestKit::app()->workspaceService()->open(repo).ok);
        // The branch comes from git processes that run beside the event loop, hence the long limit
        // of 20 seconds. It is only used up when the text never appears.
        QTRY_COMPARE_WITH_TIMEOUT(statusLine(window), QStringLiteral("Workspace: repo  ·  main  ·  Not signed in"),
                                  20000);
        // Checked last, so it also proves that no source control panel was made while the branch
        // was being found.
        QVERIFY(!window.findChild<SidePanel *>()->sourceControl());
    }

    // After a commit the line holds the first line of the answer, not the top of the next.
    void commitNoticeIsOneLine()
    {
        QVERIFY(TestSupport::GitTestRepo::setUpEnvironment());
        QTemporaryDir temp;
        const QString repo = QDir(temp.path()).filePath(QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(repo));
        QVERIFY(!TestSupport::writeFile(repo + QStringLiteral("/notes.txt"), "one\n").isEmpty());
        // The file is staged before the folder is opened, so the service's snapshot can show it as
        // staged without any action in the window.
        QCOMPARE(TestSupport::GitTestRepo::git(repo, {"add", "notes.txt"}).exitCode, 0);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(UiTestKit::app()->workspaceService()->open(repo).ok);
        window.focusScm();
        // focusScm() moves the window to the source control view. The guard puts Explorer back
        // even when one of the checks below returns early, since init() does not reset the
        // activity.
        const auto explorerAgain = qScopeGuard([] { UiTestKit::settings()->setActiveActivity(AppSettings::Explorer); });
        QTRY_VERIFY(window.findChild<SidePanel *>()->sourceControl());
        GitService *git = UiTestKit::app()->gitService();
        // The commit has to wait for a snapshot that knows both the repository and the staged
        // file, as both are read by git in the background.
        QTRY_VERIFY_WITH_TIMEOUT(git->snapshot().isRepo && !git->snapshot().staged.isEmpty(), 20000);
        // The expected text goes through GitService::tr(), the same translation context as the
        // service's own message, so the check does not depend on the language in use.
        git->commit(QStringLiteral("Add notes"));
        // git's answer follows on lines of its own ("[main 1a2b3c4] Add notes", " 1 file changed").
        QTRY_COMPARE_WITH_TIMEOUT(statusLine(window), GitService::tr("Committed."), 20000);
        // Closes the folder while the repository still exists on disk, as the temporary folder is
        // removed only when the function ends.
        UiTestKit::app()->workspaceService()->close();
    }

    // A folder's close ends its git: a second later none of its git runs, and what they would
    // have reported late (a failure, here) never climbs the next folder's Output badge.
    void closedFolderGitEnds()
    {
        QVERIFY(TestSupport::GitTestRepo::setUpEnvironment());
        QTemporaryDir temp;
        const QString first = QDir(temp.path()).filePath(QStringLiteral("first"));
        const QString second = QDir(temp.path()).filePath(QStringLiteral("second"));
        QVERIFY(TestSupport::GitTestRepo::init(first));
        QVERIFY(TestSupport::GitTestRepo::init(second));
        // Both the script's "pwd -P" and the links under /proc give paths with symbolic links
        // resolved, so the folder has to be compared in that form.
        const QString firstRoot = QDir(first).canonicalPath();
        // Only the name is fixed here. The file is created later, so the first refresh runs at
        // normal speed.
        const QString flag = QDir(temp.path()).filePath(QStringLiteral("slow"));
        // The real git must be found before the fake one enters the PATH. Looked up later, it
        // would be the fake, and the script would start itself again and again.
        const QByteArray real = QStandardPaths::findExecutable(QStringLiteral("git")).toLocal8Bit();
        QVERIFY(!real.isEmpty());
        // In the first folder, while the flag is there, the service's status and fetch take
        // long and then fail.
        const QString bin = QDir(temp.path()).filePath(QStringLiteral("bin"));
        // The script looks through all arguments, as options may stand before the subcommand. With
        // the flag set, "git status" in the first folder sleeps three seconds, prints an error and
        // exits with 128. "git log" there, or any call in the second folder, goes straight to the
        // real git through exec.
        QVERIFY(!TestSupport::writeFakeGit(bin, "slow=0\nfor a in \"$@\"; do case \"$a\" in status|fetch) slow=1;; esac; done\n"
                                                "if [ $slow = 1 ] && [ \"$(pwd -P)\" = '" + firstRoot.toLocal8Bit()
                                                    + "' ] && [ -e '" + flag.toLocal8Bit() + "' ]; then\n"
                                                    "  sleep 3; echo 'fatal: late failure' >&2; exit 128\nfi\n"
                                                    "exec '" + real + "' \"$@\"\n")
                     .isEmpty());
        // In place before the window is built and the folder opened, so that git looked up by name
        // is the script from the first run on.
        TestSupport::PathGuard path(bin);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QToolButton *toggle = bottomToggle(window);
        GitService *git = UiTestKit::app()->gitService();
        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        QVERIFY(workspace->open(first).ok);
        // A full first snapshot shows that the opening refresh has read the repository, so what
        // hangs afterwards is what the test starts itself.
        QTRY_VERIFY_WITH_TIMEOUT(git->snapshot().isRepo && !git->snapshot().recent.isEmpty(), 20000);
        // Opening for writing creates the empty flag file, and the temporary object closes it at
        // once. From here on status and fetch are slow in the first folder.
        QVERIFY(QFile(flag).open(QIODevice::WriteOnly));
        git->refresh();
        git->fetch();
        // Closing the folder proves nothing unless a git process is really running in it at that
        // moment.
        QTRY_VERIFY_WITH_TIMEOUT(runsIn(firstRoot), 20000);
        QCoreApplication::processEvents();
        // Taken after pending events have been handled, so lines already logged by opening and
        // fetching are part of the value compared at the end.
        const QString badge = toggle->text();

        workspace->close();
        // One second is well below the script's three-second sleep, so a process left to finish by
        // itself would still be found here.
        QVERIFY(TestSupport::waitFor([&] { return !runsIn(firstRoot); }, 1000));
        QVERIFY(workspace->open(second).ok);
        // The next folder's first refresh would have waited for the first folder's git.
        QTRY_VERIFY_WITH_TIMEOUT(git->snapshot().isRepo && git->snapshot().recent.value(0).subject
                                     == QStringLiteral("Initial commit")
                                     && !git->isBusy(),
                                 20000);
        QCoreApplication::processEvents();
        // Compared with the earlier text and not with a bare "◫", because lines counted before the
        // close may rightly stay on the badge.
        QCOMPARE(toggle->text(), badge);
        workspace->close();
    }

    // A display name that is the address itself is masked while the preference is on.
    void maskedAccount()
    {
        UiTestKit kit;
        // With an empty full name the line falls back to the address, which is the case where
        // masking matters.
        signIn(QString(), QStringLiteral("dana@example.com"));
        MainWindow window(VorlixApp::instance()->windowServices());
        QCOMPARE(statusLine(window), QStringLiteral("No workspace  ·  Signed in as dana@example.com"));
        // No retranslate() and no retry here: the change of the preference must itself update the
        // line before setPreference() returns. The first letter and the domain stay readable.
        UiTestKit::settings()->setPreference(QStringLiteral("email_privacy_enabled"), true);
        QCOMPARE(statusLine(window), QStringLiteral("No workspace  ·  Signed in as d***@example.com"));
        UiTestKit::settings()->setPreference(QStringLiteral("email_privacy_enabled"), false);
        QCOMPARE(statusLine(window), QStringLiteral("No workspace  ·  Signed in as dana@example.com"));
    }

    // The rows stand on the borders of the badge text: 1 takes the singular, 99 is the last exact
    // number, and 100 becomes "99+" while the tooltip still gives 100. Zero, a negative count and
    // a visible panel all leave the bare glyph and the short tooltip.
    void badge_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("panelVisible");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("1 hidden") << 1 << false << "◫ 1"
                                  << "Toggle Output Panel (1 new line in Output and Remote SSH)";
        QTest::newRow("5 hidden") << 5 << false << "◫ 5"
                                  << "Toggle Output Panel (5 new lines in Output and Remote SSH)";
        QTest::newRow("99 hidden") << 99 << false << "◫ 99"
                                   << "Toggle Output Panel (99 new lines in Output and Remote SSH)";
        QTest::newRow("100 hidden") << 100 << false << "◫ 99+"
                                    << "Toggle Output Panel (100 new lines in Output and Remote SSH)";
        QTest::newRow("5 shown") << 5 << true << "◫" << "Toggle Output Panel";
        QTest::newRow("0 hidden") << 0 << false << "◫" << "Toggle Output Panel";
        QTest::newRow("-3 hidden") << -3 << false << "◫" << "Toggle Output Panel";
    }

    void badge()
    {
        QFETCH(int, unread);
        QFETCH(bool, panelVisible);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        UiTestKit kit;
        // Set before the window exists, so the row tests a window that starts with the panel in
        // this state.
        UiTestKit::settings()->setBottomPanelVisible(panelVisible);
        MainWindow window(VorlixApp::instance()->windowServices());
        QToolButton *toggle = bottomToggle(window);
        QVERIFY(toggle);
        window.updateBottomToggleBadge(unread);
        QCOMPARE(toggle->text(), text);
        QCOMPARE(toggle->toolTip(), toolTip);
        // The glyph says nothing to a screen reader, so the accessible name has to carry the same
        // words as the tooltip.
        QCOMPARE(toggle->accessibleName(), toolTip);
        // A language change redraws the badge from the kept count.
        retranslate();
        QCOMPARE(toggle->text(), text);
        QCOMPARE(toggle->toolTip(), toolTip);
    }

    // The badge counts Output and Remote SSH lines: the Logs tab's diagnostics do not climb
    // it, and an error (logged and echoed to Output) counts once.
    void badgeCountsWhatIsMeantForTheUser()
    {
        UiTestKit kit;
        UiTestKit::settings()->setBottomPanelVisible(false);
        MainWindow window(VorlixApp::instance()->windowServices());
        QToolButton *toggle = bottomToggle(window);
        // A bare glyph at the start shows that building the window has counted nothing, so the
        // numbers below come from this test alone.
        QCOMPARE(toggle->text(), QStringLiteral("◫"));
        AppLog::info(QStringLiteral("diagnostic one"));
        AppLog::warn(QStringLiteral("diagnostic two"));
        AppLog::error(QStringLiteral("it failed"));
        // Three messages give a count of one: info and warn add nothing, and the error adds one
        // although it goes to two places. The check is retried because the count may follow
        // through the event loop.
        QTRY_COMPARE(toggle->text(), QStringLiteral("◫ 1"));
        AppLog::output(QStringLiteral("git status"));
        QTRY_COMPARE(toggle->text(), QStringLiteral("◫ 2"));
        AppLog::info(QStringLiteral("diagnostic three"));
        // A retried check would pass at once on the old text and prove nothing. Handling the
        // pending events first gives a wrongly counted line the chance to show.
        QCoreApplication::processEvents();
        QCOMPARE(toggle->text(), QStringLiteral("◫ 2"));
    }

    // Showing the panel clears the badge but keeps the count; hiding it brings it back.
    void badgeKeepsCount()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QToolButton *toggle = bottomToggle(window);
        // init() has hidden the panel, so 150 is drawn at once, capped to "99+".
        window.updateBottomToggleBadge(150);
        QCOMPARE(toggle->text(), QStringLiteral("◫ 99+"));
        UiTestKit::settings()->setBottomPanelVisible(true);
        retranslate();
        QCOMPARE(toggle->text(), QStringLiteral("◫"));
        UiTestKit::settings()->setBottomPanelVisible(false);
        // No new count is passed in after the panel was shown, so "99+" can only come from the 150
        // the window has kept.
        retranslate();
        QCOMPARE(toggle->text(), QStringLiteral("◫ 99+"));
    }

    // The state travels as an int and is cast back in updateStates(). The version in the
    // "available" label must match the one given to the fake there. While checking or downloading
    // the entry keeps its own label, yet a click still asks for a check.
    void updateStates_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("restartPossible");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("call"); // what the entry does
        QTest::addColumn<bool>("button");
        using S = UpdateService;
        QTest::newRow("idle") << int(S::Idle) << true << "Check for Updates..." << "check:user" << false;
        QTest::newRow("checking") << int(S::Checking) << true << "Checking for Updates..." << "check:user" << false;
        QTest::newRow("available") << int(S::Available) << true << "Download Update (3.2.0)" << "download" << false;
        QTest::newRow("downloading") << int(S::Downloading) << true << "Downloading Update..." << "check:user" << false;
        QTest::newRow("ready") << int(S::Ready) << true << "Restart to Update" << "restart" << true;
        // The installer is gone: the entry checks again and the button stays hidden.
        QTest::newRow("ready, installer gone") << int(S::Ready) << false << "Restart to Update" << "check:user" << false;
        QTest::newRow("up to date") << int(S::UpToDate) << true << "Check for Updates..." << "check:user" << false;
        QTest::newRow("error") << int(S::Error) << true << "Check for Updates..." << "check:user" << false;
    }

    void updateStates()
    {
        QFETCH(int, state);
        QFETCH(bool, restartPossible);
        QFETCH(QString, label);
        QFETCH(QString, call);
        QFETCH(bool, button);
        UiTestKit kit;
        auto *updates = static_cast<FakeUpdateService *>(
            kit.replace<UpdateService>(std::make_unique<FakeUpdateService>()));
        updates->setAvailableVersion(QStringLiteral("3.2.0"));
        updates->setRestartPossible(restartPossible);
        MainWindow window(VorlixApp::instance()->windowServices());
        // Proves the label before any state is set, so the labels below are the result of the
        // change.
        QVERIFY(updateEntry(window, QStringLiteral("Check for Updates...")));
        // Set after the window was built, so the row tests that the controls follow the service.
        // Starting with a given state is the subject of updateControlsAtStart().
        updates->setState(UpdateService::State(state));

        QAction *entry = updateEntry(window, label);
        QVERIFY2(entry, qPrintable(label));
        QToolButton *restart = updateButton(window);
        // The window is never shown, so isVisible() would be false in every row. isHidden() tells
        // whether the button itself was hidden.
        QCOMPARE(!restart->isHidden(), button);
        if (button) {
            QCOMPARE(restart->text(), QStringLiteral("Restart to Update"));
            QCOMPARE(restart->toolTip(), QStringLiteral("Vorlix 3.2.0 is ready. Click to quit and install."));
        }

        auto *bar = window.findChild<TopBar *>();
        // The spies must be connected before the entry is triggered, or its signal would be
        // missed.
        QSignalSpy checks(bar, &TopBar::checkForUpdatesRequested);
        QSignalSpy restarts(bar, &TopBar::restartToUpdateRequested);
        entry->trigger();
        // The top bar has one signal for restarting and one for everything else. A download
        // therefore also counts as a check at this level, and only the fake's list of calls tells
        // "download" from "check:user".
        const bool restarting = call == QLatin1String("restart");
        QCOMPARE(restarts.count(), restarting ? 1 : 0);
        QCOMPARE(checks.count(), restarting ? 0 : 1);
        QCOMPARE(updates->calls, QStringList{call});
        if (restarting) {
            // The button must lead to the same call as the entry, so the list then holds "restart"
            // twice.
            QTest::mouseClick(restart, Qt::LeftButton);
            QCOMPARE(updates->calls, (QStringList{call, call}));
        }
        // A language change keeps the service's label.
        retranslate();
        QVERIFY(updateEntry(window, label));
    }

    // A ready update found before the window was built shows at once; an updateReady alone
    // re-syncs the controls.
    void updateControlsAtStart()
    {
        UiTestKit kit;
        auto *updates = static_cast<FakeUpdateService *>(
            kit.replace<UpdateService>(std::make_unique<FakeUpdateService>()));
        updates->setAvailableVersion(QStringLiteral("3.2.0"));
        updates->setRestartPossible(false);
        // Ready with no restart possible is the starting state here, so the new window must keep
        // the button hidden.
        updates->setState(UpdateService::Ready);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(updateButton(window)->isHidden());
        updates->setRestartPossible(true);
        // The state is already Ready and does not change. The signal is the window's cue to ask
        // again whether a restart is possible.
        emit updates->updateReady(QStringLiteral("3.2.0"));
        QVERIFY(!updateButton(window)->isHidden());

        updates->setState(UpdateService::Idle);
        QVERIFY(updateButton(window)->isHidden());
        // Built while the service is idle, though an update was ready before. The first window
        // stays alive beside it and follows the same service.
        MainWindow second(VorlixApp::instance()->windowServices());
        QVERIFY(updateButton(second)->isHidden());
        updates->setState(UpdateService::Ready);
        // Here Ready is set before the window is built, so button and entry must both be right
        // from the start, without a signal.
        MainWindow third(VorlixApp::instance()->windowServices());
        QVERIFY(!updateButton(third)->isHidden());
        QVERIFY(updateEntry(third, QStringLiteral("Restart to Update")));
    }
};

VORLIX_UI_TEST_MAIN(TestStatusLine)

#include "tst_status_line.moc"
