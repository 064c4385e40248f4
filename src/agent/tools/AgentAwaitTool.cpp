/*
 * Blocks the calling thread until a task ends, a shell session wakes or the time is up. An id is
 * tried with the task manager first; if that does not know it, or there is no manager, the shell
 * session service gets it, as it does calls without an id. Tasks are polled through bounded hops
 * to the manager's thread, while a shell is awaited in one call that takes a cancel check.
 * Cancelling ends either wait with an aborted result, whereas a task that outlasts the block time
 * gives a success with the wake_reason timeout.
 */
#include "agent/tools/AgentAwaitTool.h"

#include "agent/tools/AgentToolSupport.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "core/ThreadHop.h"
#include "sessions/TaskManager.h"
#include "shell/ShellSessionService.h"
#include "tools/ToolSecrets.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonValue>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace {

constexpr int kDefaultBlockMs = 30000;
constexpr int kTaskPollMs = 150;
constexpr int kHopBoundMs = 5000;
constexpr int kTimeoutMs = 7140000;

const QString kNoIdMessage = QStringLiteral("Must pass a task id or wait for a nonzero duration.");
const QString kNotFoundMessage = QStringLiteral("No shell/task with that id");

QString trimmedString(const QJsonObject &arguments, const char *key)
{
    const QJsonValue value = arguments.value(QLatin1String(key));
    return value.isString() ? value.toString().trimmed() : QString();
}

// Queued counts as live, so a task that has not started yet is waited for; each other status ends
// the wait as complete.
bool isLive(TaskStatus status)
{
    return status == TaskStatus::Queued || status == TaskStatus::Running;
}

// The task manager lives on its own thread without a lock: every read hops there, bounded
// by the call's remaining time. Empty when the hop was dropped.
std::optional<TaskActionResult> lookUpTask(TaskManager *tasks, const QString &id,
                                           const ToolExecutionContext &context)
{
    // The hop gets the smaller of 5000 ms and the call's remaining time: with 1200 ms left it is
    // 1200, with 0 left it is raised to 1, and a negative remaining time leaves the full 5000.
    qint64 bound = kHopBoundMs;
    const qint64 remaining = context.remainingMs();
    if (remaining >= 0)
        bound = std::min<qint64>(bound, std::max<qint64>(remaining, 1));
    return ThreadHop::callValue<TaskActionResult>(
        tasks, static_cast<int>(bound), [tasks, id] { return tasks->getTask(id); },
        [&context] { return context.isCancelled(); });
}

// Chooses the result for a lookup that came back empty: a cancelled call is reported as aborted,
// otherwise the silence becomes a 500.
ToolResult taskManagerSilent(const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted) && context.isCancelled())
        return aborted;
    return ToolResult::fail(500, QStringLiteral("await_unavailable"),
                            QStringLiteral("Task manager did not respond"));
}

} // namespace

AgentAwaitTool::AgentAwaitTool(ShellSessionService *shellSessions, TaskManager *taskManager,
                               EventBus *eventBus)
    : m_shellSessions(shellSessions)
    , m_taskManager(taskManager)
    , m_eventBus(eventBus)
{
}

ToolDefinition AgentAwaitTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("AWAIT"), {}, {}, QStringLiteral("terminal"),
                                     kTimeoutMs, true);
}

