#pragma once

#include "tools/ITool.h"

// "TodoWrite": merges into or replaces the calling conversation's todo list in the
// process-wide todo store and answers with the resulting list. Any thread.
class AgentTodoWriteTool : public ITool
{
public:
    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;
};
