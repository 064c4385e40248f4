// Stored conversation → model messages, and the token budget that keeps them in the window.
#include "agent/AgentEngine.h"
#include "agent/AgentModeStore.h"
#include "core/EventTypes.h"
#include "sessions/ConversationStore.h"
#include "settings/AppSettings.h"
#include "tools/ToolResultText.h"
#include "workspace/WorkspaceService.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// These role names serve both sides: stored roles are compared with them after normalizing, and
// messages built here carry them verbatim, so later checks such as role == kTool can be exact.
const QString kUser = QStringLiteral("user");
const QString kAssistant = QStringLiteral("assistant");
const QString kTool = QStringLiteral("tool");
const QString kSystem = QStringLiteral("system");
// Counts stored records when fillCloudMessages picks the overlap before the summarised point, and
// is also handed to the run as summaryKeepRecent.
constexpr int kRecentMessages = 8;

// Arguments whose key starts with an underscore are run identifiers such as the _task_id that
// injectConversationId adds. Stripping them keeps them out of the calls replayed to the model.
// Only top-level keys are looked at; nested objects pass through as they are.
QJsonObject withoutPrivateKeys(const QJsonObject &arguments)
{
    QJsonObject out;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (!it.key().startsWith(QLatin1Char('_')))
            out.insert(it.key(), it.value());
    }
    return out;
}

// Stored roles may differ in case or padding, so " Tool " and "tool" both yield "tool".
QString normalizedRole(const ChatHistoryMessage &m)
{
    return m.role.trimmed().toLower();
}

// A missing or non-object payload yields an empty object, so callers can look up keys without a
// check and get the defaults.
QJsonObject payloadOf(const ChatHistoryMessage &m)
{
    return m.extra.value(QStringLiteral("payload")).toObject();
}

// The display copy that the chat shows before a tool call has run.
bool isEarlyToolCopy(const ChatHistoryMessage &m)
{
    return m.role == kTool && payloadOf(m).value(QStringLiteral("ui_early")).toBool(false);
}

// Yields an empty string when the message stored no reasoning, which callers treat as nothing to
// carry over.
QString reasoningOf(const ChatHistoryMessage &m)
{
    return m.extra.value(QStringLiteral("reasoning_content")).toString();
}

// Measures what a message adds to the request in UTF-16 units. Call arguments are counted as
// compact JSON, decoded back from UTF-8 so that they use the same unit as content.size().
qint64 messageChars(const ModelMessage &m)
{
    qint64 chars = m.content.size() + m.reasoning.size() + m.toolCallId.size();
    for (const ModelToolCall &call : m.toolCalls) {
        chars += call.name.size()
            + QString::fromUtf8(QJsonDocument(call.arguments).toJson(QJsonDocument::Compact)).size();
    }
    return chars;
}

// Four characters count as one token, rounded up: 0 gives 0, 4 gives 1 and 5 gives 2.
qint64 tokensOfChars(qint64 chars)
{
    return (chars + 3) / 4;
}

// The marker pattern in readCut must match this text exactly; change both together, or an already
// cut text is taken for an original and its true length is lost.
const QString kTruncatedMarker = QStringLiteral("\n[... truncated, %1 total chars]");

// The text before a truncation marker and the length the marker reports; a text without
// a marker is its own original.
struct CutText
{
    qsizetype bodyLength = 0;
    qint64 originalLength = 0;
};

// Lets a text be cut repeatedly while still reporting its first length. A text of 20000 characters
// cut to 8000 reads back as body 8000 and original 20000.
CutText readCut(const QString &content)
{
    // Only the end can hold the marker; never scan a megabyte of tool output for it.
    static const QRegularExpression marker(
        QStringLiteral("\\n\\[\\.\\.\\. truncated, (\\d+) total chars\\]$"));
    // The marker has 30 fixed characters and at most 19 digits for a qint64, so 64 characters are
    // enough to hold it.
    const qsizetype tailStart = std::max<qsizetype>(0, content.size() - 64);
    const QRegularExpressionMatch match = marker.match(QStringView(content).mid(tailStart));
    if (match.hasMatch()) {
        // A number too large for qint64 fails to convert, and the text then counts as uncut.
        bool ok = false;
        const qint64 total = match.captured(1).toLongLong(&ok);
        if (ok)
            return {tailStart + match.capturedStart(), total};
    }
    // No marker means both lengths are the full size.
    return {content.size(), content.size()};
}

} // namespace

