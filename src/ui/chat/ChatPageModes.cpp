// Modes with the plan and debug panels. Not built yet.

#include "ui/chat/ChatPage.h"

void ChatPage::onModeChanged(int)
{
}

void ChatPage::syncModeComboFromStore()
{
}

void ChatPage::applyModeChrome()
{
}

void ChatPage::buildLatestPlan()
{
}

void ChatPage::openDebugLog()
{
}

void ChatPage::refreshDebugPanel()
{
}

void ChatPage::refreshDebugLogTail()
{
}
