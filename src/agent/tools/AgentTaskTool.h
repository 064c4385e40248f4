#pragma once

#include "tools/ITool.h"

class AgentSessionService;
class TaskManager;
class WorkspaceService;

// "Task": hands work to a subagent. Creates a child conversation seeded with the request and
// an "agent" task for it, and answers 202 at once; the engine awaits the child unless it runs
// in the background. Everything that touches the task manager or the session service runs in
// one bounded hop to their thread. Keeps nothing between calls; any thread.
class AgentTaskTool : public ITool
{
public:
    // None is owned; any may be null.
    AgentTaskTool(TaskManager *taskManager, WorkspaceService *workspace,
                  AgentSessionService *agentSessions);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    TaskManager *m_taskManager = nullptr;
    WorkspaceService *m_workspace = nullptr;
    AgentSessionService *m_agentSessions = nullptr;
};
