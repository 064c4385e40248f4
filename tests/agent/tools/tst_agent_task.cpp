// The Task tool over a real task manager, agent engine and session service bound to a
// temporary workspace. The child runs are real cloud runs aimed at a closed loopback port,
// so they fail on their own; calls run on a worker while this thread serves the hop.
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"

#include "agent/AgentEngine.h"
#include "agent/PermissionEngine.h"
#include "agent/SubagentPrompts.h"
#include "agent/tools/AgentTaskTool.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationRecord.h"
#include "sessions/TaskManager.h"
#include "workspace/WorkspaceService.h"

#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>

namespace {

// Upper limit in milliseconds for the waits below. The condition waits return as soon as they
// hold, so the full 20 seconds is spent only when something hangs.
constexpr int kBoundMs = 20000;

// Owns the whole service stack for one test. Member order matters: the fixture supplies the bus
// and workspace, permissions takes that bus, and tasks takes the address of permissions, so each
// must be declared before its user and is destroyed after it.
struct Kit
{
    FsTestSettings settings;
    TestSupport::WorkspaceFixture fixture;
    PermissionEngine permissions {fixture.bus()};
    TaskManager tasks {fixture.bus(), &permissions, fixture.workspace(), nullptr};
    // Engine and sessions are held by pointer so that they can be built after the settings are
    // filled in, and destroyed in a chosen order while tasks is still alive.
    std::unique_ptr<AgentEngine> engine;
    std::unique_ptr<AgentSessionService> sessions;
    // Id of the conversation made at the end of the constructor; withLinks() passes it as the
    // calling conversation.
    QString parent;
    // Child conversation -> the task bound to it, as seen when it was bound.
    QHash<QString, QString> bound;
    // Gets one entry per sessionCreated or taskUpdated signal handled, so an empty list means that
    // no conversation or task was announced since it was last cleared.
    QList<QThread *> createdOn;

    // The engine and the task manager refer to each other: the engine takes &tasks when built, and
    // the manager gets the engine afterwards through setAgentEngine(). Sessions come last because
    // they need the manager.
    Kit()
    {
        settings->setAccessToken(QStringLiteral("dummy-token"));
        settings->setCustomApiBaseUrlEnabled(true);
        settings->setApiBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        engine = std::make_unique<AgentEngine>(fixture.bus(), nullptr, &tasks,
                                               settings.operator->(), &permissions);
        engine->setWorkspace(fixture.workspace());
        tasks.setAgentEngine(engine.get());
        sessions = std::make_unique<AgentSessionService>(fixture.bus(), &tasks);
        // The spy has to be connected before bindWorkspace(), since it records only signals
        // emitted after it exists. Its wait() serves events, so the load can finish before the
        // parent conversation is created.
        QSignalSpy loaded(sessions.get(), &AgentSessionService::sessionsLoadFinished);
        sessions->bindWorkspace(fixture.workspace());
        loaded.wait(kBoundMs);
        AgentSessionService *s = sessions.get();
        // Records the task id while the service still reports one. Child runs fail quickly, so
        // asking runningTaskId() after the call could come too late; an empty answer is skipped
        // and does not overwrite the id already stored.
        QObject::connect(s, &AgentSessionService::sessionChanged, s, [this, s](const QString &id) {
            const QString task = s->runningTaskId(id);
            if (!task.isEmpty())
                bound.insert(id, task);
        });
        QObject::connect(s, &AgentSessionService::sessionCreated, s,
                         [this] { createdOn.append(QThread::currentThread()); });
        QObject::connect(&tasks, &TaskManager::taskUpdated, &tasks,
                         [this] { createdOn.append(QThread::currentThread()); });
        parent = sessions->create(QStringLiteral("parent"));
        // Creating the parent can itself add an entry, so the list is emptied here and tests see
        // only what their own calls cause.
        createdOn.clear();
    }
    // Stops all work before taking the services apart, so that no run is still using the engine or
    // the sessions when they go.
    ~Kit()
    {
        // There is no filter on status here: finished tasks are passed to cancelTask() as well,
        // and the wait below looks only at Queued and Running.
        for (const TaskRecord &task : tasks.listTasks(TaskManager::kMaxTasks))
            tasks.cancelTask(task.id);
        (void)QTest::qWaitFor([this] {
            // The list is read again on each poll to see current statuses. The wait's result is
            // dropped, so a task that will not stop delays teardown by at most kBoundMs.
            for (const TaskRecord &task : tasks.listTasks(TaskManager::kMaxTasks))
                if (task.status == TaskStatus::Queued || task.status == TaskStatus::Running)
                    return false;
            return true;
        }, kBoundMs);
        // Sessions go first because they were given &tasks. The manager then lets go of the engine
        // before the engine is deleted; otherwise it would keep a dangling pointer until its own
        // destruction, which comes after this body.
        sessions.reset();
        tasks.setAgentEngine(nullptr);
        engine.reset();
    }

