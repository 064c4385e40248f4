// The page's handling of bus events: its own turn's events, its subagents' (through
// ChatPageSubagents.cpp) and the workspace, git, composer and terminal events it follows.

#include "ui/chat/ChatPage.h"

#include "agent/AgentModeStore.h"
#include "core/BusEvent.h"
#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "tools/PartialJson.h"
#include "tools/ToolResultText.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QJsonObject>

namespace {

// A missing key or a value that is not a string gives an empty string, which the handlers test
// for.
QString str(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

// JSON numbers arrive as doubles, and a time in milliseconds since the epoch does not fit in 32
// bits, so toInt would not do. A fraction is cut off and a missing value gives 0.
qint64 wholeMs(const QJsonValue &value)
{
    return qint64(value.toDouble());
}

bool startsWithTurnPrefix(const QString &type)
{
    // The dot belongs to the prefix, so a type such as "agents.x" does not match.
    for (const char *prefix : {"agent.", "permission.", "tool.", "terminal.", "task."}) {
        if (type.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

} // namespace

QString ChatPage::commitReviewPrompt(const QString &approach, bool untracked, bool submodules)
{
    const QString yes = QStringLiteral("yes");
    const QString no = QStringLiteral("no");
    // One arg call fills all three places, so a "%2" inside the approach is not taken for a
    // placeholder. The yes and no stay out of tr and read the same in every language.
    return tr("Review the latest git commit. Approach: %1. Include untracked: %2. Include "
              "submodules: %3.")
        .arg(approach, untracked ? yes : no, submodules ? yes : no);
}

// The paths a.cpp and b.cpp appear as "(a.cpp, b.cpp)". As above, a single arg call keeps a
// percent sign in a path from being read as a placeholder.
QString ChatPage::agentReviewPrompt(const QStringList &paths, const QString &approach,
                                    bool submodules)
{
    return tr("Review the files changed in the last turn (%1). Approach: %2. Include "
              "submodules: %3.")
        .arg(paths.join(QStringLiteral(", ")), approach,
             submodules ? QStringLiteral("yes") : QStringLiteral("no"));
}

// Sorts an event in stages: the types that need no task filter, the subagents' events, the filter
// for the active task, and then that task's own table. What is left after the tables may add a
// summary line to the page, and the three closing types also end in onTaskUpdated.
void ChatPage::onBusEvent(const BusEvent &event)
{
    // The first entry whose type matches handles the event, and nothing else does; a null
    // handler takes the event and ignores it.
    using Handler = void (ChatPage::*)(const BusEvent &);
    struct Route {
        const char *type;
        Handler handler;
    };
    // These are handled whatever task the event names, so their handlers check for themselves
    // whether it concerns this page. The loop over this table calls the handler without a test, so
    // a null entry is allowed only in the other table.
    static const Route beforeFilter[] = {
        {"composer.prefill", &ChatPage::onComposerPrefill},
        {"git.commit_completed", &ChatPage::onCommitCompleted},
        {"terminal.output", &ChatPage::onTerminalOutput},
        {"agent.heartbeat", &ChatPage::onHeartbeat},
    };
    static const Route ofActiveTask[] = {
        {"agent.thinking", &ChatPage::onThinking},
        {"agent.token", &ChatPage::onToken},
        {"agent.model", nullptr},
        {"agent.context_usage", &ChatPage::onContextUsage},
        {"agent.summarization", &ChatPage::onSummarization},
        {"agent.iteration", &ChatPage::onIteration},
        {"agent.interaction_update", &ChatPage::onInteractionUpdate},
        {"agent.await_waiting", &ChatPage::onAwaitWaiting},
        {"agent.tool_partial", &ChatPage::onToolPartial},
        {"agent.tool_planned", &ChatPage::onToolPlanned},
        {"agent.tool_finished", &ChatPage::onToolFinished},
    };

    for (const Route &route : beforeFilter) {
        if (event.type == QLatin1String(route.type)) {
            (this->*route.handler)(event);
            return;
        }
    }
    // The subagent types: "agent.shell_stream" before the filter, the others of the active
    // task only (the filter is inside).
    if (handleSubagentEvent(event))
        return;
    // The test for an empty id is needed: on a page with no turn, an event without a task id would
    // otherwise match.
    if (activeTaskId.isEmpty() || event.taskId != activeTaskId)
        return;
    for (const Route &route : ofActiveTask) {
        if (event.type == QLatin1String(route.type)) {
            if (route.handler)
                (this->*route.handler)(event);
            return;
        }
    }
    // Does not return: the event goes on to the summary line below like the other types with a
    // turn prefix.
    if (event.type == QLatin1String("agent.waiting_permission"))
        showWorkingStatus();
    if (startsWithTurnPrefix(event.type)) {
        const QString line = summarizeBusEvent(event.type, event.payload);
        if (!line.isEmpty())
            appendLine(line);
    }
    // Runs after the summary line, so the closing event's own line is appended before
    // onTaskUpdated acts.
    if (event.type == QLatin1String("task.completed") || event.type == QLatin1String("task.failed")
        || event.type == QLatin1String("task.cancelled"))
        onTaskUpdated();
}

void ChatPage::onComposerPrefill(const BusEvent &event)
{
    // Only the conversation on screen takes it: every open tab's draft is not the target.
    if (!services.agentSessions || services.agentSessions->viewingId() != conversationId)
        return;
    // An empty text leaves the present draft and the focus alone.
    const QString text = str(event.payload, "text");
    if (text.isEmpty())
        return;
    composer->setPromptText(text);
    focusComposer();
}

// The event reaches every open page, so only the one whose conversation is being viewed queues a
// review; otherwise a single commit would start one per page.
void ChatPage::onCommitCompleted(const BusEvent &)
{
    if (!services.agentSessions || !services.settings
        || services.agentSessions->viewingId() != conversationId)
        return;
    AppSettings *settings = services.settings;
    if (!settings->boolPref(QStringLiteral("start_agent_review_on_commit")))
        return;
    const QString prompt = commitReviewPrompt(
        settings->stringPref(QStringLiteral("review_approach")),
        settings->boolPref(QStringLiteral("include_untracked_in_review")),
        settings->boolPref(QStringLiteral("include_submodules_in_review")));
    // Queued and then drained rather than sent directly, so the review passes through the same
    // queue as other follow-ups.
    enqueueFollowUp(prompt, tr("Commit review"), false);
    drainQueuedPrompt();
}

void ChatPage::onTerminalOutput(const BusEvent &event)
{
    // Other conversations' commands print too; only the active task's output is this page's.
    if (activeTaskId.isEmpty() || event.taskId != activeTaskId)
        return;
    transcript->appendShellOutput(str(event.payload, "chunk"));
    touchTurn();
    showWorkingStatus();
    // The output may be the transcript's first item, in which case the empty pane has to give way.
    refreshEmptyState();
}

void ChatPage::onHeartbeat(const BusEvent &event)
{
    // A heartbeat without a task id counts even on an idle page; one that names another task
    // counts only while this page is busy. It refreshes the status but not the time of last
    // activity.
    if (busy || event.taskId.isEmpty() || (!activeTaskId.isEmpty() && event.taskId == activeTaskId))
        showWorkingStatus();
}

// Handlers call this when the turn itself moves on. Plain heartbeats and iteration events only
// refresh the status.
void ChatPage::touchTurn()
{
    lastActivityMs = nowMs();
}

void ChatPage::onThinking(const BusEvent &event)
{
    const QString delta = str(event.payload, "delta");
    if (delta.isEmpty())
        return;
    retrying = false;
    touchTurn();
    // The text is kept twice: the transcript shows it, while the buffer is what onToolFinished
    // stores with the tool's message as reasoning_content.
    thinkingBuffer += delta;
    transcript->appendThinkingDelta(delta);
    showWorkingStatus();
    refreshEmptyState();
}

void ChatPage::onToken(const BusEvent &event)
{
    const QString delta = str(event.payload, "delta");
    if (delta.isEmpty())
        return;
    retrying = false;
    touchTurn();
    // The first piece of text opens the stream and later ones only add to it. An empty piece has
    // returned above, so it opens nothing.
    if (!streaming)
        beginAssistantStream();
    appendAssistantDelta(delta);
}

void ChatPage::onContextUsage(const BusEvent &event)
{
    applyContextUsage(event.payload);
}

// summarizing is true from "start" until "applied" or "failed". Any other phase only updates the
// context usage and the empty state.
void ChatPage::onSummarization(const BusEvent &event)
{
    const QString phase = str(event.payload, "phase");
    applyContextUsage(event.payload);
    if (phase == QLatin1String("start")) {
        summarizing = true;
        touchTurn();
        transcript->showAgentStatus(tr("Summarizing chat context"));
    } else if (phase == QLatin1String("applied") || phase == QLatin1String("failed")) {
        summarizing = false;
        transcript->hideAgentStatus();
        transcript->appendActivitySummary(phase == QLatin1String("applied")
                                              ? tr("Chat context summarized")
                                              : tr("Summarization stopped"));
        // The summarizing status was hidden above, so the working status is asked for again, as
        // the turn goes on.
        showWorkingStatus();
    }
    refreshEmptyState();
}

void ChatPage::onIteration(const BusEvent &event)
{
    // A second iteration is taken as a sign that tools ran in the first. A missing number reads as
    // 0 and sets nothing.
    if (event.payload.value(QLatin1String("iteration")).toInt() > 1)
        sawToolActivity = true;
    showWorkingStatus();
}

// Other kinds pass without effect. The route table has already claimed the event, so they add no
// summary line either.
void ChatPage::onInteractionUpdate(const BusEvent &event)
{
    const QString kind = str(event.payload, "type");
    if (kind == QLatin1String("thinking_completed")) {
        transcript->finishThinking();
    } else if (kind == QLatin1String("heartbeat") || kind == QLatin1String("step_started")) {
        touchTurn();
        showWorkingStatus();
    }
}

void ChatPage::onAwaitWaiting(const BusEvent &event)
{
    waitBlockMs = wholeMs(event.payload.value(QLatin1String("block_until_ms")));
    waitStartedMs = wholeMs(event.payload.value(QLatin1String("started_at_ms")));
    // Without a start time the wait is measured from the event's arrival, not from zero.
    if (waitStartedMs <= 0)
        waitStartedMs = nowMs();
    activityKind = QStringLiteral("await");
    showWorkingStatus();
}

// Shows a card while the arguments are still arriving, which is why they go through PartialJson
// rather than a strict parser. The call is not counted yet; onToolPlanned does that.
void ChatPage::onToolPartial(const BusEvent &event)
{
    sawToolActivity = true;
    retrying = false;
    touchTurn();
    const QString tool = str(event.payload, "tool");
    const QJsonObject partial{
        {QStringLiteral("tool"), tool},
        {QStringLiteral("tool_call_id"), str(event.payload, "tool_call_id")},
        {QStringLiteral("arguments"), PartialJson::extractToolArgs(str(event.payload, "arguments_raw"))},
        {QStringLiteral("partial"), true},
    };
    appendToolCard(tool, partial, false);
    showWorkingStatus();
}

void ChatPage::onToolPlanned(const BusEvent &event)
{
    const QJsonObject &payload = event.payload;
    // Balanced by onToolFinished, which lowers the count once for the call's real finish and not
    // for its early notice.
    ++pendingToolCalls;
    sawToolActivity = true;
    retrying = false;
    touchTurn();
    const QString tool = str(payload, "tool");
    const QJsonObject arguments = payload.value(QLatin1String("arguments")).toObject();
    const qint64 block = wholeMs(arguments.value(QLatin1String("block_until_ms")));
    const bool isAwait = tool.compare(QLatin1String("Await"), Qt::CaseInsensitive) == 0;
    // Only Await and Shell calls with a positive block time start a wait. A Shell call with 30000
    // stores that value with the present time; one with 0 leaves an earlier wait as it is.
    if (block > 0 && (isAwait || tool.compare(QLatin1String("Shell"), Qt::CaseInsensitive) == 0)) {
        waitBlockMs = block;
        waitStartedMs = nowMs();
        activityKind = isAwait ? QStringLiteral("await") : QStringLiteral("shell");
    }
    noteTurnActivity(tool, payload, false);
    appendToolCard(tool, payload, false);
    showWorkingStatus();
}

// Takes one of five ways: a request for permission, an early notice, a hidden call, a task that
// goes on in the background, or an ordinary finish. Only the last three lower the pending count,
// and only hidden and ordinary finishes are stored as messages here.
void ChatPage::onToolFinished(const BusEvent &event)
{
    // A copy: what runs inside persistMessage or the transcript must not change it under us.
    const QJsonObject payload = event.payload;
    const QString code = str(payload, "error_code");
    const QString tool = str(payload, "tool");
    const QString callId = str(payload, "tool_call_id");
    const QJsonObject data = payload.value(QLatin1String("data")).toObject();

    // Leaves the pending count and the wait untouched, so the call still counts as open.
    if (code == QLatin1String("permission_requires_ask")) {
        showWorkingStatus();
        return;
    }
    if (payload.value(QLatin1String("ui_early")).toBool()) {
        // The early notice of a call whose own finish follows: it shows the result at once
        // and counts nothing, or the turn would count the call, and its edits, twice.
        touchTurn();
        if (isBackgroundTaskFinish(tool, payload))
            keepBackgroundTaskRunning(payload);
        else
            appendToolCard(tool, payload, true);
        showWorkingStatus();
        return;
    }
    // The flag may sit on the payload or inside its data, and a call blocked by smart mode is
    // hidden without either.
    const bool hidden = payload.value(QLatin1String("hide_from_client")).toBool()
        || data.value(QLatin1String("hide_from_client")).toBool()
        || code == QLatin1String("smart_mode_blocked");
    if (hidden) {
        // Stops at 0, because a finish may arrive for a call whose plan this page did not count.
        pendingToolCalls = qMax(0, pendingToolCalls - 1);
        retrying = false;
        touchTurn();
        transcript->hideClientHiddenToolCall(callId, tool);
        if (!payload.value(QLatin1String("ui_early")).toBool()) {
            // The card goes, but the result is still stored, marked as hidden, so the
            // conversation's record keeps the call.
            persistMessage(QStringLiteral("tool"), toolFinishedPayloadContentForModel(payload),
                           turnModel, activeTaskId,
                           QJsonObject{{QStringLiteral("tool"), tool},
                                       {QStringLiteral("payload"), payload},
                                       {QStringLiteral("tool_call_id"), callId},
                                       {QStringLiteral("hide_from_client"), true}});
        }
        showWorkingStatus();
        return;
    }

    retrying = false;
    pendingToolCalls = qMax(0, pendingToolCalls - 1);
    touchTurn();
    waitBlockMs = 0;
    waitStartedMs = 0;
    // The call has ended but its task has not: the count is lowered, while the finished card, the
    // turn's notes and the stored message are left out.
    if (isBackgroundTaskFinish(tool, payload)) {
        keepBackgroundTaskRunning(payload);
        return;
    }
    appendToolCard(tool, payload, true);
    noteTurnFile(tool, payload);
    noteTurnActivity(tool, payload, true);
    if (tool == QLatin1String("Task"))
        bindFinishedTaskChild(payload);

    QJsonObject extra{{QStringLiteral("tool"), tool},
                      {QStringLiteral("payload"), payload},
                      {QStringLiteral("tool_call_id"), callId}};
    // Blank thinking is left out; otherwise the buffer is stored untrimmed.
    if (!thinkingBuffer.trimmed().isEmpty())
        extra.insert(QStringLiteral("reasoning_content"), thinkingBuffer);
    if (!payload.value(QLatin1String("ui_early")).toBool())
        persistMessage(QStringLiteral("tool"), toolFinishedPayloadContentForModel(payload),
                       turnModel, activeTaskId, extra);

    if (tool == QLatin1String("TodoWrite") || tool == QLatin1String("CreatePlan"))
        refreshTodoPanel();
    if (tool == QLatin1String("CreatePlan")) {
        const QString path = str(data, "path");
        // The path goes to the page and, where there is one, to the mode store under this
        // conversation. A finish without a path leaves planReady and the earlier path alone, but
        // the panel is refreshed either way.
        if (!path.isEmpty()) {
            latestPlanPath = path;
            if (services.agentModes)
                services.agentModes->setLatestPlanPath(conversationId, path);
            planReady = true;
        }
        refreshPlanPanel();
    } else if (tool == QLatin1String("SwitchMode")) {
        // The composer reads the new mode from the store, not from this event's payload.
        composer->syncModeFromStore();
    }
    showWorkingStatus();
}
