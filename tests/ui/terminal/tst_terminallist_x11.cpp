// The terminal list in the whole window under a real X server, driven by the pointer: the
// hover preview beside a row and gone when the pointer leaves, the row menu on a right click,
// and a middle click that hides the row's tab and a second one that shows it again; and the
// terminal keeping Ctrl+Shift+A for itself against the window's shortcut.
#include "UiTestKit.h"
#include "../workbench/X11TestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "settings/AppSettings.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/terminal/TerminalListWidget.h"
#include "ui/terminal/TerminalPreviewPopup.h"
#include "ui/terminal/TerminalView.h"
#include "ui/workbench/MainWindow.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace X11TestKit;

namespace {

// Finds a row by the "sessionId" property on its frame, so the test needs nothing from the list's
// internals. Returns null when no frame carries the id, which the caller checks before using the
// row.
QWidget *rowOf(TerminalListWidget *list, const QString &id)
{
    // The search is recursive and also returns labels, which are QFrames too. A frame without the
    // property yields an empty string, so a non-empty id cannot match it.
    for (QFrame *frame : list->findChildren<QFrame *>()) {
        if (frame->property("sessionId").toString() == id)
            return frame;
    }
    return nullptr;
}

// Gives a point a third of the way across and half way down, in global coordinates for the
// pointer: a 300 by 40 row yields its local (100, 20).
QPoint centreOf(QWidget *widget)
{
    return widget->mapToGlobal(QPoint(widget->width() / 3, widget->height() / 2));
}

} // namespace

