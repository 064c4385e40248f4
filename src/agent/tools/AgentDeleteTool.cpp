/*
 * Deletes one workspace file for the agent, with failure texts worded for the model. The path's
 * lock is taken before the path is resolved and its type checked; then a checkpoint is captured
 * and the inner delete tool does the removal. Failures of that tool pass through
 * agentDeleteRewriteFailure, which recasts them in a few fixed phrases built around the path the
 * caller gave.
 */
#include "agent/tools/AgentDeleteTool.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/tools/AgentToolSupport.h"
#include "workspace/FileOperationLock.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

namespace {

// Needles have to be lower case, since the text they are sought in has been lowered.
bool containsAny(const QString &lower, std::initializer_list<const char *> needles)
{
    for (const char *needle : needles) {
        if (lower.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

} // namespace

ToolResult agentDeleteRewriteFailure(ToolResult failure, const QString &path)
{
    const QString message = failure.errorMessage;
    const QString lower = message.toLower();
    const QString code = failure.errorCode;
    QString text;
    // The first match decides, and the message counts as much as the code: a failure on a.txt with
    // "Sharing violation" in its message becomes "File is busy: a.txt" whatever its code is.
    if (containsAny(lower, {"busy", "being used", "sharing violation", "lock violation", "ebusy"})
        || code == QLatin1String("file_busy")) {
        text = QStringLiteral("File is busy: %1").arg(path);
    } else if (code == QLatin1String("permission_denied")
               || containsAny(lower, {"permission denied", "access is denied", "eacces", "eperm"})) {
        text = QStringLiteral("Permission denied: %1").arg(path);
    } else if (code == QLatin1String("not_found") || lower.contains(QLatin1String("not found"))) {
        text = QStringLiteral("File not found: %1").arg(path);
    } else {
        text = QStringLiteral("Error deleting file %1: %2").arg(path, message);
    }
    // The other texts start differently, so this holds just for the not-found branch. It sets the
    // status to 404 while errorCode stays as the inner tool gave it.
    if (text.startsWith(QLatin1String("File not found:")))
        failure.status = 404;
    // The three places that carry the text are kept equal, so a reader of one sees the same
    // wording as a reader of another.
    failure.errorMessage = text;
    failure.error.message = text;
    failure.data.insert(QStringLiteral("result_for_model"), text);
    return failure;
}

AgentDeleteTool::AgentDeleteTool(WorkspaceService *workspace,
                                 FileOperationsService *fileOperations,
                                 AgentChangeLedger *changes)
    : m_workspace(workspace)
    , m_delete(fileOperations, changes)
{
}

ToolDefinition AgentDeleteTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("DELETE"), {QStringLiteral("fs.delete")},
                                     {QStringLiteral("fs")}, QStringLiteral("file"), 30000, true);
}

ToolResult AgentDeleteTool::execute(const QJsonObject &arguments,
                                    const ToolExecutionContext &context)
{
    using AgentToolSupport::failForModel;
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted)) {
        aborted.data.insert(QStringLiteral("result_for_model"), aborted.errorMessage);
        return aborted;
    }
    const QString path = AgentToolSupport::agentPathArg(arguments);
    if (path.isEmpty())
        return failForModel(400, QStringLiteral("invalid_path"), QStringLiteral("path is required"));

    // The guard lives until execute returns, so the stat, the checkpoint and the removal run under
    // one hold of the lock, and other code that takes it cannot change the file between them.
    const FileOperationLock::Guard guard(AgentToolSupport::lockPathFor(m_workspace, path));
    if (!m_workspace)
        return failForModel(500, QStringLiteral("unavailable"), QStringLiteral("Workspace missing"));

    const QString notFound = QStringLiteral("File not found: %1").arg(path);
    const PathResolveResult resolved = m_workspace->resolvePath(path);
    if (!resolved.ok) {
        // Only a path outside the workspace is called rejected, with the reason; other resolve
        // failures are reported as a missing file.
        if (resolved.errorCode == QLatin1String("path_outside_workspace")) {
            const QString why = resolved.errorMessage.isEmpty() ? QStringLiteral("blocked")
                                                                : resolved.errorMessage;
            return failForModel(400, QStringLiteral("rejected"),
                                QStringLiteral("File deletion rejected: %1").arg(why));
        }
        return failForModel(404, QStringLiteral("file_not_found"), notFound);
    }
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return failForModel(500, QStringLiteral("unavailable"), QStringLiteral("File backend missing"));

    const FileStat stat = backend->stat(resolved.absolutePath);
    if (!stat.exists)
        return failForModel(404, QStringLiteral("file_not_found"), notFound);
    if (!stat.isFile) {
        const QString kind = stat.isDir       ? QStringLiteral("directory")
                             : stat.isSymlink ? QStringLiteral("symlink")
                                              : QStringLiteral("other");
        return failForModel(400, QStringLiteral("not_file"),
                            QStringLiteral("Path is not a file (%1): %2").arg(kind, path));
    }

    // Comes after the checks, so a refused call captures nothing, and before the delete, while
    // there is still a file to capture.
    AgentCheckpointStore::instance()->capturePath(
        AgentToolSupport::conversationIdOf(arguments, context), m_workspace, path,
        AgentToolSupport::taskIdOf(arguments));

    // insert replaces existing keys, so the inner tool gets the path that was locked and checked,
    // and permanent is true whatever the caller sent.
    QJsonObject forwarded = arguments;
    forwarded.insert(QStringLiteral("path"), path);
    forwarded.insert(QStringLiteral("permanent"), true);
    ToolResult result = m_delete.execute(forwarded, context);
    if (!result.ok)
        return agentDeleteRewriteFailure(result, path);
    // The size comes from the stat made before the removal, as the file is gone by now.
    AgentToolSupport::attachResultForModel(
        &result, QStringLiteral("Successfully deleted file: %1 (%2 bytes)").arg(path).arg(stat.size));
    result.data.insert(QStringLiteral("path"), path);
    result.data.insert(QStringLiteral("file_size"), stat.size);
    return result;
}
