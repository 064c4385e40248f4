#include "ui/settings/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

bool takesWheelAsValue(const QWidget *widget)
{
    return qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QComboBox *>(widget)
           || qobject_cast<const QAbstractSlider *>(widget);
}

} // namespace

WheelGuard::WheelGuard(QObject *parent)
    : QObject(parent)
{
}

void WheelGuard::guard(QWidget *control)
{
    if (!control || !takesWheelAsValue(control))
        return;
    // The default wheel focus would hand the focus over on the first turn, and with it the value.
    control->setFocusPolicy(Qt::StrongFocus);
    control->removeEventFilter(this);
    control->installEventFilter(this);
}

void WheelGuard::guardBelow(QWidget *root)
{
    if (!root)
        return;
    guard(root);
    const QList<QWidget *> children = root->findChildren<QWidget *>();
    for (QWidget *child : children) {
        // A scroll bar is a slider, and the wheel is exactly what it is for.
        if (qobject_cast<QAbstractSlider *>(child) && child->inherits("QScrollBar"))
            continue;
        guard(child);
    }
}

double WheelGuard::roundedToStep(double value, double step, int decimals)
{
    double result = value;
    if (step > 0 && std::isfinite(value))
        result = std::round(value / step) * step;
    const double scale = std::pow(10.0, std::clamp(decimals, 0, 12));
    return std::round(result * scale) / scale;
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    auto *control = qobject_cast<QWidget *>(watched);
    if (!control || control->hasFocus())
        return QObject::eventFilter(watched, event);
    auto *wheel = static_cast<QWheelEvent *>(event);
    QAbstractScrollArea *area = nullptr;
    for (QWidget *w = control->parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QAbstractScrollArea *>(w);
    if (!area) {
        // Ignored and marked handled: the application hands it on to the parents.
        event->ignore();
        return true;
    }
    // Handed to the page's viewport directly: a wheel event sent by code goes to one
    // widget only and would otherwise be lost here.
    QWidget *viewport = area->viewport();
    const QPointF at = viewport->mapFromGlobal(wheel->globalPosition());
    QWheelEvent forwarded(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                          wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
    QCoreApplication::sendEvent(viewport, &forwarded);
    event->setAccepted(forwarded.isAccepted());
    return true;
}
