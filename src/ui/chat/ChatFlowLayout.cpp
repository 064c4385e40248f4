/*
 * One pass, doLayout, both measures and places, so the height reported for a width and the final
 * positions follow one wrapping rule. heightForWidth runs it without moving any item, and
 * setGeometry runs it again on the real rectangle. No result is cached: the item list, margins and
 * spacings are read afresh on each run.
 */
#include "ui/chat/ChatFlowLayout.h"

#include <QWidget>

#include <algorithm>

ChatFlowLayout::ChatFlowLayout(QWidget *parent, int margin, int hSpacing, int vSpacing)
    : QLayout(parent), horizontalSpacing(hSpacing), verticalSpacing(vSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

ChatFlowLayout::~ChatFlowLayout()
{
    // takeAt returns null once the list is empty, which ends the loop. Deleting a widget's item
    // does not delete the widget.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void ChatFlowLayout::addItem(QLayoutItem *item)
{
    items.append(item);
}

Qt::Orientations ChatFlowLayout::expandingDirections() const
{
    return {};
}

QSize ChatFlowLayout::minimumSize() const
{
    // Width and height are maximised separately: items of 80x20 and 50x30 with margins of 4 give
    // 88x38. Wrapping plays no part here; heightForWidth accounts for it.
    QSize size(-1, -1);
    for (const QLayoutItem *item : items) {
        const QSize min = item->minimumSize();
        size.setWidth(std::max(size.width(), min.width()));
        size.setHeight(std::max(size.height(), min.height()));
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void ChatFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

QLayoutItem *ChatFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

QLayoutItem *ChatFlowLayout::takeAt(int index)
{
    return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

int ChatFlowLayout::count() const
{
    return int(items.size());
}

bool ChatFlowLayout::hasHeightForWidth() const
{
    return true;
}

int ChatFlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), true);
}

QSize ChatFlowLayout::sizeHint() const
{
    return minimumSize();
}

int ChatFlowLayout::smartSpacing(QStyle::PixelMetric metric) const
{
    QObject *owner = parent();
    if (!owner)
        return -1;
    if (owner->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(owner);
        return widget->style()->pixelMetric(metric, nullptr, widget);
    }
    // A layout's parent is either a widget or another layout, so this cast holds once the widget
    // case is ruled out.
    return static_cast<QLayout *>(owner)->spacing();
}

int ChatFlowLayout::doLayout(const QRect &rect, bool measureOnly) const
{
    const QMargins m = contentsMargins();
    const int x0 = rect.left() + m.left();
    const int y0 = rect.top() + m.top();
    const int xr = rect.right() - m.right();
    int x = x0;
    int y = y0;
    int lineHeight = 0;
    for (QLayoutItem *item : items) {
        const int hGap = horizontalSpacing >= 0 ? horizontalSpacing
                                                : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
        const int vGap = verticalSpacing >= 0 ? verticalSpacing
                                              : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
        // Only placing skips hidden chips; measuring still counts their gap, so a hidden
        // chip never makes the measured height smaller than the placed one. Hidden means
        // hidden by hand: while the window is being shown for the first time no chip is
        // visible yet, and every one must still get its place.
        if (!measureOnly && item->widget() && item->widget()->isHidden())
            continue;
        const QSize hint = item->sizeHint();
        const int w = hint.width();
        const int h = hint.height();
        int nextX = x + w + hGap;
        // right() is the last pixel inside the rectangle, hence the minus one. With a width of
        // 100, no margins and gaps of 4, items of 60 and 30 end at pixels 59 and 93; a third of 20
        // would end at 117, past 99, and starts a new row.
        if (x + w - 1 > xr && w <= xr - x0 && lineHeight > 0) {
            x = x0;
            y = y + lineHeight + vGap;
            nextX = x0 + w + hGap;
            lineHeight = 0;
        }
        if (!measureOnly)
            item->setGeometry(QRect(QPoint(x, y), QSize(w, h)));
        x = nextX;
        lineHeight = std::max(lineHeight, h);
    }
    // y already contains the top margin, so only the last row and the bottom margin are added.
    return y + lineHeight - rect.top() + m.bottom();
}
