// The window's chrome reaches its targets: the top bar's editor commands and View entries,
// the status-bar toggles, the activity bar's account and announcement requests, the
// auxiliary and bottom panels, and the window shortcuts (also with the title bar hidden).

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "../editor/EditorTestKit.h"
#include "WindowTestKit.h"

#include "../../fakes/FakeProductNotificationStore.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileExplorerWidget.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/AuxPanel.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/TopBar.h"

#include <QAction>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>

using namespace EditorTestKit;
using namespace WindowTestKit;

namespace {

// The three panel toggles of the status bar.
QList<QToolButton *> statusToggles(MainWindow &window)
{
    // The search covers the whole subtree and matches on object name alone, so buttons nested in a
    // container of the status bar are found too.
    QList<QToolButton *> toggles;
    for (QToolButton *button : window.statusBar()->findChildren<QToolButton *>(QStringLiteral("statusToggleButton")))
        toggles.append(button);
    return toggles;
}

// Matches the start of the tooltip, so text after the tip does not matter. The first match wins,
// and a tip that no button carries gives null, which the caller has to check.
QToolButton *toggleWithTip(MainWindow &window, const QString &tip)
{
    for (QToolButton *button : statusToggles(window)) {
        if (button->toolTip().startsWith(tip))
            return button;
    }
    return nullptr;
}

// The stored visibility a key names.
bool stored(const QString &key)
{
    // The key only selects a getter here; the value comes from the live settings object, not from
    // a lookup by that string.
    AppSettings *settings = UiTestKit::settings();
    if (key == QLatin1String("workbench/statusBarVisible"))
        return settings->statusBarVisible();
    if (key == QLatin1String("workbench/primarySideVisible"))
        return settings->primarySideVisible();
    if (key == QLatin1String("workbench/auxiliarySideVisible"))
        return settings->auxiliarySideVisible();
    // Any key not matched above is read as the bottom panel, so a data row for another setting
    // needs its own branch before this line.
    return settings->bottomPanelVisible();
}

} // namespace

// Each test builds its kit first and its window after it, and locals go in reverse order, so the
// window is destroyed while the kit still exists. Requests from child widgets are emitted directly
// as their signals: what is tested is the window's reaction to them, not the click that would
// normally raise them.
class TestWindowChrome : public QObject
{
    Q_OBJECT
private slots:
    void editorCommands()
    {
        UiTestKit kit;
        Workspace ws;
        QVERIFY(ws.ok());
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        const QString b = ws.write(QStringLiteral("b.txt"), "beta\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        // The order of opening matters: b is opened last and so is the current file, which leaves
        // a as the one to fall back to when b closes.
        editors->openFile(a);
        editors->openFile(b);
        QTRY_COMPARE(editors->currentFilePath(), b);
        topBarAction(window, QStringLiteral("&Close Editor"))->trigger();
        QTRY_COMPARE(editors->currentFilePath(), a);
        // Reopening has to bring back b, the file just closed, and make it current again instead
        // of a.
        topBarAction(window, QStringLiteral("&Reopen Closed Editor"))->trigger();
        QTRY_COMPARE(editors->currentFilePath(), b);
        topBarAction(window, QStringLiteral("Close &All Editors"))->trigger();
        // Some page may still be current once the files are gone, so the check is only that its id
        // is not that of a file page.
        QTRY_VERIFY(!editors->currentPageId().startsWith(QStringLiteral("file:")));
        QVERIFY(editors->currentFilePath().isEmpty());
    }

    void settingsWrites_data()
    {
        // The entry texts carry their mnemonic ampersands, because the action is looked up by this
        // exact text.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("key");
        QTest::newRow("status bar") << "&Status Bar" << "workbench/statusBarVisible";
        QTest::newRow("primary") << "&Primary Side Bar" << "workbench/primarySideVisible";
        QTest::newRow("auxiliary") << "&Auxiliary Panel" << "workbench/auxiliarySideVisible";
        QTest::newRow("output") << "&Output Panel" << "workbench/bottomPanelVisible";
    }
    void settingsWrites()
    {
        QFETCH(QString, entry);
        QFETCH(QString, key);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QAction *action = topBarAction(window, entry);
        QVERIFY(action);
        const bool before = stored(key);
        // Lines the check mark up with the stored value before the first trigger, which flips the
        // mark. With a stored true, the two triggers then store false and true again; a mark that
        // started out of step would make the first one write the value already there.
        action->setChecked(before);
        action->trigger();
        QCOMPARE(stored(key), !before);
        action->trigger();
        QCOMPARE(stored(key), before);
    }

    void statusToggles_data()
    {
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("key");
        QTest::newRow("primary") << "Toggle Primary Side Bar" << "workbench/primarySideVisible";
        QTest::newRow("auxiliary") << "Toggle Auxiliary Panel" << "workbench/auxiliarySideVisible";
        QTest::newRow("bottom") << "Toggle Output Panel" << "workbench/bottomPanelVisible";
    }
    void statusToggles()
    {
        QFETCH(QString, tip);
        QFETCH(QString, key);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QToolButton *toggle = toggleWithTip(window, tip);
        QVERIFY(toggle);
        // A button emits toggled only when its state changes. Unchecking first makes the next call
        // a real change even if the button started checked, so the stored true comes from the
        // toggle.
        toggle->setChecked(false);
        toggle->setChecked(true);
        QCOMPARE(stored(key), true);
        toggle->setChecked(false);
        QCOMPARE(stored(key), false);
    }

    void accountSettings()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *bar = window.findChild<ActivityBar *>();
        auto *editors = window.findChild<EditorArea *>();
        auto *aux = window.findChild<AuxPanel *>();
        // The results are compared at once, without waiting, so the window has to open the page
        // and switch the auxiliary panel's context before the emit returns.
        emit bar->accountSettingsRequested();
        QCOMPARE(editors->currentPageId(), QStringLiteral("settings"));
        QCOMPARE(aux->context(), QStringLiteral("settings"));
    }

