// The user's answer to a permission ask: a refusal the model reads as the call's result,
// or the held call run again with the user's approval attached.
#include "agent/AgentEngine.h"
#include "agent/AgentEngineDispatch.h"

#include "agent/AgentEngineTexts.h"
#include "agent/PermissionEngine.h"
#include "core/AsyncWork.h"
#include "core/EventTypes.h"
#include "settings/PrefRuntime.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolHost.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolResult.h"

#include <QUuid>

using namespace AgentEngineTexts;

// Finds the run waiting on this ask and routes the answer. Cancellation is checked first, then
// question, plan and mode switch, which have their own handlers; what remains is an ordinary
// permission, which is either retried or turned into a refusal result.
void AgentEngine::onPermissionAskResolved(const QString &askId, const QString &permission,
                                          bool allowed)
{
    // Recorded before the run is looked up, so an ask that matches no run leaves its trace too.
    ToolHost::noteBreadcrumb(QStringLiteral("permission_ask"), askId.left(36));
    ToolHost::noteBreadcrumb(QStringLiteral("permission"), permission.left(64));
    ToolHost::noteBreadcrumb(QStringLiteral("permission_allowed"),
                             allowed ? QStringLiteral("1") : QStringLiteral("0"));
    RunPtr run;
    // as_const keeps the loop from detaching the hash. Phase and ask id must both match, so a run
    // that has already moved on is not answered a second time. The copied pointer keeps the run's
    // state alive while the handlers below work on it.
    for (const RunPtr &candidate : std::as_const(m_runs)) {
        if (candidate->phase == AwaitingPermission && candidate->pendingAskId == askId) {
            run = candidate;
            break;
        }
    }
    if (!run)
        return;
    ToolHost::noteBreadcrumb(QStringLiteral("task_id"), run->taskId.left(36));
    ToolHost::noteBreadcrumb(QStringLiteral("pending_tool"), run->pendingToolCall.name.left(64));

    // A cancelled run ends here even if the user allowed the call.
    if (run->cancelRequested) {
        completeError(*run, kCancelled, kCancelledMessage);
        return;
    }
    // The routing follows what the run recorded when it asked, not the signal's permission.
    const bool planConfirm = run->pendingIsPlanConfirm
        || run->pendingAskPermission == QLatin1String("agent.plan_confirm");
    // Either sign is enough: a SwitchMode call takes this route whatever permission was recorded
    // with it.
    const bool switchMode = run->pendingAskPermission == QLatin1String("agent.switch_mode")
        || run->pendingToolCall.name == QLatin1String("SwitchMode");
    if (run->pendingIsQuestion) {
        finishAskQuestion(*run, allowed);
        return;
    }
    if (planConfirm) {
        finishPlanConfirm(*run, allowed);
        return;
    }
    if (switchMode) {
        finishSwitchMode(*run, allowed);
        return;
    }
    if (allowed) {
        if (m_permissions) {
            const QJsonObject payload = m_permissions->takeResolutionPayload(askId);
            const QJsonValue prefix = payload.value(QStringLiteral("smart_always_prefix"));
            // A prefix that is missing, not a string or only blanks grants nothing. This session
            // grant concerns later commands; the held call is admitted by the approval that
            // retryPendingTool attaches.
            if (prefix.isString() && !prefix.toString().trimmed().isEmpty())
                PrefRuntime::grantSmartCommandPrefixSession(prefix.toString());
        }
        retryPendingTool(*run);
        return;
    }

    const ModelToolCall call = run->pendingToolCall;
    // A recorded block reason takes precedence over the general text about the user's refusal.
    const QString reason =
        run->smartModeBlockReason.isEmpty() ? kUserRejectedReason : run->smartModeBlockReason;
    const QString message = kRejectedMessage.arg(reason);
    ToolResult result = ToolResult::fail(403, kPermissionDenied, message);
    // Built before the resets below, because it still reads the pending permission and command.
    result.data = QJsonObject{{QStringLiteral("permission"), run->pendingAskPermission},
                              {QStringLiteral("rejected"), true},
                              {QStringLiteral("command"), run->pendingCommand},
                              {QStringLiteral("result_for_model"), message}};
    run->awaitingApproval = false;
    run->smartModeBlockReason.clear();
    run->pendingCommand.clear();
    run->pendingAskId.clear();
    run->pendingAskPermission.clear();
    noteToolForTurnClosing(*run, call);
    run->steps.append(toolStepRecord(call, result));
    appendToolMessage(*run, call, result);
    publish(QString::fromLatin1(EventTypes::AgentToolFinished), *run,
            toolFinishedPayload(call, result, false));
    // Comes last, because resuming may start the next batch or model step, which needs the refusal
    // in the messages and the pending fields empty.
    resumeToolCalls(*run);
}

