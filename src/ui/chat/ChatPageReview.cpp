// The review strip of agent edits. Not built yet: the records are kept, the strip stays
// hidden.

#include "ui/chat/ChatPage.h"

void ChatPage::refreshReviewStrip()
{
}

void ChatPage::removeReviewPath(const QString &)
{
}

void ChatPage::keepAllReviewChanges()
{
}

void ChatPage::undoAllReviewChanges()
{
}
