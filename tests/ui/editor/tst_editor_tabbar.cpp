// The editor tab bar and tab widget: title markers, tab metadata, close buttons, middle
// clicks, desktop and touch chrome, long press, finger panning, the wheel and the active-group
// property.

#include "UiTestKit.h"

#include "ui/editor/EditorTabBar.h"
#include "ui/editor/EditorTabWidget.h"

#include <QContextMenuEvent>
#include <QPointingDevice>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// The trailing space is part of each marker, so a marker and a title can be joined directly and a
// marker is matched together with its space.
const QString kPin = QStringLiteral("\U0001F4CC ");
const QString kDirty = QStringLiteral("\u25CF ");

// A window of the given width holding one group with `tabs` tabs.
struct Group
{
    // The window is the parent of the tab widget and deletes it, so the raw pointer below must not
    // be deleted or used after the group is gone.
    QWidget window;
    EditorTabWidget *tabs = nullptr;

    // Returns only after waiting for the window to be exposed, because the tests read tab
    // rectangles and send input at once. The width matters: the tests use 1200 for the desktop
    // chrome and 800 for the touch chrome.
    Group(int width, int tabCount)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        tabs = new EditorTabWidget(&window);
        layout->addWidget(tabs);
        window.resize(width, 300);
        // The pages have no parent when made; the tab widget takes ownership of them.
        for (int i = 0; i < tabCount; ++i)
            tabs->addTab(new QWidget, QStringLiteral("tab %1").arg(i));
        window.show();
        UiTestKit::waitExposed(&window);
    }
    EditorTabBar *bar() const { return tabs->editorTabBar(); }
};

// Which side holds the close button depends on the style, so both are tried. Returns null if
// neither side has a tool button.
QToolButton *closeButton(EditorTabBar *bar, int index)
{
    for (auto side : {QTabBar::LeftSide, QTabBar::RightSide}) {
        if (auto *button = qobject_cast<QToolButton *>(bar->tabButton(index, side)))
            return button;
    }
    return nullptr;
}

// Counts polish calls per widget.
class CountingStyle : public QProxyStyle
{
public:
    int barPolishes = 0;
    int tabsPolishes = 0;
    // Widgets are told apart by object name, so renaming either one would leave its counter at
    // zero. The call still goes on to the base style, so polishing has its normal effect.
    void polish(QWidget *widget) override
    {
        if (widget->objectName() == QLatin1String("editorTabBar"))
            ++barPolishes;
        if (widget->objectName() == QLatin1String("editorTabs"))
            ++tabsPolishes;
        QProxyStyle::polish(widget);
    }
    using QProxyStyle::polish;
};

// Tab rectangles are in bar coordinates, so the first tab's x changes when the bar scrolls; pan()
// uses it as its scroll position.
int firstTabX(EditorTabBar *bar)
{
    return bar->tabRect(0).x();
}

} // namespace

