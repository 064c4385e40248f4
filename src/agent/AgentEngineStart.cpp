// Starting a run: the input check, the run state from the input, the cloud preparation
// and the commit.
#include "agent/AgentCheckpointStore.h"
#include "agent/AgentEditSurface.h"
#include "agent/AgentEngine.h"
#include "agent/AgentEngineTexts.h"
#include "agent/AgentModeStore.h"
#include "agent/PermissionEngine.h"
#include "core/AsyncWork.h"
#include "core/EventTypes.h"
#include "mcp/HooksService.h"
#include "sessions/ConversationStore.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"

#include <QTimer>

using namespace AgentEngineTexts;

namespace {

// Takes a run from its JSON input to its first scheduled tick. validateInput only judges the
// input, while start builds the RunState: limits, model, resumed context and allowed tools.
// Scripted runs are committed at once. Cloud runs first go through a pool job that assembles the
// prompt and runs the hooks, and come back through finishCloudPreparation, which may end them
// before the commit. Until commitStart puts it in m_runs, a cloud run is known only by its id in
// m_preparingTasks. The permission grants made at commit are tracked in m_ownGrants, so that a
// stricter mode can take back exactly those.
QString trimmedString(const QJsonObject &input, const char *key)
{
    return input.value(QLatin1String(key)).toString().trimmed();
}

// Conversation ids name files and keys further on: "." and ".." and anything outside
// letters, digits, '.', '_' and '-' is refused.
bool isSafeConversationId(const QString &id)
{
    // These two consist of allowed characters, so the loop below would let them through. An empty
    // id passes both checks and means a run without a conversation.
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        return false;
    for (const QChar c : id) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
            || c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!ok)
            return false;
    }
    return true;
}

// Always returns false, so a check can fill both outputs and fail in one return statement. Either
// pointer may be null when the caller wants only the verdict.
bool refuse(QString *errorCode, QString *errorMessage, const QString &code, const QString &message)
{
    if (errorCode)
        *errorCode = code;
    if (errorMessage)
        *errorMessage = message;
    return false;
}

} // namespace

// A provider named in the input wins if it is "scripted" or a cloud provider, in any letter case.
// Any other name is ignored rather than refused: with "foo" the settings decide, first a scripted
// aiProvider, then the agent protocol, and "vorlix" is what remains.
QString AgentEngine::effectiveProviderName(const QJsonObject &input) const
{
    const QString p = trimmedString(input, "provider").toLower();
    if (p == QLatin1String("scripted") || isCloudProvider(p))
        return p;
    if (!m_settings)
        return QStringLiteral("vorlix");
    if (m_settings->aiProvider().trimmed().toLower() == QLatin1String("scripted"))
        return QStringLiteral("scripted");
    if (m_settings->agentProtocol() == QLatin1String("dudi_r"))
        return QStringLiteral("dudi_r");
    return QStringLiteral("vorlix");
}

bool AgentEngine::validateInput(const QJsonObject &input, QString *errorCode,
                                QString *errorMessage) const
{
    // Must look at the raw input: effectiveProviderName drops names it does not know, so this one
    // would otherwise quietly run on the provider from the settings.
    if (trimmedString(input, "provider").toLower() == QLatin1String("openai"))
        return refuse(errorCode, errorMessage, kByokRemoved, kByokRemovedMessage);
    if (!isSafeConversationId(trimmedString(input, "conversation_id")))
        return refuse(errorCode, errorMessage, kInvalidInput, kConversationIdMessage);
    // A scripted run needs a plan with at least one entry and nothing else. It returns before the
    // prompt, token and address checks, which therefore hold for cloud runs only.
    if (effectiveProviderName(input) == QLatin1String("scripted")) {
        const QJsonValue plan = input.value(QStringLiteral("plan"));
        if (!plan.isArray() || plan.toArray().isEmpty())
            return refuse(errorCode, errorMessage, kPlanRequired, kPlanRequiredMessage);
        return true;
    }
    if (input.value(QStringLiteral("prompt")).toString().trimmed().isEmpty())
        return refuse(errorCode, errorMessage, kPromptRequired, kPromptRequiredMessage);
    if (!m_settings || m_settings->accessToken().trimmed().isEmpty())
        return refuse(errorCode, errorMessage, kAuthRequired, kAuthRequiredMessage);
    const QString baseUrl = m_settings->apiBaseUrl().trimmed();
    if (baseUrl.isEmpty())
        return refuse(errorCode, errorMessage, kCloudApiRequired, kCloudApiEmptyMessage);
    // The access token goes to this address.
    if (!AppSettings::isTrustedApiUrl(baseUrl))
        return refuse(errorCode, errorMessage, kCloudApiRequired, kCloudApiUntrustedMessage);
    return true;
}

