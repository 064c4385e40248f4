// What one finished tool call does to its run.
#include "EngineTestKit.h"

#include "core/EventTypes.h"
#include "sessions/ConversationStore.h"
#include "tools/ToolResult.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using Access = AgentEngineTestAccess;

Q_DECLARE_METATYPE(ToolResult)

namespace {

// An upper limit for the waits below, not a delay: they end as soon as their condition holds.
constexpr int kBoundMs = 20000;

// Must equal the engine's text character for character, since it is compared both with the step's
// error and with the message for the model.
const QString kStale = QStringLiteral(
    "The file was changed earlier in this turn. Read it again before StrReplace; do not reuse "
    "the previous old_string.");

// The code permission_requires_ask marks a result as a question for the user instead of a plain
// failure. The data is set after fail(), whose arguments here are only status, code and message.
ToolResult askResult(const QJsonObject &data = {}, const QString &message = "ask first")
{
    ToolResult r = ToolResult::fail(403, "permission_requires_ask", message);
    r.data = data;
    return r;
}

// Holds an engine with one run, t1, already in the phase where tool results arrive. A test can
// hand over a result directly, without a model or a tool being run.
struct ResultKit
{
    // Must stay declared before the spy, because members are built in this order and the spy needs
    // the engine.
    EngineKit kit;
    QSignalSpy finished{kit.engine.get(), &AgentEngine::finished};

    // An empty conversation leaves the run without a stored conversation. The provider decides
    // whether a failed tool ends the run, as the scripted tests show.
    explicit ResultKit(const QString &provider = "vorlix", const QString &conversation = QString())
    {
        Access::RunState run;
        run.taskId = "t1";
        run.provider = provider;
        run.conversationId = conversation;
        run.phase = AgentEngine::RunningTools;
        Access::insertRun(*kit.engine, run);
    }
    // Returns true when the run can go on with its next call, and false when it was parked on an
    // ask or has ended.
    bool handle(const ModelToolCall &call, const ToolResult &result)
    {
        return Access::handleSingleToolResult(*kit.engine, "t1", call, result);
    }
    // Returns a copy, so a run fetched before handle() does not show what handle() changed; fetch
    // it again afterwards.
    Access::RunState run() const { return Access::run(*kit.engine, "t1"); }
    // Gives the context of the first pending ask, or an empty object when there is none, so a
    // comparison fails instead of reading an empty list.
    QJsonObject askContext() const
    {
        const QList<PermissionAsk> asks = kit.permissions->pendingAsks();
        return asks.isEmpty() ? QJsonObject() : asks.first().context;
    }
};

} // namespace

