/*
 * Applies a list of old-text/new-text patches to workspace files in two passes. The first pass
 * resolves each patch's path, loads the file's text once and runs the replacement in memory, so
 * that later patches of the same file see the result of the earlier ones. A refusal in that pass
 * returns before anything is written or staged. The second pass goes through the planned files in
 * the order they were first named and either writes each to disk or puts it in the pending-writes
 * store for review. Files already handled stay changed when a later one fails, so the result then
 * carries progress counts.
 */
#include "tools/fs/FsApplyPatchTool.h"

#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "settings/PrefRuntime.h"
#include "tools/ToolJsonSchema.h"
#include "tools/edit/StrReplaceEngine.h"
#include "tools/fs/FsChangeReport.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <vector>

namespace {

// Limit for one patch, old and new text added together and measured in UTF-8 bytes; it is not a
// total for the call.
constexpr qint64 kMaxPatchPayloadBytes = 2097152;
constexpr qint64 kMaxTargetBytes = 33554432;

// One file of the plan: read once by its first patch, then each of its patches applied to
// the text planned so far.
struct Planned
{
    QString path;
    QString absolutePath;
    // Working text: each applied patch replaces it, and the next patch of the same file searches
    // this result.
    QString content;
    // Stays fixed while content moves on, so the change report can compare the two ends of the
    // whole run of patches.
    QString base; // the text the plan started from
    int patches = 0; // patches that changed the text; none: nothing to write
    // For a staged result: what the review compares against.
    bool hasEarlier = false;
    PendingWrite earlier; // the file's staged write the plan started from
    // This and originalBytes are filled only when the file was loaded from disk; with hasEarlier
    // set, the before state comes from the earlier staged write instead.
    QString originalText;
    // Raw bytes as read, including a BOM that decoding drops, so the hash taken from them
    // describes the file and not the decoded text.
    QByteArray originalBytes;
};

ToolResult invalidInput(const QString &message)
{
    return ToolResult::fail(400, QStringLiteral("invalid_input"), message);
}

// Builds the one result shape shared by success, a stop between files and a failed write. The
// conflicts array is always empty here, because a patch conflict ends the call during planning
// with an error of its own.
QJsonObject progress(const QJsonArray &changed, const QJsonArray &failed, int applied,
                     int notWritten)
{
    return QJsonObject{
        {QStringLiteral("files_changed"), changed},
        {QStringLiteral("files_failed"), failed},
        {QStringLiteral("patches_applied"), applied},
        {QStringLiteral("patches_failed"), notWritten},
        {QStringLiteral("conflicts"), QJsonArray()},
    };
}

// Reads and checks the target of a file's first patch; on success `text` holds its text.
ToolResult loadTarget(IFileBackend *backend, const PathResolveResult &resolved,
                      const QJsonObject &arguments, const ToolExecutionContext &context,
                      QString *text, QByteArray *bytes)
{
    const FileStat st = backend->stat(resolved.absolutePath);
    if (!st.exists || !st.isFile) {
        return ToolResult::fail(404, QStringLiteral("not_found"),
                                QStringLiteral("Patch target not found: %1").arg(resolved.relativePath));
    }
    if (st.size > kMaxTargetBytes) {
        return ToolResult::fail(400, QStringLiteral("too_large"),
                                QStringLiteral("Target file exceeds the edit size cap"));
    }
    const FileIoResult read = backend->read(resolved.absolutePath, 0, kMaxTargetBytes + 1);
    if (!read.ok)
        return FsToolSupport::failBackend(read.errorCode, read.errorMessage);
    // Tested ahead of the binary check so that a UTF-16 file gets the advice to re-save it,
    // whatever the binary check would make of its bytes.
    if (StrReplaceEngine::hasNonUtf8Bom(read.data)) {
        return ToolResult::fail(
            400, QStringLiteral("encoding_error"),
            QStringLiteral("File is not UTF-8 (UTF-16 BOM detected). Re-save as UTF-8 and retry."));
    }
    if (FsToolSupport::looksBinary(read.data)) {
        return ToolResult::fail(400, QStringLiteral("is_binary"),
                                QStringLiteral("Refusing to patch a binary file"));
    }
    FsToolSupport::checkpointLoadedContent(arguments, context, resolved.absolutePath,
                                           resolved.relativePath, read.data, true);
    // Invalid UTF-8 is refused rather than written back with replacement characters.
    QString error;
    *text = StrReplaceEngine::decodeUtf8WorkspaceBytes(read.data, &error);
    // The decoder returns an empty text on refusal, which a valid empty file also gives, so the
    // error string is what tells the two apart.
    if (!error.isEmpty())
        return ToolResult::fail(400, QStringLiteral("encoding_error"), error);
    *bytes = read.data;
    // The payload is empty because the caller looks only at ok; the text and bytes travel through
    // the out parameters.
    return ToolResult::success(QJsonObject());
}

using Status = StrReplaceEngine::Outcome::Status;

// The engine tells an edit that is already in place only when no count is expected, so a
// single expected match is tried that way first; its answer stands unless it found several,
// which a count of one reports as a count conflict.
StrReplaceEngine::Outcome planPatch(const QString &text, const QString &oldText,
                                    const QString &newText, int expectedCount)
{
    if (expectedCount == 1) {
        // With -1 no count is expected, so a patch whose new text is already in place can come
        // back as AlreadyApplied. If old_text occurs three times, this gives MultipleMatches and
        // the call below repeats the search with a count of 1.
        StrReplaceEngine::Outcome single = StrReplaceEngine::apply(text, oldText, newText, false, -1);
        if (single.status != Status::MultipleMatches)
            return single;
    }
    // replaceAll can stay false for larger counts, since an expected count of 1 or more overrides
    // it in the engine.
    return StrReplaceEngine::apply(text, oldText, newText, false, expectedCount);
}

// Puts the planned text up for review instead of on disk.
void stagePlanned(PendingWritesStore *pendingWrites, EventBus *bus, const Planned &entry,
                  const QString &conversationId)
{
    PendingWrite write;
    write.conversationId = conversationId;
    write.absolutePath = entry.absolutePath;
    write.path = entry.path;
    write.stagedText = entry.content;
    if (entry.hasEarlier) {
        // Review runs from the state before the first unreviewed change.
        write.beforeText = entry.earlier.beforeText;
        // Text, binary content, hash and created flag are carried over as a set. Mixing in values
        // from the current disk file would make the review compare against a state the staged
        // chain did not start from.
        write.beforeBinary = entry.earlier.beforeBinary;
        write.beforeSha256 = entry.earlier.beforeSha256;
        write.created = entry.earlier.created;
    } else {
        write.beforeText = entry.originalText;
        write.beforeSha256 = QString::fromLatin1(
            QCryptographicHash::hash(entry.originalBytes, QCryptographicHash::Sha256).toHex());
    }
    // Staged before the event goes out, so a listener reacting to the event can already find the
    // write in the store.
    pendingWrites->stage(write);
    if (bus) {
        bus->publish(QString::fromLatin1(EventTypes::WorkspaceFileStaged), QString(),
                       QJsonObject{
                           {QStringLiteral("path"), entry.path},
                           {QStringLiteral("absolute_path"), entry.absolutePath},
                           {QStringLiteral("bytes_written"), qint64(entry.content.toUtf8().size())},
                           {QStringLiteral("created"), write.created},
                           {QStringLiteral("staged"), true},
                       });
    }
}

} // namespace

