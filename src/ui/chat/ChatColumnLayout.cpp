/*
 * Stacks layout items top to bottom and remembers what it read and placed, so that a repeat pass
 * costs little. totals() walks the entries once, filling both the column's sums and the cached
 * hints in each entry; the size queries, heightFor() and setGeometry() call it first and then rely
 * on those fields. Inserting or taking an item ends in invalidate(), which drops the caches. A
 * RowLayout shares a flag with its entry: the row raises it when its layout changes, and totals()
 * lowers it after reading the row again.
 */
#include "ui/chat/ChatColumnLayout.h"

#include <QLayoutItem>
#include <QWidget>

#include <algorithm>

namespace {

// A stretch given to the column wins over the item's own policy: own 2 gives 2 whatever the widget
// says, while own 0 with a widget policy stretch of 3 gives 3. Nested layouts give 0.
int stretchOf(const QLayoutItem *item, int own)
{
    if (own > 0)
        return own;
    if (const QWidget *widget = item->widget())
        return widget->sizePolicy().verticalStretch();
    if (QSpacerItem *spacer = const_cast<QLayoutItem *>(item)->spacerItem())
        return spacer->sizePolicy().verticalStretch();
    return 0;
}

// Asks the widget itself, so that setGeometry() notices when something else has moved or resized
// it since the last pass.
QRect currentGeometry(const QLayoutItem *item)
{
    return item->widget() ? item->widget()->geometry() : item->geometry();
}

} // namespace

ChatColumnLayout::RowLayout::RowLayout(QWidget *parent)
    : QVBoxLayout(parent)
{
}

// The entry keeps the flag alive through its shared pointer, so a later totals() learns that the
// row's layout is gone and reads the widget again.
ChatColumnLayout::RowLayout::~RowLayout()
{
    *changed = true;
}

// Raising the flag does not make the column recompute; totals() looks at it only after the column
// itself has been invalidated.
void ChatColumnLayout::RowLayout::invalidate()
{
    *changed = true;
    QVBoxLayout::invalidate();
}

ChatColumnLayout::ChatColumnLayout(QWidget *parent)
    : QLayout(parent)
{
}

ChatColumnLayout::~ChatColumnLayout()
{
    // The column owns the layout items, but deleting a widget item leaves its widget alive.
    for (const Entry &entry : std::as_const(entries))
        delete entry.item;
    entries.clear();
}

void ChatColumnLayout::addItem(QLayoutItem *item)
{
    insertEntry(int(entries.size()), item, 0);
}

void ChatColumnLayout::insertWidget(int index, QWidget *widget, int stretch)
{
    if (!widget)
        return;
    // Has to come before the bounds check: it takes the widget out of a layout that already holds
    // it, and if that is this column, entries gets shorter.
    addChildWidget(widget);
    if (index < 0 || index > entries.size())
        index = int(entries.size());
    insertEntry(index, new QWidgetItemV2(widget), stretch);
}

void ChatColumnLayout::addStretch(int stretch)
{
    insertEntry(int(entries.size()),
                new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), stretch);
}

void ChatColumnLayout::insertEntry(int index, QLayoutItem *item, int stretch)
{
    Entry entry;
    entry.item = item;
    if (const QWidget *widget = item->widget()) {
        // Looked up once, at insertion, so a widget needs its RowLayout before it is added to
        // profit from it. Otherwise rowChanged stays null and totals() reads the growth hints on
        // every recomputation.
        if (auto *row = dynamic_cast<RowLayout *>(widget->layout()))
            entry.rowChanged = row->changed;
    }
    entry.stretch = std::max(0, stretch);
    entries.insert(index, entry);
    invalidate();
}

QLayoutItem *ChatColumnLayout::itemAt(int index) const
{
    return index >= 0 && index < entries.size() ? entries.at(index).item : nullptr;
}

// Ownership of the item passes to the caller. A nested layout is also unparented, so that the
// column's destruction does not take it along.
QLayoutItem *ChatColumnLayout::takeAt(int index)
{
    if (index < 0 || index >= entries.size())
        return nullptr;
    QLayoutItem *item = entries.takeAt(index).item;
    if (QLayout *child = item->layout(); child && child->parent() == this)
        child->setParent(nullptr);
    invalidate();
    return item;
}

int ChatColumnLayout::count() const
{
    return int(entries.size());
}

void ChatColumnLayout::invalidate()
{
    totalsValid = false;
    hfwWidth = -1;
    QLayout::invalidate();
}

