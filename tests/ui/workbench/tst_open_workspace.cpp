// The window opens workspaces: from the folder picker, the recent entries, the start-up
// options and the restore of the last one, and starts new windows as processes of their own.

#include "SshWindowKit.h"
#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "ui/workbench/WindowLaunch.h"
#include "fakes/FakeSshServices.h"
#include "mcp/McpManager.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileExplorerWidget.h"
#include "ui/scm/SourceControlWidget.h"
#include "ui/search/FindInFilesWidget.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/TopBar.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QTimer>

#include <functional>
#include <memory>

using namespace WindowTestKit;

namespace {

// One service serves all cases and windows, so what a case leaves open is still open for the next
// until init() closes it.
WorkspaceService *workspace() { return UiTestKit::app()->workspaceService(); }

// Resolves symbolic links, so a temporary folder reached through one compares equal to the root
// the service reports. A path that does not exist gives an empty string.
QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

// The form in which the recent list holds a local folder, as the checks on that list expect.
QString localUri(const QString &path) { return WorkspaceHandle::fromLocalPath(canonical(path)).uri(); }

QWidget *overlay(MainWindow &window) { return window.findChild<QWidget *>(QStringLiteral("restoreOverlay")); }

// Reads the first label found below the overlay, so another label placed ahead of it would change
// what the cases compare.
QString overlayText(MainWindow &window)
{
    return overlay(window)->findChild<QLabel *>()->text();
}

// The start-up step, or an open, and what each queued after itself have run: zero-delay
// shots run in the order they were queued, and such a chain is at most three steps long.
bool settle(MainWindow &window)
{
    // Each round queues a marker behind whatever is pending. If step A queues B while it runs, the
    // first marker fires after A, the second after B, and the third after a step C queued by B. A
    // longer chain needs more rounds.
    for (int round = 0; round < 3; ++round) {
        // Shared with the callback because, after a timeout, the shot may still fire when this
        // function has already returned.
        auto reached = std::make_shared<bool>(false);
        QTimer::singleShot(0, &window, [reached] { *reached = true; });
        if (!TestSupport::waitFor([reached] { return *reached; }, 10000))
            return false;
    }
    // isHidden() tells whether the overlay itself was hidden. isVisible() would be false in any
    // case here, since most cases never show the window.
    return TestSupport::waitFor([&] { return overlay(window)->isHidden(); }, 10000);
}

// Runs the event loop until the queued open has taken effect. Asking isOpen() as well keeps a
// closed workspace from matching a path that canonical() turns into an empty string.
bool waitRoot(const QString &path)
{
    return TestSupport::waitFor([&] { return workspace()->isOpen() && workspace()->root() == canonical(path); },
                                10000);
}

using Trigger = std::function<void(MainWindow &)>;

} // namespace

// Qt Test stores data columns as meta types, so both types have to be declared, at global scope
// and ahead of the first addColumn() or QFETCH that uses them.
Q_DECLARE_METATYPE(Trigger)
Q_DECLARE_METATYPE(WindowLaunch)

class TestOpenWorkspace : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Both folders exist for the whole run and are shared by the cases, so a case must not remove
    // them; those that need a missing folder use other names.
    QString m_proj;
    QString m_other;

