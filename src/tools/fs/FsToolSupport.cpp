/*
 * Holds the steps the fs tools share between receiving JSON arguments and returning a ToolResult.
 * A path argument is checked for NUL, resolved with its last component left unfollowed, and judged
 * against its owning root before a backend sees it; each stage has a matching failure helper, so
 * equal faults get equal codes. Writing, checkpointing and announcing a write are separate calls,
 * and the tool has to put them in order. The functions keep no state of their own, and the one
 * thing reached globally is the checkpoint sink.
 */
#include "tools/fs/FsToolSupport.h"

#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "tools/ToolHost.h"
#include "tools/ToolJsonSchema.h"
#include "workspace/FileOperationsService.h"
#include "workspace/IFileBackend.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceService.h"

#include <QByteArrayView>
#include <QDir>
#include <QJsonArray>

#include <cmath>
#include <limits>

namespace FsToolSupport {

// The row carries what differs between tools; version 1 and the "fs" workspace capability are
// fixed here for all that use it. Each tool gets exactly one permission and one capability.
ToolDefinition definition(const ToolRow &row, const QJsonObject &inputSchema,
                          const QJsonObject &outputSchema)
{
    ToolDefinition def;
    def.name = row.name;
    def.description = row.description;
    def.version = 1;
    def.category = row.category;
    def.inputSchema = inputSchema;
    def.outputSchema = outputSchema;
    def.requiredPermissions = {row.permission};
    def.capabilities = {row.capability};
    def.requiredWorkspaceCapabilities = {QStringLiteral("fs")};
    def.defaultTimeoutMs = row.timeoutMs;
    def.supportsCancellation = row.supportsCancellation;
    return def;
}

// An absent key and a value of another type both give an empty string, so the caller must test for
// emptiness. The text is not trimmed, because blanks can belong to a name.
QString requiredPath(const QJsonObject &arguments, const QString &key)
{
    const QJsonValue value = arguments.value(key);
    return value.isString() ? value.toString() : QString();
}

// Gives 404 for the two codes that mean a missing path and 400 for the rest, keeping the
// resolver's code and message.
ToolResult failResolved(const PathResolveResult &resolved)
{
    const bool missing = resolved.errorCode == QLatin1String("path_not_found")
                         || resolved.errorCode == QLatin1String("not_found");
    return ToolResult::fail(missing ? 404 : 400, resolved.errorCode, resolved.errorMessage);
}

// Unlike failResolved, stays at 400 even when the path is missing.
ToolResult failUnresolved(const PathResolveResult &resolved)
{
    return ToolResult::fail(400, resolved.errorCode, resolved.errorMessage);
}

ToolResult failEscaped()
{
    return ToolResult::fail(400, QStringLiteral("path_outside_workspace"),
                            QStringLiteral("Path escapes the workspace root"));
}

ToolResult failPathRequired()
{
    return ToolResult::fail(400, QStringLiteral("invalid_path"), QStringLiteral("path is required"));
}

ToolResult failWorkspaceMissing()
{
    return ToolResult::fail(500, QStringLiteral("unavailable"), QStringLiteral("Workspace missing"));
}

ToolResult failBackendMissing()
{
    return ToolResult::fail(500, QStringLiteral("unavailable"),
                            QStringLiteral("File backend missing"));
}

ToolResult failBackend(const QString &code, const QString &message)
{
    // Refusals of the path itself are the caller's to mend, not a fault of the disk.
    const bool refused = code == QLatin1String("not_regular_file")
                         || code == QLatin1String("path_outside_workspace")
                         || code == QLatin1String("invalid_path");
    // For example, "not_regular_file" gives 400, an unlisted code gives 500, and an empty code
    // gives 500 under the name "io_error", so a failure is never sent without a code.
    return ToolResult::fail(refused ? 400 : 500, code.isEmpty() ? QStringLiteral("io_error") : code,
                            message);
}

ToolResult failNotRegular(const QString &path)
{
    return ToolResult::fail(400, QStringLiteral("not_regular_file"),
                            QStringLiteral("'%1' is not a regular file").arg(path));
}

// Turns the root's "." into an empty string and leaves other text as it is.
QString posixRelative(const QString &path)
{
    // A backslash is a byte of a name here, never a separator.
    return path == QLatin1String(".") ? QString() : path;
}

namespace {

// The entry named by `text` (not trimmed): its folder resolved, its own name kept.
PathResolveResult entryOf(const WorkspaceService *workspace, const QString &text)
{
    // Cleans the text alone without looking at the disk: "a/link/../b" becomes "a/b", whatever the
    // link points to.
    const QString cleaned = QDir::cleanPath(text);
    // Splits at the last slash: "docs/a.txt" gives folder "docs" and name "a.txt", while a bare
    // "a.txt" gets the folder ".".
    const qsizetype slash = cleaned.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? cleaned : cleaned.mid(slash + 1);
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/")
                                                                         : cleaned.left(slash);
    // The root, an extra folder itself and climbs are the resolver's to answer.
    // The resolver takes "/" for the root, so a name right below "/" is its to answer too.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || folder == QLatin1String("@extra") || folder == QLatin1String("/"))
        return workspace->resolvePath(text);
    // Only the folder goes through the resolver. Resolving the whole text could follow a link in
    // the last component, and the caller would then describe its target.
    PathResolveResult parent = workspace->resolvePath(folder);
    if (!parent.ok) {
        // A root itself lies in a folder outside the roots: the resolver answers for it.
        const PathResolveResult whole = workspace->resolvePath(text);
        // The exact match with a root limits this exception. For a root "/w/proj" the folder "/w"
        // fails but the whole path is accepted; any other path keeps the error of its folder.
        if (whole.ok && workspace->allRoots().contains(whole.absolutePath))
            return whole;
        return parent;
    }
    const std::shared_ptr<IFileBackend> backend = workspace->fileBackendRef();
    // A parent that is a plain file is answered like a missing one, which failResolved turns into
    // 404. With no backend the test is skipped. Whether the entry itself exists is not asked here;
    // that is left to the caller.
    if (backend && !backend->isDirectory(parent.absolutePath)) {
        PathResolveResult missing;
        missing.errorCode = QStringLiteral("path_not_found");
        missing.errorMessage = QStringLiteral("Parent directory does not exist");
        return missing;
    }
    // Copied from the parent so that its success flag and other fields carry over; only the two
    // paths are replaced.
    PathResolveResult entry = parent;
    // A parent of "/" already ends in the separator, and joining with another would give "//name".
    entry.absolutePath = parent.absolutePath == QLatin1String("/")
                             ? QLatin1Char('/') + name
                             : parent.absolutePath + QLatin1Char('/') + name;
    // Three forms are joined: an empty parent gives "x", "@extra/lib/" gives "@extra/lib/x"
    // without a doubled slash, and "src" gives "src/x".
    const QString &above = parent.relativePath;
    entry.relativePath = above.isEmpty() ? name
                         : above.endsWith(QLatin1Char('/')) ? above + name
                                                           : above + QLatin1Char('/') + name;
    return entry;
}

} // namespace

// Chooses between keeping the last component and following it. "link" names the link itself, while
// "link/" and "link/." go to the resolver, as does text with a NUL. Blanks alone mean the root,
// but " a" keeps its leading blank.
PathResolveResult resolveEntry(const WorkspaceService *workspace, const QString &path)
{
    if (!workspace) {
        PathResolveResult none;
        none.errorCode = QStringLiteral("unavailable");
        none.errorMessage = QStringLiteral("Workspace missing");
        return none;
    }
    // No path (nothing, or blanks alone) names the root; so do "." and "/". Any other path
    // is taken as given: blanks are bytes of a name.
    if (path.trimmed().isEmpty())
        return workspace->resolvePath(QString());
    // A trailing "/" names a folder, reached through a link as the system reaches it: the
    // resolver follows it and refuses anything else.
    if (path.contains(QChar(0)) || path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1String("/.")))
        return workspace->resolvePath(path);
    return entryOf(workspace, path);
}

