// Tool calls of one answer cut into batches and run on the tool pool, through a real
// registry and real test tools.
#include "EngineTestKit.h"

#include "core/EventTypes.h"
#include "tools/ToolResult.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QWaitCondition>

using Access = AgentEngineTestAccess;
using TestSupport::FakeTool;

namespace {

// Limit in milliseconds for waits that are expected to end early. A passing test does not sit it
// out, so it can be generous; it is also the default wait of a rendezvous.
constexpr int kBoundMs = 20000;

// Builds a successful model answer that carries just tool calls, which the fake provider hands to
// the engine as if a model had asked for them.
ModelResponse callsAnswer(const QList<ModelToolCall> &calls)
{
    ModelResponse r;
    r.ok = true;
    r.finishReason = QStringLiteral("tool_calls");
    r.toolCalls = calls;
    return r;
}

// Each call with a "meet" argument waits, bounded, until as many calls as "meet" says
// have arrived; it fails when they do not. Calls run one after the other never meet.
struct Rendezvous
{
    // Guards count. wait() releases it while a call sleeps, so the partner can get in and raise
    // the count.
    QMutex mutex;
    QWaitCondition arrived;
    // Calls that have arrived so far. It is never lowered, so one Rendezvous proves one meeting: a
    // later call that wants 2 would find the count already reached and pass at once.
    int count = 0;

    ToolResult meet(const QJsonObject &arguments)
    {
        const int want = arguments.value("meet").toInt();
        const int bound = arguments.value("meet_ms").toInt(kBoundMs);
        // A missing "meet" reads as 0. Such a call succeeds without being counted, so it cannot
        // stand in for a partner that never came.
        if (want <= 0)
            return ToolResult::success({{"met", false}});
        QMutexLocker lock(&mutex);
        // The caller counts itself before it waits. With "meet" at 2, the first call raises the
        // count to 1 and sleeps; the second raises it to 2, wakes the first and skips the loop.
        ++count;
        arrived.wakeAll();
        // One deadline covers the whole loop, so being woken before enough calls have arrived does
        // not start the wait afresh.
        QDeadlineTimer deadline(bound);
        while (count < want) {
            if (!arrived.wait(&mutex, deadline))
                return ToolResult::fail(500, "no_rendezvous", "partner never started");
        }
        return ToolResult::success({{"met", true}});
    }
};

// The "parallel_batch" flag of each planned event in the order kept by the kit. A missing flag
// reads as false.
QList<bool> plannedFlags(const EngineKit &kit)
{
    QList<bool> out;
    for (const BusEvent &e : kit.ofType(EventTypes::AgentToolPlanned))
        out.append(e.payload.value("parallel_batch").toBool());
    return out;
}

// Payloads of the parallel events without the three fields that describe the run rather than the
// batch, so that they can be compared whole with what parallel() builds.
QList<QJsonObject> parallelPayloads(const EngineKit &kit)
{
    QList<QJsonObject> out;
    for (const BusEvent &e : kit.ofType(EventTypes::AgentToolsParallel)) {
        QJsonObject p = e.payload;
        for (const char *common : {"iteration", "phase", "provider"})
            p.remove(QLatin1String(common));
        out.append(p);
    }
    return out;
}

// The expected payload of one parallel event. The total counts the calls of the whole answer and
// the start is a zero-based index into them: parallel(2, "write", 3, 1) means that the second and
// third of three calls ran together.
QJsonObject parallel(int size, const char *mode, int total, int start)
{
    return {{"batch_size", size}, {"mode", mode}, {"pending_total", total}, {"batch_start", start}};
}

// Runs one answer's calls on a scripted run; the next answer ends the turn.
struct DispatchRun
{
    // Has to stay the first member: the initialisers of the two below use it. Members are
    // destroyed in reverse order, so the spy goes before the engine it watches.
    EngineKit kit{true};
    FakeModelProvider *fake = installFake(kit);
    // Connected before run() starts the engine, so a finish that comes at once is still recorded.
    QSignalSpy finished{kit.engine.get(), &AgentEngine::finished};

