/*
 * Answers one stat request by passing a path through a fixed chain of checks, asking the
 * workspace's backend for a single FileStat, and turning that into JSON. The refusal of paths that
 * cross a link out of the workspace comes before the backend's stat, so nothing is read for a path
 * that is refused. The two static converters hold no workspace of their own: execute hands them
 * the reported path and the owning root, and they decide from those what may be told about a link.
 * Only execute adds target_path, since writing it needs the full list of roots.
 */
#include "tools/fs/FsStatTool.h"

#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/IFileBackend.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>

namespace {

// Gives UTC with milliseconds, so 12:00 at two hours ahead of UTC reads 10:00 with a closing Z. An
// invalid time gives an empty string, which is why a caller that wants null must test validity
// first.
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
    // The fields are filled by position, so their order must follow ToolRow. The last two are the
    // timeout in milliseconds and the cancellation flag.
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
    // Only path and type are required below, because the link keys appear for links alone and
    // target_type and target_path only for some of those.
    const QJsonObject output{
        {QStringLiteral("name"), string},
        {QStringLiteral("path"), string},
        {QStringLiteral("type"),
         ToolJsonSchema::stringProp(QString(), {QStringLiteral("file"), QStringLiteral("dir"),
                                                QStringLiteral("symlink"), QStringLiteral("fifo"),
                                                QStringLiteral("socket"), QStringLiteral("char_device"),
                                                QStringLiteral("block_device"), QStringLiteral("unknown")})},
        {QStringLiteral("size"), ToolJsonSchema::integerProp(QString(), 0, 0, false)},
        {QStringLiteral("is_file"), boolean},
        {QStringLiteral("is_directory"), boolean},
        {QStringLiteral("is_symlink"), boolean},
        {QStringLiteral("is_junction"), boolean},
        {QStringLiteral("modified_time"), string},
        {QStringLiteral("created_time"), string},
        {QStringLiteral("permissions"), string},
        {QStringLiteral("escaped_workspace"), boolean},
        {QStringLiteral("link_target"), string},
        {QStringLiteral("target_type"), string},
        {QStringLiteral("target_path"), string},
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
    // Runs before the path is resolved, because a NUL would end the path early in system calls
    // that take C strings.
    if (auto refused = FsToolSupport::refuseNulInPaths(arguments))
        return *refused;
    if (!m_workspace)
        return FsToolSupport::failWorkspaceMissing();

    // A value that is not a string counts as empty, which the resolver takes for the root.
    // The entry itself is never resolved: a link is described, not followed.
    const PathResolveResult resolved = FsToolSupport::resolveEntry(
        m_workspace, arguments.value(QStringLiteral("path")).toString());
    // A missing parent folder gives 404 here. A missing last component gets past this point and is
    // found by the stat further down.
    if (!resolved.ok)
        return FsToolSupport::failResolved(resolved);

    // Judged against the root that holds the path, so extra folders work; the entry itself
    // (the last component) is left to statObject.
    if (FsToolSupport::escapesWorkspace(m_workspace, resolved.absolutePath, false))
        return FsToolSupport::failEscaped();

    // The local shared pointer keeps the backend alive until this call returns, even if the
    // workspace drops its own reference meanwhile.
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    if (!backendRef)
        return FsToolSupport::failBackendMissing();
    const FileStat stat = backendRef->stat(resolved.absolutePath);
    // Tested before the existence flag, so a stat that failed is reported as a failure and not as
    // a 404.
    if (!stat.errorCode.isEmpty())
        return FsToolSupport::failBackend(stat.errorCode, stat.errorMessage);
    // Nothing there; a dangling link is still an entry of its own.
    if (!stat.exists && stat.type == 0)
        return ToolResult::fail(404, QStringLiteral("not_found"), QStringLiteral("Path not found"));

    // Written from the owning root, so an extra folder itself reads "@extra/<name>" (the
    // resolver's form carries a trailing slash there); elsewhere it is the resolver's form.
    const QStringList roots = m_workspace->allRoots();
    const QString path
        = PathGuard::relativeUnderRoots(resolved.absolutePath, m_workspace->root(), roots);
    // The root passed is the one that owns the entry. Whether target_type is present in the result
    // then tells the code below that the target was judged inside that root.
    QJsonObject object
        = statObject(stat, path, FsToolSupport::escapeRoot(m_workspace, resolved.absolutePath));
    // Where a link inside leads, as a path the other calls take back.
    if (object.contains(QStringLiteral("target_type")) && !stat.linkTarget.isEmpty()
        && stat.targetType != 'N' && stat.targetType != 'L')
        object.insert(QStringLiteral("target_path"),
                      PathGuard::relativeUnderRoots(stat.linkTarget, m_workspace->root(), roots));
    return ToolResult::success(object);
}

// The link's text is reported in either case, but the type of its target only when that target
// lies inside the one root given. A null `escaped` is allowed.
QJsonObject FsStatTool::linkFacts(const FileStat &stat, const QString &root, bool *escaped)
{
    // An empty target counts as outside, so a link that cannot be traced reveals no more than its
    // text.
    const bool outside
        = stat.linkTarget.isEmpty() || !PathGuard::pathInsideRoot(stat.linkTarget, root);
    if (escaped)
        *escaped = outside;
    QJsonObject facts{{QStringLiteral("link_target"), stat.link.text}};
    if (!outside)
        facts.insert(QStringLiteral("target_type"), FsToolSupport::typeName(stat.targetType));
    return facts;
}

// Chooses for each key between the link's own facts in stat.link and those in stat itself. A link
// to a folder inside the root gives is_symlink and is_directory true and is_file false; if the
// same link led outside, is_directory would be false too and escaped_workspace true.
QJsonObject FsStatTool::statObject(const FileStat &stat, const QString &path, const QString &root)
{
    const bool link = stat.type == 'l' || stat.isSymlink;
    bool escaped = false;
    const QJsonObject facts = link ? linkFacts(stat, root, &escaped) : QJsonObject();
    // What a link leads to is told only from inside the roots.
    const bool behind = link && !escaped;
    // When the backend gives no type letter (0), the type falls back to folder or plain file by
    // the isDir flag.
    const char own = stat.type ? stat.type : stat.isDir ? 'd' : 'f';
    // The filesystem root has no last component, so its name is left empty here and reported as
    // "." below.
    const QString name = stat.path == QLatin1String("/") ? QString() : fileBackendName(stat.path);
    // May be invalid when no creation time is known; created_time is then null, not an empty
    // string.
    const QDateTime born = link ? stat.link.created : stat.created;

    QJsonObject object{
        {QStringLiteral("name"), name.isEmpty() ? QStringLiteral(".") : name},
        {QStringLiteral("path"), path},
        {QStringLiteral("type"), FsToolSupport::typeName(own)},
        {QStringLiteral("is_file"), link ? behind && stat.isFile : stat.isFile},
        {QStringLiteral("is_directory"), link ? behind && stat.isDir : stat.isDir},
        {QStringLiteral("is_symlink"), link},
        // A link's own size and times, as find and ls give them.
        {QStringLiteral("size"), link ? stat.link.size : stat.isDir ? qint64(0) : stat.size},
        {QStringLiteral("modified_time"), utcText(link ? stat.link.modified : stat.modified)},
        {QStringLiteral("permissions"), link ? stat.link.permissions : stat.permissions},
        {QStringLiteral("escaped_workspace"), escaped},
        {QStringLiteral("is_junction"), stat.isJunction},
        {QStringLiteral("created_time"), born.isValid() ? QJsonValue(utcText(born)) : QJsonValue()},
    };
    // Adds nothing for an entry that is not a link, as facts is then empty.
    for (auto it = facts.constBegin(); it != facts.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QString FsStatTool::permissionString(QFileDevice::Permissions permissions)
{
    // Runs in step with the letters below, index by index: flag 5 is ExeGroup and letter 5 is "x".
    // A change of order in one must be made in both.
    static const QFileDevice::Permission flags[9] = {
        QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner,
        QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup,
        QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther,
    };
    static const char letters[] = "rwxrwxrwx";
    // Starts with every place denied, so a flag that is not set needs no step of its own. Owner
    // read and write plus group read give "rw-r-----".
    QString out(9, QLatin1Char('-'));
    for (int i = 0; i < 9; ++i) {
        if (permissions.testFlag(flags[i]))
            out[i] = QLatin1Char(letters[i]);
    }
    return out;
}
