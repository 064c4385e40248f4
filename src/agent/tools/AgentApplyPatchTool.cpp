/*
 * Accepts an edit in three shapes (one replacement, a list of replacements, or a patch text) and
 * turns each into calls on the inner replace or write tool. Replacements are handed over with
 * normalised argument names; a patch text is applied in memory to the staged or stored content,
 * and the full new text is then written. Each path is locked around its edit, and the apply flag
 * sent on comes from the user's preference in all three shapes. A list runs in order and stops at
 * its first failure without undoing earlier elements.
 */
#include "agent/tools/AgentApplyPatchTool.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/tools/AgentStrReplaceTool.h"
#include "agent/tools/AgentToolSupport.h"
#include "agent/tools/AgentWriteTool.h"
#include "settings/PrefRuntime.h"
#include "tools/ToolUtils.h"
#include "tools/edit/ApplyPatchEngine.h"
#include "tools/edit/StrReplaceEngine.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/FileOperationLock.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>

#include <optional>

namespace {

// The whole file is held several times over while it is patched.
constexpr qint64 kEditCapBytes = 33554432;

const QString kResultForModel = QStringLiteral("result_for_model");

// The first of `keys` whose value is a non-empty string, as it is: white space at its
// ends is part of the text to match.
QJsonValue firstNonEmptyString(const QJsonObject &arguments, const QStringList &keys)
{
    // The null value returned when no key matches is how the caller tells that there is no text to
    // search for, since its isString test then fails.
    for (const QString &key : keys) {
        const QJsonValue value = arguments.value(key);
        if (value.isString() && !value.toString().isEmpty())
            return value;
    }
    return QJsonValue();
}

} // namespace

// The inner tools share the workspace, bus, staging store and ledger given here. The workspace and
// the staging store are also kept, because a patch text is read and patched here before the write
// tool sees it.
AgentApplyPatchTool::AgentApplyPatchTool(WorkspaceService *workspace, EventBus *bus,
                                         PendingWritesStore *pendingWrites,
                                         AgentChangeLedger *changes)
    : m_workspace(workspace)
    , m_replace(workspace, bus, pendingWrites, changes)
    , m_write(workspace, bus, pendingWrites, changes)
    , m_pendingWrites(pendingWrites)
{
}

ToolDefinition AgentApplyPatchTool::definition() const
{
    ToolDefinition definition
        = AgentToolSupport::baseDef(QStringLiteral("APPLY_PATCH"), {QStringLiteral("fs.write")},
                                    {QStringLiteral("fs")}, QStringLiteral("file"), 30000, true);
    definition.capabilities.append(QStringLiteral("write"));
    return definition;
}

// The first shape that is complete wins: path with old and new text, then a non-empty patches
// array, then a patch text. A call with a path and old text but no new text falls through to the
// later shapes, and if those are absent too it ends in the invalid_input error.
ToolResult AgentApplyPatchTool::execute(const QJsonObject &arguments,
                                        const ToolExecutionContext &context)
{
    const QString path = arguments.value(QLatin1String("path")).toString();
    const QJsonValue oldText = firstNonEmptyString(
        arguments, {QStringLiteral("old_string"), QStringLiteral("old_text")});
    // Presence is tested, not content, because an empty new text is a valid request to delete the
    // match. When both names are present new_string wins, even if it is empty.
    const bool hasNewString = arguments.contains(QLatin1String("new_string"));
    const bool hasNewText = hasNewString || arguments.contains(QLatin1String("new_text"));
    if (!path.isEmpty() && oldText.isString() && hasNewText) {
        const QString newText
            = arguments
                  .value(hasNewString ? QLatin1String("new_string") : QLatin1String("new_text"))
                  .toString();
        return applyOne(arguments, path, oldText, newText, context);
    }
    const QJsonValue patches = arguments.value(QLatin1String("patches"));
    if (patches.isArray() && !patches.toArray().isEmpty())
        return applyList(arguments, patches.toArray(), context);
    return applyPatchText(arguments, context);
}

ToolResult AgentApplyPatchTool::applyOne(const QJsonObject &arguments, const QString &path,
                                         const QJsonValue &oldText, const QString &newText,
                                         const ToolExecutionContext &context)
{
    // A copy of the call's arguments, so the hidden conversation and task keys travel along. The
    // inserts overwrite an old_text, new_text or apply that the model sent.
    QJsonObject forwarded = arguments;
    forwarded.insert(QStringLiteral("old_text"), oldText);
    forwarded.insert(QStringLiteral("new_text"), newText);
    // The user's review setting decides, not the model.
    forwarded.insert(QStringLiteral("apply"), PrefRuntime::autoApplyWrites());

    // Held until the return, so the whole edit runs under the lock for this path.
    FileOperationLock::Guard guard(AgentToolSupport::lockPathFor(m_workspace, path));
    ToolResult result = m_replace.execute(forwarded, context);
    attachStrReplaceResult(&result, forwarded);
    return result;
}