void AgentEngine::start(const QString &taskId, const QJsonObject &input)
{
    if (const RunPtr existing = findRun(taskId)) {
        completeError(*existing, kAlreadyRunning, kAlreadyRunningMessage);
        return;
    }
    // A cloud run in preparation is not in m_runs yet, so findRun above misses it. Without this
    // check a second start with the same id would prepare the run twice.
    if (m_preparingTasks.contains(taskId))
        return;
    if (activeRunCount() >= maxConcurrentRuns()) {
        // This state is never stored. It only gives completeError the ids and the provider it
        // needs to report a run that did not begin.
        RunState temporary;
        temporary.taskId = taskId;
        temporary.conversationId = trimmedString(input, "conversation_id");
        temporary.provider = effectiveProviderName(input);
        completeError(temporary, kConcurrencyLimit,
                      kConcurrencyLimitMessage.arg(maxConcurrentRuns()));
        return;
    }

    RunState run;
    run.taskId = taskId;
    run.prompt = input.value(QStringLiteral("prompt")).toString();
    run.plan = input.value(QStringLiteral("plan")).toArray();
    // A non-integer (a string, say) keeps the default.
    const QJsonValue maxIterations = input.value(QStringLiteral("max_iterations"));
    // At least one step is kept: 0 or -5 becomes 1. A fractional number such as 2.5 passes
    // isDouble but is no whole int, so toInt falls back to 512.
    if (maxIterations.isDouble())
        run.maxSteps = std::max(1, maxIterations.toInt(512));
    run.provider = effectiveProviderName(input);
    run.conversationId = trimmedString(input, "conversation_id");
    // Either sign is enough: a subagent_type marks a subagent even when is_subagent is missing or
    // false.
    run.isSubagent = input.value(QStringLiteral("is_subagent")).toBool(false)
        || !trimmedString(input, "subagent_type").isEmpty();
    run.parentTaskId = trimmedString(input, "parent_task_id");
    run.parentToolCallId = trimmedString(input, "parent_tool_call_id");
    run.wireModel = trimmedString(input, "model");
    run.selectedModel = trimmedString(input, "selected_model");
    // Set before "wire_model" is applied, so the selected name and the name sent can differ: model
    // "a" with wire_model "b" gives selectedModel "a" and wireModel "b". The defaults filled in
    // further down change only wireModel.
    if (run.selectedModel.isEmpty())
        run.selectedModel = run.wireModel;
    const QString wireModel = trimmedString(input, "wire_model");
    if (!wireModel.isEmpty())
        run.wireModel = wireModel;
    run.fast = input.value(QStringLiteral("fast")).toBool(true);
    run.effort = trimmedString(input, "effort");
    run.optimizeFor = trimmedString(input, "optimize_for");
    run.resumeAgentId = trimmedString(input, "resume_agent_id");

    // "self" is no task id, so no task is looked up; the run only remembers the parent's
    // conversation.
    if (run.resumeAgentId == QLatin1String("self")) {
        const QString parentConversation = trimmedString(input, "parent_conversation_id");
        if (!parentConversation.isEmpty())
            run.parentConversationId = parentConversation;
    } else if (!run.resumeAgentId.isEmpty() && m_tasks) {
        // Only a subagent of this same parent conversation may be resumed into the prompt:
        // the id comes from the model and could otherwise pull in any task's result.
        const TaskActionResult found = m_tasks->getTask(run.resumeAgentId);
        const TaskRecord &task = found.task;
        const bool wasSubagent = task.input.value(QStringLiteral("is_subagent")).toBool(false)
            || !trimmedString(task.input, "subagent_type").isEmpty();
        const QString parentConversation = trimmedString(task.input, "parent_conversation_id");
        const QString ownParent = trimmedString(input, "parent_conversation_id");
        if (found.ok && task.type == QLatin1String("agent") && wasSubagent
            && !parentConversation.isEmpty() && parentConversation == ownParent) {
            QString text;
            // The first non-empty string wins. A key that is missing or holds an object reads as
            // empty, and the next one is tried.
            for (const char *key : {"final", "final_text", "content"}) {
                text = task.result.value(QLatin1String(key)).toString();
                if (!text.isEmpty())
                    break;
            }
            run.resumeContext =
                QStringLiteral("<prior_agent_transcript agent_id=\"%1\" status=\"%2\">\nResume from "
                               "this prior subagent result. Continue the delegated work; do not "
                               "restate the entire history unless needed.\n%3\n"
                               "</prior_agent_transcript>")
                    .arg(run.resumeAgentId, taskStatusToString(task.status),
                         cutUtf16(text, 12000));
        }
    }

    // Only when the input named no model: a subagent takes its own preference first, then comes
    // the cloud default if the agent environment is "cloud", then the model from the settings. All
    // may be empty, and wireModel then stays empty.
    if (run.wireModel.isEmpty()) {
        bool done = false;
        if (run.isSubagent) {
            run.wireModel = PrefRuntime::subagentModel();
            done = !run.wireModel.isEmpty();
        }
        if (!done && PrefRuntime::defaultAgentEnvironment() == QLatin1String("cloud")
            && !PrefRuntime::cloudDefaultModel().isEmpty())
            run.wireModel = PrefRuntime::cloudDefaultModel();
        if (!done && run.wireModel.isEmpty() && m_settings)
            run.wireModel = m_settings->aiModel().trimmed();
    }

    run.phase = ReadyForModel;
    if (!run.conversationId.isEmpty())
        AgentCheckpointStore::instance()->beginTurn(run.conversationId, taskId);

    for (const QJsonValue &tool : input.value(QStringLiteral("allowed_tools")).toArray())
        run.allowedTools.append(tool.toString());
    AgentModeStore *modes = AgentModeStore::instance();
    if (!run.conversationId.isEmpty()) {
        // An explicit mode is stored for the conversation even when the input brings its own tool
        // list. The stored mode picks the tools only if that list is empty.
        const QString mode = trimmedString(input, "mode");
        if (!mode.isEmpty())
            modes->setMode(run.conversationId, mode);
        if (run.allowedTools.isEmpty())
            run.allowedTools = modeAllowedTools(modes->mode(run.conversationId));
    }
    if (run.allowedTools.isEmpty())
        run.allowedTools = modeAllowedTools(QStringLiteral("agent"));
    // Needs the final wireModel, so the model choice above has to come first.
    run.allowedTools = AgentEditSurface::applyToAllowlist(run.allowedTools, run.wireModel);
    {
        // Nothing takes "agent.message" to a running agent, so a message sent with SendToAgent
        // would be lost: the model is not offered it. A list of that tool alone stays as given,
        // since an empty list would offer every tool.
        QList<QString> served = run.allowedTools;
        AgentEditSurface::removeEquivalent(&served, QStringLiteral("SendToAgent"));
        if (!served.isEmpty())
            run.allowedTools = served;
    }

    // Scripted runs skip prompt assembly and hooks, and are committed within this call.
    if (!isCloudProvider(run.provider)) {
        commitStart(std::move(run), input);
        return;
    }
    startCloudPreparation(std::move(run), input);
}

