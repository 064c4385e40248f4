/*
 * Keeps the manager and workspace pointers that execute() hands to the shared file request helper;
 * the class declares no cleanup for either.
 */
#pragma once

#include "tools/ITool.h"

class LspManager;
class WorkspaceService;

// "lsp.document_symbols".
class LspDocumentSymbolsTool : public ITool
{
public:
    LspDocumentSymbolsTool(LspManager *lspManager, WorkspaceService *workspace);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    LspManager *m_lsp = nullptr;
    WorkspaceService *m_workspace = nullptr;
};
