/*
 * Checks that a finger drag scrolls scroll areas and list widgets once TouchScroll::install has
 * been called on them, while taps, real mouse input and the scroll bars keep their normal
 * behaviour. Most cases build a ScrollFixture, send input to it and read the result from its
 * vertical bar. Input takes one of two paths: real touch events sent to the top window, or
 * ready-made mouse events that carry the touch device and go straight to one widget. Both paths
 * share a single touch device, and the drag distance is application-wide state that is put back
 * after every test function.
 */
#include "UiTestKit.h"

#include "ui/workbench/TouchRelay.h"
#include "ui/workbench/TouchScroll.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointingDevice>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

namespace {

// The device is created on the first call and reused from then on, so touch events and the mouse
// events made by sendTouchMouse name the same source.
QPointingDevice *touchScreen()
{
    static QPointingDevice *device = QTest::createTouchDevice();
    return device;
}

// A 200 x 200 scroll area over a 2000-pixel tall column with a button at its top.
struct ScrollFixture
{
    ScrollFixture()
    {
        area.resize(200, 200);
        // No parent is needed here: setWidget below hands the content to the area, which deletes
        // it along with itself.
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        button = new QPushButton(QStringLiteral("Open"));
        layout->addWidget(button);
        layout->addStretch(1);
        // The minimum width of 150 fits into the 200-pixel area, so there is no horizontal range,
        // while the height of 2000 leaves plenty of vertical range for the drags.
        content->setMinimumSize(150, 2000);
        area.setWidget(content);
        area.setWidgetResizable(true);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        TouchScroll::install(&area);
        area.show();
        // The result is stored and not verified here, because a QVERIFY in the constructor would
        // only leave the constructor and the test would carry on. The tests check the flag
        // themselves.
        exposed = QTest::qWaitForWindowExposed(&area);
        area.verticalScrollBar()->setValue(0);
    }

    int vertical() const { return area.verticalScrollBar()->value(); }
    // A point of the viewport below the button, in the area's coordinates.
    QPoint free() const { return area.viewport()->mapTo(&area, QPoint(100, 150)); }

    QScrollArea area;
    QPushButton *button = nullptr;
    bool exposed = false;
};

// Drags a finger on `window` from `from` by `offset`, in one move.
void touchDrag(QWidget *window, QPoint from, QPoint offset)
{
    // Each statement's temporary touch sequence is sent when it is destroyed at the semicolon, so
    // press, move and release arrive as three separate events. Positions are relative to the
    // window passed in.
    QTest::touchEvent(window, touchScreen()).press(0, from, window);
    QTest::touchEvent(window, touchScreen()).move(0, from + offset, window);
    QTest::touchEvent(window, touchScreen()).release(0, from + offset, window);
}

// A mouse event that the system made from a finger, as a touch screen delivers it.
void sendTouchMouse(QWidget *target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
{
    // The touch device as the event's source is what tells it from a real mouse: the same kind of
    // press and move from QTest::mousePress must not scroll, as mouseInputPassesUnchanged checks.
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), Qt::LeftButton,
                      buttons, Qt::NoModifier, touchScreen());
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

class TestTouchScroll : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this after every test function and data row, also after a failed one, so the
    // distance set in threshold() cannot leak into later tests.
    void cleanup() { QGuiApplication::styleHints()->setStartDragDistance(10); }

    void dragScrollsAScrollArea()
    {
        ScrollFixture f;
        QVERIFY(f.exposed);
        f.area.verticalScrollBar()->setValue(100);
        // The content follows the finger: 20 up raises the bar from 100 to 120, and the next drag
        // of 35 down lowers it from 120 to 85.
        touchDrag(&f.area, f.free(), QPoint(0, -20));
        QCOMPARE(f.vertical(), 120);
        // Measured from the press again on the next drag, and downwards too.
        touchDrag(&f.area, f.free(), QPoint(0, 35));
        QCOMPARE(f.vertical(), 85);
    }

