// The command palette: its rows and their signals, filtering, keys and opening, and the
// window's own actions behind the rows it does not hand on to another command.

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
#include "ui/editor/EditorArea.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/editor/FileExplorerWidget.h"
#include "ui/workbench/CommandPalette.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/TopBar.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTreeView>

using namespace WindowTestKit;
using namespace LayoutTestKit;

namespace {

// One expected row of the palette. The tests read these entries by index, so the position in kRows
// matters as much as the text.
struct Row
{
    // Kept in the list item under Qt::UserRole, which is how shownIds() and runRow() recognise a
    // row. Titles would not do, since two rows are both called "Focus Source Control".
    const char *id;
    const char *title;
    // Shown behind the title and searched by the filter as well: "ssh" finds "Forward a Port…"
    // through its hint alone.
    const char *hint;
    // The bare name of a signal without arguments. The tests build Qt's string form from it by
    // adding "2", the code that SIGNAL() puts in front, and "()": "newFileRequested" becomes
    // "2newFileRequested()".
    const char *signal;
};

// The contract of the list, in order.
const Row kRows[] = {
    {"newWindow", "New Window", "File · Ctrl+Shift+N", "newWindowRequested"},
    {"openFolder", "Open Folder…", "File", "openFolderRequested"},
    {"openFolderInNewWindow", "Open Folder in New Window…", "File", "openFolderInNewWindowRequested"},
    {"connectToHost", "Connect to Host…", "File · SSH", "connectToHostRequested"},
    {"connectToHostInNewWindow", "Connect to Host in New Window…", "File · SSH",
     "connectToHostInNewWindowRequested"},
    {"openRemoteFolder", "Open Remote Folder…", "File · SSH", "openRemoteFolderRequested"},
    {"forwardPort", "Forward a Port…", "SSH", "forwardPortRequested"},
    {"detectListenPorts", "Detect Listen Ports…", "SSH", "detectListenPortsRequested"},
    {"killRemoteHost", "Kill Remote Host…", "SSH", "killRemoteHostRequested"},
    {"openChat", "Focus Agents", "AI · Ctrl+Shift+A", "openChatRequested"},
    {"newAgent", "New Agent", "AI · Ctrl+Shift+L", "newAgentRequested"},
    {"hideAgentTab", "Hide Agent Tab", "AI · keeps the agent running", "hideAgentTabRequested"},
    {"openSettings", "Open Settings", "File", "openSettingsRequested"},
    {"openWelcome", "Open Welcome", "Help", "openWelcomeRequested"},
    {"toggleBottom", "Toggle Output Panel", "View", "toggleBottomRequested"},
    {"togglePrimary", "Toggle Primary Side Bar", "View", "togglePrimaryRequested"},
    {"newTerminal", "New Terminal", "Terminal", "newTerminalRequested"},
    {"focusTerminal", "Focus Terminal", "Terminal", "focusTerminalRequested"},
    {"hideTerminalTab", "Hide Terminal Tab", "Terminal · keeps process running",
     "hideTerminalTabRequested"},
    {"killActiveTerminal", "Kill Active Terminal", "Terminal", "killActiveTerminalRequested"},
    {"focusChanges", "Focus Source Control", "Review", "focusChangesRequested"},
    {"focusSearch", "Find in Files", "Search", "focusSearchRequested"},
    {"focusProblems", "Focus Problems", "View", "focusProblemsRequested"},
    {"focusScm", "Focus Source Control", "Git · Ctrl+Shift+G", "focusScmRequested"},
    {"newFile", "New File", "Explorer", "newFileRequested"},
    {"newFolder", "New Folder", "Explorer", "newFolderRequested"},
    {"revealActive", "Reveal Active File in Explorer", "Explorer", "revealActiveFileRequested"},
    {"collapseExplorer", "Collapse Folders in Explorer", "Explorer", "collapseExplorerRequested"},
    {"closeTab", "Close Editor", "File · Ctrl+W", "closeTabRequested"},
    {"closeOthers", "Close Other Editors", "File", "closeOtherTabsRequested"},
    {"closeAllTabs", "Close All Editors", "File · Ctrl+K Ctrl+W", "closeAllTabsRequested"},
    {"reopenClosed", "Reopen Closed Editor", "File · Ctrl+Shift+T", "reopenClosedTabRequested"},
    {"splitRight", "Split Editor Right", "View", "splitEditorRightRequested"},
    {"splitDown", "Split Editor Down", "View", "splitEditorDownRequested"},
};

// Finds the list by object name. A renamed widget gives null here, and the callers use the result
// without checking it.
QListWidget *listOf(CommandPalette &palette)
{
    return palette.findChild<QListWidget *>(QStringLiteral("commandPaletteList"));
}

QLineEdit *filterOf(CommandPalette &palette)
{
    return palette.findChild<QLineEdit *>(QStringLiteral("commandPaletteFilter"));
}

// Reads the ids from top to bottom. The filter takes rows out of the list instead of hiding them,
// so the item count is the number of matches.
QStringList shownIds(CommandPalette &palette)
{
    QStringList ids;
    QListWidget *list = listOf(palette);
    for (int i = 0; i < list->count(); ++i)
        ids << list->item(i)->data(Qt::UserRole).toString();
    return ids;
}

// Takes row numbers counted from 1, so 27 reads kRows[26], "revealActive". Valid numbers run from
// 1 to 34, and a row inserted into kRows shifts the numbers used in filter_data() after it.
QStringList idsOfRows(std::initializer_list<int> rows)
{
    QStringList ids;
    for (int row : rows)
        ids << QString::fromUtf8(kRows[row - 1].id);
    return ids;
}

// Runs the palette's row of `id` through the window, as Enter in the filter would.
bool runRow(MainWindow &window, const QString &id)
{
    // Opening comes first because the palette is looked up as a child of the window afterwards,
    // and because opening empties the filter, so the search below goes over the full list.
    window.openCommandPalette();
    auto *palette = window.findChild<CommandPalette *>();
    if (!palette)
        return false;
    QListWidget *list = listOf(*palette);
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == id) {
            // activateCurrent() runs whichever row is current, so the selection has to be moved
            // first.
            list->setCurrentRow(i);
            palette->activateCurrent();
            // True means only that the row was found and activated. Whether it had the right
            // effect is for the caller to check.
            return true;
        }
    }
    // No row carries this id, so a renamed command fails the caller's QVERIFY instead of passing
    // unnoticed.
    return false;
}

} // namespace

