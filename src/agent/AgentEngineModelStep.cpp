// One model step and the handling of its answer.
#include "agent/AgentEngine.h"
#include "agent/AgentEngineTexts.h"
#include "agent/CloudDeltaParser.h"
#include "agent/TextToolCalls.h"
#include "core/EventTypes.h"
#include "model/IModelProvider.h"
#include "model/ModelRequest.h"
#include "settings/PrefRuntime.h"

#include <QJsonDocument>

#include <QPointer>

using namespace AgentEngineTexts;

// Does not call the model itself. The phase is set before the tick is requested, so the tick finds
// the run ready.
void AgentEngine::scheduleNextStep(RunState &run)
{
    run.phase = ReadyForModel;
    scheduleTick(run.taskId);
}

// Sends one request and returns; the answer arrives through onModelResponse. Everything that
// changes the message list has to happen before the request copies it. After each publish the run
// is looked up again, because a subscriber may have ended it.
void AgentEngine::runModelStep(const RunPtr &run)
{
    // The counter is raised further down, so with maxSteps 10 the steps 1 to 10 run and the next
    // attempt ends in an error.
    if (run->iteration >= run->maxSteps) {
        completeError(*run, kMaxIterations, kMaxIterationsMessage.arg(run->maxSteps));
        return;
    }
    injectBackgroundJobNotifications(*run);
    // A summarization in flight resumes the run itself.
    if (maybeStartBackgroundSummarization(*run))
        return;
    // The id is copied because it is used for lookups after calls that may end the run, and by the
    // response callback.
    const QString taskId = run->taskId;
    publishContextUsage(*run);
    // Subscribers run inside publish and may have ended the run.
    if (findRun(taskId) != run || run->phase == Finished)
        return;
    ++run->iteration;
    // The first step has no earlier calls to judge, and a retry after an empty response gets no
    // extra reminder.
    if (run->iteration > 1 && run->emptyResponseRetries == 0) {
        // The tool loop is counted from cloud tool messages, so the nudge goes to cloud runs.
        if (isCloudProvider(run->provider))
            injectToolLoopNudge(*run);
        else
            injectIncrementalThinkingReminder(*run);
    }
    publish(QString::fromLatin1(EventTypes::AgentIteration), *run, QJsonObject());
    if (findRun(taskId) != run || run->phase == Finished)
        return;
    IModelProvider *provider = providerByName(run->provider);
    if (!provider) {
        completeError(*run, kProviderMissing, kProviderMissingMessage);
        return;
    }
    ModelRequest request;
    request.prompt = run->prompt;
    request.messages = run->messages;
    request.plan = run->plan;
    // Iterations count from 1 and step indexes from 0, so the first request has index 0.
    request.stepIndex = std::max(0, run->iteration - 1);
    request.allowedTools = run->allowedTools;
    request.maxSteps = run->maxSteps;
    request.runId = taskId;
    request.conversationId = run->conversationId;
    request.wireModel = run->wireModel;
    request.fast = run->fast;
    request.effort = run->effort;
    request.optimizeFor = run->optimizeFor;
    request.selectedModel = run->selectedModel.isEmpty() ? run->wireModel : run->selectedModel;
    request.agentEnv = m_promptAssembler.agentEnvJson();
    // Must precede requestNext: a provider that answers inside the call may already move the run
    // to another phase, which a later assignment would overwrite.
    run->phase = AwaitingModel;
    // The scripted provider answers inside this call; the run may be gone afterwards.
    QPointer<AgentEngine> self(this);
    // The callback holds the task id, not the run, so a late answer is matched against the runs
    // that still exist. The guarded pointer covers an engine destroyed in the meantime.
    provider->requestNext(request, [self, taskId](const ModelResponse &response) {
        if (self)
            self->onModelResponse(taskId, response);
    });
}

// Entry point for both immediate and delayed answers. An answer for a run that is gone or finished
// is dropped.
void AgentEngine::onModelResponse(const QString &taskId, const ModelResponse &response)
{
    const RunPtr run = findRun(taskId);
    if (!run || run->phase == Finished)
        return;
    // Cancellation is tested before success, so a good answer that arrives after a cancel request
    // is not used.
    if (run->cancelRequested || response.errorCode == kCancelled) {
        completeError(*run, kCancelled, kCancelledMessage);
        return;
    }
    if (!response.ok)
        onFailedResponse(run, response);
    else
        onSuccessfulResponse(run, response);
}

