// Messages written to the conversation and the history shown when the page opens.

#include "ui/chat/ChatPage.h"

#include "agent/AgentCheckpointStore.h"
#include "core/AsyncWork.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ChatHistoryMessage.h"
#include "sessions/ConversationStore.h"
#include "settings/PrefRuntime.h"
#include "ui/chat/ChatCheckpoints.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QDateTime>
#include <QMessageBox>
#include <QTimer>

namespace {

// Small enough that input and painting go on between two batches.
constexpr int kReplayBatch = 24;

} // namespace

// What the batches of one replay share. The messages are read once, when the checkpoint load
// delivers or when a start cannot wait for it.
struct ChatPage::HistoryReplay
{
    // Taken when the replay begins, so a forced early read in completeHistoryReplay asks for the
    // conversation the replay was made for.
    QString conversationId;
    QList<ChatHistoryMessage> messages;
    // Index of the next message to show. The timed batches and completeHistoryReplay both advance
    // it, so whichever runs next carries on where the other stopped.
    qsizetype position = 0;
    // Says that messages has been read, which an empty list alone could not tell.
    bool loaded = false;
    // Set once, by finishHistoryReplay. A batch timer that is still pending sees it and does
    // nothing.
    bool finished = false;
    // Lines that belong after the history, shown when the replay finishes.
    QStringList trailingLines;
};

// Stamps the message with the current UTC time in milliseconds and appends it to the page's
// conversation. Without a session service the message is silently not stored.
void ChatPage::persistMessage(const QString &role, const QString &content, const QString &model,
                              const QString &taskId, const QJsonObject &extra)
{
    if (!services.agentSessions)
        return;
    ChatHistoryMessage message;
    message.role = role;
    message.content = content;
    message.ts = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    message.model = model;
    message.taskId = taskId;
    message.extra = extra;
    services.agentSessions->appendMessage(conversationId, message);
}

// Compares trimmed texts, so a difference in outer whitespace does not count. Blank text returns
// true as well, so true does not prove that a matching segment exists.
bool ChatPage::assistantSegmentAlreadyPersisted(const QString &text) const
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return true;
    for (const QString &segment : persistedSegments) {
        if (segment.trimmed() == t)
            return true;
    }
    return false;
}

// Strips the persisted segments off the front of the final text, one after another in list order.
// With the segments "Hello" and "World", the text "Hello World again" shrinks to " World again",
// then " again", and "again" is returned. A segment that is not at the front at its turn is
// skipped and stays in the tail.
QString ChatPage::unpersistedAssistantTail(const QString &finalText) const
{
    QString tail = finalText;
    for (const QString &segment : persistedSegments) {
        const QString st = segment.trimmed();
        if (st.isEmpty())
            continue;
        const QString tt = tail.trimmed();
        if (tt.startsWith(st))
            tail = tt.mid(st.size());
    }
    return tail.trimmed();
}

// Empties the transcript and starts a replay: the checkpoints are loaded first, then the stored
// messages are shown in timed batches, and finishHistoryReplay closes it. completeHistoryReplay
// can overtake this at any point.
void ChatPage::restoreHistory()
{
    transcript->clear();
    streaming = false;
    assistantBuffer.clear();
    // Both switches stay this way for the whole replay and are turned back by finishHistoryReplay.
    transcript->setMotionEnabled(false);
    transcript->setBulkAppend(true);

    // Shared by the page, the load callback and the batch timers. Comparing this pointer with
    // historyReplay also tells a callback whether its replay is still the current one.
    auto replay = std::make_shared<HistoryReplay>();
    replay->conversationId = conversationId;
    historyReplay = replay;
    historyReplayPending = true;

    const QString id = conversationId;
    // The first function works only on copies of the id and the store pointer and does not touch
    // the page. Everything that changes the page is left to the second one.
    AsyncWork::run(
        this,
        [id, store = services.checkpoints] {
            if (store)
                store->ensureConversationLoaded(id);
        },
        [this, id, replay] {
            // The page has moved to another conversation meanwhile, so this result no longer
            // concerns it.
            if (conversationId != id)
                return;
            // A start finished the replay without waiting for the load.
            if (replay->finished || historyReplay != replay) {
                // The checkpoints became available only now, after the rows were already shown, so
                // the rows need their checkpoint actions refreshed. Showing the messages again
                // here would duplicate them.
                transcript->refreshCheckpointAffordances(conversationId);
                return;
            }
            if (services.agentSessions)
                replay->messages = services.agentSessions->conversationStore()->messages(id);
            replay->loaded = true;
            // Nothing to show: the page is ready in this pass.
            if (replay->messages.isEmpty())
                finishHistoryReplay(replay);
            else
                scheduleHistoryBatch(replay);
        });
}

