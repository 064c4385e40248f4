#pragma once

#include "tools/ITool.h"
#include "tools/fs/FsReadRangeTool.h"
#include "tools/fs/FsReadTool.h"

class PendingWritesStore;
class WorkspaceService;

// "Read": a workspace file, whole or as a line range, numbered in the style of the selected
// model; staged agent writes are what it reads. Skill files come straight from disk and
// images through the file backend. Takes no lock; any thread.
class AgentReadTool : public ITool
{
public:
    // Neither is owned; either may be null.
    AgentReadTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    ToolResult readSkillFile(const QString &path, const QString &canonicalPath) const;
    ToolResult readImage(const QString &path) const;

    WorkspaceService *m_workspace = nullptr;
    FsReadTool m_read;
    FsReadRangeTool m_readRange;
};

// Rewrites a successful read's data for the model: "content" becomes numbered lines (or
// "File is empty." or the offset notice), "lines" goes, "start", "end", "truncated" and
// "range_applied" are set. `startLine` numbers the first line when the data gives no
// "start". Failures and image results stay as they are.
void formatAgentReadResult(ToolResult &result, qint64 startLine, bool rangeApplied);
