// The subagent control tools over a real task manager, agent engine and session service:
// children are scripted runs whose plan is their tool calls. Calls run on a worker while
// this thread serves the hops, as the engine's tool pool does.
#include "agent/engine/EngineTestKit.h"

#include "agent/SubagentPrompts.h"
#include "agent/tools/AgentTools.h"
#include "agent/tools/ParityTools.h"
#include "core/EventTypes.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ChatHistoryMessage.h"
#include "support/AgentEngineTestAccess.h"

#include <QDateTime>
#include <QFuture>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <algorithm>
#include <atomic>

namespace {

// Limit for every wait in the fixture and the tests, in milliseconds. The waits end early once
// their condition holds.
constexpr int kBoundMs = 20000;

// The identity a tool call is made under. With both fields empty the call counts as the user's
// own, which ownership doesn't limit; either field alone is enough to identify a run.
struct Caller
{
    QString conversationId;
    QString taskId;
};

// The registry of the kit with the whole family over the kit's services.
struct Kit
{
    // Declared first, so it is destroyed last: the session service below works on its event bus
    // and task manager.
    EngineKit kit {true};
    std::unique_ptr<AgentSessionService> sessions;
    AgentToolDeps deps;
    QString parent;
    // Counts how many times the blocking tool has been entered, and never goes down. It is shared
    // because the tool's handler keeps its own reference and increments it from a pool thread.
    std::shared_ptr<std::atomic<int>> blocked = std::make_shared<std::atomic<int>>(0);

    // The flags only withhold a service from the tools. Both services exist in any case, so a test
    // can still count tasks while the tools see no task manager.
    explicit Kit(bool withTasks = true, bool withSessions = true)
    {
        // Each running child holds a tool thread; a 2-core machine's pool has only two.
        QThreadPool *pool = AgentEngineTestAccess::toolPool(*kit.engine);
        // Raises a small pool and leaves a larger one alone: 2 becomes 4, 8 stays 8. The chain
        // test holds three children at once, and with two threads the third would never enter its
        // step.
        pool->setMaxThreadCount(std::max(pool->maxThreadCount(), 4));
        sessions = std::make_unique<AgentSessionService>(kit.ws.bus(), kit.tasks.get());
        // The spy has to exist before the workspace is bound, or the signal could be missed. The
        // parent conversation is created once loading is over.
        QSignalSpy loaded(sessions.get(), &AgentSessionService::sessionsLoadFinished);
        sessions->bindWorkspace(kit.ws.workspace());
        loaded.wait(kBoundMs);
        parent = sessions->create(QStringLiteral("parent"));

        deps.workspace = kit.ws.workspace();
        deps.eventBus = kit.ws.bus();
        deps.pendingWrites = kit.ws.pendingWrites();
        deps.taskManager = withTasks ? kit.tasks.get() : nullptr;
        deps.agentSessions = withSessions ? sessions.get() : nullptr;
        deps.registry = kit.registry.get();
        registerAgentTools(kit.registry.get(), deps);

        // Holds its run until it is stopped (bounded); under a name every run may call that
        // this family does not register.
        std::shared_ptr<std::atomic<int>> count = blocked;
        // Entering the tool is signalled by the counter, which runningChild() waits for. The loop
        // checks for cancellation every 10 ms and gives up after 2000 rounds, about 20 seconds, so
        // a child that nobody stops can't hold its thread for good.
        kit.addTool(QStringLiteral("ComputerUse"),
                    [count](const QJsonObject &, const ToolExecutionContext &context) {
                        ++*count;
                        for (int i = 0; i < 2000 && !context.isCancelled(); ++i)
                            QThread::msleep(10);
                        return ToolResult::success({{"stopped", context.isCancelled()}});
                    });
    }
    // Cancels whatever is left and waits for it to settle before the session service goes, so that
    // no run is still using the services. The wait keeps this thread's event loop turning, which
    // the runs need in order to finish.
    ~Kit()
    {
        for (const TaskRecord &task : kit.tasks->listTasks(TaskManager::kMaxTasks))
            kit.tasks->cancelTask(task.id);
        (void)QTest::qWaitFor([this] { return settled(); }, kBoundMs);
        sessions.reset();
    }

