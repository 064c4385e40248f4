#include "agent/AgentCheckpointStore.h"

#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QMutexLocker>
#include <QUuid>

#include <algorithm>

AgentCheckpointStore *AgentCheckpointStore::instance()
{
    static AgentCheckpointStore store;
    return &store;
}

void AgentCheckpointStore::captureResolvedContent(const QString &conversationId,
                                                  const QString &taskId,
                                                  const QString &absolutePath,
                                                  const QString &workspacePath,
                                                  const QByteArray &bytes, bool existed)
{
    if (absolutePath.isEmpty() || conversationId.isEmpty())
        return;
    AgentCheckpointCapture capture;
    capture.conversationId = conversationId;
    capture.taskId = taskId;
    capture.absolutePath = absolutePath;
    capture.workspacePath = workspacePath;
    capture.bytes = bytes;
    capture.existed = existed;
    QMutexLocker lock(&m_mutex);
    m_captures.append(capture);
}

void AgentCheckpointStore::capturePath(const QString &conversationId, WorkspaceService *workspace,
                                       const QString &path, const QString &taskId)
{
    if (!workspace || path.trimmed().isEmpty())
        return;
    const PathResolveResult resolved = workspace->resolvePath(path);
    if (!resolved.ok)
        return;
    IFileBackend *backend = workspace->fileBackend();
    if (!backend)
        return;
    const FileStat st = backend->stat(resolved.absolutePath);
    QByteArray bytes;
    if (st.exists) {
        const FileIoResult read = backend->read(resolved.absolutePath, 0, -1);
        // A file that cannot be read is not recorded as empty: restoring that would lose it.
        if (!read.ok)
            return;
        bytes = read.data;
    }
    captureResolvedContent(conversationId, taskId, resolved.absolutePath, resolved.relativePath,
                           bytes, st.exists);
}

QList<AgentCheckpointCapture> AgentCheckpointStore::captures() const
{
    QMutexLocker lock(&m_mutex);
    return m_captures;
}

void AgentCheckpointStore::reset()
{
    QMutexLocker lock(&m_mutex);
    m_captures.clear();
    m_turnByTask.clear();
}

QString AgentCheckpointStore::beginTurn(const QString &conversationId, const QString &taskId)
{
    Q_UNUSED(conversationId);
    QMutexLocker lock(&m_mutex);
    auto it = m_turnByTask.find(taskId);
    if (it == m_turnByTask.end())
        it = m_turnByTask.insert(taskId, QUuid::createUuid().toString(QUuid::WithoutBraces));
    return it.value();
}

void AgentCheckpointStore::ensureConversationLoaded(const QString &)
{
}

QList<AgentCheckpoint> AgentCheckpointStore::checkpointsForConversation(const QString &) const
{
    return {};
}

bool AgentCheckpointStore::canRestore(const QString &) const
{
    return false;
}

bool AgentCheckpointStore::canRestoreTask(const QString &) const
{
    return false;
}

QString AgentCheckpointStore::resolveChainStartId(const QString &, const QString &) const
{
    return {};
}

bool AgentCheckpointStore::conversationHasRestorableChanges(const QString &conversationId) const
{
    if (conversationId.isEmpty())
        return false;
    QMutexLocker lock(&m_mutex);
    return std::any_of(m_captures.cbegin(), m_captures.cend(),
                       [&conversationId](const AgentCheckpointCapture &capture) {
                           return capture.conversationId == conversationId;
                       });
}

QString AgentCheckpointStore::checkpointIdForTask(const QString &) const
{
    return {};
}

namespace {

QStringList nothingToRestore(QString *error)
{
    if (error)
        *error = QStringLiteral("No checkpoint to restore");
    return {};
}

} // namespace

QStringList AgentCheckpointStore::restoreLatest(const QString &, WorkspaceService *, QString *error)
{
    return nothingToRestore(error);
}

QStringList AgentCheckpointStore::restoreAll(const QString &, WorkspaceService *, QString *error)
{
    return nothingToRestore(error);
}

QStringList AgentCheckpointStore::restore(const QString &, WorkspaceService *, QString *error)
{
    return nothingToRestore(error);
}
