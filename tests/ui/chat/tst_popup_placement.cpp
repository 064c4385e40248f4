/*
 * Drives PopupPlacement with fixed rectangles and compares the results pixel by pixel. place()
 * takes a popup size, an anchor, a gap and the allowed bounds, puts the popup on the side of the
 * anchor with more room, then shrinks and shifts it to stay inside. boundsFor() supplies those
 * bounds from the screen that holds the anchor, and the last test chains the two calls. No popup
 * is shown, so the results depend on the numbers passed in and on the screen geometry.
 */
#include "UiTestKit.h"

#include "ui/chat/PopupPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

class TestPopupPlacement : public QObject
{
    Q_OBJECT

private slots:
    // Below the anchor the popup's top is anchor.bottom() + gap, and QRect::bottom() is top +
    // height - 1: an anchor at 20 with height 18 ends on row 37, and a gap of 6 gives 43.
    void place_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<int>("gap");
        QTest::addColumn<QRect>("expected");

        // Bounds of a 1366 x 768 screen shrunk by 8: L 8, T 8, R 1357, B 759.
        QTest::newRow("top edge, below") << QSize(300, 200) << QRect(100, 20, 10, 18) << 6
                                         << QRect(100, 43, 300, 200);
        // Above the anchor the top is anchor.top() - gap - height: 740 - 6 - 200 = 534.
        QTest::newRow("bottom edge, above") << QSize(300, 200) << QRect(100, 740, 10, 18) << 6
                                            << QRect(100, 534, 300, 200);
        QTest::newRow("bottom edge, picker gap") << QSize(300, 200) << QRect(100, 740, 10, 18) << 4
                                                 << QRect(100, 536, 300, 200);
        // The left edge may go no further than the right bound minus the width: 1357 - 300 = 1057.
        QTest::newRow("right edge, pulled left") << QSize(300, 200) << QRect(1300, 100, 10, 18) << 6
                                                 << QRect(1057, 123, 300, 200);
        QTest::newRow("left edge, kept inside") << QSize(300, 200) << QRect(-50, 100, 10, 18) << 6
                                                << QRect(8, 123, 300, 200);
        // Anchor 374..391: space below 759-391 = 368, above 374-8 = 366: below wins.
        QTest::newRow("below when strictly larger") << QSize(300, 100) << QRect(100, 374, 10, 18) << 4
                                                    << QRect(100, 395, 300, 100);
        // Anchor 376..392: below 367, above 368: above.
        QTest::newRow("above otherwise") << QSize(300, 100) << QRect(100, 376, 10, 17) << 4
                                         << QRect(100, 272, 300, 100);
        // Equal space: above.
        QTest::newRow("equal space, above") << QSize(300, 100) << QRect(100, 375, 10, 18) << 4
                                            << QRect(100, 271, 300, 100);
        // Width is cut to the 1350 pixels of the bounds. The right limit alone would then give
        // 1357 - 1350 = 7, so the left bound has the last word and gives 8.
        QTest::newRow("width capped") << QSize(2000, 100) << QRect(100, 20, 10, 18) << 6
                                      << QRect(8, 43, 1350, 100);
        // Below the anchor there are 759 - 37 = 722 pixels, and taking off the gap of 6 leaves
        // 716.
        QTest::newRow("height capped by the larger side")
            << QSize(300, 900) << QRect(100, 20, 10, 18) << 6 << QRect(100, 43, 300, 716);
    }
    void place()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, anchor);
        QFETCH(int, gap);
        QFETCH(QRect, expected);
        const QRect bounds(QPoint(8, 8), QPoint(1357, 759));
        QCOMPARE(PopupPlacement::place(size, anchor, gap, bounds), expected);
    }

    // Bounds too short for either side still give the popup 96 pixels, kept inside.
    void heightFloor()
    {
        // The anchor covers rows 70 to 87, leaving 63 pixels below and 62 above, both under 96. A
        // popup of 96 starting at row 93 would end past 150, so it has to slide over the anchor to
        // stay inside.
        const QRect bounds(QPoint(8, 8), QPoint(1357, 150));
        const QRect placed = PopupPlacement::place(QSize(300, 400), QRect(100, 70, 10, 18), 6, bounds);
        QCOMPARE(placed.height(), 96);
        QVERIFY(placed.top() >= bounds.top());
        QVERIFY(placed.bottom() <= bounds.bottom());
    }

    void emptySizeTakesOnePixel()
    {
        const QRect placed = PopupPlacement::place(QSize(0, -5), QRect(100, 20, 10, 18), 6,
                                                   QRect(QPoint(8, 8), QPoint(1357, 759)));
        QCOMPARE(placed.size(), QSize(1, 1));
    }

    void boundsFollowTheAnchorsScreen()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        QWidget popup;
        const QRect first = screens.first()->availableGeometry();
        // The anchor's position picks the screen, and the available area is then shrunk by 8 on
        // each side.
        QCOMPARE(PopupPlacement::boundsFor(&popup, QRect(first.center(), QSize(4, 4))),
                 first.adjusted(8, 8, -8, -8));
        // QSKIP leaves the function, so the lines after it can rely on a second screen.
        if (screens.size() < 2)
            QSKIP("one screen only; the two-screen run checks the second");
        const QRect second = screens.at(1)->availableGeometry();
        // Placed near the bottom so that the popup must go above: the anchor ends 13 rows before
        // the screen's last row, 5 before the bounds' last.
        const QRect anchor(second.left() + 40, second.bottom() - 30, 10, 18);
        const QRect bounds = PopupPlacement::boundsFor(&popup, anchor);
        QCOMPARE(bounds, second.adjusted(8, 8, -8, -8));
        const QRect placed = PopupPlacement::place(QSize(300, 200), anchor, 4, bounds);
        QVERIFY(second.contains(placed));
        // The extra 1 comes from the inclusive QRect::bottom(): exactly 4 free rows lie between
        // popup and anchor.
        QCOMPARE(placed.bottom(), anchor.top() - 4 - 1);
    }
};

VORLIX_UI_TEST_MAIN(TestPopupPlacement)
#include "tst_popup_placement.moc"
