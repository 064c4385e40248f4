// Summarising a run near the end of its context window in a side request to the same model.
#include "agent/AgentEngine.h"
#include "agent/AgentEngineTexts.h"
#include "core/EventTypes.h"
#include "model/IModelProvider.h"
#include "model/ModelRequest.h"
#include "sessions/ConversationStore.h"

#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

using namespace AgentEngineTexts;

namespace {

// Limit for the whole transcript, counted in UTF-16 units. buildSummarizerTranscript reads a
// budget of zero or less as no limit, so this must stay positive to have an effect.
constexpr qint64 kTranscriptBudgetChars = 3200000;
// Caps a tool result and the arguments of each tool call, one by one. Reasoning and ordinary
// message text are not cut by it and meet just the total budget, which 32 texts of this size would
// fill.
constexpr qsizetype kMessageTextChars = 100000;

// The marker is added after the cut, so a capped text ends up a little longer than the limit. A
// result of 250000 characters becomes its first part plus "[... truncated, 250000 total chars]",
// which tells the model that something is gone.
QString capped(const QString &text)
{
    if (text.size() <= kMessageTextChars)
        return text;
    return AgentEngine::cutUtf16(text, kMessageTextChars)
        + QStringLiteral("\n[... truncated, %1 total chars]").arg(text.size());
}

double percentOf(int tokens, int window)
{
    // An unknown window of 0 reports 0 percent and avoids the division. 45000 tokens in a window
    // of 200000 give 22.5.
    return window < 1 ? 0.0 : tokens * 100.0 / window;
}

} // namespace