FsApplyPatchTool::FsApplyPatchTool(WorkspaceService *workspace, EventBus *bus,
                                   PendingWritesStore *pendingWrites, AgentChangeLedger *changes)
    : m_workspace(workspace)
    , m_bus(bus)
    , m_pendingWrites(pendingWrites)
    , m_changes(changes)
{
}

// The bounds 1 and 1000 given for expected_count are the same ones execute clamps to, so change
// both together. The defaults promised in the descriptions are also put into effect in execute.
ToolDefinition FsApplyPatchTool::definition() const
{
    const QJsonObject patch = ToolJsonSchema::objectSchema(
        QJsonObject{
            {QStringLiteral("path"),
             ToolJsonSchema::stringProp(QStringLiteral("Target file inside the workspace"))},
            {QStringLiteral("old_text"),
             ToolJsonSchema::stringProp(QStringLiteral("Exact context that must exist in the file"))},
            {QStringLiteral("new_text"), ToolJsonSchema::stringProp(QStringLiteral("Replacement text"))},
            {QStringLiteral("expected_count"),
             ToolJsonSchema::integerProp(QStringLiteral("How many exact matches old_text must have"),
                                         1, 1000, true)},
        },
        {QStringLiteral("path"), QStringLiteral("old_text"), QStringLiteral("new_text")}, false);
    const QJsonObject input = ToolJsonSchema::objectSchema(
        QJsonObject{{QStringLiteral("patches"),
                     ToolJsonSchema::arrayProp(patch, QStringLiteral("Patch operations"), 32, 1)}},
        {QStringLiteral("patches")}, false);
    // Parsed at run time: a syntax error in this literal would not stop the build but would
    // silently yield an empty schema object.
    const QJsonObject output = QJsonDocument::fromJson(R"({
        "type": "object",
        "properties": {
            "files_changed": {"type": "array", "items": {"type": "string"}},
            "files_failed": {"type": "array",
                             "items": {"type": "object", "properties": {}, "additionalProperties": true}},
            "patches_applied": {"type": "integer"},
            "patches_failed": {"type": "integer"},
            "conflicts": {"type": "array",
                          "items": {"type": "object", "properties": {}, "additionalProperties": true}}
        },
        "required": ["patches_applied"],
        "additionalProperties": true
    })").object();
    return FsToolSupport::definition(
        {QStringLiteral("fs.apply_patch"),
         QStringLiteral("Apply patches to one or more files using StrReplace matching (EOL-normalized "
                        "exact match, then whitespace-insensitive fallback). Each patch requires "
                        "old_text to match expected_count times (default 1). Files are validated "
                        "first; writes use QSaveFile. Multi-file apply is not a single filesystem "
                        "transaction."),
         QStringLiteral("file"), QStringLiteral("fs.write"), QStringLiteral("write"), 30000, true},
        input, output);
}

