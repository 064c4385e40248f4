#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>

class QAbstractScrollArea;
class QWidget;

// Turns touch drags over a scroll area's content into scrolling, and short taps into clicks
// on the widget that was pressed. Mouse input that did not come from touch passes untouched.
class TouchRelay : public QObject
{
    Q_OBJECT
public:
    explicit TouchRelay(QAbstractScrollArea *area);

    // Filters `widget` and, recursively, its widget children; skips scroll bars and windows.
    void attach(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void press(QObject *watched, const QPointF &globalPos);
    void move(const QPointF &globalPos);
    void release(QObject *watched, const QPointF &globalPos);
    void reset();

    QPointer<QAbstractScrollArea> area;
    QPointer<QWidget> pressTarget;
    QPointF startPos;
    int startVertical = 0;
    int startHorizontal = 0;
    bool active = false;
    bool dragging = false;
    bool replaying = false;
};
