// Exec requests of a cloud turn: answered at once, or handed to the engine as a
// round of tool calls whose results go back on the same stream.
#include "model/AgentV1Codec.h"
#include "model/AgentV1ModelProvider.h"

#include "settings/PrefRuntime.h"
#include "tools/ToolUtils.h"

#include <QJsonDocument>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace {

// Compares through toolNamesEquivalent rather than by exact text, so an alias or variant spelling
// that helper accepts counts as listed. An empty list matches nothing.
bool inNames(const QStringList &names, const QString &name)
{
    for (const QString &entry : names) {
        if (toolNamesEquivalent(entry, name))
            return true;
    }
    return false;
}

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Picks the name used for both the permission check and the call handed to the engine. A local
// tool name in the event wins; otherwise the exec kind serves as the name, with "LS" respelled to
// match the "Ls" entry of modelFacingToolNames().
QString toolNameFor(const AgentV1ServerEvent &event)
{
    if (!event.localToolName.isEmpty())
        return event.localToolName;
    if (event.execKind == u"LS")
        return QStringLiteral("Ls");
    return event.execKind;
}

} // namespace

// The tools the engine registers for the model, under the names exec requests
// reach it with. Nothing else a server names may run.
const QStringList &AgentV1ModelProvider::modelFacingToolNames()
{
    // This list is the outer limit for exec requests: toolAllowedInRun() refuses a name missing
    // here even when the request's allowedTools contains it. Built once on first use, so the
    // returned reference stays valid.
    static const QStringList names = {
        QStringLiteral("Shell"),          QStringLiteral("Write"),
        QStringLiteral("Delete"),         QStringLiteral("Grep"),
        QStringLiteral("Read"),           QStringLiteral("Ls"),
        QStringLiteral("ReadLints"),      QStringLiteral("WebFetch"),
        QStringLiteral("Task"),           QStringLiteral("StrReplace"),
        QStringLiteral("Glob"),           QStringLiteral("CallDynamicTool"),
        QStringLiteral("TodoWrite"),      QStringLiteral("Await"),
        QStringLiteral("AskQuestion"),    QStringLiteral("SwitchMode"),
        QStringLiteral("CreatePlan"),     QStringLiteral("WebSearch"),
        QStringLiteral("ApplyPatch"),     QStringLiteral("EditNotebook"),
        QStringLiteral("SemanticSearch"), QStringLiteral("GetMcpTools"),
        QStringLiteral("GetDynamicTools"),
    };
    return names;
}

// The owner is tracked through a QPointer while the interface pointer is raw, so the two must
// describe the same object.
void AgentV1ModelProvider::setPermissionCheck(QObject *owner, const IToolPermissions *permissions)
{
    m_permissionsOwner = owner;
    m_permissions = owner ? permissions : nullptr;
}

bool AgentV1ModelProvider::precheckAllowed(const QString &kind, const QJsonObject &args,
                                           const IToolPermissions *permissions)
{
    // An allowed answer lets the server treat the call as approved, so it mirrors the
    // pipeline's own rules and every unreadable input declines. The real exec still passes
    // every check of the pipeline.
    if (!permissions)
        return false;
    // Asks the engine about one named permission. It comes last in each check below, so it is
    // reached only when the preference checks have already passed.
    const auto permitted = [permissions](const char *permission) {
        return permissions->checkToolPermission(QString::fromLatin1(permission)).allowed;
    };
    if (kind == u"ShellAllowlistPrecheck") {
        const QString command = args.value(QLatin1String("command")).toString();
        return PrefRuntime::smartCommandAllowed(command) && permitted("terminal.execute");
    }
    if (kind == u"McpAllowlistPrecheck") {
        // A missing or non-string namespace reads as empty and is declined before the preferences
        // are asked.
        const QString ns = args.value(QLatin1String("namespace")).toString();
        return !ns.isEmpty() && PrefRuntime::shouldAutoAllowMcp(ns) && permitted("network.access");
    }
    if (kind == u"WebFetchAllowlistPrecheck") {
        const QUrl url(args.value(QLatin1String("url")).toString(), QUrl::StrictMode);
        const QString scheme = url.scheme();
        return url.isValid() && !url.host().isEmpty()
            && (scheme == u"https" || scheme == u"http") && PrefRuntime::webFetchEnabled()
            && PrefRuntime::hostAllowedForFetch(url) && permitted("network.access");
    }
    // A kind not handled above is declined.
    return false;
}

