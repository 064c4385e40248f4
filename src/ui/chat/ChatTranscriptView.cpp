/*
 * Keeps a long transcript cheap by building widgets only for rows near the viewport and leaving
 * fixed-height holders in place of the others. Scrolling and relayouts start a short timer, whose
 * handler walks the rows and calls realize or unrealize on them. That walk relies on row heights,
 * so released rows cache theirs and estimated ones are measured later. followBottom is shared by
 * the scrolling code: while it is set, a growing range takes the view to the bottom; otherwise
 * height changes above the viewport gather in pendingScrollShift and are applied when the range
 * changes.
 */
#include "ui/chat/ChatTranscriptView.h"

#include "ui/chat/ChatColumnLayout.h"
#include "ui/chat/ColumnLayoutPause.h"

#include "ui/workbench/ThemeManager.h"
#include "ui/workbench/TouchScroll.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Up to this many rows all stay built; releasing starts with the 24th.
constexpr int kAlwaysRealisedCount = 23;
// The newest rows stay built wherever the view is scrolled.
constexpr int kKeepLast = 10;
// Pixels above and below the viewport within which rows stay built, so a short scroll meets
// finished rows.
constexpr int kBandMargin = 700;
// Height the window walk assumes for a released row that has no cached height.
constexpr int kUnmeasuredHeight = 36;
constexpr int kMinCachedHeight = 20;
// Distance from the bottom, in pixels, that still counts as being there.
constexpr int kFollowSlack = 50;
// Qt's upper limit for a widget's size; setting it as the maximum lifts an earlier fixed width or
// height.
constexpr int kMaxWidgetSize = 16777215;
// Time allowed for each of two jobs in a timed sync, laying out rows outside the viewport and
// measuring estimated ones, before the rest is left to the next sync.
constexpr qint64 kMeasureBudgetMs = 6;
// Rows sit in groups of this many: Qt walks a widget's children for painting, hit tests and
// layout, so a flat column of thousands of rows made every append cost as much as the column.
constexpr int kHoldersPerGroup = 64;

} // namespace

BrandPalette ChatTranscriptView::brand() const
{
    return BrandPalette::of(themeManager);
}

// Sets up the fixed part of the widget tree. The inner widget lays out a stretch, the column and
// another stretch; the column holds the row groups, then the tail spacer, then a stretch.
// relayoutColumn addresses those three positions by index, and appendHolderItem inserts groups in
// front of the spacer, so both depend on this order.
ChatTranscriptView::ChatTranscriptView(const ChatServices &services, QWidget *parent)
    : QScrollArea(parent)
    , themeManager(services.themeManager)
    , checkpointStore(services.checkpoints)
    , workspaceService(services.workspaceService)
{
    setObjectName(QStringLiteral("chatTranscript"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("chatTranscriptInner"));
    inner->setMinimumWidth(0);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    rowLayout = new QHBoxLayout(inner);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);

    column = new QWidget(inner);
    column->setObjectName(QStringLiteral("chatTranscriptColumn"));
    column->setMinimumWidth(0);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    columnLayout = new ChatColumnLayout(column);
    columnLayout->setContentsMargins(11, 4, 11, 12);
    columnLayout->setSpacing(0);

    tailSpacer = new QWidget(column);
    tailSpacer->setObjectName(QStringLiteral("chatTailSpacer"));
    tailSpacer->setFixedHeight(0);
    tailSpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    columnLayout->addWidget(tailSpacer);
    columnLayout->addStretch(1);

    rowLayout->addStretch(0);
    rowLayout->addWidget(column, 1);
    rowLayout->addStretch(0);
    setWidget(inner);

    jumpBottomButton = new QToolButton(this);
    jumpBottomButton->setObjectName(QStringLiteral("chatJumpBottom"));
    jumpBottomButton->setAutoRaise(true);
    jumpBottomButton->setCursor(Qt::PointingHandCursor);
    jumpBottomButton->setText(QStringLiteral("↓"));
    jumpBottomButton->setToolTip(tr("Scroll to bottom"));
    jumpBottomButton->setFixedSize(32, 32);
    jumpBottomButton->hide();
    connect(jumpBottomButton, &QToolButton::clicked, this, [this] { scrollToBottomIfNeeded(true); });

    TouchScroll::install(this);

    windowSyncTimer = new QTimer(this);
    // Single-shot, so many requests within the interval end in one sync.
    windowSyncTimer->setSingleShot(true);
    windowSyncTimer->setInterval(16);
    connect(windowSyncTimer, &QTimer::timeout, this, &ChatTranscriptView::onWindowSyncTimeout);

    streamPaintTimer = new QTimer(this);
    streamPaintTimer->setSingleShot(true);
    // A starting value only: appendAssistantDelta passes its own delay each time it starts the
    // timer.
    streamPaintTimer->setInterval(32);
    connect(streamPaintTimer, &QTimer::timeout, this, &ChatTranscriptView::flushStreamPaint);

    spinnerTimer = new QTimer(this);
    spinnerTimer->setInterval(420);
    connect(spinnerTimer, &QTimer::timeout, this, &ChatTranscriptView::tickSpinners);

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ChatTranscriptView::onScrollValueChanged);
    // Rows laid out after a scroll to the bottom grow the range; a view that follows the
    // bottom stays there.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (followBottom) {
            pendingScrollShift = 0;
            // A glide under way ends at the new bottom instead of being cut short.
            if (bottomGlide && bottomGlide->state() == QAbstractAnimation::Running)
                bottomGlide->setEndValue(maximum);
            else
                verticalScrollBar()->setValue(maximum);
        } else if (pendingScrollShift != 0) {
            // Cleared before setValue, whose signals run their handlers at once, so a shift is
            // applied only one time.
            const int shift = std::exchange(pendingScrollShift, 0);
            verticalScrollBar()->setValue(verticalScrollBar()->value() + shift);
        }
    });

    if (themeManager)
        connect(themeManager, &ThemeManager::effectiveThemeChanged, this,
                &ChatTranscriptView::applyThemeColors);
}

