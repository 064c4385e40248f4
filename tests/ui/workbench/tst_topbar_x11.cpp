#include "UiTestKit.h"

#include "support/TestSupport.h"
#include "ui/workbench/TopBar.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

bool xdotool(const QStringList &args)
{
    return TestSupport::runProcess(QStringLiteral("xdotool"), args, {}, 10000).exitCode == 0;
}

QStringList xy(const QPoint &point)
{
    return {QString::number(point.x()), QString::number(point.y())};
}

// The window's top-left corner on the screen, as the X server reports it.
QPoint xwininfoPosition(WId id)
{
    const TestSupport::ProcessResult info = TestSupport::runProcess(
        QStringLiteral("xwininfo"), {"-id", QString::number(id)}, {}, 10000);
    const QString text = QString::fromUtf8(info.out);
    const QRegularExpression x(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"));
    const QRegularExpression y(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
    const auto mx = x.match(text);
    const auto my = y.match(text);
    if (!mx.hasMatch() || !my.hasMatch())
        return QPoint(-10000, -10000);
    return QPoint(mx.captured(1).toInt(), my.captured(1).toInt());
}

QString netWmState(WId id)
{
    return QString::fromUtf8(TestSupport::runProcess(QStringLiteral("xprop"),
                                                     {"-id", QString::number(id), "_NET_WM_STATE"}, {}, 10000)
                                 .out);
}

bool maximizedInX(WId id)
{
    const QString state = netWmState(id);
    return state.contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_VERT"))
        && state.contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_HORZ"));
}

class PressWatcher : public QObject
{
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

// A frameless window whose title bar maximises it the way the workbench does.
struct FramelessWindow
{
    FramelessWindow()
    {
        window.setWindowFlag(Qt::FramelessWindowHint);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        bar = new TopBar(&window);
        layout->addWidget(bar);
        layout->addStretch(1);
        QObject::connect(bar, &TopBar::maximizeRequested, &window, [this] {
            if (window.isMaximized())
                window.showNormal();
            else
                window.showMaximized();
            bar->setMaximized(window.isMaximized());
        });
        window.setGeometry(120, 120, 900, 300);
    }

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
        QTRY_VERIFY(xwininfoPosition(id).x() > -10000);
        const QPoint before = xwininfoPosition(id);

        auto *menuBar = frame.bar->findChild<QMenuBar *>(QStringLiteral("titleMenuBar"));
        auto *controls = frame.bar->findChild<QWidget *>(QStringLiteral("windowControls"));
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
        for (int step = 1; step <= 5; ++step) {
            QVERIFY(xdotool(QStringList{"mousemove"} + xy(start + offset * step / 5)));
            QCoreApplication::processEvents();
        }
        QVERIFY(xdotool({"mouseup", "1"}));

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
        QVERIFY(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
        QTRY_VERIFY(menuShown > 0);
        // A negative check: give the second click time to arrive before looking.
        QTest::qWait(300);
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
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
};

VORLIX_UI_TEST_MAIN(TestTopBarX11)

#include "tst_topbar_x11.moc"
