// "terminal.execute" over a real task manager: its definition, refusals, the task it
// creates from a tool thread, the time limit it hands on, and a task manager that is busy.
#include "agent/PermissionEngine.h"
#include "core/EventBus.h"
#include "sessions/TaskManager.h"
#include "sessions/TaskRequests.h"
#include "shell/TerminalExecuteTool.h"
#include "shell/TerminalExecutor.h"
#include "workspace/WorkspaceService.h"

#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// Calls the tool's execute on the thread that owns the task manager and from a second thread, then
// compares the ToolResult with what the manager itself records. Every test that needs a manager
// builds a fresh Setup, so a grant or a closed workspace from one data row does not reach the
// next. Refusals are checked by status and error code plus a task count of 0, while accepted calls
// are followed up through getTask with the returned id. A command is accepted only after a session
// grant for "terminal.execute" and with the workspace open.
struct Setup
{
    // Order matters: tasks takes pointers to the bus, permissions, workspace and executor, and
    // tool takes one to tasks. Members are destroyed in reverse, so nothing outlives what it
    // points to.
    TestSupport::WorkspaceFixture ws;
    PermissionEngine permissions{nullptr};
    TerminalExecutor executor{nullptr};
    TaskManager tasks{ws.bus(), &permissions, ws.workspace(), &executor};
    TerminalExecuteTool tool{&tasks};
};

ToolExecutionContext contextWithMsLeft(qint64 ms)
{
    // Zero leaves deadlineMs at its default, meaning no deadline. A negative value gives a
    // deadline already past: -1000 is one second ago.
    ToolExecutionContext c;
    c.toolName = QStringLiteral("terminal.execute");
    if (ms != 0)
        c.deadlineMs = QDateTime::currentMSecsSinceEpoch() + ms;
    return c;
}

// Runs execute on a thread of its own while this thread serves the task manager.
ToolResult executeOffThread(TerminalExecuteTool &tool, const QJsonObject &args,
                            const ToolExecutionContext &context)
{
    ToolResult result;
    // The worker writes result before it stores done, so once this thread reads done as true,
    // result is complete and can be read without a lock.
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        result = tool.execute(args, context);
        done = true;
    }));
    thread->start();
    // Blocking in thread->wait() here instead would leave the task manager unserved, and the call
    // would end as it does in busyTaskManagerIsNotWaitedForAndGetsNoLateTask.
    TestSupport::waitFor([&] { return done.load(); }, 15000);
    // done is set while the thread is still running its last lines. It has to be joined before the
    // unique_ptr deletes it, because destroying a running QThread aborts the program.
    thread->wait(15000);
    return result;
}

} // namespace

