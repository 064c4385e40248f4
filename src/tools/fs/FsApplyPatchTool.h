#pragma once

#include "tools/ITool.h"

class AgentChangeLedger;
class EventBus;
class PendingWritesStore;
class WorkspaceService;

// fs.apply_patch: old-text/new-text patches over one or more existing files. Every patch is
// planned in memory first; only when all of them plan are the files written, one atomic
// replace each. Patches of one file apply one after the other to the same text and end in
// one write. Stateless; one instance serves several threads at once.
class FsApplyPatchTool : public ITool
{
public:
    // None is owned; each may be null. With a store, a written file's staged write is
    // cleared, so a later Accept cannot overwrite the patched file. With a ledger, the
    // agent's changes are recorded for review.
    FsApplyPatchTool(WorkspaceService *workspace, EventBus *bus,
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