    // Queues the answer before the start, then turns the event loop until the run has finished.
    // True means just that the run ended, even if it failed; ok() tells whether it succeeded.
    bool run(const QList<ModelToolCall> &calls, QJsonObject input = EngineKit::scriptedInput())
    {
        fake->responses.append(callsAnswer(calls));
        kit.engine->start(QStringLiteral("t1"), input);
        return QTest::qWaitFor([this] { return finished.count() > 0; }, kBoundMs);
    }
    // Demands exactly one finished signal, so a run that reports its end twice does not count as
    // good.
    bool ok() const { return finished.count() == 1 && finished.at(0).at(1).toBool(); }
    // Reads the first finished signal without checking that there is one. Call it, and steps() as
    // well, after run() has returned true.
    QJsonObject result() const { return finished.at(0).at(2).toJsonObject(); }
    QJsonArray steps() const { return result().value("steps").toArray(); }
};

ModelToolCall call(const QString &id, const QString &name, const QJsonObject &arguments = {})
{
    return ModelToolCall{id, name, arguments};
}

} // namespace

class DispatchTest : public QObject
{
    Q_OBJECT
private slots:
    // The mode store is one instance for the whole process. Without the clearing, a mode that
    // modeRefusals() sets for "conv-1" would still hold when identity() uses the same
    // conversation.
    void init() { AgentModeStore::instance()->clearAll(); }

    void singleCall()
    {
        // A lone call is still planned as a batch, of size 1, but must not be announced as
        // parallel.
        DispatchRun d;
        d.kit.addTool("Read");
        QVERIFY(d.run({call("c1", "Read", {{"path", "a"}})}));
        QVERIFY(d.ok());
        QVERIFY(d.kit.ofType(EventTypes::AgentToolsParallel).isEmpty());
        const QList<BusEvent> planned = d.kit.ofType(EventTypes::AgentToolPlanned);
        QCOMPARE(planned.size(), 1);
        const QJsonObject p = planned.first().payload;
        // The full key list is compared, so a field that is added to the event or lost from it
        // fails here as well.
        QCOMPARE(sortedKeys(p), (QStringList{"arguments", "batch_size", "index", "iteration",
                                             "parallel_batch", "phase", "provider", "tool",
                                             "tool_call_id", "total"}));
        QCOMPARE(p.value("parallel_batch").toBool(), false);
        QCOMPARE(p.value("batch_size").toInt(), 1);
        QCOMPARE(p.value("index").toInt(), 0);
        QCOMPARE(p.value("total").toInt(), 1);
        QCOMPARE(p.value("tool_call_id").toString(), QStringLiteral("c1"));
        // The engine has put the task id and the call id next to the model's own "path" argument
        // by the time the event goes out.
        QCOMPARE(p.value("arguments").toObject(),
                 (QJsonObject{{"path", "a"}, {"_task_id", "t1"}, {"_tool_call_id", "c1"}}));
        // The early notice and the final one.
        const QList<BusEvent> done = d.kit.ofType(EventTypes::AgentToolFinished);
        QCOMPARE(done.size(), 2);
        QVERIFY(done.at(0).payload.value("ui_early").toBool());
        // The final notice lacks the key altogether; it does not carry it as false.
        QVERIFY(!done.at(1).payload.contains("ui_early"));
        QCOMPARE(d.steps().size(), 1);
        QCOMPARE(sortedKeys(d.steps().at(0).toObject()),
                 (QStringList{"data", "error_code", "error_message", "ok", "tool", "tool_call_id"}));
    }

