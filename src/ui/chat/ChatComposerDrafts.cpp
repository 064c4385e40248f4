// The composer's draft: the prompt not sent yet, kept with the conversation and given back
// when the page opens again.

#include "ui/chat/ChatComposer.h"

#include "sessions/AgentSessionService.h"
#include "sessions/ConversationRecord.h"
#include "sessions/ConversationStore.h"

#include <QPlainTextEdit>

void ChatComposer::persistDraft()
{
    if (!services.agentSessions || !promptEdit)
        return;
    AgentSessionService *sessions = services.agentSessions;
    ConversationStore *store = sessions->conversationStore();
    ConversationRecord *record = store->conversation(conversationId);
    if (!record)
        return;
    const QString text = promptEdit->toPlainText();
    if (record->composerDraft == text)
        return;
    record->composerDraft = text;
    store->markDirty();
    // Debounced and written off the GUI thread: typing never waits for the conversations file.
    sessions->schedulePersist();
}

void ChatComposer::maybeRestoreDraft()
{
    if (!services.agentSessions || !promptEdit)
        return;
    const QString draft = services.agentSessions->conversationStore()->composerDraft(conversationId);
    if (draft.trimmed().isEmpty())
        return;
    const bool suppressed = suppressDraftSave;
    suppressDraftSave = true;
    promptEdit->setPlainText(draft);
    suppressDraftSave = suppressed;
}
