#pragma once

#include "search/SearchGrepTool.h"
#include "tools/ITool.h"
#include "tools/fs/FsGlobTool.h"

class WorkspaceService;

// "Grep": file contents by regular expression through search.grep, rendered as matching
// lines (optionally with context read from the files), as file paths or as counts; with
// no pattern but a glob or a type, files listed through fs.glob without staged files.
// Pages by match. Runs on the calling thread; no state between calls.
class AgentGrepTool : public ITool
{
public:
    // Not owned; may be null.
    explicit AgentGrepTool(WorkspaceService *workspace);

    // Paging reaches the matches up to this one; a result that would need more says so.
    static constexpr int kReachableMatches = WorkspaceGrepQuery::kMaxResultCap;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

    // The file-listing branch, for an empty pattern.
    ToolResult enumerateFiles(const QJsonObject &arguments, const QString &glob,
                              const ToolExecutionContext &context);

private:
    QJsonArray withContext(const QJsonArray &matches, int before, int after) const;

    WorkspaceService *m_workspace = nullptr;
    SearchGrepTool m_search;
    FsGlobTool m_glob;
};