    void readsRunTogether()
    {
        DispatchRun d;
        // With a single thread r1 would hold it while waiting for r2, which could then not start,
        // and the test would fail for want of threads rather than because of the batching.
        if (Access::toolPool(*d.kit.engine)->maxThreadCount() < 2)
            QSKIP("the tool pool has one thread on this machine");
        Rendezvous rendezvous;
        d.kit.addTool("Read", [&](const QJsonObject &a, const ToolExecutionContext &) {
            return rendezvous.meet(a);
        });
        d.kit.addTool("Write");
        // Expected cut: r1 and r2 together, then w1 alone, then r3 alone. The write keeps r3 from
        // joining the first two reads. r3 has no "meet" and so returns at once.
        QVERIFY(d.run({call("r1", "Read", {{"path", "a"}, {"meet", 2}}),
                       call("r2", "Read", {{"path", "b"}, {"meet", 2}}),
                       call("w1", "Write", {{"path", "a.txt"}}), call("r3", "Read", {{"path", "c"}})}));
        QVERIFY2(d.ok(), qPrintable(d.finished.at(0).at(3).toString()));
        // One event for three batches, since the two batches of a single call are not announced.
        QCOMPARE(parallelPayloads(d.kit), (QList<QJsonObject>{parallel(2, "read", 4, 0)}));
        QCOMPARE(plannedFlags(d.kit), (QList<bool>{true, true, false, false}));
        // The index counts through the whole answer and does not restart with a batch: w1 has 2
        // although it is the first call of its own batch.
        QList<int> indexes;
        for (const BusEvent &e : d.kit.ofType(EventTypes::AgentToolPlanned))
            indexes.append(e.payload.value("index").toInt());
        QCOMPARE(indexes, (QList<int>{0, 1, 2, 3}));
        // The first step holds what the tool returned, so this shows that r1 really saw r2 arrive
        // while it was still running.
        QCOMPARE(d.steps().at(0).toObject().value("data").toObject().value("met").toBool(), true);
    }

    // The proof works: two reads in different batches never meet.
    void rendezvousFailsWhenSequential()
    {
        DispatchRun d;
        Rendezvous rendezvous;
        d.kit.addTool("Read", [&](const QJsonObject &a, const ToolExecutionContext &) {
            return rendezvous.meet(a);
        });
        d.kit.addTool("Shell");
        // The Shell call parts the two reads, so r1 waits alone with the count at 1 of 2. The
        // failure is expected here, hence 200 ms instead of the long default.
        QVERIFY(d.run({call("r1", "Read", {{"meet", 2}, {"meet_ms", 200}}), call("s", "Shell"),
                       call("r2", "Read", {{"meet", 2}, {"meet_ms", 200}})}));
        QVERIFY(!d.ok());
        // The code can only come from r1. Were r2 to run afterwards, it would find the count at 2
        // and succeed.
        QCOMPARE(d.result().value("error_code").toString(), QStringLiteral("no_rendezvous"));
    }

