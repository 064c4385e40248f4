// The window's activity, focus and new-item commands, reached through their shortcuts,
// activity buttons and panel buttons, in the desktop and the mobile layout: each shows the
// view it names and makes sure it can be seen.

#include "LayoutTestKit.h"
#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/search/FindInFilesWidget.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/AuxPanel.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/SidePanel.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

using namespace WindowTestKit;
using namespace LayoutTestKit;

namespace {

// Opens the file afresh on each call, so a retrying comparison sees what is on disk at that
// moment. A file that cannot be opened reads as empty, which makes such a comparison try again
// instead of stopping.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looks only below the activity bar, so a button elsewhere with a similar tooltip is not picked
// up. The first tooltip with this start wins; null means there is none.
QToolButton *activityButton(MainWindow &window, const QString &tooltipStart)
{
    for (QToolButton *button : window.findChild<ActivityBar *>()->findChildren<QToolButton *>()) {
        if (button->toolTip().startsWith(tooltipStart))
            return button;
    }
    return nullptr;
}

// Emits the shortcut's signal instead of sending a key, so the command runs without the window
// being active or any widget having focus. False means only that the window has no such shortcut;
// it says nothing about what the command did.
bool runShortcut(MainWindow &window, const QString &keys)
{
    QShortcut *shortcut = windowShortcut(window, keys);
    if (!shortcut)
        return false;
    emit shortcut->activated();
    return true;
}

// The window shown at a width that selects the layout mode named.
bool showInMode(MainWindow &window, Parts &parts, bool mobile)
{
    // A width of 400 leads to the mobile layout and 1200 to the desktop one.
    if (!showAt(window, mobile ? 400 : 1200))
        return false;
    const QString want = mobile ? QStringLiteral("mobile") : QStringLiteral("desktop");
    // Waits for at most 500 steps of 10 ms, about five seconds, and ends as soon as the mode
    // matches. Each wait runs the event loop, which lets the layout change happen; the comparison
    // after the loop decides the result.
    for (int i = 0; i < 500 && parts.mode() != want; ++i)
        QTest::qWait(10);
    return parts.mode() == want;
}

// In Mobile the side page fills the splitter; otherwise the editor page does.
bool sidePageShown(const Parts &parts)
{
    // isHidden reads the panel's own hidden flag, so the answer does not depend on whether its
    // parents are on screen. The second splitter size is the editor page's, and zero means it has
    // been given no room.
    return !parts.side->isHidden() && givenSizes(parts.workbench).value(1) == 0;
}

} // namespace