    // True when no task is queued or running, which includes an empty list. A cancelled task whose
    // tool hasn't returned yet may still be listed as running, so asking for cancellation isn't
    // enough.
    bool settled() const
    {
        for (const TaskRecord &task : kit.tasks->listTasks(TaskManager::kMaxTasks))
            if (task.status == TaskStatus::Queued || task.status == TaskStatus::Running)
                return false;
        return true;
    }

    // `parent-task` is a bare label; no task with that id is created. The link to the children
    // rests on the conversation and on the ids recorded in their input.
    Caller parentCaller() const { return {parent, QStringLiteral("parent-task")}; }

    // Through the registry on a worker, as a model's call with that identity.
    ToolResult call(const QString &tool, const QJsonObject &arguments, const Caller &caller = {})
    {
        ToolInvokeOptions options;
        options.conversationId = caller.conversationId;
        options.taskId = caller.taskId;
        ToolRegistry *registry = kit.registry.get();
        // Everything the worker needs is captured by value except the registry, which the kit
        // keeps alive. Waiting with qWaitFor rather than on the future itself is essential:
        // blocking this thread would stop it from serving the call.
        QFuture<ToolResult> future = QtConcurrent::run(
            [registry, tool, arguments, options] { return registry->invoke(tool, arguments, options); });
        if (!QTest::qWaitFor([&] { return future.isFinished(); }, kBoundMs))
            qFatal("the tool call did not return");
        return future.result();
    }

    // Starts a scripted child and returns its id. Any status but 202 ends the test program, so
    // callers may use the id without checking it.
    QString createAgent(const QJsonArray &plan, const Caller &caller)
    {
        const ToolResult r = call(QStringLiteral("CreateAgent"),
                                  {{"prompt", "child"}, {"provider", "scripted"}, {"plan", plan}},
                                  caller);
        if (r.status != 202)
            qFatal("CreateAgent failed: %s", qPrintable(r.errorMessage));
        return r.data.value("agent_id").toString();
    }

    // A child whose only step holds its run until it is stopped.
    QString runningChild(const Caller &caller)
    {
        // Read before the child is created, because its step may begin before the wait does.
        // Comparing with this value lets several children be started in turn: with one already
        // blocked, the second is ready when the count goes from 1 to 2.
        const int before = *blocked;
        const QString id = createAgent({QJsonObject {{"tool", "ComputerUse"}}}, caller);
        if (!QTest::qWaitFor([&] { return *blocked > before; }, kBoundMs))
            qFatal("the child did not start its step: %s",
                   qPrintable(kit.tasks->getTask(id).task.error));
        return id;
    }

