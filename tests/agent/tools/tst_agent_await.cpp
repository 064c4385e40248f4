// The Await tool: sleeping, status checks, waits on tasks of a real task manager and on
// real bash sessions, patterns, Stop, and the task manager reached through its thread.
#include "agent/tools/AgentShellRig.h"

#include "agent/tools/AgentAwaitTool.h"

#include <QThread>
#include <QtTest>

using AgentShellTest::Rig;

namespace {

// Gives an empty string when the data holds no wake_reason, so a comparison with an expected
// reason fails cleanly.
QString wakeOf(const ToolResult &result)
{
    return result.data.value(QStringLiteral("wake_reason")).toString();
}

// Returns an empty id when the manager turns the request down, so callers check for that before
// they use the id.
QString createTask(TaskManager &tasks, const QString &type, const QJsonObject &input)
{
    TaskCreateRequest request;
    request.type = type;
    request.input = input;
    const TaskCreateResult created = tasks.createTask(request);
    return created.ok ? created.task.id : QString();
}

// Asks the manager anew on each call, which lets the QTRY macros poll it while they serve events.
TaskStatus statusOf(TaskManager &tasks, const QString &id)
{
    return tasks.getTask(id).task.status;
}

} // namespace

// Every test builds its own Rig, so no task, session or recorded event passes from one test to the
// next.
class TestAgentAwait : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sleepsAndRefuses();
    void shellWaits();
    void taskWaits();
    void taskManagerThatDoesNotAnswer();
    void stopEndsTheWait();
};

void TestAgentAwait::initTestCase()
{
    // Qt Test skips the test functions when initTestCase fails, so without a usable bash none of
    // them runs.
    QVERIFY(ShellTest::useBash());
}

void TestAgentAwait::sleepsAndRefuses()
{
    Rig rig;
    // Without an id the tool just sleeps: 300 ms pass, and the call ends as complete.
    std::optional<ToolResult> r = rig.invoke(QStringLiteral("Await"), {{"block_until_ms", 300}});
    // Checked before each use because the optional may be empty, and dereferencing it then is
    // undefined.
    QVERIFY(r);
    QVERIFY2(r->ok, qPrintable(r->errorMessage));
    QCOMPARE(wakeOf(*r), QStringLiteral("sleep_complete"));
    QVERIFY(r->data.value("complete").toBool());

    // Zero is refused only for want of an id; taskWaits passes zero with an id and gets a status
    // check.
    r = rig.invoke(QStringLiteral("Await"), {{"block_until_ms", 0}});
    QVERIFY(r);
    QCOMPARE(r->status, 400);
    QCOMPARE(r->errorCode, QStringLiteral("invalid_input"));
    QCOMPARE(r->errorMessage,
             QStringLiteral("Must pass a task id or wait for a nonzero duration."));

    r = rig.invoke(QStringLiteral("Await"), {{"task_id", "no-such-id"}, {"block_until_ms", 100}});
    QVERIFY(r);
    QCOMPARE(r->status, 404);
    QCOMPARE(r->errorCode, QStringLiteral("not_found"));
    QCOMPARE(r->errorMessage, QStringLiteral("No shell/task with that id"));

    // Built by hand with three null pointers, past the registry. The call names no id and only
    // wants to sleep 10 ms, yet it is refused: the session service is required even for a plain
    // sleep.
    AgentAwaitTool lone(nullptr, nullptr, nullptr);
    const ToolResult none = lone.execute({{"block_until_ms", 10}}, ToolExecutionContext());
    QCOMPARE(none.status, 500);
    QCOMPARE(none.errorCode, QStringLiteral("await_unavailable"));
    QCOMPARE(none.errorMessage, QStringLiteral("Shell session service missing"));
}