    void dragScrollsAListWidget()
    {
        QListWidget list;
        for (int i = 0; i < 200; ++i)
            list.addItem(QStringLiteral("Row %1").arg(i));
        list.resize(200, 200);
        TouchScroll::install(&list);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // The starting value is read and not assumed to be 0, since only the change of 20 matters.
        const int start = list.verticalScrollBar()->value();
        const QPoint at = list.viewport()->mapTo(&list, QPoint(100, 120));
        touchDrag(&list, at, QPoint(0, -20));
        QCOMPARE(list.verticalScrollBar()->value(), start + 20);
    }

    void horizontalDragWithoutRangeChangesNothing()
    {
        ScrollFixture f;
        QVERIFY(f.exposed);
        // Confirms first that the bar really has no range; otherwise the drag below would not
        // exercise this case.
        QCOMPARE(f.area.horizontalScrollBar()->maximum(), 0);
        touchDrag(&f.area, f.free(), QPoint(-40, 0));
        QCOMPARE(f.area.horizontalScrollBar()->value(), 0);
        QCOMPARE(f.vertical(), 0);
    }

    void tapClicksOnceAndDragClicksNothing()
    {
        ScrollFixture f;
        QVERIFY(f.exposed);
        QSignalSpy clicked(f.button, &QPushButton::clicked);
        const QPoint onButton = f.button->mapTo(&f.area, f.button->rect().center());
        QTest::touchEvent(&f.area, touchScreen()).press(0, onButton, &f.area);
        // A shift of (3, 2) is 5 pixels in total, below even the smallest threshold of 8 tested
        // further down, so it must still count as a tap.
        QTest::touchEvent(&f.area, touchScreen()).move(0, onButton + QPoint(3, 2), &f.area);
        QTest::touchEvent(&f.area, touchScreen()).release(0, onButton + QPoint(3, 2), &f.area);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(f.vertical(), 0);

        f.area.verticalScrollBar()->setValue(50);
        // The button moved with the content when the bar went to 50, so its centre has to be
        // mapped again. Dragging down by 30 then gives 50 - 30 = 20, and the click count must stay
        // at 1.
        const QPoint moved = f.button->mapTo(&f.area, f.button->rect().center());
        touchDrag(&f.area, moved, QPoint(0, 30));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(f.vertical(), 20);
    }

    void threshold_data()
    {
        QTest::addColumn<int>("dragDistance");
        QTest::addColumn<int>("threshold");
        // The two rows pin a lower limit of 8: a platform distance of 4 is raised to 8, while 12
        // is taken as it is.
        QTest::newRow("platform 4") << 4 << 8;
        QTest::newRow("platform 12") << 12 << 12;
    }

    void threshold()
    {
        QFETCH(int, dragDistance);
        QFETCH(int, threshold);
        // Set before the fixture exists, so the value is in force both when the scrolling is
        // installed and when the press arrives.
        QGuiApplication::styleHints()->setStartDragDistance(dragDistance);
        ScrollFixture f;
        QVERIFY(f.exposed);
        QWidget *content = f.area.widget();
        const QPoint at(100, 150);
        // Below the threshold, split over both axes: a tap, no scrolling.
        sendTouchMouse(content, QEvent::MouseButtonPress, at, Qt::LeftButton);
        // For a threshold of 8 the offset is (1, -6), 7 in total; for 12 it is (1, -10), 11 in
        // total. Both stay one pixel short even when the axes are added up.
        sendTouchMouse(content, QEvent::MouseMove, at + QPoint(1, -(threshold - 2)), Qt::LeftButton);
        QCOMPARE(f.vertical(), 0);
        // Reaching the threshold exactly is enough to start the drag, and the whole distance from
        // the press is applied: the bar lands on the threshold itself, with nothing deducted for
        // the pixels before it.
        sendTouchMouse(content, QEvent::MouseMove, at + QPoint(0, -threshold), Qt::LeftButton);
        QCOMPARE(f.vertical(), threshold);
        sendTouchMouse(content, QEvent::MouseButtonRelease, at + QPoint(0, -threshold), Qt::NoButton);
    }