ChatTranscriptView::~ChatTranscriptView() = default;

int ChatTranscriptView::itemCount() const
{
    return int(items.size());
}

qint64 ChatTranscriptView::nowMs() const
{
    // Without an override this is wall-clock time, which can jump when the system clock is set.
    return clockOverride ? clockOverride() : QDateTime::currentMSecsSinceEpoch();
}

// Drops all rows and the state that points into them. Widgets are hidden at once but deleted
// later, so they live until control is back in the event loop.
void ChatTranscriptView::clear()
{
    QList<QWidget *> groups;
    for (Item &item : items) {
        if (!item.holder)
            continue;
        QWidget *group = item.holder->parentWidget();
        // Rows of one group are adjacent in the list, so comparing with the last group found is
        // enough to collect each group once.
        if (group && group != column && (groups.isEmpty() || groups.last() != group))
            groups.append(group);
        item.holder->hide();
        item.holder->deleteLater();
    }
    for (QWidget *group : std::as_const(groups)) {
        columnLayout->removeWidget(group);
        group->hide();
        group->deleteLater();
    }
    items.clear();
    deferredContent.clear();
    estimatedHolders.clear();
    pendingScrollShift = 0;
    thinkingStartedMs = 0;
    streamIndex = -1;
    statusIndex = -1;
    thinkingIndex = -1;
    errorIndex = -1;
    statusText.clear();
    turnGenerating = false;
    if (tailSpacer)
        tailSpacer->setFixedHeight(0);
    spinnerTimer->stop();
    stopSpinnerPulse();
    updateJumpBottomButton();
}

void ChatTranscriptView::setColumnMaxWidth(int width)
{
    // Negative widths become 0, which means no limit: the column then fills the viewport.
    width = std::max(0, width);
    if (width == columnMaxWidth)
        return;
    columnMaxWidth = width;
    relayoutColumn();
}

void ChatTranscriptView::setTurnGenerating(bool on)
{
    if (on == turnGenerating) {
        // The viewport may have changed since the spacer opened.
        if (on)
            syncTailSpacer();
        return;
    }
    turnGenerating = on;
    // The spacer changes before the scroll. Its height enters the scroll range only after a
    // layout, and the rangeChanged handler then carries the view on, because the forced scroll has
    // set followBottom.
    syncTailSpacer();
    if (on)
        scrollToBottomIfNeeded(true);
    updateJumpBottomButton();
}

