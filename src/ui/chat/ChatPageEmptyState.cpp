// The empty pane, composer drafts and the overflow menu. Not built yet: the chips carry no
// text and the menu stays empty.

#include "ui/chat/ChatPage.h"

void ChatPage::refreshEmptyState()
{
}

void ChatPage::refreshEmptyChips()
{
}

void ChatPage::persistComposerDraft()
{
}

void ChatPage::maybeRestoreDraft()
{
}

void ChatPage::rebuildOverflowMenu()
{
}
