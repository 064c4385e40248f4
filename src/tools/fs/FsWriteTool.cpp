/*
 * Writes a text file to disk at once or stages it in the pending-writes store for review. Both
 * ways share the same preparation: the path is checked and resolved, the original content is
 * determined, and the new text is encoded and excerpted. Two views of the old content are kept
 * apart: the original is the state before the first unreviewed write and goes into the event and
 * the staged record, while the replaced text is what this call supersedes and goes into the change
 * report. The store or the disk is updated before the event is published and the answer built.
 */
#include "tools/fs/FsWriteTool.h"

#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "settings/PrefRuntime.h"
#include "tools/ToolJsonSchema.h"
#include "tools/ToolSecrets.h"
#include "tools/edit/StrReplaceEngine.h"
#include "tools/fs/FsChangeReport.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QCryptographicHash>

namespace {

// What the file held before this call's write, as the review and the event see it.
struct Original
{
    QString text;       // full text for a staged record; "<binary>" when not text
    // Tells a real marker from a file whose text happens to be the same words, so a staged record
    // passes it on beside the text.
    bool binary = false;
    QString sha256;     // of the bytes read; empty for a new file or an unreadable one
    // Stays true across later staged writes of the same path until the entry is cleared.
    bool created = false;
    // For an applied write without a staged predecessor this is the only content filled in; text
    // and sha256 stay empty.
    FsToolSupport::TextExcerpt excerpt;
};

FsToolSupport::TextExcerpt excerptOfText(const QString &text, bool binary)
{
    // The marker stands for the whole content, so it is never reported as truncated.
    if (binary)
        return {QString::fromLatin1(FsToolSupport::kBinaryMarker), false};
    // Encoded again because the cap counts bytes, not characters.
    return FsToolSupport::excerpt(text.toUtf8());
}

// An existing file read for an applied write: only the excerpt matters, so no more than
// one byte past the cap is read.
Original excerptFromDisk(IFileBackend *backend, const QString &absolutePath)
{
    Original original;
    // The extra byte is what reveals a cut: a file of 262144 bytes comes back whole and is not
    // truncated, while one of 300000 bytes yields 262145 and is.
    const FileIoResult read = backend->read(absolutePath, 0, FsToolSupport::kExcerptBytes + 1);
    if (!read.ok)
        return original; // an unreadable old file is shown as empty, not an error
    // The binary case sets its truncated flag by hand, since the marker replaces the content
    // before excerpt() could measure it.
    original.excerpt = FsToolSupport::looksBinary(read.data.left(FsToolSupport::kExcerptBytes))
        ? FsToolSupport::TextExcerpt{QString::fromLatin1(FsToolSupport::kBinaryMarker),
                                     read.data.size() > FsToolSupport::kExcerptBytes}
        : FsToolSupport::excerpt(read.data);
    return original;
}

// An existing file read for a first staged write: the review diffs against the whole
// original, so it is read whole; text only when it decodes strictly.
Original wholeFromDisk(IFileBackend *backend, const QString &absolutePath)
{
    Original original;
    const FileIoResult read = backend->read(absolutePath, 0, -1);
    if (!read.ok)
        return original;
    // Hashed over the raw bytes before any decoding, so the hash still identifies a file that is
    // shown only as the marker.
    original.sha256 = QString::fromLatin1(
        QCryptographicHash::hash(read.data, QCryptographicHash::Sha256).toHex());
    QString error;
    QString text;
    if (!FsToolSupport::looksBinary(read.data))
        text = StrReplaceEngine::decodeUtf8WorkspaceBytes(read.data, &error);
    // Two tests are needed: a zero byte is looked for only in the first 8192 bytes, and strict
    // decoding catches the rest. The bytes 61 FF hold no zero, but FF is invalid UTF-8, so they
    // count as binary.
    original.binary = FsToolSupport::looksBinary(read.data) || !error.isEmpty();
    original.text = original.binary ? QString::fromLatin1(FsToolSupport::kBinaryMarker) : text;
    original.excerpt = excerptOfText(original.text, original.binary);
    return original;
}

} // namespace