ToolResult AgentAwaitTool::execute(const QJsonObject &arguments,
                                   const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;

    // task_id wins over shell_id, and a blank or non-string value counts as missing. Either key
    // may name a task or a shell.
    QString id = trimmedString(arguments, "task_id");
    if (id.isEmpty())
        id = trimmedString(arguments, "shell_id");
    const QJsonValue patternValue = arguments.value(QLatin1String("pattern"));
    const QString pattern = patternValue.isString() ? patternValue.toString() : QString();

    int blockMs = kDefaultBlockMs;
    if (arguments.contains(QLatin1String("block_until_ms"))) {
        // An absent value means 30000. Zero or less with an id becomes 0, which for a task is a
        // status check without waiting; without an id there is nothing to report on, so the call
        // is refused before the waiting event goes out.
        blockMs = AgentToolSupport::clampedIntOr(arguments.value(QLatin1String("block_until_ms")),
                                                 kDefaultBlockMs);
        if (blockMs <= 0) {
            if (id.isEmpty())
                return ToolResult::fail(400, QStringLiteral("invalid_input"), kNoIdMessage);
            blockMs = 0;
        }
    }

    // Published before the id is looked up, so listeners also hear of calls that then end in not
    // found.
    if (m_eventBus)
        m_eventBus->publish(
            QString::fromLatin1(EventTypes::AgentAwaitWaiting),
            AgentToolSupport::taskIdOf(arguments),
            redactToolData(QJsonObject {{QStringLiteral("task_id"), id},
                                        {QStringLiteral("block_until_ms"), blockMs},
                                        {QStringLiteral("pattern"), pattern},
                                        {QStringLiteral("tool"), QStringLiteral("Await")},
                                        {QStringLiteral("started_at_ms"), QDateTime::currentMSecsSinceEpoch()},
                                        {QStringLiteral("tool_call_id"), context.requestId}}));

    if (!id.isEmpty() && m_taskManager) {
        const std::optional<TaskActionResult> found = lookUpTask(m_taskManager, id, context);
        if (!found)
            return taskManagerSilent(context);
        // A lookup that is not ok is no error here: the id may be a shell's, so control drops out
        // of this block to the session service below.
        if (found->ok) {
            // Trimmed just for this test, so a pattern of spaces alone counts as none for a task;
            // a shell gets the pattern as it was sent.
            if (!pattern.trimmed().isEmpty())
                return ToolResult::fail(
                    400, QStringLiteral("regex_unsupported"),
                    QStringLiteral("Regex awaiting is not available for subagents. Run Await "
                                   "without pattern, or await a shell task id instead."));
            const TaskRecord &task = found->task;
            if (blockMs == 0) {
                return ToolResult::success(
                    {{QStringLiteral("task_id"), id},
                     {QStringLiteral("status"), taskStatusToString(task.status)},
                     {QStringLiteral("complete"), !isLive(task.status)},
                     {QStringLiteral("still_running"), isLive(task.status)},
                     {QStringLiteral("wake_reason"), QStringLiteral("status")},
                     {QStringLiteral("task"), task.toJson()}});
            }

            QElapsedTimer clock;
            clock.start();
            QString lastStatus = taskStatusToString(task.status);
            // Each round reads the status, then sleeps 150 ms or what is left of the block. With
            // blockMs 400 and quick lookups, reads fall near 0, 150 and 300, the last sleep is
            // about 100, and the loop ends without a further read. A task that had already ended
            // is caught by the first round.
            while (clock.elapsed() < blockMs) {
                const std::optional<TaskActionResult> now = lookUpTask(m_taskManager, id, context);
                if (toolShouldAbort(context, &aborted) && context.isCancelled())
                    return aborted;
                if (!now)
                    return taskManagerSilent(context);
                if (!now->ok) {
                    lastStatus = QStringLiteral("unknown");
                    break;
                }
                lastStatus = taskStatusToString(now->task.status);
                if (!isLive(now->task.status)) {
                    return ToolResult::success(
                        {{QStringLiteral("task_id"), id},
                         {QStringLiteral("status"), lastStatus},
                         {QStringLiteral("complete"), true},
                         {QStringLiteral("still_running"), false},
                         {QStringLiteral("wake_reason"), QStringLiteral("exit")},
                         {QStringLiteral("runtime_ms"), clock.elapsed()},
                         {QStringLiteral("task"), now->task.toJson()}});
                }
                const qint64 left = blockMs - clock.elapsed();
                if (left <= 0)
                    break;
                // A local event loop, unlike a plain sleep, keeps delivering the calling thread's
                // events during the pause. The timer has loop as its context, so it cannot fire
                // once loop is gone.
                QEventLoop loop;
                QTimer::singleShot(static_cast<int>(std::min<qint64>(kTaskPollMs, left)), &loop,
                                   &QEventLoop::quit);
                loop.exec();
            }
            return ToolResult::success({{QStringLiteral("task_id"), id},
                                        {QStringLiteral("status"), lastStatus},
                                        {QStringLiteral("complete"), false},
                                        {QStringLiteral("still_running"), true},
                                        {QStringLiteral("wake_reason"), QStringLiteral("timeout")},
                                        {QStringLiteral("runtime_ms"), clock.elapsed()}});
        }
    }

    if (!m_shellSessions)
        return ToolResult::fail(500, QStringLiteral("await_unavailable"),
                                QStringLiteral("Shell session service missing"));
    // An unknown id is turned away before any waiting starts. An empty id skips this check and
    // reaches awaitSession as a wait that names no shell.
    if (!id.isEmpty() && m_shellSessions->snapshot(id).shellId.isEmpty())
        return ToolResult::fail(404, QStringLiteral("not_found"), kNotFoundMessage);
    const ShellAwaitOutcome outcome = m_shellSessions->awaitSession(
        id, pattern, blockMs, [&context] { return context.isCancelled(); });
    if (toolShouldAbort(context, &aborted) && context.isCancelled())
        return aborted;
    // The session can still vanish between the snapshot and the wait, so not_found is mapped to
    // the same 404 again.
    if (outcome.wakeReason == QLatin1String("not_found"))
        return ToolResult::fail(404, QStringLiteral("not_found"), kNotFoundMessage);
    if (outcome.wakeReason == QLatin1String("invalid"))
        return ToolResult::fail(400, QStringLiteral("invalid_input"), kNoIdMessage);
    return ToolResult::success(m_shellSessions->awaitResultJson(outcome));
}
