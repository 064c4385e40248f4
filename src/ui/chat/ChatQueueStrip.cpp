// Follow-up prompts queued while a turn runs: the strip of rows above the composer and the
// operations behind its buttons. The queue lives with the page and is never stored.

#include "ui/chat/ChatQueueStrip.h"

#include "sessions/AgentSessionService.h"
#include "ui/chat/ChatWidgetBuild.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// Keeps follow-up prompts in order, draws a row for each, and asks its owner to start the next one
// by emitting drainRequested(). Prompts and their display texts are two parallel lists; the
// display list may be shorter, and displayAt() then falls back to the prompt. Rows and buttons
// carry the index they were built with, so a change to the queue needs a refresh(). sendNow()
// moves an entry to the front and either requests the drain at once or cancels the running turn
// and lets a timer request it when the turn has ended.
constexpr int kDrainAfterCancelMs = 400;

} // namespace

ChatQueueStrip::ChatQueueStrip(AgentSessionService *agentSessions, const QString &conversationId,
                               std::function<bool()> turnRunning, QWidget *parent)
    : QWidget(parent)
    , agentSessions(agentSessions)
    , conversationId(conversationId)
    , turnRunning(std::move(turnRunning))
{
    setObjectName(QStringLiteral("chatQueueStrip"));
    // Styled like the plain widget it replaces.
    setAttribute(Qt::WA_StyledBackground);
    setMaximumHeight(92);
    setVisible(false);
    queueLayout = ChatWidgetBuild::vbox(this, 4, 2, 4, 2, 1);
}

// `index` has to be valid for queuedPrompts; only the display list is checked for being shorter.
QString ChatQueueStrip::displayAt(int index) const
{
    return index < queuedDisplays.size() ? queuedDisplays.at(index) : queuedPrompts.at(index);
}

// A blank prompt is ignored, and an empty display text is replaced by the prompt. Any edit in
// progress is dropped, since `front` shifts the indexes of the existing rows.
void ChatQueueStrip::enqueue(const QString &prompt, const QString &display, bool front)
{
    if (prompt.trimmed().isEmpty())
        return;
    editingQueuedIndex = -1;
    const QString shown = display.isEmpty() ? prompt : display;
    if (front) {
        queuedPrompts.prepend(prompt);
        queuedDisplays.prepend(shown);
    } else {
        // Keep the display list aligned with the prompts it describes.
        while (queuedDisplays.size() < queuedPrompts.size())
            queuedDisplays.append(queuedPrompts.at(queuedDisplays.size()));
        queuedPrompts.append(prompt);
        queuedDisplays.append(shown);
    }
    refresh();
    emit contentChanged();
}

void ChatQueueStrip::removeAt(int index)
{
    if (index < 0 || index >= queuedPrompts.size())
        return;
    queuedPrompts.removeAt(index);
    if (index < queuedDisplays.size())
        queuedDisplays.removeAt(index);
    // The edit mark follows its entry: with entry 2 being edited, removing entry 0 makes it 1, and
    // removing entry 2 itself ends the edit.
    if (index == editingQueuedIndex)
        editingQueuedIndex = -1;
    else if (index < editingQueuedIndex)
        --editingQueuedIndex;
    if (queuedPrompts.isEmpty())
        drainAfterCancel = false;
    refresh();
    emit contentChanged();
}

// Needs a non-empty queue, so callers check first. It also clears drainAfterCancel, so a drain
// timer still running finds nothing to do when it fires.
QPair<QString, QString> ChatQueueStrip::takeFirst()
{
    editingQueuedIndex = -1;
    const QString prompt = queuedPrompts.takeFirst();
    const QString display = queuedDisplays.isEmpty() ? prompt : queuedDisplays.takeFirst();
    drainAfterCancel = false;
    refresh();
    emit contentChanged();
    return {prompt, display};
}

