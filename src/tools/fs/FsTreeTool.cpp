#include "tools/fs/FsTreeTool.h"

#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsStatTool.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/IFileBackend.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QJsonArray>

#include <cmath>

namespace {

constexpr int kDefaultDepth = 8;
constexpr int kMaxDepth = 32;
constexpr int kDefaultEntries = 2000;
constexpr int kMaxEntries = 10000;

const QString kReasonDepth = QStringLiteral("max_depth");
const QString kReasonEntries = QStringLiteral("max_entries");

// Shared by every level of one walk.
struct TreeWalkState
{
    int maxDepth = kDefaultDepth;
    int maxEntries = kDefaultEntries;
    bool includeFiles = true;
    bool includeDirectories = true;
    int entryCount = 0; // the walked folder itself is not counted
    bool truncated = false;
    QString truncatedReason;
    // The root escapes are judged against, and what node paths are written relative to.
    QString root;
    QString primaryRoot;
    QStringList roots;
    IFileBackend *backend = nullptr;
};

// A whole JSON number, clamped to [low, high]; `fallback` for anything else.
int clampedInt(const QJsonValue &value, int fallback, int low, int high)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number)
        return fallback;
    if (number < low)
        return low;
    if (number > high)
        return high;
    return int(number);
}

bool flagOrTrue(const QJsonValue &value)
{
    return value.isBool() ? value.toBool() : true;
}

// Folders are read through the backend, which opens each one beneath its root: a folder
// swapped for a link to outside during the walk is refused there, never listed. No hidden
// entries; FIFOs, sockets, devices and links that lead nowhere are entries like any other.
QList<FileListEntry> listFolder(const TreeWalkState &state, const QString &directory)
{
    FileIoResult listed;
    return state.backend ? state.backend->list(directory, FileListOptions {false, true}, &listed)
                         : QList<FileListEntry>();
}

QString nodePath(const TreeWalkState &state, const QString &absolutePath)
{
    return PathGuard::relativeUnderRoots(absolutePath, state.primaryRoot, state.roots);
}

// One node; on cancellation `error` carries the failure and the node is incomplete (the
// caller drops the whole tree).
QJsonObject buildTreeNode(const FileStat &stat, const QString &path, int depth,
                          TreeWalkState *state, const ToolExecutionContext &context,
                          ToolResult *error)
{
    QJsonObject node = FsStatTool::statObject(stat, path, state->root);
    QJsonArray children;

    // A link is never entered, wherever it leads.
    const bool link = stat.type == 'l' || stat.isSymlink;
    const bool enterable = stat.isDir && !link
                           && !node.value(QStringLiteral("escaped_workspace")).toBool();
    if (enterable && depth >= state->maxDepth) {
        // Only probed: the cut matters only when something was left unlisted.
        if (!listFolder(*state, stat.path).isEmpty()) {
            state->truncated = true;
            if (state->truncatedReason.isEmpty())
                state->truncatedReason = kReasonDepth;
        }
    } else if (enterable) {
        // Exact character order, upper case first; directories (and links to them) first.
        const QList<FileListEntry> listed = listFolder(*state, stat.path);
        for (const FileListEntry &item : listed) {
            if (toolShouldAbort(context, error))
                return node;
            // Before the include filter: the limit ends the walk even at a skipped entry.
            if (state->entryCount >= state->maxEntries) {
                state->truncated = true;
                state->truncatedReason = kReasonEntries;
                break;
            }
            const bool itemLink = item.isSymlink || item.type == 'l';
            const bool plainDirectory = item.isDir && !itemLink;
            if (plainDirectory ? !state->includeDirectories : !state->includeFiles)
                continue;
            ++state->entryCount;

            const FileStat child = state->backend->stat(item.path);
            const QString childPath = nodePath(*state, item.path);
            // Gone since the listing, or refused: the entry as listed, never entered.
            if (!child.exists && child.type == 0) {
                QJsonObject gone = FsStatTool::statObject(child, childPath, state->root);
                gone.insert(QStringLiteral("children"), QJsonArray());
                children.append(gone);
                continue;
            }
            children.append(buildTreeNode(child, childPath, depth + 1, state, context, error));
            if (!error->errorCode.isEmpty())
                return node;
            if (state->truncatedReason == kReasonEntries)
                break;
        }
    }
    node.insert(QStringLiteral("children"), children);
    return node;
}

} // namespace

FsTreeTool::FsTreeTool(WorkspaceService *workspace)
    : m_workspace(workspace)
{
}

FsTreeTool::~FsTreeTool() = default;