    TaskStatus statusOf(const QString &id) const { return kit.tasks->getTask(id).task.status; }
};

// Sorted key names, to be compared with a list written in the same order. An extra key fails the
// comparison just as a missing one does.
QStringList keysOf(const QJsonObject &o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

} // namespace

// Each slot, and each row of a data-driven slot, builds fresh services. Children that have to stay
// alive come from runningChild(), those that may finish from createAgent(), and the fixture's
// destructor stops the rest.
class TestParitySubagents : public QObject
{
    Q_OBJECT

private slots:
    void failures_data();
    void failures();
    void silentServices();
    void createAgentInput();
    void createAgentProfile();
    void completedChild();
    void statusAndStopOfARunningChild();
    void transcriptOfABoundConversation();
    void sendToAgentPublishes();
    void ownership_data();
    void ownership();
    void ownedThroughTheChain();
    void userCallsAreNotLimited();
};

void TestParitySubagents::failures_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<bool>("withTasks");
    QTest::addColumn<bool>("withSessions");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    // Holds valid arguments for all the tools in the rows below, so the withheld service is the
    // one thing wrong with the call.
    const QJsonObject some {{"agent_id", "x"}, {"prompt", "go"}, {"message", "hi"}};
    for (const char *tool : {"CreateAgent", "GetAgentStatus", "StopAgent"})
        QTest::addRow("%s without a task manager", tool)
            << tool << some << false << true << 500 << "tasks_unavailable" << "Task manager missing";
    QTest::newRow("ReadAgentTranscript without sessions")
        << "ReadAgentTranscript" << some << true << false << 500 << "unavailable"
        << "Agent session service missing";
    QTest::newRow("CreateAgent blank prompt")
        << "CreateAgent" << QJsonObject {{"prompt", "   "}} << true << true << 400 << "invalid_input"
        << "prompt is required";
    QTest::newRow("CreateAgent refused by the task manager")
        << "CreateAgent" << QJsonObject {{"prompt", "go"}, {"provider", "scripted"}} << true << true
        << 400 << "plan_required"
        << "Scripted agent requires a non-empty input.plan array";
    // A number is no id: 7 isn't converted to "7" but treated as if the field were absent.
    for (const char *tool : {"GetAgentStatus", "StopAgent", "ReadAgentTranscript"}) {
        QTest::addRow("%s without an id", tool)
            << tool << QJsonObject {{"agent_id", 7}} << true << true << 400 << "invalid_input"
            << "agent_id is required";
    }
    QTest::newRow("GetAgentStatus unknown id")
        << "GetAgentStatus" << QJsonObject {{"agent_id", "nope"}} << true << true << 404
        << "task_not_found" << "Task not found";
    // The id is given as `task_id`, which StopAgent reads as well. The code is the same as for
    // GetAgentStatus, but the status is 400 here and 404 there.
    QTest::newRow("StopAgent unknown id")
        << "StopAgent" << QJsonObject {{"task_id", "nope"}} << true << true << 400
        << "task_not_found" << "Task not found";
    QTest::newRow("SendToAgent without an id")
        << "SendToAgent" << QJsonObject {{"message", "hi"}} << true << true << 400 << "invalid_input"
        << "agent_id and message are required";
    QTest::newRow("SendToAgent blank message")
        << "SendToAgent" << QJsonObject {{"agent_id", "x"}, {"message", "  "}} << true << true << 400
        << "invalid_input" << "agent_id and message are required";
    QTest::newRow("SendToAgent unknown id")
        << "SendToAgent" << QJsonObject {{"agent_id", "nope"}, {"message", "hi"}} << true << true
        << 404 << "not_found" << "Agent not found";
}

void TestParitySubagents::failures()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(bool, withTasks);
    QFETCH(bool, withSessions);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);

    Kit k(withTasks, withSessions);
    // Counted before and after the call: a refused call may leave neither a task nor a message
    // behind. The counts come from the kit's own task manager, which is there even in rows where
    // the tools get none.
    const int tasksBefore = int(k.kit.tasks->listTasks(TaskManager::kMaxTasks).size());
    const int eventsBefore = int(k.kit.ofType(EventTypes::AgentMessage).size());
    const ToolResult r = k.call(tool, arguments, k.parentCaller());
    QVERIFY(!r.ok);
    QCOMPARE(r.status, status);
    QCOMPARE(r.errorCode, code);
    QCOMPARE(r.errorMessage, message);
    QCOMPARE(int(k.kit.tasks->listTasks(TaskManager::kMaxTasks).size()), tasksBefore);
    QCOMPARE(int(k.kit.ofType(EventTypes::AgentMessage).size()), eventsBefore);
}

