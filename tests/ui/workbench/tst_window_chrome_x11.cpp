// The workbench window under a real window manager: maximising from the title bar, edge
// and corner resizing with the pointer, and the layout modes at the widths the window
// manager gives it (with a screenshot of each width kept in the test's output folder).

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "LayoutTestKit.h"
#include "UiTestKit.h"
#include "X11TestKit.h"

#include "ui/workbench/MainWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace LayoutTestKit;
using namespace X11TestKit;

namespace {

// What another process would read from the settings file now.
QByteArray geometryInFile()
{
    QSettings file(QString::fromLocal8Bit(qgetenv("VORLIX_SETTINGS_INI")), QSettings::IniFormat);
    return file.value(QStringLiteral("workbench/windowGeometry")).toByteArray();
}

Qt::CursorShape overrideShape()
{
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::ArrowCursor;
}

// From where the pointer is now; `presses` counts the presses the program saw.
bool dragBy(const QPoint &start, const QPoint &offset, const int &presses)
{
    if (!xdotool({"mousedown", "1"}))
        return false;
    // Motion sent before the window manager takes the pointer would be lost to it.
    if (!QTest::qWaitFor([&] { return presses > 0; }, 5000))
        return false;
    QTest::qWait(100);
    for (int step = 1; step <= 5; ++step) {
        if (!xdotool(QStringList{"mousemove"} + xy(start + offset * step / 5)))
            return false;
        QTest::qWait(30);
    }
    // The window manager follows the pointer at its own pace: the release waits for it.
    QTest::qWait(200);
    return xdotool({"mouseup", "1"});
}

// A window that opens where the test puts it, whatever an earlier one saved.
struct FreshGeometry
{
    FreshGeometry()
    {
        UiTestKit::settings()->setPreference(QStringLiteral("window_restoration"),
                                             QStringLiteral("empty"));
    }
};

struct ShownWindow
{
    FreshGeometry fresh;
    MainWindow window{VorlixApp::instance()->windowServices()};
    Parts parts{window};
    WId id = 0;
    bool show(const QRect &geometry)
    {
        UiTestKit::settings()->setPreference(QStringLiteral("window_restoration"),
                                             QStringLiteral("remember"));
        window.setGeometry(geometry);
        window.show();
        if (!UiTestKit::waitExposed(&window))
            return false;
        id = window.winId();
        // The window manager has placed it once the server reports the size.
        return QTest::qWaitFor([&] { return xwininfoSize(id) == geometry.size(); }, 10000);
    }
};

} // namespace

class TestWindowChromeX11 : public QObject
{
    Q_OBJECT
private slots:
    void init() { resetLayoutSettings(); }