// Both tests run against the services of one application object, so each sets the preferences it
// relies on and puts the backend factory back at its end.
class TestTerminalListX11 : public QObject
{
    Q_OBJECT
private slots:
    void pointerOnTheRows()
    {
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        QTemporaryDir folder;
        // canonicalPath() returns an empty string for a folder that does not exist, so the folder
        // must be known to be valid before it is opened.
        QVERIFY(folder.isValid());
        VorlixApp *app = UiTestKit::app();
        UiTestKit::settings()->setPreference(QStringLiteral("window_restoration"), QStringLiteral("empty"));
        UiTestKit::settings()->setPrimarySideVisible(true);
        app->workspaceService()->open(QDir(folder.path()).canonicalPath());
        QVERIFY(app->workspaceService()->isOpen());
        TerminalSessionService *service = app->terminalSessions();
        // The factory has to be in place before newTerminal(), so that the sessions run on memory
        // instead of a real shell.
        service->setLocalBackendFactory([] { return new MemoryPtyBackend; });

        MainWindow window(VorlixApp::instance()->windowServices());
        window.setGeometry(40, 40, 1200, 700);
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        window.newTerminal();
        window.newTerminal();
        // The count is exact, so it also requires that the window brought no session of its own.
        QCOMPARE(service->sessions().size(), 2);
        auto *list = window.findChild<TerminalListWidget *>();
        QVERIFY(list);
        QTRY_VERIFY(list->isVisible());
        const QString id = service->sessions().first()->id();
        QWidget *row = rowOf(list, id);
        QVERIFY(row);
        // The object name carries the tab state: this one while the tab is open,
        // "terminalSessionRowHidden" once it is hidden.
        QTRY_COMPARE(row->objectName(), QStringLiteral("terminalSessionRow"));
        TerminalPreviewPopup *popup = list->previewPopup();

        // Resting on the row shows the card beside it.
        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(centreOf(row))));
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 5000);
        QCOMPARE(popup->session(), service->session(id));
        // The card may start no further left than the row's right edge: for a 300 wide row at
        // global x 40, that is 340.
        QVERIFY(popup->geometry().left() >= row->mapToGlobal(QPoint(row->width(), 0)).x());
        // A card under the pointer would cover that spot and take the hover from the row.
        QVERIFY(!popup->geometry().contains(QCursor::pos()));

        // Away from the row it goes.
        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(window.mapToGlobal(QPoint(900, 400)))));
        QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), 5000);

        // A right click opens the row's menu.
        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(centreOf(row))));
        // The recorder must be ready before the click, since the menu takes over as soon as it
        // opens.
        MenuRecord *menu = kit.answerNextMenu(QString());
        QVERIFY(xdotoolLive({"click", "3"}));
        QTRY_VERIFY_WITH_TIMEOUT(menu->seen, 5000);
        QVERIFY(!menu->entries.isEmpty());
        // "Focus tab" also shows that the tab counts as open; a hidden one would offer "Show tab".
        QCOMPARE(menu->entries.first().text, QStringLiteral("Focus tab"));
        QVERIFY(!popup->isVisible());

        // A middle click hides the tab, a second one shows it again.
        auto *chip = row->findChild<QLabel *>(QStringLiteral("terminalSessionChip"));
        // The chip is explicitly hidden while the tab is open, which gives the middle clicks a
        // known starting state.
        QVERIFY(chip && chip->isHidden());
        // The pointer has not moved since the right click, so button 2 lands on the same row.
        QVERIFY(xdotoolLive({"click", "2"}));
        QTRY_VERIFY_WITH_TIMEOUT(chip->isVisible() && chip->text() == QLatin1String("Hidden"), 5000);
        QVERIFY(xdotoolLive({"click", "2"}));
        QTRY_VERIFY_WITH_TIMEOUT(chip->isHidden(), 5000);
        QTRY_VERIFY(row->objectName() != QLatin1String("terminalSessionRowHidden"));

        service->closeAll();
        service->setLocalBackendFactory({});
    }

    void ctrlShiftASelectsTheScreen()
    {
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        VorlixApp *app = UiTestKit::app();
        UiTestKit::settings()->setPreference(QStringLiteral("window_restoration"), QStringLiteral("empty"));
        app->workspaceService()->open(QDir(folder.path()).canonicalPath());
        TerminalSessionService *service = app->terminalSessions();
        MemoryPtyBackend *backend = nullptr;
        // The factory stores the backend in a local variable by reference, which lets the test
        // feed output and read input later. It must be removed before that variable goes out of
        // scope.
        service->setLocalBackendFactory([&backend] { return backend = new MemoryPtyBackend; });

        MainWindow window(VorlixApp::instance()->windowServices());
        window.setGeometry(40, 40, 1200, 700);
        window.show();
        window.activateWindow();
        // xdotool's key goes to the window that has the keyboard, so the window must be active
        // first.
        QVERIFY(QTest::qWaitForWindowActive(&window, 5000));
        window.newTerminal();
        QVERIFY(backend);
        backend->feed(QStringLiteral("first line\r\nsecond line\r\n"));
        TerminalView *view = nullptr;
        // The lambda returns the first visible view, and a null result keeps the macro polling
        // until one appears.
        QTRY_VERIFY((view = [&]() -> TerminalView * {
            for (TerminalView *each : window.findChildren<TerminalView *>()) {
                if (each->isVisible())
                    return each;
            }
            return nullptr;
        }()));
        view->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(view->hasFocus());
        // With nothing selected beforehand, a later selection can be put down to the key.
        QVERIFY(!view->hasSelection());

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"),
                         QStringLiteral("ctrl+shift+a")}));
        QTRY_VERIFY_WITH_TIMEOUT(view->hasSelection(), 5000);
        // Finding both lines shows that the selection spans the output and not just one line.
        QVERIFY(view->selectedText().contains(QLatin1String("first line")));
        QVERIFY(view->selectedText().contains(QLatin1String("second line")));
        // The window's own Ctrl+Shift+A (the Agents view) never took the key.
        QVERIFY(view->hasFocus());
        QCOMPARE(UiTestKit::settings()->activeActivity(), AppSettings::Terminal);
        // The shell received nothing, so the key was used up as a command and not also sent on as
        // input.
        QVERIFY(backend->writtenInput().isEmpty());

        service->closeAll();
        service->setLocalBackendFactory({});
    }
};

// The class is declared in a .cpp file, so its moc output has to be included below for Q_OBJECT to
// link.
VORLIX_UI_TEST_MAIN(TestTerminalListX11)

#include "tst_terminallist_x11.moc"
