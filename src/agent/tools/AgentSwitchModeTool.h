#pragma once

#include "tools/ITool.h"

class PermissionEngine;
class WorkspaceService;

// "SwitchMode": changes the calling conversation's agent mode in the process-wide mode
// store once the user's consent is on record; otherwise answers with the ask the engine puts
// to the user. A switch to debug mode creates the log's folder in the open workspace. Any
// thread.
class AgentSwitchModeTool : public ITool
{
public:
    // Neither is owned; either may be null.
    AgentSwitchModeTool(PermissionEngine *permissionEngine, WorkspaceService *workspace);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    PermissionEngine *m_permissionEngine = nullptr;
    WorkspaceService *m_workspace = nullptr;
};
