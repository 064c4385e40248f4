#pragma once

#include "tools/ITool.h"
#include "tools/fs/FsReplaceTextTool.h"
#include "tools/fs/FsWriteTool.h"

class AgentChangeLedger;
class EventBus;
class QJsonArray;
class PendingWritesStore;
class WorkspaceService;

// "ApplyPatch": one replacement (path, old_string, new_string), a list of them
// ("patches"), or an apply_patch text of one Add or Update File section ("patch"). Each
// file's edit holds its lock; written at once or staged as the user's auto-apply setting
// alone decides. Any thread; no state between calls.
class AgentApplyPatchTool : public ITool
{
public:
    // None is owned; each may be null.
    AgentApplyPatchTool(WorkspaceService *workspace, EventBus *bus,
                        PendingWritesStore *pendingWrites, AgentChangeLedger *changes = nullptr);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    ToolResult applyOne(const QJsonObject &arguments, const QString &path,
                        const QJsonValue &oldText, const QString &newText,
                        const ToolExecutionContext &context);
    ToolResult applyList(const QJsonObject &arguments, const QJsonArray &patches,
                         const ToolExecutionContext &context);
    ToolResult applyPatchText(const QJsonObject &arguments, const ToolExecutionContext &context);

    WorkspaceService *m_workspace = nullptr;
    FsReplaceTextTool m_replace;
    FsWriteTool m_write;
    PendingWritesStore *m_pendingWrites = nullptr;
};