ToolResult AgentApplyPatchTool::applyList(const QJsonObject &arguments, const QJsonArray &patches,
                                          const ToolExecutionContext &context)
{
    // Read once before the loop, so a preference changed halfway cannot leave some elements staged
    // and others applied, and the final report matches what the elements were told.
    const bool autoApply = PrefRuntime::autoApplyWrites();
    const QString conversationId = AgentToolSupport::conversationIdOf(arguments, context);
    const QString taskId = AgentToolSupport::taskIdOf(arguments);
    QJsonArray results;
    QJsonArray fileChanges;
    for (qsizetype index = 0; index < patches.size(); ++index) {
        // Hidden keys inside an element come from the model: only the call's own count.
        QJsonObject element = stripReservedToolArguments(patches.at(index).toObject());
        // The old_string spelling is copied only when old_text is absent; an old_text that is
        // present stays as it is, even when empty. The new text below follows the same rule.
        if (!element.contains(QLatin1String("old_text"))
            && element.contains(QLatin1String("old_string")))
            element.insert(QStringLiteral("old_text"), element.value(QLatin1String("old_string")));
        if (!element.contains(QLatin1String("new_text"))
            && element.contains(QLatin1String("new_string")))
            element.insert(QStringLiteral("new_text"), element.value(QLatin1String("new_string")));
        element.insert(QStringLiteral("apply"), autoApply);
        // Put back after the stripping above, so each element carries the ids worked out for the
        // whole call.
        if (!conversationId.isEmpty())
            element.insert(QStringLiteral("_conversation_id"), conversationId);
        if (!taskId.isEmpty())
            element.insert(QStringLiteral("_task_id"), taskId);

        ToolResult result;
        {
            // The inner scope drops the lock before the next element takes its own. The list thus
            // holds one path lock at a time, and two calls that name the same files in opposite
            // order cannot block each other here.
            const QString elementPath = element.value(QLatin1String("path")).toString();
            FileOperationLock::Guard guard(AgentToolSupport::lockPathFor(m_workspace, elementPath));
            result = m_replace.execute(element, context);
        }
        if (!result.ok) {
            // Tell the model what is already done, so it does not send those again.
            result.data.insert(QStringLiteral("patches_applied"), qint64(index));
            result.data.insert(QStringLiteral("failed_index"), qint64(index));
            result.data.insert(
                kResultForModel,
                QStringLiteral("Patch %1 of %2 failed: %3 Patches before it were already "
                               "applied; do not send them again.")
                    .arg(QString::number(index + 1), QString::number(patches.size()),
                         result.errorMessage));
            return result;
        }
        // The files the list changed are named once, for the call's change cards.
        for (const QJsonValue &change : result.data.take(QLatin1String("file_changes")).toArray())
            fileChanges.append(change);
        results.append(result.data);
    }
    // Only reached when each element succeeded, so the count is the length of the list, and
    // results holds one entry per element in the same order.
    ToolResult done = ToolResult::success(
        {
            {QStringLiteral("patches"), results},
            {QStringLiteral("count"), qint64(patches.size())},
            {QStringLiteral("staged"), !autoApply},
            {QStringLiteral("applied"), autoApply},
        },
        200);
    if (!fileChanges.isEmpty())
        done.data.insert(QStringLiteral("file_changes"), fileChanges);
    return done;
}