void TestParitySubagents::silentServices()
{
    // Services whose thread is busy: each hop waits out what is left of the call and is
    // dropped without running.
    EngineKit kit;
    QThread busy;
    // Separate services instead of the kit's, since these are moved to another thread and blocked
    // there.
    TaskManager tasks(kit.ws.bus(), nullptr, nullptr, nullptr);
    AgentSessionService sessions(kit.ws.bus(), &tasks);
    // An object can be pushed to another thread only from the one it lives in, so both moves
    // happen here, before that thread is used.
    tasks.moveToThread(&busy);
    sessions.moveToThread(&busy);
    busy.start();
    QSemaphore hold;
    // The manager now lives in the other thread, so this call is queued there and parks that
    // thread on the semaphore. Later calls to either service wait behind it.
    QMetaObject::invokeMethod(&tasks, [&hold] { hold.acquire(); });
    // Runs on every way out, including a failed check, and before the services, the thread and the
    // semaphore are destroyed. The order matters: first free the thread, then let it hand its
    // objects back, then stop it. Without the release, the blocking call that follows would never
    // return.
    const auto giveBack = qScopeGuard([&] {
        hold.release();
        QMetaObject::invokeMethod(
            &tasks,
            [&, main = QThread::currentThread()] {
                tasks.moveToThread(main);
                sessions.moveToThread(main);
            },
            Qt::BlockingQueuedConnection);
        busy.quit();
        busy.wait();
    });

    ToolRegistry registry(nullptr, kit.ws.bus(), kit.ws.workspace());
    AgentToolDeps deps;
    deps.taskManager = &tasks;
    deps.agentSessions = &sessions;
    deps.registry = &registry;
    registerParityTools(&registry, deps);

    const struct
    {
        const char *tool;
        QJsonObject arguments;
        const char *code;
        const char *message;
    } rows[] = {
        {"CreateAgent", {{"prompt", "go"}}, "tasks_unavailable", "Task manager did not respond"},
        {"GetAgentStatus", {{"agent_id", "x"}}, "tasks_unavailable", "Task manager did not respond"},
        {"StopAgent", {{"agent_id", "x"}}, "tasks_unavailable", "Task manager did not respond"},
        {"SendToAgent", {{"agent_id", "x"}, {"message", "hi"}}, "tasks_unavailable",
         "Task manager did not respond"},
        {"ReadAgentTranscript", {{"agent_id", "x"}}, "unavailable",
         "Agent session service did not respond"},
        {"SearchConversations", {{"query", "x"}}, "unavailable",
         "Agent session service did not respond"},
    };
    for (const auto &row : rows) {
        ToolExecutionContext context;
        // Taken afresh for each row, so every call has its own 200 ms to wait out. The six rows
        // need a little over a second together.
        context.deadlineMs = QDateTime::currentMSecsSinceEpoch() + 200;
        // Executes the tool directly instead of through invoke(), so that the deadline in the
        // context is exactly the one set above.
        const ToolResult r = registry.find(QLatin1String(row.tool))->execute(row.arguments, context);
        QCOMPARE(r.status, 500);
        QCOMPARE(r.errorCode, QLatin1String(row.code));
        QCOMPARE(r.errorMessage, QLatin1String(row.message));
    }
}

void TestParitySubagents::createAgentInput()
{
    Kit k;
    const QJsonArray plan {QJsonObject {{"tool", "ReadTodos"}}};
    // The prompt is a number, so the text is taken from `message` and trimmed: "  look around  "
    // becomes "look around". The parent links come from the caller's identity, not from the
    // conversation ids among the arguments.
    const ToolResult r = k.call(QStringLiteral("CreateAgent"),
                                {{"prompt", 5},
                                 {"message", "  look around  "},
                                 {"provider", "scripted"},
                                 {"plan", plan},
                                 {"description", "scout"},
                                 // None of these may steer the new run.
                                 {"conversation_id", k.parent},
                                 {"parent_conversation_id", "elsewhere"},
                                 {"allowed_tools", QJsonArray {"Shell"}},
                                 {"max_iterations", 999},
                                 {"resume_agent_id", "self"},
                                 {"model", "big"},
                                 {"_conversation_id", "forged"}},
                                k.parentCaller());
    QCOMPARE(r.status, 202);
    const QString id = r.data.value("agent_id").toString();
    QVERIFY(!id.isEmpty());
    QCOMPARE(r.data.value("task_id").toString(), id);
    QCOMPARE(r.data.value("status").toString(), QStringLiteral("queued"));

    // The stored input is what the run will work from, so the checks read the task record and not
    // just the tool's answer.
    const TaskRecord task = k.kit.tasks->getTask(id).task;
    QCOMPARE(task.type, QStringLiteral("agent"));
    // The exact key list is the real guard: `model`, `resume_agent_id`, `allowed_tools` and the
    // forged ids must not appear under any name.
    QCOMPARE(keysOf(task.input),
             (QStringList {"description", "is_subagent", "max_iterations", "parent_conversation_id",
                           "parent_task_id", "plan", "prompt", "provider", "subagent_type"}));
    QCOMPARE(task.input.value("prompt").toString(), QStringLiteral("look around"));
    QCOMPARE(task.input.value("provider").toString(), QStringLiteral("scripted"));
    QCOMPARE(task.input.value("description").toString(), QStringLiteral("scout"));
    QCOMPARE(task.input.value("plan").toArray(), plan);
    QVERIFY(task.input.value("is_subagent").toBool());
    QCOMPARE(task.input.value("parent_conversation_id").toString(), k.parent);
    QCOMPARE(task.input.value("parent_task_id").toString(), QStringLiteral("parent-task"));
    QCOMPARE(task.input.value("subagent_type").toString(), QStringLiteral("generalPurpose"));
    // The default stands, although the call asked for 999.
    QCOMPARE(task.input.value("max_iterations").toInt(), 20);

    // Without a provider the run goes to the cloud: the Part's default.
    const ToolResult cloud = k.call(QStringLiteral("CreateAgent"), {{"prompt", "x"}, {"plan", plan}});
    // The kit's cloud settings are complete, so the task is created (and fails on its own).
    QCOMPARE(cloud.status, 202);
    QCOMPARE(k.kit.tasks->getTask(cloud.data.value("agent_id").toString())
                 .task.input.value("provider")
                 .toString(),
             QStringLiteral("vorlix"));
}

