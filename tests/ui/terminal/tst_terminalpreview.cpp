// The terminal preview card: where it goes on the screen, its header, the picture of a
// screen it renders and how that picture is scaled, the grab of a live page, and a session
// that goes away under it.
#include "TerminalListTestKit.h"

#include "terminal/VtScreen.h"
#include "ui/terminal/TerminalPage.h"
#include "ui/terminal/TerminalPreviewPopup.h"
#include "ui/terminal/TerminalView.h"
#include "ui/workbench/BrandPalette.h"

#include <QHBoxLayout>
#include <QTest>

#include <optional>

using namespace TerminalListTest;

namespace {

// Checks the preview card at three levels: static functions for placement, header text, scaling
// and rendering, which need no window; a card used alone; and a card owned by a list that shares a
// window with a live page. Rendering tests feed text to a screen, render it at 8 x 16 pixels a
// cell and sample pixels at positions worked out from row and column. Card tests bind a session
// with showFor() and then move, rebind or delete it, with the sessions coming from the list test
// kit.
VtScreen screenWith(const QString &text, int cols = 80, int rows = 24)
{
    VtScreen screen;
    // The size is set before the text goes in, so wrapping and scrolling happen at the requested
    // width and height.
    screen.setSize(cols, rows);
    screen.feed(text);
    return screen;
}

// Drops the alpha without blending, because pixels of the rendered picture are compared as solid
// colours.
QColor opaque(QColor colour)
{
    colour.setAlpha(255);
    return colour;
}

} // namespace

class TestTerminalPreview : public QObject
{
    Q_OBJECT

private slots:
    void placement_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<bool>("onScreen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("placed");
        // Expected positions keep the 420 x 268 card 8 pixels inside the area. QRect's right() and
        // bottom() are the last pixel inside, 1919 and 1039 here, so the furthest left edge is
        // 1919 - 420 - 8 = 1491.
        const QRect wide(0, 0, 1920, 1040);
        QTest::newRow("near the right edge") << QPoint(1800, 300) << true << wide << QPoint(1491, 300);
        QTest::newRow("fits as it is") << QPoint(700, 300) << true << wide << QPoint(700, 300);
        QTest::newRow("the top-left corner") << QPoint(0, 0) << true << wide << QPoint(8, 8);
        QTest::newRow("near the bottom") << QPoint(100, 1000) << true << wide << QPoint(100, 1039 - 268 - 8);
        // The bounds count from the area's own corner, not from 0,0: 1920 + 8 and 100 + 8.
        QTest::newRow("an area off the origin") << QPoint(1900, 50) << true << QRect(1920, 100, 1280, 800)
                                                << QPoint(1928, 108);
        // The upper bound would be 299 - 420 - 8 = -129, below the lower bound of 8. The lower one
        // wins, so the card's top-left corner stays on the screen.
        QTest::newRow("too small: the lower bound wins") << QPoint(50, 50) << true << QRect(0, 0, 300, 200)
                                                         << QPoint(8, 8);
        // Without an area there is nothing to clamp against, and the point comes back unchanged.
        QTest::newRow("no screen at the point") << QPoint(-5000, 7000) << false << QRect() << QPoint(-5000, 7000);
    }

    void placement()
    {
        QFETCH(QPoint, pos);
        QFETCH(bool, onScreen);
        QFETCH(QRect, available);
        QFETCH(QPoint, placed);
        // A data column holds a plain QRect, so a separate flag says whether it becomes an area or
        // stands for "no screen".
        const std::optional<QRect> area = onScreen ? std::optional<QRect>(available) : std::nullopt;
        QCOMPARE(TerminalPreviewPopup::placement(pos, QSize(420, 268), area), placed);
    }

