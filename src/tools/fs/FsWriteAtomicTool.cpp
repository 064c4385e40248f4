/*
 * Replaces or creates one workspace file through an atomic backend write. A call is checked,
 * resolved and tested for escaping its root, and then takes one of two ways: it is handed to a
 * temporary FsWriteTool for staging, or it is written at once. After a direct write the path's
 * staged entry is cleared, the ledger is told, the written event goes out and the change is
 * attached to the answer. These follow-up steps run only once the write has succeeded.
 */
#include "tools/fs/FsWriteAtomicTool.h"

#include "settings/PrefRuntime.h"
#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsChangeReport.h"
#include "tools/fs/FsToolSupport.h"
#include "tools/fs/FsWriteTool.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

FsWriteAtomicTool::FsWriteAtomicTool(WorkspaceService *workspace, EventBus *bus,
                                     PendingWritesStore *pendingWrites, AgentChangeLedger *changes)
    : m_workspace(workspace)
    , m_bus(bus)
    , m_pendingWrites(pendingWrites)
    , m_changes(changes)
{
}

ToolDefinition FsWriteAtomicTool::definition() const
{
    // This input schema is closed, so the alias "contents" and the ignored "apply" have to be
    // declared here to be accepted at all.
    const QJsonObject properties{
        {QStringLiteral("path"), ToolJsonSchema::stringProp(QStringLiteral("File path inside the workspace"))},
        {QStringLiteral("content"), ToolJsonSchema::stringProp(QStringLiteral("UTF-8 file content"))},
        {QStringLiteral("contents"),
         ToolJsonSchema::stringProp(QStringLiteral("Alias for content (Write tool naming)"))},
        {QStringLiteral("apply"),
         ToolJsonSchema::booleanProp(
             QStringLiteral("Ignored on atomic write; accepted for Write compatibility"))},
    };
    // The output schema stays open because answers carry more than these fields: "atomic" after a
    // direct write, "staged" and "applied" when FsWriteTool answers. Only "path" and
    // "bytes_written" are required, being the fields both kinds of answer share.
    const QJsonObject outputProperties{
        {QStringLiteral("path"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}},
        {QStringLiteral("bytes_written"), QJsonObject{{QStringLiteral("type"), QStringLiteral("integer")}}},
        {QStringLiteral("replaced"), QJsonObject{{QStringLiteral("type"), QStringLiteral("boolean")}}},
        {QStringLiteral("created"), QJsonObject{{QStringLiteral("type"), QStringLiteral("boolean")}}},
    };
    return FsToolSupport::definition(
        {QStringLiteral("fs.write_atomic"),
         QStringLiteral("Write a UTF-8 file using QSaveFile so the target is replaced only after "
                        "a successful flush. Best-effort atomicity on the same volume; not a "
                        "crash-proof transaction on every filesystem."),
         QStringLiteral("file"), QStringLiteral("fs.write"), QStringLiteral("write"), 30000, true},
        ToolJsonSchema::objectSchema(properties, {QStringLiteral("path"), QStringLiteral("content")},
                                     false),
        ToolJsonSchema::objectSchema(outputProperties,
                                     {QStringLiteral("path"), QStringLiteral("bytes_written")}, true));
}

ToolResult FsWriteAtomicTool::execute(const QJsonObject &arguments,
                                      const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (auto refused = FsToolSupport::refuseNulInPaths(arguments))
        return *refused;
    if (!m_workspace)
        return FsToolSupport::failWorkspaceMissing();
    // No blank check: an empty path resolves to the root and is refused as a directory.
    const QString path = arguments.value(QLatin1String("path")).toString();
    const PathResolveResult resolved = m_workspace->resolvePath(path);
    if (!resolved.ok)
        return FsToolSupport::failResolved(resolved);
    const QString &absolute = resolved.absolutePath;
    // Judged against the root that owns the path, so extra folders can be written too.
    if (FsToolSupport::escapesWorkspace(m_workspace, absolute, true))
        return FsToolSupport::failEscaped();
    // The shared pointer keeps the backend alive until the call ends, even if the workspace swaps
    // its backend meanwhile; the raw pointer is only valid beside it.
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return FsToolSupport::failBackendMissing();

    const FileStat before = backend->stat(absolute);
    // Anything but an existing regular file counts as not replaced. A directory also lands here
    // and is refused later by atomicWriteFile.
    const bool replaced = before.exists && before.isFile;

    // The alias is used when "content" is missing, empty or not a string: "content" "" with
    // "contents" "abc" gives "abc". If both are empty, an empty file is written.
    QString text = arguments.value(QLatin1String("content")).toString();
    if (text.isEmpty() && arguments.contains(QLatin1String("contents")))
        text = arguments.value(QLatin1String("contents")).toString();
    // While automatic apply is off, what the agent writes waits for the user's review, the
    // same as fs.write stages it.
    if (m_pendingWrites && !PrefRuntime::autoApplyWrites() && !context.userStarted) {
        // The arguments are rebuilt with the alias already merged, as FsWriteTool reads only
        // "content", and without "apply", so the caller's value has no effect. The answer then has
        // the form of fs.write.
        FsWriteTool staging(m_workspace, m_bus, m_pendingWrites, m_changes);
        return staging.execute(QJsonObject{{QStringLiteral("path"), path},
                                           {QStringLiteral("content"), text}},
                               context);
    }
    const QByteArray bytes = text.toUtf8(); // a leading byte-order mark is written as given

    // The old state must be taken before the write, since the old content is gone afterwards. A
    // new file has nothing to read and gets an absent state.
    const AgentFileState disk = replaced
        ? FsChangeReport::before(m_changes, context, absolute, resolved.relativePath)
        : AgentFileState::absent(absolute, resolved.relativePath);
    // A failed write returns here, leaving the staged entry, the ledger and the bus untouched.
    ToolResult written = FsToolSupport::atomicWriteFile(backend, absolute, bytes, context);
    if (!written.ok)
        return written;
    if (m_pendingWrites)
        m_pendingWrites->clear(absolute);
    FsChangeReport::written(m_changes, context, disk);

    // The size counts UTF-8 bytes, not characters: a lone "é" is reported as 2.
    FsToolSupport::publishWritten(m_bus, resolved.relativePath, absolute, bytes.size(), !replaced);
    ToolResult result = ToolResult::success(
        QJsonObject{
            {QStringLiteral("path"), resolved.relativePath},
            {QStringLiteral("bytes_written"), bytes.size()},
            {QStringLiteral("replaced"), replaced},
            {QStringLiteral("created"), !replaced},
            {QStringLiteral("atomic"), true},
        },
        200);
    // An existing file whose old state is unknown gets no change report, because there is no old
    // text to show. A new file is always reported, and its old text is never flagged as
    // incomplete.
    if (!replaced || disk.known) {
        FsChangeReport::attach(
            &result, {FsChangeReport::fileChange(replaced ? QStringLiteral("modified")
                                                          : QStringLiteral("created"),
                                                 resolved.relativePath, absolute,
                                                 FsChangeReport::textOf(disk), text,
                                                 replaced && !disk.whole)});
    }
    return result;
}
