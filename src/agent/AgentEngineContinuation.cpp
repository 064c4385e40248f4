// Continuations: empty, stalled and cut answers, and the incremental-thinking reminder.
#include "agent/AgentEngine.h"
#include "agent/AgentEngineTexts.h"
#include "agent/CloudDeltaParser.h"
#include "agent/SystemPromptAssembler.h"
#include "core/EventTypes.h"

using namespace AgentEngineTexts;

namespace {

ModelMessage userMessage(const QString &content)
{
    ModelMessage m;
    m.role = QStringLiteral("user");
    m.content = content;
    return m;
}

// Any tool call makes an answer non-empty, whatever its text. Without one, blank text counts as
// empty, and so does text that CloudDeltaParser takes for an echo of the reasoning: "\n " with
// long reasoning is still empty.
bool isEmptyAnswer(const ModelResponse &answer)
{
    return answer.toolCalls.isEmpty()
        && (answer.content.trimmed().isEmpty()
            || CloudDeltaParser::isThinkingEcho(answer.content, answer.reasoning));
}

} // namespace

QString AgentEngine::lengthContinueReminder()
{
    return kLengthContinueReminder;
}

// Decides by the role of the last message in the history, so it has to run before a reminder is
// appended. With no messages, or after an assistant message, thinkingChars decides: 40 gives
// kRetryThinkingOnly, 0 gives kRetryFallthrough.
QString AgentEngine::classifyEmptyResponseRetryAction(const RunState &run,
                                                      const ModelResponse &answer)
{
    const QString role = run.messages.isEmpty() ? QString() : run.messages.last().role;
    if (role == QLatin1String("tool"))
        return kRetryToolResult;
    if (role == QLatin1String("user"))
        return kRetryUserMessage;
    return answer.thinkingChars > 0 ? kRetryThinkingOnly : kRetryFallthrough;
}

// Returns true once another attempt has been counted and announced, false when none was set up.
// Emptiness is tested first, so an empty answer cut by "length" is counted in
// emptyResponseRetries, not in outputLimitRetries.
bool AgentEngine::maybeInjectContinuationReminder(RunState &run, const ModelResponse &answer)
{
    const QString continuation = QString::fromLatin1(EventTypes::AgentContinuation);
    const QString reason = QStringLiteral("reason");
    const QString retries = QStringLiteral("retries");
    const QString thinkingChars = QStringLiteral("thinking_chars");
    const QString exhausted = QStringLiteral("turn_budget_exhausted");
    if (isEmptyAnswer(answer)) {
        if (answer.finishReason == QLatin1String("stall")) {
            // Tested before the increment: counts 0, 1 and 2 still pass, so from 0 there are three
            // retries, and the fourth stall reports the budget as used up. Stalls have their own
            // counter and leave emptyResponseRetries alone.
            if (run.stallRetries > 2) {
                publish(continuation, run,
                        {{reason, kReasonStreamStalled}, {exhausted, true}, {retries, run.stallRetries}});
                return false;
            }
            ++run.stallRetries;
            // The same history goes out again.
            publish(continuation, run,
                    {{reason, kReasonStreamStalled},
                     {thinkingChars, answer.thinkingChars},
                     {retries, run.stallRetries}});
            return true;
        }
        const QString actionKey = QStringLiteral("retry_action");
        if (run.emptyResponseRetries > 2) {
            publish(continuation, run,
                    {{reason, kReasonEmptyResponse},
                     {actionKey, classifyEmptyResponseRetryAction(run, answer)},
                     {thinkingChars, answer.thinkingChars},
                     {exhausted, true},
                     {retries, run.emptyResponseRetries}});
            return false;
        }
        ++run.emptyResponseRetries;
        // Has to be read before the history changes: once the reminder below is appended, the last
        // role would be "user" whatever came before.
        const QString action = classifyEmptyResponseRetryAction(run, answer);
        if (action == kRetryFallthrough) {
            // Falling through sends nothing again, so the attempt counted above is given back.
            --run.emptyResponseRetries;
            publish(continuation, run,
                    {{reason, kReasonEmptyResponse},
                     {actionKey, kRetryFallthrough},
                     {thinkingChars, answer.thinkingChars},
                     {QStringLiteral("did_not_retry"), true}});
            return false;
        }
        // Comes before the comparison below, which looks at the last message and would otherwise
        // meet an old reminder there.
        stripIncrementalThinkingReminders(run);
        if (!isCloudProvider(run.provider) && !answer.reasoning.trimmed().isEmpty()) {
            // Reasoning identical to that of a last assistant message without tool calls is not
            // added a second time.
            const bool repeated = !run.messages.isEmpty()
                && run.messages.last().role == QLatin1String("assistant")
                && run.messages.last().toolCalls.isEmpty()
                && run.messages.last().reasoning == answer.reasoning;
            if (!repeated) {
                ModelMessage reasoning;
                reasoning.role = QStringLiteral("assistant");
                reasoning.reasoning = answer.reasoning;
                run.messages.append(reasoning);
            }
        }
        run.messages.append(userMessage(emptyContinueReminder()));
        publish(continuation, run,
                {{reason, kReasonEmptyResponse},
                 {actionKey, action},
                 {thinkingChars, answer.thinkingChars},
                 {retries, run.emptyResponseRetries}});
        return true;
    }
    // Counts 0 and 1 pass, so from 0 a cut answer is continued twice. The third cut returns false
    // without an event.
    if (answer.finishReason == QLatin1String("length") && run.outputLimitRetries <= 1) {
        ++run.outputLimitRetries;
        // The partial answer goes in ahead of the reminder, so the request to continue follows the
        // text it refers to.
        if (!answer.content.isEmpty() && isCloudProvider(run.provider)) {
            ModelMessage cut;
            cut.role = QStringLiteral("assistant");
            cut.content = answer.content;
            cut.reasoning = answer.reasoning;
            run.messages.append(cut);
        }
        run.messages.append(userMessage(lengthContinueReminder()));
        publish(continuation, run,
                {{reason, kReasonOutputTokenLimit}, {retries, run.outputLimitRetries}});
        return true;
    }
    return false;
}

void AgentEngine::stripIncrementalThinkingReminders(RunState &run)
{
    const QString marker = SystemPromptAssembler::incrementalThinkingMarker();
    // Walks backwards because removeAt shifts only later entries, which have been visited already.
    // The signed index lets the loop end at -1, also for an empty history.
    for (qsizetype i = run.messages.size() - 1; i >= 0; --i) {
        const ModelMessage &m = run.messages.at(i);
        if (m.role == QLatin1String("user") && m.content.contains(marker))
            run.messages.removeAt(i);
    }
}

void AgentEngine::injectIncrementalThinkingReminder(RunState &run)
{
    // Older reminders go first, so they don't pile up as the iterations advance.
    stripIncrementalThinkingReminders(run);
    run.messages.append(
        userMessage(SystemPromptAssembler::incrementalThinkingReminder(run.prompt, run.iteration)));
}