QString typeName(char letter)
{
    return fileTypeName(letter);
}

// An empty result means that no root owns the path or that there is no workspace; escapesWorkspace
// relies on this.
QString escapeRoot(const WorkspaceService *workspace, const QString &absolutePath)
{
    if (!workspace)
        return QString();
    return PathGuard::owningRoot(absolutePath, workspace->allRoots());
}

// Answers true when no owner is found, so a null workspace or a foreign path is refused. With
// `checkLast` false the last component may itself be a link leading out, which fs.stat needs in
// order to describe such a link.
bool escapesWorkspace(const WorkspaceService *workspace, const QString &absolutePath,
                      bool checkLast)
{
    const QString root = escapeRoot(workspace, absolutePath);
    if (root.isEmpty())
        return true;
    return PathGuard::crossesEscapingLink(absolutePath, root, checkLast);
}

// Hands the sink content the caller has already loaded, so the file is not read again here. With
// no sink installed nothing is captured and no error is raised.
void checkpointLoadedContent(const QJsonObject &arguments, const ToolExecutionContext &context,
                             const QString &absolutePath, const QString &workspacePath,
                             const QByteArray &bytes, bool existed)
{
    // The conversation and task ids come from the context, so the arguments play no part.
    Q_UNUSED(arguments);
    if (IToolCheckpointSink *sink = ToolHost::checkpointSink())
        sink->captureResolvedContent(context.conversationId.trimmed(), context.taskId.trimmed(),
                                     absolutePath, workspacePath, bytes, existed);
}

