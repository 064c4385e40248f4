#pragma once

#include "tools/ITool.h"

// "ComputerUse": runs a batch of desktop actions through ComputerUseBackend and returns
// the per-action results with a whole-screen PNG. Holds no state; runs on the calling thread.
class ComputerUseTool : public ITool
{
public:
    ComputerUseTool();

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;
};
