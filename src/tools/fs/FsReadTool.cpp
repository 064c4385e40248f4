/*
 * Reads a file from its beginning up to a byte limit and reports whether more was left. Staged
 * text is looked up first and, if there is some, answers the call without touching the backend.
 * Otherwise the backend's stat sorts out missing paths, directories and special files before the
 * content is read, and the bytes kept decide between text and Base64. Both routes take their limit
 * from readLimit.
 */
#include "tools/fs/FsReadTool.h"

#include "core/FileReadLimits.h"
#include "tools/ToolJsonSchema.h"
#include "tools/edit/StrReplaceEngine.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <limits>

namespace {

constexpr int kSchemaMaxBytes = int(FileReadLimits::kEditorOpenBytes);

// max_bytes as given: 262144 unless a whole number, raised to at least 1. No upper clamp:
// the schema's maximum is the registry's to enforce.
qint64 readLimit(const QJsonObject &arguments)
{
    const qint64 limit = arguments.value(QLatin1String("max_bytes"))
                             .toInteger(FsToolSupport::kExcerptBytes);
    // One byte more than the limit is read, so the limit must leave room for it.
    return qBound<qint64>(1, limit, std::numeric_limits<qint64>::max() - 1);
}

} // namespace

FsReadTool::FsReadTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites)
    : m_workspace(workspace)
    , m_pendingWrites(pendingWrites)
{
}

ToolDefinition FsReadTool::definition() const
{
    const QJsonObject properties{
        {QStringLiteral("path"), ToolJsonSchema::stringProp(QStringLiteral("File path inside the workspace"))},
        {QStringLiteral("max_bytes"),
         ToolJsonSchema::integerProp(QStringLiteral("Maximum bytes to return"), 1, kSchemaMaxBytes,
                                     true)},
    };
    return FsToolSupport::definition(
        {QStringLiteral("fs.read"), QStringLiteral("Read a file inside the workspace"),
         QStringLiteral("file"), QStringLiteral("fs.read"), QStringLiteral("read"), 30000, false},
        ToolJsonSchema::objectSchema(properties, {QStringLiteral("path")}, true));
}

ToolResult FsReadTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (auto refused = FsToolSupport::refuseNulInPaths(arguments))
        return *refused;
    // Blanks alone name nothing a caller means; any other path is taken as given.
    const QString path = arguments.value(QLatin1String("path")).toString();
    if (path.trimmed().isEmpty())
        return FsToolSupport::failPathRequired();
    if (!m_workspace)
        return FsToolSupport::failWorkspaceMissing();
    const PathResolveResult resolved = m_workspace->resolvePath(path);
    if (!resolved.ok)
        return FsToolSupport::failUnresolved(resolved);
    const qint64 limit = readLimit(arguments);

    if (m_pendingWrites && m_pendingWrites->has(resolved.absolutePath)) {
        const QString text = StrReplaceEngine::stripUtf8Bom(
            m_pendingWrites->contentIfStaged(resolved.absolutePath));
        // The limit counts UTF-8 bytes, so the text is encoded before it is measured and cut. A
        // cut through the middle of a character shows as U+FFFD at the end of `content`, while
        // `size` still gives the full length.
        const QByteArray bytes = text.toUtf8();
        const bool truncated = bytes.size() > limit;
        return ToolResult::success({
            {QStringLiteral("path"), resolved.relativePath},
            {QStringLiteral("size"), qint64(bytes.size())},
            {QStringLiteral("truncated"), truncated},
            {QStringLiteral("encoding"), QStringLiteral("utf-8")},
            {QStringLiteral("content"),
             QString::fromUtf8(truncated ? bytes.left(limit) : bytes)},
            {QStringLiteral("staged"), true},
        });
    }

    // Holding the shared pointer keeps `backend` valid until the call returns.
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return FsToolSupport::failBackendMissing();
    // Looked up before reading, to tell the kinds of failure apart and to have the full size for
    // the result.
    const FileStat st = backend->stat(resolved.absolutePath);
    if (!st.exists) {
        return ToolResult::fail(404, QStringLiteral("file_not_found"),
                                QStringLiteral("File not found: %1").arg(resolved.relativePath));
    }
    // Special files are sorted out first, so what fails the next test can only be a directory.
    if (!st.isFile && !st.isDir)
        return FsToolSupport::failNotRegular(resolved.relativePath);
    if (!st.isFile) {
        return ToolResult::fail(
            400, QStringLiteral("not_file"),
            QStringLiteral("Path is a directory, not a file: %1. Use Glob/Grep/LS for "
                           "directories; Read requires a file path.")
                .arg(resolved.relativePath));
    }
    // The extra byte tells a file that just fits from a longer one. With a limit of 100, a
    // 101-byte file returns 101 bytes and counts as truncated; a 100-byte file returns 100 with
    // eof and doesn't.
    const FileIoResult read = backend->read(resolved.absolutePath, 0, limit + 1);
    if (!read.ok)
        return FsToolSupport::failBackend(read.errorCode, read.errorMessage);
    // A backend that holds back part of the file (a host hands back at most its own read
    // limit) says so by not reaching the end.
    const bool truncated = read.data.size() > limit || (read.data.size() == limit && !read.eof);
    // Drops the extra byte again, so the tests below judge exactly what the caller gets.
    const QByteArray kept = read.data.size() > limit ? read.data.left(limit) : read.data;
    // Comes before looksBinary so that a UTF-16 file is reported as an encoding problem and not
    // returned as Base64.
    if (StrReplaceEngine::hasNonUtf8Bom(kept)) {
        return ToolResult::fail(
            400, QStringLiteral("encoding_error"),
            QStringLiteral("File is not UTF-8 (UTF-16 BOM detected). Re-save as UTF-8 and retry."));
    }
    const bool binary = FsToolSupport::looksBinary(kept);
    // `size` is the size of the file, not of the content returned. The limit applies to raw bytes,
    // so Base64 content can be longer than it: 300 bytes become 400 characters.
    return ToolResult::success({
        {QStringLiteral("path"), resolved.relativePath},
        {QStringLiteral("size"), st.size},
        {QStringLiteral("truncated"), truncated},
        {QStringLiteral("encoding"), binary ? QStringLiteral("base64") : QStringLiteral("utf-8")},
        {QStringLiteral("content"),
         binary ? QString::fromLatin1(kept.toBase64()) : FsToolSupport::decodeUtf8Lenient(kept)},
    });
}