class TestEditorTabBar : public QObject
{
    Q_OBJECT

private:
    // Made once in initTestCase() and shared by longPress() and pan(); it must outlive every touch
    // event sent with it.
    QPointingDevice *m_touch = nullptr;

private slots:
    void initTestCase() { m_touch = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen); }
    // The test owns the device it made.
    void cleanupTestCase() { delete m_touch; }

    void decoratedTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QString>("expected");
        QTest::newRow("markers replaced") << kPin + kDirty + "a.cpp" << false << true << kPin + "a.cpp";
        QTest::newRow("bare dirty") << "a.cpp" << true << false << kDirty + "a.cpp";
        // Markers are recognised only in the order pin, dirty. This title starts with the dirty
        // marker, so that one goes, but the pin behind it stays as part of the title; the new pin
        // and dirty markers then go in front, giving two pins.
        QTest::newRow("dirty then pin loses only dirty") << kDirty + kPin + "a.cpp" << true << true
                                                         << kPin + kDirty + kPin + "a.cpp";
        QTest::newRow("both") << "a.cpp" << true << true << kPin + kDirty + "a.cpp";
        QTest::newRow("none") << kDirty + "a.cpp" << false << false << "a.cpp";
    }
    void decoratedTitle()
    {
        QFETCH(QString, title);
        QFETCH(bool, dirty);
        QFETCH(bool, pinned);
        QFETCH(QString, expected);
        QCOMPARE(EditorTabBar::decoratedTitle(title, dirty, pinned), expected);
    }

    void metadata()
    {
        Group g(1200, 2);
        EditorTabBar *bar = g.bar();
        // A plain bool as tab data reads as the dirty flag. Pinning the tab afterwards must turn
        // the data into a map without losing that flag, hence the check for exactly two keys.
        bar->setTabData(0, true);
        QVERIFY(bar->isTabDirty(0));
        QVERIFY(!bar->isTabPinned(0));
        bar->setTabPinned(0, true);
        const QVariantMap map = bar->tabData(0).toMap();
        QCOMPARE(map.value(QStringLiteral("dirty")), QVariant(true));
        QCOMPARE(map.value(QStringLiteral("pinned")), QVariant(true));
        QCOMPARE(map.size(), 2);

        bar->setTabPinned(1, true);
        bar->setTabDirty(1, true);
        QVERIFY(bar->isTabPinned(1));
        // Setting the flags leaves the text alone; the markers appear only when someone sets a
        // decorated title.
        QCOMPARE(bar->tabText(1), QStringLiteral("tab 1"));

        // With two tabs, 2 is the first index past the end. Reads outside the range give false and
        // writes are ignored.
        for (int index : {-1, 2, 99}) {
            QVERIFY(!bar->isTabDirty(index));
            QVERIFY(!bar->isTabPinned(index));
            bar->setTabDirty(index, true);
            bar->setTabPinned(index, true);
        }
        QCOMPARE(bar->count(), 2);
    }

    void closeButtons()
    {
        Group g(1200, 3);
        for (int i = 0; i < 3; ++i) {
            QToolButton *button = closeButton(g.bar(), i);
            QVERIFY(button);
            QCOMPARE(button->objectName(), QStringLiteral("tabCloseButton"));
            QCOMPARE(button->text(), QStringLiteral("\u2715"));
            QCOMPARE(button->toolTip(), QStringLiteral("Close"));
        }
        // The button is fetched before the move and clicked after it. It travels with its tab from
        // index 0 to 2, so the request must carry the tab's index at the time of the click, not
        // the one it was created with.
        QToolButton *first = closeButton(g.bar(), 0);
        g.bar()->moveTab(0, 2);
        QSignalSpy close(g.tabs, &QTabWidget::tabCloseRequested);
        first->click();
        QCOMPARE(close.size(), 1);
        QCOMPARE(close.first().at(0).toInt(), 2);
    }

    void middleClick_data()
    {
        QTest::addColumn<bool>("onTab");
        QTest::newRow("on a tab") << true;
        QTest::newRow("on empty space") << false;
    }
    void middleClick()
    {
        QFETCH(bool, onTab);
        Group g(1200, 2);
        QSignalSpy close(g.bar(), &EditorTabBar::middleClickCloseRequested);
        // The second point is level with the tabs but 40 pixels past the right edge of the last
        // one, so it hits no tab.
        const QPoint at = onTab ? g.bar()->tabRect(1).center()
                                : QPoint(g.bar()->tabRect(1).right() + 40, g.bar()->tabRect(1).center().y());
        QTest::mouseClick(g.bar(), Qt::MiddleButton, Qt::NoModifier, at);
        QCOMPARE(close.size(), onTab ? 1 : 0);
        if (onTab)
            QCOMPARE(close.first().at(0).toInt(), 1);
    }

    void chrome_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("movable");
        QTest::addColumn<int>("button");
        QTest::addColumn<QSize>("minTab");
        QTest::addColumn<int>("overflow");
        // The button and overflow sizes are compared exactly, while the tab size is only a lower
        // bound, since a longer text may widen a tab.
        QTest::newRow("desktop") << 1200 << true << 16 << QSize(88, 34) << 28;
        QTest::newRow("touch-friendly") << 800 << false << 28 << QSize(104, 40) << 36;
    }
    void chrome()
    {
        QFETCH(int, width);
        QFETCH(bool, movable);
        QFETCH(int, button);
        QFETCH(QSize, minTab);
        QFETCH(int, overflow);
        // Built in the other mode, then resized into this one.
        Group g(width == 800 ? 1200 : 800, 2);
        g.window.resize(width, 300);
        QCoreApplication::processEvents();
        // Called directly once the resize has been processed, so the checks below see the chrome
        // for the new width.
        g.tabs->applyChrome();
        EditorTabBar *bar = g.bar();
        QCOMPARE(bar->isMovable(), movable);
        QCOMPARE(closeButton(bar, 0)->size(), QSize(button, button));
        QVERIFY(bar->tabRect(0).width() >= minTab.width());
        QVERIFY(bar->tabRect(0).height() >= minTab.height());
        auto *more = g.tabs->findChild<QToolButton *>(QStringLiteral("tabOverflowButton"));
        QVERIFY(more);
        QCOMPARE(more->size(), QSize(overflow, overflow));
        QCOMPARE(more->text(), QStringLiteral("\u22EF"));
    }

    void longPress()
    {
        Group g(800, 2);
        EditorTabBar *bar = g.bar();
        QSignalSpy menu(bar, &EditorTabBar::tabContextMenuRequested);
        const QPoint at = bar->tabRect(1).center();
        // The touch sequence is sent when this temporary is destroyed at the end of the statement.
        // The finger then stays down while the spy waits, which is what makes it a long press.
        QTest::touchEvent(bar, m_touch).press(0, at, bar);
        QVERIFY(menu.wait(3000));
        QCOMPARE(menu.size(), 1);
        QCOMPARE(menu.first().at(0).toInt(), 1);
        QTest::touchEvent(bar, m_touch).release(0, at, bar);
        // A context menu event arriving after a long press must not open a second menu, so the
        // count stays at 1. Only one such event is swallowed.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
        QCoreApplication::sendEvent(bar, &event);
        QCOMPARE(menu.size(), 1);
        // The next one is a menu request again.
        QContextMenuEvent again(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
        QCoreApplication::sendEvent(bar, &again);
        QCOMPARE(menu.size(), 2);
    }

    void pan_data()
    {
        QTest::addColumn<QList<QPoint>>("moves"); // offsets from the press, one move event each
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("one 28-pixel move") << QList<QPoint>{{-28, 0}} << true;
        QList<QPoint> small;
        // The offsets run from -5 to -50, so the finger travels further than in the first row, but
        // no single move is longer than 5 pixels. The expected result shows that the total
        // distance alone does not start a scroll.
        for (int i = 1; i <= 10; ++i)
            small << QPoint(-5 * i, 0);
        QTest::newRow("many small moves") << small << false;
        // The horizontal part, 30 pixels, is more than the 28 that scroll in the first row; the
        // larger vertical part is what rules it out.
        QTest::newRow("mostly vertical") << QList<QPoint>{{-30, -60}} << false;
    }
    void pan()
    {
        QFETCH(QList<QPoint>, moves);
        QFETCH(bool, scrolls);
        // Touch tabs are at least 104 pixels wide, so 14 of them need 1456 or more and cannot fit
        // in 800: the bar has somewhere to scroll.
        Group g(800, 14);
        EditorTabBar *bar = g.bar();
        // Selecting a tab can itself scroll it into view, so this comes before the starting
        // position is read.
        bar->setCurrentIndex(0);
        QVERIFY(!bar->isMovable());
        const int before = firstTabX(bar);
        const QPoint start = bar->tabRect(0).center();
        QTest::touchEvent(bar, m_touch).press(0, start, bar);
        // Each pass builds and sends its own sequence, so every offset arrives as a separate move
        // event. Offsets count from the press, not from the previous move.
        for (const QPoint &offset : moves)
            QTest::touchEvent(bar, m_touch).move(0, start + offset, bar);
        QTest::touchEvent(bar, m_touch).release(0, start + moves.last(), bar);
        QCOMPARE(firstTabX(bar) != before, scrolls);
    }

    void wheelOverFittingBar()
    {
        Group g(1200, 3);
        EditorTabBar *bar = g.bar();
        bar->setCurrentIndex(1);
        const QPoint at = bar->tabRect(1).center();
        // An angle delta of -120 is one notch of a common mouse wheel, turned towards the user,
        // and takes the current tab from 1 to 2.
        QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        wheel.setAccepted(false);
        QCoreApplication::sendEvent(bar, &wheel);
        // The base class took it: the wheel walks the tabs when the bar does not scroll.
        QCOMPARE(bar->currentIndex(), 2);
    }

    void activeGroupPolishesOnce()
    {
        Group g(1200, 1);
        CountingStyle style;
        g.tabs->setStyle(&style);
        // A style set on a widget does not pass to its children, so the bar needs it set
        // separately.
        g.bar()->setStyle(&style);
        // Setting a style polishes the widget, so the counters are cleared here to count only what
        // setActiveGroup() causes. The second call changes nothing and must not polish again,
        // which leaves both counters at 1.
        style.barPolishes = 0;
        style.tabsPolishes = 0;
        g.tabs->setActiveGroup(true);
        g.tabs->setActiveGroup(true);
        QCOMPARE(g.tabs->property("activeGroup"), QVariant(true));
        QCOMPARE(g.bar()->property("activeGroup"), QVariant(true));
        QCOMPARE(style.barPolishes, 1);
        QCOMPARE(style.tabsPolishes, 1);
        // Widgets do not own their style, and this one is destroyed before the group because it
        // was declared later. Both widgets must let go of it first.
        g.tabs->setStyle(nullptr);
        g.bar()->setStyle(nullptr);
    }
};

VORLIX_UI_TEST_MAIN(TestEditorTabBar)
#include "tst_editor_tabbar.moc"