FsWriteTool::FsWriteTool(WorkspaceService *workspace, EventBus *bus,
                         PendingWritesStore *pendingWrites, AgentChangeLedger *changes)
    : m_workspace(workspace)
    , m_bus(bus)
    , m_pendingWrites(pendingWrites)
    , m_changes(changes)
{
}

ToolDefinition FsWriteTool::definition() const
{
    const QJsonObject properties{
        {QStringLiteral("path"), ToolJsonSchema::stringProp(QStringLiteral("File path inside the workspace"))},
        {QStringLiteral("content"), ToolJsonSchema::stringProp(QStringLiteral("UTF-8 file content"))},
        {QStringLiteral("apply"),
         ToolJsonSchema::booleanProp(
             QStringLiteral("If true, write to disk at once even while automatic apply is off; "
                           "if false, stage the write for review"))},
    };
    // Unlike fs.write_atomic, the input schema is open and there is no output schema.
    return FsToolSupport::definition(
        {QStringLiteral("fs.write"),
         QStringLiteral("Write a UTF-8 text file inside the workspace. Writes to disk at once "
                        "while automatic apply of agent writes is on (the default); while it is "
                        "off, the write is staged for Accept unless apply=true. apply=false always "
                        "stages."),
         QStringLiteral("file"), QStringLiteral("fs.write"), QStringLiteral("write"), 30000, false},
        ToolJsonSchema::objectSchema(properties, {QStringLiteral("path"), QStringLiteral("content")},
                                     true));
}

