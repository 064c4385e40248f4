/*
 * Replaces text in one file and either writes the result at once or stages it for review. The
 * starting text is the staged version if there is one, otherwise the file from disk once it has
 * passed the size, encoding and binary checks. A checkpoint is recorded, StrReplaceEngine makes
 * the edit in memory, and nothing is stored unless it reports success. After the write or the
 * staging, an event goes out on the bus and the result carries the change for review.
 */
#include "tools/fs/FsReplaceTextTool.h"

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

#include <algorithm>
#include <limits>

namespace {

// The whole file is held several times over during an edit, hence the cap.
constexpr qint64 kEditCapBytes = 33554432;
// Text before and after carried in results and events, in UTF-16 code units.
constexpr qsizetype kExcerptUnits = 262144;

// A bounded piece of text with a flag for whether the rest was cut off.
struct Excerpt
{
    QString text;
    bool truncated = false;
};

Excerpt excerptOf(const QString &text)
{
    // A text of 300000 units yields its first 262144 and a true flag; one of exactly 262144 is
    // passed on whole with the flag false.
    return {text.left(kExcerptUnits), text.size() > kExcerptUnits};
}

// A missing argument or one that isn't a string comes back as an empty string.
QString argumentText(const QJsonObject &arguments, const char *key)
{
    return arguments.value(QLatin1String(key)).toString();
}

// A refused edit, as the engine's outcome says.
ToolResult failOutcome(const StrReplaceEngine::Outcome &outcome, int expectedCount)
{
    using Status = StrReplaceEngine::Outcome::Status;
    // Gives each refusal its own error code, so a caller can tell text that wasn't found from text
    // that was found too often. execute deals with Applied before calling this; statuses without a
    // case of their own end up as invalid_input.
    switch (outcome.status) {
    case Status::NotFound:
        return ToolResult::fail(404, QStringLiteral("text_not_found"), outcome.message);
    case Status::MultipleMatches:
        return ToolResult::fail(409, QStringLiteral("multiple_matches"), outcome.message);
    case Status::CountMismatch:
        // Sends both numbers along, for example found 3 and expected_count 2, so the caller can
        // correct its request without reading the message.
        return ToolResult::fail(
            409,
            makeToolError(QStringLiteral("replacement_count_mismatch"), outcome.message,
                          QStringLiteral("execution"),
                          QJsonObject {{QStringLiteral("found"), outcome.matches},
                                       {QStringLiteral("expected_count"), expectedCount}},
                          false));
    // Still a failure, since nothing was changed, but the message is also stored in the data for
    // the model.
    case Status::AlreadyApplied: {
        ToolResult result
            = ToolResult::fail(409, QStringLiteral("already_applied"), outcome.message);
        result.data.insert(QStringLiteral("result_for_model"), outcome.message);
        return result;
    }
    default:
        return ToolResult::fail(400, QStringLiteral("invalid_input"), outcome.message);
    }
}

} // namespace

FsReplaceTextTool::FsReplaceTextTool(WorkspaceService *workspace, EventBus *bus,
                                     PendingWritesStore *pendingWrites, AgentChangeLedger *changes)
    : m_workspace(workspace)
    , m_bus(bus)
    , m_pendingWrites(pendingWrites)
    , m_changes(changes)
{
}

ToolDefinition FsReplaceTextTool::definition() const
{
    using namespace ToolJsonSchema;
    // The schema's upper bound of 10000 for expected_count isn't repeated in execute, which checks
    // the lower bound alone.
    const QJsonObject input = objectSchema(
        {
            {QStringLiteral("path"), stringProp(QString())},
            {QStringLiteral("old_text"), stringProp(QString())},
            {QStringLiteral("new_text"), stringProp(QString())},
            {QStringLiteral("expected_count"),
             integerProp(QStringLiteral("Required number of matches"), 1, 10000, true)},
            {QStringLiteral("replace_all"),
             booleanProp(QStringLiteral("Replace every match when expected_count is omitted"))},
        },
        {QStringLiteral("path"), QStringLiteral("old_text"), QStringLiteral("new_text")}, false);
    const QJsonObject output = objectSchema(
        {
            {QStringLiteral("path"), stringProp(QString())},
            {QStringLiteral("replacements"), integerProp(QString(), 0, 0, false)},
            {QStringLiteral("files_changed"), integerProp(QString(), 0, 0, false)},
            {QStringLiteral("bytes_before"), integerProp(QString(), 0, 0, false)},
            {QStringLiteral("bytes_after"), integerProp(QString(), 0, 0, false)},
        },
        {QStringLiteral("path"), QStringLiteral("replacements")}, true);
    return FsToolSupport::definition(
        {QStringLiteral("fs.replace_text"),
         QStringLiteral("Replace old_text in a file using StrReplace matching: EOL-normalized "
                        "exact match, then whitespace-insensitive fallback. Without replace_all, "
                        "old_text must be unique. If expected_count is set, the match count must "
                        "equal it."),
         QStringLiteral("file"), QStringLiteral("fs.write"), QStringLiteral("write"), 20000, true},
        input, output);
}