    // Adds the caller's identity under underscore keys. The tool is expected to store them in the
    // child task's input under other names: _tool_call_id "call-1" comes back as
    // parent_tool_call_id "call-1".
    QJsonObject withLinks(QJsonObject arguments) const
    {
        arguments.insert("_conversation_id", parent);
        arguments.insert("_task_id", "parent-task");
        arguments.insert("_tool_call_id", "call-1");
        return arguments;
    }

    // On a worker while this thread serves events.
    ToolResult call(AgentTaskTool &tool, const QJsonObject &arguments,
                    const ToolExecutionContext &context = ToolExecutionContext())
    {
        // The tool is captured by reference and must outlive the run, which holds because this
        // method does not return before the future is finished. Arguments and context are copied
        // into the worker's lambda.
        QFuture<ToolResult> future = QtConcurrent::run(
            [&tool, arguments, context] { return tool.execute(arguments, context); });
        // Polls with qWaitFor instead of blocking on the future: a blocked thread could not serve
        // the hop the worker is waiting for. On a timeout the process aborts, because returning
        // would leave the worker with a reference to a dead tool.
        if (!QTest::qWaitFor([&] { return future.isFinished(); }, kBoundMs))
            qFatal("the Task call did not return");
        return future.result();
    }
    // Builds a tool over this kit's own services. Tests that need a missing service build their
    // own tool and use the other overload.
    ToolResult call(const QJsonObject &arguments)
    {
        AgentTaskTool tool(&tasks, fixture.workspace(), sessions.get());
        return call(tool, arguments);
    }

    // Reads the input back from the manager, which shows what the tool handed to createTask()
    // rather than what it reported to its caller.
    QJsonObject inputOf(const QString &taskId) const { return tasks.getTask(taskId).task.input; }
    // Cast to int so that both sides of a QCOMPARE have the same type.
    int sessionCount() const { return int(sessions->sessions().size()); }
    int taskCount() const { return int(tasks.listTasks(TaskManager::kMaxTasks).size()); }

