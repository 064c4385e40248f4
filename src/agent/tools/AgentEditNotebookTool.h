#pragma once

#include "tools/ITool.h"
#include "tools/fs/FsWriteTool.h"

struct PathResolveResult;
class AgentChangeLedger;
class EventBus;
class PendingWritesStore;
class WorkspaceService;

// "EditNotebook": inserts or edits one cell of a Jupyter notebook, creating the notebook
// when it does not exist. The new bytes go through the file-write tool it holds, so they are
// staged for review or written at once as the user's auto-apply setting says, after the
// prior content is recorded for the checkpoint. A file that is not a notebook is refused,
// never overwritten. Holds the file's lock from read to write; any thread; no state
// between calls.
class AgentEditNotebookTool : public ITool
{
public:
    // None is owned; each may be null.
    AgentEditNotebookTool(WorkspaceService *workspace, EventBus *bus,
                          PendingWritesStore *pendingWrites, AgentChangeLedger *changes = nullptr);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    // Resolves the target; a target whose folders are missing gets them, inside the roots.
    PathResolveResult resolveTarget(const QString &target) const;

    WorkspaceService *m_workspace = nullptr;
    PendingWritesStore *m_pendingWrites = nullptr;
    FsWriteTool m_write;
};
