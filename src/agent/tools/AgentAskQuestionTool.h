#pragma once

#include "tools/ITool.h"

// "AskQuestion": never has an answer itself. Every call returns the permission ask that
// carries the question set; the engine asks the user and completes the call. Any thread.
class AgentAskQuestionTool : public ITool
{
public:
    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;
};
