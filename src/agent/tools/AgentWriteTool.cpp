/*
 * Writes a whole file for the agent by preparing the ground and then handing the write itself to
 * the general file-writing tool. A call renames the arguments to what that tool expects, creates
 * the parent folder, takes the file's lock, records the current state for the checkpoint and only
 * then writes. The order matters, since the checkpoint has to see the file before it changes. On
 * success a sentence for the model is attached, which says whether the file is on disk or only
 * staged.
 */
#include "agent/tools/AgentWriteTool.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/tools/AgentToolSupport.h"
#include "settings/PrefRuntime.h"
#include "workspace/FileOperationLock.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

QString agentStagedNote()
{
    return QStringLiteral(" (staged for Accept \u2014 NOT written to disk yet; Shell and other "
                          "processes cannot see this file until the user clicks Accept)");
}

AgentWriteTool::AgentWriteTool(WorkspaceService *workspace, EventBus *bus,
                               PendingWritesStore *pendingWrites, AgentChangeLedger *changes)
    : m_workspace(workspace)
    , m_write(workspace, bus, pendingWrites, changes)
{
}

ToolDefinition AgentWriteTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("WRITE"), {QStringLiteral("fs.write")},
                                     {QStringLiteral("fs")}, QStringLiteral("file"), 30000, true);
}

void AgentWriteTool::createParentFolder(const QString &path) const
{
    if (!m_workspace || path.isEmpty())
        return;
    // Separators are unified first so that a Windows path splits properly. "src/new/a.txt" gives
    // "src/new", while a bare "a.txt" gives ".", for which nothing has to be created.
    const QString parent = QFileInfo(QDir::fromNativeSeparators(path)).path();
    if (parent.isEmpty() || parent == QLatin1String(".") || parent == QLatin1String("/"))
        return;
    // The local shared_ptr keeps the backend alive until mkdir returns, even if the workspace
    // changes its backend meanwhile.
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return;
    // A relative parent is taken from the workspace root and then tidied: with root "/w",
    // "src/../lib" becomes "/w/lib".
    const QString folder = QDir::cleanPath(
        QDir::isAbsolutePath(parent) ? parent : m_workspace->root() + QLatin1Char('/') + parent);
    // A failure here shows up as the write's own failure.
    if (!QFileInfo(folder).isDir())
        backend->mkdir(folder, true);
}

ToolResult AgentWriteTool::execute(const QJsonObject &arguments,
                                   const ToolExecutionContext &context)
{
    QJsonObject forwarded = arguments;
    const QString agentPath = AgentToolSupport::agentPathArg(arguments);
    if (!agentPath.isEmpty())
        forwarded.insert(QStringLiteral("path"), agentPath);
    // take() removes the old key while its value moves to the new one. If both are given,
    // "contents" wins over "content".
    if (forwarded.contains(QLatin1String("contents")))
        forwarded.insert(QStringLiteral("content"), forwarded.take(QLatin1String("contents")));
    const QString path = forwarded.value(QLatin1String("path")).toString();
    // Overwrites any "apply" the model sent, so it cannot choose to skip staging.
    forwarded.insert(QStringLiteral("apply"), PrefRuntime::autoApplyWrites());

    // Before the write is decided, so the folder exists even when the file is staged.
    createParentFolder(path);

    // Optional because a blank path has no file to lock. Once taken, the lock is held until the
    // method returns and so covers both the checkpoint and the write.
    std::optional<FileOperationLock::Guard> guard;
    if (!path.trimmed().isEmpty())
        guard.emplace(AgentToolSupport::lockPathFor(m_workspace, path));
    // Must stay ahead of the write, or the checkpoint would record the new content as the old.
    if (m_workspace) {
        AgentCheckpointStore::instance()->capturePath(
            AgentToolSupport::conversationIdOf(arguments, context), m_workspace, path,
            AgentToolSupport::taskIdOf(arguments));
    }

    ToolResult result = m_write.execute(forwarded, context);
    // A failed write is returned just as the inner tool reported it, without a sentence for the
    // model.
    if (result.ok) {
        QString text = QStringLiteral("Wrote contents to %1").arg(path);
        if (result.data.value(QLatin1String("staged")).toBool())
            text += agentStagedNote();
        AgentToolSupport::attachResultForModel(&result, text);
    }
    return result;
}