void ChatTranscriptView::resizeEvent(QResizeEvent *event)
{
    // The base class goes first, since it settles the viewport size that the calls below read.
    QScrollArea::resizeEvent(event);
    relayoutColumn();
    syncTailSpacer();
    updateJumpBottomButton();
}

// Appends an item with an empty holder, which the caller then fills. Rows join the last row's
// group until it holds 64, so the 65th consecutive row opens a second group. The returned
// reference points into items and is good only until that list changes.
ChatTranscriptView::Item &ChatTranscriptView::appendHolderItem(Kind kind)
{
    QLayout *groupLayout = groupLayoutOf(items.isEmpty() ? nullptr : items.last().holder);
    QWidget *group = groupLayout ? groupLayout->parentWidget() : nullptr;
    if (!groupLayout || groupLayout->count() >= kHoldersPerGroup) {
        group = new QWidget(column);
        group->setObjectName(QStringLiteral("chatItemGroup"));
        // Paints nothing of its own: growing at the bottom repaints only what it adds.
        group->setAttribute(Qt::WA_StaticContents);
        auto *layout = new ChatColumnLayout(group);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        groupLayout = layout;
        // New groups go in front of the tail spacer or, without one, in front of the closing
        // stretch.
        int at = tailSpacer ? columnLayout->indexOf(tailSpacer) : -1;
        if (at < 0)
            at = columnLayout->count() - 1;
        columnLayout->insertWidget(std::max(0, at), group);
        if (column->isVisible()) {
            const ColumnLayoutPause pause({columnLayout, rowLayout});
            group->show();
        }
    }
    QWidget *holder = makeHolder(group);
    groupLayout->addWidget(holder);
    if (group->isVisible()) {
        // Shown now rather than by the layout's queued show: showing a child lays out every
        // layout above it, so each holder shown on its own would lay the whole column out.
        const ColumnLayoutPause pause({groupLayout, columnLayout, rowLayout});
        holder->show();
    }
    Item item;
    item.kind = kind;
    item.holder = holder;
    items.append(item);
    applyHolderSpacing(int(items.size()) - 1);
    return items.last();
}

QLayout *ChatTranscriptView::groupLayoutOf(const QWidget *holder) const
{
    const QWidget *group = holder ? holder->parentWidget() : nullptr;
    // Null as well for a holder placed straight in the column, whose layout must not be taken for
    // a group's.
    return group && group != column ? group->layout() : nullptr;
}

QWidget *ChatTranscriptView::makeHolder(QWidget *group)
{
    auto *holder = new QWidget(group);
    holder->setObjectName(QStringLiteral("chatItemHolder"));
    auto *layout = new ChatColumnLayout::RowLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return holder;
}

// Sets the gaps around a row from its own kind and the kind before it. They are margins inside the
// holder, so they count towards its height. A Tool row gets 0 above after another Tool, 6 after an
// Assistant and 8 after anything else.
void ChatTranscriptView::applyHolderSpacing(int index)
{
    if (index < 0 || index >= items.size())
        return;
    const Item &item = items.at(index);
    if (!item.holder || !item.holder->layout())
        return;
    const bool first = index == 0;
    const int previous = first ? -1 : int(items.at(index - 1).kind);
    int top = 0;
    int bottom = 0;
    switch (item.kind) {
    case User:
        top = first ? 4 : 16;
        break;
    case Assistant:
        top = previous == User ? 10 : 8;
        bottom = 2;
        break;
    case Tool:
        top = previous == Tool ? 0 : previous == Assistant ? 6 : 8;
        break;
    case System:
        top = 8;
        break;
    case Summary:
        top = 12;
        bottom = 4;
        break;
    case Status:
        top = 8;
        bottom = 4;
        break;
    case Thinking:
        top = 6;
        bottom = 2;
        break;
    case TurnError:
        top = 10;
        bottom = 6;
        break;
    }
    item.holder->layout()->setContentsMargins(0, top, 0, bottom);
}

