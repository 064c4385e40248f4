// The window's shortcuts with real keys on an X server: Ctrl+Shift+L reaches exactly one of
// its two bindings, and the menu keys keep working with the title bar hidden.

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "../editor/EditorTestKit.h"
#include "WindowTestKit.h"

#include "ui/workbench/MainWindow.h"
#include "ui/workbench/TopBar.h"

#include <QAction>
#include <QShortcut>

using namespace EditorTestKit;
using namespace WindowTestKit;

namespace {

// Types a key sequence through xdotool, so the keys pass through the X server to the window that
// holds the focus rather than straight to a Qt widget. A test must therefore have shown and
// activated its window before calling this.
bool keys(const QString &sequence)
{
    return xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), sequence});
}

} // namespace

class TestWindowShortcutsX11 : public QObject
{
    Q_OBJECT
private slots:
    void newAgentPinned()
    {
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        // Set before the window is constructed, so the window is built with the preference already
        // in place.
        UiTestKit::settings()->setPreference(QStringLiteral("pinned_title_actions"), true);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showActive(window));
        QAction *entry = topBarAction(window, QStringLiteral("New &Agent"));
        QVERIFY(entry);
        QSignalSpy triggered(entry, &QAction::triggered);
        // With the actions pinned, the menu entry is the binding that must fire. The QShortcut is
        // watched for ambiguity alone: when two enabled bindings match the same keys, Qt reports
        // the clash there instead of running either one.
        QSignalSpy ambiguous(windowShortcut(window, QStringLiteral("Ctrl+Shift+L")),
                            &QShortcut::activatedAmbiguously);
        QVERIFY(keys(QStringLiteral("ctrl+shift+l")));
        QTRY_COMPARE(triggered.count(), 1);
        // QTRY_COMPARE stops at the first moment the count is 1. The extra 200 ms let a second,
        // late trigger arrive, which the repeated comparison would then catch.
        QTest::qWait(200);
        QCOMPARE(triggered.count(), 1);
        QCOMPARE(ambiguous.count(), 0);
    }

    void newAgentUnpinned()
    {
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("pinned_title_actions"), false);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showActive(window));
        // Unpinned, the roles swap: the window's own QShortcut must now answer the same keys, once
        // and without ambiguity.
        QShortcut *shortcut = windowShortcut(window, QStringLiteral("Ctrl+Shift+L"));
        QVERIFY(shortcut);
        QSignalSpy activated(shortcut, &QShortcut::activated);
        QSignalSpy ambiguous(shortcut, &QShortcut::activatedAmbiguously);
        QVERIFY(keys(QStringLiteral("ctrl+shift+l")));
        QTRY_COMPARE(activated.count(), 1);
        QTest::qWait(200);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(ambiguous.count(), 0);
        UiTestKit::settings()->setPreference(QStringLiteral("pinned_title_actions"), true);
    }

    void menuKeysWithTitleBarHidden_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("key");
        // The entry column holds the action text with its mnemonic ampersand, as the lookup
        // compares it, and the key column holds xdotool's spelling.
        QTest::newRow("Ctrl+J") << "&Output Panel" << "ctrl+j";
        QTest::newRow("Ctrl+B") << "&Primary Side Bar" << "ctrl+b";
    }
    void menuKeysWithTitleBarHidden()
    {
        if (!UiTestKit::requireX11())
            return;
        QFETCH(QString, entry);
        QFETCH(QString, key);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        // Hidden before the window is shown, so the bar is never on screen in this test. Qt does
        // not match a shortcut through a widget that is not visible, so an action tied to the
        // hidden bar alone would stay silent.
        window.findChild<TopBar *>()->hide();
        QVERIFY(showActive(window));
        QAction *action = topBarAction(window, entry);
        QVERIFY(action);
        QSignalSpy triggered(action, &QAction::triggered);
        QVERIFY(keys(key));
        QTRY_COMPARE(triggered.count(), 1);
    }
};

VORLIX_UI_TEST_MAIN(TestWindowShortcutsX11)

#include "tst_window_shortcuts_x11.moc"