void TestAgentAwait::shellWaits()
{
    Rig rig;
    QString error;
    // Prints one known line and then stays alive for 30 s, so the calls below meet a running
    // session whose output no longer changes.
    const QString id
        = rig.svc.startBackground(QStringLiteral("echo ready; sleep 30"), rig.root(), 0, &error);
    QVERIFY2(!id.isEmpty(), qPrintable(error));
    // The text has to be there before the pattern call, which is meant to match output from before
    // the wait began.
    QTRY_VERIFY_WITH_TIMEOUT(rig.svc.snapshot(id).stdoutText.contains(QLatin1String("ready")),
                             10000);

    // Negative is a status check when there is an id.
    std::optional<ToolResult> r
        = rig.invoke(QStringLiteral("Await"), {{"shell_id", id}, {"block_until_ms", -5}});
    QVERIFY(r);
    QVERIFY2(r->ok, qPrintable(r->errorMessage));
    QCOMPARE(wakeOf(*r), QStringLiteral("status"));
    QVERIFY(r->data.value("still_running").toBool());

    // A blank task id gives way to the shell id; the pattern is already in the output.
    r = rig.invoke(
        QStringLiteral("Await"),
        {{"task_id", "  "}, {"shell_id", id}, {"pattern", "rea.y"}, {"block_until_ms", 60000}});
    QVERIFY(r);
    QVERIFY2(r->ok, qPrintable(r->errorMessage));
    QCOMPARE(wakeOf(*r), QStringLiteral("pattern"));
    // The match is the text found, not the expression: the dot in "rea.y" stands for the "d" of
    // "ready".
    QCOMPARE(r->data.value("regex_match").toString(), QStringLiteral("ready"));
    QCOMPARE(r->data.value("shell_id").toString(), id);
    // Await hands the output on as the service holds it.
    QCOMPARE(r->data.value("stdout").toString(), QStringLiteral("ready\n"));

    // Neither the status check nor the pattern match may end the session; it stops only through
    // the cancel that follows.
    QVERIFY(rig.svc.snapshot(id).running);
    rig.exec.cancel(id);
    // The cancel takes effect later, so events are served until the service has seen the end,
    // before the rig goes away.
    QTRY_VERIFY_WITH_TIMEOUT(rig.svc.snapshot(id).completed, 10000);
}

void TestAgentAwait::taskWaits()
{
    Rig rig;
    const QString echo = createTask(rig.tasks, QStringLiteral("echo"), {{"text", "hi"}});
    QVERIFY(!echo.isEmpty());
    // Finished before Await is called, so the next call finds nothing left to wait for.
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(rig.tasks, echo), TaskStatus::Completed, 10000);

    // From a pool thread: the task manager is reached through its own thread.
    std::optional<ToolResult> r
        = rig.invoke(QStringLiteral("Await"), {{"task_id", echo}, {"block_until_ms", 60000}});
    QVERIFY(r);
    QVERIFY2(r->ok, qPrintable(r->errorMessage));
    // A finished task answers "exit" although 60000 ms were allowed; that is longer than the 30000
    // ms rig.invoke waits, so sitting out the block would fail the test.
    QCOMPARE(wakeOf(*r), QStringLiteral("exit"));
    QVERIFY(r->data.value("complete").toBool());
    QVERIFY(!r->data.value("still_running").toBool());
    QCOMPARE(r->data.value("status").toString(), QStringLiteral("completed"));
    QCOMPARE(r->data.value("task").toObject().value("id").toString(), echo);

    // The same finished task with zero: the reason turns into "status", while complete and the
    // task object stay.
    r = rig.invoke(QStringLiteral("Await"), {{"task_id", echo}, {"block_until_ms", 0}});
    QVERIFY(r && r->ok);
    QCOMPARE(wakeOf(*r), QStringLiteral("status"));
    QVERIFY(r->data.value("complete").toBool());
    QVERIFY(r->data.contains("task"));

    const QString sleeper = createTask(rig.tasks, QStringLiteral("sleep"), {{"ms", 5000}});
    QVERIFY(!sleeper.isEmpty());
    // The wait of 300 ms ends long before the task's 5000 ms. Running out of time is no error: ok
    // stays true, and the task object is left out while the task runs.
    r = rig.invoke(QStringLiteral("Await"), {{"task_id", sleeper}, {"block_until_ms", 300}});
    QVERIFY(r);
    QVERIFY2(r->ok, qPrintable(r->errorMessage));
    QCOMPARE(wakeOf(*r), QStringLiteral("timeout"));
    QVERIFY(r->data.value("still_running").toBool());
    QVERIFY(!r->data.value("complete").toBool());
    QVERIFY(!r->data.contains("task"));

    // A pattern together with a task id is refused, even when the call would not block.
    r = rig.invoke(QStringLiteral("Await"),
                   {{"task_id", sleeper}, {"pattern", "done"}, {"block_until_ms", 0}});
    QVERIFY(r);
    QCOMPARE(r->status, 400);
    QCOMPARE(r->errorCode, QStringLiteral("regex_unsupported"));
    rig.tasks.cancelTask(sleeper);
}

