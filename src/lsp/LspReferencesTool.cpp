#include "lsp/LspReferencesTool.h"

#include "lsp/LspManager.h"
#include "lsp/LspRecords.h"
#include "lsp/LspToolSupport.h"
#include "tools/ToolJsonSchema.h"

#include <QJsonArray>

using namespace ToolJsonSchema;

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
    LspManager *lsp = m_lsp;
    WorkspaceService *workspace = m_workspace;
    const int line = LspToolSupport::positionArgument(arguments, QStringLiteral("line"));
    const int column = LspToolSupport::positionArgument(arguments, QStringLiteral("column"));
    return LspToolSupport::runFileRequest(
        lsp, workspace, arguments, context,
        [lsp, workspace, line, column](const QString &path,
                                       const std::shared_ptr<LspWaitState> &state) {
            lsp->requestReferences(path, line, column, [state, workspace](const QList<LspLocation> &found) {
                state->complete(LspToolSupport::locationsResult(found, workspace));
            });
        });
}
