/*
 * Checks the life of a task in TaskManager from request to eviction: refusals, replays by key,
 * runs, cancels, listings and the cap on kept tasks. A Setup builds the manager over a workspace
 * fixture and notes the task events of the bus as short text lines, which the tests compare with
 * the stored records. Creation only queues a task; it starts once the event loop turns, so a test
 * that never waits sees queued tasks. Agent tasks end when the test emits the engine's finished
 * signal, while echo, sleep and terminal tasks are awaited through settles().
 */
#include "agent/AgentEngine.h"
#include "agent/PermissionEngine.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "sessions/TaskManager.h"
#include "shell/TerminalExecutor.h"
#include "workspace/WorkspaceService.h"

#include "support/WorkspaceFixture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// An engine that accepts or refuses inputs as a test says; its ends come from the test.
class TestEngine : public AgentEngine
{
public:
    // The engine gets null for all its collaborators, so a test has to emit finished() itself to
    // end an agent task.
    TestEngine() : AgentEngine(nullptr, nullptr, nullptr, nullptr, nullptr) {}
    bool validateInput(const QJsonObject &, QString *code, QString *message) const override
    {
        // An empty code means the input is accepted, and the output arguments are then left
        // untouched.
        if (refuseCode.isEmpty())
            return true;
        // Both output pointers are optional, so each is tested before it is written.
        if (code)
            *code = refuseCode;
        if (message)
            *message = QStringLiteral("refused");
        return false;
    }
    QString refuseCode;
};

// The manager holds pointers to the bus, permissions, executor and engine. It is declared after
// them because members are destroyed in reverse order, which ends the manager first.
struct Setup
{
    TestSupport::WorkspaceFixture ws;
    PermissionEngine permissions{nullptr};
    TerminalExecutor executor{nullptr};
    TestEngine engine;
    std::unique_ptr<TaskManager> tasks;
    QStringList events; // "type status [percent]" of task events, in order

    explicit Setup(bool withEngine = true, bool withWorkspace = true, bool withExecutor = true)
    {
        // A null service stands for a runtime that was not configured. The bus still comes from
        // the fixture, so events are recorded even without a workspace service.
        tasks = std::make_unique<TaskManager>(ws.bus(), &permissions,
                                              withWorkspace ? ws.workspace() : nullptr,
                                              withExecutor ? &executor : nullptr);
        if (withEngine)
            tasks->setAgentEngine(&engine);
        // The direct connection appends the line while the event is being published, so a test can
        // compare the list right after createTask() or cancelTask() without turning the event
        // loop.
        QObject::connect(ws.bus(), &EventBus::eventPublished, ws.bus(), [this](const BusEvent &e) {
            if (!e.type.startsWith(QLatin1String("task.")))
                return;
            QString line = e.type + QLatin1Char(' ') + e.payload.value("status").toString();
            // The percentage is added when the key is present, whatever its value. A progress
            // event with status running and percent 33 becomes "task.progress running 33".
            if (e.payload.contains("percent"))
                line += QLatin1Char(' ') + QString::number(e.payload.value("percent").toInt());
            events << line;
        }, Qt::DirectConnection);
    }

    // A refusal is only printed as a warning and the record is returned anyway. Callers for whom
    // acceptance matters check that the id is not empty.
    TaskRecord create(const QString &type, const QJsonObject &input = {}, const QString &key = {})
    {
        const TaskCreateResult r = tasks->createTask({type, input, QString(), key});
        if (!r.ok)
            qWarning("refused: %s %s", qPrintable(r.errorCode), qPrintable(r.message));
        return r.task;
    }
    // The lookup's ok flag is not consulted, so use this for tasks the manager still keeps.
    TaskStatus status(const QString &id) const { return tasks->getTask(id).task.status; }
    // Turns the event loop until the status matches, for at most 10 seconds. The status is
    // sampled, so a short-lived state can be missed; tests that wait for Running use a long sleep
    // or an agent task, which stay there.
    bool settles(const QString &id, TaskStatus s)
    {
        return QTest::qWaitFor([&] { return status(id) == s; }, 10000);
    }
};

} // namespace

