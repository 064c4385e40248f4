// The todo and plan strips. Not built yet: both stay hidden.

#include "ui/chat/ChatPage.h"

void ChatPage::refreshTodoPanel()
{
}

void ChatPage::refreshPlanPanel()
{
}

void ChatPage::openLatestPlan()
{
}