    // Starts a 60000 ms sleep, three times kBoundMs, so it does not end by itself during a single
    // wait. It returns only once the task is Running, and ~Kit() cancels it if the test has not.
    QString sleeper()
    {
        const TaskCreateResult r
            = tasks.createTask({QStringLiteral("sleep"), QJsonObject {{"ms", 60000}}, {}, {}});
        if (!QTest::qWaitFor(
                [&] { return tasks.getTask(r.task.id).task.status == TaskStatus::Running; }, kBoundMs))
            qFatal("the sleep task did not start");
        return r.task.id;
    }
};

// QCOMPARE on string lists depends on order, so the keys are sorted to line up with kResultKeys.
QStringList keysOf(const QJsonObject &o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

// Must stay in alphabetical order, and is compared as an exact set: an added or missing result key
// fails the test. It describes a call without resume; a resumed call also carries resume_agent_id,
// which interrupt() checks.
const QStringList kResultKeys {"accepted", "agent_id", "background", "child_conversation_id",
                               "conversation_id", "custom_agent", "description", "environment",
                               "subagent_type", "task_id", "tools_override"};

} // namespace

// QtTest runs each private slot as a test, and a slot with a matching _data slot once per row.
// Each test builds its own Kit, so no tasks, conversations or preferences carry over between rows.
class TestAgentTask : public QObject
{
    Q_OBJECT

private slots:
    void foregroundAndBackground_data();
    void foregroundAndBackground();
    void profiles_data();
    void profiles();
    void environment_data();
    void environment();
    void titles_data();
    void titles();
    void modelArgumentBeatsPreference();
    void interrupt_data();
    void interrupt();
    void refusals();
    void creationRunsOnTheOwnerThread();
    void droppedHopCreatesNothing();
    void noWorkspaceLeavesNoConversation();
    void refusedTaskRemovesItsChild();
};

void TestAgentTask::foregroundAndBackground_data()
{
    QTest::addColumn<bool>("background");
    QTest::newRow("foreground") << false;
    QTest::newRow("background") << true;
}

void TestAgentTask::foregroundAndBackground()
{
    QFETCH(bool, background);
    Kit kit;
    QVERIFY(kit.fixture.isValid());
    // The blanks around the prompt are deliberate: the seed message checked below must keep them.
    const ToolResult r = kit.call(kit.withLinks({{"prompt", "  find the auth code "},
                                                 {"description", "explore auth"},
                                                 {"subagent_type", "explore"},
                                                 {"run_in_background", background}}));
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    // A foreground call gets 202 too, as the tool only starts the child and does not wait for its
    // outcome. What differs is awaited_by_parent in the task input.
    QCOMPARE(r.status, 202);
    QCOMPARE(keysOf(r.data), kResultKeys);
    const QString task = r.data.value("task_id").toString();
    const QString child = r.data.value("child_conversation_id").toString();
    QVERIFY(!task.isEmpty() && !child.isEmpty());
    // Two pairs of keys carry the same value: agent_id repeats the task id, and conversation_id
    // repeats the child's conversation, not the parent's.
    QCOMPARE(r.data.value("agent_id").toString(), task);
    QCOMPARE(r.data.value("conversation_id").toString(), child);
    QCOMPARE(r.data.value("accepted"), QJsonValue(true));
    QCOMPARE(r.data.value("background"), QJsonValue(background));
    QCOMPARE(r.data.value("environment").toString(), QStringLiteral("local"));
    QCOMPARE(r.data.value("description").toString(), QStringLiteral("explore auth"));

    const QJsonObject input = kit.inputOf(task);
    QCOMPARE(input.value("is_subagent"), QJsonValue(true));
    QCOMPARE(input.value("provider").toString(), QStringLiteral("vorlix"));
    QCOMPARE(input.value("parent_conversation_id").toString(), kit.parent);
    QCOMPARE(input.value("parent_task_id").toString(), QStringLiteral("parent-task"));
    QCOMPARE(input.value("parent_tool_call_id").toString(), QStringLiteral("call-1"));
    QCOMPARE(input.value("conversation_id").toString(), child);
    QCOMPARE(input.value("run_in_background"), QJsonValue(background));
    // For a background run the key must be absent, not present with the value false.
    QCOMPARE(input.contains("awaited_by_parent"), !background);
    if (!background)
        QCOMPARE(input.value("awaited_by_parent"), QJsonValue(true));

    const ConversationRecord *record = kit.sessions->session(child);
    QVERIFY(record);
    QVERIFY(record->isSubagent);
    QCOMPARE(record->parentConversationId, kit.parent);
    // Only user messages are collected, so whatever other roles the failing run may add to the
    // conversation does not affect the count of one.
    QList<ChatHistoryMessage> users;
    for (const ChatHistoryMessage &m : record->messages)
        if (m.role == QLatin1String("user"))
            users.append(m);
    QCOMPARE(users.size(), 1);
    QCOMPARE(users.first().content, QStringLiteral("  find the auth code "));
    QCOMPARE(users.first().extra.value("subagent_seed"), QJsonValue(true));
    QCOMPARE(users.first().extra.value("subagent_type").toString(), QStringLiteral("explore"));
    QCOMPARE(users.first().extra.value("description").toString(), QStringLiteral("explore auth"));
    QVERIFY(QDateTime::fromString(users.first().ts, Qt::ISODateWithMs).isValid());
    // Uses the id captured at signal time, because the run may already have ended and the
    // conversation may no longer report a running task.
    QCOMPARE(kit.bound.value(child), task);
}

void TestAgentTask::profiles_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("explore") << "explore";
    QTest::newRow("debug") << "debug";
}

