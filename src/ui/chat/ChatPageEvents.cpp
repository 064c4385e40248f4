// The page's handling of bus events. Not built yet: the page ignores them.

#include "ui/chat/ChatPage.h"

#include "core/BusEvent.h"

void ChatPage::onBusEvent(const BusEvent &)
{
}