ToolResult FsApplyPatchTool::execute(const QJsonObject &arguments,
                                     const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (auto refused = FsToolSupport::refuseNulInPaths(arguments))
        return *refused;
    if (!m_workspace)
        return FsToolSupport::failWorkspaceMissing();
    const QJsonArray patches = arguments.value(QLatin1String("patches")).toArray();
    // A missing or non-array "patches" value also turns into an empty array and is refused here.
    if (patches.isEmpty())
        return invalidInput(QStringLiteral("patches must not be empty"));

    // While automatic apply is off, what the agent changes waits for the user's review.
    const bool stageOnly
        = m_pendingWrites && !PrefRuntime::autoApplyWrites() && !context.userStarted;

    // Planning: nothing is written until every patch has planned.
    std::vector<Planned> plan;
    // Holds indexes and not pointers, because the vector may move its entries when it grows.
    QHash<QString, size_t> planIndex; // absolute path -> entry of plan
    for (const QJsonValue &item : patches) {
        if (toolShouldAbort(context, &aborted))
            return aborted;
        const QJsonObject patch = item.toObject();
        const QString path = patch.value(QLatin1String("path")).toString();
        const QString oldText = patch.value(QLatin1String("old_text")).toString();
        const QString newText = patch.value(QLatin1String("new_text")).toString();
        const QJsonValue countValue = patch.value(QLatin1String("expected_count"));
        const double countNumber = countValue.toDouble(1.0);
        int expectedCount = 1;
        // Only whole numbers are taken, then clamped: 0 becomes 1 and 5000 becomes 1000. A
        // fraction such as 2.5 fails the comparison with its truncated value 2, so the count stays
        // at 1, as it does for a missing or non-numeric value.
        if (countValue.isDouble() && countNumber == double(qint64(countNumber)))
            expectedCount = int(qBound(qint64(1), qint64(countNumber), qint64(1000)));

        if (oldText.isEmpty())
            return invalidInput(QStringLiteral("old_text must not be empty"));
        if (qint64(oldText.toUtf8().size()) + qint64(newText.toUtf8().size()) > kMaxPatchPayloadBytes) {
            return ToolResult::fail(400, QStringLiteral("too_large"),
                                    QStringLiteral("Patch payload exceeds 2MiB"));
        }
        const PathResolveResult resolved = m_workspace->resolvePath(path);
        if (!resolved.ok)
            return FsToolSupport::failResolved(resolved);
        if (FsToolSupport::escapesWorkspace(m_workspace, resolved.absolutePath, true))
            return FsToolSupport::failEscaped();
        // The shared pointer keeps the backend alive for this iteration while the raw pointer is
        // in use.
        const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
        IFileBackend *backend = backendRef.get();
        if (!backend)
            return FsToolSupport::failBackendMissing();

        // Looked up by resolved path, so different spellings that resolve to the same absolute
        // path share one entry and end in one write.
        auto found = planIndex.constFind(resolved.absolutePath);
        if (found == planIndex.constEnd()) {
            Planned entry;
            entry.path = resolved.relativePath;
            entry.absolutePath = resolved.absolutePath;
            if (stageOnly && m_pendingWrites->has(resolved.absolutePath)) {
                // Staged changes build on the text the review already holds.
                entry.hasEarlier = true;
                entry.earlier = m_pendingWrites->get(resolved.absolutePath);
                // loadTarget is skipped on this branch: the text comes from the store, not the
                // disk. The BOM is dropped so that matching starts from the same form of text that
                // decoding a disk file gives.
                entry.content = StrReplaceEngine::stripUtf8Bom(entry.earlier.stagedText);
            } else {
                const ToolResult loaded = loadTarget(backend, resolved, arguments, context,
                                                     &entry.content, &entry.originalBytes);
                if (!loaded.ok)
                    return loaded;
                entry.originalText = entry.content;
            }
            entry.base = entry.content;
            // The index must be taken before push_back, when the current size equals the position
            // the new entry is about to get.
            found = planIndex.insert(resolved.absolutePath, plan.size());
            plan.push_back(std::move(entry));
        }
        // The reference is taken only after the possible push_back, which could otherwise leave it
        // dangling, and is not kept beyond this iteration.
        Planned &entry = plan[*found];

        // Order matters within a file: with the text "a", a patch from "a" to "b" followed by one
        // from "b" to "c" plans "c", while the reverse order stops at the first patch with
        // NotFound.
        const StrReplaceEngine::Outcome outcome =
            planPatch(entry.content, oldText, newText, expectedCount);
        switch (outcome.status) {
        case Status::Applied:
            entry.content = outcome.content;
            // Counts patches, not replacements: one patch with expected_count 3 adds 1.
            ++entry.patches;
            break;
        case Status::AlreadyApplied:
            break; // counts neither as applied nor as failed
        case Status::NotFound:
            return ToolResult::fail(
                409, makeToolError(QStringLiteral("patch_context_not_found"),
                                   QStringLiteral("%1 (%2)").arg(outcome.message, entry.path),
                                   QStringLiteral("not_found"),
                                   QJsonObject{{QStringLiteral("path"), entry.path},
                                               {QStringLiteral("used_whitespace_insensitive"),
                                                outcome.usedWhitespaceInsensitive}},
                                   false));
        case Status::MultipleMatches:
        case Status::CountMismatch:
            return ToolResult::fail(
                409, makeToolError(QStringLiteral("patch_conflict"), outcome.message,
                                   QStringLiteral("execution"),
                                   QJsonObject{{QStringLiteral("path"), entry.path},
                                               {QStringLiteral("found"), outcome.matches},
                                               {QStringLiteral("expected_count"), expectedCount}},
                                   false));
        // Empty old text was already refused above, so this is in effect the NoChange outcome. It
        // ends the whole call, unlike AlreadyApplied, which lets planning go on.
        default:
            return invalidInput(outcome.message);
        }
    }

    // Total of the patches that changed text, fixed before writing starts so that the remainder
    // can be worked out at a stop. Three patches of which one was already in place give 2.
    int planned = 0;
    for (const Planned &entry : plan)
        planned += entry.patches;

    // Writing, file by file; not one transaction, so a stop reports how far it got.
    QJsonArray changed;
    QJsonArray fileChanges;
    int applied = 0;
    for (const Planned &entry : plan) {
        // Every patch of this file was already in place, so it is neither written nor listed as
        // changed.
        if (entry.patches == 0)
            continue;
        if (toolShouldAbort(context, &aborted)) {
            // For files with 2 and 1 planned patches, a stop after the first reports 2 applied and
            // 1 failed; the remainder counts patches never attempted.
            aborted.data = progress(changed, QJsonArray(), applied, planned - applied);
            return aborted;
        }
        const QByteArray bytes = entry.content.toUtf8();
        // Collected ahead of the write, but attached to the result only at the end; an early
        // return drops the list.
        fileChanges.append(FsChangeReport::fileChange(QStringLiteral("modified"), entry.path,
                                                      entry.absolutePath, entry.base,
                                                      entry.content));
        if (stageOnly) {
            stagePlanned(m_pendingWrites, m_bus, entry, context.conversationId);
            changed.append(entry.path);
            applied += entry.patches;
            continue;
        }
        // Has to be captured before the write replaces the file; it is handed to the ledger only
        // once the write has succeeded.
        const AgentFileState disk
            = FsChangeReport::before(m_changes, context, entry.absolutePath, entry.path);
        const std::shared_ptr<IFileBackend> writer = m_workspace->fileBackendRef();
        ToolResult written = FsToolSupport::atomicWriteFile(writer.get(), entry.absolutePath,
                                                            bytes, context);
        if (!written.ok) {
            // Only the file whose write failed is listed, while patches_failed also covers the
            // patches of the files after it.
            const QJsonArray failed{QJsonObject{{QStringLiteral("path"), entry.path},
                                                {QStringLiteral("error"), written.error.toJson()}}};
            written.data = progress(changed, failed, applied, planned - applied);
            return written;
        }
        // Done only after a successful write, so a failed one leaves the staged text available for
        // review.
        if (m_pendingWrites)
            m_pendingWrites->clear(entry.absolutePath);
        FsChangeReport::written(m_changes, context, disk);
        FsToolSupport::publishWritten(m_bus, entry.path, entry.absolutePath, bytes.size(), false);
        changed.append(entry.path);
        applied += entry.patches;
    }
    // If all patches were already in place, this is still a success, with no changed files and 0
    // patches applied.
    QJsonObject done = progress(changed, QJsonArray(), applied, 0);
    // Tells the caller that files_changed lists files waiting for review and not files changed on
    // disk.
    if (stageOnly)
        done.insert(QStringLiteral("staged"), true);
    ToolResult result = ToolResult::success(done, 200);
    FsChangeReport::attach(&result, fileChanges);
    return result;
}
