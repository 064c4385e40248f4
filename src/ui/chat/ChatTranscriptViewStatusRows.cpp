// Reasoning, working-status and turn-error rows of the transcript.

#include "ui/chat/ChatTranscriptView.h"

#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/ShimmerLabel.h"
#include "ui/chat/TextDirection.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Manages the transcript's reasoning, working-status and turn-error rows, each reached through its
// own index into items. A new row follows one order: append the item, fill its fields, build the
// widget from them, then record the index as the last position. Later calls check the index's
// range and the item's kind before using it. Reasoning and status give way to each other: a
// reasoning delta removes the status row, and a status text is ignored while reasoning runs.
// Finished reasoning stays as a folded row titled with its duration, unless it was blank.
const QString kCollapsedGlyph = QStringLiteral("\u203A");
const QString kExpandedGlyph = QStringLiteral("\u2304");


} // namespace

// Checks range and kind as well as the flag, so an index of -1, or one that now points at another
// kind of row, reads as not running.
bool ChatTranscriptView::isThinkingRunning() const
{
    return thinkingIndex >= 0 && thinkingIndex < items.size()
           && items.at(thinkingIndex).kind == Thinking && items.at(thinkingIndex).running;
}

// The first delta creates the row and later ones extend it. The text is kept in the item, so a
// delta is not lost when the row has no widget at the moment.
void ChatTranscriptView::appendThinkingDelta(const QString &delta)
{
    if (delta.isEmpty())
        return;
    // This can remove an item and shift the ones after it, so it has to run before any index is
    // used or any reference into items is taken.
    hideAgentStatus();
    if (isThinkingRunning()) {
        Item &item = items[thinkingIndex];
        item.text += delta;
        updateThinkingRow(item.widget, item);
        scrollToBottomIfNeeded(false);
        return;
    }
    Item &item = appendHolderItem(Thinking);
    // The flags and text are set before realizeContent because makeThinkingRow reads them for the
    // title, the shimmer and the body.
    item.running = true;
    item.streaming = true;
    item.text = delta;
    item.title = tr("Thinking");
    thinkingStartedMs = nowMs();
    addContent(item, realizeContent(item));
    thinkingIndex = int(items.size()) - 1;
    fadeIn(item.widget);
    startBusyMotion();
    scrollToBottomIfNeeded(false);
}

void ChatTranscriptView::setThinkingHeadline(const QString &headline)
{
    if (!isThinkingRunning())
        return;
    Item &item = items[thinkingIndex];
    const QString trimmed = headline.trimmed();
    // A blank headline falls back to the default title instead of leaving the header empty.
    item.title = trimmed.isEmpty() ? tr("Thinking") : trimmed;
    updateThinkingRow(item.widget, item);
}

// Closes the current reasoning row; a second call finds both flags cleared and does nothing. When
// the row stays, thinkingIndex keeps pointing at it, but isThinkingRunning is now false, so the
// next delta opens a new row.
void ChatTranscriptView::finishThinking()
{
    if (thinkingIndex < 0 || thinkingIndex >= items.size())
        return;
    Item &item = items[thinkingIndex];
    if (item.kind != Thinking || !(item.running || item.streaming))
        return;
    item.running = false;
    item.streaming = false;
    // Reasoning that was nothing but whitespace leaves no row behind. The item reference is dead
    // after the removal, hence the immediate return.
    if (item.text.trimmed().isEmpty()) {
        removeItemAt(thinkingIndex);
        thinkingIndex = -1;
        return;
    }
    // Rounds to the nearest second with a floor of one: 2600 ms gives 3100 / 1000 = 3, and 300 ms
    // gives 0, raised to 1. Without a recorded start it also says one second.
    const qint64 seconds = thinkingStartedMs <= 0
                               ? 1
                               : std::max<qint64>(1, (nowMs() - thinkingStartedMs + 500) / 1000);
    item.title = tr("Thought for %n second(s)", nullptr, int(seconds));
    updateThinkingRow(item.widget, item);
    // Folds the text away even if the user had it open while it streamed, and sets the glyph to
    // match.
    if (item.widget) {
        if (QWidget *body = item.widget->findChild<QWidget *>(QStringLiteral("chatThinkBody")))
            body->hide();
        if (auto *chevron = item.widget->findChild<QToolButton *>(QStringLiteral("chatThinkChevron")))
            chevron->setText(kCollapsedGlyph);
    }
    applySpinnerOpacity();
}