void ChatPage::scheduleHistoryBatch(const std::shared_ptr<HistoryReplay> &replay)
{
    // A zero timer rather than a queued call: queued calls go before the loop's timers, which
    // get a turn only every other pass while queued calls keep coming, so two batches ran back
    // to back with no timer (the window sync, animations) between them. A timer started while
    // timers fire waits for the next pass, so a pass still shows one batch at most.
    auto *next = new QTimer(this);
    next->setSingleShot(true);
    // The captured pointer keeps the replay alive until the timer fires, even if the page has
    // dropped it. The timer is deleted later because it is still emitting its own signal here.
    connect(next, &QTimer::timeout, this, [this, replay, next] {
        next->deleteLater();
        replayHistoryBatch(replay);
    });
    next->start(0);
}

// Shows at most kReplayBatch messages and then queues the next batch or finishes. With 50 messages
// the batches end at 24, 48 and 50, and the third one finishes the replay.
void ChatPage::replayHistoryBatch(const std::shared_ptr<HistoryReplay> &replay)
{
    if (replay->finished)
        return;
    const qsizetype end = std::min(replay->messages.size(), replay->position + kReplayBatch);
    // The position moves before each message is shown, so a start from inside a call out
    // continues after it.
    while (!replay->finished && replay->position < end)
        replayStoredMessage(replay->messages.at(replay->position++));
    // A call made while showing a message may have completed the replay, in which case no further
    // batch may be queued.
    if (replay->finished)
        return;
    if (replay->position < replay->messages.size()) {
        scheduleHistoryBatch(replay);
        return;
    }
    finishHistoryReplay(replay);
}

// Turns one stored message into a transcript row by its role. A role without a branch of its own
// becomes a plain line, unless its content is blank.
void ChatPage::replayStoredMessage(const ChatHistoryMessage &message)
{
    const QString &role = message.role;
    if (role == QLatin1String("user")) {
        transcript->appendUserMessage(displayUserContent(message.content, message.extra),
                                      message.taskId);
    } else if (role == QLatin1String("tool")) {
        const QJsonObject payload = message.extra.value(QLatin1String("payload")).toObject();
        // The hide flag may sit on the message or inside its payload, and either one suppresses
        // the card. The caller has already moved past the message, so skipping it does not stall
        // the replay.
        if (message.extra.value(QLatin1String("hide_from_client")).toBool()
            || payload.value(QLatin1String("hide_from_client")).toBool()
            || payload.value(QLatin1String("error_code")).toString()
                   == QLatin1String("smart_mode_blocked"))
            return;
        transcript->appendToolCard(message.extra.value(QLatin1String("tool")).toString(), payload,
                                   true);
    } else if (role == QLatin1String("agent")) {
        appendMarkdownBlock(tr("Agent"), message.content);
    } else if (!message.content.trimmed().isEmpty()) {
        appendLine(message.content);
    }
}

// Ends a replay once and brings the page back to live behaviour. Further calls for the same replay
// return at the first check.
void ChatPage::finishHistoryReplay(const std::shared_ptr<HistoryReplay> &replay)
{
    if (replay->finished)
        return;
    // Set before any call out, so a call that leads back here finds the replay closed.
    replay->finished = true;
    // A newer replay may have taken the member over, and its pending state must survive the end of
    // this one.
    if (historyReplay == replay) {
        historyReplay.reset();
        historyReplayPending = false;
    }
    // Live mode returns before the trailing lines are added, so they go in as ordinary new lines
    // below the history.
    transcript->setMotionEnabled(true);
    transcript->setBulkAppend(false);
    for (const QString &line : std::as_const(replay->trailingLines))
        appendLine(line);
    transcript->refreshCheckpointAffordances(conversationId);
    // A task may already be running for this conversation when the page opens. The page adopts its
    // id and shows itself as busy.
    if (services.agentSessions) {
        const QString running = services.agentSessions->runningTaskId(conversationId);
        if (!running.isEmpty()) {
            activeTaskId = running;
            setBusy(true);
        }
    }
    refreshEmptyState();
}

// Shows all that is left of the history in this call, without waiting for the checkpoint load or
// the timers. The messages are read here if the load has not delivered them yet.
void ChatPage::completeHistoryReplay()
{
    // A copy is needed: finishHistoryReplay takes a reference and resets the member, which would
    // null its own argument if the member were passed.
    const std::shared_ptr<HistoryReplay> replay = historyReplay;
    if (!replay) {
        historyReplayPending = false;
        return;
    }
    if (!replay->loaded) {
        if (services.agentSessions)
            replay->messages =
                services.agentSessions->conversationStore()->messages(replay->conversationId);
        replay->loaded = true;
    }
    while (!replay->finished && replay->position < replay->messages.size())
        replayStoredMessage(replay->messages.at(replay->position++));
    finishHistoryReplay(replay);
}

