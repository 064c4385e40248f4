// Sending from the composer and its key handling. Not built yet: nothing is sent.

#include "ui/chat/ChatPage.h"

void ChatPage::sendPrompt()
{
}

QString ChatPage::composePromptWithAttachments(const QString &) const
{
    return {};
}

bool ChatPage::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}

void ChatPage::onComposerTextChanged()
{
}
