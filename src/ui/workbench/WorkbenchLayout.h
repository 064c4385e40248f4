#pragma once

#include <QSize>
#include <QString>

class QWidget;

// How the workbench adapts to its window's width, and fitting windows onto their screen.
class WorkbenchLayout
{
public:
    enum Mode { Desktop = 0, Compact = 1, Mobile = 2 };

    // With hysteresis: the thresholds depend on the mode the window is in now.
    static Mode modeForWidth(int width, Mode current);
    // From the width of the widget's window, as if coming from Desktop; Desktop for null.
    static Mode modeOf(const QWidget *widget);
    static bool isNarrow(Mode mode);
    static bool touchFriendly(Mode mode);
    static bool touchFriendly(const QWidget *widget);
    static QSize minimumWindowSize();
    static QString modeName(Mode mode);
    // Shrinks the widget to its screen's available area less `margin` on each side and
    // moves it inside that area.
    static void fitToScreen(QWidget *widget, int margin);
};
