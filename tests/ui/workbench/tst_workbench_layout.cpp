/*
 * Checks how WorkbenchLayout sorts window widths into desktop, compact and mobile modes, and how
 * it fits a window to the screen. Tables of rows feed the tests, and the expected modes are plain
 * integers so that they fit into int columns. The fitting rows depend on the size of the primary
 * screen, so the data function reads it first and adds the rows for that size alone. A separate
 * test fails on any screen size that has no rows. HintedWindow supplies the size hint that decides
 * the result for windows not yet shown.
 */
#include "UiTestKit.h"

#include "ui/workbench/WorkbenchLayout.h"

#include <QDialog>
#include <QScreen>
#include <QWidget>

namespace {

// A window whose size hint the test chooses.
class HintedWindow : public QDialog
{
public:
    explicit HintedWindow(const QSize &hint)
        : m_hint(hint)
    {
    }
    // Fixes the hint to the row's value, where an ordinary dialog's would follow from its layout
    // and fonts.
    QSize sizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

// The available geometry leaves out space reserved by panels or docks, so it can be smaller than
// the full screen.
QSize availableSize()
{
    return QGuiApplication::primaryScreen()->availableGeometry().size();
}

} // namespace

class TestWorkbenchLayout : public QObject
{
    Q_OBJECT
private slots:
    void modeForWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("expected");
        using L = WorkbenchLayout;
        // The borders depend on the current mode. Desktop is left below 900 but regained only at
        // 940, and mobile is entered below 600 but left only at 640. So 939 stays desktop from
        // desktop and compact from compact, and a window resized back and forth around one border
        // does not keep switching. From mobile, 940 leads straight to desktop, and a negative
        // width counts as mobile.
        const std::tuple<int, int, int> rows[] = {
            {0, L::Desktop, L::Mobile},      {599, L::Desktop, L::Mobile},
            {600, L::Desktop, L::Compact},   {899, L::Desktop, L::Compact},
            {900, L::Desktop, L::Desktop},   {939, L::Desktop, L::Desktop},
            {599, L::Compact, L::Mobile},    {600, L::Compact, L::Compact},
            {939, L::Compact, L::Compact},   {940, L::Compact, L::Desktop},
            {639, L::Mobile, L::Mobile},     {640, L::Mobile, L::Compact},
            {939, L::Mobile, L::Compact},    {940, L::Mobile, L::Desktop},
            {-5, L::Mobile, L::Mobile},
        };
        for (const auto &[width, current, expected] : rows) {
            // Builds names such as "599 from desktop", which are unique because no pair of width
            // and mode occurs twice.
            QTest::addRow("%d from %s", width, qPrintable(WorkbenchLayout::modeName(L::Mode(current))))
                << width << current << expected;
        }
    }

    void modeForWidth()
    {
        QFETCH(int, width);
        QFETCH(int, current);
        QFETCH(int, expected);
        QCOMPARE(int(WorkbenchLayout::modeForWidth(width, WorkbenchLayout::Mode(current))), expected);
    }

