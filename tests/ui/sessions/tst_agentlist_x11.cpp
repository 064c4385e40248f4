// The agent list under a real pointer and keyboard: the hover card beside a row, its delay
// from row to row, leaving, the row menu, a middle click and keys, and no card in a narrow
// window.

#include "AgentListKit.h"
#include "../workbench/X11TestKit.h"

#include "ui/sessions/AgentPreviewPopup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QMenu>
#include <QSignalSpy>

using namespace AgentListKit;
using namespace X11TestKit;

namespace {

// Away from every window. Without --sync: a pointer already there would keep it waiting.
bool pointAway()
{
    const bool moved = xdotool({"mousemove", "1360", "760"});
    // Nothing confirms the move without --sync, so this pause lets the event loop deliver the
    // leave events before the caller goes on.
    QTest::qWait(50);
    return moved;
}

// A window with the list at its left, as the side bar holds it.
struct ListWindow
{
    // The layout mirrors in a right-to-left window, which puts the 300 px list at the right end:
    // with width 1000 that window spans x 500 to 1499 and the list starts at 1200. Both variants
    // end at y 579, above the y 760 where pointAway() parks the pointer.
    explicit ListWindow(int width, Qt::LayoutDirection direction = Qt::LeftToRight)
    {
        window.setLayoutDirection(direction);
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new AgentListWidget(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager(), &window);
        list->setFixedWidth(300);
        layout->addWidget(list);
        layout->addStretch(1);
        window.setGeometry(direction == Qt::RightToLeft ? 500 : 60, 80, width, 500);
    }
    // False means the window was never exposed or did not become active within 5 s, so callers
    // wrap this in QVERIFY before they send any input.
    bool show()
    {
        window.show();
        if (!UiTestKit::waitExposed(&window))
            return false;
        window.activateWindow();
        return QTest::qWaitFor([this] { return window.isActiveWindow(); }, 5000);
    }
    // The popup is looked up below the list on each call, and the result is null if the list has
    // no such child.
    AgentPreviewPopup *card() const { return list->findChild<AgentPreviewPopup *>(); }

    QWidget window;
    // Owned by window through Qt parenting; this pointer must not be deleted.
    AgentListWidget *list = nullptr;
};

// Maps the widget's own coordinates to the screen, which is what xdotool expects. With --sync the
// call returns only once the pointer has moved, so the target must differ from the present
// position; init() sees to that for the first move of a test.
bool pointAt(QWidget *widget, const QPoint &local)
{
    return xdotool(QStringList{"mousemove", "--sync"} + xy(widget->mapToGlobal(local)));
}

bool pointAtMiddle(QWidget *widget)
{
    return pointAt(widget, widget->rect().center());
}

} // namespace

