/*
 * Declares the tool that finds definitions; it holds plain pointers to the manager and workspace,
 * which must outlive its calls.
 */
#pragma once

#include "tools/ITool.h"

class LspManager;
class WorkspaceService;

// "lsp.definition".
class LspDefinitionTool : public ITool
{
public:
    LspDefinitionTool(LspManager *lspManager, WorkspaceService *workspace);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    LspManager *m_lsp = nullptr;
    WorkspaceService *m_workspace = nullptr;
};
