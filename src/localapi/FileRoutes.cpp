#include "localapi/FileRoutes.h"

#include "app/ServiceCore.h"
#include "core/HugePages.h"
#include "core/JsonText.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "settings/PrefRuntime.h"
#include "workspace/DiskReadPool.h"
#include "workspace/FileNameBytes.h"
#include "workspace/FileTreeWalk.h"
#include "workspace/IFileBackend.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceService.h"

#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

QString queryPath(const LocalApiRouteContext &context, const QString &fallback,
                  QByteArray *refused)
{
    return LocalApiRouteTable::queryPath(context, fallback, refused);
}

// A tool's call on behalf of the client, its names in the forms that travel.
QByteArray invokeFileTool(const QString &tool, const QJsonObject &arguments,
                          const LocalApiRouteContext &context)
{
    // Every answer carries its names in the forms that travel (LocalApiServer::jsonBody).
    return LocalApiRouteTable::invokeTool(tool, arguments, context);
}

void appendName(QByteArray &out, const char *key, const QString &name, bool first = false)
{
    if (first)
        JsonText::appendLiteral(out, "\"");
    else
        JsonText::appendLiteral(out, ",\"");
    out.append(key);
    JsonText::appendLiteral(out, "\":");
    if (!FileNameBytes::holdsRawBytes(name)) {
        JsonText::appendString(out, name);
    } else {
        JsonText::appendString(out, FileNameBytes::display(name));
        JsonText::appendLiteral(out, ",\"");
        out.append(key);
        JsonText::appendLiteral(out, "_base64\":");
        JsonText::appendString(out, QString::fromLatin1(FileNameBytes::encode(name).toBase64()));
    }
}

// Writes `text` at `cursor` as it stands when every unit of it is printable ASCII other than
// a quote or a backslash, which JSON writes unescaped and no name of raw bytes holds: the end
// of what was written, or null (with bytes written past `cursor` that mean nothing).
char *plainTextAt(char *cursor, QStringView text)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi16(eight, _mm_set1_epi16(0x1f)),
                                                _mm_cmplt_epi16(eight, _mm_set1_epi16(0x80)));
        const __m128i special = _mm_or_si128(_mm_cmpeq_epi16(eight, _mm_set1_epi16(0x22)),
                                             _mm_cmpeq_epi16(eight, _mm_set1_epi16(0x5c)));
        if (_mm_movemask_epi8(_mm_andnot_si128(special, printable)) != 0xffff)
            return nullptr;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(cursor + i), _mm_packus_epi16(eight, eight));
    }
#endif
    for (; i < n; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x20 || unit >= 0x80 || unit == 0x22 || unit == 0x5c)
            return nullptr;
        cursor[i] = char(unit);
    }
    return cursor + n;
}

template <qsizetype N>
char *literalAt(char *cursor, const char (&text)[N])
{
    std::memcpy(cursor, text, size_t(N - 1));
    return cursor + N - 1;
}

// Most entries of a tree: a file or a folder that is no link, both of its names plain. They
// are written in one go, as the general way writes them; false leaves `out` as it was.
bool appendPlainEntry(QByteArray &out, const FileTreeWalk::Entry &entry, bool comma)
{
    const char type = entry.type ? entry.type : entry.isDir ? 'd' : 'f';
    if (type != 'f' && type != 'd')
        return false;
    const qsizetype start = out.size();
    // The keys and the punctuation, two booleans, a number and the type take under 128.
    const qsizetype most = start + 128 + entry.absolutePath.size() + entry.relativePath.size();
    if (out.capacity() < most)
        out.reserve(std::max(most, 2 * out.capacity()));
    out.resize(most);
    char *cursor = out.data() + start;
    if (comma)
        *cursor++ = ',';
    cursor = literalAt(cursor, "{\"absolute_path\":\"");
    cursor = plainTextAt(cursor, entry.absolutePath);
    if (cursor) {
        cursor = literalAt(cursor, "\",\"is_directory\":");
        cursor = entry.isDir ? literalAt(cursor, "true") : literalAt(cursor, "false");
        cursor = literalAt(cursor, ",\"is_file\":");
        cursor = entry.isFile ? literalAt(cursor, "true") : literalAt(cursor, "false");
        cursor = literalAt(cursor, ",\"path\":\"");
        cursor = plainTextAt(cursor, entry.relativePath);
    }
    if (!cursor) {
        out.resize(start);
        return false;
    }
    cursor = literalAt(cursor, "\",\"size\":");
    cursor = std::to_chars(cursor, cursor + 24, entry.size).ptr;
    cursor = type == 'f' ? literalAt(cursor, ",\"type\":\"file\"}") : literalAt(cursor, ",\"type\":\"dir\"}");
    out.resize(cursor - out.constData());
    return true;
}

// What the tree says of a link beside the walk's entry: its own size, its text, and what
// it leads to while that lies inside the roots.
struct LinkSeen
{
    qint64 size = 0;
    QString text;
    QString targetType; // empty when it leaves the roots
    bool isDir = false;
    bool isFile = false;
};

