/*
 * Runs echo, sleep, terminal and agent tasks and keeps their records in memory. createTask checks
 * a request, stores a queued record and leaves the start to the event loop; startTask then marks
 * it running and hands it to the runner for its type. A task ends in one of three finish methods,
 * which ignore a task that has already ended, so late or repeated reports do no harm. Changes go
 * out both on the event bus and through taskUpdated. Handlers may call back into the manager, so
 * records are copied and pointers dropped before anything is announced.
 */
#include "sessions/TaskManager.h"

#include "agent/AgentEngine.h"
#include "agent/PermissionEngine.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "shell/TerminalExecutor.h"
#include "tools/ToolSecrets.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <memory>

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

TaskCreateResult refused(const QString &code, const QString &message)
{
    TaskCreateResult r;
    r.errorCode = code;
    r.message = message;
    return r;
}

TaskActionResult notFound()
{
    TaskActionResult r;
    r.errorCode = QStringLiteral("task_not_found");
    r.message = QStringLiteral("Task not found");
    return r;
}

// Here ok means that the task exists, not that it succeeded. The record is a copy, so later
// changes to the task do not show in it.
TaskActionResult found(const TaskRecord &task)
{
    TaskActionResult r;
    r.ok = true;
    r.task = task;
    return r;
}

// The sleep timer's step. A running sleep task notices a cancel on its next tick, so this is also
// about how long that takes.
constexpr int kSleepTickMs = 100;

} // namespace