void TestParitySubagents::createAgentProfile()
{
    Kit k;
    const ToolResult r = k.call(QStringLiteral("CreateAgent"),
                                {{"prompt", "find it"},
                                 {"provider", "scripted"},
                                 {"plan", QJsonArray {QJsonObject {{"tool", "Read"}}}},
                                 {"subagent_type", "explore"}});
    QCOMPARE(r.status, 202);
    const QJsonObject input = k.kit.tasks->getTask(r.data.value("agent_id").toString()).task.input;
    // The expected values are read from the profile, with the same workspace root, so a change to
    // the profile's limits or tools doesn't break this test.
    const SubagentPrompts::Profile explore
        = SubagentPrompts::profileFor(QStringLiteral("explore"), k.kit.ws.root());
    QCOMPARE(input.value("subagent_type").toString(), QStringLiteral("explore"));
    QCOMPARE(input.value("max_iterations").toInt(), explore.maxIterations);
    // A profile brings its own tool list. The general-purpose child in the test above has no
    // `allowed_tools` key at all.
    QCOMPARE(input.value("allowed_tools").toArray(), QJsonArray::fromStringList(explore.tools));
    // The call gave no description, so the profile's is used; one given by the caller is kept, as
    // the "scout" case shows.
    QCOMPARE(input.value("description").toString(), explore.description);
    // A user's call carries no identity, so the child has no parent links.
    QVERIFY(!input.contains("parent_conversation_id"));
    QVERIFY(!input.contains("parent_task_id"));
}