// Expected values come from the profile itself, so edits to its tools or texts need no change
// here, except for explore's limit of 12 iterations, which is fixed below.
void TestAgentTask::profiles()
{
    QFETCH(QString, type);
    Kit kit;
    const SubagentPrompts::Profile profile = SubagentPrompts::profileFor(type, kit.fixture.root());
    const ToolResult r = kit.call({{"prompt", "look"}, {"description", ""}, {"subagent_type", type}});
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    const QJsonObject input = kit.inputOf(r.data.value("task_id").toString());
    const QJsonArray tools = QJsonArray::fromStringList(profile.tools);
    QCOMPARE(r.data.value("tools_override").toArray(), tools);
    QCOMPARE(input.value("max_iterations").toInt(), profile.maxIterations);
    QCOMPARE(input.value("subagent_type").toString(), profile.name);
    // With an empty description the task input falls back to the profile's text, while the result
    // still echoes the caller's empty string.
    QCOMPARE(input.value("description").toString(), profile.description);
    QCOMPARE(r.data.value("description").toString(), QString());
    // This call goes without withLinks(), so the parent key must be left out altogether.
    QVERIFY(!input.contains("parent_conversation_id"));
    if (type == "explore") {
        QCOMPARE(input.value("max_iterations").toInt(), 12);
        QVERIFY(!tools.isEmpty());
        // The tool list limits the task only for explore. For debug, tools_override in the result
        // still equals the profile's list, but allowed_tools must not appear in the input.
        QCOMPARE(input.value("allowed_tools").toArray(), tools);
        QVERIFY(!profile.systemReminder.trimmed().isEmpty());
        QCOMPARE(input.value("prompt").toString(),
                 profile.systemReminder + QStringLiteral("\n\nlook"));
    } else {
        QVERIFY(!input.contains("allowed_tools"));
    }
}

// An empty paragraph means that no policy text may appear in the prompt, and an empty model means
// that the input has no model key. The preference column is the stored default environment.
void TestAgentTask::environment_data()
{
    QTest::addColumn<QJsonValue>("environment");
    QTest::addColumn<QString>("preference");
    QTest::addColumn<QString>("paragraph");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("reported");
    const QString cloud = QStringLiteral("Environment policy: cloud. Preferred repo: acme/app. Base "
                                         "branch: develop. Network mode: allowlist_only.");
    // The argument beats the "local" preference and its case is ignored: "CLOUD" is reported as
    // "cloud".
    QTest::newRow("upper-case cloud") << QJsonValue("CLOUD") << "local" << cloud << "cloud-model"
                                      << "cloud";
    // The blanks are trimmed, and the "cloud" preference does not win over an explicit argument.
    QTest::newRow("local") << QJsonValue(" local ") << "cloud" << "" << "" << "local";
    QTest::newRow("absent takes the preference") << QJsonValue() << "cloud" << cloud
                                                 << "cloud-model" << "cloud";
    // The policy paragraph is added here as well, but cloud_default_model is not applied: that
    // happens only when the environment is cloud.
    QTest::newRow("last used gets the paragraph")
        << QJsonValue("last_used") << "local"
        << "Environment policy: last_used. Preferred repo: acme/app. Base branch: develop. "
           "Network mode: allowlist_only."
        << "" << "last_used";
}

