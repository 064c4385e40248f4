/*
 * Offers the language server's reference search as a tool: definition() describes a position tool
 * whose output is a list of locations, and execute() hands requestReferences to the shared
 * location runner, which checks the arguments, waits and builds the result.
 */
#include "lsp/LspReferencesTool.h"

#include "lsp/LspManager.h"
#include "lsp/LspToolSupport.h"

LspReferencesTool::LspReferencesTool(LspManager *lspManager, WorkspaceService *workspace)
    : m_lsp(lspManager), m_workspace(workspace) {}

ToolDefinition LspReferencesTool::definition() const
{
    ToolDefinition d = LspToolSupport::positionToolDefinition(
        QStringLiteral("lsp.references"), QStringLiteral("Find references via the language server"));
    d.outputSchema = LspToolSupport::listOutputSchema(QStringLiteral("locations"));
    return d;
}

ToolResult LspReferencesTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    return LspToolSupport::runLocationRequest(m_lsp, m_workspace, arguments, context,
                                              &LspManager::requestReferences);
}