void TestParitySubagents::completedChild()
{
    Kit k;
    // ReadTodos returns at once, so this child runs to its end without being stopped.
    const QString id = k.createAgent({QJsonObject {{"tool", "ReadTodos"}}}, k.parentCaller());
    QTRY_COMPARE_WITH_TIMEOUT(int(k.statusOf(id)), int(TaskStatus::Completed), kBoundMs);
    const ToolResult r = k.call(QStringLiteral("GetAgentStatus"), {{"agent_id", id}}, k.parentCaller());
    QCOMPARE(r.status, 200);
    QCOMPARE(keysOf(r.data),
             (QStringList {"agent_id", "cancel_requested", "error", "result", "status"}));
    QCOMPARE(r.data.value("agent_id").toString(), id);
    QCOMPARE(r.data.value("status").toString(), QStringLiteral("completed"));
    // Compared with the task's own record, then checked for being non-empty, since two empty
    // objects would also be equal.
    QCOMPARE(r.data.value("result").toObject(), k.kit.tasks->getTask(id).task.result);
    QVERIFY(!r.data.value("result").toObject().isEmpty());
    // The default of true makes a missing key fail; with the usual default of false it would pass
    // unnoticed.
    QCOMPARE(r.data.value("cancel_requested").toBool(true), false);

    // "task_id" is read when "agent_id" is no string.
    const ToolResult byTask = k.call(QStringLiteral("GetAgentStatus"),
                                     {{"agent_id", 3}, {"task_id", id}}, k.parentCaller());
    QCOMPARE(byTask.status, 200);
    // Ids are not trimmed: a blank in front makes another id.
    const ToolResult blank
        = k.call(QStringLiteral("GetAgentStatus"), {{"agent_id", " " + id}}, k.parentCaller());
    QCOMPARE(blank.status, 404);

    // Stopping a settled child changes nothing and says how it ended.
    const ToolResult stop = k.call(QStringLiteral("StopAgent"), {{"agent_id", id}}, k.parentCaller());
    QCOMPARE(stop.status, 200);
    QCOMPARE(stop.data.value("status").toString(), QStringLiteral("completed"));
}

void TestParitySubagents::statusAndStopOfARunningChild()
{
    Kit k;
    // Held inside its blocking step, so the status can't change between the calls until the test
    // stops it.
    const QString id = k.runningChild(k.parentCaller());
    const ToolResult status
        = k.call(QStringLiteral("GetAgentStatus"), {{"agent_id", id}}, k.parentCaller());
    QCOMPARE(status.data.value("status").toString(), QStringLiteral("running"));

    const ToolResult stop = k.call(QStringLiteral("StopAgent"), {{"agent_id", id}}, k.parentCaller());
    QCOMPARE(stop.status, 200);
    QCOMPARE(keysOf(stop.data), (QStringList {"agent_id", "status"}));
    QCOMPARE(stop.data.value("agent_id").toString(), id);
    // The answer gives the status at the moment of the request. Stopping is a request: the child
    // stays "running" until its tool notices the cancellation, so the final state is polled for
    // below.
    QCOMPARE(stop.data.value("status").toString(), QStringLiteral("running"));

    QTRY_COMPARE_WITH_TIMEOUT(int(k.statusOf(id)), int(TaskStatus::Cancelled), kBoundMs);
    const ToolResult later
        = k.call(QStringLiteral("GetAgentStatus"), {{"agent_id", id}}, k.parentCaller());
    QCOMPARE(later.data.value("status").toString(), QStringLiteral("cancelled"));
    // The flag stays set after the run has ended, so a cancelled child can still be told from one
    // that ended by itself.
    QVERIFY(later.data.value("cancel_requested").toBool());
}

void TestParitySubagents::transcriptOfABoundConversation()
{
    Kit k;
    // The child is kept running so that the status next to the transcript is known in advance.
    const QString id = k.runningChild(k.parentCaller());
    const QString conversation = k.sessions->create(QStringLiteral("child"));
    const QString ts = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    k.sessions->appendMessage(conversation, {QStringLiteral("user"), QStringLiteral("look"), ts,
                                             QString(), QString(), QJsonObject()});
    k.sessions->appendMessage(conversation, {QStringLiteral("agent"), QStringLiteral("found"), ts,
                                             QString(), QString(), QJsonObject()});
    // Ties the conversation to the child's task. The tool is given the task's id and reaches the
    // messages through this link.
    k.sessions->bindTask(conversation, id);
    QCOMPARE(k.sessions->conversationForTask(id), conversation);

    const ToolResult r
        = k.call(QStringLiteral("ReadAgentTranscript"), {{"agent_id", id}}, k.parentCaller());
    QCOMPARE(r.status, 200);
    QCOMPARE(keysOf(r.data), (QStringList {"agent_id", "conversation_id", "status", "transcript"}));
    QCOMPARE(r.data.value("conversation_id").toString(), conversation);
    // The role "user" is shown as "You" and "agent" as "Agent", one message per line, with no
    // newline after the last.
    QCOMPARE(r.data.value("transcript").toString(), QStringLiteral("You: look\nAgent: found"));
    QCOMPARE(r.data.value("status").toString(), QStringLiteral("running"));

    // A child bound to no conversation has an empty transcript; that is no error.
    const QString loose = k.createAgent({QJsonObject {{"tool", "ReadTodos"}}}, k.parentCaller());
    const ToolResult empty
        = k.call(QStringLiteral("ReadAgentTranscript"), {{"agent_id", loose}}, k.parentCaller());
    QCOMPARE(empty.status, 200);
    QCOMPARE(empty.data.value("transcript").toString(), QString());
    QCOMPARE(empty.data.value("agent_id").toString(), loose);
}