// Returns true when the caller must hold back the run's next step because a summary is under way,
// or because the run ended while the start was announced. False means the step can go ahead,
// possibly with messages that were shortened here. The checks run from the most restrictive state
// (repeated failures) to the normal one, and each branch either returns, picks keep, or sets
// goForced so that keep is picked below.
bool AgentEngine::maybeStartBackgroundSummarization(RunState &run)
{
    // One summary at a time: a second request would be answered against messages that the first
    // answer has already replaced.
    if (run.summarizing || !isCloudProvider(run.provider))
        return false;
    const int window = contextWindowTokensForRun(run);
    const int estimate = estimatePayloadTokens(run);
    // For a window of 200000 the marks are 180000 and 184000, the required growth is 10000 and the
    // shrink target is 170000. The lower bounds of 1 and 1024 keep the last two usable when the
    // window is tiny or zero.
    const int t90 = int(window * 0.9);
    const int t92 = int(window * 0.92);
    const int grown = std::max(1, int(window * 0.05));
    const int shrinkBudget = std::max(1024, int(window * 0.85));
    const bool forced = run.summarizeRequested;
    // A negative value stands for no summary so far; onSummarizeResponse stores zero or an
    // estimate after the first success.
    const bool summarizedBefore = run.lastSummaryTokens >= 0;

    bool goForced = false;
    int keep = 0;
    // Three failures in a row switch off automatic summaries. An explicit request still gets
    // through, and one success sets the count back to zero.
    if (run.summaryFailures >= 3) {
        if (!forced)
            return false;
        goForced = true;
    } else if (run.summaryFailures >= 1 && run.summarySkipCount <= 1) {
        if (!forced) {
            // Back-off after a failure: the counter starts at 0, so two unforced calls are sat out
            // (0 to 1, 1 to 2) and the third falls through to the checks below. Each such call
            // counts, even one far below the threshold.
            ++run.summarySkipCount;
            return false;
        }
        goForced = true;
    } else if (run.summaryCount >= 4) {
        if (!forced) {
            // Summaries of summaries lose too much: cut the oldest turns instead.
            if (estimate >= t90)
                shrinkMessagesToTokenBudget(run.messages, shrinkBudget, true);
            return false;
        }
        goForced = true;
    } else if (forced) {
        goForced = true;
    } else {
        // Below 90 percent of the window an unrequested summary is not worth its cost in lost
        // detail.
        if (estimate < t90)
            return false;
        const int usual = run.summaryKeepRecent > 0 ? run.summaryKeepRecent : 8;
        if (!summarizedBefore) {
            keep = usual;
        } else if (estimate < t92) {
            // Between 90 and 92 percent a new summary needs 5 percent of growth since the last
            // one. With a window of 200000, a last summary that left 175000 and an estimate of
            // 182000, the growth of 7000 is under 10000 and nothing starts. Without this check a
            // summary that freed little would be followed by another at the next step.
            if (estimate - run.lastSummaryTokens < grown)
                return false;
            keep = usual;
        } else {
            // The last summary did not free enough: keep fewer recent messages.
            const int k = run.summaryKeepRecent;
            // Steps down as 8, 4, 2 and then stays at 2; an unset value goes straight to 4. The
            // result is stored in the run because applyConversationSummary reads it when the
            // answer arrives.
            run.summaryKeepRecent = k <= 0 ? 4 : (k <= 5 ? 2 : k / 2);
            keep = run.summaryKeepRecent;
        }
        // Leaves at least three messages to summarise: with keep at 8 the run needs 11 messages.
        // Forced summaries skip this check.
        if (run.messages.size() < keep + 3)
            return false;
    }
    if (goForced) {
        // A forced summary holds back at most 4 recent messages: unset or 8 gives 4, while 3 stays
        // 3.
        keep = run.summaryKeepRecent <= 0 ? 4 : std::min(run.summaryKeepRecent, 4);
        if (summarizedBefore && estimate >= t92) {
            // Still above 92 percent after an earlier summary, so the tail goes down to 2, and the
            // stored value makes that last for later summaries too.
            run.summaryKeepRecent = 2;
            keep = 2;
        }
    }

    IModelProvider *provider = providerByName(run.provider);
    // summarizeRequested is still set here, so a forced request is tried again on the next call.
    if (!provider)
        return false;
    const QString transcript = buildSummarizerTranscript(run.messages, keep, kTranscriptBudgetChars);
    // Happens when there are no more messages than keep, or when those before the tail are all
    // system messages. A forced request then falls back to cutting old turns, and its flag is
    // cleared so that the same request does not come back at every step.
    if (transcript.trimmed().isEmpty()) {
        if (run.summarizeRequested) {
            shrinkMessagesToTokenBudget(run.messages, shrinkBudget, true);
            run.summarizeRequested = false;
        }
        return false;
    }

    ModelRequest request;
    ModelMessage system;
    system.role = QStringLiteral("system");
    // A system prompt of its own takes the place of the run's, which the transcript leaves out.
    system.content = summarizerSystemPrompt();
    ModelMessage user;
    user.role = QStringLiteral("user");
    // The instructions follow the transcript, inside the tags that summarizerSystemPrompt tells
    // the model to obey. Renaming the tag means changing both places.
    user.content = transcript + QStringLiteral("\n\n<summarization_request>\n")
        + summarizerRequestPrompt() + QStringLiteral("\n</summarization_request>");
    request.messages = {system, user};
    request.stepIndex = 0;
    request.maxSteps = 1;
    // The suffix keeps this side request apart from the run's own id; the answer finds its way
    // back through the task id captured below, not through this one.
    request.runId = run.taskId + QStringLiteral(":summarize");
    request.wireModel = run.wireModel;
    request.fast = run.fast;
    request.effort = run.effort;
    request.optimizeFor = run.optimizeFor;
    request.selectedModel = run.selectedModel;

    // Set before anything is published or sent. onSummarizeResponse drops an answer while this
    // flag is off, so a provider that calls back at once would otherwise lose its summary.
    run.summarizing = true;
    run.summarizeRequested = false;
    run.phase = AwaitingModel;
    publishContextUsage(run);
    publish(QString::fromLatin1(EventTypes::AgentSummarization), run,
            QJsonObject{{QStringLiteral("phase"), QStringLiteral("start")},
                        {QStringLiteral("est_tokens"), estimate},
                        {QStringLiteral("max_tokens"), window},
                        {QStringLiteral("percent"), percentOf(estimate, window)},
                        {QStringLiteral("chars"), estimateMessagesChars(run.messages)}});
    // A subscriber may have ended the run; the step stays withheld either way.
    if (run.phase == Finished)
        return true;
    // The callback can come after the run or the engine is gone. It therefore holds the id by
    // value and a guarded pointer, and the run is looked up afresh instead of being captured by
    // reference.
    const QString taskId = run.taskId;
    QPointer<AgentEngine> self(this);
    provider->requestNext(request, [self, taskId](const ModelResponse &response) {
        if (self)
            self->onSummarizeResponse(taskId, response);
    });
    return true;
}