// Builds the row folded, with the text already in the hidden body. updateThinkingRow,
// finishThinking and eventFilter find these parts again by object name, so the names must stay in
// step.
QWidget *ChatTranscriptView::makeThinkingRow(const Item &item)
{
    const ChatRowWidgets::GlassRow parts = ChatRowWidgets::makeGlassRow(
        contentParent(), QStringLiteral("chatThinkRow"), QStringLiteral("chatThinkHeader"),
        QStringLiteral("chatThinkChevron"));
    QFrame *row = parts.row;
    row->setProperty("expandable", true);
    QVBoxLayout *layout = parts.layout;
    QWidget *header = parts.header;
    QHBoxLayout *headerLayout = parts.headerLayout;
    QToolButton *chevron = parts.chevron;

    auto *title = new ShimmerLabel(themeManager, header);
    title->setObjectName(QStringLiteral("chatThinkTitle"));
    ChatRowWidgets::setFontPixelSize(title, 13);
    title->setText(item.running ? tr("Thinking") : item.title);
    title->setShimmering(item.running);

    headerLayout->addWidget(chevron);
    headerLayout->addWidget(title);
    headerLayout->addStretch(1);

    auto *body = new QLabel(row);
    body->setObjectName(QStringLiteral("chatThinkBody"));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setText(item.text.trimmed());
    body->hide();

    layout->addWidget(header);
    layout->addWidget(body);

    // The row is the connection's context, so the handler is dropped with it, and the captured
    // body lives no longer than the row that owns it.
    connect(chevron, &QToolButton::clicked, row, [this, row, body, chevron] {
        const bool open = !body->isVisibleTo(row);
        body->setVisible(open);
        chevron->setText(open ? kExpandedGlyph : kCollapsedGlyph);
        syncGlassChevron(row);
    });
    // Clicks and hover on these three go through eventFilter. The chevron is left out because it
    // has its own handler above.
    for (QWidget *watched : {static_cast<QWidget *>(row), header, static_cast<QWidget *>(title)})
        watched->installEventFilter(this);
    return row;
}

// Copies the item's state into an existing row and leaves the body folded or open as it is. A null
// row is accepted, since an item may have no widget.
void ChatTranscriptView::updateThinkingRow(QWidget *row, const Item &item)
{
    if (!row)
        return;
    if (auto *title = row->findChild<ShimmerLabel *>(QStringLiteral("chatThinkTitle"))) {
        title->setText(!item.title.isEmpty() ? item.title
                       : item.running        ? tr("Thinking")
                                             : tr("Thought"));
        title->setShimmering(item.running);
    }
    if (auto *body = row->findChild<QLabel *>(QStringLiteral("chatThinkBody")))
        body->setText(item.text.trimmed());
    syncGlassChevron(row);
}

// Reuses the status row if there is one, so successive texts change in place without a new fade.
// Blank text means the status should go.
void ChatTranscriptView::showAgentStatus(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        hideAgentStatus();
        return;
    }
    // Reasoning takes the status line's place while it streams.
    if (isThinkingRunning())
        return;
    statusText = trimmed;
    if (statusIndex >= 0 && statusIndex < items.size() && items.at(statusIndex).kind == Status) {
        Item &item = items[statusIndex];
        item.text = trimmed;
        // Marks the item as live, which tickSpinners needs to keep the busy motion going.
        item.running = true;
        if (item.widget) {
            if (auto *label = item.widget->findChild<ShimmerLabel *>(
                    QStringLiteral("chatAgentStatusLabel"))) {
                label->setText(trimmed);
                label->setShimmering(true);
            }
        }
    } else {
        Item &item = appendHolderItem(Status);
        item.text = trimmed;
        item.running = true;
        addContent(item, realizeContent(item));
        statusIndex = int(items.size()) - 1;
        fadeIn(item.widget);
    }
    startBusyMotion();
    scrollToBottomIfNeeded(false);
}