void TestParitySubagents::sendToAgentPublishes()
{
    Kit k;
    const QString id = k.runningChild(k.parentCaller());
    // The message is a number, so the text comes from `prompt`. Its outer blanks are kept, unlike
    // those of CreateAgent's prompt.
    const ToolResult r = k.call(QStringLiteral("SendToAgent"),
                                {{"agent_id", id}, {"message", 4}, {"prompt", "  keep going  "}},
                                k.parentCaller());
    QCOMPARE(r.status, 202);
    QCOMPARE(r.data, (QJsonObject {{"agent_id", id}, {"accepted", true}}));
    // Acceptance doesn't wait for delivery, so the event is polled for. The count of exactly 1
    // also rules out a second copy.
    QTRY_COMPARE_WITH_TIMEOUT(k.kit.ofType(EventTypes::AgentMessage).size(), 1, kBoundMs);
    const BusEvent event = k.kit.ofType(EventTypes::AgentMessage).first();
    QCOMPARE(event.taskId, id);
    QCOMPARE(event.payload.value("message").toString(), QStringLiteral("  keep going  "));
    QCOMPARE(event.payload.value("agent_id").toString(), id);

    // Without a task manager nothing is looked up, and the message still goes out.
    Kit bare(false, true);
    const ToolResult unchecked = bare.call(QStringLiteral("SendToAgent"),
                                           {{"agent_id", "anyone"}, {"message", "hi"}},
                                           bare.parentCaller());
    QCOMPARE(unchecked.status, 202);
    QTRY_COMPARE_WITH_TIMEOUT(bare.kit.ofType(EventTypes::AgentMessage).size(), 1, kBoundMs);
}

void TestParitySubagents::ownership_data()
{
    QTest::addColumn<QString>("tool");
    for (const char *tool : {"GetAgentStatus", "StopAgent", "ReadAgentTranscript", "SendToAgent"})
        QTest::newRow(tool) << tool;
}

void TestParitySubagents::ownership()
{
    QFETCH(QString, tool);
    Kit k;
    // Every refusal must look alike, whatever its cause, so a caller can't tell another's agent
    // from an id that doesn't exist. The message is passed to all four tools, although SendToAgent
    // is the one that needs it.
    const auto refused = [&](const QString &id, const Caller &caller) {
        const ToolResult r
            = k.call(tool, {{"agent_id", id}, {"message", "stop that"}}, caller);
        return r.status == 404 && r.errorCode == QLatin1String("not_found")
            && r.errorMessage == QLatin1String("Agent not found");
    };
    // Another conversation's agent.
    const QString other = k.sessions->create(QStringLiteral("other"));
    const QString theirs = k.runningChild({other, QStringLiteral("other-task")});
    QVERIFY(refused(theirs, k.parentCaller()));
    // A task that is no agent.
    const TaskCreateResult sleeper
        = k.kit.tasks->createTask({QStringLiteral("sleep"), QJsonObject {{"ms", 60000}}, {}, {}});
    QVERIFY(sleeper.ok);
    QVERIFY(refused(sleeper.task.id, k.parentCaller()));
    // The caller's own run, named by a run below it.
    const QString mine = k.runningChild(k.parentCaller());
    // This caller has no conversation, so its identity rests on the task id alone, and that id is
    // the target itself. A run isn't its own descendant and is refused.
    QVERIFY(refused(mine, {QString(), mine}));
    // A conversation id is no agent id.
    if (tool == QLatin1String("ReadAgentTranscript"))
        QVERIFY(refused(other, k.parentCaller()));

    // Nothing was stopped or sent on the way.
    QCOMPARE(int(k.statusOf(theirs)), int(TaskStatus::Running));
    QVERIFY(!k.kit.tasks->getTask(theirs).task.cancelRequested);
    QVERIFY(!k.kit.tasks->getTask(mine).task.cancelRequested);
    QVERIFY(k.kit.ofType(EventTypes::AgentMessage).isEmpty());
    // Its own child it may reach.
    const ToolResult r = k.call(tool, {{"agent_id", mine}, {"message", "hi"}}, k.parentCaller());
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
}