// Needed for TaskStatus to serve as a column type in agentEnds_data().
Q_DECLARE_METATYPE(TaskStatus)

class TstTaskManager : public QObject
{
    Q_OBJECT

private slots:
    // An empty code marks a row that must be accepted. A row with a code but an empty message
    // leaves the message unchecked.
    void creation_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("without"); // "engine", "workspace", "executor" or ""
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QString>("refuse"); // the engine's refusal code
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QJsonObject cmd{{"command", "ls"}};
        // The type is trimmed and lowercased on creation, so " Echo " is stored as "echo".
        QTest::newRow("echo with blanks") << " Echo " << QJsonObject() << "" << false << false << ""
                                          << "" << "";
        QTest::newRow("unknown type") << "shell" << QJsonObject() << "" << false << false << ""
                                      << "unsupported_task_type"
                                      << "Supported types: echo, sleep, terminal, agent";
        QTest::newRow("agent without engine") << "agent" << QJsonObject() << "engine" << false
                                              << false << "" << "agent_unavailable"
                                              << "Agent runtime is not configured";
        QTest::newRow("agent without workspace service")
            << "agent" << QJsonObject() << "workspace" << false << false << ""
            << "agent_unavailable" << "Agent runtime is not configured";
        QTest::newRow("agent with the workspace closed")
            << "agent" << QJsonObject() << "" << true << false << "" << "workspace_required"
            << "Open a workspace before running agent tasks";
        QTest::newRow("agent input refused") << "agent" << QJsonObject() << "" << false << false
                                             << "plan_required" << "plan_required" << "refused";
        QTest::newRow("agent accepted") << "agent" << QJsonObject() << "" << false << false << ""
                                        << "" << "";
        QTest::newRow("terminal without executor")
            << "terminal" << cmd << "executor" << false << true << "" << "terminal_unavailable"
            << "Terminal runtime is not configured";
        // The workspace is open and the executor present, so the missing grant is the one thing
        // left to refuse.
        QTest::newRow("terminal needing an ask")
            << "terminal" << cmd << "" << false << false << "" << "permission_requires_ask"
            << "Permission 'terminal.execute' is not allowed (requires_ask)";
        // Both the grant and the workspace are missing here; the permission code has to win, which
        // pins the order of the two checks.
        QTest::newRow("permission checked before the workspace")
            << "terminal" << cmd << "" << true << false << "" << "permission_requires_ask"
            << "Permission 'terminal.execute' is not allowed (requires_ask)";
        QTest::newRow("terminal with the workspace closed")
            << "terminal" << cmd << "" << true << true << "" << "workspace_required"
            << "Open a workspace before running terminal commands";
        // Two blanks count as no command, so the text must be trimmed before it is tested for
        // emptiness.
        QTest::newRow("blank command") << "terminal" << QJsonObject{{"command", "  "}} << ""
                                       << false << true << "" << "invalid_input"
                                       << "command is required";
        // "@outside" is a placeholder that creation() replaces, since the real directory is known
        // only once the fixture exists.
        QTest::newRow("cwd outside the workspace")
            << "terminal" << QJsonObject{{"command", "ls"}, {"cwd", "@outside"}} << "" << false
            << true << "" << "path_outside_workspace" << "";
        QTest::newRow("terminal accepted") << "terminal" << cmd << "" << false << true << ""
                                           << "" << "";
    }

    void creation()
    {
        QFETCH(QString, type);
        QFETCH(QJsonObject, input);
        QFETCH(QString, without);
        QFETCH(bool, closed);
        QFETCH(bool, granted);
        QFETCH(QString, refuse);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // At most one service is left out per row; an empty value of the column keeps all three.
        Setup s(without != "engine", without != "workspace", without != "executor");
        QVERIFY(s.ws.isValid());
        if (input.value("cwd") == QJsonValue("@outside"))
            input.insert("cwd", s.ws.outsideRoot());
        if (closed)
            s.ws.workspace()->close();
        // The grant has to be made before createTask(), which checks the permission at once and
        // does not wait for the start.
        if (granted)
            QVERIFY(s.permissions.grant("terminal.execute", "session"));
        s.engine.refuseCode = refuse;

        const TaskCreateResult r = s.tasks->createTask({type, input, QString(), QString()});
        QCOMPARE(r.errorCode, code);
        if (!message.isEmpty())
            QCOMPARE(r.message, message);
        QCOMPARE(r.ok, code.isEmpty());
        if (code.isEmpty()) {
            QCOMPARE(r.task.type, type.trimmed().toLower());
            // No event loop has turned since the call, so the single event is the creation and the
            // task is still queued.
            QCOMPARE(s.events, QStringList{"task.created queued"});
            QCOMPARE(s.tasks->stats().total, 1);
        } else {
            // A refused request leaves no trace: neither an event nor a record that would count
            // towards the total.
            QVERIFY(s.events.isEmpty());
            QCOMPARE(s.tasks->stats().total, 0);
        }
    }

    void replay()
    {
        Setup s;
        const TaskRecord first = s.create("sleep", {{"ms", 0}}, "key-1");
        // The same key comes with another type and input. The key alone decides, so the first task
        // is returned and the echo request is dropped.
        const TaskCreateResult again
            = s.tasks->createTask({"echo", {{"other", 1}}, QString(), "key-1"});
        QVERIFY(again.ok);
        QVERIFY(again.replayed);
        QCOMPARE(again.task.id, first.id);
        QCOMPARE(again.task.type, QStringLiteral("sleep"));
        QVERIFY(s.settles(first.id, TaskStatus::Completed));
        // Counting after completion shows that the replay neither announced nor started the task a
        // second time.
        QCOMPARE(s.events.count("task.created queued"), 1);
        QCOMPARE(s.events.count("task.started running"), 1);

        // Once the task is gone the key makes a new one.
        for (int i = 0; i < TaskManager::kMaxTasks; ++i)
            QVERIFY(!s.create("echo").id.isEmpty());
        // The finished sleep and 499 echoes fill the 500 places. The last echo needs one more, and
        // as the loop has not turned, the other echoes are still queued, so the sleep is the one
        // evicted.
        QVERIFY(!s.tasks->getTask(first.id).ok);
        // Room for one more once the echoes have settled.
        QVERIFY(QTest::qWaitFor([&] { return s.tasks->stats().completed == TaskManager::kMaxTasks; },
                                20000));
        // The key must have been forgotten together with its task; otherwise this request would be
        // answered with a record that is gone.
        const TaskCreateResult fresh = s.tasks->createTask({"echo", {}, QString(), "key-1"});
        QVERIFY(fresh.ok);
        QVERIFY(!fresh.replayed);
        QVERIFY(fresh.task.id != first.id);
    }

    void echoRuns()
    {
        Setup s;
        const QJsonObject input{{"a", 1}};
        const TaskRecord t = s.create("echo", input);
        // Creation returns before the task starts, which gives a caller the time to learn the id
        // before the started event arrives.
        QCOMPARE(s.status(t.id), TaskStatus::Queued);
        QCOMPARE(s.events, QStringList{"task.created queued"});
        QVERIFY(s.settles(t.id, TaskStatus::Completed));
        QCOMPARE(s.events, (QStringList{"task.created queued", "task.started running",
                                        "task.completed completed"}));
        // The input comes back whole under "echo", beside a fixed message.
        QCOMPARE(s.tasks->getTask(t.id).task.result,
                 (QJsonObject{{"echo", input}, {"message", "ok"}}));
    }

    void sleepProgress_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QStringList>("progress");
        // Three reports cover the 250 ms, with thirds cut down to whole percents: 100/3 gives 33,
        // 200/3 gives 66, and the last one gives 100.
        QTest::newRow("250 ms") << 250
                                << QStringList{"task.progress running 33", "task.progress running 66",
                                               "task.progress running 100"};
        // Even a sleep of no length reports once, so a listener always sees 100 before the
        // completion.
        QTest::newRow("0 ms") << 0 << QStringList{"task.progress running 100"};
    }

    void sleepProgress()
    {
        QFETCH(int, ms);
        QFETCH(QStringList, progress);
        Setup s;
        const TaskRecord t = s.create("sleep", {{"ms", ms}});
        QVERIFY(s.settles(t.id, TaskStatus::Completed));
        // The whole list is compared, so an extra, missing or reordered report fails as well as a
        // wrong percentage.
        const QStringList expected = QStringList{"task.created queued", "task.started running"}
            + progress + QStringList{"task.completed completed"};
        QCOMPARE(s.events, expected);
        QCOMPARE(s.tasks->getTask(t.id).task.result, (QJsonObject{{"slept", true}, {"percent", 100}}));
    }

    void terminalRunsThroughTheExecutor()
    {
        Setup s;
        // Without the grant the creation would be refused and there would be no task to wait for.
        QVERIFY(s.permissions.grant("terminal.execute", "session"));
        const TaskRecord t = s.create("terminal", {{"command", "exit 0"}});
        QVERIFY(s.settles(t.id, TaskStatus::Completed));
        QCOMPARE(s.events, (QStringList{"task.created queued", "task.started running",
                                        "task.completed completed"}));
        // The default of -1 makes a missing exit code fail the check; a plain toInt() would turn
        // it into 0 and pass.
        QCOMPARE(s.tasks->getTask(t.id).task.result.value("exit_code").toInt(-1), 0);
    }

    void cancelQueued()
    {
        Setup s;
        const TaskRecord t = s.create("echo");
        const TaskActionResult r = s.tasks->cancelTask(t.id);
        QVERIFY(r.ok);
        // A queued task has nothing running to stop, so the cancel settles it within the call.
        QCOMPARE(r.task.status, TaskStatus::Cancelled);
        QVERIFY(r.task.cancelRequested);
        QCOMPARE(s.events, (QStringList{"task.created queued", "task.cancelled cancelled"}));
        // Turning the loop gives a start that was already scheduled its chance to fire; it must
        // find the task cancelled and do nothing.
        QTest::qWait(200);
        QVERIFY(!s.events.contains("task.started running"));
    }

    void cancelRunningSleep()
    {
        Setup s;
        const TaskRecord t = s.create("sleep", {{"ms", 60000}});
        // Without this wait the task would still be queued and the cancel would settle it at once,
        // which is the other case.
        QVERIFY(s.settles(t.id, TaskStatus::Running));
        const TaskActionResult r = s.tasks->cancelTask(t.id);
        QVERIFY(r.ok);
        // For a running task the call only records the request. The status changes later, when the
        // runner notices it, so callers must wait for the cancelled event.
        QCOMPARE(r.task.status, TaskStatus::Running);
        QVERIFY(r.task.cancelRequested);
        // The sleep lasts 60 seconds and the wait 10, so the task cannot get here by simply
        // running out.
        QVERIFY(s.settles(t.id, TaskStatus::Cancelled));
        QCOMPARE(s.events.last(), QStringLiteral("task.cancelled cancelled"));
    }

    void cancelSettledOrUnknown()
    {
        Setup s;
        const TaskRecord t = s.create("echo");
        QVERIFY(s.settles(t.id, TaskStatus::Completed));
        // The whole JSON is kept for comparison, including the update time, so a cancel that
        // merely touched the record would be noticed.
        const QJsonObject before = s.tasks->getTask(t.id).task.toJson();
        const int events = int(s.events.size());
        const TaskActionResult r = s.tasks->cancelTask(t.id);
        // Cancelling a settled task is not an error: it succeeds and hands back the record
        // unchanged, without an event.
        QVERIFY(r.ok);
        QCOMPARE(r.task.toJson(), before);
        QCOMPARE(s.events.size(), events);

        const TaskActionResult unknown = s.tasks->cancelTask("nope");
        QVERIFY(!unknown.ok);
        QCOMPARE(unknown.errorCode, QStringLiteral("task_not_found"));
        QCOMPARE(unknown.message, QStringLiteral("Task not found"));
        QCOMPARE(s.tasks->getTask("nope").errorCode, QStringLiteral("task_not_found"));
    }

    void cancelChildren()
    {
        Setup s;
        // This child has the right parent but is already completed, so it must not be counted
        // among the cancelled ones below.
        const TaskRecord done = s.create("echo", {{"parent_task_id", "p"}});
        QVERIFY(s.settles(done.id, TaskStatus::Completed));
        const TaskRecord a = s.create("sleep", {{"ms", 60000}, {"parent_task_id", " p "}});
        const TaskRecord b = s.create("sleep", {{"ms", 60000}, {"parent_task_id", "p"}});
        const TaskRecord other = s.create("sleep", {{"ms", 60000}, {"parent_task_id", "q"}});
        // A blank parent id matches nothing, which keeps a caller without a parent from cancelling
        // unrelated tasks.
        QCOMPARE(s.tasks->cancelChildrenOf("  "), 0);
        // Blanks around the id are ignored on both sides, so " p" finds the children stored with "
        // p " and "p". That makes 2: the completed echo and the child of q are left out.
        QCOMPARE(s.tasks->cancelChildrenOf(" p"), 2);
        // The sleeps were still queued, as the loop has not turned since their creation, so they
        // are cancelled at once.
        QCOMPARE(s.status(a.id), TaskStatus::Cancelled);
        QCOMPARE(s.status(b.id), TaskStatus::Cancelled);
        QCOMPARE(s.status(other.id), TaskStatus::Queued);
    }

    void lists()
    {
        Setup s;
        QStringList ids;
        for (int i = 0; i < 5; ++i)
            ids << s.create("echo").id;
        // A limit of zero or less gives an empty list; it does not mean "no limit".
        QVERIFY(s.tasks->listTasks(0).isEmpty());
        QVERIFY(s.tasks->listTasks(-1).isEmpty());
        const QList<TaskRecord> last = s.tasks->listTasks(3);
        QCOMPARE(last.size(), 3);
        // The newest task comes first, so of five tasks a limit of 3 returns those at 4, 3 and 2.
        QCOMPARE(last.at(0).id, ids.at(4));
        QCOMPARE(last.at(1).id, ids.at(3));
        QCOMPARE(last.at(2).id, ids.at(2));
        QCOMPARE(s.tasks->listTasks(50).size(), 5);
    }

    void agentEnds_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("cancelFirst");
        QTest::addColumn<TaskStatus>("status");
        QTest::addColumn<QString>("taskError");
        const QJsonObject text{{"final_text", "done"}};
        QTest::newRow("success") << true << text << "" << false << TaskStatus::Completed << "";
        QTest::newRow("failure with a text")
            << false << text << "model down" << false << TaskStatus::Failed << "model down";
        // A failed task always needs some error text, so a default is filled in when the engine
        // gives none.
        QTest::newRow("failure without a text")
            << false << text << "" << false << TaskStatus::Failed << "Agent failed";
        // A cancel may show in the result's error code, in its cancelled flag even when ok is
        // true, or in an earlier request. In all three the task ends as cancelled and its error
        // stays empty, even if the engine sent a text.
        QTest::newRow("cancelled by the provider")
            << false << QJsonObject{{"error_code", "cancelled"}} << "Agent cancelled" << false
            << TaskStatus::Cancelled << "";
        QTest::newRow("result marked cancelled")
            << true << QJsonObject{{"cancelled", true}} << "" << false << TaskStatus::Cancelled << "";
        QTest::newRow("cancel requested") << true << text << "" << true << TaskStatus::Cancelled
                                          << "";
    }

    void agentEnds()
    {
        QFETCH(bool, ok);
        QFETCH(QJsonObject, result);
        QFETCH(QString, error);
        QFETCH(bool, cancelFirst);
        QFETCH(TaskStatus, status);
        QFETCH(QString, taskError);
        Setup s;
        const TaskRecord t = s.create("agent", {{"prompt", "hi"}});
        // The task must have been handed to the engine before the test plays the engine's end.
        QVERIFY(s.settles(t.id, TaskStatus::Running));
        if (cancelFirst) {
            const TaskActionResult r = s.tasks->cancelTask(t.id);
            QCOMPARE(r.task.status, TaskStatus::Running);
        }
        // The record is read right after the emit without turning the loop, so the manager has to
        // handle the signal within it.
        emit s.engine.finished(t.id, ok, result, error);
        TaskRecord now = s.tasks->getTask(t.id).task;
        QCOMPARE(now.status, status);
        QCOMPARE(now.error, taskError);
        // The engine's result is stored as it came, for failures and cancels too.
        QCOMPARE(now.result, result);

        // A late second end changes nothing.
        const int events = int(s.events.size());
        // The opposite outcome with another result and error is sent, so any overwriting of the
        // settled record would show.
        emit s.engine.finished(t.id, !ok, QJsonObject{{"x", 1}}, "late");
        QCOMPARE(s.tasks->getTask(t.id).task.toJson(), now.toJson());
        QCOMPARE(s.events.size(), events);
    }

    void secretsStayOutOfTheJson()
    {
        Setup s;
        QVERIFY(s.permissions.grant("terminal.execute", "session"));
        const QJsonObject input{{"command", "deploy"},
                                {"env", QJsonObject{{"TOKEN", "s3cret-env"}}},
                                {"stdin", "s3cret-stdin"}};
        // The loop is not turned in this test, so the task is still queued when its record is
        // read.
        const TaskRecord t = s.create("terminal", input);
        const TaskRecord stored = s.tasks->getTask(t.id).task;
        const QByteArray text = QJsonDocument(stored.toJson()).toJson();
        // One mark stands for the TOKEN value and one for stdin; the command itself is not hidden.
        QCOMPARE(text.count("[redacted]"), 2);
        QVERIFY(!text.contains("s3cret"));
        // Redaction applies to the JSON form alone. The stored input must stay whole, since the
        // command still needs its environment and stdin.
        QCOMPARE(stored.input, input);
    }

    void onlySettledTasksAreEvicted()
    {
        Setup s;
        QStringList ids;
        for (int i = 0; i < TaskManager::kMaxTasks; ++i) {
            const TaskRecord t = s.create("sleep", {{"ms", 60000}});
            QVERIFY(!t.id.isEmpty());
            ids << t.id;
        }
        const int events = int(s.events.size());
        // All 500 places hold unfinished sleeps, so nothing may be evicted and the newcomer is
        // refused, silently on the bus.
        const TaskCreateResult full = s.tasks->createTask({"echo", {}, QString(), QString()});
        QVERIFY(!full.ok);
        QCOMPARE(full.errorCode, QStringLiteral("task_limit_reached"));
        QCOMPARE(full.message, QStringLiteral("Too many tasks are still running (max 500)"));
        QCOMPARE(s.events.size(), events);
        QVERIFY(s.tasks->getTask(ids.first()).ok);

        // Cancelling a queued task settles it immediately, which makes this the only record that
        // may go.
        QVERIFY(s.tasks->cancelTask(ids.at(10)).ok);
        QVERIFY(s.tasks->createTask({"echo", {}, QString(), QString()}).ok);
        // The choice follows the state, not just the age: the older task at 0 is unfinished and
        // stays, while the one at 10 makes room. The total therefore remains 500.
        QVERIFY(!s.tasks->getTask(ids.at(10)).ok);
        QVERIFY(s.tasks->getTask(ids.first()).ok);
        QVERIFY(s.tasks->getTask(ids.at(11)).ok);
        QCOMPARE(s.tasks->stats().total, TaskManager::kMaxTasks);
    }
};

// Timers and child processes need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TstTaskManager)
#include "tst_taskmanager.moc"