// Each test prepares settings and services first, then builds the window, runs one command and
// checks its traces: the stored settings, the activity bar and side panel, and the current editor
// page. Tests with a mobile column run the same command in both layouts, because the proof that a
// view can be seen differs: the stored side bar setting on desktop, the page that fills the
// splitter on mobile.
class TestWindowCommands : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before every test function and every data row. Explorer is therefore the
    // starting activity, and a check for another one proves that the command changed it.
    void init()
    {
        resetLayoutSettings();
        settings()->setActiveActivity(AppSettings::Explorer);
    }

    void saveThroughCtrlS()
    {
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        const QString path = ws.root + QStringLiteral("/notes.txt");
        {
            // The inner scope closes the file, so its text is on disk before the editor opens it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("first\n");
        }
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showActive(window));
        auto *editors = window.findChild<EditorArea *>();
        editors->openFile(path);
        QTRY_COMPARE(editors->currentFilePath(), path);
        FileEditorWidget *page = nullptr;
        // The page is picked by its path, since the editor area may hold other file pages.
        for (FileEditorWidget *candidate : editors->findChildren<FileEditorWidget *>()) {
            if (candidate->path() == path)
                page = candidate;
        }
        QVERIFY(page);
        // Typing has to wait for the loaded text: in a document that is still empty, Ctrl+End
        // would have nothing to move past.
        QTRY_COMPARE(page->documentText(), QStringLiteral("first\n"));
        auto *view = page->findChild<CodeEditorView *>(QStringLiteral("fileEditorView"));
        QVERIFY(view);
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        // Ctrl+End puts the cursor after the final newline, so the typed word forms a second line
        // and the file must end up as "first", a newline and "second", with no newline added on
        // saving.
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(view, QStringLiteral("second"));
        auto *label = window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"));
        QVERIFY(label);
        // A marker the save has to replace; without it, a message left from before could pass for
        // the new one.
        label->setText(QStringLiteral("stale"));
        QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(readFile(path), QByteArray("first\nsecond"));
        QTRY_VERIFY(label->text() != QLatin1String("stale"));
        QVERIFY(label->text().contains(QLatin1String("notes.txt")));
    }

    void failedSaveKeepsStatus()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *label = window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"));
        QVERIFY(label);
        // The welcome page is not a file, so Save has nothing to write and the status text must
        // stay as set on the next line.
        window.findChild<EditorArea *>()->openWelcome();
        label->setText(QStringLiteral("regular"));
        QAction *save = topBarAction(window, QStringLiteral("&Save"));
        QVERIFY(save);
        save->trigger();
        QCOMPARE(label->text(), QStringLiteral("regular"));
    }

    void focusSearchRevealsAndFocuses()
    {
        UiTestKit kit;
        // The side bar starts hidden, so the command has to reveal it as well as switch to the
        // search view.
        settings()->setPrimarySideVisible(false);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showActive(window));
        QVERIFY(runShortcut(window, QStringLiteral("Ctrl+Shift+F")));
        QVERIFY(settings()->primarySideVisible());
        QCOMPARE(settings()->activeActivity(), AppSettings::Search);
        QCOMPARE(parts.bar->currentActivity(), AppSettings::Search);
        FindInFilesWidget *search = parts.side->search();
        QVERIFY(search);
        // The query field is the view's own child; the replace field sits in its row.
        auto *query = search->findChild<QLineEdit *>(QStringLiteral("findQuery"), Qt::FindDirectChildrenOnly);
        QVERIFY(query);
        QTRY_VERIFY(query->hasFocus());
        // In the second round the side bar is already open on Search and only the focus is
        // elsewhere. Waiting until the query field has lost it keeps the last check from passing
        // on the old focus.
        window.findChild<EditorArea *>()->setFocus();
        QTRY_VERIFY(!query->hasFocus());
        QVERIFY(runShortcut(window, QStringLiteral("Ctrl+Shift+F")));
        // Running the command again must not act as a toggle: the side bar stays visible.
        QVERIFY(settings()->primarySideVisible());
        QCOMPARE(settings()->activeActivity(), AppSettings::Search);
        QTRY_VERIFY(query->hasFocus());
    }

    void focusScmShowsSourceControl_data()
    {
        QTest::addColumn<bool>("mobile");
        QTest::newRow("desktop") << false;
        QTest::newRow("mobile") << true;
    }
    void focusScmShowsSourceControl()
    {
        QFETCH(bool, mobile);
        UiTestKit kit;
        // Hidden beforehand, so on desktop the command itself must turn the side bar on.
        settings()->setPrimarySideVisible(false);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showInMode(window, parts, mobile));
        QVERIFY(runShortcut(window, QStringLiteral("Ctrl+Shift+G")));
        QCOMPARE(settings()->activeActivity(), AppSettings::SourceControl);
        QCOMPARE(parts.bar->currentActivity(), AppSettings::SourceControl);
        // On mobile the proof is the page that fills the splitter; the stored side bar setting is
        // not looked at there.
        if (mobile)
            QVERIFY(sidePageShown(parts));
        else
            QVERIFY(settings()->primarySideVisible());
    }

    void checkedButtonTogglesSideBar()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showInMode(window, parts, false));
        QToolButton *files = activityButton(window, QStringLiteral("Explorer"));
        QVERIFY(files);
        // The test depends on this start: Explorer is the activity set before each test, so its
        // button is checked and the first click lands on the current activity.
        QVERIFY(files->isChecked());
        QVERIFY(settings()->primarySideVisible());
        // Clicking the current activity hides the side bar but keeps the activity selected. A
        // checkable button would normally lose its check mark on such a click, hence the check
        // that it is still set.
        files->click();
        QVERIFY(!settings()->primarySideVisible());
        QVERIFY(files->isChecked());
        QCOMPARE(settings()->activeActivity(), AppSettings::Explorer);
        files->click();
        QVERIFY(settings()->primarySideVisible());
        QVERIFY(files->isChecked());
        QCOMPARE(settings()->activeActivity(), AppSettings::Explorer);
    }

    void mobileButtonSwitchesPages()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showInMode(window, parts, true));
        // The mobile layout starts on the editor page, so the first click has to switch to the
        // side page.
        QVERIFY(!sidePageShown(parts));
        QToolButton *search = activityButton(window, QStringLiteral("Search"));
        QVERIFY(search);
        search->click();
        QCOMPARE(settings()->activeActivity(), AppSettings::Search);
        QVERIFY(sidePageShown(parts));
        QVERIFY(parts.primaryToggle->isChecked());
        // A second click on the same button goes back to the editor page. Search stays the chosen
        // activity and its button stays checked; only the page changes.
        search->click();
        QVERIFY(parts.side->isHidden());
        QVERIFY(givenSizes(parts.workbench).value(1) > 0);
        QVERIFY(search->isChecked());
        QCOMPARE(settings()->activeActivity(), AppSettings::Search);
    }

    void focusTerminalReopensCurrent()
    {
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        // Installed before the window is built, so that sessions are created in this in-memory
        // setup.
        MemoryTerminals memory;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        TerminalSession *first = memory.terminals->create();
        // The second session is newer but is never opened, so a command that simply took the
        // latest one would bring up the wrong terminal.
        TerminalSession *second = memory.terminals->create();
        QVERIFY(first && second);
        editors->openTerminal(first->id());
        QCOMPARE(editors->currentTerminalId(), first->id());
        const int count = memory.terminals->sessions().size();
        // 0x60 is the backquote character, so the keys are Ctrl and backquote.
        QVERIFY(runShortcut(window, QStringLiteral("Ctrl+") + QChar(0x60)));
        QCOMPARE(editors->currentTerminalId(), first->id());
        // An existing terminal must be shown again without another one being created.
        QCOMPARE(memory.terminals->sessions().size(), count);
    }

    void focusTerminalCreatesOne_data()
    {
        QTest::addColumn<bool>("mobile");
        QTest::newRow("desktop") << false;
        QTest::newRow("mobile") << true;
    }
    void focusTerminalCreatesOne()
    {
        QFETCH(bool, mobile);
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        MemoryTerminals memory;
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showInMode(window, parts, mobile));
        // With no session to return to, the same shortcut has to create one.
        QVERIFY(memory.terminals->sessions().isEmpty());
        QVERIFY(runShortcut(window, QStringLiteral("Ctrl+") + QChar(0x60)));
        QCOMPARE(memory.terminals->sessions().size(), 1);
        TerminalSession *session = memory.terminals->sessions().constFirst();
        // The canonical path resolves symbolic links, which a temporary folder's path may contain,
        // so both sides name the same folder in the same form.
        QCOMPARE(QDir(session->workingDirectory()).canonicalPath(), ws.root);
        QCOMPARE(window.findChild<EditorArea *>()->currentTerminalId(), session->id());
        QCOMPARE(settings()->activeActivity(), AppSettings::Terminal);
        // The terminal opens as an editor page. On mobile the side page would cover it and must be
        // hidden, while on desktop the side bar stays visible beside it.
        if (mobile)
            QVERIFY(parts.side->isHidden());
        else
            QVERIFY(settings()->primarySideVisible());
    }

    void newTerminalWithoutWorkspace()
    {
        UiTestKit kit;
        // The case rests on this precondition: there is no workspace folder in which a terminal
        // could start.
        QVERIFY(!UiTestKit::app()->workspaceService()->isOpen());
        TerminalSessionService *terminals = UiTestKit::app()->terminalSessions();
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        // Remembered so the test can show that the refused command leaves the current page alone.
        const QString page = editors->currentPageId();
        // Created just before the command, after the window is built, to keep start-up messages
        // out of the search for the error.
        LogTap log;
        QVERIFY(runShortcut(window, QStringLiteral("Ctrl+Shift+") + QChar(0x60)));
        // The activity still changes to Terminal, even though no session is created and no tab
        // opens.
        QCOMPARE(settings()->activeActivity(), AppSettings::Terminal);
        QVERIFY(terminals->sessions().isEmpty());
        QCOMPARE(editors->currentPageId(), page);
        bool errorLine = false;
        // Lines and channels are parallel lists, so one index reads both. Only an ERROR line on
        // the "log" channel counts; on failure the check prints every line collected.
        for (int i = 0; i < log.lines.size(); ++i)
            errorLine = errorLine
                || (log.channels.at(i) == QLatin1String("log")
                    && log.lines.at(i).contains(QLatin1String("ERROR")));
        QVERIFY2(errorLine, qPrintable(log.lines.join('\n')));
    }

    void panelTerminalRequestsOpenTabs()
    {
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        MemoryTerminals memory;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        auto *side = window.findChild<SidePanel *>();
        emit side->newTerminalRequested();
        QCOMPARE(memory.terminals->sessions().size(), 1);
        const QString id = memory.terminals->sessions().constFirst()->id();
        QCOMPARE(editors->currentTerminalId(), id);
        // Another page is brought to the front first, so activating the terminal has to switch
        // back to its tab.
        editors->openWelcome();
        emit side->terminalActivated(id);
        QCOMPARE(editors->currentTerminalId(), id);
        // Duplicating has to add a session and show the copy, which is the last in the list,
        // instead of staying on the original.
        emit side->terminalDuplicateRequested(id);
        QCOMPARE(memory.terminals->sessions().size(), 2);
        QCOMPARE(editors->currentTerminalId(), memory.terminals->sessions().constLast()->id());
    }

    void panelAgentRequestsOpenTabs()
    {
        UiTestKit kit;
        AgentSessionService *agents = UiTestKit::app()->agentSessions();
        const QString id = agents->create(QStringLiteral("Kept"));
        // Archived before the window exists, so activating the agent has to unarchive it as well
        // as open its chat.
        QVERIFY(agents->archive(id));
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        auto *side = window.findChild<SidePanel *>();
        emit side->agentActivated(id);
        QVERIFY(!agents->session(id)->archived);
        QCOMPARE(editors->currentAgentId(), id);
        // Hiding takes the chat off the current page but keeps the session, which the service must
        // still know by its id.
        emit side->agentHideRequested(id);
        QVERIFY(editors->currentAgentId() != id);
        QVERIFY(agents->session(id));
        // Archived once more, this time to show that the unarchive request both restores the
        // session and opens its chat.
        QVERIFY(agents->archive(id));
        emit side->agentUnarchiveRequested(id);
        QVERIFY(!agents->session(id)->archived);
        QCOMPARE(editors->currentAgentId(), id);
        // Counted here so the duplicate shows up as exactly one more session; the current chat
        // must then be neither empty nor the original.
        const int before = agents->sessions().size();
        emit side->agentDuplicateRequested(id);
        QCOMPARE(agents->sessions().size(), before + 1);
        QVERIFY(!editors->currentAgentId().isEmpty());
        QVERIFY(editors->currentAgentId() != id);
        // Removes every session the service still lists, including the duplicate, whose id the
        // test does not keep.
        for (const ConversationRecord &record : agents->sessions())
            agents->remove(record.id);
    }

    void agentCommandsOpenChat_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("mobile");
        // Tells the two commands apart: new agent must add a session, while focus agents only has
        // to end on some chat.
        QTest::addColumn<bool>("fresh");
        QTest::newRow("new agent, desktop") << "Ctrl+Shift+L" << false << true;
        QTest::newRow("new agent, mobile") << "Ctrl+Shift+L" << true << true;
        QTest::newRow("focus agents, desktop") << "Ctrl+Shift+A" << false << false;
        QTest::newRow("focus agents, mobile") << "Ctrl+Shift+A" << true << false;
    }
    void agentCommandsOpenChat()
    {
        QFETCH(QString, keys);
        QFETCH(bool, mobile);
        QFETCH(bool, fresh);
        UiTestKit kit;
        settings()->setPrimarySideVisible(false);
        AgentSessionService *agents = UiTestKit::app()->agentSessions();
        // With a session already there, the new agent rows cannot pass by opening an old chat, and
        // the focus rows have one to go to.
        const QString existing = agents->create(QStringLiteral("Existing"));
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showInMode(window, parts, mobile));
        if (mobile)
            parts.side->show(); // the side page is up before the command
        auto *editors = window.findChild<EditorArea *>();
        const int before = agents->sessions().size();
        // New agent is called on the window directly, because its keys may be served by the title
        // bar's action or by a window shortcut, depending on the pinned_title_actions preference,
        // and runShortcut looks only for the latter.
        if (keys == QLatin1String("Ctrl+Shift+L"))
            window.newAgent();
        else
            QVERIFY(runShortcut(window, keys));
        QCOMPARE(settings()->activeActivity(), AppSettings::Agents);
        QVERIFY(!editors->currentAgentId().isEmpty());
        if (fresh) {
            QCOMPARE(agents->sessions().size(), before + 1);
            QVERIFY(editors->currentAgentId() != existing);
        }
        // The chat is an editor page, so on mobile the side page that was put up before the
        // command has to give way to it.
        if (mobile)
            QVERIFY(parts.side->isHidden());
        else
            QVERIFY(settings()->primarySideVisible());
        for (const ConversationRecord &record : agents->sessions())
            agents->remove(record.id);
    }

    void pagesSetAuxContext_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("mobile");
        QTest::addColumn<bool>("leavesSidePage");
        // Three pages in two layouts give six rows. The last column is true only for settings on
        // mobile, where opening the page also has to leave the side page.
        for (const char *page : {"settings", "about", "welcome"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, desktop").arg(page))) << page << false << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, mobile").arg(page)))
                << page << true << (QLatin1String(page) == QLatin1String("settings"));
        }
    }
    void pagesSetAuxContext()
    {
        QFETCH(QString, page);
        QFETCH(bool, mobile);
        QFETCH(bool, leavesSidePage);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showInMode(window, parts, mobile));
        if (mobile) {
            // Explorer is already the active activity, but mobile starts on the editor page, so
            // this click brings up the side page instead of closing it.
            activityButton(window, QStringLiteral("Explorer"))->click();
            QVERIFY(sidePageShown(parts));
        }
        if (page == QLatin1String("settings"))
            emit parts.aux->openSettingsRequested();
        else if (page == QLatin1String("about"))
            emit parts.aux->openAboutRequested();
        else
            emit parts.aux->openWelcomeRequested();
        // The row's name serves as both the page id and the auxiliary panel's context, so one
        // string is compared twice.
        QCOMPARE(window.findChild<EditorArea *>()->currentPageId(), page);
        QCOMPARE(parts.aux->context(), page);
        // For settings the side page must be gone; for about and welcome it must still be up, even
        // though the current editor page has changed behind it.
        if (mobile)
            QCOMPARE(sidePageShown(parts), !leavesSidePage);
    }

    void focusProblemsInMobile()
    {
        UiTestKit kit;
        settings()->setBottomPanelVisible(false);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showInMode(window, parts, true));
        window.focusProblems();
        // On mobile the command stores the bottom panel as visible, yet the panel itself stays
        // hidden in this layout, so the setting and the widget differ on purpose here.
        QVERIFY(settings()->bottomPanelVisible());
        QVERIFY(parts.bottom->isHidden());
    }

    void focusProblemsOnDesktop()
    {
        UiTestKit kit;
        settings()->setBottomPanelVisible(false);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showInMode(window, parts, false));
        window.focusProblems();
        QVERIFY(settings()->bottomPanelVisible());
        // On desktop the same setting must also bring up the panel itself.
        QVERIFY(!parts.bottom->isHidden());
        // Focusing the problems concerns the bottom panel only, so the activity set before the
        // test stays selected.
        QCOMPARE(settings()->activeActivity(), AppSettings::Explorer);
    }
};

VORLIX_UI_TEST_MAIN(TestWindowCommands)

#include "tst_window_commands.moc"
