// Help > Check for Updates... with real input on an X server that has no system tray: the
// check's end is said in the window's status line, a failure in the failure colour.

#include "UiTestKit.h"
#include "WindowTestKit.h"
#include "X11TestKit.h"

#include "account/NotificationHub.h"
#include "account/UpdateService.h"
#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/TopBar.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTcpServer>
#include <QUrl>

namespace {

// Left-clicks at a point given in global screen coordinates. The click is sent only if the pointer
// move succeeded, because the second command follows a short-circuiting &&.
bool clickAt(const QPoint &global)
{
    // With --sync xdotool returns once the pointer has moved, so the click cannot be sent from the
    // old position.
    return X11TestKit::xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                                QString::number(global.y())})
        && X11TestKit::xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace

class TestWindowUpdatesX11 : public QObject
{
    Q_OBJECT
private slots:
    void menuCheckWithoutTrayShowsTheFailure()
    {
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        QVERIFY2(!UiTestKit::app()->notifications()->hasTrayIcon(), "this X server has a tray");
        // No network: a loopback port that nothing listens on any more.
        quint16 port = 0;
        {
            QTcpServer probe;
            // Port 0 lets the system pick a free port. The probe closes at the end of this block
            // and only the number is kept, so a later connection to it is refused.
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        // Must come before the menu click, since the check started there has to go to the dead
        // port.
        UpdateService::setReleasesOrigin(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));

        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(WindowTestKit::showActive(window));
        QVERIFY(QTest::qWaitForWindowExposed(&window, 5000));
        auto *bar = window.findChild<TopBar *>()->findChild<QMenuBar *>(QStringLiteral("titleMenuBar"));
        QVERIFY(bar);
        QAction *check = nullptr;
        QAction *helpMenu = nullptr;
        // Both levels are remembered, because the title's geometry is needed to open the menu and
        // the entry's to click inside it. A title without a menu contributes an empty list.
        for (QAction *title : bar->actions()) {
            for (QAction *entry : title->menu() ? title->menu()->actions() : QList<QAction *>()) {
                if (entry->text() == QLatin1String("Check for Updates...")) {
                    check = entry;
                    helpMenu = title;
                }
            }
        }
        QVERIFY(check && helpMenu);

        // actionGeometry is relative to the bar, while xdotool needs screen coordinates, hence the
        // mapping.
        QVERIFY(clickAt(bar->mapToGlobal(bar->actionGeometry(helpMenu).center())));
        QMenu *menu = helpMenu->menu();
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 5000);
        // isVisible turns true on Qt's side before the X server has necessarily shown the menu.
        // Without this wait the click could land on whatever lies beneath.
        QVERIFY(QTest::qWaitForWindowExposed(menu, 5000));
        QVERIFY(clickAt(menu->mapToGlobal(menu->actionGeometry(check).center())));

        auto *status = window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"));
        QVERIFY(status);
        // The check ends asynchronously, so the label is polled for up to 30 seconds. Only the
        // start of the text is fixed; the rest may vary with the network error.
        QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QLatin1String("Update check failed")), 30000);
        QVERIFY(status->property("failed").toBool());
        QCOMPARE(UiTestKit::app()->updateService()->state(), UpdateService::Error);
        kit.shot(&window, QStringLiteral("update-check-failed"));
    }
};

VORLIX_UI_TEST_MAIN(TestWindowUpdatesX11)

#include "tst_window_updates_x11.moc"
