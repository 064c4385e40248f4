// Attached files and the workspace index behind mentions. Not built yet.

#include "ui/chat/ChatPage.h"

void ChatPage::attachFile(const QString &)
{
}

void ChatPage::pickAttachment()
{
}

void ChatPage::rebuildAttachmentPills()
{
}

void ChatPage::refreshAttachmentsLabel()
{
}

void ChatPage::scheduleMentionIndexRebuild()
{
}

void ChatPage::rebuildMentionIndex()
{
}

void ChatPage::ensureMentionPopup()
{
}

QStringList ChatPage::walkMentionIndex(const QString &)
{
    return {};
}
