// Terminal tasks, and the notices of background subagents that nobody waits for.
#include "sessions/TaskManager.h"

#include "agent/AgentEngine.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "core/ThreadHop.h"
#include "shell/TerminalExecutor.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QProcessEnvironment>

namespace {

// Limits handed to AgentEngine::cutUtf16 for a notice's summary: the first for a completed agent's
// text, the second for a failed one's error.
constexpr qsizetype kCompletedSummaryUnits = 2000;
constexpr qsizetype kFailedSummaryUnits = 1000;
constexpr int kMinTimeoutMs = 100;
constexpr int kDefaultTimeoutMs = 30000;

// A missing or non-string "cwd" becomes ".", so resolvePath gets a path in either case; an empty
// string is passed on as it is.
QString cwdOf(const QJsonObject &input)
{
    const QJsonValue value = input.value(QLatin1String("cwd"));
    return value.isString() ? value.toString() : QStringLiteral(".");
}

} // namespace

// Judges names alone, never values, and compares them case-sensitively. An "env" that is not an
// object converts to an empty one and so yields the empty answer.
QString TaskManager::refusedEnvironmentName(const QJsonValue &env)
{
    // The command policy reads only the command text; these change what that text runs.
    static const QStringList exact{QStringLiteral("PATH"),     QStringLiteral("BASH_ENV"),
                                   QStringLiteral("ENV"),      QStringLiteral("SHELLOPTS"),
                                   QStringLiteral("BASHOPTS"), QStringLiteral("PROMPT_COMMAND"),
                                   QStringLiteral("PS4"),      QStringLiteral("IFS"),
                                   QStringLiteral("ZDOTDIR"),  QStringLiteral("GIT_EXTERNAL_DIFF"),
                                   QStringLiteral("GIT_SSH"),  QStringLiteral("GIT_SSH_COMMAND"),
                                   QStringLiteral("GIT_ASKPASS"), QStringLiteral("GIT_PAGER"),
                                   QStringLiteral("PAGER"),    QStringLiteral("EDITOR"),
                                   QStringLiteral("VISUAL")};
    const QJsonObject vars = env.toObject();
    // QJsonObject iterates in sorted key order, which makes the answer repeatable: with LD_PRELOAD
    // and GIT_CONFIG_COUNT both present, GIT_CONFIG_COUNT is returned.
    for (auto it = vars.constBegin(); it != vars.constEnd(); ++it) {
        const QString name = it.key();
        // GIT_CONFIG_COUNT/KEY_n/VALUE_n, GIT_CONFIG_PARAMETERS and friends set any option,
        // a program to run among them.
        if (exact.contains(name) || name.startsWith(QLatin1String("LD_"))
            || name.startsWith(QLatin1String("GIT_CONFIG"))
            || name.startsWith(QLatin1String("BASH_FUNC_")))
            return name;
    }
    return {};
}