    void announcements()
    {
        UiTestKit kit;
        // The fake goes in before the window is built, so whatever the window looks up while it is
        // constructed is already the fake. The cast relies on replace returning the object just
        // handed over.
        auto *fake = static_cast<FakeProductNotificationStore *>(
            kit.replace<ProductNotificationStore>(std::make_unique<FakeProductNotificationStore>()));
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *bar = window.findChild<ActivityBar *>();
        // The two requests use different ids, so a dismissal recorded as an activation, or the
        // reverse, would show up in the lists.
        emit bar->productNotificationActivated(3);
        emit bar->productNotificationDismissed(4);
        QCOMPARE(fake->activated(), QList<qint64>{3});
        QCOMPARE(fake->dismissed(), QList<qint64>{4});
    }

    void bottomPanelRequests()
    {
        UiTestKit kit;
        AppSettings *settings = UiTestKit::settings();
        MainWindow window(VorlixApp::instance()->windowServices());
        // Starts from a known hidden state, so the two toggles must give true and then false
        // whatever was stored before.
        settings->setBottomPanelVisible(false);
        emit window.findChild<AuxPanel *>()->toggleBottomPanelRequested();
        QCOMPARE(settings->bottomPanelVisible(), true);
        emit window.findChild<AuxPanel *>()->toggleBottomPanelRequested();
        QCOMPARE(settings->bottomPanelVisible(), false);
        // The panel is hidden at this point; without showing it again the last check would pass
        // even if the close request did nothing.
        settings->setBottomPanelVisible(true);
        emit window.findChild<BottomPanel *>()->closeRequested();
        QCOMPARE(settings->bottomPanelVisible(), false);
    }