void TestAgentTask::environment()
{
    QFETCH(QJsonValue, environment);
    QFETCH(QString, preference);
    QFETCH(QString, paragraph);
    QFETCH(QString, model);
    QFETCH(QString, reported);
    Kit kit;
    // The cloud preferences are set for all rows, so a missing paragraph or model in the local row
    // is due to the environment and not to missing settings.
    kit.settings->setPreference("default_agent_environment", preference);
    kit.settings->setPreference("cloud_default_model", "cloud-model");
    kit.settings->setPreference("cloud_default_repo", "acme/app");
    kit.settings->setPreference("cloud_base_branch", "develop");
    kit.settings->setPreference("cloud_network_mode", "allowlist_only");
    QJsonObject arguments {{"prompt", "go"}, {"description", "d"}, {"subagent_type", "debug"}};
    if (!environment.isUndefined())
        arguments.insert("environment", environment);
    const ToolResult r = kit.call(arguments);
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    QCOMPARE(r.data.value("environment").toString(), reported);
    const QJsonObject input = kit.inputOf(r.data.value("task_id").toString());
    const QString prompt = input.value("prompt").toString();
    if (paragraph.isEmpty())
        QVERIFY2(!prompt.contains("Environment policy"), qPrintable(prompt));
    else
        QVERIFY2(prompt.startsWith(paragraph + "\n\n"), qPrintable(prompt));
    // Checked separately because reading a missing key also gives an empty string, so the next
    // comparison alone could not tell an absent model from an empty one.
    QCOMPARE(input.contains("model"), !model.isEmpty());
    QCOMPARE(input.value("model").toString(), model);
}

// The title is the trimmed description if that already names the type in any case, as "Explore
// auth" does for explore. Otherwise the type is put in front, giving "explore · find auth", and an
// empty description gives a generic title.
void TestAgentTask::titles_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("title");
    QTest::newRow("empty") << "" << "Subagent · explore";
    QTest::newRow("names the type") << "  Explore auth " << "Explore auth";
    QTest::newRow("does not") << "find auth" << "explore · find auth";
}

void TestAgentTask::titles()
{
    QFETCH(QString, description);
    QFETCH(QString, title);
    Kit kit;
    const ToolResult r
        = kit.call({{"prompt", "go"}, {"description", description}, {"subagent_type", "explore"}});
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    const ConversationRecord *child
        = kit.sessions->session(r.data.value("child_conversation_id").toString());
    QVERIFY(child);
    QCOMPARE(child->title, title);
    // Trimming applies to the title only; the result returns the description with its blanks.
    QCOMPARE(r.data.value("description").toString(), description);
}

// What counts is whether the key is present, not whether it has text: model "" is stored as an
// empty string, and "pref-model" is used only when the second call leaves the key out.
void TestAgentTask::modelArgumentBeatsPreference()
{
    Kit kit;
    kit.settings->setPreference("subagent_model", "pref-model");
    ToolResult r = kit.call({{"prompt", "go"}, {"description", "d"}, {"subagent_type", "debug"},
                             {"model", ""}});
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    QJsonObject input = kit.inputOf(r.data.value("task_id").toString());
    QVERIFY(input.contains("model"));
    QCOMPARE(input.value("model"), QJsonValue(QString()));

    r = kit.call({{"prompt", "go"}, {"description", "d"}, {"subagent_type", "debug"}});
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    input = kit.inputOf(r.data.value("task_id").toString());
    QCOMPARE(input.value("model").toString(), QStringLiteral("pref-model"));
}