// The event always says the write was atomic, so this should follow only a successful write of
// that kind, such as one by atomicWriteFile. That function does not publish by itself.
void publishWritten(EventBus *bus, const QString &workspacePath, const QString &absolutePath,
                    qint64 bytesWritten, bool created)
{
    if (!bus)
        return;
    bus->publish(QString::fromLatin1(EventTypes::WorkspaceFileWritten), QString(),
                 QJsonObject{
                     {QStringLiteral("path"), workspacePath},
                     {QStringLiteral("absolute_path"), absolutePath},
                     {QStringLiteral("bytes_written"), bytesWritten},
                     {QStringLiteral("created"), created},
                     {QStringLiteral("atomic"), true},
                 });
}

// Expects an absolute path that the caller has already resolved and judged, since no workspace
// check is made here. Only an existing folder is refused up front; a path with nothing there goes
// on to the write.
ToolResult atomicWriteFile(IFileBackend *backend, const QString &absolutePath,
                           const QByteArray &bytes, const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (!backend)
        return failBackendMissing();
    const FileStat st = backend->stat(absolutePath);
    if (st.exists && st.isDir) {
        return ToolResult::fail(400, QStringLiteral("is_directory"),
                                QStringLiteral("Cannot write to a directory path"));
    }
    // Asked again because the stat may have taken time, and this is the last point where stopping
    // leaves the file untouched. There is no check after the write, so a finished write is not
    // reported as aborted.
    if (toolShouldAbort(context, &aborted))
        return aborted;
    const FileIoResult written = backend->write(absolutePath, bytes, IFileBackend::WriteMode::Atomic);
    if (!written.ok)
        return failBackend(written.errorCode, written.errorMessage);
    return ToolResult::success(QJsonObject(), 200);
}

// One NUL within the probed start marks the content as binary; a later one goes unseen. Empty
// content counts as text, and UTF-16 text with ASCII letters counts as binary.
bool looksBinary(const QByteArray &bytes)
{
    const qsizetype probe = qMin<qsizetype>(bytes.size(), kBinaryProbeBytes);
    return bytes.left(probe).contains('\0');
}

QString decodeUtf8Lenient(const QByteArray &bytes)
{
    QByteArrayView view(bytes);
    // The view skips the three bytes of the mark without copying the rest.
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    // Invalid sequences, and one cut at the end, come back as U+FFFD.
    QString text = QString::fromUtf8(view);
    // Removes a mark still at the front after decoding, and at most one.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// The limit counts raw bytes, including a leading byte order mark, so content of exactly
// kExcerptBytes is not truncated. A cut through a multi-byte character leaves U+FFFD at the end of
// the text.
TextExcerpt excerpt(const QByteArray &bytes)
{
    TextExcerpt out;
    out.truncated = bytes.size() > kExcerptBytes;
    out.text = decodeUtf8Lenient(out.truncated ? bytes.left(kExcerptBytes) : bytes);
    return out;
}

// Accepts whole numbers only: 3.0 gives 3, while 3.5 and the string "3" give nothing. The value
// passes through a double, so it is exact only up to 2^53 in size.
std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Infinity equals its own truncation, so the finite test is what stops it from being taken for
    // a whole number.
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    // Both limits are tested before the cast, because converting a double outside the range of
    // qint64 is undefined behaviour.
    if (number >= kLimit)
        return std::numeric_limits<qint64>::max();
    // Strictly less, since -2^63 itself fits in a qint64 and is cast normally.
    if (number < -kLimit)
        return std::numeric_limits<qint64>::min();
    return qint64(number);
}

