#include "localapi/FileRoutes.h"

#include "app/ServiceCore.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "settings/PrefRuntime.h"
#include "workspace/FileTreeWalk.h"
#include "workspace/IFileBackend.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace FileRoutes {

namespace {

// Text that is not a 32-bit number counts as 0, which the clamp then lifts to 1.
int clampedQueryNumber(const QString &text, int high)
{
    bool ok = false;
    int value = text.toInt(&ok, 10);
    if (!ok)
        value = 0;
    return std::clamp(value, 1, high);
}

QByteArray workspaceRequired(const QString &message, const QString &requestId)
{
    return LocalApiServer::jsonError(409, "Conflict", QStringLiteral("workspace_required"),
                                     message, requestId);
}

WorkspaceService *openWorkspace(const LocalApiRouteContext &context)
{
    WorkspaceService *workspace = context.core ? context.core->workspace() : nullptr;
    return workspace && workspace->isOpen() ? workspace : nullptr;
}

} // namespace

QByteArray list(const LocalApiRouteContext &context)
{
    const QHash<QString, QString> &query = context.request.query;
    const QString path = query.value(QStringLiteral("path"), QStringLiteral("."));
    return LocalApiRouteTable::invokeTool(QStringLiteral("fs.list"),
                                          QJsonObject {{QStringLiteral("path"), path}}, context);
}

QByteArray stat(const LocalApiRouteContext &context)
{
    const QHash<QString, QString> &query = context.request.query;
    QString path = query.value(QStringLiteral("path"));
    if (context.request.method == QLatin1String("POST")) {
        QJsonObject body;
        const QByteArray invalid = context.parseBody(&body);
        if (!invalid.isEmpty())
            return invalid;
        if (path.isEmpty())
            path = body.value(QStringLiteral("path")).toString();
    }
    if (path.trimmed().isEmpty())
        path = QStringLiteral(".");
    return LocalApiRouteTable::invokeTool(QStringLiteral("fs.stat"),
                                          QJsonObject {{QStringLiteral("path"), path}}, context);
}

QByteArray tree(const LocalApiRouteContext &context)
{
    const QString &id = context.request.requestId;
    WorkspaceService *workspace = openWorkspace(context);
    if (!workspace)
        return workspaceRequired(QStringLiteral("Open a workspace first"), id);
    IFileBackend *backend = workspace->fileBackend();
    if (!backend)
        return workspaceRequired(QStringLiteral("Workspace file backend is unavailable"), id);
    // The walk lists every file name under the folder, so it asks what fs.list asks.
    const QString permission = QStringLiteral("fs.read");
    const PermissionCheck check = context.checkPermission(permission);
    if (!check.allowed)
        return LocalApiRouteTable::permissionRefused(permission, check, id);

    const QHash<QString, QString> &query = context.request.query;
    const QString root = workspace->root();
    const QString path = query.value(QStringLiteral("path"), QStringLiteral("."));
    const QString target
        = path.isEmpty() || path == QLatin1String(".") ? root : fileBackendJoin(root, path);
    if (!filePathInsideRoot(target, root)) {
        return LocalApiServer::jsonError(403, "Forbidden", QStringLiteral("path_outside_workspace"),
                                         QStringLiteral("Path escapes the workspace root"), id);
    }
    const FileStat info = backend->stat(target);
    if (!info.exists || !info.isDir) {
        return LocalApiServer::jsonError(404, "Not Found", QStringLiteral("not_a_directory"),
                                         QStringLiteral("Tree path is not a directory"), id);
    }

    IgnoreMatcher ignore = PrefRuntime::loadWorkspaceIgnore(workspace);
    FileTreeWalk::Options options;
    options.maxFiles = clampedQueryNumber(
        query.value(QStringLiteral("max_files"), QStringLiteral("12000")), 50000);
    options.maxDirs = clampedQueryNumber(
        query.value(QStringLiteral("max_dirs"), QStringLiteral("4000")), 20000);
    options.includeHidden
        = query.value(QStringLiteral("include_hidden"), QStringLiteral("1")) != QLatin1String("0");

    const QList<FileTreeWalk::Entry> walked = FileTreeWalk::walk(backend, target, &ignore, options);
    QJsonArray entries;
    for (const FileTreeWalk::Entry &entry : walked) {
        entries.append(QJsonObject {
            {QStringLiteral("path"), entry.relativePath},
            {QStringLiteral("absolute_path"), entry.absolutePath},
            {QStringLiteral("is_directory"), entry.isDir},
            {QStringLiteral("is_file"), entry.isFile},
            {QStringLiteral("size"), entry.size},
        });
    }
    const QJsonObject answer {
        {QStringLiteral("ok"), true},
        {QStringLiteral("root"), target},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("count"), entries.size()},
    };
    return LocalApiRouteTable::jsonResponse(200, "OK", answer, id);
}

QByteArray watch(const LocalApiRouteContext &context)
{
    const QString &id = context.request.requestId;
    WorkspaceService *workspace = openWorkspace(context);
    if (!workspace)
        return workspaceRequired(QStringLiteral("Open a workspace first."), id);
    const QString permission = QStringLiteral("fs.read");
    const PermissionCheck check = context.checkPermission(permission);
    if (!check.allowed)
        return LocalApiRouteTable::permissionRefused(permission, check, id);
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;
    IFileBackend *backend = workspace->fileBackend();
    if (!backend) {
        return LocalApiServer::jsonError(500, "Internal Server Error",
                                         QStringLiteral("unavailable"),
                                         QStringLiteral("File backend missing"), id);
    }
    const PathResolveResult resolved
        = workspace->resolvePath(body.value(QStringLiteral("path")).toString(QStringLiteral(".")));
    if (!resolved.ok) {
        return LocalApiServer::jsonError(400, "Bad Request", resolved.errorCode,
                                         resolved.errorMessage, id);
    }
    const FileIoResult watched = backend->watch(resolved.absolutePath);
    if (!watched.ok) {
        return LocalApiServer::jsonError(400, "Bad Request", watched.errorCode,
                                         watched.errorMessage, id);
    }
    return LocalApiRouteTable::jsonResponse(
        200, "OK",
        QJsonObject {{QStringLiteral("ok"), true}, {QStringLiteral("path"), resolved.relativePath}},
        id);
}

QByteArray unwatchAll(const LocalApiRouteContext &context)
{
    WorkspaceService *workspace = context.core ? context.core->workspace() : nullptr;
    if (IFileBackend *backend = workspace ? workspace->fileBackend() : nullptr)
        backend->unwatchAll();
    return LocalApiRouteTable::jsonResponse(200, "OK", QJsonObject {{QStringLiteral("ok"), true}},
                                            context.request.requestId);
}

} // namespace FileRoutes
