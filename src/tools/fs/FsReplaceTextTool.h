#pragma once

#include "tools/ITool.h"

class AgentChangeLedger;
class EventBus;
class PendingWritesStore;
class WorkspaceService;

// fs.replace_text: one string-replace edit of a workspace file, with the string-replace
// engine's matching rules. Written to disk at once, or staged for review when the tool has
// a staged-writes store and writes are not applied at once. A staged file is edited from
// its staged text and keeps the original of its first unreviewed change. Stateless.
class FsReplaceTextTool : public ITool
{
public:
    // Any pointer may be null: no bus means no events, no store means every edit is written,
    // no ledger means the agent's edits are not recorded for review.
    FsReplaceTextTool(WorkspaceService *workspace, EventBus *bus,
                      PendingWritesStore *pendingWrites, AgentChangeLedger *changes = nullptr);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    WorkspaceService *m_workspace = nullptr;
    EventBus *m_bus = nullptr;
    PendingWritesStore *m_pendingWrites = nullptr;
    AgentChangeLedger *m_changes = nullptr;
};