// Walks the stored records once and rebuilds the sequence a model expects: an assistant message
// with its calls, followed by the results. Skipped on the way are system records, cancelled
// answers, early tool copies and roles that no branch handles. The caller adds the system message
// and the current user turn itself.
QList<ModelMessage> AgentEngine::historyToModelMessages(const QList<ChatHistoryMessage> &history,
                                                        const QString &prompt)
{
    QList<ChatHistoryMessage> stored = history;
    // The store may already hold the prompt being answered. fillCloudMessages appends that turn
    // separately with its context, so leaving it here would send the question twice. Only an exact
    // match in the last place is removed.
    if (!stored.isEmpty() && stored.last().role == kUser && stored.last().content == prompt)
        stored.removeLast();

    QList<ModelMessage> out;
    // Drops messages with no text, calls or reasoning. An assistant message with empty text but
    // with calls must stay, because the results after it refer to those calls.
    const auto appendIfUseful = [&out](const ModelMessage &m) {
        if (!m.content.trimmed().isEmpty() || !m.toolCalls.isEmpty()
            || !m.reasoning.trimmed().isEmpty())
            out.append(m);
    };
    // The index is advanced by hand because a run of tool records is consumed in one pass.
    qsizetype i = 0;
    while (i < stored.size()) {
        const ChatHistoryMessage &m = stored.at(i);
        const QString r = normalizedRole(m);
        // The placeholder text of a cancelled answer is not something the model said, so it is not
        // replayed as its words.
        const bool cancelledAnswer = (m.role == QLatin1String("agent") || m.role == kAssistant)
            && m.content.trimmed() == QLatin1String("(cancelled)");
        if (r == kSystem || cancelledAnswer || isEarlyToolCopy(m)) {
            ++i;
            continue;
        }
        if (r == kTool) {
            // Neighbouring tool records are gathered first, since one assistant message may have
            // to announce several calls before the first result appears. The pointers refer into
            // stored, which is not changed during the loop.
            QList<const ChatHistoryMessage *> group;
            qsizetype j = i;
            for (; j < stored.size() && normalizedRole(stored.at(j)) == kTool; ++j) {
                if (!isEarlyToolCopy(stored.at(j)))
                    group.append(&stored.at(j));
            }
            i = j;
            // The group cannot be empty here: the record at i passed the early-copy check above,
            // so it is a member itself.
            const QString firstReasoning = reasoningOf(*group.first());
            // When the assistant message with calls was stored too, the results attach to it and
            // no second announcement is made. Its reasoning is filled from the first tool record
            // only if it has none of its own.
            if (!out.isEmpty() && out.last().role == kAssistant && !out.last().toolCalls.isEmpty()) {
                if (out.last().reasoning.isEmpty() && !firstReasoning.isEmpty())
                    out.last().reasoning = firstReasoning;
            } else {
                // No stored message announces these calls, so one is rebuilt from the tool
                // records. Otherwise the results would follow no call at all.
                ModelMessage made;
                made.role = kAssistant;
                made.reasoning = firstReasoning;
                for (const ChatHistoryMessage *member : group) {
                    const QJsonObject payload = payloadOf(*member);
                    ModelToolCall call;
                    call.id = payload.value(QStringLiteral("tool_call_id")).toString();
                    call.name = payload.value(QStringLiteral("tool")).toString();
                    // Records without a tool name in the payload fall back to their display
                    // content as the name.
                    if (call.name.isEmpty())
                        call.name = member->content;
                    call.arguments =
                        withoutPrivateKeys(payload.value(QStringLiteral("arguments")).toObject());
                    if (!call.id.isEmpty() || !call.name.isEmpty())
                        made.toolCalls.append(call);
                }
                if (!made.toolCalls.isEmpty())
                    out.append(made);
            }
            // Results keep the stored order and carry the tool_call_id that links each to its
            // call.
            for (const ChatHistoryMessage *member : group) {
                const QJsonObject payload = payloadOf(*member);
                ModelMessage result;
                result.role = kTool;
                result.toolCallId = payload.value(QStringLiteral("tool_call_id")).toString();
                result.content = toolFinishedPayloadContentForModel(payload);
                // A payload that renders to nothing falls back to the text stored with the record.
                if (result.content.trimmed().isEmpty())
                    result.content = member->content;
                // The codec sends a failed call as a failure, not as plain text.
                if (payload.contains(QStringLiteral("ok"))
                    && !payload.value(QStringLiteral("ok")).toBool(true)) {
                    result.toolFailed = true;
                    result.toolErrorCode = payload.value(QStringLiteral("error_code")).toString();
                }
                if (!result.content.trimmed().isEmpty())
                    out.append(result);
            }
            continue;
        }
        if (r == kUser) {
            ModelMessage user;
            user.role = kUser;
            // A stored model_content replays the turn as that text. Without one, the plain text is
            // wrapped the way a query is.
            const QString replay = m.extra.value(QStringLiteral("model_content")).toString();
            user.content = replay.trimmed().isEmpty()
                ? SystemPromptAssembler::wrapUserQuery(m.content)
                : replay;
            appendIfUseful(user);
        } else if (r == kAssistant || r == QLatin1String("agent")) {
            ModelMessage answer;
            answer.role = kAssistant;
            answer.content = m.content;
            answer.reasoning = reasoningOf(m);
            // Calls without a name are left out. An absent tool_calls entry gives an empty array,
            // and the message is then a plain text answer.
            const QJsonArray calls = m.extra.value(QStringLiteral("tool_calls")).toArray();
            for (const QJsonValue &value : calls) {
                const QJsonObject object = value.toObject();
                ModelToolCall call;
                call.id = object.value(QStringLiteral("id")).toString();
                call.name = object.value(QStringLiteral("name")).toString();
                call.arguments =
                    withoutPrivateKeys(object.value(QStringLiteral("arguments")).toObject());
                if (!call.name.isEmpty())
                    answer.toolCalls.append(call);
            }
            appendIfUseful(answer);
        }
        ++i;
    }
    return out;
}