void AgentEngine::startCloudPreparation(RunState run, const QJsonObject &input)
{
    // Entered before the job is queued, so a repeated start is ignored from here on.
    // finishCloudPreparation takes the id out again on every path.
    m_preparingTasks.insert(run.taskId);
    // The job gets copies of these values. The run itself moves into the completion callback, so
    // the worker never touches it.
    const QString system = input.value(QStringLiteral("system")).toString();
    const QString conversationId = run.conversationId;
    const QString prompt = run.prompt;
    const QString taskId = run.taskId;
    const QString mode = conversationId.isEmpty()
        ? QStringLiteral("agent")
        : AgentModeStore::instance()->mode(conversationId);
    HooksService *hooks = m_hooks;

    PromptContextDensity density = PromptContextDensity::Full;
    if (conversationId.isEmpty()) {
        m_promptAssembler.takeForceFullContext();
    } else {
        const bool force = m_promptAssembler.takeForceFullContext(conversationId);
        // The first turn of a conversation gets the full context and later ones the compact form,
        // unless full context was forced. The set answers for this process; the store is asked
        // only when the set does not know the conversation, as after a restart.
        const bool known = m_fullContextConversations.contains(conversationId)
            || (m_conversationStore
                && m_conversationStore->conversationHasFullModelContext(conversationId));
        if (known && !force)
            density = PromptContextDensity::Compact;
        m_fullContextConversations.insert(conversationId);
    }

    const SystemPromptAssembler &assembler = m_promptAssembler;
    // Released with the job, after its result was posted: the engine waits for it.
    std::shared_ptr<void> ticket = poolTicket();
    AsyncWork::run(
        this,
        [&assembler, ticket, system, conversationId, prompt, taskId, mode, hooks, density]() {
            CloudStartPrep prep;
            prep.assembled = assembler.assemble(system, conversationId, density);
            if (hooks) {
                // Both hooks get the same payload and run one after the other. The second runs
                // even if the first refused, because the verdicts are only weighed in
                // finishCloudPreparation.
                const QJsonObject payload{{QStringLiteral("conversation_id"), conversationId},
                                          {QStringLiteral("task_id"), taskId},
                                          {QStringLiteral("prompt"), prompt},
                                          {QStringLiteral("mode"), mode}};
                const HookRunResult start = hooks->run(QStringLiteral("sessionStart"), payload, 8000);
                prep.sessionStartRan = true;
                prep.sessionStartAllowed = start.allowed;
                prep.sessionStartMessage = start.message;
                prep.sessionStartContext =
                    start.data.value(QStringLiteral("additional_context")).toString();
                const HookRunResult submit =
                    hooks->run(QStringLiteral("beforeSubmitPrompt"), payload, 8000);
                prep.promptHookRan = true;
                prep.promptHookAllowed = submit.allowed;
                prep.promptHookMessage = submit.message;
                prep.promptHookContext =
                    submit.data.value(QStringLiteral("additional_context")).toString();
            }
            return prep;
        },
        [this, run = std::move(run), input](const CloudStartPrep &prep) mutable {
            // The callback is mutable because the captured run is moved on, which a const capture
            // would turn into a copy.
            finishCloudPreparation(std::move(run), input, prep);
        });
}