    void diagnosticOpensFile()
    {
        UiTestKit kit;
        Workspace ws;
        QVERIFY(ws.ok());
        const QString path = ws.write(QStringLiteral("d.txt"), "one\ntwo\nthree\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        // Only the path is checked afterwards; the two numbers sent with the request are not.
        emit window.findChild<BottomPanel *>()->openDiagnosticRequested(path, 3, 2);
        auto *editors = window.findChild<EditorArea *>();
        QTRY_COMPARE(editors->currentFilePath(), path);
    }

    void explorerShortcut()
    {
        UiTestKit kit;
        Workspace ws;
        QVERIFY(ws.ok());
        AppSettings *settings = UiTestKit::settings();
        // Both settings start opposite to what the shortcut must produce, another activity and a
        // hidden side bar, so each check below needs a real change.
        settings->setActiveActivity(AppSettings::Terminal);
        settings->setPrimarySideVisible(false);
        MainWindow window(VorlixApp::instance()->windowServices());
        // Qt delivers a window shortcut only while its window is active, so the key press has to
        // wait for this.
        QVERIFY(showActive(window));
        QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(settings->activeActivity(), AppSettings::Explorer);
        QVERIFY(settings->primarySideVisible());
        auto *side = window.findChild<SidePanel *>();
        // Polled until the explorer exists, which also keeps the next line from using a null
        // pointer.
        QTRY_VERIFY(side->explorer());
        // isVisibleTo asks whether the explorer would show if the side panel did, so it tells
        // which view the panel has selected, whatever the state of the panel's own parents.
        QVERIFY(side->explorer()->isVisibleTo(side));
    }

    void newAgentKeyPinned()
    {
        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("pinned_title_actions"), true);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showActive(window));
        QAction *entry = topBarAction(window, QStringLiteral("New &Agent"));
        QVERIFY(entry);
        QSignalSpy triggered(entry, &QAction::triggered);
        // When two enabled shortcuts share the same keys, Qt reports an ambiguous activation
        // instead of running either. Every shortcut of the window is watched, so a second owner of
        // these keys is noticed. The spies cannot be copied, so the list holds pointers, and the
        // loop below deletes them.
        QList<QSignalSpy *> ambiguous;
        for (QShortcut *shortcut : window.findChildren<QShortcut *>())
            ambiguous.append(new QSignalSpy(shortcut, &QShortcut::activatedAmbiguously));
        QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(triggered.count(), 1);
        for (QSignalSpy *spy : ambiguous) {
            QCOMPARE(spy->count(), 0);
            delete spy;
        }
    }

    void newAgentKeyUnpinned()
    {
        UiTestKit kit;
        // With the actions unpinned, the same keys must be served by an enabled shortcut of the
        // window itself, again with exactly one activation and no ambiguity.
        UiTestKit::settings()->setPreference(QStringLiteral("pinned_title_actions"), false);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showActive(window));
        QShortcut *windowKey = windowShortcut(window, QStringLiteral("Ctrl+Shift+L"));
        QVERIFY(windowKey);
        QVERIFY(windowKey->isEnabled());
        QSignalSpy activated(windowKey, &QShortcut::activated);
        QSignalSpy ambiguous(windowKey, &QShortcut::activatedAmbiguously);
        QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(ambiguous.count(), 0);
        // Leaves the preference at true instead of the false this test works with.
        UiTestKit::settings()->setPreference(QStringLiteral("pinned_title_actions"), true);
    }

    void menuKeysWithTitleBarHidden_data()
    {
        QTest::addColumn<QString>("entry");
        // The key travels as an int and is cast back to Qt::Key in the test, where Ctrl is added.
        QTest::addColumn<int>("key");
        QTest::newRow("Ctrl+J") << "&Output Panel" << int(Qt::Key_J);
        QTest::newRow("Ctrl+B") << "&Primary Side Bar" << int(Qt::Key_B);
    }
    void menuKeysWithTitleBarHidden()
    {
        QFETCH(QString, entry);
        QFETCH(int, key);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showActive(window));
        // Qt ignores an action's shortcut when none of the widgets it belongs to is visible. The
        // trigger counted below therefore shows that the action can be reached without the title
        // bar.
        window.findChild<TopBar *>()->hide();
        QAction *action = topBarAction(window, entry);
        QVERIFY(action);
        QSignalSpy triggered(action, &QAction::triggered);
        QTest::keyClick(&window, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(triggered.count(), 1);
    }
};

// The class sits in a .cpp file, so its moc output is included below, after the class is complete.
VORLIX_UI_TEST_MAIN(TestWindowChrome)

#include "tst_window_chrome.moc"
