/*
 * Answers a symbols request for one file by turning an asynchronous language server query into a
 * single tool result. execute() gives runFileRequest() a lambda that starts the query; the query's
 * callback builds the JSON and completes the shared wait state, which ends the request.
 * definition() describes the same "symbols" key that the callback fills.
 */
#include "lsp/LspDocumentSymbolsTool.h"

#include "lsp/LspManager.h"
#include "lsp/LspRecords.h"
#include "lsp/LspToolSupport.h"
#include "tools/ToolJsonSchema.h"

#include <QJsonArray>

using namespace ToolJsonSchema;

LspDocumentSymbolsTool::LspDocumentSymbolsTool(LspManager *lspManager, WorkspaceService *workspace)
    : m_lsp(lspManager), m_workspace(workspace) {}

ToolDefinition LspDocumentSymbolsTool::definition() const
{
    ToolDefinition d = LspToolSupport::baseDefinition(
        QStringLiteral("lsp.document_symbols"),
        QStringLiteral("Return document symbols from the language server"), 20000, true);
    QJsonObject props;
    props.insert(QStringLiteral("path"), stringProp(QString()));
    d.inputSchema = objectSchema(props, {QStringLiteral("path")}, false);
    d.outputSchema = LspToolSupport::listOutputSchema(QStringLiteral("symbols"));
    return d;
}

ToolResult LspDocumentSymbolsTool::execute(const QJsonObject &arguments,
                                           const ToolExecutionContext &context)
{
    LspManager *lsp = m_lsp;
    return LspToolSupport::runFileRequest(
        lsp, m_workspace, arguments, context,
        [lsp](const QString &path, const std::shared_ptr<LspWaitState> &state) {
            // The callback holds its own reference to the wait state, so a late answer still has a
            // valid object to complete.
            lsp->requestDocumentSymbols(path, [state](const QList<LspDocumentSymbol> &found) {
                QJsonArray symbols;
                for (const LspDocumentSymbol &s : found)
                    symbols.append(LspToolSupport::symbolJson(s));
                QJsonObject data;
                data.insert(QStringLiteral("symbols"), symbols);
                // Counts the array's entries; an empty answer is a success with count 0.
                data.insert(QStringLiteral("count"), symbols.size());
                state->complete(ToolResult::success(data));
            });
        });
}
