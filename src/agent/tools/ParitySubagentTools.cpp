// CreateAgent, GetAgentStatus, StopAgent, ReadAgentTranscript and SendToAgent: a lower road
// to subagents beside the Task tool. A subagent is an "agent" task; its id is the task id.
//
// The task manager and the session service live on their own thread, so every call on them
// is one bounded hop there. A model's call may control only the agents started below its
// own conversation (or task); a call that carries neither is the user's own and is not
// limited.
#include "agent/tools/ParityToolsInternal.h"

#include "agent/SubagentPrompts.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationStore.h"
#include "sessions/TaskManager.h"

#include <QJsonArray>
#include <QSet>
#include <QThread>

namespace ParityTools {
namespace {

// Parents visited at most while looking for the caller above a task.
constexpr int kMaxChainSteps = 64;

// Used when no task manager was supplied at all. It shares its code with the next answer, so only
// the message tells the two cases apart.
ToolResult tasksMissing()
{
    return ToolResult::fail(500, QStringLiteral("tasks_unavailable"),
                            QStringLiteral("Task manager missing"));
}

// Used when a hop to the task manager comes back empty, as opposed to the manager answering with a
// failure of its own.
ToolResult tasksSilent()
{
    return ToolResult::fail(500, QStringLiteral("tasks_unavailable"),
                            QStringLiteral("Task manager did not respond"));
}

ToolResult sessionsSilent()
{
    return ToolResult::fail(500, QStringLiteral("unavailable"),
                            QStringLiteral("Agent session service did not respond"));
}

ToolResult idRequired()
{
    return ToolResult::fail(400, QStringLiteral("invalid_input"),
                            QStringLiteral("agent_id is required"));
}

// Also given for a task that exists but is not under the caller's control, so the answer does not
// reveal that the task is there.
ToolResult agentNotFound()
{
    return ToolResult::fail(404, QStringLiteral("not_found"), QStringLiteral("Agent not found"));
}

// "agent_id" when it is a string, else "task_id" when it is one; never trimmed.
QString agentIdOf(const QJsonObject &arguments)
{
    // An empty `agent_id` string still wins over `task_id`. A call with both an empty agent id and
    // a filled task id is therefore treated as having no id.
    const QJsonValue agent = arguments.value(QLatin1String("agent_id"));
    if (agent.isString())
        return agent.toString();
    return stringArg(arguments, "task_id");
}

// Who is asking, from the identity the pipeline put into the arguments.
struct Caller
{
    // Either field may be empty. ownedBy compares a field only when it is filled, so a missing id
    // never matches anything.
    QString conversationId;
    QString taskId;

