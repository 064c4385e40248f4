// What one finished tool call means for its run: an ask, a hidden block, a subagent to
// wait for, a plan to confirm, or a result recorded and given to the model.
#include "agent/AgentEngine.h"
#include "agent/AgentEngineDispatch.h"

#include "agent/AgentEngineTexts.h"
#include "agent/AgentModeStore.h"
#include "agent/PermissionEngine.h"
#include "core/EventTypes.h"
#include "sessions/ConversationStore.h"
#include "tools/ToolResult.h"
#include "tools/ToolUtils.h"
#include "workspace/WorkspaceService.h"

namespace {

// Used in place of the plain "text_not_found" error when the run itself has changed the file,
// because trying the same old text again would fail again.
const QString kStaleEditHint = QStringLiteral(
    "The file was changed earlier in this turn. Read it again before StrReplace; do not reuse "
    "the previous old_string.");

// Keys that may pass from a tool's result into the context of an ask. Anything else in the result
// data stays out of it.
const QStringList &askContextKeys()
{
    static const QStringList keys{
        QStringLiteral("questions"),   QStringLiteral("title"),
        QStringLiteral("interaction"), QStringLiteral("smart_mode_block_reason"),
        QStringLiteral("command"),     QStringLiteral("description"),
        QStringLiteral("target_mode_id"), QStringLiteral("explanation"),
        QStringLiteral("url"),         QStringLiteral("search_term"),
        QStringLiteral("path"),        QStringLiteral("remote"),
        QStringLiteral("branch"),      QStringLiteral("namespace"),
        QStringLiteral("mcp_tool"),    QStringLiteral("message"),
        QStringLiteral("server"),      QStringLiteral("status"),
        QStringLiteral("error")};
    return keys;
}

// Fallback for a result that asks for permission without naming one. Delete is tested before the
// general write check, so it keeps its own permission even if it also counts as a write. An
// unknown tool falls through to terminal.execute.
QString permissionForTool(const QString &name)
{
    const auto any = [&name](std::initializer_list<const char *> names) {
        for (const char *n : names) {
            if (toolNamesEquivalent(name, QLatin1String(n)))
                return true;
        }
        return false;
    };
    if (any({"Shell", "Bash"}))
        return QStringLiteral("terminal.execute");
    if (any({"Delete"}))
        return QStringLiteral("fs.delete");
    if (toolIsPathIsolatedWrite(name))
        return QStringLiteral("fs.write");
    if (any({"WebFetch", "WebSearch", "Fetch", "Mcp", "MCP", "CallDynamicTool"}))
        return QStringLiteral("network.access");
    return QStringLiteral("terminal.execute");
}

// A missing key, a number or a string counts as false; a JSON boolean is required.
bool isTrue(const QJsonObject &object, const char *key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}

} // namespace

QJsonObject toolStepRecord(const ModelToolCall &call, const ToolResult &result)
{
    return QJsonObject{{QStringLiteral("tool"), call.name},
                       {QStringLiteral("tool_call_id"), call.id},
                       {QStringLiteral("ok"), result.ok},
                       {QStringLiteral("error_code"), result.errorCode},
                       {QStringLiteral("error_message"), result.errorMessage},
                       {QStringLiteral("data"), result.data}};
}

