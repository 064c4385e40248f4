#pragma once

#include "tools/ToolHost.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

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

// One checkpoint of a conversation: the file snapshots taken before an agent turn wrote.
struct AgentCheckpoint
{
    QString id;
    QList<AgentCheckpointCapture> files;
};

// The process-wide store of file contents taken before agent edits, per conversation.
// For now the captures live in memory only: nothing is written to disk and nothing can be
// restored from them yet. Callable from any thread.
class WorkspaceService;

class AgentCheckpointStore : public IToolCheckpointSink
{
public:
    static AgentCheckpointStore *instance();

    // Records a workspace file as it is before an agent write: read whole through the
    // workspace's backend when it exists, marked as not existing otherwise. Nothing for a
    // null workspace, a blank path or a path that does not resolve.
    void capturePath(const QString &conversationId, WorkspaceService *workspace,
                     const QString &path, const QString &taskId);

    // Ignored for an empty absolute path, and when there is no conversation to file it under.
    void captureResolvedContent(const QString &conversationId, const QString &taskId,
                                const QString &absolutePath, const QString &workspacePath,
                                const QByteArray &bytes, bool existed) override;

    // Checkpoint queries. Nothing is kept on disk and no checkpoint exists yet; a conversation
    // has changes once an agent edit of it was captured (the restore then says it cannot).
    void ensureConversationLoaded(const QString &conversationId);
    QList<AgentCheckpoint> checkpointsForConversation(const QString &conversationId) const;
    bool canRestore(const QString &checkpointId) const;
    bool canRestoreTask(const QString &taskId) const;
    QString resolveChainStartId(const QString &conversationId, const QString &taskId) const;
    bool conversationHasRestorableChanges(const QString &conversationId) const;
    QString checkpointIdForTask(const QString &taskId) const;

    // Restores and answers the restored paths (" (deleted)" after a file the restore removed);
    // on failure `error` receives the reason. Nothing is restorable yet: these answer an empty
    // list with "No checkpoint to restore".
    QStringList restoreLatest(const QString &conversationId, WorkspaceService *workspace,
                              QString *error);
    QStringList restoreAll(const QString &conversationId, WorkspaceService *workspace,
                           QString *error);
    QStringList restore(const QString &checkpointId, WorkspaceService *workspace, QString *error);

    // Opens the checkpoint of one agent turn and answers its id: one new id per task, the
    // same id again for a task that already opened one.
    QString beginTurn(const QString &conversationId, const QString &taskId);

    QList<AgentCheckpointCapture> captures() const;
    void reset();

private:
    AgentCheckpointStore() = default;

    mutable QMutex m_mutex;
    QList<AgentCheckpointCapture> m_captures;
    QHash<QString, QString> m_turnByTask;
};
