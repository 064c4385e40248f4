#pragma once

#include "tools/ITool.h"

class WorkspaceService;

// "Ls": one workspace directory as AgentLs's bounded tree, with the model's ignore globs.
// Reads only; any thread; no state between calls.
class AgentLsTool : public ITool
{
public:
    // Not owned; may be null.
    explicit AgentLsTool(WorkspaceService *workspace);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    WorkspaceService *m_workspace = nullptr;
};
