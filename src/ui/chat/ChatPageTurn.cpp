// A turn's start, the busy switch, retry and stop. Not built yet: a page starts no turn.

#include "ui/chat/ChatPage.h"

bool ChatPage::startAgentTurn(const QString &, const QString &, bool)
{
    return false;
}

void ChatPage::setBusy(bool)
{
}

bool ChatPage::retryLastTurn()
{
    return false;
}

bool ChatPage::isRetryableError(const QString &, const QString &)
{
    return false;
}

void ChatPage::cancelActive()
{
}

void ChatPage::beginAssistantStream()
{
}

void ChatPage::appendAssistantDelta(const QString &)
{
}

void ChatPage::appendLine(const QString &)
{
}

void ChatPage::appendMarkdownBlock(const QString &, const QString &)
{
}
