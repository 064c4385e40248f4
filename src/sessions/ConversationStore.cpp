#include "sessions/ConversationStore.h"

ConversationStore::ConversationStore(QObject *parent)
    : QObject(parent)
{
}