class ToolResultTest : public QObject
{
    Q_OBJECT
private slots:
    // Without a permission in the data, the tool name decides which one is asked for. The question
    // column tells whether the run treats the ask as a question to the user.
    void askPermission_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QString>("permission");
        QTest::addColumn<bool>("question");
        QTest::newRow("Delete") << "Delete" << QJsonObject{} << "fs.delete" << false;
        QTest::newRow("Write") << "Write" << QJsonObject{} << "fs.write" << false;
        QTest::newRow("fs.apply_patch") << "fs.apply_patch" << QJsonObject{} << "fs.write" << false;
        QTest::newRow("bash") << "bash" << QJsonObject{} << "terminal.execute" << false;
        QTest::newRow("web_fetch") << "web_fetch" << QJsonObject{} << "network.access" << false;
        // A tool name without a mapping of its own falls back to terminal.execute.
        QTest::newRow("unknown") << "Frobnicate" << QJsonObject{} << "terminal.execute" << false;
        // A permission in the data replaces the one derived from the tool name, after trimming: "
        // fs.write " becomes fs.write although the tool is Shell.
        QTest::newRow("trimmed") << "Shell" << QJsonObject{{"permission", " fs.write "}} << "fs.write"
                                 << false;
        // The tool name alone makes this a question, even though the permission is an ordinary
        // one.
        QTest::newRow("AskQuestion") << "AskQuestion" << QJsonObject{{"permission", "fs.write"}}
                                     << "fs.write" << true;
        // The reverse case: the permission makes it a question whatever the tool is called.
        QTest::newRow("ask_question permission")
            << "Other" << QJsonObject{{"permission", "agent.ask_question"}} << "agent.ask_question" << true;
    }
    void askPermission()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, data);
        QFETCH(QString, permission);
        QFETCH(bool, question);
        ResultKit k;
        // False means that the caller must stop handling calls, since the run now waits for an
        // answer.
        QVERIFY(!k.handle(ModelToolCall{"c1", tool, {{"path", "a"}}}, askResult(data)));
        const Access::RunState run = k.run();
        QCOMPARE(run.pendingAskPermission, permission);
        QCOMPARE(run.pendingIsQuestion, question);
        QVERIFY(run.awaitingApproval);
        QCOMPARE(run.pendingToolCall.id, QStringLiteral("c1"));
        QCOMPARE(run.phase, int(AgentEngine::AwaitingPermission));
        const QList<PermissionAsk> asks = k.kit.permissions->pendingAsks();
        QCOMPARE(asks.size(), 1);
        // The ask id links the run and the permission engine; an answer can only find its run if
        // both hold the same one.
        QCOMPARE(asks.first().askId, run.pendingAskId);
        QCOMPARE(asks.first().permission, permission);
        QCOMPARE(asks.first().taskId, QStringLiteral("t1"));
        QCOMPARE(asks.first().tool, tool);
        // Nothing recorded until the answer.
        QVERIFY(run.steps.isEmpty());
        QVERIFY(run.messages.isEmpty());
        QVERIFY(k.kit.ofType(EventTypes::AgentToolFinished).isEmpty());
        const QList<BusEvent> waiting = k.kit.ofType(EventTypes::AgentWaitingPermission);
        QCOMPARE(waiting.size(), 1);
        QCOMPARE(sortedKeys(waiting.first().payload),
                 (QStringList{"ask_id", "iteration", "permission", "phase", "provider", "tool"}));
        // The literal pins the number that goes out in the event, while the phase check above goes
        // through the enum.
        QCOMPARE(waiting.first().payload.value("phase").toInt(), 5);
        QCOMPARE(waiting.first().payload.value("ask_id").toString(), run.pendingAskId);
    }

    // Pins which fields reach the ask's context, and from where. The comparison is exact, so a
    // field copied by mistake fails as surely as a missing one.
    void askContext()
    {
        ResultKit k;
        // The command is in both the arguments and the data, the description is empty, and
        // target_mode_id is a number. Each takes a different path into the context or stays out of
        // it.
        const ModelToolCall call{"c1", "Shell",
                                 {{"command", "arg-cmd"}, {"description", ""}, {"explanation", "why"},
                                  {"target_mode_id", 5}}};
        const QJsonObject data{{"command", "data-cmd"}, {"interaction", "smart_mode"},
                               {"url", QJsonArray{1}}, {"unlisted", "x"}};
        QVERIFY(!k.handle(call, askResult(data, "held by smart mode")));
        const QJsonObject context = k.askContext();
        // The data wins for the command, the array under url is kept as it is, and explanation is
        // filled from the arguments. The empty description and the key unlisted are left out, and
        // target_mode_id appears only inside the full arguments.
        QCOMPARE(context,
                 (QJsonObject{{"arguments", call.arguments}, {"tool_call_id", "c1"},
                              {"command", "data-cmd"}, {"interaction", "smart_mode"},
                              {"url", QJsonArray{1}}, {"explanation", "why"}}));
        // The run remembers the same command the ask shows, not the one from the arguments.
        QCOMPARE(k.run().pendingCommand, QStringLiteral("data-cmd"));
        // No reason of its own: the error message stands in.
        QCOMPARE(k.run().smartModeBlockReason, QStringLiteral("held by smart mode"));
    }

    // A reason given in the data is preferred to the error message, which is "ask first" here.
    void smartModeReason()
    {
        ResultKit k;
        QVERIFY(!k.handle(ModelToolCall{"c1", "Shell", {}},
                          askResult({{"interaction", "smart_mode"}, {"smart_mode_block_reason", "risky"}})));
        QCOMPARE(k.run().smartModeBlockReason, QStringLiteral("risky"));
    }

    void askFails()
    {
        ResultKit k;
        // No ask can be created for this permission. The run must then end, since it would
        // otherwise wait for an answer that cannot come.
        QVERIFY(!k.handle(ModelToolCall{"c1", "Shell", {}}, askResult({{"permission", "no.such"}})));
        QCOMPARE(k.finished.count(), 1);
        // Argument 2 of the signal is the result object and argument 3 the message.
        QCOMPARE(k.finished.at(0).at(2).toJsonObject().value("error_code").toString(),
                 QStringLiteral("ask_failed"));
        QCOMPARE(k.finished.at(0).at(3).toString(), QStringLiteral("Could not create permission ask"));
    }

    void staleEditHint_data()
    {
        QTest::addColumn<bool>("writtenBefore");
        QTest::newRow("after a write") << true;
        QTest::newRow("no earlier write") << false;
    }
    // A failed replacement gets the advice to read the file again only when the same run wrote
    // that file earlier; otherwise the tool's own message stays.
    void staleEditHint()
    {
        QFETCH(bool, writtenBefore);
        ResultKit k;
        // The two paths are spelled differently, ./src/a.txt here and src//a.txt below, so the
        // hint appears only if both are normalised before they are compared.
        if (writtenBefore)
            QVERIFY(k.handle(ModelToolCall{"w", "Write", {{"path", "./src/a.txt"}}}, ToolResult::success({})));
        // Handling goes on after this failure, so the model can react to it; compare the scripted
        // runs further down.
        QVERIFY(k.handle(ModelToolCall{"s", "StrReplace", {{"path", "src//a.txt"}}},
                         ToolResult::fail(404, "text_not_found", "old_string not found")));
        const QJsonObject step = k.run().steps.last().toObject();
        QCOMPARE(step.value("error_message").toString(),
                 writtenBefore ? kStale : QStringLiteral("old_string not found"));
        // The key result_for_model is added only together with the hint, so an ordinary failure
        // keeps its data as the tool left it.
        QCOMPARE(step.value("data").toObject().contains("result_for_model"), writtenBefore);
        if (writtenBefore) {
            QCOMPARE(step.value("data").toObject().value("result_for_model").toString(), kStale);
            QCOMPARE(k.run().messages.last().content, kStale);
        }
    }

    // Each row comes close to a result that parks the run but lacks one condition, and so must be
    // handled like any other success.
    void ordinaryResults_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("data");
        // This has a child's task id, but the background flag means that the run does not wait for
        // it.
        QTest::newRow("background Task")
            << "Task" << QJsonObject{{"accepted", true}, {"task_id", "k1"}, {"background", true}};
        // Accepted, but with no task_id there is no child to wait for.
        QTest::newRow("Task without task_id") << "Task" << QJsonObject{{"accepted", true}};
        QTest::newRow("CreatePlan without the flag") << "CreatePlan" << QJsonObject{{"path", "p.md"}};
        // The flag has to be true; its mere presence does not ask for a confirmation.
        QTest::newRow("CreatePlan with the flag false")
            << "CreatePlan" << QJsonObject{{"awaiting_user_confirmation", false}};
    }
    void ordinaryResults()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, data);
        ResultKit k;
        QVERIFY(k.handle(ModelToolCall{"c1", tool, {}}, ToolResult::success(data)));
        const Access::RunState run = k.run();
        // Staying in RunningTools with no waiting child, no ask and no waiting event shows that
        // none of the parking paths was taken, not even partly.
        QVERIFY(run.waitingChildren.isEmpty());
        QCOMPARE(run.phase, int(AgentEngine::RunningTools));
        QCOMPARE(run.steps.size(), 1);
        QCOMPARE(run.messages.size(), 1);
        QCOMPARE(k.kit.ofType(EventTypes::AgentToolFinished).size(), 1);
        QVERIFY(k.kit.ofType(EventTypes::AgentWaitingTool).isEmpty());
        QVERIFY(k.kit.permissions->pendingAsks().isEmpty());
    }

    void planConfirmation()
    {
        ResultKit k;
        // A successful result can park the run too: the flag in the data turns the plan into an
        // ask, so handle() returns false.
        QVERIFY(!k.handle(ModelToolCall{"c1", "CreatePlan", {{"name", "n"}}},
                          ToolResult::success({{"awaiting_user_confirmation", true},
                                               {"path", "plans/p.md"}, {"name", "P"}})));
        const Access::RunState run = k.run();
        QVERIFY(run.pendingIsPlanConfirm);
        // A plan confirmation is marked by its own flag and leaves this one unset, whereas a
        // permission ask sets it. Code that resumes a run must tell the two apart.
        QVERIFY(!run.awaitingApproval);
        QCOMPARE(run.pendingAskPermission, QStringLiteral("agent.plan_confirm"));
        QCOMPARE(k.askContext().value("interaction").toString(), QStringLiteral("plan_confirm"));
        QCOMPARE(k.askContext().value("path").toString(), QStringLiteral("plans/p.md"));
        const QJsonObject waiting = k.kit.ofType(EventTypes::AgentWaitingPermission).first().payload;
        QCOMPARE(waiting.value("path").toString(), QStringLiteral("plans/p.md"));
        QCOMPARE(waiting.value("permission").toString(), QStringLiteral("agent.plan_confirm"));
        // The result itself was recorded first.
        QCOMPARE(run.steps.size(), 1);
    }

    // An empty code column means that the run goes on; otherwise code and message are what the
    // finished signal must carry.
    void scriptedFailures_data()
    {
        QTest::addColumn<ToolResult>("result");
        QTest::addColumn<QString>("code"); // empty: the run goes on
        QTest::addColumn<QString>("message");
        // A failure with neither code nor message gets the defaults, so the finished signal does
        // not carry empty texts.
        QTest::newRow("empty code and message") << ToolResult::fail(500, "", "") << "tool_failed"
                                                << "Tool failed";
        QTest::newRow("own code") << ToolResult::fail(500, "exit_code", "exit 1") << "exit_code" << "exit 1";
        // This block is hidden from the client and is the one failure here that does not end a
        // scripted run.
        QTest::newRow("hidden block") << ToolResult::fail(403, "smart_mode_blocked", "held") << "" << "";
    }
    void scriptedFailures()
    {
        QFETCH(ToolResult, result);
        QFETCH(QString, code);
        QFETCH(QString, message);
        ResultKit k("scripted");
        // An empty code is expected to go with true, because the run continues, and any other code
        // with false.
        QCOMPARE(k.handle(ModelToolCall{"c1", "Shell", {}}, result), code.isEmpty());
        QCOMPARE(k.finished.count(), code.isEmpty() ? 0 : 1);
        if (!code.isEmpty()) {
            QCOMPARE(k.finished.at(0).at(2).toJsonObject().value("error_code").toString(), code);
            QCOMPARE(k.finished.at(0).at(3).toString(), message);
        } else {
            // The block is still published and recorded as a step. It carries the hide flag but
            // not ui_early, because this is the final notice and not an early one.
            const QJsonObject p = k.kit.ofType(EventTypes::AgentToolFinished).first().payload;
            QVERIFY(p.value("hide_from_client").toBool());
            QVERIFY(!p.contains("ui_early"));
            QCOMPARE(k.run().steps.size(), 1);
        }
    }

    void todoWriteDirtiesTheStore_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("failed") << false;
        QTest::newRow("succeeded") << true;
    }
    void todoWriteDirtiesTheStore()
    {
        QFETCH(bool, ok);
        // The run needs a conversation id here, which the other tests leave empty.
        ResultKit k("vorlix", "conv-1");
        ConversationStore store;
        k.kit.engine->setConversationStore(&store);
        // Taken after the store is attached, so the later check can be put down to the tool result
        // alone.
        QVERIFY(!store.isDirty());
        k.handle(ModelToolCall{"c1", "TodoWrite", {}},
                 ok ? ToolResult::success({}) : ToolResult::fail(400, "bad", "bad"));
        QCOMPARE(store.isDirty(), ok);
        // The store is declared after the kit and so is destroyed first. Detaching it keeps the
        // engine from holding a pointer to a destroyed store.
        k.kit.engine->setConversationStore(nullptr);
    }

    // Through the pool: the run parks on the ask; cancelling denies it and ends the run once.
    void parkedRunCancelled()
    {
        EngineKit kit(true);
        FakeModelProvider *fake = installFake(kit);
        // The tool always answers that it needs permission, so the run cannot get past its first
        // call.
        kit.addTool("Write", [](const QJsonObject &, const ToolExecutionContext &) {
            return ToolResult::fail(403, "permission_requires_ask", "ask first");
        });
        ModelResponse r;
        r.ok = true;
        r.toolCalls = {ModelToolCall{"c1", "Write", {{"path", "a.txt"}}}};
        // One queued response is enough, because the run is cancelled before it would ask the
        // model again.
        fake->responses.append(r);
        // Both spies are set up before the start, so that no early signal is missed.
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        QSignalSpy resolved(kit.permissions.get(), &PermissionEngine::askResolved);
        kit.engine->start("t1", EngineKit::scriptedInput());
        QTRY_COMPARE_WITH_TIMEOUT(kit.ofType(EventTypes::AgentWaitingPermission).size(), 1, kBoundMs);
        const QJsonObject waiting = kit.ofType(EventTypes::AgentWaitingPermission).first().payload;
        QCOMPARE(waiting.value("phase").toInt(), 5);
        QCOMPARE(waiting.value("permission").toString(), QStringLiteral("fs.write"));
        QCOMPARE(waiting.value("tool").toString(), QStringLiteral("Write"));
        const QString askId = waiting.value("ask_id").toString();
        QVERIFY(!askId.isEmpty());
        QCOMPARE(Access::run(*kit.engine, "t1").phase, int(AgentEngine::AwaitingPermission));
        kit.engine->cancel("t1");
        // Checked without returning to the event loop, so the ask must be resolved within cancel()
        // itself.
        QCOMPARE(resolved.count(), 1);
        QCOMPARE(resolved.at(0).at(0).toString(), askId);
        // Argument 2 of the signal is the answer: false, a denial.
        QCOMPARE(resolved.at(0).at(2).toBool(), false);
        // Gives work that is still queued the time to run, so that a second finished signal would
        // be counted below.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(2).toJsonObject().value("error_code").toString(),
                 QStringLiteral("cancelled"));
        QCOMPARE(kit.ofType(EventTypes::AgentCancelled).size(), 1);
        QVERIFY(kit.permissions->pendingAsks().isEmpty());
    }

    // A foreground subagent launch parks the run: "agent.waiting_tool", then phase 4.
    void foregroundTaskWaits()
    {
        EngineKit kit(true);
        FakeModelProvider *fake = installFake(kit);
        // Accepted, with a task_id and no background flag: these are the conditions that make the
        // run wait for the child.
        kit.addTool("Task", [](const QJsonObject &, const ToolExecutionContext &) {
            return ToolResult::success({{"accepted", true}, {"task_id", "child-1"},
                                        {"conversation_id", "cc-1"}});
        });
        ModelResponse r;
        r.ok = true;
        r.toolCalls = {ModelToolCall{"c1", "Task", {{"prompt", "go"}}}};
        fake->responses.append(r);
        // No phase has this value, so a timer that never fired cannot pass for a correct phase.
        int phaseAfter = -1;
        // The direct connection runs the lambda while the event is being published, before the run
        // has settled into its waiting phase. That is why the phase is read a moment later, from
        // the event loop.
        QObject::connect(kit.ws.bus(), &EventBus::eventPublished, kit.engine.get(),
                         [&](const BusEvent &e) {
                             if (e.type != QLatin1String(EventTypes::AgentWaitingTool))
                                 return;
                             // A precise 1 ms timer fires before the engine's 100 ms poll.
                             QTimer::singleShot(1, Qt::PreciseTimer, kit.engine.get(), [&]() {
                                 phaseAfter = Access::run(*kit.engine, "t1").phase;
                             });
                         },
                         Qt::DirectConnection);
        kit.engine->start("t1", EngineKit::scriptedInput());
        QTRY_COMPARE_WITH_TIMEOUT(kit.ofType(EventTypes::AgentWaitingTool).size(), 1, kBoundMs);
        const QJsonObject p = kit.ofType(EventTypes::AgentWaitingTool).first().payload;
        // The child's ids appear under their own keys, child_task_id and child_conversation_id,
        // next to the untouched data, so clients need not look inside the tool's result.
        QCOMPARE(sortedKeys(p), (QStringList{"accepted", "arguments", "child_conversation_id",
                                             "child_task_id", "data", "iteration", "phase",
                                             "provider", "tool", "tool_call_id"}));
        QCOMPARE(p.value("child_task_id").toString(), QStringLiteral("child-1"));
        QCOMPARE(p.value("child_conversation_id").toString(), QStringLiteral("cc-1"));
        QCOMPARE(p.value("accepted").toBool(), true);
        // The timer may fire after the wait above has ended, so this check waits as well instead
        // of comparing once.
        QTRY_COMPARE_WITH_TIMEOUT(phaseAfter, int(AgentEngine::WaitingForChildren), kBoundMs);
        // Only the early notice: the call's own result comes when the child settles.
        for (const BusEvent &e : kit.ofType(EventTypes::AgentToolFinished))
            QVERIFY(e.payload.value("ui_early").toBool());
    }
};

QTEST_GUILESS_MAIN(ToolResultTest)
#include "tst_toolresult.moc"
