#include "agent/AgentCheckpointStore.h"

#include <QMutexLocker>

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

QList<AgentCheckpointCapture> AgentCheckpointStore::captures() const
{
    QMutexLocker lock(&m_mutex);
    return m_captures;
}

void AgentCheckpointStore::reset()
{
    QMutexLocker lock(&m_mutex);
    m_captures.clear();
}
