#pragma once

#include "core/ThreadHop.h"
#include "tools/ToolDefinition.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolResult.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class LspManager;
class QEventLoop;
struct LspDocumentSymbol;
struct LspLocation;
struct LspWorkspaceSymbol;

// One wait for a language-server answer. Completed from the manager's thread (the answer)
// and from the waiting thread (poll, deadline); only the first completion counts.
struct LspWaitState
{
    QMutex mutex;
    ToolResult result;
    QEventLoop *loop = nullptr;
    bool done = false;

    void complete(const ToolResult &r);
};

struct ResolvedWorkspaceFile
{
    PathResolveResult resolved;
    ToolResult failure;
    bool ok = false;
};

namespace LspToolSupport {

// Fills every field of "lsp.hover", "lsp.definition" and "lsp.references" but the output schema.
ToolDefinition positionToolDefinition(const QString &name, const QString &description);
// Fields shared by all six tools.
ToolDefinition baseDefinition(const QString &name, const QString &description, int timeoutMs,
                              bool supportsCancellation);

ResolvedWorkspaceFile resolveWorkspaceFile(WorkspaceService *workspace, const QString &path);

// Direct manager calls from a tool thread run on the manager's thread, bounded by the call's
// remaining time (15 s without a deadline). Nothing when the hop was dropped.
std::optional<bool> hopBool(LspManager *manager, const ToolExecutionContext &context,
                            std::function<bool()> fn);
bool hopVoid(LspManager *manager, const ToolExecutionContext &context, std::function<void()> fn);
int hopTimeoutMs(const ToolExecutionContext &context);
QObject *managerObject(LspManager *manager);
template<typename R>
std::optional<R> hopValue(LspManager *manager, const ToolExecutionContext &context,
                          std::function<R()> fn)
{
    return ThreadHop::callValue<R>(managerObject(manager), hopTimeoutMs(context), std::move(fn));
}
// 504 "timeout" "LSP request timed out".
ToolResult failTimeout();

// Opens the document for this request unless it is already open. On a dropped hop returns
// false with `hopDropped` set.
bool ensureDocumentOpen(LspManager *manager, WorkspaceService *workspace,
                        const QString &absolutePath, bool &openedHere, QString &error,
                        const ToolExecutionContext &context, bool &hopDropped);
// Posted without waiting, so the close happens also after a time-out or a cancellation.
void closeDocumentLater(LspManager *manager, const QString &absolutePath);

ToolResult waitForLsp(const ToolExecutionContext &context,
                      const std::function<void(const std::shared_ptr<LspWaitState> &)> &issue);

// additionalProperties true; `listKey` an array of open objects, "count" an integer; both required.
QJsonObject listOutputSchema(const QString &listKey);
// Success with "locations" and "count".
ToolResult locationsResult(const QList<LspLocation> &locations, WorkspaceService *workspace);
// Workspace symbols as JSON, skipping names that do not contain `query` (case-insensitive).
QJsonArray workspaceSymbolsJson(const QList<LspWorkspaceSymbol> &symbols, const QString &query);

QJsonObject locationJson(const LspLocation &location, WorkspaceService *workspace);
QJsonObject symbolJson(const LspDocumentSymbol &symbol);

// The common run of the four file tools: abort check, manager, path, ready server, open,
// wait, close.
ToolResult runFileRequest(LspManager *manager, WorkspaceService *workspace,
                          const QJsonObject &arguments, const ToolExecutionContext &context,
                          const std::function<void(const QString &absolutePath,
                                                   const std::shared_ptr<LspWaitState> &)> &issue);

// The abort check (499, 408), then 503 "lsp_unavailable" "LSP manager missing".
bool failsBeforeRequest(LspManager *manager, const ToolExecutionContext &context, ToolResult *out);

using LocationRequest = void (LspManager::*)(const QString &, int, int,
                                             std::function<void(const QList<LspLocation> &)>);
// "lsp.definition" and "lsp.references": one location request at the call's position.
ToolResult runLocationRequest(LspManager *manager, WorkspaceService *workspace,
                              const QJsonObject &arguments, const ToolExecutionContext &context,
                              LocationRequest request);

// The "line" or "column" argument; 1 when absent or not a number.
int positionArgument(const QJsonObject &arguments, const QString &key);

} // namespace LspToolSupport
