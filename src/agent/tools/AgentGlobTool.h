#pragma once

#include "tools/ITool.h"
#include "tools/fs/FsGlobTool.h"

class PendingWritesStore;
class WorkspaceService;

// "Glob": workspace files by glob, every relative pattern made recursive. The matching,
// the cap and the order are fs.glob's, and its result comes back unchanged, staged new
// files included. Stateless; any thread.
class AgentGlobTool : public ITool
{
public:
    // Neither is owned; each may be null.
    AgentGlobTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    FsGlobTool m_glob;
};
