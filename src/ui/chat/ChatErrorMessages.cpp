// Not built yet: no failure is judged transient, so nothing retries by itself.

#include "ui/chat/ChatErrorMessages.h"

bool ChatErrorMessages::isAutoRetryable(const QString &, const QString &)
{
    return false;
}