// "to" wins unless it is blank, missing or not a string: a "to" of two blanks with a "dest" of "b"
// gives "b". The result is untrimmed and may be empty, which the caller must test.
QString destPath(const QJsonObject &arguments)
{
    const QString to = requiredPath(arguments, QStringLiteral("to"));
    return to.trimmed().isEmpty() ? requiredPath(arguments, QStringLiteral("dest")) : to;
}

// Only "not_found" becomes 404; every other failure of a file operation is a 400.
ToolResult fromFileOp(const FileOpResult &result)
{
    if (result.ok)
        return ToolResult::success(result.toJson(), 200);
    const int status = result.errorCode == QLatin1String("not_found") ? 404 : 400;
    return ToolResult::fail(status, result.errorCode, result.errorMessage);
}

// Only path is marked required, because the destination may come under either name. runFileOp
// enforces that one of them is filled.
QJsonObject sourceAndDestSchema(bool withUnique)
{
    QJsonObject properties{
        {QStringLiteral("path"), ToolJsonSchema::stringProp(QStringLiteral("Source path"))},
        {QStringLiteral("to"), ToolJsonSchema::stringProp(QStringLiteral("Destination path"))},
        {QStringLiteral("dest"), ToolJsonSchema::stringProp(QStringLiteral("Alias of to"))},
    };
    if (withUnique)
        properties.insert(QStringLiteral("unique"),
                          ToolJsonSchema::booleanProp(
                              QStringLiteral("If true, pick a unique name on conflict")));
    return ToolJsonSchema::objectSchema(properties, {QStringLiteral("path")}, true);
}

// Runs the checks in order and invokes `call` at most once, after all have passed. For operations
// on a single path `to` reaches the callback empty. Blankness is judged on trimmed copies, but the
// callback gets the text as sent, not yet resolved.
ToolResult runFileOp(FileOperationsService *operations, const QJsonObject &arguments,
                     const ToolExecutionContext &context, FileOpPaths paths,
                     const FileOpCall &call)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (auto refused = refuseNulInPaths(arguments))
        return *refused;
    const QString path = requiredPath(arguments, QStringLiteral("path"));
    QString to;
    if (paths == FileOpPaths::PathAndDest) {
        to = destPath(arguments);
        if (path.trimmed().isEmpty() || to.trimmed().isEmpty())
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("path and to are required"));
    } else if (path.trimmed().isEmpty()) {
        return failPathRequired();
    }
    if (!operations)
        return ToolResult::fail(500, QStringLiteral("unavailable"),
                                QStringLiteral("File operations missing"));
    return fromFileOp(call(*operations, path, to));
}

// An empty optional means that no NUL was found and the caller may go on. The first offending key
// is named in the error, so a NUL in the second patch reports "patches[1].path".
std::optional<ToolResult> refuseNulInPaths(const QJsonObject &arguments)
{
    // Values that are not strings pass, since requiredPath later reads them as empty.
    const auto holdsNul = [](const QJsonValue &value) {
        return value.isString() && value.toString().contains(QChar(0));
    };
    const auto refuse = [](const QString &key) {
        return ToolResult::fail(400, QStringLiteral("invalid_path"),
                                QStringLiteral("'%1' must not contain a NUL character").arg(key));
    };
    // A tool that takes a path under another key is covered only once that key is added here.
    for (const char *key : {"path", "to", "dest"}) {
        if (holdsNul(arguments.value(QLatin1String(key))))
            return refuse(QLatin1String(key));
    }
    // A missing or non-array value becomes an empty array, so the loop does not run; an element
    // that is not an object has no path to test and passes.
    const QJsonArray patches = arguments.value(QLatin1String("patches")).toArray();
    for (qsizetype i = 0; i < patches.size(); ++i) {
        if (holdsNul(patches.at(i).toObject().value(QLatin1String("path"))))
            return refuse(QStringLiteral("patches[%1].path").arg(i));
    }
    return std::nullopt;
}

// Only a JSON true counts: the string "true", the number 1 and an absent key all give false.
bool booleanFlag(const QJsonObject &arguments, const QString &key)
{
    const QJsonValue value = arguments.value(key);
    return value.isBool() && value.toBool();
}

} // namespace FsToolSupport
