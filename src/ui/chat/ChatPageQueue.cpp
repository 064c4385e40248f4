// Follow-up prompts queued while a turn runs: the strip of rows above the composer and the
// operations behind its buttons. The queue lives with the page and is never stored.

#include "ui/chat/ChatPage.h"

#include "sessions/AgentSessionService.h"
#include "ui/chat/ChatWidgetBuild.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Holds follow-up prompts in two parallel lists, the text to send and the text to show, and starts
// them one at a time from the front. Both lists must change together, and a display list that is
// too short falls back to the prompts. The strip's buttons call back with a row index, so after a
// change the strip is rebuilt with new indexes. Sending during a turn moves the entry to the
// front, cancels the turn and polls with the interval set here until the page is idle. One index
// marks the entry being edited, and -1 means none.
constexpr int kDrainAfterCancelMs = 400;

// The index must be valid for the prompts; only the display list may be shorter.
QString displayAt(const QStringList &prompts, const QStringList &displays, int index)
{
    return index < displays.size() ? displays.at(index) : prompts.at(index);
}

} // namespace

void ChatPage::enqueueFollowUp(const QString &prompt, const QString &display, bool front)
{
    // Text of only spaces is dropped, but an accepted prompt is stored untrimmed.
    if (prompt.trimmed().isEmpty())
        return;
    // Adding an entry ends the edit mark; an insertion at the front would shift the index to
    // another entry.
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
    refreshQueueStrip();
    relayoutComposer();
}

void ChatPage::removeQueuedAt(int index)
{
    if (index < 0 || index >= queuedPrompts.size())
        return;
    queuedPrompts.removeAt(index);
    if (index < queuedDisplays.size())
        queuedDisplays.removeAt(index);
    // The mark follows its entry: with entry 2 being edited, removing entry 0 makes it 1, removing
    // entry 2 ends the edit, and removing entry 3 leaves it alone.
    if (index == editingQueuedIndex)
        editingQueuedIndex = -1;
    else if (index < editingQueuedIndex)
        --editingQueuedIndex;
    // With nothing left to send, a timer still pending finds the flag cleared and does nothing.
    if (queuedPrompts.isEmpty())
        drainAfterCancel = false;
    refreshQueueStrip();
    relayoutComposer();
}

// Starts the first follow-up if the page is idle and the session service accepts a start. When it
// cannot start, the queue stays as it is, so the call may be repeated at any time.
void ChatPage::drainQueuedPrompt()
{
    if (queuedPrompts.isEmpty()) {
        drainAfterCancel = false;
        return;
    }
    if (busy)
        return;
    if (!services.agentSessions || !services.agentSessions->canStart(conversationId))
        return;

    editingQueuedIndex = -1;
    // The entry leaves the queue before the turn starts, so the strip no longer offers it while
    // startAgentTurn() runs.
    const QString prompt = queuedPrompts.takeFirst();
    const QString display = queuedDisplays.isEmpty() ? prompt : queuedDisplays.takeFirst();
    drainAfterCancel = false;
    refreshQueueStrip();
    relayoutComposer();

    // A retry after this turn fails sends this follow-up, not the last direct send.
    lastPrompt = prompt;
    lastDisplay = display;
    // The follow-up begins with a full allowance of retries, not what the previous prompt left
    // over.
    autoRetryCount = 0;
    if (!startAgentTurn(prompt, display, true)) {
        // The start failed and said why; the follow-up stays first instead of being lost.
        queuedPrompts.prepend(prompt);
        queuedDisplays.prepend(display);
        refreshQueueStrip();
        relayoutComposer();
    }
}

void ChatPage::refreshQueueStrip()
{
    if (!queueStrip || !queueLayout)
        return;
    // The rows are rebuilt from nothing, because each one carries its index in a property and in
    // its button handlers.
    ChatWidgetBuild::discardRows(queueLayout);

    for (int i = 0; i < queuedPrompts.size(); ++i) {
        auto *row = new QWidget(queueStrip);
        row->setObjectName(QStringLiteral("chatQueueItem"));
        row->setProperty("editing", i == editingQueuedIndex);
        row->setProperty("queueIndex", i);
        // A plain QWidget paints a style sheet background only with this attribute.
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

        auto *text = new QLabel(displayAt(queuedPrompts, queuedDisplays, i), row);
        text->setObjectName(QStringLiteral("chatQueueItemText"));
        text->setWordWrap(true);
        text->setMaximumHeight(56);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        text->setTextInteractionFlags(Qt::NoTextInteraction);

        auto *actions = new QWidget(row);
        actions->setObjectName(QStringLiteral("chatQueueItemActions"));
        auto *actionsLayout = new QHBoxLayout(actions);
        actionsLayout->setContentsMargins(0, 0, 0, 0);
        actionsLayout->setSpacing(2);
        // The three handlers share one signature, so a table of member pointers lets a single loop
        // build the buttons.
        const struct
        {
            const char *glyph;
            QString tip;
            void (ChatPage::*handler)(int);
        } buttons[] = {
            {"↑", tr("Send now"), &ChatPage::sendQueuedNow},
            {"✎", tr("Edit queued message"), &ChatPage::beginEditQueuedAt},
            {"×", tr("Remove from queue"), &ChatPage::removeQueuedAt},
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
            const auto handler = b.handler;
            // The index is captured by value and is right only for this build of the strip; the
            // handlers check its range again.
            connect(button, &QToolButton::clicked, this, [this, handler, i] { (this->*handler)(i); },
                    Qt::QueuedConnection);
            actionsLayout->addWidget(button);
        }
        actions->setVisible(i == editingQueuedIndex);

        rowLayout->addWidget(indicator, 0, Qt::AlignVCenter);
        rowLayout->addWidget(text, 1);
        rowLayout->addWidget(actions, 0, Qt::AlignVCenter);
        // Has the style evaluate the row again, so that rules depending on its "editing" property
        // take effect.
        row->style()->unpolish(row);
        row->style()->polish(row);
        queueLayout->addWidget(row);
    }
    queueStrip->setVisible(!queuedPrompts.isEmpty());
}