    // Each row gives the calls of one answer and the parallel events expected from them. An empty
    // second list means that no two calls ran together.
    void batches_data()
    {
        QTest::addColumn<QList<ModelToolCall>>("calls");
        QTest::addColumn<QList<QJsonObject>>("parallels");
        // Leaves the id empty; batches() numbers the calls before it runs them.
        const auto w = [](const QString &tool, const QJsonObject &a) { return call(QString(), tool, a); };
        // Different write tools may share a batch as long as their files differ. The Delete
        // touches a.txt again, so it has to wait for the first two and runs alone, without an
        // event of its own.
        QTest::newRow("Write(a), StrReplace(b), Delete(a)")
            << QList<ModelToolCall>{w("Write", {{"path", "a.txt"}}), w("StrReplace", {{"path", "b.txt"}}),
                                    w("Delete", {{"path", "a.txt"}})}
            << QList<QJsonObject>{parallel(2, "write", 3, 0)};
        // Spellings that name one file must count as a conflict even though the strings differ.
        // cleanPath turns them into a.txt, d/f.txt and d/f.txt, and each pair must run one after
        // the other.
        for (const char *form : {"./a.txt", "d//f.txt", "d/./f.txt"}) {
            const QString plain = QDir::cleanPath(QString::fromLatin1(form));
            QTest::newRow(qPrintable(QStringLiteral("%1 is %2").arg(form, plain)))
                << QList<ModelToolCall>{w("Write", {{"path", form}}), w("Write", {{"path", plain}})}
                << QList<QJsonObject>{};
        }
        QTest::newRow("different files together")
            << QList<ModelToolCall>{w("Write", {{"path", "a.txt"}}), w("Write", {{"path", "d/f.txt"}})}
            << QList<QJsonObject>{parallel(2, "write", 2, 0)};
        // "<root>" is a placeholder: the workspace does not exist yet when the rows are built, so
        // batches() puts its real path in.
        QTest::newRow("absolute form of the same file")
            << QList<ModelToolCall>{w("Write", {{"path", "a.txt"}}),
                                    w("StrReplace", {{"path", "<root>/a.txt"}})}
            << QList<QJsonObject>{};
        // Cleaning up the text of the path is not enough for this row. batches() makes link.txt a
        // link to a.txt, so the conflict shows only once the link is followed.
        QTest::newRow("link to the same file")
            << QList<ModelToolCall>{w("Write", {{"path", "a.txt"}}), w("StrReplace", {{"path", "link.txt"}})}
            << QList<QJsonObject>{};
        // The patch call has no "path" argument. Its file stands inside the patch text, here in a
        // form that also needs tidying before it equals a.txt.
        QTest::newRow("a patch naming a batch file")
            << QList<ModelToolCall>{w("Write", {{"path", "a.txt"}}),
                                    w("ApplyPatch", {{"patch", "*** Update File: ./a.txt\n"}})}
            << QList<QJsonObject>{};
        // Runs alone; the two after it still go together.
        QTest::newRow("unresolvable path alone")
            << QList<ModelToolCall>{w("Write", {{"path", QStringLiteral("bad") + QChar(0) + "x"}}),
                                    w("Write", {{"path", "a.txt"}}), w("Write", {{"path", "b.txt"}})}
            << QList<QJsonObject>{parallel(2, "write", 3, 1)};
        // A write that names no file cannot be shown to be free of conflicts, so nothing joins it.
        // That also leaves the first write alone, and b.txt and c.txt form the batch that starts
        // at index 2.
        QTest::newRow("write without a path alone")
            << QList<ModelToolCall>{w("Write", {{"path", "a.txt"}}), w("Write", {{"contents", "x"}}),
                                    w("Write", {{"path", "b.txt"}}), w("Write", {{"path", "c.txt"}})}
            << QList<QJsonObject>{parallel(2, "write", 4, 2)};
        // The kind of a call is found without regard to case, so three spellings make one batch of
        // mode "task".
        QTest::newRow("Task, task, TASK")
            << QList<ModelToolCall>{w("Task", {}), w("task", {}), w("TASK", {})}
            << QList<QJsonObject>{parallel(3, "task", 3, 0)};
        // Case and the separator do not matter for the kind either, and different read tools share
        // a batch. The last call has no path: unlike a write, a read does not need one to run with
        // others.
        QTest::newRow("fs.read spelled otherwise")
            << QList<ModelToolCall>{w("FS_READ", {{"path", "a"}}), w("Fs-Read", {{"path", "b"}}),
                                    w("Read", {})}
            << QList<QJsonObject>{parallel(3, "read", 3, 0)};
        // The two writes would fit together, but calls are not moved past one another, so the read
        // between them leaves three batches of one.
        QTest::newRow("a read stops a write batch")
            << QList<ModelToolCall>{w("Write", {{"path", "a.txt"}}), w("Read", {}),
                                    w("Write", {{"path", "b.txt"}})}
            << QList<QJsonObject>{};
    }
    void batches()
    {
        QFETCH(QList<ModelToolCall>, calls);
        QFETCH(QList<QJsonObject>, parallels);
        DispatchRun d;
        // The directory, the files and the link are made before the run starts, so that the paths
        // of the rows point at things that exist when the batches are cut.
        QDir().mkpath(d.kit.ws.path("d"));
        for (const char *file : {"a.txt", "b.txt", "d/f.txt"}) {
            QFile f(d.kit.ws.path(file));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(d.kit.ws.path("a.txt"), d.kit.ws.path("link.txt")));
        // One spelling of each tool is registered; rows such as "FS_READ" use others on purpose.
        for (const char *tool : {"Write", "StrReplace", "Delete", "ApplyPatch", "Read", "Task", "fs.read"})
            d.kit.addTool(tool);
        // The ids become c0, c1 and so on, which keeps the calls of one answer apart.
        for (int i = 0; i < calls.size(); ++i) {
            calls[i].id = QStringLiteral("c%1").arg(i);
            const QString path = calls[i].arguments.value("path").toString();
            // "<root>" is six characters long, so "<root>/a.txt" leaves "/a.txt" to be added to
            // the workspace root.
            if (path.startsWith("<root>"))
                calls[i].arguments["path"] = d.kit.ws.root() + path.mid(6);
        }
        // Whether the calls succeed is left open here, as the rows are about the cut alone.
        QVERIFY(d.run(calls));
        QCOMPARE(parallelPayloads(d.kit), parallels);
        QCOMPARE(d.kit.ofType(EventTypes::AgentToolPlanned).size(), calls.size());
    }