// Sorts one result into an ask, a hidden block, a failure, a waiting subagent or a plain success,
// in that order. True means the run can carry on; false means that it now waits for the user or
// has ended with an error.
bool AgentEngine::handleSingleToolResult(RunState &run, const ModelToolCall &call,
                                         const ToolResult &result)
{
    const QString toolFinished = QString::fromLatin1(EventTypes::AgentToolFinished);
    // Without a permission engine nobody can answer, so the result is then treated as a block or
    // failure further down. No step or tool message is recorded in this branch, because the call
    // has not really run yet.
    if (!result.ok && isPermissionAskError(result.errorCode) && m_permissions) {
        QString permission = result.data.value(QStringLiteral("permission")).toString().trimmed();
        if (permission.isEmpty())
            permission = permissionForTool(call.name);
        // The whole call is kept, so it can be taken up again once the user has answered.
        run.pendingToolCall = call;
        run.awaitingApproval = true;
        // Questions share the permission path but need a different kind of answer, hence the
        // separate flag. Either the permission or the tool name is enough to set it.
        run.pendingIsQuestion = permission == QLatin1String("agent.ask_question")
            || call.name == QLatin1String("AskQuestion");
        run.pendingAskPermission = permission;
        QJsonObject context{{QStringLiteral("arguments"), call.arguments},
                            {QStringLiteral("tool_call_id"), call.id}};
        for (const QString &key : askContextKeys()) {
            if (result.data.contains(key))
                context.insert(key, result.data.value(key));
        }
        // Fills gaps from the call's own arguments. A command already taken from the result stays,
        // since that is the one the tool reported.
        for (const char *key : {"target_mode_id", "explanation", "command", "description"}) {
            const QString k = QLatin1String(key);
            if (context.contains(k))
                continue;
            const QString value = call.arguments.value(k).toString();
            if (!value.isEmpty())
                context.insert(k, value);
        }
        run.smartModeBlockReason = result.data.value(QStringLiteral("smart_mode_block_reason")).toString();
        run.pendingCommand = context.value(QStringLiteral("command")).toString();
        // A smart mode block without a stated reason uses the error message, so the reason is not
        // lost.
        if (run.smartModeBlockReason.isEmpty()
            && context.value(QStringLiteral("interaction")).toString() == QLatin1String("smart_mode"))
            run.smartModeBlockReason = result.errorMessage;
        run.pendingAskId = m_permissions->requestAsk(permission, run.taskId, call.name, context);
        // An empty id means that no ask exists, and waiting for it would hang the run, so the run
        // ends here.
        if (run.pendingAskId.isEmpty()) {
            completeError(run, QStringLiteral("ask_failed"),
                          QStringLiteral("Could not create permission ask"));
            return false;
        }
        // Set before the event goes out, so a subscriber that answers at once finds the run
        // already waiting.
        run.phase = AwaitingPermission;
        publish(QString::fromLatin1(EventTypes::AgentWaitingPermission), run,
                QJsonObject{{QStringLiteral("ask_id"), run.pendingAskId},
                            {QStringLiteral("permission"), permission},
                            {QStringLiteral("tool"), call.name}});
        return false;
    }

    // The client is told to hide this block, but the model still gets it as a tool message and can
    // choose another way. The run goes on with any provider.
    if (!result.ok && isSmartModeHiddenBlock(result.errorCode)) {
        noteToolForTurnClosing(run, call);
        run.steps.append(toolStepRecord(call, result));
        QJsonObject payload = toolFinishedPayload(call, result, false);
        payload.insert(QStringLiteral("hide_from_client"), true);
        publish(toolFinished, run, payload);
        appendToolMessage(run, call, result);
        return true;
    }

    noteToolForTurnClosing(run, call);
    ToolResult copy = result;
    if (!copy.ok && copy.errorCode == QLatin1String("text_not_found")) {
        // Both sides are normalised, so two spellings of one path still match the set filled by
        // earlier writes.
        for (const QString &path : collectToolPaths(call)) {
            if (run.changedPathsThisTurn.contains(normalizeToolPath(path))) {
                copy.errorMessage = kStaleEditHint;
                // The hint goes into both places because appendToolMessage sends the bare error
                // message for StrReplace, while for other tools the text is built from the whole
                // result.
                copy.data.insert(QStringLiteral("result_for_model"), kStaleEditHint);
                break;
            }
        }
    }
    // Built after the hint was put in, so the step, the event and the model's message all agree.
    const QJsonObject step = toolStepRecord(call, copy);
    if (!copy.ok) {
        run.steps.append(step);
        publish(toolFinished, run, toolFinishedPayload(call, copy, false));
        appendToolMessage(run, call, copy);
        // A cloud model can read the failure and react to it. With another provider
        // appendToolMessage adds nothing and no one can respond, so the first failed tool ends the
        // run.
        if (isCloudProvider(run.provider))
            return true;
        completeError(run,
                      copy.errorCode.isEmpty() ? QStringLiteral("tool_failed") : copy.errorCode,
                      copy.errorMessage.isEmpty() ? QStringLiteral("Tool failed") : copy.errorMessage);
        return false;
    }

    // Failures have returned by now, so the set holds paths of writes that succeeded. The stale
    // edit check above reads it for later calls in the same turn.
    if (toolIsPathIsolatedWrite(call.name)) {
        for (const QString &path : collectToolPaths(call)) {
            const QString normalized = normalizeToolPath(path);
            if (!normalized.isEmpty())
                run.changedPathsThisTurn.insert(normalized);
        }
    }
    if (!run.conversationId.isEmpty()) {
        AgentModeStore *modes = AgentModeStore::instance();
        // The store is a shared instance, so its root is set again before each note to match this
        // engine's workspace.
        if (m_workspace)
            modes->setWorkspaceRoot(m_workspace->root());
        modes->noteFileTouchFromTool(run.conversationId, call.name, call.arguments, copy.data);
    }
    static const QStringList kStoreChanging{
        QStringLiteral("TodoWrite"),  QStringLiteral("SwitchMode"), QStringLiteral("CreatePlan"),
        QStringLiteral("Write"),      QStringLiteral("StrReplace"), QStringLiteral("Delete"),
        QStringLiteral("ApplyPatch"), QStringLiteral("EditNotebook")};
    if (m_conversationStore && kStoreChanging.contains(call.name))
        m_conversationStore->markDirty();

    // An accepted subagent has started but not finished. It gets a step and a waiting event, but
    // no tool message, because its real answer comes later. A background one skips this branch,
    // and its acceptance is itself the result.
    if (isTrue(copy.data, "accepted") && copy.data.contains(QStringLiteral("task_id"))
        && !isTrue(copy.data, "background")) {
        WaitingChild child;
        child.childTaskId = copy.data.value(QStringLiteral("task_id")).toString();
        child.toolCallId = call.id;
        child.toolName = call.name;
        run.waitingChildren.append(child);
        // Remembers the first child of the run and is not overwritten: with three children, all
        // three are in waitingChildren while these fields still describe the first.
        if (run.firstChildTaskId.isEmpty()) {
            run.firstChildTaskId = child.childTaskId;
            run.firstChildToolName = child.toolName;
            run.firstChildToolCallId = child.toolCallId;
        }
        run.steps.append(step);
        // When this key is not a string, the event falls back to conversation_id from the same
        // data.
        const QJsonValue childConversation = copy.data.value(QStringLiteral("child_conversation_id"));
        publish(QString::fromLatin1(EventTypes::AgentWaitingTool), run,
                QJsonObject{{QStringLiteral("child_task_id"), child.childTaskId},
                            {QStringLiteral("child_conversation_id"),
                             childConversation.isString()
                                 ? childConversation.toString()
                                 : copy.data.value(QStringLiteral("conversation_id")).toString()},
                            {QStringLiteral("tool"), call.name},
                            {QStringLiteral("tool_call_id"), call.id},
                            {QStringLiteral("arguments"), call.arguments},
                            {QStringLiteral("data"), copy.data},
                            {QStringLiteral("accepted"), true}});
        // The wait is held in waitingChildren and not in the phase, so the result counts as
        // handled.
        return true;
    }

    run.steps.append(step);
    publish(toolFinished, run, toolFinishedPayload(call, copy, false));
    appendToolMessage(run, call, copy);

    // Comes after the tool message was added: the plan is already written and the model has its
    // result, and what remains open is whether to carry it out.
    if (call.name == QLatin1String("CreatePlan") && isTrue(copy.data, "awaiting_user_confirmation")
        && m_permissions) {
        run.pendingToolCall = call;
        run.pendingIsPlanConfirm = true;
        // The tool has already run, so this ask is not an approval of the call; the flags keep the
        // two kinds of answer apart.
        run.awaitingApproval = false;
        run.pendingIsQuestion = false;
        run.pendingAskPermission = QStringLiteral("agent.plan_confirm");
        const QString path = copy.data.value(QStringLiteral("path")).toString();
        const QJsonObject context{{QStringLiteral("arguments"), call.arguments},
                                  {QStringLiteral("tool_call_id"), call.id},
                                  {QStringLiteral("path"), path},
                                  {QStringLiteral("name"), copy.data.value(QStringLiteral("name")).toString()},
                                  {QStringLiteral("interaction"), QStringLiteral("plan_confirm")}};
        run.pendingAskId = m_permissions->requestAsk(run.pendingAskPermission, run.taskId,
                                                     call.name, context);
        // Unlike a failed permission ask, this does not end the run. The plan exists, so the
        // pending state is undone and the run continues without a confirmation.
        if (run.pendingAskId.isEmpty()) {
            run.pendingIsPlanConfirm = false;
            run.pendingAskPermission.clear();
            return true;
        }
        run.phase = AwaitingPermission;
        publish(QString::fromLatin1(EventTypes::AgentWaitingPermission), run,
                QJsonObject{{QStringLiteral("ask_id"), run.pendingAskId},
                            {QStringLiteral("permission"), QStringLiteral("agent.plan_confirm")},
                            {QStringLiteral("tool"), call.name},
                            {QStringLiteral("path"), path}});
        // Stops the run here until the user confirms or rejects the plan.
        return false;
    }
    return true;
}