// Ends the wait begun by maybeStartBackgroundSummarization. Whether the summary worked or not, the
// run goes back to ReadyForModel and takes its next step; a failure costs just the chance to
// shorten the context.
void AgentEngine::onSummarizeResponse(const QString &taskId, const ModelResponse &response)
{
    const RunPtr run = findRun(taskId);
    // Also drops an answer that arrives when no summary is in flight (a second callback).
    if (!run || run->phase == Finished || !run->summarizing)
        return;
    // Cleared before the branches, so every way out of here leaves the run free to try again.
    run->summarizing = false;
    // A cancel that came while the request was in flight takes effect here, even if the summary
    // itself succeeded.
    if (run->cancelRequested) {
        completeError(*run, kCancelled, kCancelledMessage);
        return;
    }
    const QString summary = response.content.trimmed();
    const QString type = QString::fromLatin1(EventTypes::AgentSummarization);
    // An answer of nothing but whitespace counts as a failure, since applying it would replace the
    // history with nothing.
    if (response.ok && !summary.isEmpty()) {
        // The return value tells whether the summary was stored with the conversation. It is not
        // needed here: the run's messages are already replaced either way.
        applyConversationSummary(*run, summary);
        ++run->summaryCount;
        run->summaryFailures = 0;
        run->summarySkipCount = 0;
        // Counted as applied first, so the estimate is ours and not the stale server count.
        run->lastSummaryTokens = 0;
        run->lastSummaryTokens = estimatePayloadTokens(*run);
        publishContextUsage(*run);
        const int window = contextWindowTokensForRun(*run);
        publish(type, *run,
                QJsonObject{{QStringLiteral("phase"), QStringLiteral("applied")},
                            {QStringLiteral("summary_chars"), response.content.size()},
                            {QStringLiteral("est_tokens"), run->lastSummaryTokens},
                            {QStringLiteral("max_tokens"), window},
                            {QStringLiteral("percent"), percentOf(run->lastSummaryTokens, window)},
                            {QStringLiteral("chars"), estimateMessagesChars(run->messages)}});
    } else {
        // The messages stay untouched on failure, so the run carries on with its full context.
        publish(type, *run,
                QJsonObject{{QStringLiteral("phase"), QStringLiteral("failed")},
                            {QStringLiteral("error"), response.errorMessage}});
        publishContextUsage(*run);
        // Together with the reset below, this starts a fresh pause of two calls, and a third
        // failure in a row stops automatic attempts.
        ++run->summaryFailures;
        run->summarySkipCount = 0;
    }
    // Subscribers to the events above may have ended the run or started another under the same id.
    // Comparing the pointers catches both before the phase is overwritten.
    if (findRun(taskId) != run || run->phase == Finished)
        return;
    run->phase = ReadyForModel;
    // Never inside the provider's callback: the next step starts from the event loop.
    scheduleTick(taskId);
}

// Swaps the older messages for the summary and then stores it. False can also mean that the
// messages were replaced but nothing was stored, as for a run without a conversation.
bool AgentEngine::applyConversationSummary(RunState &run, const QString &summary)
{
    if (run.messages.isEmpty() || summary.trimmed().isEmpty())
        return false;
    const qsizetype currentIndex = currentTurnIndex(run.messages);
    // A summary left from an earlier pass can sit where the current turn is found. It is not a
    // request of the user and is about to be superseded, so it is not carried over.
    const bool hasCurrent =
        currentIndex >= 0 && !isPersistedSummaryMessage(run.messages.at(currentIndex));
    // Copied now, because run.messages is replaced before the function ends.
    const ModelMessage current = hasCurrent ? run.messages.at(currentIndex) : ModelMessage();
    QList<ModelMessage> next = applySummaryToMessages(
        run.messages, summary, run.summaryKeepRecent > 0 ? run.summaryKeepRecent : 8);
    if (hasCurrent) {
        // The user's request of this run stays in view even when older than the kept tail.
        qsizetype summaryAt = 0;
        // Finds the first message that is not a system message, taken to be the summary. For
        // system, summary, A, B that is index 1, so the request is searched for from index 2 and,
        // if absent, inserted there, ahead of A.
        while (summaryAt < next.size() && next.at(summaryAt).role == QLatin1String("system"))
            ++summaryAt;
        // Compares by value, so a request that is already in the kept tail is not added twice.
        if (!next.mid(summaryAt + 1).contains(current))
            next.insert(summaryAt + 1, current);
    }
    run.messages = next;
    // The summary replaced the turn that carried the rules and skills.
    if (!run.conversationId.isEmpty())
        m_promptAssembler.requireFullContext(run.conversationId);
    return persistConversationSummary(run, summary);
}