QWidget *ChatTranscriptView::realizeContent(Item &item)
{
    // The makers see this row's holder in buildParent while they run; the former value comes back
    // on each return path.
    const QScopedValueRollback<QWidget *> parent(buildParent,
                                                 item.holder ? item.holder : buildParent);
    // Each row maker adds its kind here; until then a row shows its text as a system line.
    switch (item.kind) {
    case Assistant:
        return item.streaming ? makeAssistantBlock(item.streamText, true)
                              : makeAssistantBlock(item.text, false);
    case User:
        return makeUserBubble(item);
    case Summary:
        return makeSummary(item.text);
    case Status:
        return makeStatusRow(item);
    case Thinking:
        return makeThinkingRow(item);
    case TurnError:
        return makeErrorRow(item);
    case Tool:
        return makeToolRow(item);
    default:
        return makeSystem(item.text);
    }
}

// Makes sure a row has its content. A built row only gets a layout that was put off; a released
// one is built again from its item, and if it stood on an estimate the difference to its real
// height is noted so the visible text can stay put.
void ChatTranscriptView::realize(int index)
{
    if (index < 0 || index >= items.size())
        return;
    Item &item = items[index];
    if (item.realized && item.widget) {
        fitDeferredContent(item);
        return;
    }
    if (!item.holder)
        return;
    const bool estimated = estimatedHolders.remove(item.holder);
    // Read before the limits are lifted, because a released holder's maximum is the fixed height
    // it stood at. Left in place, that limit would cut off or stretch the new content.
    const int before = item.holder->maximumHeight();
    item.holder->setMinimumHeight(0);
    item.holder->setMaximumHeight(kMaxWidgetSize);
    QWidget *content = realizeContent(item);
    item.widget = content;
    if (content && item.holder->layout()) {
        item.holder->layout()->addWidget(content);
        // Shown now rather than by the layout's queued show: until then the holder would
        // count it as empty, collapse and move every row below it twice.
        const ColumnLayoutPause pause({groupLayoutOf(item.holder)});
        content->show();
    }
    if (item.kind == Assistant && content)
        item.browser = content->findChild<QTextBrowser *>(QStringLiteral("chatAssistantBody"));
    item.realized = true;
    // Only guessed heights are compared. A row that stood at 36 and measures 90 adds 54 to the
    // pending shift if it begins above the viewport's top.
    if (estimated) {
        const int after = layoutHeightOf(item.holder);
        noteMeasuredEstimate(item, after);
        if (!followBottom)
            noteHeightChange(item.holder, before, after);
    }
}

// Asks the layout instead of reading the holder's geometry, which may be out of date. A holder
// that has no width yet is measured at the column's width.
int ChatTranscriptView::layoutHeightOf(const QWidget *holder) const
{
    QLayout *layout = holder ? holder->layout() : nullptr;
    if (!layout)
        return 0;
    const int width = holder->width() > 0 ? holder->width() : columnWidth;
    return layout->hasHeightForWidth() && width > 0 ? layout->totalHeightForWidth(width)
                                                    : layout->totalSizeHint().height();
}

// Swaps a row's widget for an empty holder of the same fixed height, so the rows below stay where
// they are. A streaming row has to keep its widget because flushStreamPaint writes into its
// browser; running, status and error rows are kept too.
void ChatTranscriptView::unrealize(int index)
{
    if (index < 0 || index >= items.size())
        return;
    Item &item = items[index];
    if (!item.realized || !item.widget || !item.holder || item.streaming || item.running
        || item.kind == Status || item.kind == TurnError)
        return;
    if (deferredContent.remove(item.widget)) {
        // Never laid out: it keeps its estimate until measured.
        item.cachedHeight = std::max(kMinCachedHeight, item.holder->maximumHeight());
        item.browser = nullptr;
        item.widget->deleteLater();
        item.widget = nullptr;
        item.holder->setFixedHeight(item.cachedHeight);
        item.realized = false;
        return;
    }
    const QMargins margins = item.holder->layout() ? item.holder->layout()->contentsMargins()
                                                   : QMargins();
    // Measured by the holder's layout, not by the widget's geometry: a row released before a
    // layout pass sized it (many appended in one pass, or refitted just now) would keep a
    // stale height, and the rows below would jump when it comes back.
    int height = item.widget->height();
    if (item.holder->layout())
        height = layoutHeightOf(item.holder) - margins.top() - margins.bottom();
    // The cached value is the full holder height, margins included: content of 100 with margins of
    // 8 and 2 is stored as 110. The minimum keeps an almost empty row from collapsing.
    item.cachedHeight = std::max(kMinCachedHeight, height + margins.top() + margins.bottom());
    // Cleared together with the widget, since the browser lives inside it and would be left
    // dangling.
    item.browser = nullptr;
    item.widget->hide();
    item.widget->deleteLater();
    item.widget = nullptr;
    item.holder->setFixedHeight(item.cachedHeight);
    item.realized = false;
}

