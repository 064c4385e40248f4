/*
 * Filters the events of a scroll area and the widgets under it, and holds back a touch press until
 * it proves to be a drag or a tap. eventFilter() sorts touch events and touch-made mouse events
 * into press(), move() and release(). A press stores the finger position and scroll bar values,
 * moves past a threshold set the bars from those stored values, and a release without a drag sends
 * a synthetic click. The active flag ties the steps together: moves and releases with no press
 * taken before them pass through.
 */
#include "ui/workbench/TouchRelay.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTouchEvent>
#include <QVariant>
#include <QWidget>

#include <cmath>
#include <cstdlib>

namespace {

bool isTouchMouse(const QMouseEvent *event)
{
    const Qt::MouseEventSource source = event->source();
    // Tested before the device, so an event synthesized by the application is refused even when it
    // names a touch screen.
    if (source == Qt::MouseEventSynthesizedByApplication)
        return false;
    const QPointingDevice *device = event->pointingDevice();
    return (device && device->type() == QInputDevice::DeviceType::TouchScreen)
        || source == Qt::MouseEventSynthesizedBySystem || source == Qt::MouseEventSynthesizedByQt;
}

// Rounds halves away from zero.
int rounded(qreal value)
{
    return int(std::lround(value));
}

} // namespace

TouchRelay::TouchRelay(QAbstractScrollArea *area)
    : QObject(area)
    , area(area)
{
}

void TouchRelay::attach(QWidget *widget)
{
    // The property marks a widget as already filtered. A marked widget ends the recursion here, so
    // its children are not walked again either.
    if (!widget || widget->property("_vxTouchScroll").toBool())
        return;
    // The area itself may be a top-level window and is still attached; other windows, such as
    // popups parented to a content widget, are left alone.
    if ((widget->isWindow() && widget != area) || qobject_cast<QScrollBar *>(widget))
        return;
    widget->setProperty("_vxTouchScroll", true);
    widget->setAttribute(Qt::WA_AcceptTouchEvents);
    widget->installEventFilter(this);
    for (QObject *child : widget->children()) {
        if (child->isWidgetType())
            attach(static_cast<QWidget *>(child));
    }
}

bool TouchRelay::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of every widget under the area comes through here: decide on the type first.
    switch (event->type()) {
    // Widgets added after attach() join the filter here. This runs ahead of the replaying check,
    // so a child created while a replayed click is handled is still picked up.
    case QEvent::ChildAdded: {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child && child->isWidgetType())
            attach(static_cast<QWidget *>(child));
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        break;
    default:
        return false;
    }
    // The click sent by release() passes through this filter as well; without the flag it could be
    // taken for a new press. The area pointer becomes null once the area is destroyed.
    if (replaying || !area)
        return false;

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !isTouchMouse(mouse))
            return false;
        // Returning true keeps the press from the widget, which gets one later from release() if
        // the gesture ends as a tap.
        press(watched, mouse->globalPosition());
        return true;
    }
    case QEvent::TouchBegin: {
        auto *touch = static_cast<QTouchEvent *>(event);
        if (touch->points().isEmpty())
            return false;
        press(watched, touch->points().first().globalPosition());
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!(mouse->buttons() & Qt::LeftButton) || !isTouchMouse(mouse) || !active)
            return false;
        move(mouse->globalPosition());
        return true;
    }
    case QEvent::TouchUpdate: {
        auto *touch = static_cast<QTouchEvent *>(event);
        if (touch->points().isEmpty() || !active)
            return false;
        // The first touch point alone drives the gesture; further fingers do not affect it.
        move(touch->points().first().globalPosition());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !isTouchMouse(mouse) || !active)
            return false;
        release(watched, mouse->globalPosition());
        return true;
    }
    case QEvent::TouchEnd: {
        if (!active)
            return false;
        auto *touch = static_cast<QTouchEvent *>(event);
        // An end event without points falls back to the press position, so a tap still clicks
        // where it began.
        release(watched, touch->points().isEmpty() ? startPos
                                                   : touch->points().first().globalPosition());
        return true;
    }
    case QEvent::TouchCancel:
        if (!active)
            return false;
        // A cancelled touch sends no click; scrolling already done stays.
        reset();
        return true;
    default:
        return false;
    }
}

void TouchRelay::press(QObject *watched, const QPointF &globalPos)
{
    active = true;
    dragging = false;
    pressTarget = watched->isWidgetType() ? static_cast<QWidget *>(watched) : nullptr;
    startPos = globalPos;
    // Moves are measured from these values and not from the previous move, so rounding errors do
    // not add up.
    startVertical = area->verticalScrollBar()->value();
    startHorizontal = area->horizontalScrollBar()->value();
}

void TouchRelay::move(const QPointF &globalPos)
{
    const int dx = rounded(globalPos.x() - startPos.x());
    const int dy = rounded(globalPos.y() - startPos.y());
    if (!dragging) {
        // Sideways and vertical travel are added. With a start drag distance of 8 or less, 3
        // across and 4 down is 7 and still a tap, while 5 and 3 make 8 and start a drag. From then
        // on the gesture stays a drag, even if the finger returns to its start.
        if (std::abs(dx) + std::abs(dy) < qMax(8, QApplication::startDragDistance()))
            return;
        dragging = true;
    }
    // The content follows the finger: from value 100, moving up 30 pixels gives dy -30 and value
    // 130. The scroll bar clamps the result to its range.
    area->verticalScrollBar()->setValue(startVertical - dy);
    if (area->horizontalScrollBar()->maximum() > 0)
        area->horizontalScrollBar()->setValue(startHorizontal - dx);
}

void TouchRelay::release(QObject *watched, const QPointF &globalPos)
{
    // The pressed widget may have been destroyed during the gesture, which clears pressTarget; the
    // widget that received the release then stands in.
    QWidget *target = pressTarget ? pressTarget.data()
                    : watched->isWidgetType() ? static_cast<QWidget *>(watched)
                                              : nullptr;
    // Target and drag state are copied before reset() clears them, and the reset comes before the
    // click so that its handlers run with no gesture active.
    const bool dragged = dragging;
    reset();
    if (dragged || !target)
        return;
    const QPointF local = target->mapFromGlobal(globalPos);
    const QPointingDevice *device = QPointingDevice::primaryPointingDevice();
    QMouseEvent pressEvent(QEvent::MouseButtonPress, local, globalPos, Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier, device);
    // The buttons argument is the state after the event, hence no button on release.
    QMouseEvent releaseEvent(QEvent::MouseButtonRelease, local, globalPos, Qt::LeftButton,
                             Qt::NoButton, Qt::NoModifier, device);
    // The target may go away while handling its click.
    QPointer<QWidget> guard(target);
    replaying = true;
    QCoreApplication::sendEvent(target, &pressEvent);
    if (guard)
        QCoreApplication::sendEvent(target, &releaseEvent);
    replaying = false;
}

void TouchRelay::reset()
{
    active = false;
    dragging = false;
    pressTarget.clear();
}