// Does nothing and returns false for a run without a store, a conversation id or any text;
// otherwise the store's own answer is passed on.
bool AgentEngine::persistConversationSummary(const RunState &run, const QString &summary)
{
    if (!m_conversationStore || run.conversationId.isEmpty() || summary.trimmed().isEmpty())
        return false;
    return m_conversationStore->setSummary(run.conversationId, summary);
}

// Walks from the oldest message to the newest and takes what fits. A message that is too long is
// passed over and not a stopping point, so shorter ones after it can still get in. An empty result
// means there is nothing to summarise.
QString AgentEngine::buildSummarizerTranscript(const QList<ModelMessage> &messages, int keep,
                                               qint64 budget)
{
    // A negative keep counts as 0. With 20 messages and keep at 8, indexes 0 to 11 are rendered
    // and the last 8 are left to the tail.
    const qsizetype end = messages.size() - std::max(0, keep);
    if (end <= 0)
        return QString();
    // The lazy match ends at the nearest closing tag, so two queries in one message give two
    // matches; the character class also spans line breaks.
    static const QRegularExpression userQuery(QStringLiteral("<user_query>[\\s\\S]*?</user_query>"));
    QStringList added;
    qint64 total = 0;
    int omitted = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const ModelMessage &m = messages.at(i);
        if (m.role == QLatin1String("system"))
            continue;
        // These messages carry the user's own words or the whole earlier history, so they are
        // shortened when they do not fit, not dropped.
        const bool reducible =
            m.content.contains(QLatin1String("<user_query>")) || isPersistedSummaryMessage(m);
        // A line is at least its role and its (capped) content: skip formatting what cannot fit.
        const qint64 shortest = m.role.size() + 2 + std::min<qint64>(m.content.size(), kMessageTextChars);
        if (budget > 0 && !reducible && total + shortest > budget) {
            ++omitted;
            continue;
        }
        const QString line = m.role + QStringLiteral(": ") + formatMessageForSummarizer(m);
        if (budget <= 0 || total + line.size() <= budget) {
            added.append(line);
            // The 2 stands for the blank line that the join puts between entries.
            total += line.size() + 2;
            continue;
        }
        if (reducible) {
            // What the user asked matters most: keep the queries and drop the rest.
            QString reduced;
            QRegularExpressionMatchIterator it = userQuery.globalMatch(line);
            while (it.hasNext())
                reduced += it.next().captured(0) + QLatin1Char('\n');
            // No complete query was found, as in an earlier summary without those tags, so the
            // start of the line fills what is left of the budget. With nothing left the message
            // adds nothing.
            if (reduced.isEmpty())
                reduced = cutUtf16(line, std::max<qint64>(0, budget - total));
            if (!reduced.isEmpty()) {
                // Queries are added without a second look at the budget, so the total may pass it
                // here; later messages that are not reducible are then omitted.
                added.append(reduced);
                total += reduced.size();
            }
            continue;
        }
        // Reached when the quick length test passed but reasoning, tool calls or labels made the
        // formatted line too long.
        ++omitted;
    }
    if (added.isEmpty())
        return QString();
    QString out = added.join(QStringLiteral("\n\n"));
    if (omitted > 0) {
        // Tells the model about the gaps. They can lie anywhere, because messages are dropped by
        // size and not by age.
        out.prepend(QStringLiteral("[%1 message(s) omitted due to size limits; omitted content may "
                                   "appear anywhere in the conversation. See transcript file for "
                                   "full history.]\n\n")
                        .arg(omitted));
    }
    return out;
}

// Tool results become one labelled entry. Other messages give up to three kinds of lines in a
// fixed order: reasoning, text, then one line for each tool call. A message with none of these
// yields an empty string.
QString AgentEngine::formatMessageForSummarizer(const ModelMessage &message)
{
    if (message.role == QLatin1String("tool")) {
        const QString id = message.toolCallId.isEmpty() ? QStringLiteral("tool") : message.toolCallId;
        // The content is joined on and not passed through arg, so a "%1" inside a tool's output
        // stays as it is.
        return QStringLiteral("[Tool result] %1").arg(id) + QLatin1Char(' ') + capped(message.content);
    }
    QStringList lines;
    if (!message.reasoning.trimmed().isEmpty())
        lines.append(QStringLiteral("[Thinking] %1").arg(message.reasoning));
    if (!message.content.isEmpty())
        lines.append(message.content);
    for (const ModelToolCall &call : message.toolCalls) {
        const QString label = QStringLiteral("[Tool call] %1").arg(call.name);
        const QString json =
            QString::fromUtf8(QJsonDocument(call.arguments).toJson(QJsonDocument::Compact));
        lines.append(label + QLatin1Char(' ') + capped(json));
    }
    return lines.join(QLatin1Char('\n'));
}