// This raw sum is the basis of estimateTokens, which rounds once over the whole list and not per
// message.
qint64 AgentEngine::estimateMessagesChars(const QList<ModelMessage> &messages)
{
    qint64 chars = 0;
    for (const ModelMessage &m : messages)
        chars += messageChars(m);
    return chars;
}

// A cheap estimate from text length, used to compare with budgets; no tokenizer is involved.
qint64 AgentEngine::estimateTokens(const QList<ModelMessage> &messages)
{
    return tokensOfChars(estimateMessagesChars(messages));
}

// Tries the keys in order and takes the first plausible value, falling back to 200000. With
// context_window 4096 and max_input_tokens 128000, the first is below the minimum and the result
// is 128000.
int AgentEngine::contextWindowTokensFromUsage(const QJsonObject &usage)
{
    for (const char *key : {"context_window", "context_window_tokens", "max_prompt_tokens",
                            "max_input_tokens", "window_tokens"}) {
        const QJsonValue value = usage.value(QLatin1String(key));
        if (!value.isDouble())
            continue;
        const double d = value.toDouble();
        // Fractions, values under 8000 and values beyond int are passed over. The upper check must
        // come before the int conversion, which is undefined for a double out of range.
        if (d != std::floor(d) || d < 8000 || d > std::numeric_limits<int>::max())
            continue;
        return int(d);
    }
    return 200000;
}