// The target path comes from the patch header, not from the path argument. Everything up to the
// checkpoint only reads, so each early return leaves the file and the staging store as they were.
ToolResult AgentApplyPatchTool::applyPatchText(const QJsonObject &arguments,
                                               const ToolExecutionContext &context)
{
    const QString text = AgentToolSupport::firstNonEmpty(
        arguments, {QStringLiteral("patch"), QStringLiteral("input"), QStringLiteral("diff")});
    if (text.isEmpty()) {
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("Provide path+old_string+new_string, patches[], or "
                                               "a *** Begin Patch string"));
    }
    const QString headerPath = ApplyPatchEngine::extractPath(text).trimmed();
    if (headerPath.isEmpty()) {
        return ToolResult::fail(400, QStringLiteral("invalid_patch"),
                                QStringLiteral("Missing *** Add/Update File header."));
    }
    if (!m_workspace)
        return ToolResult::fail(500, QStringLiteral("unavailable"),
                                QStringLiteral("Workspace missing"));
    const PathResolveResult resolved = m_workspace->resolvePath(headerPath);
    if (!resolved.ok)
        return ToolResult::fail(400, resolved.errorCode, resolved.errorMessage);
    const QString absolute = resolved.absolutePath;

    // Taken before the content is read and held past the write, so the text the patch was computed
    // from is still the current one when the result replaces it.
    FileOperationLock::Guard guard(absolute);
    // The shared pointer keeps the backend alive through this call even if the workspace lets go
    // of its own reference meanwhile.
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    if (!backend) {
        return ToolResult::fail(500, QStringLiteral("unavailable"),
                                QStringLiteral("File backend missing"));
    }

    QString current;
    bool exists = false;
    // Staged text goes before the file on disk, so a second patch builds on the first while that
    // one still awaits the user's decision. The size and encoding checks below concern bytes from
    // disk and are skipped for it.
    if (m_pendingWrites && m_pendingWrites->has(absolute)) {
        current = m_pendingWrites->contentIfStaged(absolute);
        exists = true;
    } else {
        const FileStat st = backend->stat(absolute);
        // For a file that does not exist the current text stays empty and exists stays false,
        // which is the starting point for a patch that adds a file.
        if (st.exists) {
            const auto tooLarge = [] {
                return ToolResult::fail(400, QStringLiteral("too_large"),
                                        QStringLiteral("Target file exceeds the edit size cap"));
            };
            // The size from stat turns away a large file before any of it is read.
            if (st.size > kEditCapBytes)
                return tooLarge();
            FileIoResult read = backend->read(absolute, 0, kEditCapBytes + 1);
            if (!read.ok) {
                return ToolResult::fail(
                    500, read.errorCode.isEmpty() ? QStringLiteral("io_error") : read.errorCode,
                    read.errorMessage);
            }
            // One byte over the cap tells a file that grew since the stat.
            if (read.data.size() > kEditCapBytes)
                return tooLarge();
            // Bytes that are not UTF-8 text would come back rewritten, so refuse them.
            if (StrReplaceEngine::hasNonUtf8Bom(read.data)) {
                return AgentToolSupport::failForModel(
                    400, QStringLiteral("encoding_error"),
                    QStringLiteral("File is not UTF-8 (UTF-16 BOM detected). "
                                   "Re-save as UTF-8 and retry."));
            }
            if (FsToolSupport::looksBinary(read.data)) {
                return AgentToolSupport::failForModel(
                    400, QStringLiteral("is_binary"),
                    QStringLiteral("Refusing to replace text in a binary file"));
            }
            QString decodeError;
            current = StrReplaceEngine::decodeUtf8WorkspaceBytes(read.data, &decodeError);
            if (!decodeError.isEmpty())
                return AgentToolSupport::failForModel(400, QStringLiteral("encoding_error"),
                                                      decodeError);
            exists = true;
        }
    }

    // Works on strings alone; nothing reaches the disk or the staging store until the write tool
    // runs.
    const ApplyPatchEngine::Result patched = ApplyPatchEngine::apply(text, current);
    if (!patched.ok) {
        const QString message = patched.message.isEmpty() ? patched.error : patched.message;
        return AgentToolSupport::failForModel(400, QStringLiteral("invalid_patch"), message);
    }
    // An unchanged result ends here only for existing content. A new file with empty text equals
    // the empty starting text too, and it must go on to the write to be created.
    if (patched.unchanged && exists) {
        return ToolResult::success(
            {
                {QStringLiteral("path"), resolved.relativePath},
                {kResultForModel, patched.summary},
                {QStringLiteral("unchanged"), true},
            },
            200);
    }

    const QString conversationId = AgentToolSupport::conversationIdOf(arguments, context);
    const QString taskId = AgentToolSupport::taskIdOf(arguments);
    // Captured after the patch is known to apply and to change something, so failed and no-op
    // patches take no checkpoint, and before the write, while the old state is still there to
    // capture.
    AgentCheckpointStore::instance()->capturePath(conversationId, m_workspace, headerPath, taskId);

    // Built from scratch rather than copied from the arguments, so no other key the model sent
    // reaches the write tool.
    QJsonObject write {
        {QStringLiteral("path"), headerPath},
        {QStringLiteral("content"), patched.newText},
        {QStringLiteral("apply"), PrefRuntime::autoApplyWrites()},
    };
    if (!conversationId.isEmpty())
        write.insert(QStringLiteral("_conversation_id"), conversationId);
    if (!taskId.isEmpty())
        write.insert(QStringLiteral("_task_id"), taskId);
    ToolResult result = m_write.execute(write, context);
    if (!result.ok)
        return result;
    // The write's own result decides whether the staged note is added, so the sentence for the
    // model reports what happened and not what the preference asked for.
    QString sentence = patched.summary;
    if (result.data.value(QLatin1String("staged")).toBool())
        sentence += agentStagedNote();
    AgentToolSupport::attachResultForModel(&result, sentence);
    // Replaces any path the write tool reported with the workspace-relative one, as in the
    // unchanged case above.
    result.data.insert(QStringLiteral("path"), resolved.relativePath);
    return result;
}
