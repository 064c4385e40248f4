// A theme change in the window keeps what the terminal shows: the shell's lines stay in the
// screen and the scrollback, a full-screen program keeps its frame (the program is told no
// new size), and the view paints it all in the new theme's colours.
#include "UiTestKit.h"

#include "../workbench/WindowTestKit.h"
#include "terminal/TerminalTestSupport.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/editor/EditorArea.h"
#include "ui/terminal/TerminalView.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/TopBar.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using TerminalTest::EnvGuard;
using namespace WindowTestKit;

namespace {

bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Chooses a theme as the user does, from View > Theme.
bool chooseTheme(MainWindow &window, AppSettings::ThemeMode mode)
{
    QAction *menu = topBarAction(window, QStringLiteral("&Theme"));
    if (!menu || !menu->menu())
        return false;
    for (QAction *action : menu->menu()->actions()) {
        if (action->data().toInt() == int(mode)) {
            action->trigger();
            return UiTestKit::settings()->themeMode() == mode;
        }
    }
    return false;
}

// The numbers 1 to 300 each on a line of its own, in order, in the screen model's text.
bool holdsEveryLine(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    int next = 1;
    for (const QString &line : lines) {
        if (next <= 300 && line.trimmed() == QString::number(next))
            ++next;
    }
    return next == 301;
}

// Whether any pixel of the view's painted row holds (nearly) `colour`.
bool rowShows(const QImage &image, const TerminalView &view, int viewRow, const QColor &colour)
{
    const int top = view.gridMargin() + viewRow * view.cellHeight();
    for (int y = top; y < top + view.cellHeight() && y < image.height(); ++y) {
        for (int x = view.gridMargin(); x < image.width() - view.gridMargin(); ++x) {
            if (near(image.pixelColor(x, y), colour, 24))
                return true;
        }
    }
    return false;
}

// The view row that shows `text` at its start, or -1.
int viewRowOf(const TerminalView &view, const QString &text)
{
    const VtScreen *screen = view.screen();
    const int first = std::max(0, screen->scrollbackSize() - view.scrollOffset());
    for (int v = 0; v < view.rows(); ++v) {
        const QString row = screen->textRange(first + v, 0, first + v, screen->cols()).trimmed();
        if (row == text)
            return v;
    }
    return -1;
}

} // namespace