// Decides from the provider's error text whether the request was too long, which onFailedResponse
// answers by compacting the history. Matching ignores case, and either the code or the message is
// enough.
bool AgentEngine::isLikelyInputTokenOverflow(const QString &code, const QString &message)
{
    const QString c = code.toLower();
    const QString m = message.toLower();
    // Checked first, since a message about output tokens concerns the length of the answer.
    // Compacting the input is the wrong response to that, even if the code looks like a context
    // error.
    if (m.contains(QLatin1String("output token")))
        return false;
    for (const char *part : {"context_length", "context_window", "prompt_too_long", "input_token"}) {
        if (c.contains(QLatin1String(part)))
            return true;
    }
    for (const char *part :
         {"context_length_exceeded", "prompt is too long", "prompt too long", "input is too long",
          "maximum context length", "too many tokens", "context window", "request too large",
          "reduce the length of the messages"}) {
        if (m.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

// This text is both written by applySummaryToMessages and recognised by isPersistedSummaryMessage,
// so a change to it also changes what counts as a summary.
QString AgentEngine::previousConversationSummaryPrefix()
{
    return QStringLiteral("[Previous conversation summary]:");
}

// A summary travels as a user message, so the prefix at the very start is what tells it from a
// real user turn.
bool AgentEngine::isPersistedSummaryMessage(const ModelMessage &message)
{
    return message.role == kUser && message.content.startsWith(previousConversationSummaryPrefix());
}

// Searches backwards for the newest user message that carries the query tag. User messages without
// the tag, such as a summary, are passed over. The result is -1 if none has it.
qsizetype AgentEngine::currentTurnIndex(const QList<ModelMessage> &messages)
{
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const ModelMessage &m = messages.at(i);
        if (m.role == kUser && m.content.contains(QLatin1String("<user_query>")))
            return i;
    }
    return -1;
}

// May return more than n messages. For user, assistant with calls, tool, tool and n = 1, the start
// moves from index 3 back to 1, and three messages are returned. Starting on a tool result would
// separate it from its call. A count of zero or less returns the whole list.
QList<ModelMessage> AgentEngine::takeRecentPreservingToolGroups(const QList<ModelMessage> &messages,
                                                                int n)
{
    if (n <= 0 || n >= messages.size())
        return messages;
    qsizetype start = messages.size() - n;
    while (start > 0 && messages.at(start).role == kTool)
        --start;
    return messages.mid(start);
}

// Builds system messages, then one summary, then the recent tail. Summaries already in the list
// are removed, so repeated use does not pile them up. A blank summary leaves the list unchanged.
QList<ModelMessage> AgentEngine::applySummaryToMessages(const QList<ModelMessage> &messages,
                                                        const QString &summary, int keep)
{
    const QString text = summary.trimmed();
    if (text.isEmpty())
        return messages;
    QList<ModelMessage> out;
    qsizetype i = 0;
    for (; i < messages.size() && messages.at(i).role == kSystem; ++i)
        out.append(messages.at(i));
    QList<ModelMessage> body;
    for (; i < messages.size(); ++i) {
        if (!isPersistedSummaryMessage(messages.at(i)))
            body.append(messages.at(i));
    }
    ModelMessage summaryMessage;
    summaryMessage.role = kUser;
    summaryMessage.content = previousConversationSummaryPrefix() + QLatin1Char('\n') + text;
    out.append(summaryMessage);
    // A keep of zero must become 1, because takeRecentPreservingToolGroups reads zero as no limit.
    out.append(takeRecentPreservingToolGroups(body, keep <= 0 ? 1 : keep));
    return out;
}

// Works in two stages on the list in place: long tool results are shortened, then whole old
// messages are removed if dropOldest permits. The list may still exceed the budget at the end,
// when only protected messages are left or dropping is not allowed.
void AgentEngine::shrinkMessagesToTokenBudget(QList<ModelMessage> &messages, int budget,
                                              bool dropOldest)
{
    if (budget <= 0 || messages.isEmpty())
        return;
    // Per-message sizes run parallel to messages, so an edit changes the total by a difference
    // instead of measuring the whole list again. Both must be changed together at each step below.
    std::vector<qint64> chars;
    chars.reserve(size_t(messages.size()));
    qint64 total = 0;
    for (const ModelMessage &m : messages) {
        chars.push_back(messageChars(m));
        total += chars.back();
    }
    const auto overBudget = [&]() { return tokensOfChars(total) > budget; };

    // Tool output goes first: cutting it keeps every turn and the model still sees how each
    // call began. A cap that cuts nothing hands on to the next, smaller one.
    for (int cap = 8000; cap >= 400 && overBudget(); cap /= 2) {
        // The caps run 8000, 4000, 2000, 1000, 500. One pass treats all tool results alike, and
        // the budget is tested again only between passes.
        for (qsizetype i = 0; i < messages.size(); ++i) {
            ModelMessage &m = messages[i];
            if (m.role != kTool || m.content.size() <= cap)
                continue;
            // A result cut to 8000 is longer than 8000 with its marker. Comparing the body length
            // keeps the same cap from cutting it again, while the next cap of 4000 still applies
            // and reports the original length.
            const CutText cut = readCut(m.content);
            if (cut.bodyLength <= cap)
                continue;
            m.content = cutUtf16(m.content, cap) + kTruncatedMarker.arg(cut.originalLength);
            const qint64 now = messageChars(m);
            total += now - chars[size_t(i)];
            chars[size_t(i)] = now;
        }
    }
    if (!dropOldest)
        return;

    // Each round removes one message or one call group and then works out the protected set
    // afresh, because removal shifts the indexes.
    while (overBudget() && messages.size() >= 3) {
        const qsizetype n = messages.size();
        std::vector<bool> keep(size_t(n), false);
        qsizetype head = 0;
        for (; head < n && messages.at(head).role == kSystem; ++head)
            keep[size_t(head)] = true;
        for (qsizetype i = head; i < n; ++i) {
            if (isPersistedSummaryMessage(messages.at(i)))
                keep[size_t(i)] = true;
        }
        // The turn being answered stays, wherever it stands, since without it the model has no
        // question to work on.
        const qsizetype current = currentTurnIndex(messages);
        if (current >= 0)
            keep[size_t(current)] = true;
        // The last message stays whatever its role, as it is the newest state of the run.
        keep[size_t(n - 1)] = true;
        // Protects the newest assistant message with calls and the results directly after it, so
        // the model does not lose the step it is in the middle of.
        for (qsizetype i = n - 1; i >= 0; --i) {
            const ModelMessage &m = messages.at(i);
            if (m.role == kAssistant && !m.toolCalls.isEmpty()) {
                keep[size_t(i)] = true;
                for (qsizetype j = i + 1; j < n && messages.at(j).role == kTool; ++j)
                    keep[size_t(j)] = true;
                break;
            }
        }
        // The first unprotected message after the leading system block is the oldest one that can
        // go.
        qsizetype victim = -1;
        for (qsizetype i = head; i < n; ++i) {
            if (!keep[size_t(i)]) {
                victim = i;
                break;
            }
        }
        // With nothing left to remove the loop must end, or it would spin while still over budget.
        if (victim < 0)
            break;
        const bool takesResults =
            messages.at(victim).role == kAssistant && !messages.at(victim).toolCalls.isEmpty();
        qsizetype end = victim + 1;
        // A call and its results go together.
        if (takesResults) {
            while (end < n && messages.at(end).role == kTool && !keep[size_t(end)])
                ++end;
        }
        // The sizes have to be subtracted before the entries are erased below.
        for (qsizetype i = victim; i < end; ++i)
            total -= chars[size_t(i)];
        messages.remove(victim, end - victim);
        chars.erase(chars.begin() + victim, chars.begin() + end);
    }
}

// Leaves 15 percent of the window free and subtracts what is sent besides the history. A window of
// 200000 with a reserve of 20000 gives 150000. A window of 8000 with a reserve of 6000 would give
// 800 and is raised to 1024. An unknown window uses 170000.
int AgentEngine::packBudgetTokens(int windowTokens, int reserveTokens)
{
    const int base = windowTokens <= 0 ? 170000 : int(windowTokens * 0.85);
    return std::max(1024, base - std::max(0, reserveTokens));
}

// Places the summary first, if there is one, and shrinks only when the estimate exceeds the
// budget. The summary also decides whether old turns may be dropped.
QList<ModelMessage> AgentEngine::packHistoryForModel(const QList<ModelMessage> &history,
                                                     const QString &summary, int windowTokens,
                                                     int keep, int reserveTokens)
{
    const int budget = packBudgetTokens(windowTokens, reserveTokens);
    const QString text = summary.trimmed();
    QList<ModelMessage> list = text.isEmpty() ? history : applySummaryToMessages(history, text, keep);
    // Without a summary the old turns are all the model has of them: only cut tool output.
    if (estimateTokens(list) > budget)
        shrinkMessagesToTokenBudget(list, budget, !text.isEmpty());
    return list;
}

// Builds run.messages from scratch as system message, packed history and current user turn. The
// turn is assembled before packing because its size reduces the budget for the history.
void AgentEngine::fillCloudMessages(RunState &run, const AssembledPrompt &assembled)
{
    ModelMessage system;
    system.role = kSystem;
    system.content = assembled.systemMessage;

    // A subagent resumed as "self" reads its parent's conversation.
    const QString key = run.conversationId.isEmpty() ? run.parentConversationId : run.conversationId;
    QList<ModelMessage> history;
    QString summary;
    int keep = kRecentMessages;
    if (m_conversationStore && !key.isEmpty()) {
        const QList<ChatHistoryMessage> stored = m_conversationStore->messages(key);
        const ConversationRecord *record = m_conversationStore->conversation(key);
        if (record)
            summary = record->summary.trimmed();
        qsizetype start = 0;
        if (!summary.isEmpty()) {
            // The summary covers the messages up to its count; everything after it is sent,
            // with a few summarised ones before it for continuity.
            const qsizetype count = record->summarizedMessageCount;
            // With 30 records and a count of 20, start is 12 and records 12 to 29 are sent. A
            // count below 1 or above the stored size is treated as covering everything, which
            // leaves the last eight.
            const qsizetype covered = count >= 1 && count <= stored.size() ? count : stored.size();
            start = std::max<qsizetype>(0, covered - kRecentMessages);
            // Moves back past tool records so that the slice does not open with a result whose
            // call was left out.
            while (start > 0 && normalizedRole(stored.at(start)) == kTool)
                --start;
        }
        history = historyToModelMessages(stored.mid(start), run.prompt);
        // The slice is already chosen, so keep is set to its full length. The default of eight
        // would cut away messages the summary does not cover.
        if (!summary.isEmpty())
            keep = int(history.size());
    }

    QString reminder;
    // The mode reminder belongs to the run's own conversation, so a run that reads its parent's
    // history gets none.
    if (!run.conversationId.isEmpty()) {
        AgentModeStore *modes = AgentModeStore::instance();
        // The root is set before the reminder is read from the same store.
        if (m_workspace)
            modes->setWorkspaceRoot(m_workspace->root());
        reminder = modes->systemReminder(run.conversationId);
    }
    ModelMessage user;
    user.role = kUser;
    user.content = SystemPromptAssembler::buildUserTurnContent(run.prompt, assembled.context, reminder);

    if ((m_settings && m_settings->debugPromptAssembly())
        || qEnvironmentVariableIsSet("VORLIX_DEBUG_PROMPT")) {
        m_promptAssembler.writeDebugDump(assembled, user.content);
        const bool compact = assembled.density == PromptContextDensity::Compact;
        publish(QString::fromLatin1(EventTypes::AgentPromptDebug), run,
                QJsonObject{{QStringLiteral("density"),
                             compact ? QStringLiteral("compact") : QStringLiteral("full")},
                            {QStringLiteral("path"),
                             QStringLiteral(".vorlix/debug/last-assembled-prompt.md")},
                            {QStringLiteral("system_chars"), assembled.systemMessage.size()},
                            {QStringLiteral("context_chars"), assembled.context.size()}});
    }

    const int window = contextWindowTokensForRun(run);
    // The system message and the user turn are sent besides the history, so their estimate is
    // reserved. It is capped before narrowing from qint64 to int.
    const int reserve = int(std::min<qint64>(estimateTokens({system, user}),
                                             std::numeric_limits<int>::max()));
    QList<ModelMessage> packed = packHistoryForModel(history, summary, window, keep, reserve);
    if (!run.resumeContext.trimmed().isEmpty()) {
        ModelMessage prior;
        prior.role = kUser;
        prior.content = run.resumeContext;
        // The history holds no system messages, so a summary, if present, is at index 0. The
        // resume context goes right after it, otherwise to the front.
        const bool summaryFirst = !packed.isEmpty() && isPersistedSummaryMessage(packed.first());
        packed.insert(summaryFirst ? 1 : 0, prior);
    }
    run.messages.clear();
    run.messages.append(system);
    run.messages.append(packed);
    run.messages.append(user);
    run.summaryKeepRecent = kRecentMessages;

    // Only the run's own conversation takes its turn: the history key may be the parent's.
    if (m_conversationStore && !run.conversationId.isEmpty() && !run.taskId.isEmpty())
        m_conversationStore->setUserModelContent(run.conversationId, run.taskId, user.content);
}