// Prefers the stored display text. Otherwise a leading context block is cut: "Context
// files:\n```\nA\n```\nFix it" is shown as "Fix it". If no text follows the last fence, the whole
// content is returned.
QString ChatPage::displayUserContent(const QString &content, const QJsonObject &extra)
{
    const QString display = extra.value(QLatin1String("display")).toString();
    if (!display.isEmpty())
        return display;
    if (content.startsWith(QLatin1String("Context files:"))) {
        static const QString fenceEnd = QStringLiteral("\n```\n");
        const qsizetype at = content.lastIndexOf(fenceEnd);
        if (at >= 0) {
            const QString after = content.mid(at + fenceEnd.size()).trimmed();
            if (!after.isEmpty())
                return after;
        }
    }
    return content;
}

// The session service is asked last, so with the preference off the interrupted state is not
// consumed.
void ChatPage::maybeOfferInterruptedResume()
{
    if (!services.agentSessions || !PrefRuntime::continueInterruptedAgents()
        || !services.agentSessions->consumeInterrupted(conversationId))
        return;
    canResume = true;
    const QString line =
        tr("This agent was interrupted when Vorlix last quit. Use More → Continue to resume.");
    // The history is still to come: the notice goes after it, not above it.
    if (historyReplay && !historyReplay->finished)
        historyReplay->trailingLines.append(line);
    else
        appendLine(line);
}

// An edited message: the files restored to before it, the later messages dropped, the new
// text sent.
void ChatPage::editUserMessageAndResend(const QString &taskId, const QString &text)
{
    if (!services.agentSessions || busy || checkpoints->isRestoring() || taskId.isEmpty())
        return;
    const QString newText = text.trimmed();
    if (newText.isEmpty())
        return;
    if (!services.agentSessions->canStart(conversationId)) {
        appendLine(tr("• cannot start agent (busy or at capacity)"));
        return;
    }
    AgentCheckpointStore *store = services.checkpoints;
    const bool restorable = store && store->canRestoreTask(taskId);
    const QString question = restorable
        ? tr("Editing this message will restore files to their state before it and remove all "
             "later messages in this chat.\n\nContinue?")
        : tr("Editing this message will remove all later messages in this chat.\n\nContinue?");
    if (QMessageBox::question(this, tr("Edit message"), question,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
        != QMessageBox::Yes) {
        transcript->cancelUserEdit();
        return;
    }
    if (!restorable) {
        continueEditAndResend(taskId, newText, {});
        return;
    }
    // Set before the restore begins, so a second edit is turned away while it runs. The failing
    // exits of continueEditAndResend clear it again.
    setBusy(true);
    checkpoints->restoreForEdit(store->checkpointIdForTask(taskId),
                                [this, taskId, newText](const ChatCheckpoints::RestoreResult &result) {
                                    continueEditAndResend(taskId, newText, result);
                                });
}

// Second half of an edit, reached directly or from the restore callback. The pair holds the
// restored files and an error text, and both are empty when there was nothing to restore.
void ChatPage::continueEditAndResend(const QString &taskId, const QString &newText,
                                     const QPair<QStringList, QString> &restored)
{
    if (!services.agentSessions) {
        setBusy(false);
        return;
    }
    checkpoints->reportRestoredFiles(restored.first);
    if (restored.first.isEmpty() && !restored.second.isEmpty())
        appendLine(tr("• restore failed: %1").arg(restored.second));

    AgentSessionService *sessions = services.agentSessions;
    ConversationStore *conversations = sessions->conversationStore();
    // The stored conversation is rewound first. If that fails, the transcript still shows all its
    // rows and matches the store.
    if (!conversations->rewindToUserMessage(conversationId, taskId, newText, newText)) {
        appendLine(tr("• could not rewind conversation"));
        setBusy(false);
        return;
    }
    sessions->schedulePersist();
    transcript->truncateAfterUserTask(taskId);
    transcript->updateUserMessageText(taskId, newText);
    lastPrompt = newText;
    lastDisplay = newText;
    retrying = false;
    autoRetryCount = 0;
    transcript->hideTurnError();

    if (!startAgentTurn(newText, newText, false)) {
        setBusy(false);
        return;
    }
    // The edited message still carries the old task's id. The store and the transcript row both
    // move to the new one, so a later edit of this message, which looks it up by task id, finds it
    // in both.
    const QString newTaskId = activeTaskId;
    if (!newTaskId.isEmpty()) {
        conversations->setUserMessageTaskId(conversationId, taskId, newTaskId);
        sessions->schedulePersist();
        transcript->rebindUserTaskId(taskId, newTaskId);
    }
    transcript->refreshCheckpointAffordances(conversationId);
}
