#pragma once

#include "tools/ITool.h"

class PendingWritesStore;
class WorkspaceService;

// fs.read: a workspace file (its staged text first) as UTF-8 text, or Base64 when it looks
// binary, up to max_bytes. Stateless; one instance serves several threads at once.
class FsReadTool : public ITool
{
public:
    // Neither is owned; either may be null (no store: staged text is never consulted).
    FsReadTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    WorkspaceService *const m_workspace;
    PendingWritesStore *const m_pendingWrites;
};
