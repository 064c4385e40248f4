#pragma once

#include "tools/ITool.h"
#include "tools/fs/FsDeleteTool.h"

class AgentChangeLedger;
class FileOperationsService;
class WorkspaceService;

// "Delete": one regular file of the workspace, for good, after its content is recorded for
// the checkpoint. Holds the file's lock from the checks through the deletion. Stateless;
// any thread.
class AgentDeleteTool : public ITool
{
public:
    // Neither is owned; each may be null.
    AgentDeleteTool(WorkspaceService *workspace, FileOperationsService *fileOperations,
                    AgentChangeLedger *changes = nullptr);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    WorkspaceService *m_workspace = nullptr;
    FsDeleteTool m_delete;
};

// A failed deletion put in the model's words: the message by the first rule that matches
// the old message or code, the status 404 for a missing file and kept otherwise, the code
// kept. `path` is the path as the model gave it.
ToolResult agentDeleteRewriteFailure(ToolResult failure, const QString &path);
