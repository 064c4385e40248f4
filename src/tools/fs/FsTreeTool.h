#pragma once

#include "tools/ITool.h"

class WorkspaceService;

// fs.tree: a workspace directory as one nested tree of stat objects, bounded in depth and
// entry count, read from the local file system. Never enters a link; cancellable between
// entries. Stateless; callable from several threads at once.
class FsTreeTool : public ITool
{
public:
    explicit FsTreeTool(WorkspaceService *workspace);
    ~FsTreeTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    WorkspaceService *m_workspace = nullptr; // not owned
};
