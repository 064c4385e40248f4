#pragma once

#include "search/WorkspaceSearch.h"
#include "tools/ITool.h"

class WorkspaceService;

// "search.files": workspace files found by glob or name, on the calling thread. Stateless;
// one instance serves several threads at once.
class SearchFilesTool : public ITool
{
public:
    // Not owned; may be null (then every call answers "workspace_required").
    explicit SearchFilesTool(WorkspaceService *workspace);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

    // The query a call runs, its arguments read laxly: a value of another type, or a
    // number that is not whole, gives the default.
    static WorkspaceFileQuery queryFrom(const QJsonObject &arguments);

private:
    WorkspaceService *const m_workspace;
};