    static Caller of(const QJsonObject &arguments)
    {
        return {parityConversationIdOf(arguments), stringArg(arguments, "_task_id")};
    }
    // The user's own calls (the window, the Local API) carry no identity.
    bool limited() const { return !conversationId.isEmpty() || !taskId.isEmpty(); }
};

// A service that may be used in this hop: present and living on the hop's thread.
template<typename T>
T *here(T *service)
{
    // A QObject belongs to one thread. Returning null for a service that lives elsewhere makes
    // callers skip it instead of touching it from the wrong thread.
    return service && service->thread() == QThread::currentThread() ? service : nullptr;
}

// Whether the caller may control `task`: an "agent" task that the caller's conversation or
// task started, directly or through agents of its own. Follows a task's parent conversation
// and parent task, and a subagent conversation's parent, a bounded number of steps. Runs on
// the services' thread.
bool ownedBy(const TaskRecord &task, const Caller &caller, TaskManager *tasks,
             AgentSessionService *sessions)
{
    // The user's own calls pass before the type check, so they reach tasks of any type.
    if (!caller.limited())
        return true;
    if (task.type != QLatin1String("agent"))
        return false;
    // A service that cannot be used in this hop becomes null, and links that need it are simply
    // not followed. That can turn a yes into a no, but never a no into a yes.
    tasks = here(tasks);
    sessions = here(sessions);

    // Two queues of parents still to visit. They are needed because a task can name both a
    // conversation and a task as its parent.
    QStringList conversations;
    QStringList taskIds;
    // Reads the links that CreateAgentTool stores in a task's input. Empty ids are not queued, so
    // they use up no steps.
    const auto addParents = [&](const QJsonObject &input) {
        const QString conversation = stringArg(input, "parent_conversation_id");
        if (!conversation.isEmpty())
            conversations.append(conversation);
        const QString parentTask = stringArg(input, "parent_task_id");
        if (!parentTask.isEmpty())
            taskIds.append(parentTask);
    };
    addParents(task.input);

    QSet<QString> seenConversations;
    // The starting task counts as seen, so a parent chain that loops back to it ends instead of
    // going round.
    QSet<QString> seenTasks {task.id};
    // Suppose the caller is conversation C, the task names parent task T1, and T1 names C. The
    // first step takes T1 and queues C, and the second finds C and returns true. Repeated ids use
    // up steps as well, so the loop stays bounded whatever the links look like.
    for (int step = 0; step < kMaxChainSteps && (!conversations.isEmpty() || !taskIds.isEmpty());
         ++step) {
        if (!conversations.isEmpty()) {
            const QString id = conversations.takeFirst();
            // Compared before the conversation is looked up, so a match needs no session service.
            if (!caller.conversationId.isEmpty() && id == caller.conversationId)
                return true;
            if (seenConversations.contains(id))
                continue;
            seenConversations.insert(id);
            if (sessions) {
                // The record belongs to the service, so it is read here at once, on that service's
                // thread, and the pointer is not kept.
                const ConversationRecord *record = sessions->session(id);
                if (record && !record->parentConversationId.isEmpty())
                    conversations.append(record->parentConversationId);
            }
            continue;
        }
        // Reached only when no conversation is waiting, so conversation links are always exhausted
        // before the next task link is followed.
        const QString id = taskIds.takeFirst();
        if (!caller.taskId.isEmpty() && id == caller.taskId)
            return true;
        if (seenTasks.contains(id))
            continue;
        seenTasks.insert(id);
        if (tasks) {
            // A parent task that can no longer be found just ends this branch; other queued
            // parents are still tried.
            const TaskActionResult parent = tasks->getTask(id);
            if (parent.ok)
                addParents(parent.task.input);
        }
    }
    // Both an exhausted search and a chain longer than the step limit end here, so an owner that
    // was not found means no control.
    return false;
}

// ---------------------------------------------------------------------------------------

// Starts an "agent" task and answers at once; it neither binds a conversation nor waits.
class CreateAgentTool : public ITool
{
public:
    explicit CreateAgentTool(TaskManager *tasks)
        : m_tasks(tasks)
    {
    }

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("CreateAgent"), QStringLiteral("Create a new agent task."),
                         QStringLiteral("agent"), {}, {}, 5000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        if (!m_tasks)
            return tasksMissing();
        // A `prompt` that is a string wins even when blank, and `message` is read only if it is
        // not a string. Trimming comes before the empty test, so a prompt of spaces is refused.
        const QJsonValue promptValue = arguments.value(QLatin1String("prompt"));
        const QString prompt = (promptValue.isString() ? promptValue.toString()
                                                       : stringArg(arguments, "message"))
                                   .trimmed();
        if (prompt.isEmpty())
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("prompt is required"));

        // Only these keys: whatever else the model sends (a conversation to write into,
        // its own tool list or limits) never reaches the engine.
        const QJsonValue provider = arguments.value(QLatin1String("provider"));
        // The profile decides the stored name, tool list and iteration limit. The description
        // comes from it only when the call gives none as a string.
        const SubagentPrompts::Profile profile = SubagentPrompts::profileFor(
            stringArg(arguments, "subagent_type"), context.workspaceRoot);
        const QJsonValue description = arguments.value(QLatin1String("description"));
        QJsonObject input {
            {QStringLiteral("prompt"), prompt},
            {QStringLiteral("provider"),
             provider.isString() ? provider.toString() : QStringLiteral("vorlix")},
            {QStringLiteral("description"),
             description.isString() ? description.toString() : profile.description},
            {QStringLiteral("is_subagent"), true},
            {QStringLiteral("subagent_type"), profile.name},
            {QStringLiteral("max_iterations"), profile.maxIterations},
        };
        // The key is left out when the profile lists no tools, so an empty list is never passed on
        // as if it were a restriction.
        if (!profile.tools.isEmpty())
            input.insert(QStringLiteral("allowed_tools"), QJsonArray::fromStringList(profile.tools));
        const QJsonValue plan = arguments.value(QLatin1String("plan"));
        if (plan.isArray())
            input.insert(QStringLiteral("plan"), plan);
        // These links are what ownedBy follows later. Without them, the conversation or task that
        // started the agent could not query, stop or message it.
        const Caller caller = Caller::of(arguments);
        if (!caller.conversationId.isEmpty())
            input.insert(QStringLiteral("parent_conversation_id"), caller.conversationId);
        if (!caller.taskId.isEmpty())
            input.insert(QStringLiteral("parent_task_id"), caller.taskId);

