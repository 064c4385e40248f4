#pragma once

#include "tools/ITool.h"

class WorkspaceService;

// "CreatePlan": renders the model's plan as markdown under ".vorlix/plans/" of the open
// workspace, records it as the conversation's latest plan, moves an agent-mode conversation
// into plan mode and takes the plan's todos. The result always asks for the user's
// confirmation. Any thread.
class AgentCreatePlanTool : public ITool
{
public:
    // Not owned; may be null.
    explicit AgentCreatePlanTool(WorkspaceService *workspace);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    // The file's text for these arguments under this slug.
    static QString render(const QJsonObject &arguments, const QString &slug);
    // The trimmed name ("plan" when empty) with every run of other characters than ASCII
    // letters, digits, ".", "_" and "-" turned into one "-".
    static QString slugOf(const QString &name);

    WorkspaceService *m_workspace = nullptr;
};
