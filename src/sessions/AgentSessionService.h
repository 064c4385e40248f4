#pragma once

#include "sessions/ConversationStore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class EventBus;
class QTimer;
class TaskManager;
class WorkspaceService;
struct BusEvent;

// The session layer over the open workspace's conversations: which conversation runs which
// task, which have unseen output, which one is on screen; it saves the store in the
// background and swaps it when another workspace opens.
//
// Lives on the GUI thread without locks. bindTask, appendMessage and createSubagent may be
// called from any thread; everything else only from the owner's.
class AgentSessionService : public QObject
{
    Q_OBJECT
public:
    // The task bound to a running conversation.
    struct Runtime
    {
        QString taskId;
    };

    AgentSessionService(EventBus *bus, TaskManager *tasks, QObject *parent = nullptr);
    ~AgentSessionService() override;

    // Valid until the store next changes.
    const ConversationRecord *session(const QString &id) const;
    QList<ConversationRecord> sessions() const;
    QString activeId() const;
    QStringList openIds() const;
    QString runningTaskId(const QString &conversationId) const;
    bool isRunning(const QString &conversationId) const;
    QString conversationForTask(const QString &taskId) const;
    QStringList runningConversationIds() const;
    int runningCount() const;
    static int maxConcurrentConversations() { return 8; }
    bool atCapacity() const;
    bool canStart(const QString &conversationId) const;
    bool isUnread(const QString &conversationId) const;
    ConversationStore *conversationStore();

    QString create(const QString &title);
    QString fork(const QString &id, int uptoIndex);
    QString duplicate(const QString &id);
    bool rename(const QString &id, const QString &title);
    bool archive(const QString &id);
    bool unarchive(const QString &id);
    bool setPinned(const QString &id, bool pinned);
    bool setModel(const QString &id, const QString &modelId);
    void setActiveId(const QString &id);
    void setOpenIds(const QStringList &ids);
    bool remove(const QString &id);
    void cancel(const QString &conversationId);
    void cancelAllRunning();
    void bindTask(const QString &conversationId, const QString &taskId);
    void clearTask(const QString &conversationId);
    void appendMessage(const QString &conversationId, const ChatHistoryMessage &message);
    QString createSubagent(const QString &parentConversationId, const QString &title);
    void markUnread(const QString &id);
    void setViewingId(const QString &id);
    // The conversation on screen, as last given to setViewingId.
    QString viewingId() const { return m_viewingId; }
    bool consumeInterrupted(const QString &id);
    void emitRunningCount();

    // Saving and following the workspace.
    void bindWorkspace(WorkspaceService *workspace);
    void reloadForCurrentWorkspace();
    void schedulePersist();
    void persist();
    bool isLoading() const { return m_loading; }

    // Bound of a blocking call from another thread.
    static constexpr int kHopTimeoutMs = 5000;
    static constexpr int kPersistDelayMs = 600;
    static constexpr int kWriteBusyRetryMs = 200;
    static constexpr int kReloadDelayMs = 30;
    // How long a load waits for writes of the files it is about to read.
    static constexpr int kLoadWaitForWritesMs = 5000;

signals:
    void sessionCreated(const QString &id);
    void sessionRemoved(const QString &id);
    void sessionChanged(const QString &id);
    void sessionOutput(const QString &id);
    void activeSessionChanged(const QString &id);
    void viewingSessionChanged(const QString &id);
    void runningCountChanged(int count);
    void sessionsReloaded();
    void sessionsLoadStarted();
    void sessionsLoadFinished();

private:
    struct LoadOutcome;

    void onBusEvent(const BusEvent &event);
    void onTaskSettled(const QString &conversationId, const BusEvent &event);
    void onAboutToQuit();
    void bindTaskHere(const QString &conversationId, const QString &taskId);
    void appendMessageHere(const QString &conversationId, const ChatHistoryMessage &message);
    QString createSubagentHere(const QString &parentConversationId, const QString &title);
    void forgetTask(const QString &conversationId);

    // Persistence (AgentSessionServicePersistence.cpp).
    QTimer *persistTimer();
    void onPersistTimer();
    void onLoaded(int generation, LoadOutcome &outcome);
    // Writes the conversations made during a load that another switch replaces into
    // their own workspace's file, merged with what it holds.
    void saveMadeDuringLoad();
    bool writesHeld() const;
    // A snapshot that could not be written: the store's own file marks the store dirty
    // again; another file's snapshot is kept and retried on its own.
    void handleFailedBlob(const ConversationStore::PersistBlob &blob);
    void keepBlob(const ConversationStore::PersistBlob &blob);
    void armKeptRetry();
    void retryKeptBlobs();
    void writeKeptBlobsNow();
    void writeStoreNow();

    EventBus *m_bus = nullptr;
    TaskManager *m_tasks = nullptr;
    QPointer<WorkspaceService> m_workspace;
    ConversationStore m_store;
    QTimer *m_persistTimer = nullptr;
    QHash<QString, Runtime> m_runtime;
    // Task id to conversation id, beside m_runtime, so bus events need no scan.
    QHash<QString, QString> m_conversationByTask;
    QSet<QString> m_unread;
    QString m_viewingId;
    int m_loadGeneration = 0;
    bool m_loading = false;
    bool m_writeInFlight = false;
    // Snapshots of files that are no longer the store's, by file path; one each, the newest.
    QHash<QString, ConversationStore::PersistBlob> m_keptBlobs;
    bool m_keptRetryInFlight = false;
};