// Tries to recover before giving up. Input overflow goes through summarization, then hard
// shrinking, then an error; an answer cut at the output limit is asked to continue. Other failures
// end the run.
void AgentEngine::onFailedResponse(const RunPtr &run, const ModelResponse &response)
{
    // Failed answers can report usage too, but an empty report must not erase the last known one.
    if (!response.usage.isEmpty())
        run->lastUsage = response.usage;
    const QString continuation = QString::fromLatin1(EventTypes::AgentContinuation);
    if (isLikelyInputTokenOverflow(response.errorCode, response.errorMessage)) {
        // Attempts 1 and 2 ask for a summary, attempt 3 shrinks the list directly, and attempt 4
        // ends the run.
        const int n = ++run->inputLimitRetries;
        publish(continuation, *run,
                {{QStringLiteral("reason"), kReasonInputTokenLimit}, {QStringLiteral("retries"), n}});
        if (findRun(run->taskId) != run || run->phase == Finished)
            return;
        if (n <= 2) {
            // The next step's summarization check compacts the history first.
            run->summarizeRequested = true;
            scheduleNextStep(*run);
        } else if (n == 3) {
            // Uses the same 85 percent share as packBudgetTokens but without a reserve, since
            // run->messages already includes the system message and the user turn.
            const int budget = std::max(1024, int(0.85 * contextWindowTokensForRun(*run)));
            shrinkMessagesToTokenBudget(run->messages, budget, true);
            // Cleared so that the shortened list is sent without another requested summarization.
            run->summarizeRequested = false;
            scheduleNextStep(*run);
        } else {
            completeError(*run,
                          response.errorCode.isEmpty() ? kContextLength : response.errorCode,
                          response.errorMessage.isEmpty() ? kContextLengthMessage
                                                          : response.errorMessage);
        }
        return;
    }
    const QString message = response.errorMessage;
    // Providers report this limit either as a finish reason or only in the message text, so both
    // are checked.
    const bool cutAtOutputLimit = response.finishReason == QLatin1String("length")
        || message.contains(QLatin1String("max tokens"), Qt::CaseInsensitive)
        || message.contains(QLatin1String("output token"), Qt::CaseInsensitive);
    // Counter values 0 and 1 pass, which allows two continuations before the error below is
    // reached.
    if (cutAtOutputLimit && run->outputLimitRetries <= 1) {
        const int n = ++run->outputLimitRetries;
        ModelMessage reminder;
        reminder.role = QStringLiteral("user");
        reminder.content = lengthContinueReminder();
        run->messages.append(reminder);
        publish(continuation, *run,
                {{QStringLiteral("reason"), kReasonOutputTokenLimit}, {QStringLiteral("retries"), n}});
        if (findRun(run->taskId) != run || run->phase == Finished)
            return;
        scheduleNextStep(*run);
        return;
    }
    completeError(*run, response.errorCode.isEmpty() ? kModelError : response.errorCode,
                  message.isEmpty() ? kModelErrorMessage : message);
}

