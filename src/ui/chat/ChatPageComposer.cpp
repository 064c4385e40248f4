// The composer's size and shell flags, and the page chrome.

#include "ui/chat/ChatPage.h"

#include <QPlainTextEdit>

void ChatPage::focusComposer()
{
    if (promptEdit)
        promptEdit->setFocus(Qt::OtherFocusReason);
}

// Not built yet: the composer keeps the size its layout gives it.
void ChatPage::relayoutComposer()
{
}

void ChatPage::syncComposerHeight()
{
}

void ChatPage::syncEmptyComposerChrome()
{
}

void ChatPage::setComposerShellFlag(const char *, bool)
{
}

void ChatPage::refreshChrome()
{
}

void ChatPage::applyConversationChrome()
{
}

void ChatPage::setEmbeddedInEditor(bool)
{
}