bool AgentV1ModelProvider::allowlistPrecheckAllowed(const TurnPtr &turn,
                                                    const AgentV1ServerEvent &event) const
{
    // Maps the pre-check kind to the tool it would approve. An unknown kind leaves this empty and
    // is declined.
    QString tool;
    if (event.execKind == u"ShellAllowlistPrecheck")
        tool = QStringLiteral("Shell");
    else if (event.execKind == u"McpAllowlistPrecheck")
        tool = QStringLiteral("CallDynamicTool");
    else if (event.execKind == u"WebFetchAllowlistPrecheck")
        tool = QStringLiteral("WebFetch");
    // A tool the run does not offer never runs, so it is never pre-approved either.
    if (tool.isEmpty() || !toolAllowedInRun(turn, tool))
        return false;
    // The QPointer turns null once the engine is destroyed, so the raw interface pointer is passed
    // on only while its owner lives; a null one declines.
    return precheckAllowed(event.execKind, event.args,
                           m_permissionsOwner ? m_permissions : nullptr);
}

// Two gates: the name must be in the fixed model-facing list, then in the run's own list.
bool AgentV1ModelProvider::toolAllowedInRun(const TurnPtr &turn, const QString &toolName) const
{
    if (!inNames(AgentV1ModelProvider::modelFacingToolNames(), toolName))
        return false;
    // An empty allowedTools means the run sets no restriction, not that nothing is allowed. With
    // {"Read"}, a "Shell" exec is refused; with an empty list it passes.
    const QStringList &allowed = turn->request.allowedTools;
    return allowed.isEmpty() || inNames(allowed, toolName);
}

// Sorts one exec request into four outcomes: a context answer, a pre-check answer, a refusal, or a
// queued tool call. The first three reply at once; only the last involves the engine.
void AgentV1ModelProvider::autoHandleOrQueue(const TurnPtr &turn, const AgentV1ServerEvent &event)
{
    if (!turn || turn->done)
        return;
    const QString &kind = event.execKind;

    if (kind == u"RequestContext") {
        // Encoded once here just to test that the environment yields an answer. An empty result
        // ends the turn instead of sending the server an empty context.
        if (AgentV1Codec::encodeRequestContextResult(turn->agentEnv).isEmpty()) {
            failTurn(turn, QStringLiteral("cloud_request_context_env_missing"),
                     QStringLiteral("Client workspace env was not provided; cannot answer RequestContext."));
            return;
        }
        AgentV1PendingExec pending;
        pending.execSeq = event.execSeq;
        pending.execId = event.execId;
        pending.execKind = kind;
        pending.args = turn->agentEnv;
        appendClientMessage(turn, AgentV1Codec::encodeAgentClientExec(
                                      AgentV1Codec::encodeExecClientMessage(pending, QString())));
        return;
    }

    // Matches by suffix, so a pre-check kind unknown here still gets a declining answer rather
    // than being treated as a tool call.
    if (kind.endsWith(u"AllowlistPrecheck")) {
        appendClientMessage(turn, AgentV1Codec::encodeAgentClientExec(AgentV1Codec::encodeAllowlistAnswer(
                                      AgentV1Codec::resultFieldForKind(kind), event.execSeq, event.execId,
                                      allowlistPrecheckAllowed(turn, event))));
        return;
    }

    AgentV1PendingExec pending;
    pending.execSeq = event.execSeq;
    // The id keys pendingExecs and becomes the tool call id, so it can't be empty. With no id from
    // the server, sequence 7 gives "exec_7".
    pending.execId = event.execId.isEmpty() ? QStringLiteral("exec_%1").arg(event.execSeq) : event.execId;
    pending.execKind = kind;
    pending.args = event.args;

    const QString name = toolNameFor(event);
    if (!toolAllowedInRun(turn, name)) {
        // A server may name any tool of ours; one the run does not offer never runs.
        const QJsonObject refusal{
            {QStringLiteral("ok"), false},
            {QStringLiteral("error_code"), QStringLiteral("tool_not_allowed")},
            {QStringLiteral("error_message"), QStringLiteral("Tool %1 is not available in this run").arg(name)}};
        appendClientMessage(turn, AgentV1Codec::encodeAgentClientExec(
                                      AgentV1Codec::encodeExecClientMessage(pending, compactJson(refusal))));
        return;
    }

    // Stored before the call is announced, so that answerToolResults() can later match the result
    // by this id and recover the sequence number and kind.
    turn->pendingExecs.insert(pending.execId, pending);
    ModelToolCall call;
    call.id = pending.execId;
    call.name = name;
    call.arguments = event.args;
    turn->roundToolCalls.append(call);
    emit toolPartial(turn->runId, call.id, call.name, compactJson(call.arguments));
    postFlushRoundTools(turn);
}

