#pragma once

#include "tools/ITool.h"

class EventBus;
class PendingWritesStore;
class WorkspaceService;

// fs.write: replaces or creates a whole workspace file with UTF-8 text, written at once or
// staged for review, and publishes the text before and after. Stateless; one instance
// serves several threads at once.
class FsWriteTool : public ITool
{
public:
    // None is owned; each may be null (no bus: no events; no store: every write applies).
    FsWriteTool(WorkspaceService *workspace, EventBus *bus, PendingWritesStore *pendingWrites);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    WorkspaceService *const m_workspace;
    EventBus *const m_bus;
    PendingWritesStore *const m_pendingWrites;
};
