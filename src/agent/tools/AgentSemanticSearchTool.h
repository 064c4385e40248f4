#pragma once

#include "tools/ITool.h"

#include <QJsonArray>
#include <QStringList>

class CodebaseIndex;
class WorkspaceService;

// "SemanticSearch": ranked code chunks for a question in plain words, from the workspace's
// retrieval engine (hybrid ranking), else the BM25 chunk index, else a literal text search,
// building an empty index first. Runs on the caller's thread and may block it for an index
// build; gives up at the call's cancellation or deadline between steps.
class AgentSemanticSearchTool : public ITool
{
public:
    // Not owned; either may be null. The retrieval engine is asked of the workspace per call.
    AgentSemanticSearchTool(WorkspaceService *workspace, CodebaseIndex *codebaseIndex);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    struct Answer;
    ToolResult grepFallback(const QString &query, const QStringList &directories,
                            const ToolExecutionContext &context, Answer answer) const;

    WorkspaceService *m_workspace = nullptr;
    CodebaseIndex *m_index = nullptr;
};