// Undoes takeFirst() by putting both texts back at the front, so the order of the queue is
// unchanged.
void ChatQueueStrip::putBackFirst(const QString &prompt, const QString &display)
{
    queuedPrompts.prepend(prompt);
    queuedDisplays.prepend(display);
    refresh();
    emit contentChanged();
}

// Changes only the stored texts. The row shows the new text after the next refresh().
void ChatQueueStrip::replaceAt(int index, const QString &text)
{
    if (index < 0 || index >= queuedPrompts.size())
        return;
    queuedPrompts[index] = text;
    while (queuedDisplays.size() < index)
        queuedDisplays.append(QString());
    if (index < queuedDisplays.size())
        queuedDisplays[index] = text;
    else
        queuedDisplays.insert(index, text);
}

// Rebuilds every row from the lists instead of patching them, which keeps the indexes held by rows
// and buttons equal to the queue positions.
void ChatQueueStrip::refresh()
{
    if (!queueLayout)
        return;
    ChatWidgetBuild::discardRows(queueLayout);

    for (int i = 0; i < queuedPrompts.size(); ++i) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("chatQueueItem"));
        row->setProperty("editing", i == editingQueuedIndex);
        // Marks the widget as a queue row for eventFilter(), which passes on objects without this
        // property.
        row->setProperty("queueIndex", i);
        row->setAttribute(Qt::WA_StyledBackground, true);
        row->setAttribute(Qt::WA_Hover, true);
        row->setCursor(Qt::PointingHandCursor);
        row->installEventFilter(this);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 1, 4, 1);
        rowLayout->setSpacing(8);

        auto *indicator = new QLabel(QStringLiteral("○"), row);
        indicator->setObjectName(QStringLiteral("chatQueueItemIndicator"));
        indicator->setFixedWidth(16);
        indicator->setAlignment(Qt::AlignCenter);

        auto *text = new QLabel(displayAt(i), row);
        text->setObjectName(QStringLiteral("chatQueueItemText"));
        text->setWordWrap(true);
        text->setMaximumHeight(56);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // A label without text interaction ignores mouse events, so a double click on the text
        // reaches the row and opens the edit.
        text->setTextInteractionFlags(Qt::NoTextInteraction);

        auto *actions = new QWidget(row);
        actions->setObjectName(QStringLiteral("chatQueueItemActions"));
        auto *actionsLayout = new QHBoxLayout(actions);
        actionsLayout->setContentsMargins(0, 0, 0, 0);
        actionsLayout->setSpacing(2);
        const struct
        {
            const char *glyph;
            QString tip;
            std::function<void(int)> handler;
        } buttons[] = {
            {"↑", tr("Send now"), [this](int index) { sendNow(index); }},
            {"✎", tr("Edit queued message"), [this](int index) { emit editRequested(index); }},
            {"×", tr("Remove from queue"), [this](int index) { removeAt(index); }},
        };
        for (const auto &b : buttons) {
            auto *button = new QToolButton(actions);
            button->setObjectName(QStringLiteral("chatQueueItemAction"));
            button->setText(QString::fromUtf8(b.glyph));
            button->setToolTip(b.tip);
            button->setAutoRaise(true);
            button->setFixedSize(22, 22);
            button->setCursor(Qt::PointingHandCursor);
            // Queued: every handler rebuilds the strip that holds this button.
            connect(button, &QToolButton::clicked, this, [handler = b.handler, i] { handler(i); },
                    Qt::QueuedConnection);
            actionsLayout->addWidget(button);
        }
        // Only the row being edited shows its buttons from the start; on the others eventFilter()
        // shows them on hover.
        actions->setVisible(i == editingQueuedIndex);

        rowLayout->addWidget(indicator, 0, Qt::AlignVCenter);
        rowLayout->addWidget(text, 1);
        rowLayout->addWidget(actions, 0, Qt::AlignVCenter);
        row->style()->unpolish(row);
        row->style()->polish(row);
        queueLayout->addWidget(row);
    }
    setVisible(!queuedPrompts.isEmpty());
}