void ChatTranscriptView::scheduleWindowSync()
{
    // A running timer is left alone, so steady scrolling still syncs every 16 ms.
    if (!windowSyncTimer->isActive())
        windowSyncTimer->start();
}

void ChatTranscriptView::syncVisibleWindow()
{
    // A negative budget turns postponing off, so all rows to be kept are laid out within this
    // call.
    syncWindow(-1);
}

// Walks the rows from the top, adding up their heights in y, and builds or releases each by its
// distance from the viewport. The budget covers only built rows outside the viewport whose layout
// was put off; the return value is true when some of them are left for another sync.
bool ChatTranscriptView::syncWindow(qint64 fitBudgetMs)
{
    QElapsedTimer spent;
    spent.start();
    // Held for the whole walk, because showing rows one by one would otherwise lay out the column
    // again and again.
    const ColumnLayoutPause pause({columnLayout, rowLayout});
    const int count = int(items.size());
    if (count <= kAlwaysRealisedCount) {
        for (int i = 0; i < count; ++i)
            realize(i);
        return false;
    }
    const QScrollBar *bar = verticalScrollBar();
    int value = bar ? bar->value() : 0;
    const int height = viewport() ? viewport()->height() : 400;
    const auto heightOf = [](const Item &item) {
        return item.realized && item.holder ? item.holder->height()
               : item.cachedHeight > 0      ? item.cachedHeight
                                            : kUnmeasuredHeight;
    };
    if (followBottom) {
        // Rows appended since the last layout are not in the scroll range yet; the band
        // belongs at the bottom they will make, not around rows the view is leaving.
        qint64 total = 0;
        for (const Item &item : std::as_const(items))
            total += item.realized && item.holder
                         ? std::max(item.holder->height(), item.holder->sizeHint().height())
                         : heightOf(item);
        // Rows totalling 5000 pixels in a viewport of 600 put the band around 4400, even if the
        // bar still stands at 3900.
        value = int(std::max<qint64>(value, total - height));
    }
    // Kept rows still on their estimate outside the viewport, by distance from it.
    QList<std::pair<int, int>> unfitted;
    int y = 0;
    for (int i = 0; i < count; ++i) {
        const Item &before = items.at(i);
        int h = heightOf(before);
        // With the bar at 2000 and a viewport of 600, a row is kept if it ends at 1300 or below
        // and begins at 3300 or above. Rows in progress and the last ten are kept regardless.
        const bool keep = before.streaming || before.running || i >= count - kKeepLast
                          || (y + h >= value - kBandMargin && y <= value + height + kBandMargin);
        if (keep && fitBudgetMs >= 0 && before.widget && deferredContent.contains(before.widget)) {
            const int span = std::max(h, before.holder->sizeHint().height());
            // Only a row wholly outside the viewport is put off; one that is partly in view goes
            // on to realize and is laid out now.
            if (y + span < value || y > value + height) {
                // The distance is the gap to the nearer viewport edge: with the bar at 2000 and a
                // height of 600, a row starting at 2700 is 100 away, and so is one ending at 1900.
                unfitted.append({y > value ? y - value - height : value - y - span, i});
                // A postponed row still counts in the walk, or the rows after it would be placed
                // too high.
                y += span;
                continue;
            }
        }
        if (keep)
            realize(i);
        else
            unrealize(i);
        // Read again, since realize or unrealize may just have changed the row's state and height.
        const Item &after = items.at(i);
        if (after.realized && after.holder)
            y += std::max(h, after.holder->sizeHint().height());
        else if (after.cachedHeight > 0)
            y += std::max(h, after.cachedHeight);
        else
            y += h;
    }
    // Laid out nearest first while the budget lasts, at least one each time so a slow sync
    // still gets through them; the next sync takes the rest.
    std::sort(unfitted.begin(), unfitted.end());
    for (qsizetype i = 0; i < unfitted.size(); ++i) {
        if (i > 0 && spent.elapsed() >= fitBudgetMs)
            return true;
        fitDeferredContent(items[unfitted.at(i).second]);
    }
    return false;
}

