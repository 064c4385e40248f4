// The command palette with real keys on an X server: Ctrl+Shift+P opens it, typing filters
// it, Down and Return run Focus Terminal, which opens a terminal tab in the workspace.

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "../editor/EditorTestKit.h"
#include "WindowTestKit.h"

#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/editor/EditorArea.h"
#include "ui/workbench/CommandPalette.h"
#include "ui/workbench/MainWindow.h"

#include <QLineEdit>
#include <QListWidget>

using namespace EditorTestKit;
using namespace WindowTestKit;

namespace {

// Sends one key or chord through xdotool with a delay of 40 between keystrokes. The X server
// delivers it to whichever window has the focus, so showActive must have succeeded first.
bool keys(const QString &sequence)
{
    return xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), sequence});
}

} // namespace

class TestCommandPaletteX11 : public QObject
{
    Q_OBJECT
private slots:
    void focusTerminalByKeys()
    {
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        Workspace ws;
        QVERIFY(ws.ok());
        TerminalSessionService *terminals = UiTestKit::app()->terminalSessions();
        // Set before the command runs, so that the terminal it opens gets a MemoryPtyBackend. The
        // service belongs to the application and outlives the window.
        terminals->setLocalBackendFactory([] { return new MemoryPtyBackend; });
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1100, 720);
        QVERIFY(showActive(window));
        QVERIFY(keys(QStringLiteral("ctrl+shift+p")));
        CommandPalette *palette = nullptr;
        // The lookup is repeated on each poll because the palette may not exist until the shortcut
        // is handled; the assignment leaves the pointer set for the lines below.
        QTRY_VERIFY((palette = window.findChild<CommandPalette *>()) && palette->isVisible());
        auto *filter = palette->findChild<QLineEdit *>(QStringLiteral("commandPaletteFilter"));
        auto *list = palette->findChild<QListWidget *>(QStringLiteral("commandPaletteList"));
        QTRY_VERIFY(filter->hasFocus());
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                         QStringLiteral("term")}));
        QTRY_COMPARE(filter->text(), QStringLiteral("term"));
        // Read without waiting, so the list has to be filtered by the time the field holds the
        // full text.
        QCOMPARE(list->count(), 4);
        QVERIFY(keys(QStringLiteral("Down")));
        // Compares the id kept in the item's user data, which does not depend on the label.
        QTRY_COMPARE(list->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("focusTerminal"));
        // Taken before Return, which closes the palette.
        const QString shot = kit.shot(palette, QStringLiteral("palette-open"));
        qInfo("screenshot: %s", qPrintable(shot));
        QVERIFY(keys(QStringLiteral("Return")));
        QTRY_VERIFY(!palette->isVisible());
        QTRY_COMPARE(terminals->sessions().size(), 1);
        QCOMPARE(window.findChild<EditorArea *>()->currentTerminalId(),
                 terminals->sessions().constFirst()->id());
        // Sessions and factory are application-wide: the first call ends the session opened here,
        // the second clears the factory with an empty function.
        terminals->closeAll();
        terminals->setLocalBackendFactory({});
    }
};

VORLIX_UI_TEST_MAIN(TestCommandPaletteX11)

#include "tst_commandpalette_x11.moc"
