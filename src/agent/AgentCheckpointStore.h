#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

// One file content handed over before an agent edit.
struct AgentCheckpointCapture
{
    QString conversationId;
    QString taskId;
    QString absolutePath;
    QString workspacePath;
    QByteArray bytes;
    bool existed = false;
};

// The process-wide store of file contents taken before agent edits, per conversation.
// For now the captures live in memory only: nothing is written to disk and nothing can be
// restored from them yet. Callable from any thread.
class AgentCheckpointStore
{
public:
    static AgentCheckpointStore *instance();

    // Ignored for an empty absolute path, and when there is no conversation to file it under.
    void captureResolvedContent(const QString &conversationId, const QString &taskId,
                                const QString &absolutePath, const QString &workspacePath,
                                const QByteArray &bytes, bool existed);

    QList<AgentCheckpointCapture> captures() const;
    void reset();

private:
    AgentCheckpointStore() = default;

    mutable QMutex m_mutex;
    QList<AgentCheckpointCapture> m_captures;
};