void ChatQueueStrip::sendNow(int index)
{
    // The click arrives through the event loop, so the queue may have become shorter since the
    // button was pressed.
    if (index < 0 || index >= queuedPrompts.size())
        return;
    // The moved prompt is already in front when the padding runs, hence the offset of one. With
    // prompts A, B, C and the single display text a, sending C gives prompts C, A, B; the list a
    // is padded with B, and C goes in front: C, a, B.
    if (index > 0) {
        const QString prompt = queuedPrompts.takeAt(index);
        const QString display = index < queuedDisplays.size() ? queuedDisplays.takeAt(index) : prompt;
        queuedPrompts.prepend(prompt);
        // A shorter display list is padded first, so the moved entry keeps its own place.
        while (queuedDisplays.size() < queuedPrompts.size() - 1)
            queuedDisplays.append(queuedPrompts.at(queuedDisplays.size() + 1));
        queuedDisplays.prepend(display);
    }
    editingQueuedIndex = -1;

    // With nothing running there is no turn to cancel, so the owner can take the front entry right
    // away.
    if (!agentSessions || (!turnRunning() && !agentSessions->isRunning(conversationId))) {
        emit drainRequested();
        refresh();
        return;
    }
    agentSessions->cancel(conversationId);
    QTimer::singleShot(0, this, [this] {
        refresh();
        emit contentChanged();
    });
    scheduleDrainAfterCancel();
}

void ChatQueueStrip::scheduleDrainAfterCancel()
{
    // The flag says that the drain is still wanted. takeFirst() or removing the last entry clears
    // it, which makes a later timeout harmless.
    drainAfterCancel = true;
    // One timer, so several interrupting sends never run parallel drain chains.
    auto *timer = findChild<QTimer *>(QStringLiteral("chatDrainAfterCancelTimer"),
                                      Qt::FindDirectChildrenOnly);
    // Created on first use and found by name afterwards. Starting it while it is active restarts
    // the 400 ms wait.
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("chatDrainAfterCancelTimer"));
        timer->setSingleShot(true);
        timer->setInterval(kDrainAfterCancelMs);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            if (!drainAfterCancel)
                return;
            if (queuedPrompts.isEmpty()) {
                drainAfterCancel = false;
                return;
            }
            // Both the page's and the service's view must say that the turn has ended. If a turn
            // ends 900 ms after the cancel, the checks at about 400 and 800 ms start the timer
            // again and the one at about 1200 ms requests the drain.
            const bool stillRunning = agentSessions && agentSessions->isRunning(conversationId);
            // A cancel held up by a running tool: look again rather than strand the follow-up.
            if (turnRunning() || stillRunning) {
                timer->start();
                return;
            }
            emit drainRequested();
        });
    }
    timer->start();
}

// Watches the rows for a double click, which opens the edit, and for hovering, which shows the
// buttons. Apart from the double click, events are passed on, so the row still handles them.
bool ChatQueueStrip::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !widget->property("queueIndex").isValid())
        return QWidget::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonDblClick) {
        emit editRequested(widget->property("queueIndex").toInt());
        return true;
    }
    if (auto *actions = widget->findChild<QWidget *>(QStringLiteral("chatQueueItemActions"))) {
        const bool editing = widget->property("editing").toBool();
        if (type == QEvent::Enter || type == QEvent::HoverEnter) {
            actions->show();
        } else if (type == QEvent::HoverLeave) {
            if (!editing)
                actions->hide();
        } else if (type == QEvent::Leave && !editing) {
            // A Leave event counts only if the cursor is really outside the row, so the buttons
            // stay while it is still within the row's bounds.
            if (!widget->rect().contains(widget->mapFromGlobal(QCursor::pos())))
                actions->hide();
        }
    }
    return QWidget::eventFilter(watched, event);
}
