// Settling a turn when its task ends. Not built yet.

#include "ui/chat/ChatPage.h"

void ChatPage::onTaskUpdated()
{
}

void ChatPage::pollActiveTask()
{
}
