#pragma once

#include "tools/ITool.h"

class WorkspaceService;

// fs.list: one level of a workspace directory through the file backend, at most 2000
// entries, in the backend's order. Stateless; callable from several threads at once.
class FsListTool : public ITool
{
public:
    explicit FsListTool(WorkspaceService *workspace);
    ~FsListTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

    // Entries past this many are counted but not returned.
    static constexpr int kMaxEntries = 2000;

private:
    WorkspaceService *m_workspace = nullptr; // not owned
};
