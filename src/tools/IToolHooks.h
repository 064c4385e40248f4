#pragma once

#include "tools/HookRunResult.h"

#include <QJsonObject>
#include <QString>

// The user's hook commands around one tool call, as the invocation pipeline runs them. The
// hooks service (mcp/HooksService) is the one the application object installs with
// ToolRegistry::setHooksService. Any thread; each call blocks it until the commands end.
class IToolHooks
{
public:
    virtual ~IToolHooks() = default;
    // The commands of the event that comes before (`before`) or after the named tool.
    virtual HookRunResult runToolHooks(bool before, const QString &toolName,
                                       const QJsonObject &payload, int timeoutMs) const = 0;
};