// Runs the held call again on the tool pool, now marked as approved. The outcome returns to the
// engine and passes through handleSingleToolResult.
void AgentEngine::retryPendingTool(RunState &run)
{
    // With no approval pending there is no held call to trust, so the run ends with an error
    // instead of invoking whatever the field contains.
    if (!run.awaitingApproval) {
        completeError(run, kPendingToolMissing, kPendingToolMissingMessage);
        return;
    }
    if (run.pendingIsQuestion) {
        finishAskQuestion(run, true);
        return;
    }
    if (run.pendingAskPermission == QLatin1String("agent.switch_mode")
        || run.pendingToolCall.name == QLatin1String("SwitchMode")) {
        finishSwitchMode(run, true);
        return;
    }
    ModelToolCall call = run.pendingToolCall;
    // Set on a local copy, so run.pendingToolCall keeps the model's own arguments. The same
    // approval also travels in the invoke options below.
    call.arguments.insert(QStringLiteral("_host_user_approved"), true);
    // The approval admits this one call; it grants nothing for later commands.
    run.smartModeBlockReason.clear();
    run.pendingCommand.clear();
    run.awaitingApproval = false;
    run.pendingAskId.clear();
    run.pendingAskPermission.clear();
    // Leaving AwaitingPermission also takes the run out of the lookup in onPermissionAskResolved,
    // so a repeated answer cannot start the call twice.
    run.phase = RunningTools;
    call = injectConversationId(run, call);
    ToolHost::noteBreadcrumb(QStringLiteral("task_id"), run.taskId.left(36));
    ToolHost::noteBreadcrumb(QStringLiteral("tool"), call.name.left(64));
    ToolHost::noteBreadcrumb(QStringLiteral("tool_phase"), QStringLiteral("retry_after_allow"));
    // A fresh token for this attempt, shared by the run and the job: cancelling it through the run
    // is seen by the worker.
    const auto token = std::make_shared<CancellationToken>();
    run.cancelToken = token;
    QString requestId = call.id.trimmed();
    // A blank call id gets a generated request id, so the list of running ids never holds an empty
    // entry. The tool call id in the options stays as the model sent it.
    if (requestId.isEmpty())
        requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.runningToolCallIds = QStringList{requestId};

    // The worker gets copies of what it needs and never touches the RunState, which may change or
    // end while the tool runs.
    ToolRegistry *tools = m_tools;
    const QString taskId = run.taskId;
    const QString conversationId = run.conversationId;
    // The engine waits for this job at quit, so the registry it uses is still there.
    std::shared_ptr<void> ticket = poolTicket();
    // On the engine's tool pool, as every tool call: a tool may wait on a host or the network.
    AsyncWork::runOn(
        m_toolPool, this,
        [tools, call, token, requestId, taskId, conversationId, ticket]() {
            if (!tools)
                return ToolResult::fail(500, kToolsMissing, kToolsMissingMessage);
            // Catches a cancellation that came while the job was still queued; the tool is then
            // not invoked at all.
            if (token->isCancelled())
                return ToolResult::fail(499, kCancelled, kToolCancelledMessage);
            ToolInvokeOptions options;
            options.requestId = requestId;
            options.timeoutMs = -1;
            options.cancelToken = token;
            options.hostUserApproved = true;
            options.conversationId = conversationId;
            options.taskId = taskId;
            options.toolCallId = call.id;
            return tools->invoke(call.name, call.arguments, options);
        },
        [this, taskId, call](const ToolResult &result) {
            // Looked up again by id instead of captured, since the run may have ended in the
            // meantime; its late result is then dropped.
            const RunPtr run = findRun(taskId);
            if (!run || run->phase == Finished)
                return;
            // Cleared before the result is handled, because handling it may set the run going
            // again with new ids and a new token.
            run->runningToolCallIds.clear();
            run->cancelToken.reset();
            if (run->cancelRequested) {
                completeError(*run, kCancelled, kCancelledMessage);
                return;
            }
            // False means the run has ended or waits for the user again, so resuming would run
            // past that.
            if (handleSingleToolResult(*run, call, result))
                resumeToolCalls(*run);
        });
}