// Takes the answer by value because it is rewritten here: calls and thinking found in the text
// move to their own fields before anything is traced, published or stored.
void AgentEngine::onSuccessfulResponse(const RunPtr &run, ModelResponse answer)
{
    const QString taskId = run->taskId;
    if (!answer.content.isEmpty()) {
        QString prefix = taskId.left(8).trimmed();
        if (prefix.isEmpty())
            prefix = QStringLiteral("call");
        // Some models write their calls or thinking into the text instead of the structured
        // fields.
        const TextToolCalls::Extracted found = TextToolCalls::extract(answer.content);
        if (!found.thinking.isEmpty()) {
            // The first 80 characters of the extracted thinking tell whether the reasoning already
            // contains it, which avoids storing it twice.
            if (answer.reasoning.isEmpty())
                answer.reasoning = found.thinking;
            else if (!answer.reasoning.contains(found.thinking.left(80)))
                answer.reasoning += found.thinking;
            answer.thinkingChars = std::max(answer.thinkingChars, int(answer.reasoning.size()));
        }
        // Structured calls win: calls found in the text are used only when the provider delivered
        // none, so that one call does not run twice.
        if (!found.calls.isEmpty() && answer.toolCalls.isEmpty()) {
            for (qsizetype i = 0; i < found.calls.size(); ++i) {
                const TextToolCalls::Call &call = found.calls.at(i);
                ModelToolCall made;
                // Results need an id to refer to. A task id starting with "ab12cd34" gives the
                // first call "text_ab12cd34_0".
                made.id = call.id.isEmpty()
                    ? QStringLiteral("text_%1_%2").arg(prefix).arg(i)
                    : call.id;
                made.name = call.name;
                made.arguments = call.arguments;
                answer.toolCalls.append(made);
            }
            // An answer marked finished would have its calls ignored further down, so the mark is
            // cleared for calls taken from the text.
            answer.finished = false;
            answer.finishReason = QStringLiteral("tool_calls");
        }
        // If extraction did no more than trim the text, the original with its surrounding
        // whitespace is kept.
        const bool nothingFound = found.calls.isEmpty() && found.thinking.isEmpty();
        if (!(nothingFound && found.text == answer.content.trimmed()))
            answer.content = found.text;
    }
    if (!answer.usage.isEmpty())
        run->lastUsage = answer.usage;
    // Text that merely repeats the reasoning is not treated as an answer, so it is neither
    // remembered nor used as the final text.
    const bool echo = CloudDeltaParser::isThinkingEcho(answer.content, answer.reasoning);
    run->lastAssistantText = echo ? QString() : answer.content;

    const QJsonObject trace{{QStringLiteral("ok"), true},
                            {QStringLiteral("content"), cutUtf16(answer.content, kTraceContentChars)},
                            {QStringLiteral("tool_calls"), answer.toolCalls.size()},
                            {QStringLiteral("iteration"), run->iteration},
                            {QStringLiteral("finish_reason"), answer.finishReason},
                            {QStringLiteral("error"), answer.errorMessage}};
    PrefRuntime::writeAgentTrace(taskId, kTraceKindModel,
                                 QJsonDocument(trace).toJson(QJsonDocument::Compact));
    publish(QString::fromLatin1(EventTypes::AgentModel), *run,
            {{QStringLiteral("content"), answer.content},
             {QStringLiteral("tool_calls"), answer.toolCalls.size()},
             {QStringLiteral("iteration"), run->iteration},
             {QStringLiteral("finished"), answer.finished},
             {QStringLiteral("finish_reason"), answer.finishReason}});
    if (findRun(taskId) != run || run->phase == Finished)
        return;
    // When a reminder was added, this answer is not processed further. The run goes on with
    // another step unless it ended in the meantime.
    if (maybeInjectContinuationReminder(*run, answer)) {
        if (findRun(taskId) == run && run->phase != Finished)
            scheduleNextStep(*run);
        return;
    }
    if (findRun(taskId) != run || run->phase == Finished)
        return;
    // Reaching this point means the answer was usable, so the counts of empty and stalled answers
    // start over.
    run->emptyResponseRetries = 0;
    run->stallRetries = 0;
    if (answer.finished || answer.toolCalls.isEmpty()) {
        // Tool calls of an answer marked finished are not run.
        const QString text = echo ? QString() : answer.content;
        if (isCloudProvider(run->provider) && !text.isEmpty()) {
            ModelMessage message;
            message.role = QStringLiteral("assistant");
            message.content = text;
            message.reasoning = answer.reasoning;
            run->messages.append(message);
        }
        // Background jobs that reported in the meantime get another step, so the run does not end
        // before the model has seen them.
        if (injectBackgroundJobNotifications(*run)) {
            scheduleNextStep(*run);
            return;
        }
        completeOk(*run, resolveFinalAssistantText(*run, text));
        return;
    }
    // The message with the calls must be in the list before the tools run, so that their results
    // follow it.
    appendAssistantMessage(*run, answer);
    executeToolCalls(*run, answer.toolCalls);
}

// Stores the text, calls and reasoning of one answer as a single message. Runs on other providers
// keep no such record and return at once.
void AgentEngine::appendAssistantMessage(RunState &run, const ModelResponse &answer)
{
    if (!isCloudProvider(run.provider))
        return;
    ModelMessage message;
    message.role = QStringLiteral("assistant");
    message.content = answer.content;
    message.toolCalls = answer.toolCalls;
    message.reasoning = answer.reasoning;
    run.messages.append(message);
}