    // A subagent may not launch "Task"; a "task" call is not that name.
    void nestedTask()
    {
        EngineKit kit(true);
        installFake(kit);
        kit.addTool("Task");
        // The run is built by hand and put into the engine, because the test needs the subagent
        // flag set. It must be inserted before executeToolCalls() is told to work on its id.
        Access::RunState run;
        run.taskId = "t1";
        run.provider = "scripted";
        run.isSubagent = true;
        run.phase = AgentEngine::RunningTools;
        Access::insertRun(*kit.engine, run);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        Access::executeToolCalls(*kit.engine, "t1", {call("c1", "task"), call("c2", "Task")});
        // The first call goes ahead and the run ends later, so the test has to wait here, unlike
        // in noCallsCompletes().
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kBoundMs);
        const QJsonArray steps = finished.at(0).at(2).toJsonObject().value("steps").toArray();
        QCOMPARE(steps.size(), 2);
        QCOMPARE(steps.at(0).toObject().value("ok").toBool(), true);
        QCOMPARE(steps.at(1).toObject().value("error_code").toString(),
                 QStringLiteral("subagent_nested_blocked"));
        // The step that succeeded does not hide the refusal: its message becomes the message of
        // the whole run.
        QCOMPARE(finished.at(0).at(3).toString(),
                 QStringLiteral("Subagents must not spawn additional subagents unless requested."));
    }

    // Refused before running: no worker starts, and the batch is handled at once.
    void allRefused()
    {
        DispatchRun d;
        int invoked = 0;
        d.kit.addTool("Write", [&](const QJsonObject &, const ToolExecutionContext &) {
            ++invoked;
            return ToolResult::success({});
        });
        QJsonObject input = EngineKit::scriptedInput();
        // Write is registered but not on this run's list. The engine answers as if the tool did
        // not exist, which is why the code is "unknown_tool".
        input["allowed_tools"] = QJsonArray{"Read"};
        QVERIFY(d.run({call("c1", "Write", {{"path", "a.txt"}}), call("c2", "Write", {{"path", "b.txt"}})},
                      input));
        QCOMPARE(invoked, 0);
        QCOMPARE(d.result().value("error_code").toString(), QStringLiteral("unknown_tool"));
        QCOMPARE(d.finished.at(0).at(3).toString(), QStringLiteral("Tool 'Write' is not available"));
        // The refusal also goes back in the step's data, as the text meant for the model.
        const QJsonObject data = d.steps().at(0).toObject().value("data").toObject();
        QCOMPARE(data.value("result_for_model").toString(), QStringLiteral("Tool 'Write' is not available"));
        for (const BusEvent &e : d.kit.ofType(EventTypes::AgentToolFinished))
            QVERIFY(!e.payload.contains("ui_early"));
    }

    // An empty code stands for a call that is not refused.
    void modeRefusals_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("code");
        QTest::newRow("ask Shell") << "ask" << "Shell" << "mode_blocked";
        QTest::newRow("ask fs.write: not in the list") << "ask" << "fs.write" << "unknown_tool";
        QTest::newRow("plan Write source") << "plan" << "Write" << "mode_blocked";
        QTest::newRow("debug Shell runs") << "debug" << "Shell" << "";
    }
    void modeRefusals()
    {
        QFETCH(QString, mode);
        QFETCH(QString, tool);
        QFETCH(QString, code);
        DispatchRun d;
        // Registers the very tool that the row calls, so a refusal comes from the mode and not
        // from a tool that is missing.
        d.kit.addTool(tool);
        // The mode belongs to a conversation. It takes effect because the input below names the
        // same one.
        AgentModeStore::instance()->setMode("conv-1", mode);
        QJsonObject input = EngineKit::scriptedInput();
        input["conversation_id"] = "conv-1";
        QVERIFY(d.run({call("c1", tool, {{"path", "src/main.cpp"}})}, input));
        // A step without an error code reads as an empty string, which is what the "debug" row
        // expects.
        QCOMPARE(d.steps().at(0).toObject().value("error_code").toString(), code);
    }

    // Two calls of one batch need an ask: one is raised, the other waits at the head.
    void oneAskPerBatch()
    {
        DispatchRun d;
        d.kit.addTool("Write", [](const QJsonObject &, const ToolExecutionContext &) {
            // The tool itself reports that it needs permission and names which one; the engine
            // turns this result into an ask instead of a failed step.
            ToolResult r = ToolResult::fail(403, "permission_requires_ask", "ask first");
            r.data.insert("permission", "fs.write");
            return r;
        });
        d.kit.addTool("Read");
        // run() is of no use here: it waits for the run to finish, and this one stops at the ask.
        d.fake->responses.append(callsAnswer({call("c1", "Write", {{"path", "a.txt"}}),
                                              call("c2", "Write", {{"path", "b.txt"}}),
                                              call("c3", "Read")}));
        d.kit.engine->start("t1", EngineKit::scriptedInput());
        QTRY_COMPARE_WITH_TIMEOUT(d.kit.ofType(EventTypes::AgentWaitingPermission).size(), 1, kBoundMs);
        // Lets events that are already queued be handled, so that a second ask would have shown up
        // before they are counted.
        QTest::qWait(0);
        QCOMPARE(d.kit.permissions->pendingAsks().size(), 1);
        const Access::RunState run = Access::run(*d.kit.engine, "t1");
        QCOMPARE(run.phase, int(AgentEngine::AwaitingPermission));
        // The call that is being asked about is taken out of the list and held apart. What is left
        // is c2, then c3, so c2 comes before the later batch once the ask is settled.
        QCOMPARE(run.pendingToolCall.id, QStringLiteral("c1"));
        QCOMPARE(run.batchIndex, 0);
        QCOMPARE(run.batchCalls.size(), 2);
        QCOMPARE(run.batchCalls.at(0).id, QStringLiteral("c2"));
        QCOMPARE(run.batchCalls.at(1).id, QStringLiteral("c3"));
    }

    // Identity comes from the run only, and approval never from the model.
    void identity_data()
    {
        QTest::addColumn<QString>("conversation");
        QTest::newRow("no conversation") << "";
        QTest::newRow("conversation") << "conv-1";
    }
    void identity()
    {
        QFETCH(QString, conversation);
        DispatchRun d;
        // The echo tool returns the arguments and the context it was given, which makes both
        // visible in the step.
        d.kit.registry->registerTool(TestSupport::makeEchoTool(TestSupport::testToolDefinition("Read")));
        QJsonObject input = EngineKit::scriptedInput();
        // The first row leaves the key out of the input rather than passing an empty conversation.
        if (!conversation.isEmpty())
            input["conversation_id"] = conversation;
        // The model sends values of its own for the fields that the engine fills in. None of them
        // may reach the tool.
        QVERIFY(d.run({call("c1", "Read",
                            {{"path", "a"},
                             {"_host_user_approved", true},
                             {"_conversation_id", "forged"},
                             {"_task_id", "forged"},
                             {"_tool_call_id", "forged"}})},
                      input));
        QVERIFY(d.ok());
        const QJsonObject data = d.steps().at(0).toObject().value("data").toObject();
        const QJsonObject arguments = data.value("arguments").toObject();
        const QJsonObject context = data.value("context").toObject();
        QVERIFY(!arguments.contains("_host_user_approved"));
        QCOMPARE(context.value("host_user_approved").toBool(), false);
        QCOMPARE(arguments.value("_task_id").toString(), QStringLiteral("t1"));
        QCOMPARE(context.value("task_id").toString(), QStringLiteral("t1"));
        QCOMPARE(arguments.value("_tool_call_id").toString(), QStringLiteral("c1"));
        QCOMPARE(context.value("tool_call_id").toString(), QStringLiteral("c1"));
        // Without a conversation there is nothing to overwrite the forged value with, so it has to
        // be removed. With one, the run's value replaces it.
        QCOMPARE(arguments.contains("_conversation_id"), !conversation.isEmpty());
        QCOMPARE(arguments.value("_conversation_id").toString(), conversation);
        QCOMPARE(context.value("conversation_id").toString(), conversation);
        QCOMPARE(context.value("request_id").toString(), QStringLiteral("c1"));
    }

    void noCallsCompletes()
    {
        EngineKit kit(true);
        Access::RunState run;
        run.taskId = "t1";
        run.provider = "scripted";
        run.phase = AgentEngine::AwaitingModel;
        run.lastAssistantText = "All said";
        Access::insertRun(*kit.engine, run);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        // An empty list of calls ends the run inside this very call, so the finish is checked
        // without waiting. The last assistant text becomes the final answer.
        Access::executeToolCalls(*kit.engine, "t1", {});
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(1).toBool());
        QCOMPARE(finished.at(0).at(2).toJsonObject().value("final").toString(), QStringLiteral("All said"));
    }

    // The early notices follow the order in which the tools end: the second call ends
    // first, and the first one only once its notice was published.
    void earlyNoticesInEndOrder()
    {
        DispatchRun d;
        // On one thread the first call would block the second, whose notice it is waiting for.
        if (Access::toolPool(*d.kit.engine)->maxThreadCount() < 2)
            QSKIP("the tool pool has one thread on this machine");
        QSemaphore releaseFirst;
        d.kit.addTool("Read", [&](const QJsonObject &a, const ToolExecutionContext &) {
            if (a.value("path").toString() == QLatin1String("first")
                && !releaseFirst.tryAcquire(1, kBoundMs))
                return ToolResult::fail(500, "not_released", "never released");
            return ToolResult::success({});
        });
        // The direct connection runs the handler inside the publishing call, so the first tool is
        // let go only when the early notice of c2 is on its way. The final notice of c2 releases
        // once more, which does no harm as c1 has ended by then.
        QObject::connect(d.kit.ws.bus(), &EventBus::eventPublished, d.kit.engine.get(),
                         [&](const BusEvent &e) {
                             if (e.type == QLatin1String(EventTypes::AgentToolFinished)
                                 && e.payload.value("tool_call_id").toString() == QLatin1String("c2"))
                                 releaseFirst.release();
                         },
                         Qt::DirectConnection);
        QVERIFY(d.run({call("c1", "Read", {{"path", "first"}}), call("c2", "Read", {{"path", "second"}})}));
        QVERIFY(d.ok());
        QStringList order;
        for (const BusEvent &e : d.kit.ofType(EventTypes::AgentToolFinished))
            order.append(e.payload.value("tool_call_id").toString()
                         + (e.payload.value("ui_early").toBool() ? "/early" : ""));
        // Early notices come in the order in which the tools ended, c2 before c1. The final ones
        // return to the order of the calls in the answer.
        QCOMPARE(order, (QStringList{"c2/early", "c1/early", "c1", "c2"}));
    }
};

// Supplies a core application without a GUI; the waits above need its event loop.
QTEST_GUILESS_MAIN(DispatchTest)
#include "tst_dispatch.moc"
