/*
 * Computes popup geometry in two independent steps: boundsFor() picks the usable screen area for
 * an anchor, and place() fits a size into such an area.
 */
#include "ui/chat/PopupPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace PopupPlacement {

// With bounds 8..1271 by 8..711, an anchor at left 1100 from y 600 to 630, gap 4 and size 300 x
// 400, there are 81 pixels below and 592 above. The popup goes above at y 196, and x moves from
// 1100 to 971.
QRect place(const QSize &size, const QRect &anchor, int gap, const QRect &bounds)
{
    const int left = bounds.left();
    const int top = bounds.top();
    const int right = bounds.right();
    const int bottom = bounds.bottom();
    const int availableWidth = std::max(160, right - left + 1);

    const int width = std::min(std::max(1, size.width()), availableWidth);
    const int spaceBelow = std::max(0, bottom - anchor.bottom());
    const int spaceAbove = std::max(0, anchor.top() - top);
    const int limit = std::max(96, std::max(spaceBelow, spaceAbove) - gap);
    const int height = std::min(std::max(1, size.height()), limit);

    int y = spaceBelow > spaceAbove ? anchor.bottom() + gap : anchor.top() - height - gap;
    int x = anchor.left();
    if (x + width - 1 > right)
        x = right - width;
    // The left and top limits are applied last, so they win when the popup is larger than the
    // bounds.
    x = std::max(x, left);
    y = std::min(y, bottom - height);
    y = std::max(y, top);
    return QRect(x, y, width, height);
}

QRect boundsFor(const QWidget *popup, const QRect &anchor)
{
    const QPoint centre = anchor.isNull() ? QPoint(0, 0) : anchor.center();
    QScreen *screen = QGuiApplication::screenAt(centre);
    if (!screen && popup)
        screen = popup->screen();
    if (!screen && popup && popup->parentWidget())
        screen = popup->parentWidget()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect(QPoint(8, 8), QPoint(1271, 711));
    return screen->availableGeometry().adjusted(8, 8, -8, -8);
}

} // namespace PopupPlacement