// Each test adds its conversations, builds its own ListWindow, then drives it with xdotool and
// polls with the QTRY macros, since input from another process arrives through the event loop some
// time later.
class TestAgentListX11 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(waitLoaded()); }
    void init()
    {
        clearAll();
        // Start every test with the pointer away from any window.
        pointAway();
    }
    void cleanup() { clearAll(); }

    void hoverShowsCardBeside_data()
    {
        QTest::addColumn<int>("direction");
        QTest::newRow("left to right") << int(Qt::LeftToRight);
        QTest::newRow("right to left") << int(Qt::RightToLeft);
    }
    void hoverShowsCardBeside()
    {
        if (!UiTestKit::requireX11())
            return;
        QFETCH(int, direction);
        const QString id = add(QStringLiteral("Hover me"));
        ListWindow w(1000, Qt::LayoutDirection(direction));
        QVERIFY(w.show());
        QFrame *row = rowOf(w.list, id);
        QVERIFY(row);
        QVERIFY(pointAtMiddle(row));
        QTRY_VERIFY(w.card()->isVisible());
        QCOMPARE(w.card()->sessionId(), id);
        // The card is a window of its own, so its geometry() is in screen coordinates and the row
        // has to be mapped there before the two can be compared.
        const QRect rowRect(row->mapToGlobal(QPoint(0, 0)), row->size());
        const QRect cardRect = w.card()->geometry();
        QCOMPARE(cardRect.top(), rowRect.top() - 8);
        // The gap is 12 px on either side. A row at x 70 that is 280 wide puts the card at 70 +
        // 280 + 12 = 362; right to left, a row at x 1210 puts a 360 wide card at 1210 - 360 - 12 =
        // 838. Width is added by hand because QRect::right() is one pixel less.
        if (direction == Qt::LeftToRight)
            QCOMPARE(cardRect.left(), rowRect.left() + rowRect.width() + 12);
        else
            QCOMPARE(cardRect.left(), rowRect.left() - cardRect.width() - 12);
        // Leaving hides it.
        QVERIFY(pointAway());
        QTRY_VERIFY(!w.card()->isVisible());
    }

    void otherWindowTakesTheCard()
    {
        if (!UiTestKit::requireX11())
            return;
        const QString id = add(QStringLiteral("Covered"));
        ListWindow w(1000);
        QVERIFY(w.show());
        QVERIFY(pointAtMiddle(rowOf(w.list, id)));
        QTRY_VERIFY(w.card()->isVisible());
        // Another window comes to the front while the pointer stays on the row.
        QWidget other;
        // Starts at x 1100, right of the list window that ends at x 1059, so it covers neither the
        // row nor the pointer. What the list window loses is its active state, not the hover.
        other.setGeometry(1100, 500, 200, 150);
        other.show();
        QVERIFY(UiTestKit::waitExposed(&other));
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        QTRY_VERIFY(!w.card()->isVisible());
    }

    void nextRowWaitsAgain()
    {
        if (!UiTestKit::requireX11())
            return;
        const QString first = add(QStringLiteral("First"), QDateTime::currentDateTime());
        const QString second = add(QStringLiteral("Second"), QDateTime::currentDateTime().addSecs(-60));
        ListWindow w(1000);
        QVERIFY(w.show());
        QVERIFY(pointAtMiddle(rowOf(w.list, first)));
        QTRY_VERIFY(w.card()->isVisible());
        QElapsedTimer moved;
        QVERIFY(pointAtMiddle(rowOf(w.list, second)));
        // Started after the move has returned, so the measured time is a little shorter than the
        // real hover on the second row.
        moved.start();
        // The 1000 ms only bounds the polling; the comparison with the delay that follows is the
        // real limit.
        QTRY_VERIFY_WITH_TIMEOUT(!w.card()->isVisible(), 1000);
        // Hidden at once, well before the delay is over.
        QVERIFY(moved.elapsed() < AgentListWidget::kPreviewDelayMs);
        QTRY_VERIFY(w.card()->isVisible());
        // The 20 ms of slack make up for the timer starting after the pointer had already arrived.
        QVERIFY(moved.elapsed() >= AgentListWidget::kPreviewDelayMs - 20);
        QCOMPARE(w.card()->sessionId(), second);
    }

    void rightClickOpensMenu()
    {
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        const QString id = add(QStringLiteral("Menu row"));
        ListWindow w(1000);
        QVERIFY(w.show());
        QVERIFY(pointAtMiddle(rowOf(w.list, id)));
        QTRY_VERIFY(w.card()->isVisible());
        QString name;
        // Starts as false, so the test also fails if the callback never runs.
        bool cardGone = false;
        // Registered before the click, so that it is in place when the menu opens. The callback
        // notes the name and the card's state while the menu is open, and writes to locals by
        // reference, so the test has to stay in this scope until menu->seen is set.
        MenuRecord *menu = kit.answerNextMenu(QString(), [&](QMenu *open) {
            name = open->objectName();
            cardGone = !w.card()->isVisible();
        });
        QVERIFY(xdotoolLive({"click", "3"}));
        QTRY_VERIFY(menu->seen);
        QCOMPARE(name, QStringLiteral("agentSessionMenu"));
        QVERIFY(cardGone);
    }

    void middleClickHidesOpenTab()
    {
        if (!UiTestKit::requireX11())
            return;
        const QString open = add(QStringLiteral("Open tab"), QDateTime::currentDateTime());
        const QString closed = add(QStringLiteral("No tab"), QDateTime::currentDateTime().addSecs(-60));
        ListWindow w(1000);
        QVERIFY(w.show());
        w.list->setTabOpen(open, true);
        // Both spies are made after setTabOpen(), so they count only what the clicks cause.
        QSignalSpy hide(w.list, &AgentListWidget::sessionHideRequested);
        QSignalSpy activated(w.list, &AgentListWidget::sessionActivated);
        QVERIFY(pointAtMiddle(rowOf(w.list, open)));
        // X11 numbers the middle button 2 and the right one 3.
        QVERIFY(xdotool({"click", "2"}));
        QTRY_COMPARE(hide.count(), 1);
        QCOMPARE(hide.at(0).at(0).toString(), open);
        QVERIFY(pointAtMiddle(rowOf(w.list, closed)));
        QVERIFY(xdotool({"click", "2"}));
        QTRY_COMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), closed);
        // Still one: the click on the row without a tab activated it and asked for no second hide.
        QCOMPARE(hide.count(), 1);
    }

    void keysMoveAndActivate()
    {
        if (!UiTestKit::requireX11())
            return;
        const QString first = add(QStringLiteral("First"), QDateTime::currentDateTime());
        // Dated 60 s earlier, which sorts it below First, so the second Down lands on it.
        const QString second = add(QStringLiteral("Second"), QDateTime::currentDateTime().addSecs(-60));
        ListWindow w(1000);
        QVERIFY(w.show());
        w.list->focusList();
        // Two conversations show the filter field, which takes the focus; the list's own keys
        // act once it has it.
        w.list->setFocus();
        QTRY_VERIFY(w.list->hasFocus());
        QSignalSpy activated(w.list, &AgentListWidget::sessionActivated);
        QVERIFY(xdotool({"key", "--window", QString::number(w.window.winId()), "Down"}));
        // Waiting for the first highlight makes sure one key press has been handled before the
        // next is sent.
        QTRY_VERIFY(!w.list->highlightedId().isEmpty());
        QVERIFY(xdotool({"key", "--window", QString::number(w.window.winId()), "Down"}));
        QTRY_COMPARE(w.list->highlightedId(), second);
        QVERIFY(xdotool({"key", "--window", QString::number(w.window.winId()), "Return"}));
        QTRY_COMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), second);
        Q_UNUSED(first);
    }

    void narrowWindowShowsNoCard()
    {
        if (!UiTestKit::requireX11())
            return;
        const QString id = add(QStringLiteral("Narrow"));
        // Leaves 500 px beside the 300 px list, where the other tests leave 700 and get a card.
        ListWindow w(800);
        QVERIFY(w.show());
        QVERIFY(pointAtMiddle(rowOf(w.list, id)));
        QElapsedTimer waited;
        waited.start();
        // There is no event to wait for when nothing should happen, so this watches for twice the
        // delay and looks every 20 ms to catch a card that shows only briefly.
        while (waited.elapsed() < AgentListWidget::kPreviewDelayMs * 2) {
            QVERIFY(!w.card()->isVisible());
            QTest::qWait(20);
        }
        QVERIFY(!w.card()->isVisible());
    }
};

VORLIX_UI_TEST_MAIN(TestAgentListX11)
#include "tst_agentlist_x11.moc"
