// Answers that are not permissions: a question's answers, a mode switch and a plan
// confirmation reach the model and the mode store, and the run goes on.
#include "agent/AgentEngine.h"
#include "agent/AgentEngineDispatch.h"

#include "agent/AgentEngineTexts.h"
#include "agent/AgentModeStore.h"
#include "agent/PermissionEngine.h"
#include "core/EventTypes.h"
#include "tools/ToolResult.h"


using namespace AgentEngineTexts;

namespace {

// Changes only the run's message list. The plan answers below pair it with a continuation event
// they publish themselves.
void appendUserMessage(AgentEngine::RunState &run, const QString &text)
{
    ModelMessage message;
    message.role = QStringLiteral("user");
    message.content = text;
    run.messages.append(message);
}

} // namespace

// The answer becomes the held call's tool result: the pending state is cleared, the result goes to
// the steps, the event and the model's messages, and only then does the run resume.
void AgentEngine::finishAskQuestion(RunState &run, bool answered)
{
    const ModelToolCall call = run.pendingToolCall;
    // Copied before the pending fields are cleared, because the resolution payload is fetched by
    // this id further down.
    const QString askId = run.pendingAskId;
    run.awaitingApproval = false;
    run.pendingIsQuestion = false;
    run.pendingAskId.clear();
    run.pendingAskPermission.clear();
    ToolResult result;
    if (answered) {
        // Without a permission engine the payload is an empty object; the question still counts as
        // answered, and the result has no "answers" key.
        const QJsonObject payload =
            m_permissions ? m_permissions->takeResolutionPayload(askId) : QJsonObject();
        QJsonObject data{{QStringLiteral("answered"), true}, {QStringLiteral("payload"), payload}};
        if (payload.contains(QStringLiteral("answers")))
            data.insert(QStringLiteral("answers"), payload.value(QStringLiteral("answers")));
        result = ToolResult::success(data);
    } else {
        result = ToolResult::fail(403, kQuestionDenied, kQuestionDeniedMessage);
    }
    const QJsonObject step = toolStepRecord(call, result);
    run.steps.append(step);
    publish(QString::fromLatin1(EventTypes::AgentToolFinished), run, step);
    appendToolMessage(run, call, result);
    resumeToolCalls(run);
}

// Finishes a held mode switch without running the tool: the mode store is updated here, and the
// call gets a result built by hand, whether allowed or refused.
void AgentEngine::finishSwitchMode(RunState &run, bool allowed)
{
    const ModelToolCall call = run.pendingToolCall;
    run.awaitingApproval = false;
    run.pendingAskId.clear();
    run.pendingAskPermission.clear();
    // The target is trimmed and "chat" is mapped to "ask", so " chat " stores and reports "ask".
    // The comparison is case-sensitive, so "Chat" passes through as it is.
    QString target = call.arguments.value(QStringLiteral("target_mode_id")).toString().trimmed();
    if (target == QLatin1String("chat"))
        target = QStringLiteral("ask");
    const QString explanation = call.arguments.value(QStringLiteral("explanation")).toString();
    ToolResult result;
    if (allowed) {
        // Only the run's own conversation: a call's argument never aims at another one.
        const QString conversation = run.conversationId;
        AgentModeStore *modes = AgentModeStore::instance();
        if (!conversation.isEmpty() && !target.isEmpty())
            modes->setMode(conversation, target);
        QJsonObject data{{QStringLiteral("target_mode_id"), target},
                         {QStringLiteral("explanation"), explanation},
                         {QStringLiteral("switched"), true},
                         {QStringLiteral("system_reminder"), AgentModeStore::modeSwitchReminder(target)}};
        // The debug log is prepared per conversation, so a run without one keeps the general
        // reminder. Otherwise the second insert replaces the "system_reminder" value set above,
        // since a QJsonObject holds one value per key.
        if (target == QLatin1String("debug") && !conversation.isEmpty()) {
            data.insert(QStringLiteral("debug_log_path"),
                        modes->prepareDebugLog(m_workspace, conversation));
            data.insert(QStringLiteral("system_reminder"), modes->systemReminder(conversation));
        }
        result = ToolResult::success(data);
    } else {
        result = ToolResult::fail(403, kModeSwitchRejected, kModeSwitchRejectedMessage);
        // The target reported here is the mapped one, so a refused "chat" comes back as "ask".
        result.data = QJsonObject{{QStringLiteral("rejected"), true},
                                  {QStringLiteral("target_mode_id"), target},
                                  {QStringLiteral("explanation"), explanation},
                                  {QStringLiteral("hint"), kModeSwitchRejectedHint}};
    }
    noteToolForTurnClosing(run, call);
    QJsonObject step = toolStepRecord(call, result);
    run.steps.append(step);
    // Added after the step was stored: the append took a copy, so this insert reaches the
    // published event and not run.steps.
    step.insert(QStringLiteral("arguments"), call.arguments);
    publish(QString::fromLatin1(EventTypes::AgentToolFinished), run, step);
    appendToolMessage(run, call, result);
    resumeToolCalls(run);
}

// Unlike the other two answers, this one adds no tool result: the decision reaches the model as a
// user message, and a continuation event replaces the tool-finished one.
void AgentEngine::finishPlanConfirm(RunState &run, bool confirmed)
{
    run.pendingIsPlanConfirm = false;
    run.awaitingApproval = false;
    run.pendingAskId.clear();
    run.pendingAskPermission.clear();
    QString path;
    QString name;
    // Searches backwards so that the newest plan wins: with the steps CreatePlan a, another tool,
    // CreatePlan b, index 2 matches first and a is never read. The search ends at that step even
    // if its path is empty.
    for (qsizetype i = run.steps.size() - 1; i >= 0; --i) {
        const QJsonObject step = run.steps.at(i).toObject();
        if (step.value(QStringLiteral("tool")).toString() != QLatin1String("CreatePlan"))
            continue;
        const QJsonObject data = step.value(QStringLiteral("data")).toObject();
        path = data.value(QStringLiteral("path")).toString();
        name = data.value(QStringLiteral("name")).toString();
        break;
    }
    // Falls back to the plan the mode store knows for this conversation; the name stays as the
    // search left it.
    if (path.isEmpty())
        path = AgentModeStore::instance()->latestPlanPath(run.conversationId);
    const QString continuation = QString::fromLatin1(EventTypes::AgentContinuation);
    if (confirmed) {
        // Only a confirmation moves the conversation to "agent" mode; a rejection leaves the
        // stored mode alone.
        if (!run.conversationId.isEmpty())
            AgentModeStore::instance()->setMode(run.conversationId, QStringLiteral("agent"));
        const QString at = path.isEmpty() ? QString() : kPlanConfirmedAt.arg(path);
        appendUserMessage(run, kPlanConfirmedReminder.arg(at));
        publish(continuation, run,
                QJsonObject{{QStringLiteral("reason"), kReasonPlanConfirmed},
                            {QStringLiteral("path"), path},
                            {QStringLiteral("name"), name}});
    } else {
        appendUserMessage(run, kPlanRejectedReminder);
        publish(continuation, run,
                QJsonObject{{QStringLiteral("reason"), kReasonPlanRejected},
                            {QStringLiteral("path"), path}});
    }
    // The reminder must already be in the messages, since resuming may lead straight to the next
    // model step.
    resumeToolCalls(run);
}