    void maximizeButtonAndDoubleClick_data()
    {
        QTest::addColumn<bool>("button");
        QTest::newRow("maximise button") << true;
        QTest::newRow("double click on the bar") << false;
    }
    void maximizeButtonAndDoubleClick()
    {
        QFETCH(bool, button);
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        ShownWindow shown;
        QVERIFY(shown.show(QRect(80, 60, 1000, 620)));
        QVERIFY(!maximizedInX(shown.id));
        auto *maximize = shown.parts.top->findChildren<QPushButton *>(QStringLiteral("windowButton")).value(1);
        QVERIFY(maximize);
        const QString normalGlyph = maximize->text();

        // The button's centre, or the empty stretch between the menus and the buttons.
        const auto target = [&] {
            if (button)
                return maximize->mapToGlobal(maximize->rect().center());
            auto *menuBar = shown.parts.top->findChild<QMenuBar *>(QStringLiteral("titleMenuBar"));
            auto *controls = shown.parts.top->findChild<QWidget *>(QStringLiteral("windowControls"));
            return shown.parts.top->mapToGlobal(
                QPoint((menuBar->geometry().right() + controls->geometry().left()) / 2,
                       shown.parts.top->height() / 2));
        };
        // Clicks as a hand gives them: the button stays down a moment, so the window
        // manager has taken over a move the first press starts before it comes up.
        const QStringList press{"mousedown", "1", "sleep", "0.08", "mouseup", "1"};
        const QStringList click = button ? press : press + QStringList{"sleep", "0.06"} + press;
        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(target())));
        QVERIFY(xdotoolLive(click));
        QTRY_VERIFY_WITH_TIMEOUT(maximizedInX(shown.id), 10000);
        QTRY_VERIFY(shown.window.isMaximized());
        QTRY_VERIFY(shown.window.width() > 1000);
        // The glyph follows the state change itself, and the geometry is saved with it.
        QVERIFY(maximize->text() != normalGlyph);
        QTRY_COMPARE(geometryInFile(), shown.window.saveGeometry());

        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(target())));
        QVERIFY(xdotoolLive(click));
        QTRY_VERIFY_WITH_TIMEOUT(!maximizedInX(shown.id), 10000);
        QTRY_VERIFY(!shown.window.isMaximized());
        QCOMPARE(maximize->text(), normalGlyph);
        QTRY_COMPARE(shown.window.width(), 1000);
        QTRY_COMPARE(geometryInFile(), shown.window.saveGeometry());
    }

    void edgeResize_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<QSize>("grown");
        QTest::addColumn<int>("cursor");
        QTest::newRow("right edge") << "right" << QPoint(120, 0) << QSize(120, 0) << int(Qt::SizeHorCursor);
        QTest::newRow("bottom-right corner") << "corner" << QPoint(100, 80) << QSize(100, 80)
                                             << int(Qt::SizeFDiagCursor);
        QTest::newRow("20 pixels inside") << "inside" << QPoint(120, 0) << QSize(0, 0)
                                          << int(Qt::ArrowCursor);
    }
    void edgeResize()
    {
        QFETCH(QString, where);
        QFETCH(QPoint, offset);
        QFETCH(QSize, grown);
        QFETCH(int, cursor);
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        ShownWindow shown;
        const QSize size(1000, 560);
        QVERIFY(shown.show(QRect(60, 60, size.width(), size.height())));
        QPoint local;
        if (where == QLatin1String("right"))
            local = QPoint(size.width() - 2, size.height() / 2);
        else if (where == QLatin1String("corner"))
            local = QPoint(size.width() - 2, size.height() - 2);
        else
            local = QPoint(size.width() - 20, size.height() / 2);
        const QPoint start = shown.window.mapToGlobal(local);
        PressWatcher watcher;
        qApp->installEventFilter(&watcher);

        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(start - QPoint(1, 0))));
        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(start)));
        QTRY_COMPARE(int(overrideShape()), cursor);
        QVERIFY(dragBy(start, offset, watcher.presses));
        if (grown.isNull()) {
            // The press went to the widget under the pointer, and nothing resized.
            QTRY_VERIFY(watcher.presses > 0);
            QTest::qWait(300);
            QCOMPARE(xwininfoSize(shown.id), size);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(xwininfoSize(shown.id), size + grown, 10000);
            QTRY_COMPARE(shown.window.size(), size + grown);
        }
        qApp->removeEventFilter(&watcher);
        // Away from the edges the window's own cursors are back.
        QVERIFY(xdotool(QStringList{"mousemove", "--sync"}
                        + xy(shown.window.mapToGlobal(QPoint(300, 300)))));
        QTRY_VERIFY(!QGuiApplication::overrideCursor());
    }

    void modesAtWindowManagerWidths()
    {
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        ShownWindow shown;
        QVERIFY(shown.show(QRect(0, 0, 1180, 700)));
        const std::pair<int, const char *> steps[] = {
            {1180, "desktop"}, {920, "desktop"}, {800, "compact"},
            {920, "compact"},  {560, "mobile"},  {400, "mobile"},
        };
        int index = 0;
        for (const auto &[width, mode] : steps) {
            QVERIFY(xdotool({"windowsize", QString::number(shown.id), QString::number(width), "700"}));
            QTRY_COMPARE_WITH_TIMEOUT(shown.window.width(), width, 10000);
            QTRY_COMPARE(shown.parts.mode(), QString::fromLatin1(mode));
            QTest::qWait(250); // the slides and the repaint settle before the picture
            const QString name = QStringLiteral("%1-%2-%3").arg(++index).arg(width).arg(mode);
            QVERIFY(!kit.shot(&shown.window, name).isEmpty());
        }
    }
};

VORLIX_UI_TEST_MAIN(TestWindowChromeX11)

#include "tst_window_chrome_x11.moc"