    void mouseInputPassesUnchanged()
    {
        ScrollFixture f;
        QVERIFY(f.exposed);
        QSignalSpy clicked(f.button, &QPushButton::clicked);
        QTest::mouseClick(f.button, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);

        QWidget *content = f.area.widget();
        QTest::mousePress(content, Qt::LeftButton, Qt::NoModifier, QPoint(100, 150));
        QTest::mouseMove(content, QPoint(100, 100));
        QTest::mouseRelease(content, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QCOMPARE(f.vertical(), 0);

        const QPoint at(100, 100);
        // An angle delta of -120 is one notch towards the user. How far that scrolls depends on
        // system settings, so only a value above 0 is required.
        QWheelEvent wheel(QPointF(at), QPointF(f.area.viewport()->mapToGlobal(at)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(f.area.viewport(), &wheel);
        QVERIFY(f.vertical() > 0);
    }

    void scrollBarsAreNotFiltered()
    {
        ScrollFixture f;
        QVERIFY(f.exposed);
        QScrollBar *bar = f.area.verticalScrollBar();
        // The dynamic property marks widgets the touch scrolling has attached to. An unset
        // property reads as false, so this holds for a bar that was left alone.
        QVERIFY(!bar->property("_vxTouchScroll").toBool());
        QVERIFY(f.area.viewport()->property("_vxTouchScroll").toBool());
        // A finger on the track pages the bar itself.
        const QPoint track(bar->width() / 2, bar->height() - 10);
        sendTouchMouse(bar, QEvent::MouseButtonPress, track, Qt::LeftButton);
        sendTouchMouse(bar, QEvent::MouseButtonRelease, track, Qt::NoButton);
        QVERIFY(f.vertical() > 0);
    }

    void installingTwiceAttachesNothingMore()
    {
        ScrollFixture f;
        QVERIFY(f.exposed);
        TouchScroll::install(&f.area);
        TouchScroll::install(nullptr);
        // The second call must not add another relay to the one made by the fixture, and the null
        // call must simply return. The tap below shows the effect: still exactly one click.
        QCOMPARE(f.area.findChildren<TouchRelay *>(Qt::FindDirectChildrenOnly).size(), 1);
        QSignalSpy clicked(f.button, &QPushButton::clicked);
        const QPoint onButton = f.button->mapTo(&f.area, f.button->rect().center());
        QTest::touchEvent(&f.area, touchScreen()).press(0, onButton, &f.area);
        QTest::touchEvent(&f.area, touchScreen()).release(0, onButton, &f.area);
        QCOMPARE(clicked.count(), 1);
    }

    void rowAddedLaterScrollsByTouch()
    {
        ScrollFixture f;
        QVERIFY(f.exposed);
        auto *row = new QLabel(QStringLiteral("new row"));
        row->setMinimumHeight(40);
        // Index 1 lies between the button and the stretch. The marker is checked right after the
        // insertion, with no event loop in between, so attaching to a new child must happen
        // synchronously.
        static_cast<QVBoxLayout *>(f.area.widget()->layout())->insertWidget(1, row);
        QVERIFY(row->property("_vxTouchScroll").toBool());
        // A layout shows a widget added to a visible parent through a queued call, so visibility
        // has to be waited for before the position is mapped.
        QTRY_VERIFY(row->isVisible());
        const QPoint onRow = row->mapTo(&f.area, row->rect().center());
        touchDrag(&f.area, onRow, QPoint(0, -25));
        QCOMPARE(f.vertical(), 25);
    }

    void cancelLeavesNoDragBehind()
    {
        ScrollFixture f;
        QVERIFY(f.exposed);
        QWidget *content = f.area.widget();
        const QPoint at(100, 150);
        sendTouchMouse(content, QEvent::MouseButtonPress, at, Qt::LeftButton);
        QTouchEvent cancel(QEvent::TouchCancel, touchScreen());
        // After a press the cancel must be consumed, hence the check of the return value. The
        // following move of 40 is well past the threshold, yet must not scroll because the gesture
        // is over.
        QVERIFY(QCoreApplication::sendEvent(content, &cancel));
        sendTouchMouse(content, QEvent::MouseMove, at + QPoint(0, -40), Qt::LeftButton);
        QCOMPARE(f.vertical(), 0);
        // A cancel without a press is not the relay's.
        QTouchEvent again(QEvent::TouchCancel, touchScreen());
        QCoreApplication::sendEvent(content, &again);
        QCOMPARE(f.vertical(), 0);
    }
};

VORLIX_UI_TEST_MAIN(TestTouchScroll)

#include "tst_touchscroll.moc"