// Turns the stored input into a TerminalStartRequest and hands it to the executor. A successful
// start leaves the task unsettled: onTerminalOutput then fills the two buffers made here, and
// onTerminalFinished takes them and settles the task.
void TaskManager::runTerminal(const QString &id)
{
    const TaskRecord *task = mutableTask(id);
    if (!task || !m_executor || !m_workspace) {
        finishFailed(id, QStringLiteral("Terminal runtime unavailable"));
        return;
    }
    // A cancel requested before this point settles the task without a process ever being started.
    if (task->cancelRequested) {
        finishCancelled(id);
        return;
    }
    // Copied so that the pointer can be dropped here: the calls below may re-enter the manager and
    // change m_tasks, which can move or remove the record.
    const QJsonObject input = task->input;
    task = nullptr;

    const PathResolveResult resolved = m_workspace->resolvePath(cwdOf(input));
    if (!resolved.ok) {
        finishFailed(id, resolved.errorMessage);
        return;
    }
    // The buffers must exist before start(), because the executor may report from inside it;
    // inserting them afterwards would wipe output already collected or leave entries behind for a
    // finished task.
    m_stdoutBuffers.insert(id, QString());
    m_stderrBuffers.insert(id, QString());

    TerminalStartRequest request;
    request.taskId = id;
    request.command = input.value(QLatin1String("command")).toString();
    request.cwd = resolved.absolutePath;
    const QJsonValue timeout = input.value(QLatin1String("timeout_ms"));
    // The floor also covers zero and negative values: 50 and -1 both become 100. toInt() gives 0
    // for a number with a fraction, so 1500.5 ends up as 100 too, while a missing or non-numeric
    // value takes the default of 30000.
    request.timeoutMs = qMax(timeout.isDouble() ? timeout.toInt() : kDefaultTimeoutMs, kMinTimeoutMs);
    if (input.contains(QLatin1String("stdin")))
        request.stdinData = input.value(QLatin1String("stdin")).toString().toUtf8();
    if (input.contains(QLatin1String("env"))) {
        // Starts from this process's own environment, so the task's variables add to it or replace
        // single entries. An empty "env" object still sets hasEnvOverride, with an unchanged copy.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QJsonObject vars = input.value(QLatin1String("env")).toObject();
        for (auto it = vars.constBegin(); it != vars.constEnd(); ++it) {
            if (it.key().isEmpty())
                continue;
            // A value that is not a string sets the variable to empty text instead of leaving the
            // inherited value in place.
            environment.insert(it.key(), it.value().isString() ? it.value().toString() : QString());
        }
        request.environment = environment;
        request.hasEnvOverride = true;
    }
    if (input.contains(QLatin1String("allow_prefixes"))) {
        const QJsonArray prefixes = input.value(QLatin1String("allow_prefixes")).toArray();
        for (const QJsonValue &value : prefixes) {
            // Blank and non-string entries both come out empty and are dropped, since an empty
            // prefix is a prefix of any text.
            const QString prefix = value.toString().trimmed();
            if (!prefix.isEmpty())
                request.allowPrefixes.append(prefix);
        }
    }

    QString error;
    // The executor may report the end from inside start; settling once makes that harmless.
    if (!m_executor->start(request, &error))
        finishFailed(id, error.isEmpty() ? QStringLiteral("Failed to start terminal") : error);
}

// Collects one chunk and announces it. A stream name other than "stderr" counts as stdout.
void TaskManager::onTerminalOutput(const QString &taskId, const QString &stream,
                                   const QString &chunk)
{
    // The executor caps what it forwards per command, which bounds both buffers.
    if (stream == u"stderr")
        m_stderrBuffers[taskId].append(chunk);
    else
        m_stdoutBuffers[taskId].append(chunk);
    const TaskRecord *task = mutableTask(taskId);
    if (!task)
        return;
    // publish() takes the record by reference, and a subscriber may change the table meanwhile, so
    // it gets a copy rather than the stored record.
    const TaskRecord copy = *task;
    task = nullptr;
    // The event tells only the stream and the chunk's size, not its text; the size is the QString
    // length in UTF-16 units, so "é" counts as 1.
    publish(EventTypes::TaskProgress, copy,
            QJsonObject{{QStringLiteral("stream"), stream},
                        {QStringLiteral("bytes"), int(chunk.size())}});
}

void TaskManager::onTerminalFinished(const QString &taskId, int exitCode, bool canceled,
                                     bool timedOut, const QString &error)
{
    // Taken before the check below, so the buffers are released even when the task is gone or
    // already settled.
    const QString out = m_stdoutBuffers.take(taskId);
    const QString err = m_stderrBuffers.take(taskId);
    TaskRecord *task = mutableTask(taskId);
    if (!task || isTerminalStatus(task->status))
        return;
    const QJsonObject result{{QStringLiteral("exit_code"), exitCode},
                             {QStringLiteral("stdout"), out},
                             {QStringLiteral("stderr"), err},
                             {QStringLiteral("timed_out"), timedOut},
                             {QStringLiteral("canceled"), canceled}};
    // The order of the tests decides the outcome: a cancelled command that exits with 137 is
    // cancelled, not failed, and a timed-out one fails even with exit code 0.
    if (canceled) {
        // finishCancelled and finishFailed take no result, so it is stored first, here and in the
        // two branches below; that keeps the output of a command that did not succeed. The pointer
        // is not used after those calls.
        task->result = result;
        finishCancelled(taskId);
    } else if (timedOut) {
        task->result = result;
        finishFailed(taskId, error.isEmpty() ? QStringLiteral("Command timed out") : error);
    } else if (exitCode != 0) {
        task->result = result;
        finishFailed(taskId, error.isEmpty()
                                 ? QStringLiteral("Command exited with code %1").arg(exitCode)
                                 : error);
    } else {
        finishCompleted(taskId, result);
    }
}