// Names the <summarization_request> tags that maybeStartBackgroundSummarization writes around the
// request, so the model can tell instructions from the transcript.
QString AgentEngine::summarizerSystemPrompt()
{
    return QStringLiteral(
        "You are a helpful AI assistant tasked with summarizing the conversation that follows. "
        "Follow the instructions inside the <summarization_request> tags exactly. Your summary "
        "will be handed to another assistant who continues the same task from where it stopped, "
        "so write it for that assistant and keep it aligned with the task at hand.");
}

// The whole trimmed answer becomes the summary, with no parsing of its sections; that is why the
// text ends by forbidding any preamble or remarks. The raw string closes at the first parenthesis
// followed by a double quote, so the prompt must not contain that pair.
QString AgentEngine::summarizerRequestPrompt()
{
    return QStringLiteral(R"(Everything above this request is the conversation so far, rendered as a transcript. User messages, assistant messages and tool calls with their results appear in tags; the conversation's system prompt has been removed, and all tagged content is reproduced verbatim.

Your task is to write a detailed summary of this conversation. Pay close attention to the user's explicit requests and to your own previous actions. Another assistant will continue the work from your summary alone, so it must carry everything needed to pick up the task without losing context. Do not mention the summarization itself, this request or the fact that the conversation was condensed; write the summary as a plain account of the work.

The summary must be thorough about technical details, code patterns and architectural decisions, because those are what the next assistant needs to continue correctly.

Before you write the summary, analyse the conversation chronologically. For each part of it, identify:
- the user's explicit requests and intents;
- the approach you took to address each request;
- key decisions, technical concepts and code patterns;
- specific details such as file names, full code snippets, function signatures and file edits;
- errors that you ran into and how you fixed them;
- the user's feedback, especially where the user asked you to do something differently.
Then double-check your analysis for technical accuracy and completeness, and correct anything that is missing or wrong. Make sure that every explicit request of the user is covered, that file names and code are given exactly as they appear in the conversation, and that nothing you did is presented as done when it was only planned.

Your summary must contain these nine sections, numbered as shown:

1. Primary Request and Intent: capture all of the user's explicit requests and intents in detail.
2. Key Technical Concepts: list the important technical concepts, technologies and frameworks discussed.
3. Files and Code Sections: enumerate the files and code sections that were examined, modified or created. For each, say why it matters, summarise the changes made to it, and include full code snippets where they help.
4. Errors and fixes: list every error you ran into and how you fixed it, including any user feedback on the fix.
5. Problem Solving: describe the problems that were solved and any troubleshooting still under way.
6. All user messages: list every message from the user that is not a tool result or a subagent prompt or result. These show the user's feedback and how their intent changed.
7. Pending Tasks: list the tasks you were explicitly asked to work on that are not finished yet.
8. Current Work: describe precisely what was being worked on immediately before this request, paying special attention to the most recent messages from the user and from you. Include file names and code snippets where they apply.
9. Optional Next Step: name the next step that follows directly from the most recent work. Give it only when it is in line with the user's most recent explicit requests and with the task you were working on just before this request; do not start on tangential or older requests without confirming with the user first. When you give a next step, include verbatim quotes from the most recent conversation that show exactly what task you were working on and where you stopped, so the work continues without drift.

Here is an example of how your output should be structured:

<example>
Summary:
1. Primary Request and Intent:
   [Detailed description]

2. Key Technical Concepts:
   - [Concept 1]
   - [Concept 2]
   - [...]

3. Files and Code Sections:
   - [File Name 1]
      - [Why this file matters]
      - [Summary of the changes made to this file, if any]
      - [Important code snippet]
   - [File Name 2]
      - [Important code snippet]
   - [...]

4. Errors and fixes:
    - [Description of error 1]:
      - [How you fixed it]
      - [User feedback on the error, if any]
    - [...]

5. Problem Solving:
   [Description of solved problems and ongoing troubleshooting]

6. All user messages:
    - [Detailed non tool use user message]
    - [...]

7. Pending Tasks:
   - [Task 1]
   - [Task 2]
   - [...]

8. Current Work:
   [Precise description of current work]

9. Optional Next Step:
   [Optional next step to take]
</example>

Please provide your summary of the conversation so far, following this structure, and be precise and thorough in your response. Write the summary itself and nothing else: no preamble, no remarks about this request, and no questions to the user.)");
}