void ChatTranscriptView::onWindowSyncTimeout()
{
    // Rows in the viewport are laid out at once, the rest of the band and the rows released
    // on an estimate a few at a time (the latter newest first), so a replayed history never
    // holds the event loop long.
    const bool fitLeft = syncWindow(kMeasureBudgetMs);
    // Measuring rests during a bulk append; setBulkAppend(false) schedules the sync that takes it
    // up again.
    const bool measureLeft = !bulkAppend && measureEstimatedRows(kMeasureBudgetMs);
    if (measureLeft || fitLeft)
        scheduleWindowSync();
}

void ChatTranscriptView::setBulkAppend(bool on)
{
    if (on == bulkAppend)
        return;
    bulkAppend = on;
    // The rows left unmeasured meanwhile.
    if (!on)
        scheduleWindowSync();
}

// Replaces the estimated heights of released rows with measured ones, from the newest row back.
// Realising a row takes it out of estimatedHolders, so each round leaves less to do. Returns true
// if the budget ran out first.
bool ChatTranscriptView::measureEstimatedRows(qint64 budgetMs)
{
    if (estimatedHolders.isEmpty())
        return false;
    const ColumnLayoutPause pause({columnLayout, rowLayout});
    QElapsedTimer spent;
    spent.start();
    bool left = false;
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const Item &item = items.at(i);
        if (item.realized || !item.holder || !estimatedHolders.contains(item.holder))
            continue;
        if (spent.elapsed() >= budgetMs) {
            left = true;
            break;
        }
        // Built, measured and released again as any row released before a layout pass;
        // realising it notes the change of height.
        realize(i);
        unrealize(i);
    }
    return left;
}

// Records how far the content in view will be moved by a row above it; the scroll bar's
// rangeChanged handler applies the sum once the new range is known. Changes of +54 and -10 in one
// pass leave a shift of 44.
void ChatTranscriptView::noteHeightChange(const QWidget *holder, int before, int after)
{
    // A holder no layout has placed yet has no position to keep.
    if (followBottom || !holder || before == after || !holder->testAttribute(Qt::WA_Resized))
        return;
    // A row that begins above the viewport's top moves everything the user sees below it.
    if (holder->mapTo(column, QPoint(0, 0)).y() < verticalScrollBar()->value())
        pendingScrollShift += after - before;
}

// Takes out a row along with the marks, widgets and indices that refer to it. Later items move up
// by one: when row 3 goes, a streamIndex of 5 becomes 4 and one of 3 becomes -1.
void ChatTranscriptView::removeItemAt(int index)
{
    if (index < 0 || index >= items.size())
        return;
    deferredContent.remove(items.at(index).widget);
    if (QWidget *holder = items.at(index).holder) {
        estimatedHolders.remove(holder);
        QWidget *group = holder->parentWidget();
        // Done at once and not left to the later deletion, because the count below decides whether
        // the group is empty.
        if (QLayout *layout = group ? group->layout() : nullptr)
            layout->removeWidget(holder);
        holder->hide();
        holder->deleteLater();
        // A group left empty goes too.
        if (group && group != column && group->layout() && group->layout()->count() == 0) {
            columnLayout->removeWidget(group);
            group->hide();
            group->deleteLater();
        }
    }
    items.removeAt(index);
    for (int *tracked : {&streamIndex, &statusIndex, &thinkingIndex, &errorIndex, &editingIndex}) {
        if (*tracked == index)
            *tracked = -1;
        else if (*tracked > index)
            --*tracked;
    }
}

