// Progress of the subagents a turn starts. Not built yet.

#include "ui/chat/ChatPage.h"

#include "core/BusEvent.h"

bool ChatPage::handleSubagentEvent(const BusEvent &)
{
    return false;
}