// The words "completed" and "running" choose a task whose real id the test sends, while "self" is
// sent as it stands. The after column is the status expected of the watched task.
void TestAgentTask::interrupt_data()
{
    QTest::addColumn<QString>("resume");
    QTest::addColumn<TaskStatus>("after");
    QTest::newRow("self") << "self" << TaskStatus::Running;
    QTest::newRow("completed") << "completed" << TaskStatus::Completed;
    QTest::newRow("running") << "running" << TaskStatus::Cancelled;
}

void TestAgentTask::interrupt()
{
    QFETCH(QString, resume);
    QFETCH(TaskStatus, after);
    Kit kit;
    const QString sleeper = kit.sleeper();
    QString target = resume;
    if (resume == "completed") {
        const TaskCreateResult echo
            = kit.tasks.createTask({QStringLiteral("echo"), QJsonObject {{"text", "hi"}}, {}, {}});
        QTRY_COMPARE_WITH_TIMEOUT(kit.tasks.getTask(echo.task.id).task.status,
                                  TaskStatus::Completed, kBoundMs);
        target = echo.task.id;
    } else if (resume == "running") {
        target = sleeper;
    }
    // The blanks around the target check that it is trimmed: both the result and the task input
    // must hold the bare id.
    const ToolResult r = kit.call({{"prompt", "go"}, {"description", "d"}, {"subagent_type", "debug"},
                                   {"resume", " " + target + " "}, {"interrupt", true}});
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    QCOMPARE(r.data.value("resume_agent_id").toString(), target);
    QCOMPARE(kit.inputOf(r.data.value("task_id").toString()).value("resume_agent_id").toString(),
             target);
    // The completed row watches the finished echo task, which must stay Completed despite the
    // interrupt. The other two rows watch the sleeper.
    const QString watched = resume == "completed" ? target : sleeper;
    QTRY_COMPARE_WITH_TIMEOUT(kit.tasks.getTask(watched).task.status, after, kBoundMs);
    // An interrupt may stop only the task it names, so the sleeper has to survive when it is not
    // the target.
    if (resume != "running")
        QCOMPARE(kit.tasks.getTask(sleeper).task.status, TaskStatus::Running);
}

void TestAgentTask::refusals()
{
    Kit kit;
    // The parent conversation already exists, so the test compares with a starting count instead
    // of zero.
    const int sessions = kit.sessionCount();
    // A prompt of blanks only counts as missing, and is refused before a child conversation or
    // task is made.
    ToolResult r = kit.call({{"prompt", "   "}, {"description", "d"}, {"subagent_type", "explore"}});
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorCode, QStringLiteral("invalid_input"));
    QCOMPARE(r.errorMessage, QStringLiteral("prompt is required"));
    QCOMPARE(kit.sessionCount(), sessions);
    QCOMPARE(kit.taskCount(), 0);

    // Only the manager is null here; workspace, sessions and arguments are all valid, so the
    // refusal can come from nothing else.
    AgentTaskTool lone(nullptr, kit.fixture.workspace(), kit.sessions.get());
    r = kit.call(lone, {{"prompt", "go"}, {"description", "d"}, {"subagent_type", "explore"}});
    QCOMPARE(r.status, 500);
    QCOMPARE(r.errorCode, QStringLiteral("tasks_unavailable"));
    QCOMPARE(r.errorMessage, QStringLiteral("Task manager missing"));
    QCOMPARE(kit.sessionCount(), sessions);
}

void TestAgentTask::creationRunsOnTheOwnerThread()
{
    Kit kit;
    const ToolResult r = kit.call({{"prompt", "go"}, {"description", "d"}, {"subagent_type", "debug"}});
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    // Checked first because the loop below would pass on an empty list. The bound is a minimum,
    // since taskUpdated can fire more than once for a task.
    QVERIFY(kit.createdOn.size() >= 2);
    for (QThread *thread : kit.createdOn)
        QCOMPARE(thread, QThread::currentThread());
}