void TestParitySubagents::ownedThroughTheChain()
{
    Kit k;
    // parent → child run (no conversation of its own) → grandchild.
    const QString child = k.runningChild(k.parentCaller());
    // Started with the child's task id and no conversation, so the way up to the parent leads
    // through the task link.
    const QString grandchild = k.runningChild({QString(), child});
    // parent → subagent conversation → an agent started from it.
    const QString sub = k.sessions->createSubagent(k.parent, QStringLiteral("sub"));
    QVERIFY(!sub.isEmpty());
    const QString fromSub = k.runningChild({sub, QStringLiteral("sub-task")});

    for (const QString &id : {grandchild, fromSub}) {
        const ToolResult r = k.call(QStringLiteral("GetAgentStatus"), {{"agent_id", id}},
                                    k.parentCaller());
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
    }
    // Never upwards or sideways.
    QCOMPARE(k.call(QStringLiteral("GetAgentStatus"), {{"agent_id", child}}, {QString(), grandchild})
                 .status,
             404);
    // Sideways: the grandchild hangs below `child`, not below `sub`, and sharing the same top
    // parent doesn't count.
    QCOMPARE(k.call(QStringLiteral("StopAgent"), {{"agent_id", grandchild}}, {sub, QString()}).status,
             404);
    // The parent may stop a run two levels below it, not just read its status.
    const ToolResult stop
        = k.call(QStringLiteral("StopAgent"), {{"agent_id", grandchild}}, k.parentCaller());
    QCOMPARE(stop.status, 200);
}

void TestParitySubagents::userCallsAreNotLimited()
{
    Kit k;
    const QString other = k.sessions->create(QStringLiteral("other"));
    const QString theirs = k.runningChild({other, QStringLiteral("other-task")});
    const TaskCreateResult sleeper
        = k.kit.tasks->createTask({QStringLiteral("sleep"), QJsonObject {{"ms", 60000}}, {}, {}});
    // No caller is passed, so these are the user's calls. They reach another conversation's agent
    // and even the sleep task, which is no agent; both were refused to a model in the ownership
    // test.
    QCOMPARE(k.call(QStringLiteral("GetAgentStatus"), {{"agent_id", theirs}}).status, 200);
    QCOMPARE(k.call(QStringLiteral("GetAgentStatus"), {{"agent_id", sleeper.task.id}}).status, 200);

    // With no conversation bound, the id itself is taken as the conversation.
    const QString ts = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    k.sessions->appendMessage(other, {QStringLiteral("user"), QStringLiteral("hello"), ts,
                                      QString(), QString(), QJsonObject()});
    const ToolResult read = k.call(QStringLiteral("ReadAgentTranscript"), {{"agent_id", other}});
    QCOMPARE(read.status, 200);
    QCOMPARE(read.data.value("conversation_id").toString(), other);
    QCOMPARE(read.data.value("transcript").toString(), QStringLiteral("You: hello"));
    // No task stands behind this id, so the key is left out instead of being sent empty.
    QVERIFY(!read.data.contains("status"));

    const ToolResult stop = k.call(QStringLiteral("StopAgent"), {{"agent_id", theirs}});
    QCOMPARE(stop.status, 200);
    QCOMPARE(stop.data.value("status").toString(), QStringLiteral("running"));
}

// Uses an application object without a GUI, so the tests need no display. Its event loop is what
// qWaitFor and the spies turn while calls are served.
QTEST_GUILESS_MAIN(TestParitySubagents)

#include "tst_parity_subagents.moc"
