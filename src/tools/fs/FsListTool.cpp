#include "tools/fs/FsListTool.h"

#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsStatTool.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QJsonArray>

FsListTool::FsListTool(WorkspaceService *workspace)
    : m_workspace(workspace)
{
}

FsListTool::~FsListTool() = default;

ToolDefinition FsListTool::definition() const
{
    const FsToolSupport::ToolRow row{
        QStringLiteral("fs.list"),
        QStringLiteral("List files and directories inside the workspace"),
        QStringLiteral("workspace"),
        QStringLiteral("fs.read"),
        QStringLiteral("read"),
        15000,
        false,
    };
    const QJsonObject properties{
        {QStringLiteral("path"),
         ToolJsonSchema::stringProp(QStringLiteral("Directory relative to workspace. Default: ."))},
        {QStringLiteral("include_hidden"),
         ToolJsonSchema::booleanProp(QStringLiteral("Also list names that start with a dot. Default: false"))},
    };
    return FsToolSupport::definition(row, ToolJsonSchema::objectSchema(properties, {}, true));
}

ToolResult FsListTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (auto refused = FsToolSupport::refuseNulInPaths(arguments))
        return *refused;
    if (!m_workspace)
        return FsToolSupport::failWorkspaceMissing();

    // An empty string stays empty: the resolver takes it for the root, as it does ".".
    const QJsonValue pathValue = arguments.value(QStringLiteral("path"));
    const QString path = pathValue.isString() ? pathValue.toString() : QStringLiteral(".");
    // Listed by its own path: the entries of a folder reached through a link inside are
    // named below the link, as the folder's own listing names them. The backend judges
    // where the link leads before it lists anything.
    const PathResolveResult resolved = FsToolSupport::resolveEntry(m_workspace, path);
    if (!resolved.ok)
        return FsToolSupport::failUnresolved(resolved);

    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return FsToolSupport::failBackendMissing();
    if (!backend->isDirectory(resolved.absolutePath)) {
        return ToolResult::fail(404, QStringLiteral("not_a_directory"),
                                QStringLiteral("Path is not a directory"));
    }

    FileIoResult listed;
    const bool includeHidden = arguments.value(QStringLiteral("include_hidden")).toBool(false);
    // Every entry the folder holds, FIFOs, sockets and links that lead nowhere among them:
    // none of them is opened to be listed.
    const QList<FileListEntry> found
        = backend->list(resolved.absolutePath, FileListOptions{includeHidden, true}, &listed);
    // A failure without a code still hands back what it found.
    if (!listed.ok && !listed.errorCode.isEmpty())
        return FsToolSupport::failBackend(listed.errorCode, listed.errorMessage);

    // Each entry by its own path, relative to the primary root even for extra folders, which
    // therefore begin with "..". A link is an entry of its own, never its target.
    const QDir primary(m_workspace->root());
    const QString root = FsToolSupport::escapeRoot(m_workspace, resolved.absolutePath);
    QJsonArray entries;
    const qsizetype kept = qMin<qsizetype>(found.size(), kMaxEntries);
    for (qsizetype i = 0; i < kept; ++i) {
        const FileListEntry &entry = found.at(i);
        const bool link = entry.isSymlink || entry.type == 'l';
        const char own = entry.type ? entry.type : entry.isDir ? 'd' : 'f';
        qint64 size = own == 'd' ? 0 : entry.size;
        QDateTime modified = entry.modified;
        QJsonObject facts;
        if (link) {
            // The link's own size and time, and where it points; what it leads to only from
            // inside the roots.
            const FileStat stat = backend->stat(entry.path);
            bool escaped = true;
            facts = FsStatTool::linkFacts(stat, root, &escaped);
            facts.insert(QStringLiteral("escaped_workspace"), escaped);
            size = stat.link.size;
            modified = stat.link.modified;
        }
        QJsonObject object{
            {QStringLiteral("name"), entry.name},
            {QStringLiteral("path"), primary.relativeFilePath(entry.path)},
            {QStringLiteral("type"), FsToolSupport::typeName(own)},
            {QStringLiteral("size"), size},
            {QStringLiteral("modified_at"),
             modified.isValid() ? modified.toUTC().toString(Qt::ISODateWithMs) : QString()},
        };
        for (auto it = facts.constBegin(); it != facts.constEnd(); ++it)
            object.insert(it.key(), it.value());
        entries.append(object);
    }
    return ToolResult::success(QJsonObject{
        {QStringLiteral("path"), resolved.relativePath},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("truncated"), kept < found.size()},
    });
}