// The first tests drive a CommandPalette directly and hold it against kRows, while the later ones
// run rows through a MainWindow and look at what changed. Each test declares its UiTestKit before
// the palette or window, so the kit is destroyed after them.
class TestCommandPalette : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row. Several tests
    // store settings, such as a hidden title bar or another activity, that the next one must not
    // start from.
    void init() { resetLayoutSettings(); }

    void rows()
    {
        UiTestKit kit;
        CommandPalette palette;
        const QList<CommandPalette::CommandItem> items = palette.allCommands();
        // A wrong count ends the test here, which keeps the loop below from indexing past the end
        // of kRows.
        QCOMPARE(items.size(), int(std::size(kRows)));
        QListWidget *list = listOf(palette);
        QCOMPARE(list->count(), items.size());
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items.at(i).id, QString::fromUtf8(kRows[i].id));
            QCOMPARE(items.at(i).title, QString::fromUtf8(kRows[i].title));
            QCOMPARE(items.at(i).hint, QString::fromUtf8(kRows[i].hint));
            // The visible text is the title, four spaces and the hint, as in "New File
            // Explorer".
            QCOMPARE(list->item(i)->text(),
                     QStringLiteral("%1    %2").arg(items.at(i).title, items.at(i).hint));
            QCOMPARE(list->item(i)->data(Qt::UserRole).toString(), items.at(i).id);
        }
    }

    void rowSignals_data()
    {
        // Only the index is passed on, so the test takes the row and its signal from the same
        // entry.
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(kRows)); ++i)
            QTest::newRow(kRows[i].id) << i;
    }
    void rowSignals()
    {
        QFETCH(int, row);
        UiTestKit kit;
        QWidget owner;
        owner.resize(800, 600);
        owner.show();
        // Declared after its parent, the palette is destroyed first and removes itself from the
        // owner, which would otherwise try to delete an object on the stack.
        CommandPalette palette(&owner);
        palette.openCentered();
        QVERIFY(palette.isVisible());
        const QByteArray signature = QByteArray("2") + kRows[row].signal + "()";
        QSignalSpy spy(&palette, signature.constData());
        // Catches a signal name in the table that the palette does not have. Without this check it
        // would look like a signal that was never sent.
        QVERIFY(spy.isValid());
        // The palette is already hidden when its signal arrives.
        connect(&palette, signature.constData(), this, SLOT(recordPaletteHidden()));
        m_palette = &palette;
        // Starts at the failing value, so the check below passes only if the slot really ran and
        // found the palette hidden.
        m_paletteVisibleAtSignal = true;
        // The list is unfiltered at this point, so the index into kRows is also the row in the
        // list.
        listOf(palette)->setCurrentRow(row);
        palette.activateCurrent();
        // The palette is a local, so the slot must not keep a pointer to it beyond this test.
        m_palette = nullptr;
        QCOMPARE(spy.count(), 1);
        QVERIFY(!m_paletteVisibleAtSignal);
        QVERIFY(!palette.isVisible());
    }

    // The expected ids are given in list order, because filtering has to keep that order.
    void filter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("term") << "term" << idsOfRows({17, 18, 19, 20});
        // Spaces around the text are dropped and case is ignored.
        QTest::newRow("ssh with spaces") << " SSH " << idsOfRows({4, 5, 6, 7, 8, 9});
        // Matched in the hints. Row 31 has "Ctrl+K Ctrl+W", which does not contain the typed text
        // and so stays out.
        QTest::newRow("ctrl+shift") << "ctrl+shift" << idsOfRows({1, 10, 11, 24, 32});
        QTest::newRow("reveal by title") << "reveal" << idsOfRows({27});
        // The title reads "Reveal Active File in Explorer", with a space, so this text can only
        // match the id "revealActive".
        QTest::newRow("revealactive by id") << "revealactive" << idsOfRows({27});
        QTest::newRow("nothing") << "zzz" << QStringList();
    }
    void filter()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, ids);
        UiTestKit kit;
        CommandPalette palette;
        palette.openCentered();
        filterOf(palette)->setText(text);
        QCOMPARE(shownIds(palette), ids);
        QListWidget *list = listOf(palette);
        // The first match becomes current straight away, so Enter works without an arrow key. With
        // no match there is no current row.
        QCOMPARE(list->currentRow(), ids.isEmpty() ? -1 : 0);
        auto *none = palette.findChild<QLabel *>(QStringLiteral("commandPaletteEmpty"));
        QVERIFY(none);
        // The label and the list take turns: exactly one of them shows. isVisible() is also false
        // under a hidden parent, which is why the palette was opened before.
        QCOMPARE(none->isVisible(), ids.isEmpty());
        QCOMPARE(list->isVisible(), !ids.isEmpty());
        QCOMPARE(none->text(), QStringLiteral("No matching commands"));
    }

    void emptyListIgnoresKeys()
    {
        UiTestKit kit;
        CommandPalette palette;
        palette.openCentered();
        QVERIFY(QTest::qWaitForWindowExposed(&palette));
        QLineEdit *filter = filterOf(palette);
        QTest::keyClicks(filter, QStringLiteral("zzz"));
        QCOMPARE(listOf(palette)->count(), 0);
        // One spy for each row's signal, to prove that no command at all runs. They are created on
        // the heap because a QSignalSpy cannot be copied into a list.
        QList<QSignalSpy *> spies;
        for (const Row &row : kRows)
            spies << new QSignalSpy(&palette, (QByteArray("2") + row.signal + "()").constData());
        QTest::keyClick(filter, Qt::Key_Down);
        QTest::keyClick(filter, Qt::Key_Up);
        QTest::keyClick(filter, Qt::Key_Return);
        QCOMPARE(listOf(palette)->currentRow(), -1);
        for (QSignalSpy *spy : spies)
            QCOMPARE(spy->count(), 0);
        qDeleteAll(spies);
        // Enter with nothing to run leaves the palette open, so the user can correct the text.
        QVERIFY(palette.isVisible());
    }

    void keys()
    {
        UiTestKit kit;
        CommandPalette palette;
        palette.openCentered();
        QVERIFY(QTest::qWaitForWindowExposed(&palette));
        QLineEdit *filter = filterOf(palette);
        QListWidget *list = listOf(palette);
        // Up on the first row stays there and does not wrap round to the last.
        QTest::keyClick(filter, Qt::Key_Up);
        QCOMPARE(list->currentRow(), 0);
        QTest::keyClick(filter, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 1);
        list->setCurrentRow(list->count() - 1);
        // Down on the last row stays there as well.
        QTest::keyClick(filter, Qt::Key_Down);
        QCOMPARE(list->currentRow(), list->count() - 1);
        QTest::keyClicks(filter, QStringLiteral("term"));
        QCOMPARE(list->count(), 4);
        // Escape closes at once, even with text in the filter. It does not clear the text first.
        QTest::keyClick(filter, Qt::Key_Escape);
        QVERIFY(!palette.isVisible());
        palette.openCentered();
        // The next opening starts afresh, with an empty filter, the full list and the first row
        // current.
        QVERIFY(filter->text().isEmpty());
        QCOMPARE(list->count(), int(std::size(kRows)));
        QCOMPARE(list->currentRow(), 0);
    }

    void enterRunsCurrentRow()
    {
        UiTestKit kit;
        CommandPalette palette;
        palette.openCentered();
        QVERIFY(QTest::qWaitForWindowExposed(&palette));
        // "term" leaves four rows with newTerminal on top, so Return without any arrow key must
        // run that one.
        QSignalSpy terminal(&palette, &CommandPalette::newTerminalRequested);
        QTest::keyClicks(filterOf(palette), QStringLiteral("term"));
        QTest::keyClick(filterOf(palette), Qt::Key_Return);
        QCOMPARE(terminal.count(), 1);
        QVERIFY(!palette.isVisible());
    }

    void openedCentredAbove()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        const QRect available = window.screen()->availableGeometry();
        // 584 pixels in all. On a lower screen the size and position checked below might not be
        // reached, so the test is skipped rather than failed.
        if (available.height() < 360 + 24 + 200)
            QSKIP("the screen is too short for the palette's full size");
        window.resize(1000, 700);
        window.move(available.topLeft() + QPoint(20, 20));
        // The comma expression shows the window first and then hands its address to the wait.
        QVERIFY(QTest::qWaitForWindowExposed((window.show(), &window)));
        window.openCommandPalette();
        auto *palette = window.findChild<CommandPalette *>();
        QVERIFY(palette && palette->isVisible());
        QCOMPARE(palette->size(), QSize(520, 360));
        const QPoint windowCentre = window.mapToGlobal(window.rect().center());
        const QPoint paletteCentre = palette->mapToGlobal(palette->rect().center());
        // QRect::center() rounds down, giving 499 for a width of 1000 and 259 for 520, so a
        // difference of one pixel is accepted.
        QVERIFY2(std::abs(paletteCentre.x() - windowCentre.x()) <= 1,
                 qPrintable(QStringLiteral("%1 vs %2").arg(paletteCentre.x()).arg(windowCentre.x())));
        // The palette sits 40 pixels above the middle of the window.
        QVERIFY(std::abs(paletteCentre.y() - (windowCentre.y() - 40)) <= 1);
        // hasFocus() needs an active window, which a test run may not get. The last alternative
        // accepts the filter as the widget that takes the focus once the palette is active.
        QVERIFY(filterOf(*palette)->hasFocus() || QApplication::focusWidget() == filterOf(*palette)
                || palette->focusWidget() == filterOf(*palette));
        // One palette per window, reused.
        palette->hide();
        window.openCommandPalette();
        QCOMPARE(window.findChildren<CommandPalette *>().size(), 1);
    }

    void fittedOnScreen()
    {
        UiTestKit kit;
        CommandPalette palette;
        palette.openCentered();
        // Never taller than the screen allows, down to the window kit's least height.
        const QRect available = palette.screen()->availableGeometry();
        // An available height of 1000 gives the full 360, one of 370 gives 346, and one of 300
        // gives 320 because the lower limit wins over the margin.
        QCOMPARE(palette.height(), std::min(360, std::max(320, available.height() - 24)));
        // The width has no lower limit: 500 available pixels give 476.
        QCOMPARE(palette.width(), std::min(520, available.width() - 24));
    }

    void openedFromMenuAndKeys_data()
    {
        QTest::addColumn<bool>("titleBar");
        QTest::addColumn<bool>("keys");
        QTest::newRow("menu entry") << true << false;
        QTest::newRow("keys") << true << true;
        // The shortcut has to work without the title bar, so it cannot depend on the menu entry
        // being visible.
        QTest::newRow("keys, title bar hidden") << false << true;
    }
    void openedFromMenuAndKeys()
    {
        QFETCH(bool, titleBar);
        QFETCH(bool, keys);
        UiTestKit kit;
        // Stored before the window is built, so the window starts out with this title bar setting.
        settings()->setPreference(QStringLiteral("title_bar_visible"), titleBar);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showActive(window));
        if (keys) {
            QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+Shift+P")));
        } else {
            QAction *entry = topBarAction(window, QStringLiteral("Command &Palette..."));
            QVERIFY(entry);
            entry->trigger();
        }
        auto *palette = window.findChild<CommandPalette *>();
        QVERIFY(palette);
        QTRY_VERIFY(palette->isVisible());
        palette->hide();
    }

    void hideAgentTabWithFileCurrent()
    {
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        const QString path = ws.write(QStringLiteral("a.txt"), "a\n");
        AgentSessionService *agents = UiTestKit::app()->agentSessions();
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        // The agent is opened before the file, so its tab exists but is not the current one when
        // the row first runs.
        const QString agent = editors->newAgent();
        editors->openFile(path);
        QTRY_COMPARE(editors->currentFilePath(), path);
        QVERIFY(runRow(window, QStringLiteral("hideAgentTab")));
        // With a file in front the row must leave it alone, although an agent tab is open.
        QCOMPARE(editors->currentFilePath(), path);
        // Now the agent is in front, and the same row has to take its tab away.
        editors->openAgent(agent);
        QCOMPARE(editors->currentAgentId(), agent);
        QVERIFY(runRow(window, QStringLiteral("hideAgentTab")));
        QVERIFY(editors->currentAgentId() != agent);
        // Hiding a tab does not end the agent, so the test removes it from the application's
        // service itself.
        agents->remove(agent);
    }

    void killTerminalBeforeTheListWasShown()
    {
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        // Keeps the side panel on Explorer, so that its terminal list has not been created. The
        // check on terminals() below confirms this.
        settings()->setActiveActivity(AppSettings::Explorer);
        TerminalSessionService *terminals = UiTestKit::app()->terminalSessions();
        // Has to be set before create(), so that the session gets this backend and not the default
        // one.
        terminals->setLocalBackendFactory([] { return new MemoryPtyBackend; });
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(!window.findChild<SidePanel *>()->terminals());
        QString error;
        TerminalSession *session = terminals->create(&error, 80, 24);
        QVERIFY2(session, qPrintable(error));
        // Copied while the session is alive: after the kill it is looked up by id, since the
        // pointer may no longer be valid.
        const QString id = session->id();
        window.findChild<EditorArea *>()->openTerminal(id);
        QTRY_COMPARE(session->state(), TerminalSession::Running);
        // The answer is set up before the row runs, because the box can come up during that call
        // and would wait for input.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Yes);
        QVERIFY(runRow(window, QStringLiteral("killActiveTerminal")));
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Kill terminal"));
        QTRY_VERIFY(!terminals->session(id));
        // The service is the application's and not the test's, so leftover sessions and the
        // backend factory are cleared by hand.
        terminals->closeAll();
        terminals->setLocalBackendFactory({});
    }

    void toggles_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("bottom") << "toggleBottom";
        QTest::newRow("primary") << "togglePrimary";
    }
    void toggles()
    {
        QFETCH(QString, id);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        const bool bottom = id == QLatin1String("toggleBottom");
        // Reads the stored setting that belongs to the row under test, so both data rows share the
        // same steps.
        auto stored = [bottom] {
            return bottom ? settings()->bottomPanelVisible() : settings()->primarySideVisible();
        };
        // Compared with the starting value and not with a fixed one, so the default does not
        // matter. Running the row twice must lead back to the start.
        const bool before = stored();
        QVERIFY(runRow(window, id));
        QCOMPARE(stored(), !before);
        QVERIFY(runRow(window, id));
        QCOMPARE(stored(), before);
    }

    void explorerRows_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("new file") << "newFile";
        QTest::newRow("new folder") << "newFolder";
    }
    void explorerRows()
    {
        QFETCH(QString, id);
        UiTestKit kit;
        // Starts from another activity and a hidden side bar, so both checks at the end hold only
        // if the row changed them. The test stops there and does not look at the creation of a
        // file or folder.
        settings()->setActiveActivity(AppSettings::Search);
        settings()->setPrimarySideVisible(false);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(runRow(window, id));
        QCOMPARE(settings()->activeActivity(), AppSettings::Explorer);
        QVERIFY(settings()->primarySideVisible());
    }

    void revealActiveFile()
    {
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        const QString path = ws.write(QStringLiteral("shown.txt"), "x\n");
        settings()->setActiveActivity(AppSettings::Search);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showActive(window));
        auto *editors = window.findChild<EditorArea *>();
        editors->openFile(path);
        QTRY_COMPARE(editors->currentFilePath(), path);
        // Puts the focus in the editor, so that focus in the tree afterwards is the row's doing.
        editors->setFocus();
        QVERIFY(runRow(window, QStringLiteral("revealActive")));
        QCOMPARE(settings()->activeActivity(), AppSettings::Explorer);
        FileExplorerWidget *explorer = window.findChild<SidePanel *>()->explorer();
        QVERIFY(explorer);
        // Focus and the tree's current entry are polled, since both may settle only after further
        // events have been handled.
        QTRY_VERIFY(explorer->treeHasFocus());
        auto *tree = explorer->findChild<QTreeView *>();
        QVERIFY(tree);
        QTRY_COMPARE(tree->currentIndex().data().toString(), QStringLiteral("shown.txt"));
    }

    void splits_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("right") << "splitRight";
        QTest::newRow("down") << "splitDown";
    }
    void splits()
    {
        QFETCH(QString, id);
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        const QString path = ws.write(QStringLiteral("s.txt"), "s\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        // Gives the first group a second tab, so it is not left empty when the file's tab moves
        // out.
        editors->openWelcome();
        editors->openFile(path);
        QTRY_COMPARE(editors->currentFilePath(), path);
        QVERIFY(runRow(window, id));
        const QList<EditorTabWidget *> groups = editors->allGroups();
        QCOMPARE(groups.size(), 2);
        QCOMPARE(editors->currentFilePath(), path);
        // The file's tab left the first group for the second.
        auto holds = [&path](EditorTabWidget *group) {
            for (int i = 0; i < group->count(); ++i) {
                // Pages are recognised by their "pageId" property, compared with the id that
                // EditorArea derives from the path.
                if (group->widget(i)->property("pageId").toString() == EditorArea::filePageId(path))
                    return true;
            }
            return false;
        };
        // The group that was there first is expected first in allGroups(), and the new one after
        // it.
        QVERIFY(!holds(groups.at(0)));
        QVERIFY(holds(groups.at(1)));
    }

    void sshRows_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString connectFirst = QStringLiteral("Connect to an SSH host first.");
        // The connect dialog, not a box: no text.
        QTest::newRow("connect") << "connectToHost" << "Connect to Host" << "";
        // Disconnected: the offer to connect first, answered No.
        QTest::newRow("remote folder")
            << "openRemoteFolder" << "Open Remote Folder"
            << "Connect to an SSH host first, then pick a folder on that machine.\n\nConnect now?";
        // These three rows act on an existing connection, so without one they show the same
        // message and differ only in the title.
        QTest::newRow("forward") << "forwardPort" << "Forward a Port" << connectFirst;
        QTest::newRow("detect") << "detectListenPorts" << "Detect Listen Ports" << connectFirst;
        QTest::newRow("kill") << "killRemoteHost" << "Kill Remote Host" << connectFirst;
    }
    void sshRows()
    {
        QFETCH(QString, id);
        QFETCH(QString, title);
        QFETCH(QString, text);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::No);
        QVERIFY(runRow(window, id));
        // Checked without waiting: the box or dialog has to be opened and answered before runRow()
        // returns.
        QVERIFY(record->seen);
        QCOMPARE(record->title, title);
        QCOMPARE(record->text, text);
        // An empty text alone says little about what was opened, so the connect row is also
        // checked by the class of the dialog.
        if (text.isEmpty())
            QCOMPARE(record->className, QStringLiteral("ConnectHostDialog"));
    }

public slots:
    // Kept out of the private slots, because Qt Test would run it there as a test of its own. It
    // still has to be a slot, since rowSignals() connects to it by name through SLOT().
    void recordPaletteHidden()
    {
        if (m_palette)
            m_paletteVisibleAtSignal = m_palette->isVisible();
    }

private:
    // Not owned, and set only while rowSignals() activates a row. When it is null the slot does
    // nothing.
    CommandPalette *m_palette = nullptr;
    bool m_paletteVisibleAtSignal = true;
};

VORLIX_UI_TEST_MAIN(TestCommandPalette)

#include "tst_commandpalette.moc"