        // The lambda captures copies and not `this`, so what runs on the other thread depends on
        // neither this tool object nor this stack frame.
        TaskManager *tasks = m_tasks;
        const std::optional<TaskCreateResult> created
            = hop<TaskCreateResult>(tasks, context, [tasks, input] {
                  TaskCreateRequest request;
                  request.type = QStringLiteral("agent");
                  request.input = input;
                  return tasks->createTask(request);
              });
        // An empty optional means no answer came back; a value that is not ok means the manager
        // answered and rejected the task. The second keeps the manager's own code and message.
        if (!created)
            return tasksSilent();
        if (!created->ok)
            return ToolResult::fail(400, created->errorCode, created->message);
        // Status 202 says that the task was accepted, not that it finished. Both id keys carry the
        // same value, so either name works in later calls.
        return ToolResult::success(
            {
                {QStringLiteral("agent_id"), created->task.id},
                {QStringLiteral("task_id"), created->task.id},
                {QStringLiteral("status"), taskStatusToString(created->task.status)},
            },
            202);
    }

private:
    TaskManager *m_tasks = nullptr;
};

// What a hop finds out about one agent id.
struct Lookup
{
    TaskActionResult found;
    // False until proven, so a Lookup that was never filled in counts as not controlled.
    // ReadAgentTranscriptTool relies on this.
    bool owned = false;
};

// Must run inside a hop on the task manager's thread. Ownership is worked out only for a task that
// was found, so callers test `found.ok` to tell an unknown id from one they may not control.
Lookup lookUp(TaskManager *tasks, AgentSessionService *sessions, const QString &id,
              const Caller &caller)
{
    Lookup out;
    out.found = tasks->getTask(id);
    out.owned = out.found.ok && ownedBy(out.found.task, caller, tasks, sessions);
    return out;
}

// Fetches the task and checks ownership in one hop, then builds the answer from the returned copy.
class GetAgentStatusTool : public ITool
{
public:
    GetAgentStatusTool(TaskManager *tasks, AgentSessionService *sessions)
        : m_tasks(tasks)
        , m_sessions(sessions)
    {
    }

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("GetAgentStatus"),
                         QStringLiteral("Get status for an agent/task id."), QStringLiteral("agent"),
                         {}, {}, 30000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        if (!m_tasks)
            return tasksMissing();
        const QString id = agentIdOf(arguments);
        if (id.isEmpty())
            return idRequired();
        const Caller caller = Caller::of(arguments);
        TaskManager *tasks = m_tasks;
        AgentSessionService *sessions = m_sessions;
        // The lambda copies everything it uses, and the result comes back by value, so the fields
        // can be read afterwards without another hop.
        const std::optional<Lookup> lookup = hop<Lookup>(
            tasks, context, [=] { return lookUp(tasks, sessions, id, caller); });
        if (!lookup)
            return tasksSilent();
        // Keeps the manager's code and message where it gave them and fills in defaults otherwise;
        // the status is 404 in either case.
        if (!lookup->found.ok) {
            const QString code = lookup->found.errorCode;
            const QString message = lookup->found.message;
            return ToolResult::fail(404, code.isEmpty() ? QStringLiteral("not_found") : code,
                                    message.isEmpty() ? QStringLiteral("Agent not found") : message);
        }
        if (!lookup->owned)
            return agentNotFound();
        // Refers into the optional held by this method, so it stays valid until the method
        // returns.
        const TaskRecord &task = lookup->found.task;
        return ToolResult::success({
            {QStringLiteral("agent_id"), task.id},
            {QStringLiteral("status"), taskStatusToString(task.status)},
            {QStringLiteral("result"), task.result},
            {QStringLiteral("error"), task.error},
            {QStringLiteral("cancel_requested"), task.cancelRequested},
        });
    }

