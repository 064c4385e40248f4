// Follow-up prompts queued while a turn runs. Not built yet: nothing is queued.

#include "ui/chat/ChatPage.h"

void ChatPage::enqueueFollowUp(const QString &, const QString &, bool)
{
}

void ChatPage::removeQueuedAt(int)
{
}

void ChatPage::drainQueuedPrompt()
{
}

void ChatPage::refreshQueueStrip()
{
}

void ChatPage::beginEditQueuedAt(int)
{
}

void ChatPage::sendQueuedNow(int)
{
}

void ChatPage::commitEditQueuedIfNeeded()
{
}

void ChatPage::scheduleDrainAfterCancel()
{
}
