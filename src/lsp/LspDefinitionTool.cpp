#include "lsp/LspDefinitionTool.h"

#include "lsp/LspManager.h"
#include "lsp/LspRecords.h"
#include "lsp/LspToolSupport.h"
#include "tools/ToolJsonSchema.h"

#include <QJsonArray>

using namespace ToolJsonSchema;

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
    LspManager *lsp = m_lsp;
    WorkspaceService *workspace = m_workspace;
    const int line = LspToolSupport::positionArgument(arguments, QStringLiteral("line"));
    const int column = LspToolSupport::positionArgument(arguments, QStringLiteral("column"));
    return LspToolSupport::runFileRequest(
        lsp, workspace, arguments, context,
        [lsp, workspace, line, column](const QString &path,
                                       const std::shared_ptr<LspWaitState> &state) {
            lsp->requestDefinition(path, line, column, [state, workspace](const QList<LspLocation> &found) {
                state->complete(LspToolSupport::locationsResult(found, workspace));
            });
        });
}
