/*
 * Turns what a tool call did to a file into two accounts: a before/after pair for the ledger and a
 * JSON card for the result. A tool captures the old state first, runs its operation, and then
 * calls the function for that kind of change, which works out the new state itself. The ledger
 * functions do nothing for calls that are not recorded, while fileChange, textOf and attach make
 * no such check, so their callers decide when a card is due.
 */
#include "tools/fs/FsChangeReport.h"

#include "workspace/FileOperationsService.h"
#include "workspace/TextDiff.h"

namespace {

// Above this many UTF-16 units of old and new text together a change is not diffed; the
// review strip and the change cards agree on it.
constexpr qsizetype kMaxDiffUnits = 180000;

const QString kBinary = QStringLiteral("<binary>");

} // namespace

namespace FsChangeReport {

bool recording(const AgentChangeLedger *changes, const ToolExecutionContext &context)
{
    return changes && !context.userStarted;
}

AgentFileState before(const AgentChangeLedger *changes, const ToolExecutionContext &context,
                      const QString &absolutePath, const QString &path)
{
    if (!recording(changes, context))
        return AgentFileState();
    return changes->capture(absolutePath, path);
}

AgentFileState beforeByName(const AgentChangeLedger *changes, const ToolExecutionContext &context,
                            const QString &workspacePath)
{
    if (!recording(changes, context))
        return AgentFileState();
    return changes->captureByName(workspacePath);
}

void written(AgentChangeLedger *changes, const ToolExecutionContext &context,
             const AgentFileState &before)
{
    if (!recording(changes, context) || before.absolutePath.isEmpty())
        return;
    // The new state is read from disk here, so the write must be finished before this call.
    changes->recordChange(context.conversationId, before,
                          changes->capture(before.absolutePath, before.path));
}

void created(AgentChangeLedger *changes, const ToolExecutionContext &context,
             const QString &absolutePath, const QString &path)
{
    if (!recording(changes, context) || absolutePath.isEmpty())
        return;
    // The file already exists by now, so its earlier absence is stated rather than captured.
    changes->recordChange(context.conversationId, AgentFileState::absent(absolutePath, path),
                          changes->capture(absolutePath, path));
}

void deleted(AgentChangeLedger *changes, const ToolExecutionContext &context,
             const AgentFileState &before)
{
    if (!recording(changes, context) || before.absolutePath.isEmpty())
        return;
    // The disk is not looked at again; call this only once the removal has succeeded.
    changes->recordChange(context.conversationId, before,
                          AgentFileState::absent(before.absolutePath, before.path));
}

void movedBy(AgentChangeLedger *changes, const ToolExecutionContext &context,
             const AgentFileState &from, const FileOpResult &done, QJsonArray *out)
{
    // A rename that ends at the same absolute path is no move and gets neither a ledger entry nor
    // a card.
    if (!done.ok || !from.exists || done.destAbsolutePath.isEmpty()
        || done.destAbsolutePath == from.absolutePath)
        return;
    moved(changes, context, from, done.destAbsolutePath, done.dest);
    if (out)
        out->append(fileChange(QStringLiteral("moved"), done.dest, done.destAbsolutePath,
                               QString(), QString(), false, from.path));
}

void moved(AgentChangeLedger *changes, const ToolExecutionContext &context,
           const AgentFileState &from, const QString &absolutePath, const QString &path)
{
    if (!recording(changes, context) || absolutePath.isEmpty())
        return;
    changes->recordMove(context.conversationId, from, changes->capture(absolutePath, path));
}

QString textOf(const AgentFileState &state)
{
    if (!state.exists)
        return QString();
    // Only the first 8192 bytes are searched for a NUL, so one at byte 9000 goes unnoticed and the
    // content is decoded as UTF-8.
    return state.bytes.left(8192).contains('\0') ? kBinary : QString::fromUtf8(state.bytes);
}

QJsonObject fileChange(const QString &kind, const QString &path, const QString &absolutePath,
                       const QString &beforeText, const QString &afterText, bool large,
                       const QString &fromPath)
{
    QJsonObject change{{QStringLiteral("kind"), kind},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("absolute_path"), absolutePath}};
    if (!fromPath.isEmpty())
        change.insert(QStringLiteral("from"), fromPath);
    // These kinds carry no diff, so the texts and the large flag passed for them are ignored.
    if (kind == QLatin1String("deleted") || kind == QLatin1String("moved"))
        return change;
    // Sizes of 100000 and 80000 units make exactly 180000 and are still diffed; one unit more sets
    // "large". A caller can also force it when it lacks the full text.
    if (large || beforeText.size() + afterText.size() > kMaxDiffUnits)
        change.insert(QStringLiteral("large"), true);
    else
        change.insert(QStringLiteral("diff"), TextDiff::unified(path, beforeText, afterText));
    return change;
}

void attach(ToolResult *result, const QJsonArray &changes)
{
    if (result && result->ok && !changes.isEmpty())
        result->data.insert(QStringLiteral("file_changes"), changes);
}

} // namespace FsChangeReport