ToolDefinition FsTreeTool::definition() const
{
    const FsToolSupport::ToolRow row{
        QStringLiteral("fs.tree"),
        QStringLiteral("Return a bounded directory tree inside the workspace"),
        QStringLiteral("workspace"),
        QStringLiteral("fs.read"),
        QStringLiteral("read"),
        20000,
        true,
    };
    const QJsonObject input{
        {QStringLiteral("path"), ToolJsonSchema::stringProp(QStringLiteral("Root directory. Default: ."))},
        {QStringLiteral("max_depth"),
         ToolJsonSchema::integerProp(QStringLiteral("Maximum directory depth from the root node"), 0,
                                     kMaxDepth, true)},
        {QStringLiteral("max_entries"),
         ToolJsonSchema::integerProp(QStringLiteral("Maximum child entries to include"), 1,
                                     kMaxEntries, true)},
        {QStringLiteral("include_files"),
         ToolJsonSchema::booleanProp(QStringLiteral("Include files. Default true"))},
        {QStringLiteral("include_directories"),
         ToolJsonSchema::booleanProp(QStringLiteral("Include directories. Default true"))},
    };
    const QJsonObject output{
        {QStringLiteral("tree"), ToolJsonSchema::objectSchema(QJsonObject(), {}, true)},
        {QStringLiteral("entry_count"), ToolJsonSchema::integerProp(QString(), 0, 0, false)},
        {QStringLiteral("truncated"), ToolJsonSchema::booleanProp(QString())},
        {QStringLiteral("truncated_reason"), ToolJsonSchema::stringProp(QString())},
    };
    return FsToolSupport::definition(
        row, ToolJsonSchema::objectSchema(input, {}, false),
        ToolJsonSchema::objectSchema(output, {QStringLiteral("tree"), QStringLiteral("truncated")},
                                     true));
}

ToolResult FsTreeTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (auto refused = FsToolSupport::refuseNulInPaths(arguments))
        return *refused;
    if (!m_workspace)
        return FsToolSupport::failWorkspaceMissing();

    const QJsonValue pathValue = arguments.value(QStringLiteral("path"));
    const PathResolveResult resolved
        = m_workspace->resolvePath(pathValue.isString() ? pathValue.toString() : QStringLiteral("."));
    if (!resolved.ok)
        return FsToolSupport::failResolved(resolved);

    // Measured against the root that holds the path, so extra folders can be walked.
    if (FsToolSupport::escapesWorkspace(m_workspace, resolved.absolutePath, true))
        return FsToolSupport::failEscaped();
    TreeWalkState state;
    state.root = FsToolSupport::escapeRoot(m_workspace, resolved.absolutePath);
    // Held for the walk: the workspace may swap its backend meanwhile.
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    state.backend = backendRef.get();
    if (!state.backend)
        return FsToolSupport::failBackendMissing();
    if (PathGuard::isLink(resolved.absolutePath)
        && PathGuard::linkEscapesWorkspace(resolved.absolutePath, state.root))
        return FsToolSupport::failEscaped();
    const FileStat top = state.backend->stat(resolved.absolutePath);
    if (!top.exists || !top.isDir) {
        return ToolResult::fail(404, QStringLiteral("not_a_directory"),
                                QStringLiteral("Path is not a directory"));
    }

    state.maxDepth = clampedInt(arguments.value(QStringLiteral("max_depth")), kDefaultDepth, 0,
                                kMaxDepth);
    state.maxEntries = clampedInt(arguments.value(QStringLiteral("max_entries")),
                                  kDefaultEntries, 1, kMaxEntries);
    state.includeFiles = flagOrTrue(arguments.value(QStringLiteral("include_files")));
    state.includeDirectories = flagOrTrue(arguments.value(QStringLiteral("include_directories")));
    state.primaryRoot = m_workspace->root();
    state.roots = m_workspace->allRoots();

    ToolResult error; // stays without a code unless the walk is stopped
    const QJsonObject tree = buildTreeNode(top, nodePath(state, resolved.absolutePath), 0, &state,
                                           context, &error);
    // A cancelled or timed-out walk answers with its failure; a partial tree is not given.
    if (!error.errorCode.isEmpty())
        return error;

    QJsonObject data{
        {QStringLiteral("tree"), tree},
        {QStringLiteral("entry_count"), state.entryCount},
        {QStringLiteral("truncated"), state.truncated},
    };
    if (!state.truncatedReason.isEmpty())
        data.insert(QStringLiteral("truncated_reason"), state.truncatedReason);
    return ToolResult::success(data);
}