// The zero timer fires on return to the event loop, so requests handled in the same pass form one
// round. Three of them post three timers: the first delivers all three calls, the others find the
// list empty. The turn is looked up again by run id and generation, since it may have ended or
// been replaced by then.
void AgentV1ModelProvider::postFlushRoundTools(const TurnPtr &turn)
{
    const QString runId = turn->runId;
    const quint64 generation = turn->generation;
    QTimer::singleShot(0, this, [this, runId, generation] {
        if (TurnPtr current = liveTurn(runId, generation))
            flushRoundTools(current);
    });
}

// Hands the collected calls to the engine as one unfinished response. Does nothing while an
// earlier round is still awaiting results; calls arriving meanwhile stay in roundToolCalls for
// continueWithToolResults().
void AgentV1ModelProvider::flushRoundTools(const TurnPtr &turn)
{
    if (!turn || turn->done || turn->roundToolCalls.isEmpty() || turn->awaitingTools)
        return;
    turn->awaitingTools = true;
    turn->toolRoundSeen = true;
    // Running tools may take longer than the idle budget, so the timeout is paused until the
    // results are in.
    if (turn->idleTimer)
        turn->idleTimer->stop();

    ModelResponse response;
    response.ok = true;
    response.finished = false;
    // Text, reasoning and calls are moved out, so the next round starts empty and nothing is
    // delivered twice.
    response.content = std::exchange(turn->roundText, QString());
    response.reasoning = std::exchange(turn->roundThinking, QString());
    response.thinkingChars = std::exchange(turn->roundThinkingChars, 0);
    response.toolCalls = std::exchange(turn->roundToolCalls, {});
    response.finishReason = QStringLiteral("tool_calls");

    // The engine may ask again from inside the callback; the turn stays alive meanwhile.
    const TurnPtr hold = turn;
    // Taken out of the turn before it is called, so a callback installed from inside it isn't
    // overwritten and this one can't run twice.
    Done callback = std::exchange(hold->callback, Done());
    if (callback)
        callback(response);
}

// Expects turn->request to hold the new messages already, and awaitingTools to be cleared, or the
// flush at the end does nothing.
void AgentV1ModelProvider::continueWithToolResults(const TurnPtr &turn)
{
    answerToolResults(turn);
    if (turn->done)
        return;
    // Restarted so that the time spent running tools isn't counted as time without progress.
    turn->progressClock.restart();
    armIdleTimeout(turn);
    if (!turn->roundToolCalls.isEmpty())
        flushRoundTools(turn);
}

// Matches each result to its exec in three steps: by exec id, by the call id inside the stored
// arguments, then by rebuilding it from the conversation.
void AgentV1ModelProvider::answerToolResults(const TurnPtr &turn)
{
    const QList<ModelMessage> results = AgentV1Codec::trailingToolMessages(turn->request);
    for (const ModelMessage &message : results) {
        // Sending an answer may end the turn, so this is checked again before each result.
        if (turn->done)
            return;
        const QString &callId = message.toolCallId;
        std::optional<AgentV1PendingExec> pending;
        if (turn->pendingExecs.contains(callId)) {
            pending = turn->pendingExecs.value(callId);
        } else {
            for (auto it = turn->pendingExecs.cbegin(); it != turn->pendingExecs.cend(); ++it) {
                const QString toolCallId = it->args.value(QLatin1String("tool_call_id")).toString();
                if (toolCallId.isEmpty())
                    continue;
                if (toolCallId == callId
                    || it->args.value(QLatin1String("_tool_call_id")).toString() == callId) {
                    pending = it.value();
                    break;
                }
            }
        }
        if (!pending) {
            // Unknown to this turn: still answered, as the call the conversation shows.
            AgentV1PendingExec rebuilt;
            rebuilt.execId = callId;
            rebuilt.execKind = QStringLiteral("Read");
            // Walks back to the latest assistant message and looks only there. If the call isn't
            // found, the kind stays "Read" with empty arguments.
            for (qsizetype i = turn->request.messages.size() - 1; i >= 0; --i) {
                const ModelMessage &candidate = turn->request.messages.at(i);
                if (candidate.role.trimmed().toLower() != u"assistant")
                    continue;
                for (const ModelToolCall &call : candidate.toolCalls) {
                    if (call.id == callId) {
                        rebuilt.execKind = call.name;
                        rebuilt.args = call.arguments;
                        break;
                    }
                }
                break;
            }
            pending = rebuilt;
        }
        appendClientMessage(turn, AgentV1Codec::encodeAgentClientExec(AgentV1Codec::encodeExecClientMessage(
                                      *pending, message.content, message.toolFailed, message.toolErrorCode,
                                      message.toolBytesWritten)));
        // Both keys are removed because they differ when the match came from the arguments: the
        // entry is stored under the exec id, not the result's call id.
        turn->pendingExecs.remove(pending->execId);
        turn->pendingExecs.remove(callId);
    }
}
