/*
 * Moves, clicks and drags a real pointer over the title bar on an X11 display and checks how the
 * window and its menus respond. Each test gives up early without X11, shows a FramelessWindow and
 * turns widget positions into screen coordinates for xdotool. The window manager applies moves and
 * maximizing in its own time, so results are polled, and compared both as X reports them and as Qt
 * sees them.
 */
#include "UiTestKit.h"
#include "X11TestKit.h"

#include "ui/workbench/TopBar.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QVBoxLayout>

using namespace X11TestKit;

namespace {

// A frameless window whose title bar maximises it the way the workbench does.
struct FramelessWindow
{
    // The layout keeps the bar at the top edge and the stretch takes up the remaining height.
    FramelessWindow()
    {
        window.setWindowFlag(Qt::FramelessWindowHint);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        bar = new TopBar(UiTestKit::settings(), UiTestKit::app()->themeManager(), &window);
        layout->addWidget(bar);
        layout->addStretch(1);
        QObject::connect(bar, &TopBar::maximizeRequested, &window, [this] {
            if (window.isMaximized())
                window.showNormal();
            else
                window.showMaximized();
            // The bar does not track the window by itself here, so it is told the resulting state
            // after each toggle.
            bar->setMaximized(window.isMaximized());
        });
        window.setGeometry(120, 120, 900, 300);
    }

    // Owns the bar as its child, so the raw pointer below is valid exactly as long as this window
    // lives.
    QWidget window;
    TopBar *bar = nullptr;
};

} // namespace

class TestTopBarX11 : public QObject
{
    Q_OBJECT
private slots:
    void dragFromStretchMovesWindow()
    {
        if (!UiTestKit::requireX11())
            return;
        FramelessWindow frame;
        frame.window.show();
        QVERIFY(UiTestKit::waitExposed(&frame.window));
        const WId id = frame.window.winId();
        // Waits until X reports a believable position, since the whole drag is measured from the
        // value read next.
        QTRY_VERIFY(xwininfoPosition(id).x() > -10000);
        const QPoint before = xwininfoPosition(id);

        auto *menuBar = frame.bar->findChild<QMenuBar *>(QStringLiteral("titleMenuBar"));
        auto *controls = frame.bar->findChild<QWidget *>(QStringLiteral("windowControls"));
        // The middle of the gap between menus and window buttons, where a press meets the bar and
        // no child.
        const QPoint local((menuBar->geometry().right() + controls->geometry().left()) / 2,
                           frame.bar->height() / 2);
        const QPoint start = frame.bar->mapToGlobal(local);
        PressWatcher watcher;
        frame.bar->installEventFilter(&watcher);

        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(start)));
        QVERIFY(xdotool({"mousedown", "1"}));
        // The press must reach the bar, which hands the move to the window manager.
        QTRY_VERIFY(watcher.presses > 0);
        const QPoint offset(150, 90);
        // Moves in fifths of the offset, (30, 18) at a time up to (150, 90), handling Qt's events
        // between steps so the drag arrives as motion and not as one jump.
        for (int step = 1; step <= 5; ++step) {
            QVERIFY(xdotool(QStringList{"mousemove"} + xy(start + offset * step / 5)));
            QCoreApplication::processEvents();
        }
        QVERIFY(xdotool({"mouseup", "1"}));

        // X is asked first with a long limit, because Qt learns the new position only from the
        // window manager's move.
        QTRY_COMPARE_WITH_TIMEOUT(xwininfoPosition(id), before + offset, 10000);
        QTRY_COMPARE(frame.window.pos(), before + offset);
    }

    void doubleClickOnLogoMaximizes()
    {
        if (!UiTestKit::requireX11())
            return;
        FramelessWindow frame;
        frame.window.show();
        QVERIFY(UiTestKit::waitExposed(&frame.window));
        const WId id = frame.window.winId();
        QVERIFY(!maximizedInX(id));

        // A double click on the File title opens the menu and leaves the window as it is.
        auto *menuBar = frame.bar->findChild<QMenuBar *>(QStringLiteral("titleMenuBar"));
        const QPoint file = menuBar->mapToGlobal(menuBar->actionGeometry(menuBar->actions().first()).center());
        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(file)));
        int menuShown = 0;
        QObject::connect(menuBar->actions().first()->menu(), &QMenu::aboutToShow, [&] { ++menuShown; });
        // Two clicks 60 ms apart are close enough to count as a double click.
        QVERIFY(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
        QTRY_VERIFY(menuShown > 0);
        // A negative check: give the second click time to arrive before looking.
        QTest::qWait(300);
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        // An open popup would take the next click for itself, so it must be gone before the logo
        // is tried.
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QVERIFY(!frame.window.isMaximized());
        QVERIFY(!maximizedInX(id));

        auto *logo = frame.bar->findChild<QLabel *>(QStringLiteral("brandLogo"));
        const QPoint centre = logo->mapToGlobal(logo->rect().center());
        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(centre)));
        QVERIFY(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
        QTRY_VERIFY_WITH_TIMEOUT(maximizedInX(id), 10000);
        QTRY_VERIFY(frame.window.isMaximized());
    }

    // Resting on each of the View menu's submenu entries in turn opens that submenu alone.
    void viewSubmenusOpenOnHover()
    {
        if (!UiTestKit::requireX11())
            return;
        FramelessWindow frame;
        frame.window.show();
        frame.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame.window, 5000));
        auto *menuBar = frame.bar->findChild<QMenuBar *>(QStringLiteral("titleMenuBar"));
        QAction *viewTitle = menuBar->actions().at(2);
        QMenu *view = viewTitle->menu();
        const QPoint title = menuBar->mapToGlobal(menuBar->actionGeometry(viewTitle).center());
        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(title)));
        QVERIFY(xdotoolLive({"click", "1"}));
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), 5000);
        QList<QMenu *> subs;
        for (QAction *entry : view->actions()) {
            if (entry->menu())
                subs << entry->menu();
        }
        // Guards the hover loop below: with fewer than two submenus it would have nothing to
        // switch between.
        QCOMPARE(subs.size(), 2);
        const auto entryCentre = [&](QMenu *sub) {
            return view->mapToGlobal(view->actionGeometry(sub->menuAction()).center());
        };
        QPoint at = title;
        // Travels from the last position in six small steps, as a hand would, and then remembers
        // the target. From x 100 to 160 it stops at 110, 120 and so on. It returns false when
        // xdotool fails, leaving the start point unchanged.
        const auto glide = [&](const QPoint &to) {
            for (int step = 1; step <= 6; ++step) {
                const QPoint p = at + (to - at) * step / 6;
                if (!xdotoolLive(QStringList{"mousemove"} + xy(p)))
                    return false;
                QTest::qWait(15);
            }
            at = to;
            return true;
        };
        // Repeating the round also tests the way back from the second submenu to the first.
        for (int round = 0; round < 3; ++round) {
            for (QMenu *sub : subs) {
                QVERIFY(glide(entryCentre(sub)));
                QTRY_VERIFY_WITH_TIMEOUT(sub->isVisible(), 3000);
                for (QMenu *other : subs) {
                    // Closing is polled too, because a menu may close its old submenu a little
                    // after the new one appears.
                    if (other != sub)
                        QTRY_VERIFY_WITH_TIMEOUT(!other->isVisible(), 3000);
                }
            }
        }
        view->close();
    }
};

VORLIX_UI_TEST_MAIN(TestTopBarX11)

#include "tst_topbar_x11.moc"