// The tree's whole response written straight out: the head, then the compact text of
// {"count", "entries": [{"absolute_path", "is_directory", "is_file", "link_target", "path",
// "size", "target_type", "type"}], "ok", "root"} (keys in a JSON object's order; a link's
// two keys for links only, and a name that is not UTF-8 with its "_base64" beside it). A
// large tree is never built as a document; its entries are written in runs side by side,
// then put behind the head in order.
QByteArray treeResponse(const QList<FileTreeWalk::Entry> &walked, const QHash<qsizetype, LinkSeen> &links,
                        const QString &root, const QString &requestId)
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
            guess += 112 + walked[k].absolutePath.size() + walked[k].relativePath.size();
        out.reserve(guess);
        for (qsizetype k = from; k < to; ++k) {
            const FileTreeWalk::Entry &entry = walked[k];
            const auto link = entry.type == 'l' ? links.constFind(k) : links.constEnd();
            const bool isLink = link != links.constEnd();
            if (!isLink && appendPlainEntry(out, entry, k > 0))
                continue;
            if (k > 0)
                JsonText::appendLiteral(out, ",");
            JsonText::appendLiteral(out, "{");
            appendName(out, "absolute_path", entry.absolutePath, true);
            JsonText::appendLiteral(out, ",\"is_directory\":");
            JsonText::appendBool(out, isLink ? link->isDir : entry.isDir);
            JsonText::appendLiteral(out, ",\"is_file\":");
            JsonText::appendBool(out, isLink ? link->isFile : entry.isFile);
            if (isLink)
                appendName(out, "link_target", link->text);
            appendName(out, "path", entry.relativePath);
            JsonText::appendLiteral(out, ",\"size\":");
            JsonText::appendInteger(out, isLink ? link->size : entry.size);
            if (isLink && !link->targetType.isEmpty()) {
                JsonText::appendLiteral(out, ",\"target_type\":");
                JsonText::appendString(out, link->targetType);
            }
            switch (entry.type ? entry.type : entry.isDir ? 'd' : 'f') {
            case 'f':
                JsonText::appendLiteral(out, ",\"type\":\"file\"");
                break;
            case 'd':
                JsonText::appendLiteral(out, ",\"type\":\"dir\"");
                break;
            default:
                JsonText::appendLiteral(out, ",\"type\":");
                JsonText::appendString(out, fileTypeName(entry.type));
            }
            JsonText::appendLiteral(out, "}");
        }
        JsonText::escapeByteOrderMarks(out);
    });
    QByteArray head;
    JsonText::appendLiteral(head, "{\"count\":");
    JsonText::appendInteger(head, count);
    JsonText::appendLiteral(head, ",\"entries\":[");
    QByteArray tail;
    JsonText::appendLiteral(tail, "],\"ok\":true");
    appendName(tail, "root", root);
    tail.append('}');
    JsonText::escapeByteOrderMarks(tail);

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
    QByteArray refused;
    const QString path = queryPath(context, QStringLiteral("."), &refused);
    if (!refused.isEmpty())
        return refused;
    // Hidden names only when asked for: a client that never asks keeps the listing it knew.
    const QString hidden = query.value(QStringLiteral("include_hidden")).trimmed().toLower();
    const bool includeHidden = hidden == QLatin1String("1") || hidden == QLatin1String("true");
    return invokeFileTool(
        QStringLiteral("fs.list"),
        QJsonObject {{QStringLiteral("path"), path},
                     {QStringLiteral("include_hidden"), includeHidden}},
        context);
}

QByteArray stat(const LocalApiRouteContext &context)
{
    QByteArray refused;
    QString path = queryPath(context, QString(), &refused);
    if (!refused.isEmpty())
        return refused;
    if (context.request.method == QLatin1String("POST")) {
        QJsonObject body;
        const QByteArray invalid = context.parseBody(&body);
        if (!invalid.isEmpty())
            return invalid;
        const QByteArray refusedName = LocalApiRouteTable::takeNames(&body, context.request.requestId);
        if (!refusedName.isEmpty())
            return refusedName;
        if (path.isEmpty())
            path = body.value(QStringLiteral("path")).toString();
    }
    if (path.trimmed().isEmpty())
        path = QStringLiteral(".");
    return invokeFileTool(QStringLiteral("fs.stat"), QJsonObject {{QStringLiteral("path"), path}},
                          context);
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
    QByteArray refused;
    const QString path = queryPath(context, QStringLiteral("."), &refused);
    if (!refused.isEmpty())
        return refused;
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

    // Every entry as find lists it: links, FIFOs and sockets are entries of their own.
    options.linksAsEntries = true;

    // A client that hangs up ends the walk; its answer goes nowhere.
    options.cancelled = [&context] { return context.cancelled(); };
    const QList<FileTreeWalk::Entry> walked = FileTreeWalk::walk(backend, target, &ignore, options);
    // A link's own facts; what it leads to only from inside the roots.
    QHash<qsizetype, LinkSeen> links;
    for (qsizetype k = 0; k < walked.size(); ++k) {
        if (walked[k].type != 'l')
            continue;
        const FileStat stat = backend->stat(walked[k].absolutePath);
        LinkSeen seen;
        seen.size = stat.link.size;
        seen.text = stat.link.text;
        if (!stat.linkTarget.isEmpty() && PathGuard::pathInsideRoot(stat.linkTarget, root)) {
            seen.targetType = fileTypeName(stat.targetType);
            seen.isDir = stat.isDir;
            seen.isFile = stat.isFile;
        }
        links.insert(k, seen);
    }
    return treeResponse(walked, links, target, id);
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
    const QByteArray refusedName = LocalApiRouteTable::takeNames(&body, id);
    if (!refusedName.isEmpty())
        return refusedName;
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
        FileNameBytes::toTransport(QJsonObject {{QStringLiteral("ok"), true},
                                                {QStringLiteral("path"), resolved.relativePath}}),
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

QByteArray toolWithBody(const QString &tool, const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;
    const QByteArray refusedName = LocalApiRouteTable::takeNames(&body, context.request.requestId);
    if (!refusedName.isEmpty())
        return refusedName;
    return invokeFileTool(tool, body, context);
}

} // namespace FileRoutes