class TstTerminalExecuteTool : public QObject
{
    Q_OBJECT

private slots:
    void definitionMatchesGolden()
    {
        TerminalExecuteTool tool(nullptr);
        QFile golden(QFINDTESTDATA("data/terminal_execute_definition.json"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        const QJsonObject expected = QJsonDocument::fromJson(golden.readAll()).object();
        // Unreadable JSON parses to an empty object, so this reports a broken golden file as such
        // rather than as a difference in the definition.
        QVERIFY(!expected.isEmpty());
        // Compared as JSON objects, so key order and white space in the golden file do not matter.
        QCOMPARE(tool.definition().toJson(), expected);
    }

    void refusalsBeforeTheTaskManager_data()
    {
        QTest::addColumn<int>("state"); // 0 no manager, 1 cancelled, 2 past deadline
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no task manager") << 0 << 500 << QStringLiteral("terminal_unavailable")
                                         << QStringLiteral("Task manager unavailable");
        QTest::newRow("cancelled") << 1 << 499 << QStringLiteral("cancelled")
                                   << QStringLiteral("Tool execution was cancelled");
        QTest::newRow("deadline passed") << 2 << 408 << QStringLiteral("timed_out")
                                         << QStringLiteral("Tool execution timed out");
    }
    void refusalsBeforeTheTaskManager()
    {
        QFETCH(int, state);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        Setup s;
        TerminalExecuteTool bare(nullptr);
        // Only state 2 gets a deadline, one second in the past; the other rows pass 0 and have
        // none.
        ToolExecutionContext c = contextWithMsLeft(state == 2 ? -1000 : 0);
        if (state == 1) {
            c.cancelToken = std::make_shared<CancellationToken>();
            c.cancelToken->requestCancel();
        }
        // No permission is granted, so a call that got as far as the manager would return 403, as
        // in refusalsOfTheTaskManager. Getting 499 or 408 shows that cancellation and deadline are
        // looked at first.
        const ToolResult r = (state == 0 ? bare : s.tool).execute({{"command", "true"}}, c);
        QCOMPARE(r.ok, false);
        QCOMPARE(r.status, status);
        QCOMPARE(r.errorCode, code);
        QCOMPARE(r.errorMessage, message);
        QCOMPARE(s.tasks.stats().total, 0);
    }

    void acceptedFromAToolThread()
    {
        Setup s;
        QVERIFY(s.ws.isValid());
        QVERIFY(s.permissions.grant(QStringLiteral("terminal.execute"), QStringLiteral("session")));
        const ToolResult r = executeOffThread(s.tool, {{"command", "echo hi"}}, contextWithMsLeft(0));
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
        // 202 reports that the task was created, not that the command has finished, so no exit
        // code or output is expected here.
        QCOMPARE(r.status, 202);
        QCOMPARE(r.data.value("accepted").toBool(), true);
        const QString id = r.data.value("task_id").toString();
        QVERIFY(!id.isEmpty());
        QCOMPARE(r.data.value("id").toString(), id);
        QCOMPARE(r.data.value("type").toString(), QStringLiteral("terminal"));
        // Only the presence of the key is checked, not which state the task is in.
        QVERIFY(r.data.contains("status"));
        QCOMPARE(r.data.value("input").toObject().value("command").toString(), QStringLiteral("echo hi"));
        QVERIFY(s.tasks.getTask(id).ok);
    }

    void refusalsOfTheTaskManager_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("no grant") << false << false << 403 << QStringLiteral("permission_requires_ask");
        QTest::newRow("no workspace") << true << true << 400 << QStringLiteral("workspace_required");
    }
    void refusalsOfTheTaskManager()
    {
        QFETCH(bool, granted);
        QFETCH(bool, closed);
        QFETCH(int, status);
        QFETCH(QString, code);
        Setup s;
        if (granted)
            QVERIFY(s.permissions.grant(QStringLiteral("terminal.execute"), QStringLiteral("session")));
        // The grant is already in place in this row, so the closed workspace is the only reason
        // left to refuse.
        if (closed)
            s.ws.workspace()->close();
        const ToolResult r = s.tool.execute({{"command", "true"}}, contextWithMsLeft(0));
        QCOMPARE(r.status, status);
        QCOMPARE(r.errorCode, code);
        QCOMPARE(s.tasks.stats().total, 0);
    }

    void timeLimitHandedOn_data()
    {
        QTest::addColumn<qint64>("msLeft");
        QTest::addColumn<QJsonValue>("given");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high"); // -1: no key
        // Some milliseconds pass between building the context and the tool working out what is
        // left, so a window of 11000 to 12000 is accepted instead of an exact value.
        QTest::newRow("12 s left") << qint64(12000) << QJsonValue() << 11000 << 12000;
        // 900000 ms left is more than the tool hands on by itself; the value comes out as exactly
        // 300000.
        QTest::newRow("15 min left") << qint64(900000) << QJsonValue() << 300000 << 300000;
        QTest::newRow("no deadline") << qint64(0) << QJsonValue() << -1 << -1;
        // A limit given by the caller goes through unchanged, although 12000 ms are left and 50 is
        // very short.
        QTest::newRow("given 50") << qint64(12000) << QJsonValue(50) << 50 << 50;
    }
    void timeLimitHandedOn()
    {
        QFETCH(qint64, msLeft);
        QFETCH(QJsonValue, given);
        QFETCH(int, low);
        QFETCH(int, high);
        Setup s;
        QVERIFY(s.permissions.grant(QStringLiteral("terminal.execute"), QStringLiteral("session")));
        QJsonObject args{{"command", "true"}};
        // A default QJsonValue is null and stands for "argument not given", so the key is left out
        // instead of being sent as null.
        if (!given.isNull())
            args.insert("timeout_ms", given);
        const ToolResult r = s.tool.execute(args, contextWithMsLeft(msLeft));
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
        // The limit is read from the input stored with the task, which is what the manager
        // received, not from the tool's reply.
        const QJsonObject input = s.tasks.getTask(r.data.value("task_id").toString()).task.input;
        if (high < 0) {
            QVERIFY(!input.contains("timeout_ms"));
        } else {
            const int t = input.value("timeout_ms").toInt();
            QVERIFY2(t >= low && t <= high, qPrintable(QString::number(t)));
        }
    }

    void busyTaskManagerIsNotWaitedForAndGetsNoLateTask()
    {
        Setup s;
        QVERIFY(s.permissions.grant(QStringLiteral("terminal.execute"), QStringLiteral("session")));
        ToolResult result;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            // With 300 ms left, the call has to come back with its own error well inside the 15000
            // ms that this thread waits for it.
            result = s.tool.execute({{"command", "true"}}, contextWithMsLeft(300));
        }));
        thread->start();
        // This thread owns the task manager and does not serve it until the call is over.
        QVERIFY(thread->wait(15000));
        QCOMPARE(result.status, 500);
        QCOMPARE(result.errorCode, QStringLiteral("terminal_unavailable"));
        QCOMPARE(result.errorMessage, QStringLiteral("Task manager did not respond"));
        // A request queued for this thread would run only now. Serving the queue, twice in case
        // the first pass posts more, gives a late task its chance to appear before the count is
        // checked.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(s.tasks.stats().total, 0);
    }
};

QTEST_GUILESS_MAIN(TstTerminalExecuteTool)
#include "tst_terminalexecutetool.moc"
