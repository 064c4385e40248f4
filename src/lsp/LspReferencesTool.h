/*
 * Declares the "lsp.references" tool, which keeps plain pointers to the manager and the workspace,
 * so both must outlive its calls.
 */
#pragma once

#include "tools/ITool.h"

class LspManager;
class WorkspaceService;

// "lsp.references".
class LspReferencesTool : public ITool
{
public:
    LspReferencesTool(LspManager *lspManager, WorkspaceService *workspace);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    LspManager *m_lsp = nullptr;
    WorkspaceService *m_workspace = nullptr;
};
