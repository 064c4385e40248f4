#pragma once

#include <QObject>

class QWidget;

// Keeps a scrolled page's value controls (spin boxes, combo boxes, sliders) from taking a
// wheel turn meant to scroll the page: a control takes the wheel only once it has the
// focus; otherwise the turn goes on to the page around it. GUI thread only.
class WheelGuard : public QObject
{
    Q_OBJECT
public:
    explicit WheelGuard(QObject *parent = nullptr);

    // One control; a widget of another kind is left alone.
    void guard(QWidget *control);
    // Every value control below `root`, `root` included.
    void guardBelow(QWidget *root);

    // The step `value` lies nearest to, in the control's decimals: stepping 1.00 down by
    // 0.05 five times stores 0.75, not 0.7499999999999998.
    static double roundedToStep(double value, double step, int decimals);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
