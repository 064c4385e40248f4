// Sending from the composer: the gates, queueing while a turn runs (and starting or editing
// what the queue strip holds) and what Escape in the prompt does for the page.

#include "ui/chat/ChatPage.h"

#include "account/SessionManager.h"
#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatQueueStrip.h"
#include "ui/chat/ChatTranscriptView.h"
#include "workspace/WorkspaceService.h"

// Decides what a send from the composer becomes: the end of a queue edit, a queued follow-up or a
// new turn. The cases are tried in that order, and only a direct start has to pass the workspace
// and sign-in gates here. drainQueuedPrompt() later takes queued follow-ups one by one and starts
// them through the same startAgentTurn(). Both paths note lastPrompt and lastDisplay first, which
// is what a retry sends again. Editing state lives in the queue strip as an index, with a negative
// value for no edit.
void ChatPage::sendPrompt()
{
    if (!services.agentSessions || !services.settings || !services.workspaceService
        || !services.sessionManager)
        return;
    if (queueStrip->editingIndex() >= 0 && queueStrip->editingIndex() < queueStrip->size()) {
        commitEditQueuedIfNeeded();
        return;
    }
    const QString text = composer->promptText().trimmed();
    const bool nothingToSend = text.isEmpty() && composer->attachedFiles().isEmpty();
    const QString display = text.isEmpty() ? tr("Please review the attached files.") : text;
    AgentSessionService *sessions = services.agentSessions;

    // busy is the page's own view and canStart() the service's. If the page is idle but this
    // conversation still runs in the service, the prompt is queued; if it does not run, the limit
    // on concurrent agents is what stands in the way, and the composer keeps its text.
    bool queue = busy;
    if (!queue && !sessions->canStart(conversationId)) {
        if (!sessions->isRunning(conversationId)) {
            appendLine(tr("Too many agents are running at once (max %1). Wait for one to finish.")
                           .arg(AgentSessionService::maxConcurrentConversations()));
            return;
        }
        queue = true;
    }

    if (queue) {
        if (nothingToSend)
            return;
        const QString composed = composer->composePromptWithAttachments(display);
        // The first follow-up in an empty queue and those after it obey separate preferences.
        const QString key = queueStrip->isEmpty()
                                ? QStringLiteral("queue_message_default_behavior")
                                : QStringLiteral("queue_manual_send_behavior");
        const QString behavior = services.settings->stringPref(key);
        // Any other value, an unset one included, means waiting in line.
        const bool interrupt = behavior == QLatin1String("send_now")
                               || behavior == QLatin1String("interrupt");
        if (interrupt) {
            // An interrupting prompt goes to the front, ahead of follow-ups already waiting, and
            // the drain is scheduled only once it is in the queue.
            sessions->cancel(conversationId);
            enqueueFollowUp(composed, display, true);
        } else {
            enqueueFollowUp(composed, display, false);
        }
        composer->clearQueued();
        if (interrupt)
            scheduleDrainAfterCancel();
        return;
    }

    if (!services.workspaceService->isOpen()) {
        appendLine(tr("Open a workspace first."));
        refreshChrome();
        return;
    }
    if (!services.sessionManager->isLoggedIn()) {
        appendLine(tr("Sign in to use cloud AI."));
        refreshChrome();
        return;
    }
    // Checked after the gates, so an empty send still tells the user to open a workspace or sign
    // in.
    if (nothingToSend)
        return;

    const QString composed = composer->composePromptWithAttachments(display);
    lastPrompt = composed;
    lastDisplay = display;
    retrying = false;
    autoRetryCount = 0;
    transcript->hideTurnError();
    // When the start fails the composer is left alone, so the prompt and its attachments can be
    // sent again.
    if (!startAgentTurn(composed, display, true))
        return;
    composer->clearSent();
}

// Returns true when Escape was used up here. An open queue edit is dropped first and the queued
// item stays as it was; otherwise, if the preference allows it, the editor gets the last file the
// agent touched.
bool ChatPage::composerEscape()
{
    if (queueStrip->editingIndex() >= 0) {
        queueStrip->setEditingIndex(-1);
        composer->clearPrompt();
        composer->syncPromptHeight();
        queueStrip->refresh();
        return true;
    }
    if (!PrefRuntime::cmdKEscapeFocusesEditor())
        return false;
    QString path = turnFiles.isEmpty() ? QString()
                                       : turnFiles.last().value(QStringLiteral("path")).toString();
    // A completed turn clears turnFiles, so the last change awaiting review serves instead.
    if (path.isEmpty()) {
        const QList<FileChangeRecord> listed = reviewChanges();
        if (!listed.isEmpty())
            path = listed.last().absolutePath;
    }
    if (path.isEmpty())
        return false;
    emit openCitationRequested(path, 1);
    return true;
}

void ChatPage::enqueueFollowUp(const QString &prompt, const QString &display, bool front)
{
    queueStrip->enqueue(prompt, display, front);
}

void ChatPage::removeQueuedAt(int index)
{
    queueStrip->removeAt(index);
}

void ChatPage::refreshQueueStrip()
{
    queueStrip->refresh();
}

void ChatPage::sendQueuedNow(int index)
{
    queueStrip->sendNow(index);
}

void ChatPage::scheduleDrainAfterCancel()
{
    queueStrip->scheduleDrainAfterCancel();
}

void ChatPage::drainQueuedPrompt()
{
    if (queueStrip->isEmpty()) {
        queueStrip->setDrainPendingAfterCancel(false);
        return;
    }
    // Both returns leave the queue as it is, so a later drain finds the same first item.
    if (busy)
        return;
    if (!services.agentSessions || !services.agentSessions->canStart(conversationId))
        return;

    const auto [prompt, display] = queueStrip->takeFirst();
    // A retry after this turn fails sends this follow-up, not the last direct send.
    lastPrompt = prompt;
    lastDisplay = display;
    autoRetryCount = 0;
    // A start that failed said why; the follow-up stays first instead of being lost.
    if (!startAgentTurn(prompt, display, true))
        queueStrip->putBackFirst(prompt, display);
}

void ChatPage::beginEditQueuedAt(int index)
{
    if (index < 0 || index >= queueStrip->size())
        return;
    queueStrip->setEditingIndex(index);
    composer->fillPrompt(queueStrip->displayAt(index));
    focusComposer();
    queueStrip->refresh();
    composer->syncPromptHeight();
}

void ChatPage::commitEditQueuedIfNeeded()
{
    const int index = queueStrip->editingIndex();
    // The index may be out of date if the queue has shrunk; the edit is then simply ended.
    if (index < 0 || index >= queueStrip->size()) {
        queueStrip->setEditingIndex(-1);
        return;
    }
    const QString text = composer->promptText().trimmed();
    if (!text.isEmpty()) {
        queueStrip->replaceAt(index, text);
        queueStrip->setEditingIndex(-1);
        composer->clearPrompt();
        composer->syncPromptHeight();
        queueStrip->refresh();
        return;
    }
    // Committing an emptied prompt deletes the queued item.
    queueStrip->removeAt(index);
    composer->clearPrompt();
    composer->syncPromptHeight();
}