private:
    TaskManager *m_tasks = nullptr;
    AgentSessionService *m_sessions = nullptr;
};

// Looks up, checks and cancels within a single hop, so control is established on the same thread
// and in the same step that acts on it.
class StopAgentTool : public ITool
{
public:
    StopAgentTool(TaskManager *tasks, AgentSessionService *sessions)
        : m_tasks(tasks)
        , m_sessions(sessions)
    {
    }

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("StopAgent"), QStringLiteral("Cancel a running agent/task."),
                         QStringLiteral("agent"), {}, {}, 30000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        if (!m_tasks)
            return tasksMissing();
        const QString id = agentIdOf(arguments);
        if (id.isEmpty())
            return idRequired();
        const Caller caller = Caller::of(arguments);
        TaskManager *tasks = m_tasks;
        AgentSessionService *sessions = m_sessions;
        struct Stop
        {
            // Kept apart from the cancel result, because a refused call never reaches cancelTask
            // and has no result to report.
            bool refused = false;
            TaskActionResult cancel;
        };
        const std::optional<Stop> stop = hop<Stop>(tasks, context, [=] {
            Stop out;
            // Splitting this check and the cancel into two hops would let other work on that
            // thread change the task in between.
            const Lookup lookup = lookUp(tasks, sessions, id, caller);
            // An unknown id gets the task manager's own answer below.
            if (lookup.found.ok && !lookup.owned) {
                out.refused = true;
                return out;
            }
            // Reached for a task the caller controls and for an id that was not found.
            out.cancel = tasks->cancelTask(id);
            return out;
        });
        if (!stop)
            return tasksSilent();
        if (stop->refused)
            return agentNotFound();
        if (!stop->cancel.ok)
            return ToolResult::fail(400, stop->cancel.errorCode, stop->cancel.message);
        // The status is the one in the record returned by the cancel call. It may differ from a
        // final state, so the caller should read it and not assume that the agent has ended.
        return ToolResult::success({
            {QStringLiteral("agent_id"), stop->cancel.task.id},
            {QStringLiteral("status"), taskStatusToString(stop->cancel.task.status)},
        });
    }

private:
    TaskManager *m_tasks = nullptr;
    AgentSessionService *m_sessions = nullptr;
};

// Hops to the session service, which holds the transcripts, and consults the task manager there
// only if it lives on the same thread.
class ReadAgentTranscriptTool : public ITool
{
public:
    ReadAgentTranscriptTool(AgentSessionService *sessions, TaskManager *tasks)
        : m_sessions(sessions)
        , m_tasks(tasks)
    {
    }

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("ReadAgentTranscript"),
                         QStringLiteral("Read transcript text for an agent task."),
                         QStringLiteral("agent"), {}, {}, 30000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        if (!m_sessions)
            return ToolResult::fail(500, QStringLiteral("unavailable"),
                                    QStringLiteral("Agent session service missing"));
        const QString id = agentIdOf(arguments);
        if (id.isEmpty())
            return idRequired();
        const Caller caller = Caller::of(arguments);
        AgentSessionService *sessions = m_sessions;
        TaskManager *tasks = m_tasks;
        struct Read
        {
            bool refused = false;
            QString conversationId;
            QString transcript;
            // Empty when no task was found, in which case the answer has no `status` key at all.
            std::optional<TaskStatus> status;
        };
        const std::optional<Read> read = hop<Read>(sessions, context, [=] {
            Read out;
            // If the manager is absent or on another thread the lookup stays at its defaults. A
            // limited caller is then refused, while the user's own call can still read the
            // transcript without a status.
            TaskManager *local = here(tasks);
            Lookup lookup;
            if (local)
                lookup = lookUp(local, sessions, id, caller);
            // A model may read only the agents it controls, and names no conversation.
            if (caller.limited() && !lookup.owned) {
                out.refused = true;
                return out;
            }
            out.conversationId = sessions->conversationForTask(id);
            // For the user's own call the id may itself be a conversation id, so it is used as
            // such when no conversation is linked to a task of that id.
            if (out.conversationId.isEmpty() && !caller.limited())
                out.conversationId = id;
            // With no conversation the transcript stays empty and the call still succeeds. An
            // agent that has not been given a conversation yet can therefore be read without an
            // error.
            if (!out.conversationId.isEmpty())
                out.transcript = sessions->conversationStore()->transcriptText(out.conversationId);
            if (lookup.found.ok)
                out.status = lookup.found.task.status;
            return out;
        });
        // Checked before any field is read, since there is no result object when the hop brought
        // no answer.
        if (!read)
            return sessionsSilent();
        if (read->refused)
            return agentNotFound();
        QJsonObject data {
            {QStringLiteral("agent_id"), id},
            {QStringLiteral("conversation_id"), read->conversationId},
            {QStringLiteral("transcript"), read->transcript},
        };
        if (read->status)
            data.insert(QStringLiteral("status"), taskStatusToString(*read->status));
        return ToolResult::success(data);
    }

