// Assistant segments, resuming a stopped turn and reproduction steps. Not built yet.

#include "ui/chat/ChatPage.h"

void ChatPage::endAssistantStream()
{
    streaming = false;
}

void ChatPage::sealAssistantSegment()
{
}

void ChatPage::appendToolCard(const QString &, const QJsonObject &, bool)
{
}

void ChatPage::resumeAfterCancel()
{
}

void ChatPage::maybePresentReproductionSteps(const QString &)
{
}
