#pragma once

#include <QWidget>

// Shows or hides `widget`, doing nothing to show one that is not hidden. A child of a window
// not yet on screen is not hidden and appears with it; showing it explicitly before then
// polishes it and lays it out at once, and again once the window is shown.
inline void setWidgetShown(QWidget *widget, bool shown)
{
    if (shown && !widget->isHidden())
        return;
    widget->setVisible(shown);
}