    void modeNames_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("narrow");
        // Pins the numeric values of the modes as well as their names. Reordering the enum would
        // break these rows and the bare numbers used for modeOf below.
        QTest::newRow("desktop") << 0 << "desktop" << false;
        QTest::newRow("compact") << 1 << "compact" << true;
        QTest::newRow("mobile") << 2 << "mobile" << true;
    }

    void modeNames()
    {
        QFETCH(int, mode);
        QFETCH(QString, name);
        QFETCH(bool, narrow);
        const auto m = WorkbenchLayout::Mode(mode);
        QCOMPARE(WorkbenchLayout::modeName(m), name);
        QCOMPARE(WorkbenchLayout::isNarrow(m), narrow);
        // For a bare mode, touch-friendly and narrow must agree: both hold for compact and mobile.
        QCOMPARE(WorkbenchLayout::touchFriendly(m), narrow);
    }

    void minimumWindowSize() { QCOMPARE(WorkbenchLayout::minimumWindowSize(), QSize(320, 480)); }

    void modeOfAWidget_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("expected");
        // 920 lies between 900 and 939, where modeForWidth would answer by the mode it came from.
        // modeOf is given no earlier mode, so the desktop border of 900 decides.
        QTest::newRow("920, desktop whatever the window came from") << 920 << 0;
        QTest::newRow("899") << 899 << 1;
        QTest::newRow("500") << 500 << 2;
    }

    void modeOfAWidget()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, expected);
        QWidget window;
        window.resize(windowWidth, 600);
        auto *child = new QWidget(&window);
        child->resize(100, 100); // the child's own width plays no part
        QCOMPARE(int(WorkbenchLayout::modeOf(child)), expected);
        QCOMPARE(WorkbenchLayout::touchFriendly(child), expected != 0);
        // Without a widget the answer is desktop and not touch-friendly. The cast picks the
        // overload that takes a widget over the one that takes a mode.
        QCOMPARE(int(WorkbenchLayout::modeOf(nullptr)), 0);
        QVERIFY(!WorkbenchLayout::touchFriendly(static_cast<const QWidget *>(nullptr)));
    }

    void fitToScreen_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QRect>("start");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("hint");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QSize>("minimumAfter");
        // Each registration of this test runs on one screen; the rows are per screen.
        const QSize screen = availableSize();
        if (screen == QSize(1366, 768)) {
            // The margin of 12 counts on both sides: 1366 - 24 = 1342 and 768 - 24 = 744. The
            // window is then moved only as far as needed to end at the screen's edge, so x becomes
            // 1366 - 1342 = 24 and y becomes 768 - 744 = 24.
            QTest::newRow("too large: shrunk to 1342x744 and moved inside")
                << true << QRect(50, 40, 1400, 900) << QSize() << QSize(300, 200)
                << QSize(1342, 744) << QPoint(24, 24) << QSize(0, 0);
            // The minimum has to come down too, because Qt does not let a widget become smaller
            // than its minimum size. The position stays at 0,0: the margin limits the size but
            // does not push the window inwards.
            QTest::newRow("minimum height 800 lowered to 744")
                << true << QRect(0, 0, 600, 800) << QSize(0, 800) << QSize(300, 200)
                << QSize(600, 744) << QPoint(0, 0) << QSize(0, 744);
            // Only the width of the 1600x500 hint is over its limit, so the height of 500 is kept.
            QTest::newRow("hidden, never shown: from the size hint")
                << false << QRect() << QSize() << QSize(1600, 500) << QSize(1342, 500)
                << QPoint(0, 0) << QSize(0, 0);
            QTest::newRow("hidden: hint raised to the minimum")
                << false << QRect() << QSize(700, 0) << QSize(400, 300) << QSize(700, 300)
                << QPoint(0, 0) << QSize(700, 0);
            // The size fits, so only the position changes: 1366 - 300 = 1066 and 768 - 200 = 568.
            QTest::newRow("fits, off the bottom right: only moved")
                << true << QRect(1200, 700, 300, 200) << QSize() << QSize(10, 10)
                << QSize(300, 200) << QPoint(1066, 568) << QSize(0, 0);
            QTest::newRow("fits and inside: left alone")
                << true << QRect(100, 100, 500, 400) << QSize() << QSize(10, 10)
                << QSize(500, 400) << QPoint(100, 100) << QSize(0, 0);
        } else if (screen == QSize(1366, 300)) {
            // 300 - 24 would leave 276, but the height limit does not drop below 320. That is
            // taller than the screen, so aligning the bottom edge would give y = 300 - 320 = -20,
            // and the top is held at 0 instead.
            QTest::newRow("short screen: 320 limit, top clamped")
                << true << QRect(10, 50, 800, 600) << QSize() << QSize(10, 10)
                << QSize(800, 320) << QPoint(10, 0) << QSize(0, 0);
            QTest::newRow("short screen: minimum height 500 lowered to 320")
                << true << QRect(10, 0, 800, 500) << QSize(0, 500) << QSize(10, 10)
                << QSize(800, 320) << QPoint(10, 0) << QSize(0, 320);
        }
    }

    void fitToScreen()
    {
        QFETCH(bool, shown);
        QFETCH(QRect, start);
        QFETCH(QSize, minimum);
        QFETCH(QSize, hint);
        QFETCH(QSize, size);
        QFETCH(QPoint, pos);
        QFETCH(QSize, minimumAfter);
        HintedWindow window(hint);
        // A default QSize is invalid and stands for a row without a minimum. QSize(0, 800) is
        // valid and sets the height alone.
        if (minimum.isValid())
            window.setMinimumSize(minimum);
        if (shown) {
            window.setGeometry(start);
            window.show();
            QVERIFY(UiTestKit::waitExposed(&window));
            window.setGeometry(start); // placed exactly, past any adjustment at show time
            // Confirms the starting place, so that a window system that moved the window is
            // noticed here and not blamed on fitToScreen.
            QCOMPARE(window.geometry(), start);
        }
        WorkbenchLayout::fitToScreen(&window, 12);
        QCOMPARE(window.size(), size);
        QCOMPARE(window.pos(), pos);
        QCOMPARE(window.minimumSize(), minimumAfter);
    }

    // There is nothing to compare: the test passes if the call returns with a null widget.
    void fitToScreenWithoutWidget() { WorkbenchLayout::fitToScreen(nullptr, 12); }

    void screenIsOneOfTheConfiguredOnes()
    {
        // The offscreen screen comes from the SCREEN config this test was registered with.
        const QSize screen = availableSize();
        // On any other size fitToScreen_data would add no rows, so this fails and prints the size
        // that was found.
        QVERIFY2(screen == QSize(1366, 768) || screen == QSize(1366, 300),
                 qPrintable(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height())));
    }
};

VORLIX_UI_TEST_MAIN(TestWorkbenchLayout)

#include "tst_workbench_layout.moc"