    void cardProperties()
    {
        TerminalPreviewPopup popup(UiTestKit::app()->themeManager());
        QCOMPARE(popup.size(), QSize(420, 268));
        // Equal minimum and maximum make the size fixed, which the placement numbers rely on.
        QCOMPARE(popup.minimumSize(), popup.maximumSize());
        QCOMPARE(popup.objectName(), QStringLiteral("terminalPreviewPopup"));
        QVERIFY(popup.windowFlags().testFlag(Qt::ToolTip));
        QVERIFY(popup.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(popup.windowFlags().testFlag(Qt::NoDropShadowWindowHint));
        // Together with mouse transparency this keeps a card that pops up under the pointer from
        // taking activation or clicks from the window below.
        QVERIFY(popup.testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(popup.testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(popup.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(popup.isHidden());
    }

    void stateWords()
    {
        Terminals t;
        // Has to be set before add(), or the session would be past "starting" when the first label
        // is read.
        t.startAtOnce = false;
        TerminalPreviewPopup popup(UiTestKit::app()->themeManager());
        TerminalSession *session = t.add();
        QCOMPARE(popup.stateLabel(nullptr), QString());
        QCOMPARE(popup.stateLabel(session), QStringLiteral("starting"));
        t.backend(session)->completeStart();
        // The card says "live" for the state that the page's status line calls "running".
        QCOMPARE(popup.stateLabel(session), QStringLiteral("live"));
        t.exit(session);
        QCOMPARE(popup.stateLabel(session), QStringLiteral("exited"));
    }

    void headerElision()
    {
        QFont font = QApplication::font();
        font.setPointSize(10);
        font.setWeight(QFont::Bold);
        // 420 - 13 - 26 + 1 leaves 382 pixels for the header text.
        const int width = 420 - 13 - 26 + 1;
        QCOMPARE(TerminalPreviewPopup::headerText(QStringLiteral("bash"), QStringLiteral("live"), font, width),
                 QStringLiteral("bash  \u00b7  live"));
        // An empty state drops the separator too, so no dangling dot follows the title.
        QCOMPARE(TerminalPreviewPopup::headerText(QStringLiteral("bash"), QString(), font, width),
                 QStringLiteral("bash"));
        // Title and state are joined first and then cut at the right, so a very long title pushes
        // the state out altogether.
        const QString header =
            TerminalPreviewPopup::headerText(QString(300, u'w'), QStringLiteral("live"), font, width);
        QVERIFY(header.endsWith(QStringLiteral("\u2026")));
        QVERIFY(!header.contains(QStringLiteral("live")));
        QVERIFY(QFontMetrics(font).horizontalAdvance(header) <= width);
    }

    void renderedScreenSizeAndScaling()
    {
        const BrandPalette palette = BrandPalette::dark();
        const QImage picture = TerminalPreviewPopup::renderScreen(screenWith(QStringLiteral("$ ls")), palette);
        // 80 columns of 8 pixels by 24 rows of 16.
        QCOMPARE(picture.size(), QSize(640, 384));
        // The two-point QRect includes both corners: x runs from 10 to 409 and y from 42 to 257,
        // which gives 400 x 216.
        const QRect body(QPoint(10, 42), QPoint(420 - 11, 268 - 11));
        QCOMPARE(body.size(), QSize(400, 216));
        // The smaller factor decides: 400 / 640 = 0.625 against 216 / 384 = 0.5625. The picture
        // becomes 360 x 216, and the 40 spare pixels are split, so x = 10 + 20.
        QCOMPARE(TerminalPreviewPopup::scaledTarget(body, picture.size()), QRect(30, 42, 360, 216));
        // A tall screen is centred the other way.
        QCOMPARE(TerminalPreviewPopup::scaledTarget(QRect(0, 0, 400, 216), QSize(160, 384)), QRect(155, 0, 90, 216));
    }

    void renderedCells()
    {
        const BrandPalette palette = BrandPalette::light();
        // Row 0: text on a red background; row 1 blank; row 2 inverse.
        const QString text = QStringLiteral("\x1b[41mAB\x1b[0m\r\n\r\n\x1b[7m  \x1b[0m");
        const QImage picture = TerminalPreviewPopup::renderScreen(screenWith(text), palette);
        // Red behind the run, the body background after it.
        QCOMPARE(picture.pixelColor(1, 1), screenWith(text).cellAt(0, 0).bg);
        // x = 41 lies in column 5, past the two coloured cells, so the red must not run on to the
        // end of the row.
        QCOMPARE(picture.pixelColor(8 * 5 + 1, 1), opaque(palette.inset));
        // A blank line draws only its background.
        for (int x = 0; x < 640; x += 7)
            QCOMPARE(picture.pixelColor(x, 16 + 8), opaque(palette.inset));
        // Inverse spaces: the default foreground becomes the background.
        QCOMPARE(picture.pixelColor(3, 32 + 8), opaque(palette.textSecondary));
    }

    void cursor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("cell");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("visible") << "$ " << QPoint(2, 0) << true;
        QTest::newRow("hidden by mode 25") << "$ \x1b[?25l" << QPoint(2, 0) << false;
        // 80 characters fill the row, and the wrap waits for the next character. The cursor has no
        // cell of its own at that moment, so none is drawn.
        QTest::newRow("pending wrap") << QString(80, u'x') << QPoint(79, 0) << false;
    }

    void cursor()
    {
        QFETCH(QString, text);
        QFETCH(QPoint, cell);
        QFETCH(bool, drawn);
        const BrandPalette palette = BrandPalette::dark();
        const VtScreen screen = screenWith(text);
        const QImage picture = TerminalPreviewPopup::renderScreen(screen, palette);
        bool accentFound = false;
        for (int x = 0; x < picture.width(); ++x) {
            // 32 pixels cover the first two text rows, so a cursor wrongly placed on the next row
            // after a pending wrap is found too.
            for (int y = 0; y < 32; ++y)
                accentFound = accentFound || picture.pixelColor(x, y) == opaque(palette.accent);
        }
        QCOMPARE(accentFound, drawn);
        if (drawn) {
            // The cursor is a bar at the left of its cell: for column 2, x = 18 has the accent
            // colour and x = 22 doesn't.
            QCOMPARE(picture.pixelColor(8 * cell.x() + 2, 16 * cell.y() + 8), opaque(palette.accent));
            QVERIFY(picture.pixelColor(8 * cell.x() + 6, 16 * cell.y() + 8) != opaque(palette.accent));
        }
    }

    // The current screen, never the scrollback.
    void scrolledScreenShowsTheCurrentScreen()
    {
        QString text;
        // 20 lines on blue, then 10 plain ones. With 8 rows the last line break leaves 7 "new"
        // lines and an empty one in view, so the blue lines are all in the scrollback.
        for (int i = 0; i < 30; ++i)
            text += (i < 20 ? QStringLiteral("\x1b[44m old \x1b[0m") : QStringLiteral("new")) + QStringLiteral("\r\n");
        VtScreen screen = screenWith(text, 80, 8);
        QVERIFY(screen.scrollbackSize() > 0);
        const QImage picture = TerminalPreviewPopup::renderScreen(screen, BrandPalette::dark());
        QCOMPARE(picture.size(), QSize(640, 128));
        // x = 2 falls in the leading cell, which is blue in the old lines, and a step of 4 samples
        // each row four times.
        for (int y = 0; y < 128; y += 4)
            QVERIFY(picture.pixelColor(2, y) != screen.cellAt(0, 0).bg);
    }

    void pictureComesFromAPageWhenOneExists()
    {
        Terminals t;
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        auto *list = new TerminalListWidget(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), &window);
        layout->addWidget(list);
        TerminalSession *shownOnPage = t.add();
        TerminalSession *withoutPage = t.add();
        auto *page = new TerminalPage(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager(), shownOnPage->id(), &window);
        layout->addWidget(page, 1);
        window.resize(1200, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A view narrower than this may give no grab, and the size comparison below needs one.
        QTRY_VERIFY(page->view()->width() >= 16);
        TerminalPreviewPopup *popup = list->previewPopup();
        popup->showFor(shownOnPage, QPoint(100, 100));
        QVERIFY(popup->isVisible());
        // For a session with a page the picture has the size of the live grab. The session without
        // a page gets one rendered from its screen, sized by its cells.
        QCOMPARE(popup->previewPicture().size(), page->captureView().size());
        popup->showFor(withoutPage, QPoint(100, 100));
        QCOMPARE(popup->previewPicture().size(),
                 QSize(withoutPage->screen().cols() * 8, withoutPage->screen().rows() * 16));
        // The card paints both without trouble.
        QVERIFY(!popup->grab().isNull());
    }

    void showForTheSameSessionOnlyMoves()
    {
        Terminals t;
        TerminalPreviewPopup popup(UiTestKit::app()->themeManager());
        TerminalSession *session = t.add();
        popup.showFor(session, QPoint(100, 100));
        QVERIFY(popup.isVisible());
        popup.showFor(session, QPoint(200, 150));
        QCOMPARE(popup.session(), session);
        QVERIFY(popup.isVisible());
        // The second call goes through the same clamping as the first, on whichever screen the
        // card is now.
        QCOMPARE(popup.pos(), TerminalPreviewPopup::placement(QPoint(200, 150), popup.size(),
                                                             popup.screen()->availableGeometry()));
        // A null session is the way to hide the card and unbind it.
        popup.showFor(nullptr, QPoint(0, 0));
        QVERIFY(!popup.isVisible());
        QVERIFY(!popup.session());
    }

    // Ruling: the card never outlives its session.
    void destroyedSessionHidesTheCard()
    {
        Terminals t;
        TerminalPreviewPopup popup(UiTestKit::app()->themeManager());
        TerminalSession *doomed = t.add();
        TerminalSession *next = t.add();
        popup.showFor(doomed, QPoint(100, 100));
        QVERIFY(popup.isVisible());
        // QPointer clears itself when the object is destroyed, which gives the loop below
        // something to poll. The raw pointer must not be used after close().
        const QPointer<TerminalSession> gone = doomed;
        t.service->close(doomed->id());
        // Closing deletes the session later; the card lets go when it is gone.
        QTRY_VERIFY(!gone);
        QVERIFY(!popup.isVisible());
        QVERIFY(!popup.session());
        // Painting unbound shows "No preview" and nothing of the session.
        QVERIFY(!popup.grab().isNull());
        // Losing a session must leave the card usable for the next one.
        popup.showFor(next, QPoint(100, 100));
        QVERIFY(popup.isVisible());
        QCOMPARE(popup.session(), next);
    }
};

VORLIX_UI_TEST_MAIN(TestTerminalPreview)

#include "tst_terminalpreview.moc"
