#include "localapi/FileRoutes.h"

#include "app/ServiceCore.h"
#include "core/HugePages.h"
#include "core/JsonText.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "settings/PrefRuntime.h"
#include "workspace/DiskReadPool.h"
#include "workspace/FileTreeWalk.h"
#include "workspace/IFileBackend.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/WorkspaceService.h"

#include <QJsonObject>

#include <algorithm>
#include <vector>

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

// The tree's whole response written straight out: the head, then the compact text of
// {"count", "entries": [{"absolute_path", "is_directory", "is_file", "path", "size"}], "ok",
// "root"} (keys in a JSON object's order). A large tree is never built as a document; its
// entries are written in runs side by side, then put behind the head in order.
QByteArray treeResponse(const QList<FileTreeWalk::Entry> &walked, const QString &root,
                        const QString &requestId)
{
    constexpr qsizetype kRun = 2048;
    const qsizetype count = walked.size();
    std::vector<QByteArray> runs(size_t((count + kRun - 1) / kRun));
    DiskReadPool::forEach(int(runs.size()), DiskReadPool::helperCount(), [&](int run) {
        const qsizetype from = qsizetype(run) * kRun;
        const qsizetype to = std::min(count, from + kRun);
        QByteArray &out = runs[size_t(run)];
        qsizetype guess = 0;
        for (qsizetype k = from; k < to; ++k)
            guess += 96 + walked[k].absolutePath.size() + walked[k].relativePath.size();
        out.reserve(guess);
        for (qsizetype k = from; k < to; ++k) {
            const FileTreeWalk::Entry &entry = walked[k];
            if (k > 0)
                JsonText::appendLiteral(out, ",");
            JsonText::appendLiteral(out, "{\"absolute_path\":");
            JsonText::appendString(out, entry.absolutePath);
            JsonText::appendLiteral(out, ",\"is_directory\":");
            JsonText::appendBool(out, entry.isDir);
            JsonText::appendLiteral(out, ",\"is_file\":");
            JsonText::appendBool(out, entry.isFile);
            JsonText::appendLiteral(out, ",\"path\":");
            JsonText::appendString(out, entry.relativePath);
            JsonText::appendLiteral(out, ",\"size\":");
            JsonText::appendInteger(out, entry.size);
            JsonText::appendLiteral(out, "}");
        }
    });
    QByteArray head;
    JsonText::appendLiteral(head, "{\"count\":");
    JsonText::appendInteger(head, count);
    JsonText::appendLiteral(head, ",\"entries\":[");
    QByteArray tail;
    JsonText::appendLiteral(tail, "],\"ok\":true,\"root\":");
    JsonText::appendString(tail, root);
    tail.append('}');

    qsizetype bodySize = head.size() + tail.size();
    for (const QByteArray &run : runs)
        bodySize += run.size();
    QByteArray out = LocalApiServer::responseHead(
        200, "OK", QByteArrayLiteral("application/json"), bodySize, requestId, bodySize);
    // A tree of many files answers in megabytes, filled once from the start.
    HugePages::advise(out);
    out.append(head);
    for (QByteArray &run : runs) {
        out.append(run);
        run = QByteArray(); // each run goes as soon as it is in place
    }
    out.append(tail);
    return out;
}

} // namespace

QByteArray list(const LocalApiRouteContext &context)
{
    const QHash<QString, QString> &query = context.request.query;
    const QString path = query.value(QStringLiteral("path"), QStringLiteral("."));
    // Hidden names only when asked for: a client that never asks keeps the listing it knew.
    const QString hidden = query.value(QStringLiteral("include_hidden")).trimmed().toLower();
    const bool includeHidden = hidden == QLatin1String("1") || hidden == QLatin1String("true");
    return LocalApiRouteTable::invokeTool(
        QStringLiteral("fs.list"),
        QJsonObject {{QStringLiteral("path"), path},
                     {QStringLiteral("include_hidden"), includeHidden}},
        context);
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
    // The walk runs on a worker: hold the backend, as a swap meanwhile would free it.
    const std::shared_ptr<IFileBackend> backendRef = workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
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

    // A client that hangs up ends the walk; its answer goes nowhere.
    options.cancelled = [&context] { return context.cancelled(); };
    const QList<FileTreeWalk::Entry> walked = FileTreeWalk::walk(backend, target, &ignore, options);
    return treeResponse(walked, target, id);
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
