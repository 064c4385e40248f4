#include "tools/fs/FsStatTool.h"

#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>

namespace {

QString utcText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

FsStatTool::FsStatTool(WorkspaceService *workspace)
    : m_workspace(workspace)
{
}

FsStatTool::~FsStatTool() = default;

ToolDefinition FsStatTool::definition() const
{
    const FsToolSupport::ToolRow row{
        QStringLiteral("fs.stat"),
        QStringLiteral("Return metadata for a file or directory inside the workspace"),
        QStringLiteral("workspace"),
        QStringLiteral("fs.read"),
        QStringLiteral("read"),
        10000,
        false,
    };
    const QJsonObject input{
        {QStringLiteral("path"), ToolJsonSchema::stringProp(QStringLiteral("Path inside the workspace"))},
    };
    const QJsonObject string = ToolJsonSchema::stringProp(QString());
    const QJsonObject boolean = ToolJsonSchema::booleanProp(QString());
    const QJsonObject output{
        {QStringLiteral("name"), string},
        {QStringLiteral("path"), string},
        {QStringLiteral("type"),
         ToolJsonSchema::stringProp(QString(), {QStringLiteral("file"), QStringLiteral("dir"),
                                                QStringLiteral("symlink")})},
        {QStringLiteral("size"), ToolJsonSchema::integerProp(QString(), 0, 0, false)},
        {QStringLiteral("is_file"), boolean},
        {QStringLiteral("is_directory"), boolean},
        {QStringLiteral("is_symlink"), boolean},
        {QStringLiteral("is_junction"), boolean},
        {QStringLiteral("modified_time"), string},
        {QStringLiteral("created_time"), string},
        {QStringLiteral("permissions"), string},
        {QStringLiteral("escaped_workspace"), boolean},
    };
    return FsToolSupport::definition(
        row, ToolJsonSchema::objectSchema(input, {QStringLiteral("path")}, false),
        ToolJsonSchema::objectSchema(output, {QStringLiteral("path"), QStringLiteral("type")}, true));
}

ToolResult FsStatTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (auto refused = FsToolSupport::refuseNulInPaths(arguments))
        return *refused;
    if (!m_workspace)
        return FsToolSupport::failWorkspaceMissing();

    // A value that is not a string counts as empty, which the resolver takes for the root.
    const PathResolveResult resolved
        = m_workspace->resolvePath(arguments.value(QStringLiteral("path")).toString());
    if (!resolved.ok)
        return FsToolSupport::failResolved(resolved);

    // Judged against the root that holds the path, so extra folders work; the entry itself
    // (the last component) is left to statObject.
    if (FsToolSupport::escapesWorkspace(m_workspace, resolved.absolutePath, false))
        return FsToolSupport::failEscaped();

    const QFileInfo info(resolved.absolutePath);
    // exists() follows links, so a dangling link counts as missing.
    if (!info.exists())
        return ToolResult::fail(404, QStringLiteral("not_found"), QStringLiteral("Path not found"));

    // Written from the owning root, so an extra folder itself reads "@extra/<name>" (the
    // resolver's form carries a trailing slash there); elsewhere it is the resolver's form.
    const QString path = PathGuard::relativeUnderRoots(resolved.absolutePath, m_workspace->root(),
                                                       m_workspace->allRoots());
    return ToolResult::success(
        statObject(info, path, FsToolSupport::escapeRoot(m_workspace, resolved.absolutePath)));
}

QJsonObject FsStatTool::statObject(const QFileInfo &info, const QString &path, const QString &root)
{
    const bool link = PathGuard::isLink(info);
    const QString type = link ? QStringLiteral("symlink")
                         : info.isDir() ? QStringLiteral("dir")
                                        : QStringLiteral("file");
    const bool escaped = link && PathGuard::linkEscapesWorkspace(info, root);
    const QString name = info.fileName();
    const QDateTime born = info.birthTime();

    return QJsonObject{
        {QStringLiteral("name"), name.isEmpty() ? QStringLiteral(".") : name},
        {QStringLiteral("path"), path},
        {QStringLiteral("type"), type},
        {QStringLiteral("is_file"), info.isFile()},
        {QStringLiteral("is_directory"), info.isDir()},
        {QStringLiteral("is_symlink"), link},
        {QStringLiteral("size"), (info.isDir() && !link) ? qint64(0) : info.size()},
        {QStringLiteral("modified_time"), utcText(info.lastModified())},
        {QStringLiteral("permissions"), permissionString(info.permissions())},
        {QStringLiteral("escaped_workspace"), escaped},
        {QStringLiteral("is_junction"), info.isJunction() || PathGuard::isReparsePoint(info)},
        {QStringLiteral("created_time"), born.isValid() ? QJsonValue(utcText(born)) : QJsonValue()},
    };
}

QString FsStatTool::permissionString(QFileDevice::Permissions permissions)
{
    static const QFileDevice::Permission flags[9] = {
        QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner,
        QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup,
        QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther,
    };
    static const char letters[] = "rwxrwxrwx";
    QString out(9, QLatin1Char('-'));
    for (int i = 0; i < 9; ++i) {
        if (permissions.testFlag(flags[i]))
            out[i] = QLatin1Char(letters[i]);
    }
    return out;
}
