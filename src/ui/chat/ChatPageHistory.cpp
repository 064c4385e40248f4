// Messages written to the conversation and the history shown when the page opens. Not built yet.

#include "ui/chat/ChatPage.h"

void ChatPage::persistMessage(const QString &, const QString &, const QString &, const QString &,
                              const QJsonObject &)
{
}

bool ChatPage::assistantSegmentAlreadyPersisted(const QString &) const
{
    return false;
}

QString ChatPage::unpersistedAssistantTail(const QString &) const
{
    return {};
}

void ChatPage::restoreHistory()
{
}

QString ChatPage::displayUserContent(const QString &, const QJsonObject &)
{
    return {};
}

void ChatPage::maybeOfferInterruptedResume()
{
}