void TaskManager::maybeEnqueueBackgroundNotification(const TaskRecord &record,
                                                     const QString &status)
{
    if (record.type != u"agent")
        return;
    const QJsonObject &input = record.input;
    // toBool() is false for anything but a JSON boolean, so the string "true" does not count in
    // either test.
    if (!input.value(QLatin1String("run_in_background")).toBool()
        || input.value(QLatin1String("awaited_by_parent")).toBool())
        return;
    const QString parent = input.value(QLatin1String("parent_conversation_id")).toString().trimmed();
    if (parent.isEmpty())
        return;

    BackgroundAgentNotification notice;
    notice.agentId = record.id;
    notice.parentConversationId = parent;
    notice.status = status;
    notice.description = input.value(QLatin1String("description")).toString();
    notice.subagentType = input.value(QLatin1String("subagent_type")).toString();
    if (status == u"completed") {
        // An agent run reports its text as "final"; the older keys stay as fallbacks.
        QString summary;
        for (const char *key : {"final", "final_text", "content"}) {
            summary = record.result.value(QLatin1String(key)).toString();
            if (!summary.isEmpty())
                break;
        }
        // When none of the three keys holds text, the summary is empty but the notice is still
        // queued. A status other than "completed" or "failed" leaves it empty as well.
        notice.summary = AgentEngine::cutUtf16(summary, kCompletedSummaryUnits);
    } else if (status == u"failed") {
        notice.summary = AgentEngine::cutUtf16(record.error, kFailedSummaryUnits);
    }
    // Queued before the event goes out, so a subscriber that reacts by calling
    // takeBackgroundAgentNotifications already finds it. The payload is built from the local
    // notice and does not depend on the queue.
    m_backgroundNotifications.append(notice);

    if (m_bus)
        m_bus->publish(QString::fromLatin1(EventTypes::AgentBackgroundTaskCompleted), record.id,
                       QJsonObject{{QStringLiteral("agent_id"), notice.agentId},
                                   {QStringLiteral("parent_conversation_id"),
                                    notice.parentConversationId},
                                   {QStringLiteral("status"), notice.status},
                                   {QStringLiteral("subagent_type"), notice.subagentType}});
}

QList<BackgroundAgentNotification> TaskManager::takeBackgroundAgentNotifications(
    const QString &parentConversationId)
{
    QList<BackgroundAgentNotification> taken;
    QList<BackgroundAgentNotification> kept;
    // Splits the queue in one pass and keeps the order on both sides: from A1, B1, A2 a call for A
    // returns A1 and A2 and leaves B1. A second call for A then returns nothing until a new notice
    // arrives.
    for (const BackgroundAgentNotification &notice : std::as_const(m_backgroundNotifications)) {
        if (parentConversationId.isEmpty() || notice.parentConversationId.isEmpty()
            || notice.parentConversationId == parentConversationId)
            taken.append(notice);
        else
            kept.append(notice);
    }
    m_backgroundNotifications = kept;
    return taken;
}

std::optional<BackgroundCommandStart> TaskManager::startBackgroundCommand(const QJsonObject &input,
                                                                          int waitMs)
{
    TaskCreateRequest request;
    request.type = QStringLiteral("terminal");
    request.input = input;
    // The lambda holds its own copy of the request, so running it on the other thread does not
    // rely on this stack frame.
    const std::optional<TaskCreateResult> created = ThreadHop::callValue<TaskCreateResult>(
        this, waitMs, [this, request] { return createTask(request); });
    // An empty optional means that no result came back from the hop; a creation that was refused
    // does return, with ok false and its error code.
    if (!created)
        return std::nullopt;
    BackgroundCommandStart start;
    start.ok = created->ok;
    start.errorCode = created->errorCode;
    start.message = created->message;
    start.taskId = created->task.id;
    // toJson() replaces "env" values and "stdin" with "[redacted]", so the caller does not get
    // them back here.
    start.task = created->task.toJson();
    return start;
}
