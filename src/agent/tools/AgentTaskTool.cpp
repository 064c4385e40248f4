/*
 * Starts a subagent task and answers with its id without waiting for it to finish. execute first
 * builds the whole task input on the calling thread from the arguments, the subagent profile and
 * the preferences. It then hops once to the services' thread, where an earlier task may be
 * cancelled, a child conversation is created and seeded, and the task is created and bound to it.
 * If the task is refused, the new conversation is removed again. Only the task manager and an open
 * workspace are required; without a session service the task runs with no child conversation.
 */
#include "agent/tools/AgentTaskTool.h"

#include "agent/SubagentPrompts.h"
#include "agent/tools/AgentToolSupport.h"
#include "core/ThreadHop.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ChatHistoryMessage.h"
#include "sessions/TaskManager.h"
#include "settings/PrefRuntime.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <climits>

namespace {

// Serves both as the timeout in the definition and as the longest wait for the thread hop when the
// context sets no deadline.
constexpr int kTimeoutMs = 5000;

// A value of the wrong type reads as if it were missing, so the callers need only one test for
// empty.
QString stringArg(const QJsonObject &arguments, const char *key)
{
    const QJsonValue value = arguments.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

bool boolArg(const QJsonObject &arguments, const char *key)
{
    const QJsonValue value = arguments.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

// Queued counts too, so an interrupt also stops a task that has not started yet.
bool isLive(TaskStatus status)
{
    return status == TaskStatus::Queued || status == TaskStatus::Running;
}

// With profile "explore", "Fix login" becomes "explore · Fix login", "Explore the parser" stays as
// it is because it already names the profile, and a blank description gives "Subagent · explore".
// An empty profile name is contained in every string, so it adds no stray separator.
QString childTitle(const QString &description, const QString &profileName)
{
    const QString trimmed = description.trimmed();
    if (trimmed.isEmpty())
        return profileName.isEmpty() ? QStringLiteral("Subagent")
                                     : QStringLiteral("Subagent · %1").arg(profileName);
    if (!trimmed.contains(profileName, Qt::CaseInsensitive))
        return QStringLiteral("%1 · %2").arg(profileName, trimmed);
    return trimmed;
}

// Repo and branch are mentioned only when set; the network mode is written every time.
QString policyParagraph(const QString &environment)
{
    QString out = QStringLiteral("Environment policy: %1.").arg(environment);
    const QString repo = PrefRuntime::cloudDefaultRepo();
    if (!repo.isEmpty())
        out += QStringLiteral(" Preferred repo: %1.").arg(repo);
    const QString branch = PrefRuntime::cloudBaseBranch();
    if (!branch.isEmpty())
        out += QStringLiteral(" Base branch: %1.").arg(branch);
    out += QStringLiteral(" Network mode: %1.").arg(PrefRuntime::cloudNetworkMode());
    return out;
}

// What the creation step hands back to the calling thread.
struct Created
{
    // Empty when there is no session service or it created no conversation.
    QString childId;
    TaskCreateResult result;
};

} // namespace

AgentTaskTool::AgentTaskTool(TaskManager *taskManager, WorkspaceService *workspace,
                             AgentSessionService *agentSessions)
    : m_taskManager(taskManager)
    , m_workspace(workspace)
    , m_agentSessions(agentSessions)
{
}

ToolDefinition AgentTaskTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("TASK"), {}, {}, QStringLiteral("agent"),
                                     kTimeoutMs, false);
}