void AgentEngine::finishCloudPreparation(RunState run, const QJsonObject &input,
                                         const CloudStartPrep &prep)
{
    m_preparingTasks.remove(run.taskId);
    // remove() returns true only if the id was there, so one call both tests for a cancel during
    // preparation and clears the mark. A later run with the same id is then not cancelled by it.
    if (m_cancelledWhilePreparing.remove(run.taskId)) {
        completeError(run, kCancelled, kCancelledMessage);
        return;
    }
    // Has to precede the hook contexts: addHookContext attaches to a user message and does nothing
    // while the list is empty.
    fillCloudMessages(run, prep.assembled);
    if (prep.sessionStartRan) {
        addHookContext(run, prep.sessionStartContext);
        if (!prep.sessionStartAllowed) {
            completeError(run, kHookDenied,
                          prep.sessionStartMessage.isEmpty() ? kSessionStartDenied
                                                             : prep.sessionStartMessage);
            return;
        }
    }
    // Reached only if the session hook allowed the run. Its context is already in the message, so
    // the text of this hook lands after it. A refusal without a message of its own gets the
    // default text.
    if (prep.promptHookRan) {
        addHookContext(run, prep.promptHookContext);
        if (!prep.promptHookAllowed) {
            completeError(run, kHookDenied,
                          prep.promptHookMessage.isEmpty() ? kPromptHookDenied
                                                           : prep.promptHookMessage);
            return;
        }
    }
    commitStart(std::move(run), input);
}

// Appends the text to the newest user message instead of adding a message. The search runs
// backwards and stops at the first hit; without a user message the context is dropped.
void AgentEngine::addHookContext(RunState &run, const QString &context)
{
    const QString text = context.trimmed();
    if (text.isEmpty() || run.messages.isEmpty())
        return;
    for (qsizetype i = run.messages.size() - 1; i >= 0; --i) {
        ModelMessage &message = run.messages[i];
        if (message.role != QLatin1String("user"))
            continue;
        message.content += QStringLiteral("\n\n<hook_additional_context>\n") + text
            + QStringLiteral("\n</hook_additional_context>");
        // Stores the whole extended content, so the conversation keeps what the model was really
        // sent and not just the typed prompt.
        if (m_conversationStore && !run.conversationId.isEmpty() && !run.taskId.isEmpty())
            m_conversationStore->setUserModelContent(run.conversationId, run.taskId,
                                                     message.content);
        return;
    }
}

