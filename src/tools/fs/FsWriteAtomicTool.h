#pragma once

#include "tools/ITool.h"

class AgentChangeLedger;
class EventBus;
class PendingWritesStore;
class WorkspaceService;

// fs.write_atomic: replaces a whole workspace file through the backend's atomic write, so
// readers see the old file or the new one. Never stages; with a store, a successful write
// clears the path's staged write so a later Accept cannot overwrite it. Stateless.
class FsWriteAtomicTool : public ITool
{
public:
    // None is owned; each may be null (no bus: no event; no store: nothing is cleared; no
    // ledger: the agent's writes are not recorded for review).
    FsWriteAtomicTool(WorkspaceService *workspace, EventBus *bus,
                      PendingWritesStore *pendingWrites = nullptr,
                      AgentChangeLedger *changes = nullptr);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    WorkspaceService *const m_workspace;
    EventBus *const m_bus;
    PendingWritesStore *const m_pendingWrites;
    AgentChangeLedger *const m_changes;
};