private slots:
    // Making proj/src creates proj on the way; src is the folder that startupOpensTheFile() opens.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_proj = m_dir.filePath(QStringLiteral("proj"));
        m_other = m_dir.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(m_proj + QStringLiteral("/src")));
        QVERIFY(QDir().mkpath(m_other));
    }

    // Every case starts with no workspace, no recent list and default start-up options.
    void init()
    {
        // Settings and service outlive a case, so each value that some case changes is put back
        // here. The extra folders matter because afterOpen() stores some for proj, and the launch
        // report because cancelledPicker() takes its absence as proof that no process was started.
        // With an empty recent list, "remember" has nothing to restore, so a case can settle its
        // window with no workspace open.
        workspace()->close();
        AppSettings *settings = UiTestKit::settings();
        settings->clearRecentWorkspaces();
        settings->setPreference(QStringLiteral("window_restoration"), QStringLiteral("remember"));
        settings->setPrimarySideVisible(true);
        settings->setExtraFoldersForWorkspace(canonical(m_proj), {});
        UiTestKit::app()->setWindowLaunch(WindowLaunch());
        QFile::remove(UiTestKit::launchReport());
    }

    // Apart from the menu row, the triggers emit the request signal of a view directly, which
    // tests how the window is wired to the view and not the button inside it.
    void entryPoints_data()
    {
        QTest::addColumn<Trigger>("trigger");
        QTest::newRow("file menu") << Trigger([](MainWindow &w) {
            topBarAction(w, QStringLiteral("Open &Folder..."))->trigger();
        });
        QTest::newRow("explorer") << Trigger([](MainWindow &w) {
            emit w.findChild<SidePanel *>()->explorer()->openFolderRequested();
        });
        QTest::newRow("search view") << Trigger([](MainWindow &w) {
            auto *side = w.findChild<SidePanel *>();
            side->setActivity(AppSettings::Search);
            emit side->search()->openFolderRequested();
        });
        QTest::newRow("source control") << Trigger([](MainWindow &w) {
            auto *side = w.findChild<SidePanel *>();
            side->setActivity(AppSettings::SourceControl);
            emit side->sourceControl()->openFolderRequested();
        });
        QTest::newRow("editor area") << Trigger([](MainWindow &w) {
            emit w.findChild<EditorArea *>()->openFolderRequested();
        });
    }

    // Starts from m_other being open, so that both the folder where the picker starts and the
    // later change of root can be told apart from a window with no workspace.
    void entryPoints()
    {
        QFETCH(Trigger, trigger);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        window.openRecentFolder(m_other);
        QVERIFY(waitRoot(m_other));
        QVERIFY(settle(window));

        // The answer is set up before the trigger because the dialog blocks inside it; once the
        // trigger returns, the record is filled in.
        ModalRecord *record = kit.answerNextFileDialog(m_proj);
        trigger(window);
        QVERIFY(record->seen);
        QCOMPARE(record->title, QStringLiteral("Open Folder"));
        // The picker starts at the open workspace's root.
        QCOMPARE(canonical(record->text), canonical(m_other));
        // The overlay is up before the open blocks.
        QVERIFY(!overlay(window)->isHidden());
        QCOMPARE(overlayText(window), QStringLiteral("Opening folder…"));
        // The trigger has returned and the old root is still there, so the open is queued. It runs
        // when waitRoot() turns the event loop.
        QCOMPARE(workspace()->root(), canonical(m_other));
        QVERIFY(waitRoot(m_proj));
        QVERIFY(settle(window));
    }

    // The first picker of a window with no folder starts at home, not in the working folder.
    void firstPickerStartsAtHome()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        QVERIFY(!workspace()->isOpen());
        const QString before = QDir::currentPath();
        // Moves the working folder away from home, so a picker that started there would report
        // m_other and fail the check.
        QVERIFY(QDir::setCurrent(m_other));
        ModalRecord *record = kit.answerNextFileDialog(m_proj);
        window.openFolder();
        // Restored ahead of the checks, because a failing one returns from the case and would
        // leave the changed folder to the cases after it.
        QDir::setCurrent(before);
        QVERIFY(record->seen);
        QCOMPARE(canonical(record->text), canonical(QDir::homePath()));
        QVERIFY(waitRoot(m_proj));
        QVERIFY(settle(window));
    }

    // Both commands ask with the same kind of picker, but one would open here and the other would
    // start a process, so the case looks for traces of either.
    void cancelledPicker_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("open folder") << "Open &Folder...";
        QTest::newRow("open folder in new window") << "Open Folder in New &Window...";
    }

    void cancelledPicker()
    {
        QFETCH(QString, entry);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        // An empty path makes the kit answer as if the picker had been cancelled.
        ModalRecord *record = kit.answerNextFileDialog(QString());
        topBarAction(window, entry)->trigger();
        QVERIFY(record->seen);
        QVERIFY(overlay(window)->isHidden());
        // Nothing signals that something did not happen, so this leaves time for a wrongly queued
        // open or a wrongly started process to show itself.
        QTest::qWait(200);
        QVERIFY(!workspace()->isOpen());
        QVERIFY(UiTestKit::settings()->recentWorkspaces().isEmpty());
        QVERIFY(!QFileInfo::exists(UiTestKit::launchReport()));
    }

    void recentEntries_data()
    {
        QTest::addColumn<Trigger>("trigger");
        QTest::newRow("top bar") << Trigger([](MainWindow &w) {
            // The menu is never popped up here, so aboutToShow is emitted by hand to let it bring
            // its entries up to date before they are read.
            QMenu *recent = topBarAction(w, QStringLiteral("Recent &Workspaces"))->menu();
            emit recent->aboutToShow();
            for (QAction *action : recent->actions()) {
                // The tab ends the folder name within the entry, so a folder called "project"
                // would not match.
                if (action->text().startsWith(QStringLiteral("proj\t"))) {
                    action->trigger();
                    return;
                }
            }
            // QFAIL returns from the lambda alone; the case is marked as failed but runs on to its
            // next check.
            QFAIL("no recent entry for proj");
        });
        QTest::newRow("explorer") << Trigger([](MainWindow &w) {
            // m_other was added last and stands at 0, which puts proj at 1. value() gives an empty
            // string, not a crash, if the list is shorter.
            emit w.findChild<SidePanel *>()->explorer()->openRecentFolderRequested(
                UiTestKit::settings()->recentWorkspaces().value(1));
        });
        QTest::newRow("editor area") << Trigger([](MainWindow &w) {
            emit w.findChild<EditorArea *>()->openRecentFolderRequested(
                UiTestKit::settings()->recentWorkspaces().value(1));
        });
    }

    // Each row has to open proj, the second entry, so a trigger that ignored its argument and took
    // the newest one would end up in m_other.
    void recentEntries()
    {
        QFETCH(Trigger, trigger);
        UiTestKit kit;
        UiTestKit::app()->setWindowLaunch(WindowLaunch{true, false, {}, {}, {}});
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        // Added once the start-up step is over, so that step finds nothing to restore and the open
        // seen below comes from the trigger.
        UiTestKit::settings()->addRecentWorkspace(m_proj);
        UiTestKit::settings()->addRecentWorkspace(m_other);
        trigger(window);
        QCOMPARE(overlayText(window), QStringLiteral("Opening folder…"));
        QVERIFY(waitRoot(m_proj));
        // Opening moved proj from the second place to the first.
        QCOMPARE(UiTestKit::settings()->recentWorkspaces().value(0), localUri(m_proj));
    }

    // Follows what an open leaves behind: the explorer in front, the side panel shown, the recent
    // list updated, a log line and, later, the stored extra folders.
    void afterOpen()
    {
        UiTestKit kit;
        AppSettings *settings = UiTestKit::settings();
        settings->setExtraFoldersForWorkspace(canonical(m_proj), {canonical(m_other)});
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        // Panel hidden and search active, in both the widget and the settings: the opposite of
        // what the open has to leave, so the checks below cannot pass on values that were there
        // before.
        settings->setPrimarySideVisible(false);
        window.findChild<SidePanel *>()->setActivity(AppSettings::Search);
        settings->setActiveActivity(AppSettings::Search);
        // Eight older entries: the list stays at eight.
        for (int i = 0; i < 8; ++i)
            settings->addRecentWorkspace(QStringLiteral("/nowhere/old%1").arg(i));
        LogTap log;

        // Eight old entries and proj make nine, so one has to drop out for the size to stay at
        // eight.
        window.openRecentFolder(m_proj);
        QVERIFY(waitRoot(m_proj));
        QCOMPARE(window.findChild<ActivityBar *>()->currentActivity(), AppSettings::Explorer);
        QCOMPARE(settings->activeActivity(), AppSettings::Explorer);
        QVERIFY(settings->primarySideVisible());
        QStringList recent = settings->recentWorkspaces();
        QCOMPARE(recent.size(), 8);
        QCOMPARE(recent.first(), localUri(m_proj));
        QVERIFY(log.contains(QStringLiteral("Workspace opened: ") + localUri(m_proj)));
        // The extra folders come back only after the delay.
        QVERIFY(workspace()->extraFolders().isEmpty());
        QVERIFY(settle(window));
        // settle() covers zero-delay steps only; the extra folders come on a longer timer, so they
        // are polled for.
        QVERIFY(TestSupport::waitFor([] { return !workspace()->extraFolders().isEmpty(); }, 5000));
        QCOMPARE(workspace()->extraFolders(), QStringList{canonical(m_other)});

        // Opening proj, other and proj again must give proj, other and then old entries: an entry
        // opened again moves to the front and is not listed twice.
        window.openRecentFolder(m_other);
        QVERIFY(waitRoot(m_other));
        window.openRecentFolder(m_proj);
        QVERIFY(waitRoot(m_proj));
        QVERIFY(settle(window));
        recent = settings->recentWorkspaces();
        QCOMPARE(recent.count(localUri(m_proj)), 1);
        QCOMPARE(recent.mid(0, 2), (QStringList{localUri(m_proj), localUri(m_other)}));
        QCOMPARE(recent.size(), 8);
    }

    // The folder still exists when the open is requested and is gone when the queued open runs, so
    // the failure comes from the open itself and not from a check made beforehand.
    void removedBeforeOpen()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        const QString gone = m_dir.filePath(QStringLiteral("gone"));
        QVERIFY(QDir().mkpath(gone));
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::Ok);
        window.openRecentFolder(gone);
        QVERIFY(QDir(gone).removeRecursively());
        // The message appears from the event loop, not inside openRecentFolder(), so it has to be
        // waited for.
        QVERIFY(TestSupport::waitFor([&] { return record->seen; }, 10000));
        QCOMPARE(record->title, QStringLiteral("Open Folder"));
        QCOMPARE(record->textFormat, Qt::PlainText);
        // Repeats the failing open on the service to learn its message, which ties the box to that
        // text without spelling it out here. As it fails too, the workspace is still closed for
        // the last check.
        const WorkspaceOpenResult expected = workspace()->open(gone);
        QVERIFY(!expected.ok);
        QCOMPARE(record->text, expected.errorMessage);
        QCOMPARE(record->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(overlay(window)->isHidden());
        QVERIFY(!workspace()->isOpen());
    }

    // An entry of nothing but white space is ignored: no overlay at once, and no workspace after
    // the event loop has run for a moment.
    void blankEntry()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        window.openRecentFolder(QStringLiteral("  \t "));
        QVERIFY(overlay(window)->isHidden());
        QTest::qWait(20);
        QVERIFY(!workspace()->isOpen());
    }

    void remoteEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("question");
        // The question names the host the entry will connect to.
        QTest::newRow("ssh uri") << QStringLiteral("ssh+devbox:///srv/api")
                                 << QStringLiteral("Connect to devbox first, then pick a folder on that machine."
                                                   "\n\nConnect now?");
        // Still remote even though it does not parse; it names no host.
        QTest::newRow("ssh+ not parsing") << QStringLiteral("ssh+ :::bad")
                                          << QStringLiteral("Connect to an SSH host first, then pick a folder on "
                                                            "that machine.\n\nConnect now?");
    }

    // Disconnected and without a stored password, an SSH entry goes to the remote folder
    // command, which offers to connect first; No leaves it there.
    void remoteEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, question);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        // The question comes up inside openRecentFolder(), unlike a local open, which is queued.
        // The answer must therefore be ready before the call, and the record can be read straight
        // after it.
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::No);
        window.openRecentFolder(entry);
        QVERIFY(record->seen);
        QCOMPARE(record->title, QStringLiteral("Open Remote Folder"));
        QCOMPARE(record->text, question);
        // The box offers Yes as its default even though this case answers No.
        QCOMPARE(record->defaultButton, QMessageBox::Yes);
        QVERIFY(overlay(window)->isHidden());
        QTest::qWait(20);
        QVERIFY(!workspace()->isOpen());
    }

    // While a connection is being made, a remote entry gets a notice in place of a second attempt.
    void remoteEntryWhileConnecting()
    {
        UiTestKit kit;
        // Replaced before the window is built, so that the window is wired to the fake. The kit
        // takes over the object, and the cast is valid because the service returned is the one
        // just passed in.
        auto *ssh = static_cast<FakeSshSessionService *>(
            kit.replace<SshSessionService>(std::make_unique<FakeSshSessionService>()));
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        ssh->setConnecting(true);
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::Ok);
        window.openRecentFolder(QStringLiteral("ssh+devbox:///srv/api"));
        QVERIFY(record->seen);
        QCOMPARE(record->title, QStringLiteral("Connect to Host"));
        QCOMPARE(record->text, QStringLiteral("A connection is already in progress."));
        // The refused attempt must not be remembered as the last SSH target.
        QVERIFY(UiTestKit::settings()->lastSshTarget().isEmpty());
    }

    // Rows name folders relative to m_dir and startup() turns the names into paths. The recent
    // lists are written newest first, and an empty last column means that no workspace may be
    // open.
    void startup_data()
    {
        QTest::addColumn<WindowLaunch>("launch");
        QTest::addColumn<QStringList>("recent");
        QTest::addColumn<QString>("restoration");
        QTest::addColumn<QString>("opened"); // "proj", "other" or empty

        const QStringList projFirst{QStringLiteral("proj"), QStringLiteral("other")};
        WindowLaunch folder;
        folder.openFolder = QStringLiteral("proj");
        QTest::newRow("--open-folder path") << folder << QStringList{QStringLiteral("other")}
                                            << "remember" << "proj";
        WindowLaunch uri;
        uri.openFolder = QStringLiteral("uri:proj");
        QTest::newRow("--open-folder local uri") << uri << QStringList{} << "remember" << "proj";
        QTest::newRow("no options restores") << WindowLaunch() << projFirst << "remember" << "proj";
        WindowLaunch secondary;
        secondary.newWindow = true;
        QTest::newRow("--new-window") << secondary << projFirst << "remember" << "";
        // proj heads the recent list here, so ending up in other shows that the option won over
        // the restore.
        WindowLaunch otherFolder;
        otherFolder.openFolder = QStringLiteral("other");
        QTest::newRow("--open-folder skips restore") << otherFolder << projFirst << "remember" << "other";
        QTest::newRow("restoration empty") << WindowLaunch() << projFirst << "empty" << "";
        QTest::newRow("missing last folder") << WindowLaunch() << QStringList{QStringLiteral("missing")}
                                             << "remember" << "";
        // A remote folder last, with no password stored to reach its host unasked.
        QTest::newRow("after a remote folder, the last local one")
            << WindowLaunch() << QStringList{QStringLiteral("ssh+devbox:///srv/app"), QStringLiteral("proj"),
                                             QStringLiteral("other")}
            << "remember" << "proj";
    }

    void startup()
    {
        QFETCH(WindowLaunch, launch);
        QFETCH(QStringList, recent);
        QFETCH(QString, restoration);
        QFETCH(QString, opened);
        auto path = [this](const QString &name) { return m_dir.filePath(name); };
        // "uri:proj" loses its four-character prefix and becomes the workspace URI of proj; a
        // plain name becomes a path below m_dir.
        if (launch.openFolder.startsWith(QStringLiteral("uri:")))
            launch.openFolder = localUri(path(launch.openFolder.mid(4)));
        else if (!launch.openFolder.isEmpty())
            launch.openFolder = path(launch.openFolder);
        AppSettings *settings = UiTestKit::settings();
        // Each added entry goes to the front, so the list is added backwards: for {proj, other},
        // other goes in first and proj ends up on top. SSH entries are passed on as they stand.
        for (auto it = recent.crbegin(); it != recent.crend(); ++it)
            settings->addRecentWorkspace(it->startsWith(QLatin1String("ssh+")) ? *it : path(*it));
        // Taken from the settings and not from the row, since the stored entries are spelled
        // differently from the names in the table.
        const QStringList before = settings->recentWorkspaces();
        settings->setPreference(QStringLiteral("window_restoration"), restoration);

        UiTestKit kit;
        // The options and the recent list have to be in place before the window exists, because
        // its start-up step acts on them.
        UiTestKit::app()->setWindowLaunch(launch);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        if (opened.isEmpty()) {
            QTest::qWait(20);
            QVERIFY(!workspace()->isOpen());
            // A missing last folder stays in the list.
            if (!launch.newWindow && restoration == QLatin1String("remember"))
                QCOMPARE(settings->recentWorkspaces(), before);
        } else {
            QVERIFY(waitRoot(path(opened)));
        }
    }

    // A file handed over on the command line opens in its folder's workspace; without its
    // folder open it is not opened at all.
    void startupOpensTheFile_data()
    {
        QTest::addColumn<bool>("folderOpens");
        QTest::newRow("folder opens") << true;
        QTest::newRow("folder is gone") << false;
    }

    // The file exists in both rows, so in the second one it is the missing folder alone that keeps
    // it from being opened.
    void startupOpensTheFile()
    {
        QFETCH(bool, folderOpens);
        const QString file = m_proj + QStringLiteral("/src/main.cpp");
        QVERIFY(!TestSupport::writeFile(file, "int main() {}\n").isEmpty());
        WindowLaunch launch;
        launch.openFolder = folderOpens ? m_proj + QStringLiteral("/src") : m_dir.filePath(QStringLiteral("gone"));
        launch.openFile = file;
        UiTestKit kit;
        UiTestKit::app()->setWindowLaunch(launch);
        // Set up before the window is built, as the warning can appear while settle() is still
        // turning the event loop.
        ModalRecord *warning = folderOpens ? nullptr : kit.answerNextMessageBox(QMessageBox::Ok);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        EditorArea *editor = window.findChild<EditorArea *>();
        QVERIFY(editor);
        if (folderOpens) {
            QVERIFY(waitRoot(m_proj + QStringLiteral("/src")));
            // The file may be opened some time after its folder, so the current path is polled
            // rather than read once.
            QTRY_COMPARE_WITH_TIMEOUT(canonical(editor->currentFilePath()), canonical(file), 10000);
        } else {
            QVERIFY(TestSupport::waitFor([&] { return warning->seen; }, 10000));
            QCOMPARE(warning->title, QStringLiteral("Open Folder"));
            QVERIFY(!workspace()->isOpen());
            QVERIFY(editor->currentFilePath().isEmpty());
        }
    }

    // proj is in the recent list and would normally be restored; the request to connect takes the
    // place of that restore, so the workspace stays closed even after the dialog is done.
    void startupConnectHost()
    {
        UiTestKit kit;
        UiTestKit::settings()->addRecentWorkspace(m_proj);
        WindowLaunch launch;
        launch.connectHost = true;
        launch.connectHostTarget = QStringLiteral("devbox");
        UiTestKit::app()->setWindowLaunch(launch);
        // The dialog is opened by the start-up step, so its answer has to be waiting before the
        // window is built.
        auto record = SshWindowKit::answerConnectDialog(QString());
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(TestSupport::waitFor([&] { return record->seen; }, 10000));
        QCOMPARE(record->title, QStringLiteral("Connect to Host"));
        QCOMPARE(record->initialTarget, QStringLiteral("devbox"));
        QVERIFY(settle(window));
        QVERIFY(!workspace()->isOpen());
    }

    void startupRestoreSkipped_data()
    {
        QTest::addColumn<bool>("connecting");
        QTest::newRow("workspace open") << false;
        QTest::newRow("connect in progress") << true;
    }

    // Two states hold the restore back: a workspace that is already open and a connection in
    // progress. Both are set up before the window is built, with proj on top of the recent list as
    // the folder a restore would pick.
    void startupRestoreSkipped()
    {
        QFETCH(bool, connecting);
        UiTestKit kit;
        auto *ssh = static_cast<FakeSshSessionService *>(
            kit.replace<SshSessionService>(std::make_unique<FakeSshSessionService>()));
        ssh->setConnecting(connecting);
        if (!connecting)
            QVERIFY(workspace()->open(m_other).ok);
        UiTestKit::settings()->addRecentWorkspace(m_proj);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        QTest::qWait(20);
        if (connecting)
            QVERIFY(!workspace()->isOpen());
        else
            QCOMPARE(workspace()->root(), canonical(m_other));
    }

    // The overlay reads "Restoring workspace…" and comes down only once the restored folder
    // is open; the MCP servers are loaded once.
    void startupOverlay()
    {
        UiTestKit kit;
        // Put in place before the window is built, and the spy is attached at once, so a load
        // started during construction is counted as well.
        auto *mcp = kit.replace<McpManager>(std::make_unique<McpManager>(workspace()));
        QSignalSpy loads(mcp, &McpManager::reloadStarted);
        UiTestKit::settings()->addRecentWorkspace(m_proj);
        MainWindow window(VorlixApp::instance()->windowServices());
        QStringList shown;
        QList<bool> openWhenHidden;
        // Reports the overlay's events as they happen; returning false lets each one go on to the
        // overlay.
        struct Watch : QObject
        {
            std::function<void(QEvent *)> onEvent;
            bool eventFilter(QObject *, QEvent *event) override
            {
                onEvent(event);
                return false;
            }
        } watch;
        // Show keeps the text at that moment, and Hide keeps whether the workspace was open right
        // then. Looking at the end would not reveal an overlay that came down too early.
        watch.onEvent = [&](QEvent *event) {
            if (event->type() == QEvent::Show)
                shown << overlayText(window);
            else if (event->type() == QEvent::Hide)
                openWhenHidden << workspace()->isOpen();
        };
        // A child of a window not yet shown receives no Show event, so a filter installed here,
        // before show(), still sees the first one.
        overlay(window)->installEventFilter(&watch);
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        QVERIFY(settle(window));
        QVERIFY(waitRoot(m_proj));
        QTest::qWait(20);
        overlay(window)->removeEventFilter(&watch);
        // The first Show and the first Hide count. If either never came, value() gives an empty
        // text or false, and the comparison fails cleanly.
        QCOMPARE(shown.value(0), QStringLiteral("Restoring workspace…"));
        QCOMPARE(openWhenHidden.value(0, false), true);
        QCOMPARE(loads.count(), 1);
    }

    void newWindows_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("picks");
        QTest::addColumn<QStringList>("expected"); // "<proj>" stands for the picked folder
        QTest::newRow("new window") << "&New Window" << false << QStringList{"--new-window"};
        QTest::newRow("open folder in new window")
            << "Open Folder in New &Window..." << true << QStringList{"--new-window", "--open-folder", "<proj>"};
        QTest::newRow("connect in new window")
            << "Connect to Host in New Windo&w..." << false << QStringList{"--new-window", "--connect-host"};
    }

    // Checks a new window by the arguments its process was started with, and that the current
    // window keeps its own state.
    void newWindows()
    {
        QFETCH(QString, entry);
        QFETCH(bool, picks);
        QFETCH(QStringList, expected);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        // Only the row that picks a folder gets an answer ready; the other entries start their
        // process without asking.
        ModalRecord *record = picks ? kit.answerNextFileDialog(m_proj) : nullptr;
        QAction *action = topBarAction(window, entry);
        QVERIFY(action);
        action->trigger();
        if (record) {
            QVERIFY(record->seen);
            QCOMPARE(record->title, QStringLiteral("Open Folder"));
        }
        QStringList args = UiTestKit::readLaunchReport();
        // Only the picking row has three arguments. Its path is compared in canonical form and
        // replaced by the placeholder when it matches; a wrong path is kept, so the failure
        // message shows it.
        if (args.size() == 3)
            args[2] = canonical(args[2]) == canonical(m_proj) ? QStringLiteral("<proj>") : args[2];
        QCOMPARE(args, expected);
        // This window opened nothing itself.
        QVERIFY(!workspace()->isOpen());
    }
};

// The test class is declared in a source file, so its generated meta-object code has to be
// included below; Qt Test finds the cases and their _data functions through it.
VORLIX_UI_TEST_MAIN(TestOpenWorkspace)

#include "tst_open_workspace.moc"