ToolResult AgentTaskTool::execute(const QJsonObject &arguments,
                                  const ToolExecutionContext &context)
{
    if (!m_taskManager)
        return ToolResult::fail(500, QStringLiteral("tasks_unavailable"),
                                QStringLiteral("Task manager missing"));

    QString environment = stringArg(arguments, "environment").trimmed().toLower();
    // The preference may be empty as well; the answer then reports "local".
    if (environment.isEmpty())
        environment = PrefRuntime::defaultAgentEnvironment().toLower();

    const QString resume = stringArg(arguments, "resume").trimmed();
    const bool interrupt = boolArg(arguments, "interrupt");

    const QString prompt = stringArg(arguments, "prompt");
    const QString description = stringArg(arguments, "description");
    if (prompt.trimmed().isEmpty())
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("prompt is required"));

    const bool open = m_workspace && m_workspace->isOpen();
    // A closed workspace gives the profile lookup an empty root; the call is refused further down,
    // before anything is created.
    const QString root = open ? m_workspace->root() : QString();
    const SubagentPrompts::Profile profile
        = SubagentPrompts::profileFor(stringArg(arguments, "subagent_type"), root);

    QString composed = prompt;
    // Only the task input gets the reminder; the conversation seed below keeps the bare prompt.
    if (!profile.systemReminder.trimmed().isEmpty())
        composed = profile.systemReminder + QStringLiteral("\n\n") + prompt;

    const bool background = boolArg(arguments, "run_in_background");

    QJsonObject input {
        {QStringLiteral("prompt"), composed},
        {QStringLiteral("provider"), QStringLiteral("vorlix")},
        {QStringLiteral("max_iterations"), profile.maxIterations},
        {QStringLiteral("subagent_type"), profile.name},
        {QStringLiteral("description"), description.isEmpty() ? profile.description : description},
        {QStringLiteral("is_subagent"), true},
        {QStringLiteral("run_in_background"), background},
    };
    if (!resume.isEmpty())
        input.insert(QStringLiteral("resume_agent_id"), resume);
    const QJsonArray tools = QJsonArray::fromStringList(profile.tools);
    // An empty profile list leaves the key out instead of sending an empty list of allowed tools.
    if (!tools.isEmpty())
        input.insert(QStringLiteral("allowed_tools"), tools);

    // The first match wins: the caller's model, passed on unchanged, then the subagent preference,
    // then the cloud default, which counts only for "cloud".
    if (arguments.contains(QLatin1String("model"))) {
        input.insert(QStringLiteral("model"), arguments.value(QLatin1String("model")));
    } else if (const QString preferred = PrefRuntime::subagentModel(); !preferred.isEmpty()) {
        input.insert(QStringLiteral("model"), preferred);
    } else if (environment == QLatin1String("cloud")) {
        const QString cloudModel = PrefRuntime::cloudDefaultModel();
        if (!cloudModel.isEmpty())
            input.insert(QStringLiteral("model"), cloudModel);
    }

    if (environment == QLatin1String("cloud") || environment == QLatin1String("last_used")) {
        composed = policyParagraph(environment) + QStringLiteral("\n\n") + composed;
        // input already holds a copy of the earlier text, so it must be stored again. The final
        // order is policy, reminder, prompt.
        input.insert(QStringLiteral("prompt"), composed);
    }

    const QString parentConversation = stringArg(arguments, "_conversation_id").trimmed();
    const QString parentTask = stringArg(arguments, "_task_id").trimmed();
    const QString parentToolCall = stringArg(arguments, "_tool_call_id").trimmed();
    if (!parentConversation.isEmpty())
        input.insert(QStringLiteral("parent_conversation_id"), parentConversation);
    if (!parentTask.isEmpty())
        input.insert(QStringLiteral("parent_task_id"), parentTask);
    if (!parentToolCall.isEmpty())
        input.insert(QStringLiteral("parent_tool_call_id"), parentToolCall);
    // Marks the task as awaited; this call itself still returns as soon as the task is created.
    if (!background)
        input.insert(QStringLiteral("awaited_by_parent"), true);

    // The task manager refuses the same way; asking first leaves no conversation behind.
    if (!open)
        return ToolResult::fail(400, QStringLiteral("workspace_required"),
                                QStringLiteral("Open a workspace before running agent tasks"));

    // Local copies let the lambda below capture the service pointers without capturing the tool
    // object.
    TaskManager *tasks = m_taskManager;
    AgentSessionService *sessions = m_agentSessions;
    const ChatHistoryMessage seed {
        QStringLiteral("user"),
        prompt,
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
        QString(),
        QString(),
        QJsonObject {{QStringLiteral("subagent_seed"), true},
                     {QStringLiteral("subagent_type"), profile.name},
                     {QStringLiteral("description"), description}},
    };
    const QString title = childTitle(description, profile.name);

    // One step on the owners' thread: nothing of it runs when the hop is dropped.
    auto step = [=]() mutable {
        Created out;
        // "self" is not looked up as a task id, so it never cancels anything.
        if (interrupt && !resume.isEmpty() && resume != QLatin1String("self")) {
            const TaskActionResult earlier = tasks->getTask(resume);
            if (earlier.ok && isLive(earlier.task.status))
                tasks->cancelTask(resume);
        }
        if (sessions) {
            out.childId = sessions->createSubagent(parentConversation, title);
            if (!out.childId.isEmpty()) {
                // Changes the lambda's own copy of input, hence mutable, and must come before that
                // copy goes into the request.
                input.insert(QStringLiteral("conversation_id"), out.childId);
                sessions->appendMessage(out.childId, seed);
            }
        }
        TaskCreateRequest request;
        request.type = QStringLiteral("agent");
        request.input = input;
        out.result = tasks->createTask(request);
        // Binding has to wait for the task id, which exists only after creation. On failure the
        // conversation goes, so no child is left without a task.
        if (sessions && !out.childId.isEmpty()) {
            if (out.result.ok)
                sessions->bindTask(out.childId, out.result.task.id);
            else
                sessions->remove(out.childId);
        }
        return out;
    };

    // A remaining time of 12000 gives 12000, 0 gives 1, and a negative value, meaning no deadline,
    // keeps 5000. Anything above INT_MAX is capped before the cast, which would otherwise
    // overflow.
    qint64 bound = kTimeoutMs;
    const qint64 remaining = context.remainingMs();
    if (remaining >= 0)
        bound = std::max<qint64>(remaining, 1);
    // The step calls both services from this one object's thread, so they must live on the same
    // thread.
    QObject *owner = sessions ? static_cast<QObject *>(sessions) : static_cast<QObject *>(tasks);
    const std::optional<Created> created = ThreadHop::callValue<Created>(
        owner, static_cast<int>(std::min<qint64>(bound, INT_MAX)), step,
        [&context] { return context.isCancelled(); });
    // No value means the step's result did not arrive, which is kept apart from a task the manager
    // refused.
    if (!created)
        return ToolResult::fail(500, QStringLiteral("tasks_unavailable"),
                                QStringLiteral("Task manager did not respond"));
    if (!created->result.ok)
        return ToolResult::fail(400, created->result.errorCode, created->result.message);

    const QString taskId = created->result.task.id;
    // Both ids are the task's id, the same kind that "resume" looks up, so a later call can pass
    // agent_id back.
    QJsonObject data {
        {QStringLiteral("agent_id"), taskId},
        {QStringLiteral("task_id"), taskId},
        {QStringLiteral("description"), description},
        {QStringLiteral("subagent_type"), profile.name},
        {QStringLiteral("tools_override"), tools},
        {QStringLiteral("background"), background},
        {QStringLiteral("custom_agent"), profile.custom},
        {QStringLiteral("environment"),
         environment.isEmpty() ? QStringLiteral("local") : environment},
        {QStringLiteral("accepted"), true},
    };
    if (!created->childId.isEmpty()) {
        data.insert(QStringLiteral("conversation_id"), created->childId);
        data.insert(QStringLiteral("child_conversation_id"), created->childId);
    }
    if (!resume.isEmpty())
        data.insert(QStringLiteral("resume_agent_id"), resume);
    // 202 says the task was accepted, not that it is done.
    return ToolResult::success(data, 202);
}
