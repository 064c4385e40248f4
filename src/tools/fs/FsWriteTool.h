#pragma once

#include "tools/ITool.h"

class AgentChangeLedger;
class EventBus;
class PendingWritesStore;
class WorkspaceService;

// fs.write: replaces or creates a whole workspace file with UTF-8 text, written at once or
// staged for review, and publishes the text before and after. Stateless; one instance
// serves several threads at once.
class FsWriteTool : public ITool
{
public:
    // None is owned; each may be null (no bus: no events; no store: every write applies; no
    // ledger: the agent's writes are not recorded for review).
    FsWriteTool(WorkspaceService *workspace, EventBus *bus, PendingWritesStore *pendingWrites,
                AgentChangeLedger *changes = nullptr);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    WorkspaceService *const m_workspace;
    EventBus *const m_bus;
    PendingWritesStore *const m_pendingWrites;
    AgentChangeLedger *const m_changes;
};
