#pragma once

#include "tools/ToolDefinition.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolResult.h"

#include <QJsonObject>

// One agent tool. definition() is called on every lookup, registration, catalog and
// invocation, from any thread, and must build the same value each time.
class ITool
{
public:
    virtual ~ITool() = default;
    virtual ToolDefinition definition() const = 0;
    virtual ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) = 0;
};