class TestTerminalTheme : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        UiTestKit::app()->terminalSessions()->closeAll();
        UiTestKit::settings()->setThemeMode(AppSettings::Light);
    }

    void themeChangeKeepsTheLines()
    {
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        EnvGuard shell("SHELL", "/bin/bash");
        UiTestKit::settings()->setThemeMode(AppSettings::Light);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1200, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TerminalSession *session = UiTestKit::app()->terminalSessions()->create();
        QVERIFY(session);
        window.findChild<EditorArea *>()->openTerminal(session->id());
        auto *view = window.findChild<TerminalView *>();
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), TerminalSession::Running, 10000);
        // The view has taken its size and the shell knows it before anything is printed.
        QTRY_COMPARE(session->cols(), (view->width() - 2 * view->gridMargin()) / view->cellWidth());
        // A red word last, so the 16-colour table is seen to follow the theme as well.
        // The prompt after the output is one the test knows, so it can wait for it.
        session->write("PS1='READY> '; clear; seq 1 300; printf '\\033[31mREDWORD\\033[0m\\n'\r");
        QTRY_VERIFY_WITH_TIMEOUT(session->snapshotText().trimmed().endsWith(QStringLiteral("\nREDWORD\nREADY>")),
                                 10000);
        QVERIFY(holdsEveryLine(session->snapshotText()));
        const int cols = session->cols();
        const int rows = session->rows();
        const int scrollback = session->screen().scrollbackSize();
        const QString before = session->snapshotText();
        QVERIFY(scrollback > 0);
        QSignalSpy sized(view, &TerminalView::sizeChanged);

        const AppSettings::ThemeMode modes[] = {AppSettings::Dark, AppSettings::Light};
        for (AppSettings::ThemeMode mode : modes) {
            QVERIFY(chooseTheme(window, mode));
            // Past the view's pause after a font change: any resize would have happened.
            QTest::qWait(300);
            QCOMPARE(sized.count(), 0);
            QCOMPARE(session->cols(), cols);
            QCOMPARE(session->rows(), rows);
            QCOMPARE(session->screen().scrollbackSize(), scrollback);
            QCOMPARE(session->snapshotText(), before);

            const BrandPalette palette = BrandPalette::current();
            QCOMPARE(BrandPalette::isDark(), mode == AppSettings::Dark);
            const QImage image = view->grab().toImage();
            kit.shot(view, mode == AppSettings::Dark ? QStringLiteral("after-dark") : QStringLiteral("after-light"));
            QVERIFY(near(image.pixelColor(2, 2), palette.inset));
            const int last = viewRowOf(*view, QStringLiteral("300"));
            QVERIFY2(last >= 0, qPrintable(session->screen().visibleText()));
            QVERIFY(rowShows(image, *view, last, palette.textSecondary));
            const int red = viewRowOf(*view, QStringLiteral("REDWORD"));
            QCOMPARE(red, last + 1);
            const QColor wanted = view->screen()->cellAt(session->screen().scrollbackSize() + red, 0).fg;
            std::vector<VtScreen::Cell> cells(1, view->screen()->cellAt(session->screen().scrollbackSize() + red, 0));
            if (BrandPalette::isDark())
                TerminalView::themeColours(cells);
            QVERIFY(wanted.isValid());
            QVERIFY(rowShows(image, *view, red, cells.front().fg));
            if (mode == AppSettings::Dark)
                QVERIFY(!near(cells.front().fg, wanted, 0));
        }
    }

    // vim on the alternate screen: the theme change tells it no new size, so it keeps its
    // frame, and quitting it brings the shell's screen back.
    void fullScreenProgramKeepsItsFrame()
    {
        if (!QFileInfo(QStringLiteral("/usr/bin/vim")).isExecutable())
            QSKIP("vim is not installed");
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        EnvGuard shell("SHELL", "/bin/bash");
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1200, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TerminalSession *session = UiTestKit::app()->terminalSessions()->create();
        window.findChild<EditorArea *>()->openTerminal(session->id());
        auto *view = window.findChild<TerminalView *>();
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), TerminalSession::Running, 10000);
        QTRY_COMPARE(session->cols(), (view->width() - 2 * view->gridMargin()) / view->cellWidth());
        session->write("echo SHELL_LINE; vim -u NONE -N -c 'set laststatus=2' -c 'file FRAMED' \r");
        // vim's status line at the screen's last row but one names the buffer.
        // Then the message line under it: the first frame is drawn.
        QTRY_VERIFY_WITH_TIMEOUT(session->screen().visibleText().contains(QStringLiteral("FRAMED"))
                                     && session->screen().visibleText().contains(QStringLiteral("No lines in buffer")),
                                 10000);
        const QString frame = session->screen().visibleText();
        const int rows = session->rows();
        QSignalSpy sized(view, &TerminalView::sizeChanged);
        QVERIFY(chooseTheme(window, AppSettings::Dark));
        QVERIFY(chooseTheme(window, AppSettings::Light));
        QTest::qWait(300);
        QCOMPARE(sized.count(), 0);
        QCOMPARE(session->rows(), rows);
        QCOMPARE(session->screen().visibleText(), frame);
        session->write("\x1b:q!\r");
        QTRY_VERIFY_WITH_TIMEOUT(session->screen().visibleText().contains(QStringLiteral("SHELL_LINE")), 10000);
    }
};

VORLIX_UI_TEST_MAIN(TestTerminalTheme)
#include "tst_terminal_theme.moc"