void TestAgentTask::droppedHopCreatesNothing()
{
    Kit kit;
    const int sessions = kit.sessionCount();
    AgentTaskTool tool(&kit.tasks, kit.fixture.workspace(), kit.sessions.get());
    ToolExecutionContext context;
    // The deadline is an absolute time in epoch milliseconds, here 300 ms ahead, so the worker
    // gives up long before the loop below runs out at 2000 × 10 ms = 20 s.
    context.deadlineMs = QDateTime::currentMSecsSinceEpoch() + 300;
    QFuture<ToolResult> future = QtConcurrent::run([&tool, context] {
        return tool.execute({{"prompt", "go"}, {"description", "d"}, {"subagent_type", "debug"}},
                            context);
    });
    // This thread owns both services and serves nothing until the call is over (waiting on
    // the future itself could run the call here).
    for (int i = 0; i < 2000 && !future.isFinished(); ++i)
        QThread::msleep(10);
    QVERIFY(future.isFinished());
    const ToolResult r = future.result();
    QCOMPARE(r.status, 500);
    QCOMPARE(r.errorCode, QStringLiteral("tasks_unavailable"));
    QCOMPARE(r.errorMessage, QStringLiteral("Task manager did not respond"));
    // Serves events again, so a hop still queued from the abandoned call gets its chance to run.
    // It must then do nothing, which the counts and the empty createdOn confirm.
    QTest::qWait(100);
    QCOMPARE(kit.sessionCount(), sessions);
    QCOMPARE(kit.taskCount(), 0);
    QVERIFY(kit.createdOn.isEmpty());
}

void TestAgentTask::noWorkspaceLeavesNoConversation()
{
    Kit kit;
    // First case: no workspace object at all. The second case below has the object, but it is
    // closed; both must give workspace_required.
    AgentTaskTool none(&kit.tasks, nullptr, kit.sessions.get());
    const int sessions = kit.sessionCount();
    ToolResult r = kit.call(none, {{"prompt", "go"}, {"description", "d"}, {"subagent_type", "debug"}});
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorCode, QStringLiteral("workspace_required"));
    QCOMPARE(r.errorMessage, QStringLiteral("Open a workspace before running agent tasks"));
    QCOMPARE(kit.sessionCount(), sessions);

    kit.fixture.workspace()->close();
    // Drops anything recorded so far, so the check at the end covers the second call alone.
    kit.createdOn.clear();
    r = kit.call({{"prompt", "go"}, {"description", "d"}, {"subagent_type", "debug"}});
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorCode, QStringLiteral("workspace_required"));
    // Neither a conversation nor a task was made.
    QVERIFY(kit.createdOn.isEmpty());
    QCOMPARE(kit.taskCount(), 0);
}

void TestAgentTask::refusedTaskRemovesItsChild()
{
    Kit kit;
    // Without an engine the manager refuses the task, but only after the tool has created the
    // child conversation, so the tool has to undo that step.
    kit.tasks.setAgentEngine(nullptr);
    const int sessions = kit.sessionCount();
    QSignalSpy removed(kit.sessions.get(), &AgentSessionService::sessionRemoved);
    const ToolResult r = kit.call(kit.withLinks({{"prompt", "go"}, {"description", "d"},
                                                 {"subagent_type", "debug"}}));
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorCode, QStringLiteral("agent_unavailable"));
    QCOMPARE(r.errorMessage, QStringLiteral("Agent runtime is not configured"));
    // One removal shows that a child was really created and then taken back; the unchanged count
    // alone would also fit a call that made none.
    QCOMPARE(removed.size(), 1);
    QCOMPARE(kit.sessionCount(), sessions);
    // The signal's first argument is the removed conversation's id, which must no longer resolve
    // to a record.
    QVERIFY(!kit.sessions->session(removed.first().first().toString()));
    QCOMPARE(kit.taskCount(), 0);
    kit.tasks.setAgentEngine(kit.engine.get());
}

// Provides a QCoreApplication, and so an event loop for the waits and queued calls, without
// needing a display. The .moc include that follows is required because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAgentTask)
#include "tst_agent_task.moc"