void ChatTranscriptView::onScrollValueChanged(int value)
{
    const QScrollBar *bar = verticalScrollBar();
    const bool gliding = bottomGlide && bottomGlide->state() == QAbstractAnimation::Running;
    // Runs for user scrolling and for setValue alike. With a maximum of 1000, a value of 950
    // follows the bottom and 949 does not. A running glide counts as following, as its steps pass
    // through values far from the bottom.
    followBottom = gliding || value >= bar->maximum() - kFollowSlack;
    updateJumpBottomButton();
    scheduleWindowSync();
}

// Leaves a reader who has scrolled up alone unless force is set. With motion enabled, a forced
// move of 13 to 419 pixels glides; shorter and longer ones jump.
void ChatTranscriptView::scrollToBottomIfNeeded(bool force)
{
    if (!force && !followBottom)
        return;
    QScrollBar *bar = verticalScrollBar();
    if (!bar)
        return;
    const int distance = bar->maximum() - bar->value();
    if (motionEnabled && force && distance >= 13 && distance <= 419) {
        auto *animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(120);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(bar->value());
        animation->setEndValue(bar->maximum());
        // Lets the scroll and range handlers recognise the glide while it runs.
        bottomGlide = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        bar->setValue(bar->maximum());
    }
    // Set here as well, because a bar already at its maximum sends no valueChanged that would do
    // it.
    followBottom = true;
    updateJumpBottomButton();
}

void ChatTranscriptView::updateJumpBottomButton()
{
    if (!jumpBottomButton || !viewport())
        return;
    const QScrollBar *bar = verticalScrollBar();
    const bool show = !followBottom && bar && bar->maximum() > 0;
    // The button stands in a strip of its own below the text, never over a line of it.
    const int strip = show ? jumpBottomButton->height() + 8 : 0;
    // Changing the margins resizes the viewport, which leads back here through resizeEvent; the
    // comparison ends that loop.
    if (viewportMargins().bottom() != strip)
        setViewportMargins(0, 0, 0, strip);
    jumpBottomButton->setVisible(show);
    if (!show)
        return;
    // Read after the margins are set, since they move the viewport's lower edge. The button starts
    // 4 pixels below that edge, and 32 of the strip's 40 pixels leave another 4 beneath it.
    const QRect port = viewport()->geometry();
    const int x = std::max(0, port.x() + (port.width() - jumpBottomButton->width()) / 2);
    const int y = port.y() + port.height() + 4;
    jumpBottomButton->move(x, y);
    jumpBottomButton->raise();
}

int ChatTranscriptView::columnPadFor(int viewportWidth)
{
    return viewportWidth >= 400 ? 11 : 8;
}

int ChatTranscriptView::columnWidthFor(int viewportWidth) const
{
    const int pad = columnPadFor(viewportWidth);
    // Too narrow for padding on both sides, so the whole width is used, and at least 1.
    if (2 * pad >= viewportWidth)
        return viewportWidth <= 0 ? 1 : viewportWidth;
    const int available = viewportWidth - 2 * pad;
    // A viewport of 800 leaves 778 after padding of 11 on each side; a limit of 720 then gives
    // 720, a limit of 900 gives 778.
    return columnMaxWidth > 0 ? std::min(columnMaxWidth, available) : available;
}