ToolResult FsWriteTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (auto refused = FsToolSupport::refuseNulInPaths(arguments))
        return *refused;
    const QString path = arguments.value(QLatin1String("path")).toString();
    // Trimming serves this test alone; the path is resolved with its blanks intact.
    if (path.trimmed().isEmpty())
        return FsToolSupport::failPathRequired();
    // Presence is what counts: an empty string is valid content.
    if (!arguments.contains(QLatin1String("content"))) {
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("content is required"));
    }
    if (!m_workspace)
        return FsToolSupport::failWorkspaceMissing();
    const PathResolveResult resolved = m_workspace->resolvePath(path);
    if (!resolved.ok)
        return FsToolSupport::failUnresolved(resolved);
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return FsToolSupport::failBackendMissing();
    const QString &absolute = resolved.absolutePath;

    // A directory is refused before anything is read, staged or written.
    const FileStat first = backend->stat(absolute);
    if (first.exists && first.isDir) {
        return ToolResult::fail(400, QStringLiteral("is_directory"),
                                QStringLiteral("Cannot write to a directory path"));
    }

    // Without a store there is nowhere to stage, so the write is applied even when the caller
    // passes apply=false.
    const bool apply
        = !m_pendingWrites || PrefRuntime::shouldApplyWriteNow(arguments, context.userStarted);
    const bool hasStaged = m_pendingWrites && m_pendingWrites->has(absolute);

    // The original: a staged predecessor's, carried forward so the review always runs from
    // the state before the first unreviewed write; else what the disk holds now.
    Original original;
    if (hasStaged) {
        // The stored original is reused and the disk is not read. If the disk held "A" and "B" is
        // staged, staging "C" keeps "A" as the original.
        const PendingWrite previous = m_pendingWrites->get(absolute);
        original.text = previous.beforeText;
        original.binary = previous.beforeBinary;
        original.sha256 = previous.beforeSha256;
        original.created = previous.created;
        original.excerpt = excerptOfText(original.text, original.binary);
    } else {
        const FileStat second = backend->stat(absolute);
        if (second.exists && second.isFile) {
            // An applied write needs only the capped excerpt; a staged one needs the full text and
            // hash for its record.
            original = apply ? excerptFromDisk(backend, absolute) : wholeFromDisk(backend, absolute);
        } else {
            original.created = true;
        }
    }
    // Either source is enough: a staged new file stays "created" on later writes, and so does a
    // path whose file was missing at the first stat although its staged record says it existed.
    const bool created = original.created || !first.exists;

    // A leading byte-order mark is dropped before encoding, so it counts neither in bytes_written
    // nor in the excerpt. fs.write_atomic keeps it.
    const QString content = StrReplaceEngine::stripUtf8Bom(
        arguments.value(QLatin1String("content")).toString());
    const QByteArray bytes = content.toUtf8();
    const FsToolSupport::TextExcerpt after = FsToolSupport::excerpt(bytes);

    // Shared by both outcomes. "before" is the original's excerpt, so after a staged predecessor
    // it can differ from the old text in the answer.
    const auto publish = [&](const char *type, bool staged) {
        if (!m_bus)
            return;
        m_bus->publish(QString::fromLatin1(type), QString(),
                       redactFileEventPayload(QJsonObject{
                           {QStringLiteral("path"), resolved.relativePath},
                           {QStringLiteral("absolute_path"), absolute},
                           {QStringLiteral("before"), original.excerpt.text},
                           {QStringLiteral("after"), after.text},
                           {QStringLiteral("before_truncated"), original.excerpt.truncated},
                           {QStringLiteral("after_truncated"), after.truncated},
                           {QStringLiteral("bytes_written"), qint64(bytes.size())},
                           {QStringLiteral("created"), created},
                           {QStringLiteral("staged"), staged},
                       }));
    };
    // What this call changed, from the text it replaced (a staged predecessor's) to its own.
    const AgentFileState disk
        = apply ? FsChangeReport::before(m_changes, context, absolute, resolved.relativePath)
                : AgentFileState();
    // Starts from the excerpt, which remains in use only for an applied write with no staged
    // predecessor and no known ledger state. The better sources below are tried in order.
    QString replaced = original.excerpt.text;
    bool large = original.excerpt.truncated;
    if (hasStaged) {
        // Staged text comes first because the disk does not hold it: with "A" on disk and "B"
        // staged, writing "C" reports a change from "B" to "C". It must be read before the store
        // is cleared or restaged below.
        replaced = m_pendingWrites->contentIfStaged(absolute);
        large = false;
    } else if (disk.known) {
        replaced = FsChangeReport::textOf(disk);
        large = !disk.whole;
    } else if (!apply) {
        replaced = original.text;
        large = false;
    }
    const auto answer = [&](bool staged) {
        ToolResult result = ToolResult::success({
            {QStringLiteral("path"), resolved.relativePath},
            {QStringLiteral("bytes_written"), qint64(bytes.size())},
            {QStringLiteral("staged"), staged},
            {QStringLiteral("applied"), !staged},
            {QStringLiteral("created"), created},
        });
        // For a created file the old text is empty even when a staged version is being superseded:
        // a new file staged as "B" and then "C" is reported as created with "C".
        FsChangeReport::attach(
            &result, {FsChangeReport::fileChange(created ? QStringLiteral("created")
                                                         : QStringLiteral("modified"),
                                                 resolved.relativePath, absolute,
                                                 created ? QString() : replaced, content,
                                                 !created && large)});
        return result;
    };

    if (apply) {
        // On failure the call ends before the store is cleared, so an earlier staged write remains
        // available for review and no event is sent.
        const FileIoResult written = backend->write(absolute, bytes, IFileBackend::WriteMode::Truncate);
        if (!written.ok)
            return FsToolSupport::failBackend(written.errorCode, written.errorMessage);
        // The staged entry is now outdated; accepting it later would overwrite what was just
        // written.
        if (m_pendingWrites)
            m_pendingWrites->clear(absolute);
        FsChangeReport::written(m_changes, context, disk);
        publish(EventTypes::WorkspaceFileWritten, false);
        return answer(false);
    }

    // The store cannot be null here, as a missing one forces the apply branch. The disk is left
    // unchanged.
    PendingWrite staged;
    staged.absolutePath = absolute;
    staged.path = resolved.relativePath;
    // The original goes in, not the replaced text, so the review covers all unreviewed writes
    // together.
    staged.beforeText = original.text;
    staged.stagedText = content;
    staged.created = created;
    staged.beforeBinary = original.binary;
    staged.beforeSha256 = original.sha256;
    // Taken from the context, as an id in the arguments would be under the caller's control.
    staged.conversationId = context.conversationId;
    m_pendingWrites->stage(staged);
    publish(EventTypes::WorkspaceFileStaged, true);
    return answer(true);
}