ToolResult FsReplaceTextTool::execute(const QJsonObject &arguments,
                                      const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (auto refused = FsToolSupport::refuseNulInPaths(arguments))
        return *refused;
    if (!m_workspace)
        return FsToolSupport::failWorkspaceMissing();

    const QString oldText = argumentText(arguments, "old_text");
    const QString newText = argumentText(arguments, "new_text");
    const PathResolveResult resolved = m_workspace->resolvePath(argumentText(arguments, "path"));
    if (!resolved.ok)
        return FsToolSupport::failResolved(resolved);
    const QString absolute = resolved.absolutePath;
    const QString workspacePath = resolved.relativePath;
    if (FsToolSupport::escapesWorkspace(m_workspace, absolute, true))
        return FsToolSupport::failEscaped();

    // Needed for staged files too, as the stat below is made in either case. The shared pointer
    // keeps `backend` valid until the end of the call.
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return FsToolSupport::failBackendMissing();

    const FileStat st = backend->stat(absolute);
    const bool existing = st.exists && st.isFile;
    // The earlier staged write, read once so its text and its original belong together.
    const bool staged = m_pendingWrites && m_pendingWrites->has(absolute);
    const PendingWrite earlier = staged ? m_pendingWrites->get(absolute) : PendingWrite();
    // One of the two is enough: a staged file may be absent from disk, and a file on disk need not
    // be staged.
    if (!existing && !staged)
        return ToolResult::fail(404, QStringLiteral("not_found"), QStringLiteral("File not found"));

    // `text` is what gets edited. `loaded` holds the bytes it came from, used for the checkpoint,
    // the hash and bytes_before.
    QString text;
    QByteArray loaded;
    if (staged) {
        text = StrReplaceEngine::stripUtf8Bom(earlier.stagedText);
        // Encoded from the stripped text, so bytes_before leaves out a mark that the staged text
        // may have had.
        loaded = text.toUtf8();
    } else {
        const auto tooLarge = [] {
            return ToolResult::fail(400, QStringLiteral("too_large"),
                                    QStringLiteral("File exceeds the edit size cap"));
        };
        // Refuses a file known to be too big before any of it is loaded.
        if (st.size > kEditCapBytes)
            return tooLarge();
        // One byte over the cap tells a file that grew since the stat.
        FileIoResult read = backend->read(absolute, 0, kEditCapBytes + 1);
        if (!read.ok)
            return FsToolSupport::failBackend(read.errorCode, read.errorMessage);
        if (read.data.size() > kEditCapBytes)
            return tooLarge();
        loaded = std::move(read.data);
        // Tested before looksBinary, so that a UTF-16 file gets the message saying how to fix it.
        if (StrReplaceEngine::hasNonUtf8Bom(loaded)) {
            return ToolResult::fail(400, QStringLiteral("encoding_error"),
                                    QStringLiteral("File is not UTF-8 (UTF-16 BOM detected). "
                                                   "Re-save as UTF-8 and retry."));
        }
        if (FsToolSupport::looksBinary(loaded)) {
            return ToolResult::fail(400, QStringLiteral("is_binary"),
                                    QStringLiteral("Refusing to replace text in a binary file"));
        }
        // Invalid UTF-8 is refused: decoding it leniently would rewrite every bad byte.
        QString decodeError;
        text = StrReplaceEngine::decodeUtf8WorkspaceBytes(loaded, &decodeError);
        if (!decodeError.isEmpty())
            return ToolResult::fail(400, QStringLiteral("encoding_error"), decodeError);
    }

    // Recorded before the edit is judged, so a refused call still leaves its checkpoint.
    FsToolSupport::checkpointLoadedContent(arguments, context, absolute, workspacePath, loaded,
                                           existing);

    const QJsonValue replaceAllValue = arguments.value(QLatin1String("replace_all"));
    // Just a JSON true counts; the string "true" or the number 1 leaves replace_all off.
    const bool replaceAll = replaceAllValue.isBool() && replaceAllValue.toBool();
    // Means that no count was asked for; the engine gets it as it stands.
    int expectedCount = -1;
    if (arguments.contains(QLatin1String("expected_count"))) {
        // A count that yields no integer becomes 0 and is refused below. Ignoring it would drop a
        // condition the caller had set on the edit.
        const qint64 given
            = FsToolSupport::integerValue(arguments.value(QLatin1String("expected_count")))
                  .value_or(0);
        if (given < 1) {
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("expected_count must be >= 1"));
        }
        // Held to the int range before the cast: 3000000000 becomes 2147483647 instead of wrapping
        // to a negative number, which could pass for no count at all.
        expectedCount = int(std::min<qint64>(given, std::numeric_limits<int>::max()));
    }
    // The last check in this method before the edit; the write itself gets `context` too.
    if (toolShouldAbort(context, &aborted))
        return aborted;

    const StrReplaceEngine::Outcome outcome
        = StrReplaceEngine::apply(text, oldText, newText, replaceAll, expectedCount);
    // Leaving here keeps the file, the staged write and the ledger as they were; the checkpoint is
    // already recorded.
    if (outcome.status != StrReplaceEngine::Outcome::Status::Applied)
        return failOutcome(outcome, expectedCount);

    const QByteArray newBytes = outcome.content.toUtf8();
    const Excerpt before = excerptOf(text);
    const Excerpt after = excerptOf(outcome.content);
    // Without a store there is nowhere to stage, so the edit is written at once; with one, the
    // preferences decide from the arguments and from whether the user started the call.
    const bool writeNow
        = !m_pendingWrites || PrefRuntime::shouldApplyWriteNow(arguments, context.userStarted);

    if (writeNow) {
        // Taken before the write, which replaces the content it describes.
        const AgentFileState disk
            = FsChangeReport::before(m_changes, context, absolute, workspacePath);
        const ToolResult written
            = FsToolSupport::atomicWriteFile(backend, absolute, newBytes, context);
        // Returning before the clear below keeps an earlier staged write when the disk write
        // fails, and no event is published for it.
        if (!written.ok)
            return written;
        // What is on disk now supersedes any staged write of the file.
        if (m_pendingWrites)
            m_pendingWrites->clear(absolute);
        FsChangeReport::written(m_changes, context, disk);
    } else {
        PendingWrite write;
        write.absolutePath = absolute;
        write.path = workspacePath;
        write.stagedText = outcome.content;
        // Staging again keeps the first starting point. If the disk holds A, B is staged and this
        // edit makes C, the entry goes from A to C, not from B to C.
        if (staged) {
            // Review runs from the state before the first unreviewed change.
            write.beforeText = earlier.beforeText;
            write.beforeBinary = earlier.beforeBinary;
            write.beforeSha256 = earlier.beforeSha256;
            write.created = earlier.created;
        } else {
            write.beforeText = text;
            // Hashes the bytes as read from the backend rather than the decoded text encoded
            // again, so the hash matches the file itself.
            write.beforeSha256 = QString::fromLatin1(
                QCryptographicHash::hash(loaded, QCryptographicHash::Sha256).toHex());
            // An unstaged file that gets this far exists on disk; the not_found test above has
            // made sure of it.
            write.created = false;
        }
        write.conversationId = context.conversationId;
        m_pendingWrites->stage(write);
    }

    // The bus is optional. The event goes out after the write or the staging, so a listener that
    // looks at the file or the store finds the new state. The payload carries file text and is
    // therefore redacted first.
    if (m_bus) {
        m_bus->publish(QString::fromLatin1(writeNow ? EventTypes::WorkspaceFileWritten
                                                    : EventTypes::WorkspaceFileStaged),
                       QString(),
                       redactFileEventPayload(QJsonObject {
                           {QStringLiteral("path"), workspacePath},
                           {QStringLiteral("absolute_path"), absolute},
                           {QStringLiteral("before"), before.text},
                           {QStringLiteral("after"), after.text},
                           {QStringLiteral("before_truncated"), before.truncated},
                           {QStringLiteral("after_truncated"), after.truncated},
                           {QStringLiteral("bytes_written"), qint64(newBytes.size())},
                           {QStringLiteral("created"), false},
                           {QStringLiteral("staged"), !writeNow},
                           {QStringLiteral("replacements"), outcome.replacements},
                       }));
    }

    // The byte counts cover the whole text even where `before` and `after` are cut. They also
    // count differently: "é" is two bytes in bytes_after but one UTF-16 unit against the excerpt
    // cap. `staged` and `applied` are opposites.
    ToolResult result = ToolResult::success(
        QJsonObject {
            {QStringLiteral("path"), workspacePath},
            {QStringLiteral("replacements"), outcome.replacements},
            {QStringLiteral("files_changed"), 1},
            {QStringLiteral("bytes_before"), qint64(loaded.size())},
            {QStringLiteral("bytes_after"), qint64(newBytes.size())},
            {QStringLiteral("used_whitespace_insensitive"), outcome.usedWhitespaceInsensitive},
            {QStringLiteral("before"), before.text},
            {QStringLiteral("after"), after.text},
            {QStringLiteral("snippet"), outcome.snippet},
            {QStringLiteral("staged"), !writeNow},
            {QStringLiteral("applied"), writeNow},
        },
        200);
    // Gets the full texts, not the excerpts, so a change beyond the excerpt cap is still part of
    // the report.
    FsChangeReport::attach(&result, {FsChangeReport::fileChange(QStringLiteral("modified"),
                                                                workspacePath, absolute, text,
                                                                outcome.content)});
    return result;
}
