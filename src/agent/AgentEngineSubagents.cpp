// A parent run waiting for the subagents it launched: each settled child becomes the
// result of the Task call that started it.
#include "agent/AgentEngine.h"

#include "agent/AgentEngineDispatch.h"
#include "agent/AgentEngineTexts.h"
#include "core/EventTypes.h"
#include "sessions/TaskManager.h"
#include "tools/ToolResult.h"

using namespace AgentEngineTexts;

namespace {

// Lets a parent run wait for its child tasks by polling, and turns each settled one into the tool
// message and step result of the call that started it. A poll handles the children in list order,
// keeps those still queued or running and schedules another tick while some remain. When none is
// left, the run either ends as cancelled or gets a reminder message and goes on with its tool
// calls. waitingChildren holds the state between polls, and the firstChild fields mirror its head.
bool settled(TaskStatus status)
{
    return status != TaskStatus::Queued && status != TaskStatus::Running;
}

} // namespace

void AgentEngine::pollChild(const RunPtr &runPtr)
{
    RunState &run = *runPtr;
    if (!m_tasks) {
        completeError(run, kChildMissing, kChildMissingMessage);
        return;
    }
    // A run that carries only the firstChild fields gets its list rebuilt from them, so the rest
    // of the method deals with one form.
    if (run.waitingChildren.isEmpty() && !run.firstChildTaskId.isEmpty())
        run.waitingChildren.append(
            WaitingChild{run.firstChildTaskId, run.firstChildToolName, run.firstChildToolCallId});
    if (run.waitingChildren.isEmpty()) {
        completeError(run, kChildMissing, kChildMissingMessage);
        return;
    }

    // The loop walks its own copy and gathers what is left in unsettled, so the run's list can be
    // replaced without disturbing the iteration.
    const QList<WaitingChild> children = run.waitingChildren;
    QList<WaitingChild> unsettled;
    for (qsizetype i = 0; i < children.size(); ++i) {
        const WaitingChild &child = children.at(i);
        const TaskActionResult found = m_tasks->getTask(child.childTaskId);
        // A child that cannot be looked up would never settle, so the parent ends with the
        // lookup's error instead of polling on.
        if (!found.ok) {
            completeError(run, found.errorCode, found.message);
            return;
        }
        const TaskRecord &task = found.task;
        if (!settled(task.status)) {
            unsettled.append(child);
            continue;
        }
        const bool completed = task.status == TaskStatus::Completed;
        const bool cancelled = task.status == TaskStatus::Cancelled;
        QString errorCode;
        QString errorMessage;
        // A cancelled child is worded by who stopped it: the parent's own cancel, or a stop of the
        // child alone.
        if (cancelled) {
            errorCode = kChildCancelled;
            errorMessage = run.cancelRequested ? kParentCancelledMessage : kChildStoppedMessage;
        } else if (!completed) {
            errorCode = kChildFailed;
            errorMessage = task.error;
        }

        const QJsonObject taskJson = task.toJson();
        // Searched from the end, so the newest step with this call id is updated. A child without
        // a call id takes the last step.
        for (qsizetype s = run.steps.size() - 1; s >= 0; --s) {
            QJsonObject step = run.steps.at(s).toObject();
            if (!child.toolCallId.isEmpty()
                && step.value(QStringLiteral("tool_call_id")).toString() != child.toolCallId)
                continue;
            step.insert(QStringLiteral("child_task"), taskJson);
            step.insert(QStringLiteral("ok"), completed);
            if (!completed) {
                step.insert(QStringLiteral("error_code"), errorCode);
                step.insert(QStringLiteral("error_message"), errorMessage);
            }
            // QJsonArray hands out copies, so the changed step has to be written back.
            run.steps.replace(s, step);
            break;
        }

        // The original call is rebuilt from its id and name, so the tool message answers the call
        // the model made.
        ModelToolCall call;
        call.id = child.toolCallId;
        call.name = child.toolName.isEmpty() ? kDefaultChildToolName : child.toolName;
        ToolResult result;
        result.ok = completed;
        // The status is the same for every outcome; ok and errorCode tell success from failure.
        result.status = 200;
        result.errorCode = errorCode;
        result.errorMessage = errorMessage;
        QJsonObject data = taskJson;
        data.insert(QStringLiteral("task_id"), child.childTaskId);
        data.insert(QStringLiteral("agent_id"), child.childTaskId);
        const QJsonValue steps = task.result.value(QStringLiteral("steps"));
        if (steps.isArray() && !steps.toArray().isEmpty())
            data.insert(QStringLiteral("conversation_steps"), steps);
        // "final" counts only as a string. If it is missing or an object, "final_text" is used,
        // and an empty text is left out of the data.
        const QJsonValue final = task.result.value(QStringLiteral("final"));
        const QString finalText = cutUtf16(
            final.isString() ? final.toString()
                             : task.result.value(QStringLiteral("final_text")).toString(),
            kChildFinalTextChars);
        if (!finalText.isEmpty())
            data.insert(QStringLiteral("final_text"), finalText);
        const qint64 duration = task.updatedAtMs - task.createdAtMs;
        // Created at 1000 and updated at 4500 gives 3500. Zero or a negative difference is
        // omitted.
        if (duration > 0)
            data.insert(QStringLiteral("duration_ms"), double(duration));
        if (cancelled)
            data.insert(QStringLiteral("cancelled_by_user"), !run.cancelRequested);
        result.data = data;

        appendToolMessage(run, call, result);
        QJsonObject finished = toolStepRecord(call, result);
        finished.insert(QStringLiteral("child_settled"), true);
        publish(QString::fromLatin1(EventTypes::AgentToolFinished), run,
                finished);
        // A subscriber to the event may have ended the run, and an ended run must not take further
        // results.
        if (run.phase == Finished)
            return;

        // A scripted plan has no model to react to a failure, so the run ends with the child's
        // error. A cloud run continues, since its model reads the failure in the tool message.
        // Cancelled children do not end the run here.
        if (task.status == TaskStatus::Failed && !isCloudProvider(run.provider)) {
            run.waitingChildren = unsettled;
            completeError(run, kChildFailed, task.error.isEmpty() ? kChildFailedMessage : task.error);
            return;
        }
    }

    run.waitingChildren = unsettled;
    if (unsettled.isEmpty()) {
        run.firstChildTaskId.clear();
        run.firstChildToolName.clear();
        run.firstChildToolCallId.clear();
    } else {
        // With children A and B, once A settles the list is just B, and the firstChild fields move
        // on to B. The next tick comes after kChildPollMs.
        run.firstChildTaskId = unsettled.first().childTaskId;
        run.firstChildToolName = unsettled.first().toolName;
        run.firstChildToolCallId = unsettled.first().toolCallId;
        scheduleTick(run.taskId, kChildPollMs);
        return;
    }
    // Looked at only once all children have settled, so their results are recorded before the
    // parent ends as cancelled.
    if (run.cancelRequested) {
        completeError(run, kCancelled, kCancelledMessage);
        return;
    }
    ModelMessage reminder;
    reminder.role = QStringLiteral("user");
    reminder.content = SystemPromptAssembler::taskSettledSummaryReminder();
    // Goes in after the last tool message, so the model reads the children's results first and
    // then the reminder about them.
    run.messages.append(reminder);
    publish(QString::fromLatin1(EventTypes::AgentContinuation), run,
            QJsonObject{{QStringLiteral("reason"), kReasonTaskSettledSummary}});
    continueToolCalls(run);
}
