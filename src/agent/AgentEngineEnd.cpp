// Ending a run, exactly once: completion, failure, cancellation.
#include "agent/AgentEngine.h"
#include "agent/AgentEngineTexts.h"
#include "agent/PermissionEngine.h"
#include "core/AsyncWork.h"
#include "tools/ToolExecutionContext.h"
#include "core/EventTypes.h"
#include "mcp/HooksService.h"
#include "model/AgentV1ModelProvider.h"
#include "sessions/TaskManager.h"
#include "tools/ToolRegistry.h"

using namespace AgentEngineTexts;

// Text with any visible character is returned untouched, outer whitespace included. Blank text is
// replaced by the trimmed closing text of the turn; if that is blank too, the original comes back.
QString AgentEngine::resolveFinalAssistantText(const RunState &run, const QString &text)
{
    if (!text.trimmed().isEmpty())
        return text;
    const QString closing = run.turnClosingText.trimmed();
    if (!closing.isEmpty())
        return closing;
    return text;
}

void AgentEngine::fireSessionEndHook(const RunState &run, const QJsonObject &payload)
{
    Q_UNUSED(run);
    HooksService *hooks = m_hooks;
    if (!hooks)
        return;
    // The hooks service outlives the engine, and the engine waits for this job.
    std::shared_ptr<void> ticket = poolTicket();
    // The job holds the ticket for as long as it lives, and copies the payload instead of
    // referring to the run, which may be gone before the hook starts.
    AsyncWork::run(
        this,
        [hooks, payload, ticket]() { hooks->run(QStringLiteral("sessionEnd"), payload, 8000); },
        []() {});
}

// Successful end of a run. The steps have a fixed order: mark as finished, close the provider
// session, start the hook, publish the event, leave the table, emit the signal.
void AgentEngine::completeOk(RunState &run, const QString &finalText)
{
    if (run.phase == Finished)
        return;
    // Set before anything is published, so a subscriber that cancels or completes the same run
    // returns at once and the run ends a single time.
    run.phase = Finished;
    // Keeps the run alive while subscribers run, whatever they do to the table.
    const RunPtr keep = findRun(run.taskId);
    if (isCloudProvider(run.provider))
        m_cloudProvider->endAgentSession(run.taskId);
    fireSessionEndHook(run, QJsonObject{{QStringLiteral("conversation_id"), run.conversationId},
                                        {QStringLiteral("task_id"), run.taskId},
                                        {QStringLiteral("ok"), true},
                                        {QStringLiteral("final"), finalText}});
    const QJsonObject result{{QStringLiteral("final"), finalText},
                             {QStringLiteral("provider"), run.provider},
                             {QStringLiteral("iterations"), run.iteration},
                             {QStringLiteral("steps"), run.steps},
                             {QStringLiteral("prompt"), run.prompt},
                             {QStringLiteral("vorlix"), run.lastUsage}};
    publish(QString::fromLatin1(EventTypes::AgentCompleted), run, result);
    const QString taskId = run.taskId;
    // Subscribers to the event above may have put another run under this id; the comparison makes
    // sure that only this object is removed.
    if (keep && keep.get() == &run && m_runs.value(taskId) == keep)
        m_runs.remove(taskId);
    // Emitted after the removal, so a directly connected slot no longer finds this run in the
    // table under its id.
    emit finished(taskId, true, result, QString());
}

// Failure and cancellation share this path. The code kCancelled alone selects the cancelled event
// and flag; both report false through finished.
void AgentEngine::completeError(RunState &run, const QString &code, const QString &message)
{
    if (run.phase == Finished)
        return;
    const bool cancelled = code == kCancelled;
    run.phase = Finished;
    const RunPtr keep = findRun(run.taskId);
    if (isCloudProvider(run.provider))
        m_cloudProvider->endAgentSession(run.taskId);
    fireSessionEndHook(run, QJsonObject{{QStringLiteral("conversation_id"), run.conversationId},
                                        {QStringLiteral("task_id"), run.taskId},
                                        {QStringLiteral("ok"), false},
                                        {QStringLiteral("cancelled"), cancelled},
                                        {QStringLiteral("error_code"), code},
                                        {QStringLiteral("error_message"), message}});
    const QJsonObject result{{QStringLiteral("error_code"), code},
                             {QStringLiteral("error_message"), message},
                             {QStringLiteral("provider"), run.provider},
                             {QStringLiteral("iterations"), run.iteration},
                             {QStringLiteral("steps"), run.steps},
                             {QStringLiteral("prompt"), run.prompt}};
    publish(QString::fromLatin1(cancelled ? EventTypes::AgentCancelled : EventTypes::AgentFailed),
            run, result);
    const QString taskId = run.taskId;
    // Only the run object itself leaves the table: a temporary refusal of a duplicate or an
    // over-limit start must not remove a live run of the same id.
    if (keep && keep.get() == &run && m_runs.value(taskId) == keep)
        m_runs.remove(taskId);
    emit finished(taskId, false, result, message);
}

// Requests the end of a run and interrupts what it is waiting for, but does not complete it here.
// continueToolCalls and finishToolBatch see the flag and call completeError.
void AgentEngine::cancel(const QString &taskId)
{
    // The task is still being prepared, so only its id is noted and the run table is left alone.
    if (m_preparingTasks.contains(taskId)) {
        m_cancelledWhilePreparing.insert(taskId);
        return;
    }
    const RunPtr run = findRun(taskId);
    if (!run || run->phase == Finished)
        return;
    // Set before the children are cancelled, because settling a child can lead back into this run,
    // which must already count as cancelled.
    run->cancelRequested = true;
    // Phase, ids and token are copied now, since the subscribers triggered below may change the
    // run. The copied shared pointer keeps the token alive even if the run resets its own.
    const int phase = run->phase;
    QStringList children;
    for (const WaitingChild &child : run->waitingChildren) {
        if (!child.childTaskId.isEmpty())
            children.append(child.childTaskId);
    }
    // Used when no waiting child has an id, so that the first recorded child is still cancelled.
    if (children.isEmpty() && !run->firstChildTaskId.isEmpty())
        children.append(run->firstChildTaskId);
    const QString provider = run->provider;
    const QString askId = run->pendingAskId;
    const QStringList runningIds = run->runningToolCallIds;
    const std::shared_ptr<CancellationToken> token = run->cancelToken;

    if (m_tasks) {
        for (const QString &child : children)
            m_tasks->cancelTask(child);
        m_tasks->cancelChildrenOf(taskId);
        // Settling a child runs subscribers, which may have ended this run meanwhile.
        if (findRun(taskId) != run || run->phase == Finished)
            return;
    }
    // Two steps for two situations: the token makes jobs still queued in the pool return a
    // cancelled result without invoking their tool, while the registry call names the requests
    // that may already be running.
    const auto cancelTools = [&]() {
        if (token)
            token->requestCancel();
        if (m_tools) {
            for (const QString &id : runningIds) {
                if (!id.isEmpty())
                    m_tools->cancel(id);
            }
        }
    };
    // The phase tells what the run is waiting for. In the phases not listed there is nothing
    // further to interrupt here: children were cancelled above, and the flag does the rest.
    switch (phase) {
    case AwaitingModel:
        providerByName(provider)->cancelRun(taskId);
        break;
    case AwaitingPermission:
        // Answering the open ask with false settles it as refused, so it does not stay pending for
        // a cancelled run.
        if (m_permissions && !askId.isEmpty())
            m_permissions->resolveAsk(askId, false);
        cancelTools();
        break;
    case RunningTools:
        cancelTools();
        break;
    default:
        break;
    }
}
