/*
 * Collects language-server diagnostics for a list of paths by delegating to the diagnostics tool
 * it owns. For each path it first tries the folder route, which fetches the diagnostics of the
 * whole workspace and keeps those below the folder. When that route declines, the path goes to the
 * diagnostics tool as it stands. The answers are merged in the order of the paths, and the first
 * failure replaces the whole result.
 */
#include "agent/tools/AgentReadLintsTool.h"

#include "agent/tools/AgentToolSupport.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace {

const QString kDiagnostics = QStringLiteral("diagnostics");

} // namespace

AgentReadLintsTool::AgentReadLintsTool(LspManager *lspManager, WorkspaceService *workspace)
    : m_workspace(workspace), m_diagnostics(lspManager, workspace)
{
}

ToolDefinition AgentReadLintsTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("READ_LINTS"), {QStringLiteral("fs.read")},
                                     {QStringLiteral("lsp")}, QStringLiteral("lsp"), 30000, true);
}

ToolResult AgentReadLintsTool::execute(const QJsonObject &arguments,
                                       const ToolExecutionContext &context)
{
    const QJsonArray paths = arguments.value(QLatin1String("paths")).toArray();
    // A missing "paths", or one that is not an array, also reads as empty and asks for the whole
    // workspace.
    if (paths.isEmpty())
        return m_diagnostics.execute(QJsonObject(), context);

    QJsonArray merged;
    for (const QJsonValue &element : paths) {
        // An element that is not a string becomes the empty path, which stands for the whole
        // workspace.
        const QString path = element.toString();
        std::optional<ToolResult> answer = folderDiagnostics(path, context);
        if (!answer)
            answer = m_diagnostics.execute({{QStringLiteral("path"), path}}, context);
        // Ends the call at once; diagnostics gathered from earlier paths are not returned.
        if (!answer->ok)
            return *answer;
        for (const QJsonValue &diagnostic : answer->data.value(kDiagnostics).toArray())
            merged.append(diagnostic);
    }
    // Nothing is deduplicated, so overlapping paths can repeat a diagnostic, and the count
    // includes the repeats.
    return ToolResult::success({{kDiagnostics, merged}, {QStringLiteral("count"), merged.size()}});
}

// An empty optional means "not handled as a folder", not an error: the caller then hands the same
// path to the diagnostics tool, whose own answer or error is used. A filled one is final, even
// when it holds a failure.
std::optional<ToolResult> AgentReadLintsTool::folderDiagnostics(const QString &path,
                                                                const ToolExecutionContext &context)
{
    // The empty path already means the whole workspace to the diagnostics tool.
    if (path.isEmpty() || !m_workspace)
        return std::nullopt;
    const PathResolveResult resolved = m_workspace->resolvePath(path);
    if (!resolved.ok)
        return std::nullopt;
    const QString absolute = resolved.absolutePath;
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    const bool remote = backend && backend->isRemote();
    // A folder reached through a link that leaves the roots fails as a file there does.
    if (!remote && FsToolSupport::escapesWorkspace(m_workspace, absolute, true))
        return std::nullopt;
    // The backend decides what is a folder when there is one; without it the local file system is
    // asked.
    const bool folder = backend ? backend->stat(absolute).isDir : QFileInfo(absolute).isDir();
    if (!folder)
        return std::nullopt;

    ToolResult all = m_diagnostics.execute(QJsonObject(), context);
    if (!all.ok)
        return all;
    // The same relative form the language-server manager gives each diagnostic's path; a
    // backslash is a byte of a name.
    const QString relative = QDir(m_workspace->root()).relativeFilePath(absolute);
    // The root relative to itself is "."; as a prefix "./" would match no plain relative path, so
    // this case skips the filter.
    const bool wholeRoot = relative.isEmpty() || relative == QLatin1String(".");
    // The slash keeps the match on whole names: "src/app/" takes "src/app/a.cpp" but not
    // "src/apple/a.cpp".
    const QString prefix = relative + QLatin1Char('/');
    QJsonArray under;
    for (const QJsonValue &diagnostic : all.data.value(kDiagnostics).toArray()) {
        if (wholeRoot || diagnostic.toObject().value(QLatin1String("path")).toString().startsWith(prefix))
            under.append(diagnostic);
    }
    // The count is taken again after filtering; the one in `all` covers the whole workspace.
    return ToolResult::success({{kDiagnostics, under}, {QStringLiteral("count"), under.size()}});
}
