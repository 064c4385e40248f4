#pragma once

#include "search/WorkspaceSearch.h"
#include "tools/ITool.h"

class WorkspaceService;

// "search.grep": file contents of the workspace searched for a string or an expression, on
// the calling thread. Stateless; one instance serves several threads at once.
class SearchGrepTool : public ITool
{
public:
    // Not owned; may be null (then every call answers "workspace_required").
    // resultCap bounds the hits of one call (max_results above it reads as it).
    explicit SearchGrepTool(WorkspaceService *workspace, int resultCap = 2000);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

    // The query a call runs, its arguments read laxly: a value of another type, or a
    // number that is not whole, gives the default.
    static WorkspaceGrepQuery queryFrom(const QJsonObject &arguments);

private:
    WorkspaceService *const m_workspace;
    const int m_resultCap;
};
