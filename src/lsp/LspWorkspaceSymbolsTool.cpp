/*
 * Answers a symbol search over the whole workspace from two sources: the language servers first,
 * and the index of the workspace's retrieval engine when no server is ready or the servers find
 * nothing. execute asks for readiness on the manager's thread, then blocks its own thread until a
 * callback completes the shared wait state. Both sources end up as the same "symbols" list with a
 * "count".
 */
#include "lsp/LspWorkspaceSymbolsTool.h"

#include "lsp/IWorkspaceSymbolIndex.h"
#include "lsp/LspManager.h"
#include "lsp/LspRecords.h"
#include "lsp/LspToolSupport.h"
#include "tools/ToolJsonSchema.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>

using namespace ToolJsonSchema;

LspWorkspaceSymbolsTool::LspWorkspaceSymbolsTool(LspManager *lspManager, WorkspaceService *workspace)
    : m_lsp(lspManager), m_workspace(workspace) {}

ToolDefinition LspWorkspaceSymbolsTool::definition() const
{
    ToolDefinition d = LspToolSupport::baseDefinition(
        QStringLiteral("lsp.workspace_symbols"),
        QStringLiteral(
            "Search workspace-wide symbols from the language server (classes, functions, methods)."),
        20000, true);
    QJsonObject props;
    props.insert(QStringLiteral("query"), stringProp(QStringLiteral("Symbol query; empty lists all")));
    d.inputSchema = objectSchema(props, {}, false);
    d.outputSchema = LspToolSupport::listOutputSchema(QStringLiteral("symbols"));
    return d;
}

ToolResult LspWorkspaceSymbolsTool::execute(const QJsonObject &arguments,
                                            const ToolExecutionContext &context)
{
    // Copied to a local so that the lambdas below capture the pointer and not this tool.
    LspManager *lsp = m_lsp;
    ToolResult early;
    if (LspToolSupport::failsBeforeRequest(lsp, context, &early))
        return early;
    // A missing or non-string query becomes an empty string, which lets every index symbol through
    // the filter.
    const QString query = arguments.value(QStringLiteral("query")).toString();
    // Stays null when there is no workspace or its engine does not offer a symbol index; both uses
    // below check for that.
    const IWorkspaceSymbolIndex *engine =
        m_workspace ? qobject_cast<IWorkspaceSymbolIndex *>(m_workspace->retrievalEngine()) : nullptr;
    const auto ready =
        LspToolSupport::hopBool(lsp, context, [lsp] { return lsp->hasAnyReadyClient(); });
    // An empty optional means the hop was dropped, so readiness is unknown; only a real false may
    // go on to the index.
    if (!ready)
        return LspToolSupport::failTimeout();
    if (*ready) {
        // Everything is captured by value, because the wait can time out and execute return before
        // the servers answer.
        return LspToolSupport::waitForLsp(
            context, [lsp, query, engine](const std::shared_ptr<LspWaitState> &state) {
                lsp->requestWorkspaceSymbols(
                    query, [state, query, engine](const QList<LspWorkspaceSymbol> &found) {
                        // The servers have answered the query: their list is not filtered.
                        QJsonArray symbols = LspToolSupport::workspaceSymbolsJson(found, QString());
                        // The index has not seen the query, so here it does filter: "foo" keeps
                        // "FooBar" and skips "Baz". This read happens wherever the answer is
                        // delivered, not on the waiting thread.
                        if (symbols.isEmpty() && engine)
                            symbols = LspToolSupport::workspaceSymbolsJson(
                                engine->workspaceSymbols(), query);
                        QJsonObject data;
                        data.insert(QStringLiteral("symbols"), symbols);
                        data.insert(QStringLiteral("count"), symbols.size());
                        state->complete(ToolResult::success(data));
                    });
            });
    }
    if (engine) {
        const QJsonArray symbols =
            LspToolSupport::workspaceSymbolsJson(engine->workspaceSymbols(), query);
        // An index without a match falls through to the 503, so the caller learns that no server
        // was asked instead of reading an empty list as "no such symbol".
        if (!symbols.isEmpty()) {
            QJsonObject data;
            data.insert(QStringLiteral("symbols"), symbols);
            data.insert(QStringLiteral("count"), symbols.size());
            data.insert(QStringLiteral("source"), QStringLiteral("index_cache"));
            return ToolResult::success(data);
        }
    }
    return ToolResult::fail(503, QStringLiteral("lsp_unavailable"),
                            QStringLiteral("No language server is ready"));
}