const ChatColumnLayout::Totals &ChatColumnLayout::totals() const
{
    if (totalsValid)
        return cached;
    Totals t;
    const int gap = std::max(0, spacing());
    bool anyShown = false;
    bool horizontalGrow = false;
    int maxWidth = QLAYOUTSIZE_MAX;
    for (Entry &entry : entries) {
        const QLayoutItem *item = entry.item;
        // A hidden widget takes no place; a spacer is empty yet still takes its share.
        entry.empty = item->isEmpty();
        // Skipping a hidden widget leaves its rowChanged flag as it is, so a change made while it
        // was hidden is still read once it shows again.
        entry.hidden = entry.empty && item->widget();
        if (entry.hidden)
            continue;
        const QSize min = item->minimumSize();
        const QSize hint = item->sizeHint();
        const QSize max = item->maximumSize();
        // A row whose layout has not changed grows and wraps as it did.
        if (!entry.rowChanged || *entry.rowChanged || entry.neverRead) {
            const Qt::Orientations grow = item->expandingDirections();
            entry.hfw = item->hasHeightForWidth();
            entry.growsAcross = grow & Qt::Horizontal;
            entry.grows = grow & Qt::Vertical;
            entry.weight = stretchOf(item, entry.stretch);
            // Needed beside the flag: a widget inserted a second time can bring a flag that is
            // already lowered, while its new entry still holds only defaults.
            entry.neverRead = false;
            if (entry.rowChanged)
                *entry.rowChanged = false;
        }
        entry.minWidth = min.width();
        // Keeps the maximum at or above the minimum, which std::clamp() in setGeometry() requires.
        entry.maxWidth = std::max(min.width(), max.width());
        entry.minHeight = min.height();
        entry.hintHeight = hint.height();
        entry.maxHeight = max.height();
        int spacingBefore = 0;
        // Gaps go between non-empty items only: widget, spacer, widget with a gap of 6 adds 6
        // once, not 12.
        if (!entry.empty) {
            spacingBefore = anyShown ? gap : 0;
            anyShown = true;
        }
        t.minWidth = std::max(t.minWidth, min.width());
        t.hintWidth = std::max(t.hintWidth, hint.width());
        t.minHeight += spacingBefore + min.height();
        t.hintHeight += spacingBefore + hint.height();
        t.maxHeight += spacingBefore + max.height();
        // The narrowest maximum limits the column, so 300 and 500 give 300, but a single item that
        // grows sideways lifts that limit altogether.
        if (entry.growsAcross)
            horizontalGrow = true;
        else if (!entry.empty)
            maxWidth = std::min(maxWidth, max.width());
        if (entry.grows || entry.weight > 0)
            t.expanding |= Qt::Vertical;
        t.heightForWidth = t.heightForWidth || entry.hfw;
    }
    if (horizontalGrow)
        t.expanding |= Qt::Horizontal;
    t.maxHeight = std::clamp<qint64>(t.maxHeight, t.minHeight, QLAYOUTSIZE_MAX);
    cached = t;
    cachedMaxWidth = horizontalGrow ? QLAYOUTSIZE_MAX : std::max(maxWidth, t.minWidth);
    totalsValid = true;
    return cached;
}

QSize ChatColumnLayout::minimumSize() const
{
    const Totals &t = totals();
    const QMargins m = contentsMargins();
    return QSize(t.minWidth + m.left() + m.right(), t.minHeight + m.top() + m.bottom());
}

QSize ChatColumnLayout::maximumSize() const
{
    const Totals &t = totals();
    const QMargins m = contentsMargins();
    return QSize(std::min<qint64>(qint64(cachedMaxWidth) + m.left() + m.right(), QLAYOUTSIZE_MAX),
                 std::min<qint64>(t.maxHeight + m.top() + m.bottom(), QLAYOUTSIZE_MAX));
}