// The wanted grants are computed afresh from the settings on each call, which lets
// revokeStaleGrants compare them with what was granted earlier. Modes other than the two named
// give an empty list, without network access too.
QStringList AgentEngine::grantsForCurrentMode() const
{
    if (!m_settings)
        return {};
    const QString mode = m_settings->agentPermissionMode();
    QStringList grants;
    if (mode == QLatin1String("allow_all")) {
        grants = {QStringLiteral("fs.read"),          QStringLiteral("fs.write"),
                  QStringLiteral("terminal.execute"), QStringLiteral("git.read"),
                  QStringLiteral("git.write"),        QStringLiteral("git.push")};
        // Deletion is the one permission "allow_all" does not imply: it is added only while
        // deletion protection is off.
        if (!PrefRuntime::fileDeletionProtection())
            grants.append(QStringLiteral("fs.delete"));
    } else if (mode == QLatin1String("allow_safe")) {
        grants = {QStringLiteral("fs.read"), QStringLiteral("git.read")};
    } else {
        return {};
    }
    if (PrefRuntime::shouldAutoAllowNetwork())
        grants.append(QStringLiteral("network.access"));
    return grants;
}

void AgentEngine::applyPermissionMode()
{
    if (!m_permissions || !m_settings)
        return;
    for (const QString &permission : grantsForCurrentMode()) {
        // A grant someone else made (host mode, say) is not ours to take back later.
        if (!m_ownGrants.contains(permission) && m_permissions->check(permission).reason == QLatin1String("allowed_by_grant"))
            continue;
        // Only a grant that succeeded is recorded, because everything in m_ownGrants may later be
        // revoked.
        if (m_permissions->grant(permission, QStringLiteral("session")))
            m_ownGrants.insert(permission);
    }
}

// Grants stay for the process, but not past a switch to a stricter mode.
void AgentEngine::revokeStaleGrants()
{
    if (!m_permissions || m_ownGrants.isEmpty())
        return;
    const QStringList current = grantsForCurrentMode();
    for (auto it = m_ownGrants.begin(); it != m_ownGrants.end();) {
        // After a switch from "allow_all" to "allow_safe", fs.read and git.read stay, while
        // fs.write, terminal.execute and the other own grants go. erase() returns the next
        // element, so the iterator must not be advanced as well.
        if (current.contains(*it)) {
            ++it;
            continue;
        }
        m_permissions->revoke(*it);
        it = m_ownGrants.erase(it);
    }
}

void AgentEngine::commitStart(RunState run, const QJsonObject &input)
{
    Q_UNUSED(input);
    const QString taskId = run.taskId;
    // The id was copied above because the move empties run. The shared pointer lets the check
    // after publishing tell this run from another one stored under the same id.
    const RunPtr stored = std::make_shared<RunState>(std::move(run));
    // Stored before the event goes out, so that a subscriber can already find the run, for
    // instance to cancel it.
    m_runs.insert(taskId, stored);
    applyPermissionMode();
    // The settings model only fills the event here; the stored wireModel stays empty.
    QString model = stored->wireModel;
    if (model.isEmpty() && m_settings)
        model = m_settings->aiModel();
    publish(QString::fromLatin1(EventTypes::AgentStarted), *stored,
            QJsonObject{{QStringLiteral("provider"), stored->provider},
                        {QStringLiteral("max_iterations"), stored->maxSteps},
                        {QStringLiteral("plan_steps"), stored->plan.size()},
                        {QStringLiteral("model"), model},
                        {QStringLiteral("conversation_id"), stored->conversationId},
                        {QStringLiteral("message_count"), stored->messages.size()}});
    // A subscriber may have cancelled or ended the run meanwhile; tick looks it up again.
    if (findRun(taskId) == stored)
        publishContextUsage(*stored);
    scheduleTick(taskId);
}