private:
    AgentSessionService *m_sessions = nullptr;
    TaskManager *m_tasks = nullptr;
};

// Sends a message by publishing an event and returns without waiting for a reply. The agent's
// later progress has to be read through the status or transcript tools.
class SendToAgentTool : public ITool
{
public:
    SendToAgentTool(EventBus *bus, TaskManager *tasks, AgentSessionService *sessions)
        : m_bus(bus)
        , m_tasks(tasks)
        , m_sessions(sessions)
    {
    }

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("SendToAgent"),
                         QStringLiteral("Send a follow-up message to an agent."),
                         QStringLiteral("agent"), {}, {}, 30000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        const QString id = agentIdOf(arguments);
        // A string under `message` wins over `prompt`. The trimmed form serves only to refuse
        // blank text; the message itself is sent with its spacing unchanged.
        const QJsonValue messageValue = arguments.value(QLatin1String("message"));
        const QString message
            = messageValue.isString() ? messageValue.toString() : stringArg(arguments, "prompt");
        if (id.isEmpty() || message.trimmed().isEmpty())
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("agent_id and message are required"));
        if (m_tasks) {
            const Caller caller = Caller::of(arguments);
            TaskManager *tasks = m_tasks;
            AgentSessionService *sessions = m_sessions;
            // Only the lookup runs on the services' thread; the event is published afterwards from
            // the calling thread.
            const std::optional<Lookup> lookup = hop<Lookup>(
                tasks, context, [=] { return lookUp(tasks, sessions, id, caller); });
            if (!lookup)
                return tasksSilent();
            // An unknown agent and one outside the caller's control get the same answer, unlike in
            // the status tool, which passes on the manager's message for an unknown id.
            if (!lookup->found.ok || !lookup->owned)
                return agentNotFound();
        }
        // The id is passed to publish and repeated in the payload, so a handler that sees only the
        // payload can still tell which agent is meant.
        if (m_bus)
            m_bus->publish(QLatin1String(EventTypes::AgentMessage), id,
                           {{QStringLiteral("message"), message}, {QStringLiteral("agent_id"), id}});
        return ToolResult::success(
            {{QStringLiteral("agent_id"), id}, {QStringLiteral("accepted"), true}}, 202);
    }

private:
    EventBus *m_bus = nullptr;
    TaskManager *m_tasks = nullptr;
    AgentSessionService *m_sessions = nullptr;
};

} // namespace

std::unique_ptr<ITool> makeCreateAgentTool(const AgentToolDeps &deps)
{
    // Needs only the task manager, because creating a task records its parents but does not check
    // ownership.
    return std::make_unique<CreateAgentTool>(deps.taskManager);
}

std::unique_ptr<ITool> makeGetAgentStatusTool(const AgentToolDeps &deps)
{
    return std::make_unique<GetAgentStatusTool>(deps.taskManager, deps.agentSessions);
}

std::unique_ptr<ITool> makeStopAgentTool(const AgentToolDeps &deps)
{
    return std::make_unique<StopAgentTool>(deps.taskManager, deps.agentSessions);
}

std::unique_ptr<ITool> makeReadAgentTranscriptTool(const AgentToolDeps &deps)
{
    // The session service comes first here, the reverse of the status and stop tools. The two
    // types differ, so a swapped call would not compile.
    return std::make_unique<ReadAgentTranscriptTool>(deps.agentSessions, deps.taskManager);
}

std::unique_ptr<ITool> makeSendToAgentTool(const AgentToolDeps &deps)
{
    return std::make_unique<SendToAgentTool>(deps.eventBus, deps.taskManager, deps.agentSessions);
}

} // namespace ParityTools