QSize ChatColumnLayout::sizeHint() const
{
    const Totals &t = totals();
    const QMargins m = contentsMargins();
    const int w = std::clamp(t.hintWidth, t.minWidth, std::max(t.minWidth, cachedMaxWidth));
    const int h = int(std::clamp<qint64>(t.hintHeight, t.minHeight, t.maxHeight));
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

Qt::Orientations ChatColumnLayout::expandingDirections() const
{
    return totals().expanding;
}

bool ChatColumnLayout::hasHeightForWidth() const
{
    return totals().heightForWidth;
}

// Caches one width at a time and works out both heights in the same walk, so asking for the
// preferred and the minimum height measures the items once.
int ChatColumnLayout::heightFor(int width, bool minimum) const
{
    if (hfwWidth != width) {
        totals();
        const QMargins m = contentsMargins();
        const int inner = width - m.left() - m.right();
        const int gap = std::max(0, spacing());
        bool anyShown = false;
        int h = 0;
        int mh = 0;
        for (const Entry &entry : entries) {
            if (entry.hidden)
                continue;
            if (!entry.empty) {
                if (anyShown) {
                    h += gap;
                    mh += gap;
                }
                anyShown = true;
            }
            if (entry.hfw) {
                const int fh = entry.item->heightForWidth(inner);
                h += fh;
                mh += fh;
            } else {
                h += entry.hintHeight;
                mh += entry.minHeight;
            }
        }
        hfwWidth = width;
        hfwHeight = h + m.top() + m.bottom();
        hfwMinHeight = mh + m.top() + m.bottom();
    }
    return minimum ? hfwMinHeight : hfwHeight;
}

int ChatColumnLayout::heightForWidth(int width) const
{
    return hasHeightForWidth() ? heightFor(width, false) : -1;
}

int ChatColumnLayout::minimumHeightForWidth(int width) const
{
    return hasHeightForWidth() ? heightFor(width, true) : -1;
}

void ChatColumnLayout::setGeometry(const QRect &rect)
{
    // Stores the rectangle that contentsRect() reads below, so it has to come first.
    QLayout::setGeometry(rect);
    totals();
    const QRect area = contentsRect();
    const int gap = std::max(0, spacing());
    const int n = int(entries.size());
    sizes.resize(n);
    gaps.fill(0, n);
    weights.fill(0, n);

    // Every shown item at its preferred height first, as a box layout with room to spare.
    qint64 used = 0;
    int previousShown = -1;
    qint64 stretchSum = 0;
    qint64 growCount = 0;
    for (int i = 0; i < n; ++i) {
        const Entry &entry = entries.at(i);
        if (entry.hidden) {
            sizes[i] = -1;
            continue;
        }
        // A stretch item starts from its minimum, so that its factor decides how much it gets;
        // others start from their hint. An item whose height depends on its width is measured
        // within its own width limits.
        int want = 0;
        if (entry.hfw)
            want = entry.item->heightForWidth(
                std::clamp(area.width(), entry.minWidth, entry.maxWidth));
        else
            want = entry.weight > 0 ? entry.minHeight : entry.hintHeight;
        if (!entry.empty) {
            if (previousShown >= 0) {
                gaps[previousShown] = gap;
                used += gap;
            }
            previousShown = i;
        }
        sizes[i] = want;
        used += want;
        // An item already at its maximum takes no share. The weight -1 marks an item that grows
        // without a factor and is served only when no factor is in play.
        if (entry.maxHeight > want) {
            if (entry.weight > 0) {
                weights[i] = entry.weight;
                stretchSum += entry.weight;
            } else if (entry.grows) {
                weights[i] = -1;
                ++growCount;
            }
        }
    }

    // The height left over goes to the stretch items by their factors, else evenly to the
    // items that grow.
    qint64 extra = area.height() - used;
    if (extra > 0 && (stretchSum > 0 || growCount > 0)) {
        const qint64 total = stretchSum > 0 ? stretchSum : growCount;
        qint64 share = 0;
        qint64 given = 0;
        for (int i = 0; i < n; ++i) {
            const int w = stretchSum > 0 ? std::max(0, weights[i]) : (weights[i] < 0 ? 1 : 0);
            if (w == 0)
                continue;
            share += w;
            // Rounds the running total instead of each share, so no pixel is lost: 100 over three
            // equal weights gives totals of 33, 67 and 100, hence shares of 33, 34 and 33.
            const qint64 upTo = (extra * share + total / 2) / total;
            sizes[i] += int(upTo - given);
            given = upTo;
        }
    }

    int y = area.top();
    for (int i = 0; i < n; ++i) {
        Entry &entry = entries[i];
        if (sizes[i] < 0) {
            // Forces a fresh setGeometry() when the item shows again.
            entry.wasPlaced = false;
            continue;
        }
        const QRect place(area.left(), y, area.width(), sizes[i]);
        y += sizes[i] + gaps[i];
        // Items whose place and geometry are as this layout left them are not touched again.
        if (entry.wasPlaced && entry.placed == place
            && currentGeometry(entry.item) == entry.observed)
            continue;
        entry.item->setGeometry(place);
        entry.placed = place;
        // Read back because a widget can end up with another geometry than asked, for example when
        // its maximum width is below the column's. Comparing against place would then repeat the
        // call on every pass.
        entry.observed = currentGeometry(entry.item);
        entry.wasPlaced = true;
    }
}