TaskManager::TaskManager(EventBus *bus, PermissionEngine *permissions, WorkspaceService *workspace,
                         TerminalExecutor *executor, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_permissions(permissions)
    , m_workspace(workspace)
    , m_executor(executor)
{
    // The executor may be null; createTask then refuses terminal tasks, while the other types
    // still work.
    if (m_executor) {
        // Both live on the GUI thread, so these calls are direct.
        connect(m_executor, &TerminalExecutor::output, this, &TaskManager::onTerminalOutput);
        connect(m_executor, &TerminalExecutor::finished, this, &TaskManager::onTerminalFinished);
    }
}

void TaskManager::setAgentEngine(AgentEngine *engine)
{
    if (engine == m_agentEngine)
        return;
    // Dropping the connections to the old engine keeps its later reports from settling tasks here.
    // A null engine is allowed and makes createTask refuse agent tasks.
    if (m_agentEngine)
        disconnect(m_agentEngine, nullptr, this, nullptr);
    m_agentEngine = engine;
    if (m_agentEngine)
        connect(m_agentEngine, &AgentEngine::finished, this, &TaskManager::onAgentFinished);
}

// The checks for the type come before the idempotency lookup, so a repeated request can still be
// refused if, say, the workspace has been closed since. A refusal stores no record and sends no
// event.
TaskCreateResult TaskManager::createTask(const TaskCreateRequest &request)
{
    // Case and outer spaces do not matter: " Echo " is stored as "echo", the form that startTask
    // compares with.
    const QString type = request.type.trimmed().toLower();
    const QJsonObject &input = request.input;
    if (type != u"echo" && type != u"sleep" && type != u"terminal" && type != u"agent")
        return refused(QStringLiteral("unsupported_task_type"),
                       QStringLiteral("Supported types: echo, sleep, terminal, agent"));

    if (type == u"agent") {
        if (!m_agentEngine || !m_workspace)
            return refused(QStringLiteral("agent_unavailable"),
                           QStringLiteral("Agent runtime is not configured"));
        if (!m_workspace->isOpen())
            return refused(QStringLiteral("workspace_required"),
                           QStringLiteral("Open a workspace before running agent tasks"));
        QString code;
        QString message;
        if (!m_agentEngine->validateInput(input, &code, &message))
            return refused(code, message);
    } else if (type == u"terminal") {
        if (!m_permissions || !m_workspace || !m_executor)
            return refused(QStringLiteral("terminal_unavailable"),
                           QStringLiteral("Terminal runtime is not configured"));
        const PermissionCheck check = m_permissions->check(QStringLiteral("terminal.execute"));
        // A permission that must first be asked for gets its own code, so the caller can tell it
        // from a plain denial.
        if (!check.allowed)
            return refused(check.reason == u"requires_ask" ? QStringLiteral("permission_requires_ask")
                                                            : QStringLiteral("permission_denied"),
                           QStringLiteral("Permission 'terminal.execute' is not allowed (%1)")
                               .arg(check.reason));
        if (!m_workspace->isOpen())
            return refused(QStringLiteral("workspace_required"),
                           QStringLiteral("Open a workspace before running terminal commands"));
        if (input.value(QLatin1String("command")).toString().trimmed().isEmpty())
            return refused(QStringLiteral("invalid_input"), QStringLiteral("command is required"));
        const QString unsafeName = refusedEnvironmentName(input.value(QLatin1String("env")));
        if (!unsafeName.isEmpty())
            return refused(QStringLiteral("invalid_input"),
                           QStringLiteral("env may not set %1").arg(unsafeName));
        const QJsonValue cwdValue = input.value(QLatin1String("cwd"));
        // A missing or non-string cwd means the workspace's own folder. The resolved path is used
        // here just to refuse a bad folder early; the record keeps the input as it was given.
        const QString cwd = cwdValue.isString() ? cwdValue.toString() : QStringLiteral(".");
        const PathResolveResult resolved = m_workspace->resolvePath(cwd);
        if (!resolved.ok)
            return refused(resolved.errorCode, resolved.errorMessage);
    }

    // A second request with the same key gets the first task as it stands now, perhaps already
    // finished, marked as replayed. Its input is not compared, and nothing is started or
    // announced. If the key leads to no stored task, a new one is created and takes over the key.
    // Looking here before makeRoom means that a replay pushes out no older task.
    if (!request.idempotencyKey.isEmpty()) {
        const auto it = m_idempotencyIndex.constFind(request.idempotencyKey);
        if (it != m_idempotencyIndex.constEnd()) {
            const auto task = m_tasks.constFind(it.value());
            if (task != m_tasks.constEnd()) {
                TaskCreateResult r;
                r.ok = true;
                r.replayed = true;
                r.task = task.value();
                return r;
            }
        }
    }

    // Only settled tasks make room: a live one must stay reachable for its cancel and end.
    if (m_taskOrder.size() >= kMaxTasks && !makeRoom())
        return refused(QStringLiteral("task_limit_reached"),
                       QStringLiteral("Too many tasks are still running (max %1)").arg(kMaxTasks));

    TaskRecord record;
    record.id = newId();
    record.type = type;
    record.status = TaskStatus::Queued;
    record.input = input;
    record.requestId = request.requestId.isEmpty() ? newId() : request.requestId;
    record.idempotencyKey = request.idempotencyKey;
    record.createdAtMs = QDateTime::currentMSecsSinceEpoch();
    record.updatedAtMs = record.createdAtMs;
    // The record is stored before it is announced, so a handler that looks the task up by its id
    // finds it.
    m_tasks.insert(record.id, record);
    m_taskOrder.append(record.id);
    if (!record.idempotencyKey.isEmpty())
        m_idempotencyIndex.insert(record.idempotencyKey, record.id);

    publish(EventTypes::TaskCreated, record);
    emit taskUpdated(record);
    scheduleExecution(record.id);

    TaskCreateResult r;
    r.ok = true;
    // The record is read again because a handler of the events above may already have cancelled
    // the task. If it is gone by now, the copy made here is returned instead.
    const TaskRecord *stored = mutableTask(record.id);
    r.task = stored ? *stored : record;
    return r;
}

// Drops the oldest settled task and returns true, or returns false when all of them are still
// live. One free place is enough, since createTask adds one record per call.
bool TaskManager::makeRoom()
{
    for (qsizetype i = 0; i < m_taskOrder.size(); ++i) {
        // The id is copied, not referenced, because it is still needed after its entry has been
        // removed from the order list.
        const QString id = m_taskOrder.at(i);
        const auto it = m_tasks.constFind(id);
        if (it != m_tasks.constEnd() && !isTerminalStatus(it->status))
            continue;
        // The key is removed only while it still points to this task; a newer task may have taken
        // it over.
        if (it != m_tasks.constEnd() && !it->idempotencyKey.isEmpty()
            && m_idempotencyIndex.value(it->idempotencyKey) == id)
            m_idempotencyIndex.remove(it->idempotencyKey);
        m_tasks.remove(id);
        m_taskOrder.removeAt(i);
        m_stdoutBuffers.remove(id);
        m_stderrBuffers.remove(id);
        return true;
    }
    return false;
}

TaskActionResult TaskManager::getTask(const QString &id) const
{
    const auto it = m_tasks.constFind(id);
    return it == m_tasks.constEnd() ? notFound() : found(it.value());
}

QList<TaskRecord> TaskManager::listTasks(int limit) const
{
    QList<TaskRecord> out;
    // Walks from the end of the creation order, so the newest tasks come first. With five tasks
    // and a limit of 2, the fifth and fourth are returned; a limit of zero or less gives an empty
    // list.
    for (qsizetype i = m_taskOrder.size() - 1; i >= 0 && out.size() < limit; --i) {
        const auto it = m_tasks.constFind(m_taskOrder.at(i));
        if (it != m_tasks.constEnd())
            out.append(it.value());
    }
    return out;
}

TaskStats TaskManager::stats() const
{
    TaskStats s;
    for (const TaskRecord &task : m_tasks) {
        switch (task.status) {
        case TaskStatus::Queued:
            ++s.queued;
            break;
        case TaskStatus::Running:
            ++s.running;
            break;
        case TaskStatus::Completed:
            ++s.completed;
            break;
        case TaskStatus::Failed:
            ++s.failed;
            break;
        case TaskStatus::Cancelled:
            ++s.cancelled;
            break;
        }
    }
    // Only the records still held are counted, so the figures can fall when makeRoom drops a
    // settled task.
    s.total = int(m_tasks.size());
    return s;
}

TaskActionResult TaskManager::cancelTask(const QString &id)
{
    TaskRecord *task = mutableTask(id);
    if (!task)
        return notFound();
    // Cancelling a task that has already ended is not an error: it returns the record unchanged
    // and sends no event.
    if (isTerminalStatus(task->status))
        return found(*task);
    task->cancelRequested = true;
    touch(*task);
    const TaskStatus status = task->status;
    const QString type = task->type;
    // The calls below can reach handlers that create tasks, and makeRoom may then remove this one.
    // The pointer is therefore dropped and the task looked up again afterwards.
    task = nullptr;

    // A queued task has nothing running behind it and ends at once. A running one is only asked to
    // stop, so the returned record may still say running, with cancelRequested set.
    if (status == TaskStatus::Queued) {
        finishCancelled(id);
    } else if (type == u"agent") {
        if (m_agentEngine)
            m_agentEngine->cancel(id);
    } else if (type == u"terminal") {
        // Settles when the executor reports the end.
        if (m_executor)
            m_executor->cancel(id);
    }
    // A sleep task settles on its next tick.

    const TaskRecord *now = mutableTask(id);
    if (!now)
        return notFound();
    const TaskRecord copy = *now;
    emit taskUpdated(copy);
    return found(copy);
}

int TaskManager::cancelChildrenOf(const QString &parentTaskId)
{
    const QString parent = parentTaskId.trimmed();
    // Without this test, an empty parent id would match the tasks that name no parent and cancel
    // them.
    if (parent.isEmpty())
        return 0;
    QStringList children;
    for (const QString &id : std::as_const(m_taskOrder)) {
        const auto it = m_tasks.constFind(id);
        if (it == m_tasks.constEnd() || isTerminalStatus(it->status))
            continue;
        if (it->input.value(QLatin1String("parent_task_id")).toString().trimmed() == parent)
            children << id;
    }
    // The ids are collected first because cancelTask can lead to handlers that change m_taskOrder,
    // which must not happen during the loop over it.
    for (const QString &id : std::as_const(children))
        cancelTask(id);
    return int(children.size());
}

void TaskManager::scheduleExecution(const QString &id)
{
    // The zero timer lets createTask return a queued task before any work begins. With `this` as
    // context, the call is dropped if the manager is destroyed first.
    QTimer::singleShot(0, this, [this, id] { startTask(id); });
}

void TaskManager::startTask(const QString &id)
{
    TaskRecord *task = mutableTask(id);
    // The task may have been cancelled, or even removed, between its creation and this call.
    if (!task || isTerminalStatus(task->status))
        return;
    if (task->cancelRequested) {
        finishCancelled(id);
        return;
    }
    setStatus(*task, TaskStatus::Running);
    const TaskRecord copy = *task;
    task = nullptr;
    // A handler of this event can cancel the task while it is marked running but has no work
    // behind it yet. That is why the echo, sleep and agent runners test cancelRequested again
    // before they begin.
    publish(EventTypes::TaskStarted, copy);
    emit taskUpdated(copy);

    if (copy.type == u"echo")
        runEcho(id);
    else if (copy.type == u"sleep")
        runSleep(id);
    else if (copy.type == u"terminal")
        runTerminal(id);
    else if (copy.type == u"agent")
        runAgent(id);
    else
        finishFailed(id, QStringLiteral("Unknown task type"));
}

void TaskManager::runEcho(const QString &id)
{
    const TaskRecord *task = mutableTask(id);
    if (!task)
        return;
    if (task->cancelRequested) {
        finishCancelled(id);
        return;
    }
    // Echo needs no waiting: the input comes back under "echo" and the task completes within this
    // call.
    finishCompleted(id, QJsonObject{{QStringLiteral("echo"), task->input},
                                    {QStringLiteral("message"), QStringLiteral("ok")}});
}

void TaskManager::runSleep(const QString &id)
{
    const TaskRecord *task = mutableTask(id);
    if (!task)
        return;
    if (task->cancelRequested) {
        finishCancelled(id);
        return;
    }
    const QJsonValue msValue = task->input.value(QLatin1String("ms"));
    // A missing or non-numeric value means 1500 ms, which is 15 ticks.
    const int ms = msValue.isDouble() ? msValue.toInt() : 1500;
    // The division rounds up: 250 ms gives 3 ticks, so the task sleeps for about 300 ms. Zero and
    // negative values still take one tick.
    const int ticks = ms > 0 ? qMax(1, (ms + kSleepTickMs - 1) / kSleepTickMs) : 1;

    auto *timer = new QTimer(this);
    timer->setInterval(kSleepTickMs);
    // The lambda cannot change what it captured by value, so the count lives behind a shared
    // pointer and lasts from tick to tick.
    auto counter = std::make_shared<int>(0);
    const QPointer<QTimer> guard(timer);
    connect(timer, &QTimer::timeout, this, [this, id, ticks, counter, guard] {
        const auto stop = [&guard] {
            if (guard) {
                guard->stop();
                // deleteLater is needed because this runs inside the timer's own signal; deleting
                // it here would destroy the lambda while it runs.
                guard->deleteLater();
            }
        };
        // The task is looked up on each tick, since it may have been settled or removed since the
        // last one.
        const TaskRecord *t = mutableTask(id);
        if (!t || isTerminalStatus(t->status)) {
            stop();
            return;
        }
        if (t->cancelRequested) {
            stop();
            finishCancelled(id);
            return;
        }
        t = nullptr;
        ++*counter;
        const TaskRecord *current = mutableTask(id);
        const TaskRecord copy = *current;
        // With 3 ticks the reported percentages are 33, 66 and 100.
        publish(EventTypes::TaskProgress, copy,
                QJsonObject{{QStringLiteral("percent"), qMin(100, *counter * 100 / ticks)}});
        if (*counter >= ticks) {
            stop();
            finishCompleted(id, QJsonObject{{QStringLiteral("slept"), true},
                                            {QStringLiteral("percent"), 100}});
        }
    });
    timer->start();
}

void TaskManager::runAgent(const QString &id)
{
    const TaskRecord *task = mutableTask(id);
    // The engine is tested again because it may have been replaced by null since createTask
    // checked it. For a task that is gone, finishFailed does nothing.
    if (!task || !m_agentEngine) {
        finishFailed(id, QStringLiteral("Agent runtime unavailable"));
        return;
    }
    if (task->cancelRequested) {
        finishCancelled(id);
        return;
    }
    // The input is copied because an end reported from inside start() can lead to the record being
    // removed while the engine still uses it.
    const QJsonObject input = task->input;
    task = nullptr;
    // The engine may report the end from inside start(); settling once makes that harmless.
    m_agentEngine->start(id, input);
}

void TaskManager::onAgentFinished(const QString &id, bool ok, const QJsonObject &result,
                                  const QString &error)
{
    TaskRecord *task = mutableTask(id);
    if (!task || isTerminalStatus(task->status))
        return;
    // The engine's own cancellation ends with the code "cancelled" and no flag.
    const bool cancelled = result.value(QLatin1String("cancelled")).toBool()
        || result.value(QLatin1String("error_code")).toString() == u"cancelled"
        || task->cancelRequested;
    // A cancel wins over success: if the engine reports ok after a cancel was requested, the task
    // still ends as cancelled, with the result kept.
    if (cancelled) {
        task->result = result;
        finishCancelled(id);
    } else if (ok) {
        finishCompleted(id, result);
    } else {
        // The result is stored first because finishFailed takes just the error text; what the
        // agent produced before failing stays on the record.
        task->result = result;
        finishFailed(id, error.isEmpty() ? QStringLiteral("Agent failed") : error);
    }
}

void TaskManager::finishCompleted(const QString &id, const QJsonObject &result)
{
    TaskRecord *task = mutableTask(id);
    // The first end to arrive wins. A task that has settled keeps its status and result, and
    // nothing is announced twice.
    if (!task || isTerminalStatus(task->status))
        return;
    task->result = result;
    task->error.clear();
    setStatus(*task, TaskStatus::Completed);
    // The copy is taken after the status is set, so the notification, the bus event and the signal
    // all describe the same final state.
    const TaskRecord copy = *task;
    task = nullptr;
    maybeEnqueueBackgroundNotification(copy, QStringLiteral("completed"));
    publish(EventTypes::TaskCompleted, copy, QJsonObject{{QStringLiteral("result"), result}});
    emit taskUpdated(copy);
}

// The record's result is left as it is, so a caller that has a partial result sets it before this
// call.
void TaskManager::finishFailed(const QString &id, const QString &error)
{
    TaskRecord *task = mutableTask(id);
    if (!task || isTerminalStatus(task->status))
        return;
    task->error = error;
    setStatus(*task, TaskStatus::Failed);
    const TaskRecord copy = *task;
    task = nullptr;
    maybeEnqueueBackgroundNotification(copy, QStringLiteral("failed"));
    publish(EventTypes::TaskFailed, copy, QJsonObject{{QStringLiteral("error"), error}});
    emit taskUpdated(copy);
}

void TaskManager::finishCancelled(const QString &id)
{
    TaskRecord *task = mutableTask(id);
    if (!task || isTerminalStatus(task->status))
        return;
    // The flag is set here as well, because an agent can end as cancelled without cancelTask
    // having been called.
    task->cancelRequested = true;
    setStatus(*task, TaskStatus::Cancelled);
    const TaskRecord copy = *task;
    task = nullptr;
    maybeEnqueueBackgroundNotification(copy, QStringLiteral("cancelled"));
    publish(EventTypes::TaskCancelled, copy);
    emit taskUpdated(copy);
}

// Without a bus no event is sent, but taskUpdated still goes out from the callers. The payload is
// taken by value, and its "status" and "type" entries are overwritten with those of the record.
void TaskManager::publish(const char *type, const TaskRecord &record, QJsonObject payload)
{
    if (!m_bus)
        return;
    payload.insert(QStringLiteral("status"), taskStatusToString(record.status));
    payload.insert(QStringLiteral("type"), record.type);
    // A task's result carries what its tools returned.
    m_bus->publish(QString::fromLatin1(type), record.id, redactToolData(payload));
}

// Returns null for an unknown id. The pointer leads into m_tasks, so it must not be held across
// anything that may add or remove tasks, which includes publishing and emitting.
TaskRecord *TaskManager::mutableTask(const QString &id)
{
    const auto it = m_tasks.find(id);
    return it == m_tasks.end() ? nullptr : &it.value();
}

void TaskManager::touch(TaskRecord &record)
{
    record.updatedAtMs = QDateTime::currentMSecsSinceEpoch();
}

// It does not check whether the change of status is allowed; callers test isTerminalStatus first
// so that a settled task is not reopened.
void TaskManager::setStatus(TaskRecord &record, TaskStatus status)
{
    record.status = status;
    touch(record);
}

// Queued and running are the live states. makeRoom relies on this test to choose what it may drop,
// and the finish methods rely on it to settle a task once.
bool TaskManager::isTerminalStatus(TaskStatus status)
{
    return status == TaskStatus::Completed || status == TaskStatus::Failed
        || status == TaskStatus::Cancelled;
}
