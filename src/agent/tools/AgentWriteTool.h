#pragma once

#include "tools/ITool.h"
#include "tools/fs/FsWriteTool.h"

class AgentChangeLedger;
class EventBus;
class PendingWritesStore;
class WorkspaceService;

// "Write": a whole workspace file, written at once or staged for review as the user's
// auto-apply setting alone decides. Creates the parent folder, holds the file's lock and
// records the prior content for the checkpoint. Any thread; no state between calls.
class AgentWriteTool : public ITool
{
public:
    // None is owned; each may be null.
    AgentWriteTool(WorkspaceService *workspace, EventBus *bus, PendingWritesStore *pendingWrites,
                   AgentChangeLedger *changes = nullptr);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    void createParentFolder(const QString &path) const;

    WorkspaceService *m_workspace = nullptr;
    FsWriteTool m_write;
};

// The note a sentence for the model gets when the file is only staged (begins with a space).
QString agentStagedNote();