void TestAgentAwait::taskManagerThatDoesNotAnswer()
{
    Rig rig;
    const QString echo = createTask(rig.tasks, QStringLiteral("echo"), {{"text", "hi"}});
    QVERIFY(!echo.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(rig.tasks, echo), TaskStatus::Completed, 10000);

    // Taken from the registry but executed directly on the pool, so the result is the tool's own
    // answer.
    std::shared_ptr<ITool> tool = rig.registry.find(QStringLiteral("Await"));
    QVERIFY(tool);
    ToolExecutionContext context;
    // The deadline falls 300 ms from now, well inside the 1500 ms during which this thread sleeps.
    context.deadlineMs = QDateTime::currentMSecsSinceEpoch() + 300;
    QFuture<ToolResult> future = QtConcurrent::run([tool, context, echo] {
        return tool->execute({{"task_id", echo}, {"block_until_ms", 60000}}, context);
    });
    // Declared after rig and future, so it is destroyed first: when a check returns early, it
    // waits for the call before the services the tool uses are gone.
    AgentShellTest::FutureGuard<ToolResult> guard {future};
    // This thread owns the task manager and serves nothing meanwhile.
    QThread::msleep(1500);
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 10000);
    const ToolResult r = future.result();
    QCOMPARE(r.status, 500);
    // The task had completed, so a manager that answered would have given "exit"; the error comes
    // from its thread being busy.
    QCOMPARE(r.errorCode, QStringLiteral("await_unavailable"));
    QCOMPARE(r.errorMessage, QStringLiteral("Task manager did not respond"));
}

void TestAgentAwait::stopEndsTheWait()
{
    Rig rig;
    // Task and shell command both last 60 s, as long as the block, so within the 10 s checks only
    // Stop can end a wait.
    const QString sleeper = createTask(rig.tasks, QStringLiteral("sleep"), {{"ms", 60000}});
    QVERIFY(!sleeper.isEmpty());
    QString error;
    const QString shell
        = rig.svc.startBackground(QStringLiteral("sleep 60"), rig.root(), 0, &error);
    QVERIFY2(!shell.isEmpty(), qPrintable(error));

    // Each wait has its own request id, because the rig keeps old events and the second round must
    // not take the first round's event for its own.
    const QList<QPair<QString, QJsonObject>> waits {
        {QStringLiteral("stop-task"), {{"task_id", sleeper}, {"block_until_ms", 60000}}},
        {QStringLiteral("stop-shell"), {{"shell_id", shell}, {"block_until_ms", 60000}}},
    };
    for (const auto &[requestId, arguments] : waits) {
        ToolInvokeOptions o;
        o.requestId = requestId;
        // A copy, since C++17 does not let a lambda capture a structured binding.
        const QJsonObject args = arguments;
        QFuture<ToolResult> future = QtConcurrent::run(
            [&rig, args, o] { return rig.registry.invoke(QStringLiteral("Await"), args, o); });
        AgentShellTest::FutureGuard<ToolResult> guard {future};
        // Cancelling before the call has begun to wait would test something else, so the waiting
        // event with this request id has to arrive first.
        QTRY_VERIFY_WITH_TIMEOUT(rig.sawWaitingFor(requestId), 10000);
        QTest::qWait(200);
        QVERIFY(rig.registry.cancel(requestId));
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 10000);
        const ToolResult r = future.result();
        QCOMPARE(r.status, 499);
        QCOMPARE(r.errorCode, QStringLiteral("cancelled"));
    }
    // What was awaited runs on.
    QCOMPARE(statusOf(rig.tasks, sleeper), TaskStatus::Running);
    // Stop ended the calls only, so the task and the shell still have to be cancelled by hand
    // below.
    QVERIFY(rig.svc.snapshot(shell).running);
    rig.tasks.cancelTask(sleeper);
    rig.exec.cancel(shell);
    QTRY_VERIFY_WITH_TIMEOUT(rig.svc.snapshot(shell).completed, 10000);
}

// Provides a QCoreApplication without a GUI; the event loop is needed by the calls and by the QTRY
// checks.
QTEST_GUILESS_MAIN(TestAgentAwait)

#include "tst_agent_await.moc"
