/*
 * Chooses a layout mode from a window's width and fits windows onto their screen. The functions
 * keep no state: whoever calls modeForWidth has to remember the mode and pass it in again.
 */
#include "ui/workbench/WorkbenchLayout.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

WorkbenchLayout::Mode WorkbenchLayout::modeForWidth(int width, Mode current)
{
    // The way back up needs more width than the way down, so a window resized around a
    // threshold does not flip between layouts.
    int mobileBelow = 600;
    int desktopFrom = 900;
    // At 920 a Desktop window stays Desktop while a Compact one stays Compact; at 620 a Compact
    // window stays Compact while a Mobile one stays Mobile.
    switch (current) {
    case Compact:
        desktopFrom = 940;
        break;
    case Mobile:
        mobileBelow = 640;
        desktopFrom = 940;
        break;
    default:
        break;
    }
    if (width < mobileBelow)
        return Mobile;
    if (width < desktopFrom)
        return Compact;
    return Desktop;
}

WorkbenchLayout::Mode WorkbenchLayout::modeOf(const QWidget *widget)
{
    if (!widget)
        return Desktop;
    return modeForWidth(widget->window()->width(), Desktop);
}

bool WorkbenchLayout::isNarrow(Mode mode)
{
    return mode == Compact || mode == Mobile;
}

bool WorkbenchLayout::touchFriendly(Mode mode)
{
    return isNarrow(mode);
}

bool WorkbenchLayout::touchFriendly(const QWidget *widget)
{
    return touchFriendly(modeOf(widget));
}

QSize WorkbenchLayout::minimumWindowSize()
{
    return QSize(320, 480);
}

QString WorkbenchLayout::modeName(Mode mode)
{
    switch (mode) {
    case Compact:
        return QStringLiteral("compact");
    case Mobile:
        return QStringLiteral("mobile");
    default:
        return QStringLiteral("desktop");
    }
}

void WorkbenchLayout::fitToScreen(QWidget *widget, int margin)
{
    if (!widget)
        return;
    QScreen *screen = widget->screen();
    if (!screen && widget->parentWidget())
        screen = widget->parentWidget()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;

    const QRect area = screen->availableGeometry();
    // The margin counts twice: 1920 less 20 on each side leaves 1880. The floors win on a tiny
    // screen. Minimum sizes are lowered first, because a widget cannot be resized below its
    // minimum.
    const int maxWidth = std::max(240, area.width() - 2 * margin);
    const int maxHeight = std::max(320, area.height() - 2 * margin);
    if (widget->minimumWidth() > maxWidth)
        widget->setMinimumWidth(maxWidth);
    if (widget->minimumHeight() > maxHeight)
        widget->setMinimumHeight(maxHeight);

    QSize wanted = widget->size();
    // A hidden or collapsed widget has no useful size yet, so its hint is used, raised to its
    // minimum.
    if (widget->isHidden() || wanted.width() <= 1 || wanted.height() <= 1)
        wanted = widget->sizeHint().expandedTo(widget->minimumSize());
    const QSize fitted = wanted.boundedTo(QSize(maxWidth, maxHeight));
    if (fitted != widget->size())
        widget->resize(fitted);

    // right() is the last pixel inside, hence the + 1: an area ending at 1919 and a width of 400
    // allow x up to 1520. The outer max keeps the top left corner visible when the widget is
    // larger than the area.
    const int x = std::max(std::min(widget->x(), area.right() - widget->width() + 1), area.left());
    const int y = std::max(std::min(widget->y(), area.bottom() - widget->height() + 1), area.top());
    if (QPoint(x, y) != widget->pos())
        widget->move(x, y);
}
