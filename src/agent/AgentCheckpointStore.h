#pragma once

#include "agent/AgentCheckpoint.h"
#include "tools/ToolHost.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// One file content handed over before an agent edit (a test aid: see captures()).
struct AgentCheckpointCapture
{
    QString conversationId;
    QString taskId;
    QString absolutePath;
    QString workspacePath;
    QByteArray bytes;
    bool existed = false;
};

class WorkspaceService;

// The process-wide store of the files agent turns wrote, as they were before: one checkpoint
// per agent task, at most one snapshot per file in it, kept in memory and written per
// conversation to "checkpoints/<conversation id>.json" under the application data folder,
// where it survives a restart. Nothing is ever removed. Restores put a checkpoint's chain
// (it and every later checkpoint of its conversation) back through the workspace's backend.
//
// Callable from any thread. One mutex guards the tables and is held only for table work:
// files are read and written, and the backend called, without it.
class AgentCheckpointStore : public IToolCheckpointSink
{
public:
    // Contents over this many bytes are not kept (a marker snapshot stands in).
    static constexpr qint64 kMaxSnapshotBytes = 5 * 1024 * 1024;

    static AgentCheckpointStore *instance();

    // Records a workspace file as it is before an agent write: read whole through the
    // workspace's backend when it exists, marked as not existing otherwise. Nothing for a
    // null workspace, a blank path, a path that does not resolve or a file that cannot be
    // read (a restore must never empty a file whose content was not kept).
    void capturePath(const QString &conversationId, WorkspaceService *workspace,
                     const QString &path, const QString &taskId);

    // Records a before-content the caller has already read, in the task's checkpoint, else
    // the conversation's latest, else one opened now. Ignored for an empty absolute path.
    // The fourth argument is the file's path relative to its workspace root.
    void captureResolvedContent(const QString &conversationId, const QString &taskId,
                                const QString &absolutePath, const QString &workspacePath,
                                const QByteArray &bytes, bool existed) override;

    // Adds one snapshot to one checkpoint unless it holds that file already; persists the
    // checkpoint's conversation. Loads no conversation.
    void recordBeforeWrite(const QString &checkpointId, const QString &absolutePath,
                           const QString &relativePath, const QByteArray &content, bool existed);

    // Opens the checkpoint of one agent turn and answers its id: one new id per task, the
    // same id again for a task that already opened one (which becomes the latest again).
    QString beginTurn(const QString &conversationId, const QString &taskId);

    // Reads the conversation's file the first time the conversation is named.
    void ensureConversationLoaded(const QString &conversationId);
    // Whether the conversation's file was read or is being read, so the calls that load a
    // conversation read nothing for it. The window asks this before calling them.
    bool conversationRequested(const QString &conversationId) const;
    // Copies of the conversation's checkpoints, oldest first.
    QList<AgentCheckpoint> checkpointsForConversation(const QString &conversationId);
    // Loads no conversation.
    QString checkpointIdForTask(const QString &taskId) const;
    QString latestCheckpointId(const QString &conversationId);

    // Whether restoring the checkpoint's chain would change a file. Loads no conversation.
    bool canRestore(const QString &checkpointId) const;
    bool canRestoreTask(const QString &taskId) const;
    bool conversationHasRestorableChanges(const QString &conversationId);
    // The task's checkpoint when it is in the conversation's list; else empty.
    QString resolveChainStartId(const QString &conversationId, const QString &taskId);

    // Restores and answers the restored entries: the relative path (else the absolute one),
    // followed by " (deleted)" for a file that did not exist before. A file that could not be
    // put back gets no entry and its message goes to `error` when that is still empty; the
    // others go on. `error` may be null. Blocks on the backend: never on the GUI thread.
    // With `apply`, each chosen file is handed to it instead of being written or removed.
    QStringList restoreLatest(const QString &conversationId, WorkspaceService *workspace,
                              QString *error, const AgentCheckpointApply &apply = {});
    // Files whose absolute path is in `leaveAlone` are not touched (the user chose to keep
    // them as they are).
    QStringList restoreAll(const QString &conversationId, WorkspaceService *workspace,
                           QString *error, const QSet<QString> &leaveAlone = {},
                           const AgentCheckpointApply &apply = {});
    QStringList restore(const QString &checkpointId, WorkspaceService *workspace, QString *error,
                        const AgentCheckpointApply &apply = {});

    // Where a conversation's checkpoints are stored; empty for an id that names no file.
    static QString storagePath(const QString &conversationId);

    static QJsonObject checkpointToJson(const AgentCheckpoint &checkpoint);
    static AgentCheckpoint checkpointFromJson(const QJsonObject &json);
    static QJsonObject snapshotToJson(const AgentFileSnapshot &snapshot);
    static AgentFileSnapshot snapshotFromJson(const QJsonObject &json);

    // Test aids. captures(): the newest contents handed to captureResolvedContent with an
    // absolute path and a conversation id, in order: at most kMaxCaptures of them holding at
    // most kMaxCaptureBytes together, the oldest dropped first, and without the bytes of a
    // content over kMaxSnapshotBytes, so a long session keeps no copy of everything the agent
    // edited. reset(): forgets the captures, the tables and which conversations were loaded
    // (no file is deleted), as a restarted process would.
    static constexpr qsizetype kMaxCaptures = 64;
    static constexpr qint64 kMaxCaptureBytes = 16 * 1024 * 1024;
    QList<AgentCheckpointCapture> captures() const;
    void reset();
    // Called with the conversation id before each read of a conversation's file.
    static void setFileReadObserverForTesting(void (*observer)(const QString &conversationId));

private:
    enum class LoadState { Loading, Loaded };

    // Serialises the writers of one conversation's file.
    struct FileWriter
    {
        QMutex mutex;
        quint64 written = 0; // generation of the document on disk; guarded by mutex
    };

    AgentCheckpointStore() = default;

    void ensureLoaded(const QString &conversationId);
    void loadConversation(const QString &conversationId);
    void persistConversation(const QString &conversationId);
    // Call with m_mutex held.
    QString openCheckpointLocked(const QString &conversationId, const QString &taskId);
    void captureSnapshot(const QString &conversationId, const QString &taskId,
                         const AgentFileSnapshot &snapshot);
    void recordSnapshot(const QString &checkpointId, AgentFileSnapshot snapshot);
    QStringList restoreRange(const QStringList &checkpointIds, qsizetype startIndex,
                             WorkspaceService *workspace, QString *error,
                             const AgentCheckpointApply &apply,
                             const QSet<QString> &leaveAlone = {});

    mutable QMutex m_mutex;
    QHash<QString, AgentCheckpoint> m_checkpoints;     // guarded by m_mutex
    QHash<QString, QString> m_latest;                  // guarded by m_mutex
    QHash<QString, QString> m_byTask;                  // guarded by m_mutex
    QHash<QString, QStringList> m_lists;               // guarded by m_mutex
    QHash<QString, LoadState> m_loaded;                // guarded by m_mutex
    // A persist asked for while the file was still being read; done once it is merged.
    QHash<QString, bool> m_persistAfterLoad;           // guarded by m_mutex
    // Conversations whose unreadable file could not be put aside: never overwritten.
    QHash<QString, bool> m_writeRefused;               // guarded by m_mutex
    QHash<QString, quint64> m_generation;              // guarded by m_mutex
    QHash<QString, std::shared_ptr<FileWriter>> m_writers; // guarded by m_mutex
    QList<AgentCheckpointCapture> m_captures;          // guarded by m_mutex
    qint64 m_captureBytes = 0;                         // guarded by m_mutex
};
