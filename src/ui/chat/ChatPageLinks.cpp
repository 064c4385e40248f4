// Links of the transcript and code written from a code card. Not built yet.

#include "ui/chat/ChatPage.h"

void ChatPage::onCitationClicked(const QUrl &)
{
}

void ChatPage::maybeOpenCanvasFile(const QString &)
{
}

void ChatPage::onApplyCode(const QString &, const QString &)
{
}
