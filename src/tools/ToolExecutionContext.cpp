/*
 * Compares a call's absolute deadline with the system's wall clock, so adjusting that clock shifts
 * the time left.
 */
#include "tools/ToolExecutionContext.h"

#include <QDateTime>

bool ToolExecutionContext::isTimedOut() const
{
    return deadlineMs > 0 && QDateTime::currentMSecsSinceEpoch() >= deadlineMs;
}

qint64 ToolExecutionContext::remainingMs() const
{
    if (deadlineMs <= 0)
        return -1;
    return deadlineMs - QDateTime::currentMSecsSinceEpoch();
}
