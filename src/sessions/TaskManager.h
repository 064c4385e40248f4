#pragma once

#include "sessions/BackgroundAgentNotification.h"
#include "sessions/TaskRecord.h"
#include "sessions/TaskRequests.h"
#include "sessions/TaskStats.h"
#include "shell/IBackgroundCommandTasks.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class AgentEngine;
class EventBus;
class PermissionEngine;
class TerminalExecutor;
class WorkspaceService;

// The process's table of tasks and their runner. A task starts on the next turn of the
// event loop and settles exactly once; every step is published as a "task." event.
//
// GUI thread only, without a lock: callers on other threads use ThreadHop. Subscribers and
// runners may call back in while an event is published, so no reference into the table is
// kept across a publish, an emit or a call out.
class TaskManager : public QObject, public IBackgroundCommandTasks
{
    Q_OBJECT
public:
    static constexpr int kMaxTasks = 500;

    TaskManager(EventBus *bus, PermissionEngine *permissions, WorkspaceService *workspace,
                TerminalExecutor *executor, QObject *parent = nullptr);

    void setAgentEngine(AgentEngine *engine);

    TaskCreateResult createTask(const TaskCreateRequest &request);
    // A "terminal" task for `input`, created on this object's thread; any thread.
    std::optional<BackgroundCommandStart> startBackgroundCommand(const QJsonObject &input,
                                                                 int waitMs) override;
    TaskActionResult getTask(const QString &id) const;
    // Newest first; empty for a limit of 0 or less.
    QList<TaskRecord> listTasks(int limit) const;
    TaskStats stats() const;
    // Cancelling a settled task succeeds and changes nothing.
    TaskActionResult cancelTask(const QString &id);
    // Cancels the live tasks whose input "parent_task_id" is that id; returns how many.
    int cancelChildrenOf(const QString &parentTaskId);
    // Removes and returns, in settling order, the notices of that conversation and those
    // without one; an empty id takes them all.
    QList<BackgroundAgentNotification> takeBackgroundAgentNotifications(
        const QString &parentConversationId);

signals:
    void taskUpdated(const TaskRecord &task);

private:
    friend class TaskManagerTestAccess;

    void scheduleExecution(const QString &id);
    void startTask(const QString &id);
    void runEcho(const QString &id);
    void runSleep(const QString &id);
    void runTerminal(const QString &id);
    void runAgent(const QString &id);
    void finishCompleted(const QString &id, const QJsonObject &result);
    void finishFailed(const QString &id, const QString &error);
    void finishCancelled(const QString &id);
    void onAgentFinished(const QString &id, bool ok, const QJsonObject &result,
                         const QString &error);
    void onTerminalOutput(const QString &taskId, const QString &stream, const QString &chunk);
    void onTerminalFinished(const QString &taskId, int exitCode, bool canceled, bool timedOut,
                            const QString &error);
    // Queues and announces the notice of a background subagent nobody waits for.
    void maybeEnqueueBackgroundNotification(const TaskRecord &record, const QString &status);
    // The first variable of a terminal task's "env", in key order, that would change what an
    // allowed command runs; empty when there is none.
    static QString refusedEnvironmentName(const QJsonValue &env);
    void publish(const char *type, const TaskRecord &record, QJsonObject payload = QJsonObject());
    // The stored record, or null. Never held across a publish or an emit.
    TaskRecord *mutableTask(const QString &id);
    // Drops the oldest settled task to make room; false when every stored task is live.
    bool makeRoom();
    static void touch(TaskRecord &record);
    static void setStatus(TaskRecord &record, TaskStatus status);
    static bool isTerminalStatus(TaskStatus status);

    EventBus *m_bus = nullptr;
    PermissionEngine *m_permissions = nullptr;
    WorkspaceService *m_workspace = nullptr;
    TerminalExecutor *m_executor = nullptr;
    AgentEngine *m_agentEngine = nullptr;
    QHash<QString, TaskRecord> m_tasks;
    QHash<QString, QString> m_idempotencyIndex;
    QHash<QString, QString> m_stdoutBuffers;
    QHash<QString, QString> m_stderrBuffers;
    QList<QString> m_taskOrder; // oldest first
    QList<BackgroundAgentNotification> m_backgroundNotifications;
};