void ChatPage::beginEditQueuedAt(int index)
{
    if (index < 0 || index >= queuedPrompts.size() || !promptEdit)
        return;
    editingQueuedIndex = index;
    // The earlier value is put back instead of false, so a caller that already suppresses draft
    // saving keeps doing so. Without the suppression, the queued text could be saved as the user's
    // draft.
    const bool suppressed = suppressDraftSave;
    suppressDraftSave = true;
    promptEdit->setPlainText(displayAt(queuedPrompts, queuedDisplays, index));
    suppressDraftSave = suppressed;
    promptEdit->moveCursor(QTextCursor::End);
    focusComposer();
    refreshQueueStrip();
    syncComposerHeight();
}

// Moves the entry to the front, then either starts it at once or cancels the running turn and
// waits for it to end.
void ChatPage::sendQueuedNow(int index)
{
    if (index < 0 || index >= queuedPrompts.size())
        return;
    if (index > 0) {
        // With prompts a, b, c, one display A and index 2, the prompts become c, a, b. The
        // displays are padded to A, b and then get c in front, so each entry still matches its
        // prompt.
        const QString prompt = queuedPrompts.takeAt(index);
        const QString display = index < queuedDisplays.size() ? queuedDisplays.takeAt(index) : prompt;
        queuedPrompts.prepend(prompt);
        // A shorter display list is padded first, so the moved entry keeps its own place.
        while (queuedDisplays.size() < queuedPrompts.size() - 1)
            queuedDisplays.append(queuedPrompts.at(queuedDisplays.size() + 1));
        queuedDisplays.prepend(display);
    }
    editingQueuedIndex = -1;

    if (!services.agentSessions || (!busy && !services.agentSessions->isRunning(conversationId))) {
        drainQueuedPrompt();
        // drainQueuedPrompt() can return before it redraws, yet the order and the edit mark have
        // already changed.
        refreshQueueStrip();
        return;
    }
    services.agentSessions->cancel(conversationId);
    // The redraw waits for the next pass of the event loop, after the current handler has
    // returned.
    QTimer::singleShot(0, this, [this] {
        refreshQueueStrip();
        relayoutComposer();
    });
    scheduleDrainAfterCancel();
}

// Stores the composer's text in the entry being edited. Empty text removes the entry, and an index
// that is no longer valid only ends the edit without touching the composer.
void ChatPage::commitEditQueuedIfNeeded()
{
    const int index = editingQueuedIndex;
    if (index < 0 || index >= queuedPrompts.size() || !promptEdit) {
        editingQueuedIndex = -1;
        return;
    }
    const QString text = promptEdit->toPlainText().trimmed();
    if (!text.isEmpty()) {
        // The edited text becomes both the prompt and its display, so the row shows what will be
        // sent.
        queuedPrompts[index] = text;
        while (queuedDisplays.size() < index)
            queuedDisplays.append(QString());
        if (index < queuedDisplays.size())
            queuedDisplays[index] = text;
        else
            queuedDisplays.insert(index, text);
        editingQueuedIndex = -1;
        promptEdit->clear();
        syncComposerHeight();
        refreshQueueStrip();
        return;
    }
    // This also ends the edit, since the removed index is the marked one.
    removeQueuedAt(index);
    promptEdit->clear();
    syncComposerHeight();
}

void ChatPage::scheduleDrainAfterCancel()
{
    // The flag, not the timer, carries the intent: whatever clears it in the meantime turns the
    // pending timeout into a no-op.
    drainAfterCancel = true;
    // One timer, so several interrupting sends never run parallel drain chains.
    auto *timer = findChild<QTimer *>(QStringLiteral("chatDrainAfterCancelTimer"),
                                      Qt::FindDirectChildrenOnly);
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("chatDrainAfterCancelTimer"));
        // Single shot, so another look happens only where the handler restarts the timer.
        timer->setSingleShot(true);
        timer->setInterval(kDrainAfterCancelMs);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            if (!drainAfterCancel)
                return;
            if (queuedPrompts.isEmpty()) {
                drainAfterCancel = false;
                return;
            }
            const bool stillRunning = services.agentSessions && services.agentSessions->isRunning(conversationId);
            // A cancel held up by a running tool: look again rather than strand the follow-up.
            if (busy || stillRunning) {
                timer->start();
                return;
            }
            drainQueuedPrompt();
        });
    }
    // Starting a timer that already runs restarts its interval, so the 400 ms count from the
    // latest request.
    timer->start();
}
