/*
 * Reports the diagnostics that the manager already holds, for one file or the whole workspace,
 * without asking a server for new ones. execute() checks the preconditions, resolves the optional
 * path, takes a snapshot through hopValue() and turns it into JSON.
 */
#include "lsp/LspDiagnosticsTool.h"

#include "lsp/LspManager.h"
#include "lsp/LspRecords.h"
#include "lsp/LspToolSupport.h"
#include "tools/ToolJsonSchema.h"

#include <QJsonArray>

using namespace ToolJsonSchema;

namespace {

// Groups the values read in one hop, so that the list, the readiness and the status belong to the
// same moment.
struct DiagnosticsSnapshot
{
    QList<LspDiagnostic> diagnostics;
    bool ready = false;
    QString status;
};

} // namespace

LspDiagnosticsTool::LspDiagnosticsTool(LspManager *lspManager, WorkspaceService *workspace)
    : m_lsp(lspManager), m_workspace(workspace) {}

ToolDefinition LspDiagnosticsTool::definition() const
{
    ToolDefinition d = LspToolSupport::baseDefinition(
        QStringLiteral("lsp.diagnostics"),
        QStringLiteral("Return cached language-server diagnostics for the workspace or one file"),
        10000, false);
    QJsonObject in;
    in.insert(QStringLiteral("path"), stringProp(QStringLiteral("Optional file path")));
    d.inputSchema = objectSchema(in, {}, false);
    QJsonObject out;
    out.insert(QStringLiteral("diagnostics"),
               arrayProp(objectSchema(QJsonObject(), {}, true), QString()));
    out.insert(QStringLiteral("count"), integerProp(QString(), 0, 0, false));
    out.insert(QStringLiteral("lsp_ready"), booleanProp(QString()));
    out.insert(QStringLiteral("status"), stringProp(QString()));
    d.outputSchema =
        objectSchema(out, {QStringLiteral("diagnostics"), QStringLiteral("count")}, true);
    return d;
}

ToolResult LspDiagnosticsTool::execute(const QJsonObject &arguments,
                                       const ToolExecutionContext &context)
{
    LspManager *lsp = m_lsp;
    ToolResult early;
    // On true, early already holds the result to return.
    if (LspToolSupport::failsBeforeRequest(lsp, context, &early))
        return early;
    // A missing or non-string path reads as empty and selects the whole workspace.
    const QString path = arguments.value(QStringLiteral("path")).toString();
    QString absolute;
    if (!path.isEmpty()) {
        const ResolvedWorkspaceFile file = LspToolSupport::resolveWorkspaceFile(m_workspace, path);
        if (!file.ok)
            return file.failure;
        absolute = file.resolved.absolutePath;
    }
    // One hop reads the store, the readiness and the status together.
    const auto snapshot = LspToolSupport::hopValue<DiagnosticsSnapshot>(
        lsp, context, [lsp, absolute] {
            DiagnosticsSnapshot s;
            if (absolute.isEmpty()) {
                s.diagnostics = lsp->allDiagnostics();
                s.ready = lsp->hasAnyReadyClient();
            } else {
                s.diagnostics = lsp->diagnosticsFor(absolute);
                // Readiness follows the scope: a path asks about its own client, the workspace
                // about at least one.
                s.ready = lsp->hasReadyClientForPath(absolute);
            }
            s.status = lsp->statusText();
            return s;
        });
    if (!snapshot)
        return LspToolSupport::failTimeout();
    QJsonArray array;
    for (const LspDiagnostic &d : snapshot->diagnostics) {
        QJsonObject o;
        // Falls back to the absolute path when no relative one is set.
        o.insert(QStringLiteral("path"), d.relativePath.isEmpty() ? d.absolutePath : d.relativePath);
        o.insert(QStringLiteral("message"), d.message);
        o.insert(QStringLiteral("source"), d.source);
        o.insert(QStringLiteral("severity"), d.severity);
        o.insert(QStringLiteral("line"), d.line);
        o.insert(QStringLiteral("column"), d.column);
        o.insert(QStringLiteral("end_line"), d.endLine);
        o.insert(QStringLiteral("end_column"), d.endColumn);
        array.append(o);
    }
    QJsonObject data;
    data.insert(QStringLiteral("diagnostics"), array);
    data.insert(QStringLiteral("count"), array.size());
    // Lets the caller tell an empty list from a ready server apart from one returned while no
    // server was ready.
    data.insert(QStringLiteral("lsp_ready"), snapshot->ready);
    data.insert(QStringLiteral("status"), snapshot->status);
    return ToolResult::success(data);
}
