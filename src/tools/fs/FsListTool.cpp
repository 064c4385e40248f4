#include "tools/fs/FsListTool.h"

#include "tools/ToolJsonSchema.h"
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
    const PathResolveResult resolved = m_workspace->resolvePath(path);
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
    const QList<FileListEntry> found
        = backend->list(resolved.absolutePath, FileListOptions{includeHidden, false}, &listed);
    // A failure without a code still hands back what it found.
    if (!listed.ok && !listed.errorCode.isEmpty())
        return FsToolSupport::failBackend(listed.errorCode, listed.errorMessage);

    // Relative to the primary root even for extra folders and outside link targets, which
    // therefore begin with "..".
    const QDir primary(m_workspace->root());
    QJsonArray entries;
    const qsizetype kept = qMin<qsizetype>(found.size(), kMaxEntries);
    for (qsizetype i = 0; i < kept; ++i) {
        const FileListEntry &entry = found.at(i);
        const QString target = entry.canonicalPath.isEmpty() ? entry.path : entry.canonicalPath;
        entries.append(QJsonObject{
            {QStringLiteral("name"), entry.name},
            {QStringLiteral("path"), primary.relativeFilePath(target)},
            {QStringLiteral("type"), entry.isDir ? QStringLiteral("dir") : QStringLiteral("file")},
            {QStringLiteral("size"), entry.isDir ? qint64(0) : entry.size},
            {QStringLiteral("modified_at"),
             entry.modified.isValid() ? entry.modified.toUTC().toString(Qt::ISODateWithMs)
                                      : QString()},
        });
    }
    return ToolResult::success(QJsonObject{
        {QStringLiteral("path"), resolved.relativePath},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("truncated"), kept < found.size()},
    });
}
