/*
 * Turns an ask into the JSON object that PermissionEngine publishes on the bus and lists in
 * pendingAsksJson.
 */
#include "agent/PermissionAsk.h"

QJsonObject PermissionAsk::toJson() const
{
    return {
        {QStringLiteral("ask_id"), askId},
        {QStringLiteral("permission"), permission},
        {QStringLiteral("task_id"), taskId},
        {QStringLiteral("tool"), tool},
        {QStringLiteral("context"), context},
        {QStringLiteral("created_at_ms"), createdAtMs},
    };
}