// Fits the column and its built rows to the viewport's width. The flag keeps a resize caused by
// these very changes from entering again, and viewports of 15 pixels or less are ignored.
void ChatTranscriptView::relayoutColumn()
{
    if (relayouting || !column || !viewport() || !columnLayout || viewport()->width() <= 15)
        return;
    relayouting = true;
    const int vw = viewport()->width();
    const int pad = columnPadFor(vw);
    const int width = columnWidthFor(vw);
    const int previousWidth = columnWidth;
    columnWidth = width;

    const QMargins margins = columnLayout->contentsMargins();
    if (margins.left() != pad || margins.right() != pad)
        columnLayout->setContentsMargins(pad, 4, pad, 12);

    // The column fills the row unless its limit really bites. Otherwise it gets a fixed width and
    // the stretches on both sides centre it.
    const bool fill = columnMaxWidth <= 0 || width >= vw - 2 * pad;
    if (fill) {
        rowLayout->setStretch(0, 0);
        rowLayout->setStretch(1, 1);
        rowLayout->setStretch(2, 0);
        column->setMinimumWidth(0);
        column->setMaximumWidth(kMaxWidgetSize);
        column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    } else {
        rowLayout->setStretch(0, 1);
        rowLayout->setStretch(1, 0);
        rowLayout->setStretch(2, 1);
        if (column->width() != width || column->minimumWidth() != width
            || column->maximumWidth() != width)
            column->setFixedWidth(width);
    }

    for (Item &item : items) {
        // Text wraps differently at a new width, so heights cached by released rows no longer
        // hold. Until they are set again the window walk counts such rows as 36.
        if (width != previousWidth && !item.realized)
            item.cachedHeight = 0;
        // Content still waiting for its first layout is skipped here; fitDeferredContent handles
        // it when the row is due.
        if (!item.widget || deferredContent.contains(item.widget))
            continue;
        if (item.kind == User)
            applyUserBubbleMetrics(item.widget, width);
        const auto browsers = item.widget->findChildren<QTextBrowser *>();
        for (QTextBrowser *browser : browsers)
            fitBrowser(browser);
        if (auto *terminal = item.widget->findChild<QPlainTextEdit *>(QStringLiteral("chatToolTerminal"));
            terminal && terminal->isVisible())
            fitTerminal(terminal);
    }
    relayouting = false;
    // New row heights can bring other rows into the band.
    scheduleWindowSync();
}

int ChatTranscriptView::cursorTailSpacerHeight(int viewportHeight)
{
    if (viewportHeight <= 0)
        return 0;
    // A fifth of the viewport within limits: 300 gives 80, 600 gives 120 and 1500 gives 240.
    const int height = int(std::lround(viewportHeight * 0.2));
    return std::clamp(height, 80, 240);
}

void ChatTranscriptView::syncTailSpacer()
{
    if (!tailSpacer)
        return;
    const int height = turnGenerating
                           ? cursorTailSpacerHeight(viewport() ? viewport()->height() : 0)
                           : 0;
    // All three values are compared, so an unchanged spacer does not set off another layout.
    if (tailSpacer->height() != height || tailSpacer->minimumHeight() != height
        || tailSpacer->maximumHeight() != height)
        tailSpacer->setFixedHeight(height);
}

// Makes a browser as tall as its document, so the transcript scrolls and not the browser. It has
// to run again after each change of text or width, as the height is fixed.
void ChatTranscriptView::fitBrowser(QTextBrowser *browser)
{
    if (!browser)
        return;
    browser->setMinimumHeight(0);
    QTextDocument *document = browser->document();
    if (document->documentMargin() != 0)
        document->setDocumentMargin(0);
    const QWidget *port = browser->viewport();
    // A browser no layout has sized yet still has its default width; laying it out there
    // would be thrown away (and cost more, being narrow) once it takes the column's width.
    const bool sized = browser->testAttribute(Qt::WA_Resized);
    const int textWidth = sized && port && port->width() >= 32 ? port->width()
                                                               : std::max(40, columnWidth);
    // Setting the width lays the whole document out again, even at the width it has.
    if (document->textWidth() != textWidth)
        document->setTextWidth(textWidth);
    const int height = int(std::ceil(document->size().height()));
    browser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Rounded up, with 2 pixels added: a document 41.3 high gives 44, and one below 8 gives 10.
    browser->setFixedHeight(std::max(8, height) + 2);
}

void ChatTranscriptView::fitTerminal(QPlainTextEdit *edit)
{
    if (!edit)
        return;
    // Counts text blocks plus one spare line at 15 pixels each: 3 blocks give 72, a single one is
    // raised to 57, and 12 or more stop at 180. Beyond that the box scrolls, and it is moved to
    // its end so the latest output shows.
    const int lines = edit->document()->blockCount() + 1;
    edit->setFixedHeight(std::clamp(lines * 15 + 12, 57, 180));
    if (QScrollBar *bar = edit->verticalScrollBar())
        bar->setValue(bar->maximum());
}
