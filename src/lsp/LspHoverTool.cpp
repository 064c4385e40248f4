/*
 * Answers a hover request for one file position by bridging an asynchronous language server query
 * to a single tool result. execute() reads the position first, then passes runFileRequest() a
 * lambda that starts the query, and the query's callback completes the shared wait state with the
 * JSON that definition() describes.
 */
#include "lsp/LspHoverTool.h"

#include "lsp/LspManager.h"
#include "lsp/LspRecords.h"
#include "lsp/LspToolSupport.h"
#include "tools/ToolJsonSchema.h"

using namespace ToolJsonSchema;

LspHoverTool::LspHoverTool(LspManager *lspManager, WorkspaceService *workspace)
    : m_lsp(lspManager), m_workspace(workspace) {}

ToolDefinition LspHoverTool::definition() const
{
    ToolDefinition d = LspToolSupport::positionToolDefinition(
        QStringLiteral("lsp.hover"),
        QStringLiteral("Request hover information from the language server for a file position"));
    QJsonObject props;
    props.insert(QStringLiteral("contents"), stringProp(QString()));
    props.insert(QStringLiteral("valid"), booleanProp(QString()));
    d.outputSchema = objectSchema(props, {QStringLiteral("valid")}, true);
    return d;
}

ToolResult LspHoverTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    LspManager *lsp = m_lsp;
    const int line = LspToolSupport::positionArgument(arguments, QStringLiteral("line"));
    const int column = LspToolSupport::positionArgument(arguments, QStringLiteral("column"));
    return LspToolSupport::runFileRequest(
        lsp, m_workspace, arguments, context,
        [lsp, line, column](const QString &path, const std::shared_ptr<LspWaitState> &state) {
            lsp->requestHover(path, line, column, [state](const LspHoverInfo &info) {
                QJsonObject data;
                data.insert(QStringLiteral("contents"), info.contents);
                // Having no hover text is not a tool error: the result is still a success, and
                // "valid", the one key the schema requires, tells the two cases apart.
                data.insert(QStringLiteral("valid"), info.valid);
                state->complete(ToolResult::success(data));
            });
        });
}
