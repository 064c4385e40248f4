/*
 * Offers "go to definition" as a tool: the schemas come from LspToolSupport, and execute() hands
 * its arguments to the shared location request.
 */
#include "lsp/LspDefinitionTool.h"

#include "lsp/LspManager.h"
#include "lsp/LspToolSupport.h"

LspDefinitionTool::LspDefinitionTool(LspManager *lspManager, WorkspaceService *workspace)
    : m_lsp(lspManager), m_workspace(workspace) {}

ToolDefinition LspDefinitionTool::definition() const
{
    ToolDefinition d = LspToolSupport::positionToolDefinition(
        QStringLiteral("lsp.definition"), QStringLiteral("Go to definition via the language server"));
    d.outputSchema = LspToolSupport::listOutputSchema(QStringLiteral("locations"));
    return d;
}

ToolResult LspDefinitionTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    // The member pointer is what makes this a definition lookup; the rest of the call is generic.
    return LspToolSupport::runLocationRequest(m_lsp, m_workspace, arguments, context,
                                              &LspManager::requestDefinition);
}