QWidget *ChatTranscriptView::makeStatusRow(const Item &item)
{
    auto *row = new QWidget(contentParent());
    row->setObjectName(QStringLiteral("chatAgentStatus"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *label = new ShimmerLabel(themeManager, row);
    label->setObjectName(QStringLiteral("chatAgentStatusLabel"));
    ChatRowWidgets::setFontPixelSize(label, 13);
    label->setText(item.text);
    // The first strongly directional character decides the side, so an Arabic or Hebrew status
    // sits on the right whatever the interface language.
    if (TextDirection::firstStrongIsRtl(item.text)) {
        label->setLayoutDirection(Qt::RightToLeft);
        // In a right-to-left layout Qt mirrors AlignRight to the left; AlignAbsolute prevents
        // that.
        label->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    } else {
        label->setLayoutDirection(Qt::LeftToRight);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    label->setShimmering(item.running);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

void ChatTranscriptView::hideAgentStatus()
{
    int at = -1;
    if (statusIndex >= 0 && statusIndex < items.size() && items.at(statusIndex).kind == Status) {
        at = statusIndex;
    } else {
        // When the stored index does not lead to a status row, the newest one is searched for from
        // the end. The index and text are cleared below whether or not a row was found.
        for (int i = int(items.size()) - 1; i >= 0; --i) {
            if (items.at(i).kind == Status) {
                at = i;
                break;
            }
        }
    }
    if (at >= 0)
        removeItemAt(at);
    statusIndex = -1;
    statusText.clear();
}

void ChatTranscriptView::showTurnError(const QString &message, bool retryable)
{
    // Old error and status rows go first, since each removal can shift positions; the new error is
    // then the last item when errorIndex is taken.
    hideTurnError();
    hideAgentStatus();
    Item &item = appendHolderItem(TurnError);
    const QString trimmed = message.trimmed();
    item.text = trimmed.isEmpty() ? tr("Something went wrong") : trimmed;
    // For an error row, running does not mean work in progress: it carries the retryable flag, and
    // makeErrorRow adds the button when it is set.
    item.running = retryable;
    addContent(item, realizeContent(item));
    errorIndex = int(items.size()) - 1;
    fadeIn(item.widget);
    scrollToBottomIfNeeded(true);
}

QWidget *ChatTranscriptView::makeErrorRow(const Item &item)
{
    auto *row = new QWidget(contentParent());
    row->setObjectName(QStringLiteral("chatTurnError"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(10);
    auto *label = new QLabel(row);
    label->setObjectName(QStringLiteral("chatTurnErrorLabel"));
    label->setWordWrap(true);
    // The message is shown literally, so angle brackets in an error text are not taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setText(item.text);
    layout->addWidget(label, 1, Qt::AlignVCenter);
    if (item.running) {
        auto *retry = new QPushButton(tr("Retry"), row);
        retry->setObjectName(QStringLiteral("chatTurnRetry"));
        retry->setCursor(Qt::PointingHandCursor);
        // Keeps Enter from pressing Retry by default when the view sits inside a dialog.
        retry->setAutoDefault(false);
        retry->setDefault(false);
        layout->addWidget(retry, 0, Qt::AlignTop);
        connect(retry, &QPushButton::clicked, this, &ChatTranscriptView::retryRequested);
    }
    return row;
}

// Removes the row at errorIndex, or failing that the newest error row found from the end. With
// none present it just resets the index.
void ChatTranscriptView::hideTurnError()
{
    int at = -1;
    if (errorIndex >= 0 && errorIndex < items.size() && items.at(errorIndex).kind == TurnError) {
        at = errorIndex;
    } else {
        for (int i = int(items.size()) - 1; i >= 0; --i) {
            if (items.at(i).kind == TurnError) {
                at = i;
                break;
            }
        }
    }
    if (at >= 0)
        removeItemAt(at);
    errorIndex = -1;
}
