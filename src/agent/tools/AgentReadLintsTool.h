#pragma once

#include "lsp/LspDiagnosticsTool.h"
#include "tools/ITool.h"

#include <optional>

class LspManager;
class WorkspaceService;

// "ReadLints": the language servers' published diagnostics for the whole workspace, or for
// a list of files and folders, merged in the order asked. Every question goes to the
// "lsp.diagnostics" tool it holds; runs on the registry's calling thread and keeps nothing
// between calls.
class AgentReadLintsTool : public ITool
{
public:
    // Not owned; either may be null.
    AgentReadLintsTool(LspManager *lspManager, WorkspaceService *workspace);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    // The workspace's diagnostics under a folder that lies inside it, or nothing when `path`
    // is not such a folder (then the caller asks about it as a file).
    std::optional<ToolResult> folderDiagnostics(const QString &path,
                                                const ToolExecutionContext &context);

    WorkspaceService *m_workspace = nullptr;
    LspDiagnosticsTool m_diagnostics;
};
