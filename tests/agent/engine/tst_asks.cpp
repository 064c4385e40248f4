// The user's answer to a permission ask: refusals, retries with the approval attached,
// and the session grants an answer may carry.
#include "EngineTestKit.h"

#include "core/EventTypes.h"
#include "settings/PrefRuntime.h"
#include "tools/ToolResult.h"

#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

using Access = AgentEngineTestAccess;

namespace {

// Upper limit for a wait, not a delay: the waits end as soon as their condition holds, so the full
// 20 seconds pass only when a test is about to fail.
constexpr int kBoundMs = 20000;

// What the asking tool saw on its approved run.
struct Seen
{
    // Held by the tool handler while it writes, as the handler can run on another thread. The
    // tests read the fields without it, at points where the ask has arrived or the run has
    // finished.
    QMutex mutex;
    // Counts unapproved and approved calls alike, so a call that is allowed once ends with runs 2
    // and approvedRuns 1.
    int runs = 0;
    int approvedRuns = 0;
    // The ids and the arguments are written on approved runs alone and hold those of the latest
    // one.
    QString requestId;
    QString toolCallId;
    QJsonObject arguments;
};

// A cloud run with a fake model and a registry; "Ask" asks unless the call carries the
// user's approval, and asks again on the first `approvedAsks` approved runs.
struct AskKit
{
    // Declared first: the engine may ask it until the engine is gone.
    FakeModelProvider fake;
    // Must stay above finished, which is built from kit.engine.
    EngineKit kit{true};
    // In an entry, index 1 is read as the success flag and index 2 as the result object.
    QSignalSpy finished{kit.engine.get(), &AgentEngine::finished};
    // Shared with the handler, which holds its own reference, so the counters live as long as
    // either side needs them.
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    // Atomic because the test sets it and the handler counts it down, possibly on another thread.
    std::shared_ptr<std::atomic<int>> approvedAsks = std::make_shared<std::atomic<int>>(0);
    // Extra data for the ask. addAskTool copies it, so set it before that call; a later change
    // does not reach the tool.
    QJsonObject askData;

    AskKit() { Access::setCloudModel(*kit.engine, &fake); }

    // The handler captures copies and shared pointers rather than this kit, so it never reaches
    // back into the members from its own thread.
    void addAskTool(const QString &name = QStringLiteral("Ask"))
    {
        const std::shared_ptr<Seen> s = seen;
        const auto again = approvedAsks;
        const QJsonObject data = askData;
        kit.addTool(name, [s, again, data](const QJsonObject &args, const ToolExecutionContext &ctx) {
            {
                QMutexLocker lock(&s->mutex);
                ++s->runs;
                if (ctx.hostUserApproved) {
                    ++s->approvedRuns;
                    s->requestId = ctx.requestId;
                    s->toolCallId = ctx.toolCallId;
                    s->arguments = args;
                }
            }
            // An unapproved call stops at the first test and leaves the counter alone. With a
            // counter of 1, the first approved run reads 1 and asks again, and the second reads 0
            // and succeeds. With 0 the first approved run succeeds at once.
            if (!ctx.hostUserApproved || again->fetch_sub(1) > 0) {
                ToolResult r = ToolResult::fail(403, "permission_requires_ask", "ask first");
                r.data = data;
                // Inserted after the copy of the ask data, so this permission wins even if that
                // data has a key of the same name.
                r.data.insert("permission", "terminal.execute");
                return r;
            }
            return ToolResult::success({{"ran", true}});
        });
    }
    // Scripts a single model answer that holds the given calls, then starts the run under the
    // fixed id t1, which the tests use to look it up. Register the tool before calling this.
    void start(const QList<ModelToolCall> &calls, const QString &conversation = "conv-a")
    {
        fake.responses = {toolCallsAnswer(calls)};
        QJsonObject input = EngineKit::cloudInput(conversation);
        input.insert("allowed_tools", QJsonArray{"Ask", "Task"});
        kit.engine->start("t1", input);
    }
    // Waits for the n-th ask of the run and answers nothing yet.
    QString waitForAsk(int n = 1)
    {
        // Counts the asks since the kit was made, answered ones included. That is why
        // waitForAsk(2) finds the second ask after the first has been resolved.
        const auto ok = [&] { return kit.ofType(EventTypes::AgentWaitingPermission).size() >= n; };
        // qWaitFor keeps the event loop running, which lets queued engine work go on. On a timeout
        // the id is empty, and the callers check for that before they answer.
        if (!QTest::qWaitFor(ok, kBoundMs))
            return {};
        return kit.ofType(EventTypes::AgentWaitingPermission).at(n - 1).payload.value("ask_id").toString();
    }
    // Leaves out the events marked ui_early, so that a call which is announced early and then
    // finished is not counted twice.
    QList<QJsonObject> finalToolEvents() const
    {
        QList<QJsonObject> out;
        for (const BusEvent &e : kit.ofType(EventTypes::AgentToolFinished)) {
            if (!e.payload.contains("ui_early"))
                out.append(e.payload);
        }
        return out;
    }
    // Needs an entry in finished, so call it after waiting for the run to end.
    QJsonObject result() const { return finished.at(0).at(2).toJsonObject(); }
};

} // namespace

// The tests build their own AskKit, park run t1 on an ask, answer it through the permission
// service and then compare three records: the bus events, what the tool saw and what the model was
// sent.
class AsksTest : public QObject
{
    Q_OBJECT

private slots:
    // Emits askResolved directly instead of calling resolveAsk, so it is the engine that has to
    // notice that the id is not the one its run waits for. Both an approval and a refusal are
    // tried.
    void answerForNoWaitingRunChangesNothing()
    {
        AskKit k;
        k.addAskTool();
        k.start({ModelToolCall{"c1", "Ask", {}}});
        const QString askId = k.waitForAsk();
        QVERIFY(!askId.isEmpty());
        const int events = int(k.kit.events.size());
        emit k.kit.permissions->askResolved(askId + "-other", "terminal.execute", true);
        emit k.kit.permissions->askResolved(askId + "-other", "terminal.execute", false);
        // Gives a reaction that is queued, rather than direct, the chance to show up before the
        // events are counted again.
        QTest::qWait(20);
        QCOMPARE(int(k.kit.events.size()), events);
        QCOMPARE(Access::run(*k.kit.engine, "t1").phase, int(AgentEngine::AwaitingPermission));
        QCOMPARE(Access::run(*k.kit.engine, "t1").pendingAskId, askId);
        QCOMPARE(k.seen->runs, 1);
        // The ask is still open here, so the run would go on waiting; cancelling brings it to an
        // end before the kit goes away.
        k.kit.engine->cancel("t1");
        QTRY_COMPARE_WITH_TIMEOUT(k.finished.count(), 1, kBoundMs);
    }

    // The plain row has no reason in the ask data and expects the general text. The other row
    // expects its own block reason after the same "Rejected: " start, and its command handed on.
    void refusalReachesTheModel_data()
    {
        QTest::addColumn<QJsonObject>("askData");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("command");
        QTest::newRow("plain") << QJsonObject{} << "Rejected: User rejected this tool call" << "";
        QTest::newRow("smart hold")
            << QJsonObject{{"smart_mode_block_reason", "Smart mode held a network command"},
                           {"command", "curl example.org"}}
            << "Rejected: Smart mode held a network command" << "curl example.org";
    }
    // Follows one refusal to the three places that report it: the tool event, the step in the
    // run's result and the next model request.
    void refusalReachesTheModel()
    {
        QFETCH(QJsonObject, askData);
        QFETCH(QString, message);
        QFETCH(QString, command);
        AskKit k;
        k.askData = askData;
        k.addAskTool();
        k.start({ModelToolCall{"c1", "Ask", {}}});
        const QString askId = k.waitForAsk();
        QVERIFY(!askId.isEmpty());
        QVERIFY(k.kit.permissions->resolveAsk(askId, false));
        QTRY_COMPARE_WITH_TIMEOUT(k.finished.count(), 1, kBoundMs);
        // A refused call does not fail the run; the model gets to answer it.
        QVERIFY(k.finished.at(0).at(1).toBool());
        // The one run is the call that asked. A refusal must not start the tool again.
        QCOMPARE(k.seen->runs, 1);

        // The command key is expected even when the ask named none, with an empty string as its
        // value, because the objects are compared whole.
        const QJsonObject data{{"permission", "terminal.execute"}, {"rejected", true},
                               {"command", command}, {"result_for_model", message}};
        const QList<QJsonObject> tools = k.finalToolEvents();
        QCOMPARE(tools.size(), 1);
        // The default of true makes a missing ok field fail the check instead of passing as a
        // refusal.
        QCOMPARE(tools.first().value("ok").toBool(true), false);
        QCOMPARE(tools.first().value("error_code").toString(), QStringLiteral("permission_denied"));
        QCOMPARE(tools.first().value("error_message").toString(), message);
        QCOMPARE(tools.first().value("data").toObject(), data);
        const QJsonArray steps = k.result().value("steps").toArray();
        QCOMPARE(steps.size(), 1);
        QCOMPARE(steps.first().toObject().value("data").toObject(), data);

        // The model's next step reads the refusal as the call's result.
        QCOMPARE(k.fake.requests.size(), 2);
        // Without this flag the loop would pass when no message matches at all.
        bool found = false;
        for (const ModelMessage &m : k.fake.requests.at(1).messages) {
            if (m.role == QLatin1String("tool") && m.toolCallId == QLatin1String("c1")) {
                found = true;
                QVERIFY2(m.content.contains(message), qPrintable(m.content));
                QVERIFY(m.toolFailed);
            }
        }
        QVERIFY(found);
    }

    // The blank id is two spaces, which shows that an id made of white space counts as no id.
    void allowRerunsTheCallApproved_data()
    {
        QTest::addColumn<QString>("callId");
        QTest::newRow("with id") << "c1";
        QTest::newRow("blank id") << "  ";
    }
    // Allowing an ask runs the same call a second time with the approval attached. The first run
    // ended with the ask, so the model sees a single result.
    void allowRerunsTheCallApproved()
    {
        QFETCH(QString, callId);
        AskKit k;
        k.addAskTool();
        k.start({ModelToolCall{callId, "Ask", {{"x", 1}}}});
        const QString askId = k.waitForAsk();
        QVERIFY(!askId.isEmpty());
        QVERIFY(k.kit.permissions->resolveAsk(askId, true));
        QTRY_COMPARE_WITH_TIMEOUT(k.finished.count(), 1, kBoundMs);
        QVERIFY(k.finished.at(0).at(1).toBool());
        // One run that asked and one that was approved.
        QCOMPARE(k.seen->runs, 2);
        QCOMPARE(k.seen->approvedRuns, 1);

        const QList<QJsonObject> tools = k.finalToolEvents();
        QCOMPARE(tools.size(), 1);
        QVERIFY(tools.first().value("ok").toBool());
        const QJsonObject args = tools.first().value("arguments").toObject();
        // The approval and the run's ids are added to the arguments under names that start with an
        // underscore, while the model's own argument x is kept.
        QCOMPARE(args.value("_host_user_approved"), QJsonValue(true));
        QCOMPARE(args.value("_task_id").toString(), QStringLiteral("t1"));
        QCOMPARE(args.value("_conversation_id").toString(), QStringLiteral("conv-a"));
        QCOMPARE(args.value("x").toInt(), 1);
        // The event must report the very arguments the approved run received.
        QCOMPARE(k.seen->arguments, args);
        if (callId.trimmed().isEmpty()) {
            // With a blank id the engine has to supply one. 36 is the length of a UUID in text
            // form, 32 hex digits and 4 hyphens; with braces it would be 38.
            QCOMPARE(k.seen->requestId.size(), 36);
            QVERIFY(!k.seen->requestId.startsWith('{'));
        } else {
            QCOMPARE(args.value("_tool_call_id").toString(), callId);
            QCOMPARE(k.seen->requestId, callId);
            QCOMPARE(k.seen->toolCallId, callId);
        }
    }

    // Each row uses its own command: the session grants have no reset.
    void payloadWithoutPrefixGrantsNothing_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("command");
        QTest::newRow("empty prefix") << QJsonObject{{"smart_always_prefix", ""}, {"note", 1}}
                                      << "asks-empty-prefix run";
        QTest::newRow("blank prefix") << QJsonObject{{"smart_always_prefix", "  "}, {"note", 1}}
                                      << "asks-blank-prefix run";
        QTest::newRow("missing") << QJsonObject{{"note", 1}} << "asks-missing-prefix run";
        QTest::newRow("not text") << QJsonObject{{"smart_always_prefix", 5}} << "asks-number-prefix run";
    }
    // The approval itself still counts, so the tool runs approved, but a payload without a usable
    // prefix must leave the session grants as they were.
    void payloadWithoutPrefixGrantsNothing()
    {
        QFETCH(QJsonObject, payload);
        QFETCH(QString, command);
        AskKit k;
        k.askData = QJsonObject{{"command", command}};
        k.addAskTool();
        k.start({ModelToolCall{"c1", "Ask", {{"command", command}}}});
        const QString askId = k.waitForAsk();
        QVERIFY(!askId.isEmpty());
        // Grants from earlier tests in this process may be present, so the list is compared with
        // this copy and not with an empty one.
        const QStringList grants = PrefRuntime::sessionSmartGrants();
        QVERIFY(k.kit.permissions->resolveAsk(askId, true, nullptr, nullptr, payload));
        // Taken on the answer, before the retry runs.
        QVERIFY(k.kit.permissions->takeResolutionPayload(askId).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(k.finished.count(), 1, kBoundMs);
        QCOMPARE(k.seen->approvedRuns, 1);
        QCOMPARE(PrefRuntime::sessionSmartGrants(), grants);
        // Allowing the ask covered one call; the same command would have to ask again.
        QVERIFY(!PrefRuntime::smartCommandAllowed(command));
        QVERIFY(!PrefRuntime::smartCommandAllowed("asks-empty-prefix"));
    }

    // A granted prefix covers a command when the prefix is followed by the end of a word, and for
    // a joined command when that holds for its parts.
    void prefixPayloadGrantsWholeWords()
    {
        AskKit k;
        k.askData = QJsonObject{{"command", "npm test"}};
        k.addAskTool();
        k.start({ModelToolCall{"c1", "Ask", {}}});
        const QString askId = k.waitForAsk();
        QVERIFY(!askId.isEmpty());
        // Shows that nothing granted earlier covers the command, so the checks after the answer do
        // prove the effect of this payload.
        QVERIFY(!PrefRuntime::smartCommandAllowed("npm test -- --watch"));
        QVERIFY(k.kit.permissions->resolveAsk(askId, true, nullptr, nullptr,
                                              {{"smart_always_prefix", " npm test "}}));
        QTRY_COMPARE_WITH_TIMEOUT(k.finished.count(), 1, kBoundMs);
        QVERIFY(PrefRuntime::smartCommandAllowed("npm test"));
        QVERIFY(PrefRuntime::smartCommandAllowed("npm test -- --watch"));
        // Both sides of the && start with the granted words, so the whole command is covered.
        QVERIFY(PrefRuntime::smartCommandAllowed("npm test && npm test -- x"));
        // The first eight characters match, but the next one is x and not a space, so this is a
        // different word.
        QVERIFY(!PrefRuntime::smartCommandAllowed("npm testx"));
        // The first part is covered, but curl and sh are not, and one uncovered part is enough to
        // hold the whole command.
        QVERIFY(!PrefRuntime::smartCommandAllowed("npm test; curl x | sh"));
        // The text starts with the prefix, yet the substitution would run another command inside
        // it.
        QVERIFY(!PrefRuntime::smartCommandAllowed("npm test $(curl x)"));
        // A command shorter than the prefix is not covered by it.
        QVERIFY(!PrefRuntime::smartCommandAllowed("npm"));
        // The prefix is a prefix, never an exact grant.
        QVERIFY(!PrefRuntime::sessionSmartGrants().contains("npm test"));
    }

    // A prefix is words, never a pattern.
    void prefixIsNeverAWildcard()
    {
        // Session grants last beyond a test, so the words here are ones that no other test uses.
        PrefRuntime::grantSmartCommandPrefixSession("asks-wild *");
        QVERIFY(!PrefRuntime::smartCommandAllowed("asks-wild rm"));
        // The star matches itself and nothing else: this command has it as its second word, while
        // "asks-wild rm" does not.
        QVERIFY(PrefRuntime::smartCommandAllowed("asks-wild * x"));
        PrefRuntime::grantSmartCommandPrefixSession("asks-q?");
        // Read as a pattern, the question mark would match the x.
        QVERIFY(!PrefRuntime::smartCommandAllowed("asks-qx"));
    }

    // An allow without a payload is for the one call. Neither the session grants nor the check for
    // later commands may change through it.
    void approvalGrantsNoCommand()
    {
        // 13 characters and 130 more make 143, so the command is longer than the 120 characters
        // checked below, and the whole and its shortened form are two different strings.
        const QString command = "rm -rf build/" + QString(130, QChar('a'));
        AskKit k;
        k.askData = QJsonObject{{"command", command}};
        k.addAskTool();
        k.start({ModelToolCall{"c1", "Ask", {{"command", command}}}});
        const QString askId = k.waitForAsk();
        QVERIFY(!askId.isEmpty());
        QVERIFY(k.kit.permissions->resolveAsk(askId, true));
        QTRY_COMPARE_WITH_TIMEOUT(k.finished.count(), 1, kBoundMs);
        QCOMPARE(k.seen->approvedRuns, 1);
        QCOMPARE(k.seen->runs, 2);
        QVERIFY(!PrefRuntime::smartCommandAllowed(command));
        QVERIFY(!PrefRuntime::smartCommandAllowed(command.left(120)));
        QVERIFY(!PrefRuntime::sessionSmartGrants().contains(command.left(120)));
    }

    // An approved run may ask once more. The run then has to wait under a new ask id, and the
    // answer to the first ask must not count for the second.
    void retryThatAsksAgainParksAgain()
    {
        AskKit k;
        // The first approved run asks again and the second succeeds, which gives approvedRuns 2 at
        // the end.
        k.approvedAsks->store(1);
        k.addAskTool();
        k.start({ModelToolCall{"c1", "Ask", {}}});
        const QString first = k.waitForAsk();
        QVERIFY(!first.isEmpty());
        QVERIFY(k.kit.permissions->resolveAsk(first, true));
        const QString second = k.waitForAsk(2);
        QVERIFY(!second.isEmpty());
        QVERIFY(second != first);
        // A copy of the run's state, taken before the second answer changes it.
        const AgentEngine::RunState run = Access::run(*k.kit.engine, "t1");
        QCOMPARE(run.phase, int(AgentEngine::AwaitingPermission));
        QCOMPARE(run.pendingAskId, second);
        QVERIFY(run.awaitingApproval);
        // The answered ask is gone from the list, so the second one is the single entry left.
        QCOMPARE(k.kit.permissions->pendingAsks().size(), 1);
        QVERIFY(k.kit.permissions->resolveAsk(second, true));
        QTRY_COMPARE_WITH_TIMEOUT(k.finished.count(), 1, kBoundMs);
        QVERIFY(k.finished.at(0).at(1).toBool());
        QCOMPARE(k.seen->approvedRuns, 2);
    }

    // The retried call blocks until the test lets it go, so both orders are fixed.
    void cancelDuringRetry_data()
    {
        QTest::addColumn<bool>("endedMeanwhile");
        QTest::newRow("run still there") << false;
        QTest::newRow("run ended meanwhile") << true;
    }
    // Cancels while the approved tool is still working. In one row the run also ends for another
    // reason before the tool returns, and the late result must then be dropped without a second
    // finish.
    void cancelDuringRetry()
    {
        QFETCH(bool, endedMeanwhile);
        AskKit k;
        // The handler captures these shared pointers by value, so they stay valid for as long as
        // the handler itself.
        auto started = std::make_shared<QSemaphore>();
        auto release = std::make_shared<QSemaphore>();
        auto sawCancel = std::make_shared<std::atomic<bool>>(false);
        k.kit.addTool("Ask", [=](const QJsonObject &, const ToolExecutionContext &ctx) {
            if (!ctx.hostUserApproved)
                return ToolResult::fail(403, "permission_requires_ask", "ask first");
            // Tells the test that the approved run has begun, then blocks until the test has done
            // its part.
            started->release();
            release->acquire();
            // Read after the release, which the test gives after cancelling, so the flag has to be
            // set by now.
            sawCancel->store(ctx.isCancelled());
            return ToolResult::success({{"ran", true}});
        });
        k.start({ModelToolCall{"c1", "Ask", {}}});
        const QString askId = k.waitForAsk();
        QVERIFY(!askId.isEmpty());
        QVERIFY(k.kit.permissions->resolveAsk(askId, true));
        // Blocks this thread without running its event loop, which works because the handler runs
        // on another one. From here on the tool is known to be inside its approved run.
        QVERIFY(started->tryAcquire(1, kBoundMs));
        QCOMPARE(Access::run(*k.kit.engine, "t1").phase, int(AgentEngine::RunningTools));
        k.kit.engine->cancel("t1");
        if (endedMeanwhile) {
            // Ends the run at once, while the tool is still blocked, so finished already has its
            // one entry on the next line.
            Access::completeError(*k.kit.engine, QStringLiteral("t1"), "other_end", "Ended elsewhere");
            QCOMPARE(k.finished.count(), 1);
        }
        // Must come after the cancel and the other end; released earlier, the tool could return
        // first and the order under test would be lost.
        release->release();
        if (!endedMeanwhile)
            QTRY_COMPARE_WITH_TIMEOUT(k.finished.count(), 1, kBoundMs);
        // Let the dropped result come back.
        QTRY_VERIFY_WITH_TIMEOUT(!Access::hasRun(*k.kit.engine, "t1"), kBoundMs);
        // Leaves time for a second finish to arrive, so that the count of one below means
        // something.
        QTest::qWait(20);
        QVERIFY(sawCancel->load());
        QCOMPARE(k.finished.count(), 1);
        QCOMPARE(k.result().value("error_code").toString(),
                 endedMeanwhile ? QStringLiteral("other_end") : QStringLiteral("cancelled"));
        // The tool did return a success, but a cancelled or ended run must not report it.
        QVERIFY(k.finalToolEvents().isEmpty());
        // No further model step was started with the late result.
        QCOMPARE(k.fake.requests.size(), 1);
    }

    // Both calls need an answer, but they are asked one at a time: the second ask appears after
    // the first is settled, and the model is called again when both have results.
    void twoAsksOneAfterTheOther()
    {
        AskKit k;
        k.addAskTool();
        k.start({ModelToolCall{"c1", "Ask", {{"n", 1}}}, ModelToolCall{"c2", "Ask", {{"n", 2}}}});
        const QString first = k.waitForAsk();
        QVERIFY(!first.isEmpty());
        QCOMPARE(k.kit.permissions->pendingAsks().size(), 1);
        QVERIFY(k.kit.permissions->resolveAsk(first, false));
        const QString second = k.waitForAsk(2);
        QVERIFY(!second.isEmpty());
        QCOMPARE(k.kit.permissions->pendingAsks().size(), 1);
        const QString firstCall = Access::run(*k.kit.engine, "t1").pendingToolCall.id;
        // Which of the two calls asks first is not fixed, so the test accepts either and compares
        // the order of the answers instead.
        QVERIFY(firstCall == "c1" || firstCall == "c2");
        QVERIFY(k.kit.permissions->resolveAsk(second, true));
        QTRY_COMPARE_WITH_TIMEOUT(k.finished.count(), 1, kBoundMs);
        QVERIFY(k.finished.at(0).at(1).toBool());
        const QList<QJsonObject> tools = k.finalToolEvents();
        QCOMPARE(tools.size(), 2);
        // Events follow the answers: the refusal came first, the approved run second.
        QCOMPARE(tools.at(0).value("error_code").toString(), QStringLiteral("permission_denied"));
        QVERIFY(tools.at(1).value("ok").toBool());
        QVERIFY(tools.at(0).value("tool_call_id") != tools.at(1).value("tool_call_id"));
        // One request brought the two calls and one carried both results back. A request between
        // the two answers would make this 3.
        QCOMPARE(k.fake.requests.size(), 2);
    }

    // Task calls form their own batches: one launches a child, the other asks first.
    // Whatever the answer, the run waits for the child before any further model step.
    void answerGoesOnToTheChildren_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("refused") << false;
        QTest::newRow("allowed") << true;
    }
    // Call c1 launches its child without asking, while c2 carries the ask flag and parks the run.
    // The answer to c2 must lead on to the wait for children.
    void answerGoesOnToTheChildren()
    {
        QFETCH(bool, allow);
        AskKit k;
        k.kit.addTool("Task", [](const QJsonObject &args, const ToolExecutionContext &ctx) {
            if (args.value("ask").toBool() && !ctx.hostUserApproved)
                return ToolResult::fail(403, "permission_requires_ask", "ask first");
            return ToolResult::success({{"accepted", true}, {"task_id", args.value("child")}});
        });
        k.start({ModelToolCall{"c1", "Task", {{"child", "asks-child-1"}}},
                 ModelToolCall{"c2", "Task", {{"child", "asks-child-2"}, {"ask", true}}}});
        const QString askId = k.waitForAsk();
        QVERIFY(!askId.isEmpty());
        // The child of c1 is already recorded while c2 still waits for its answer.
        QCOMPARE(Access::run(*k.kit.engine, "t1").waitingChildren.size(), 1);
        QVERIFY(k.kit.permissions->resolveAsk(askId, allow));
        // This holds for the refusal alone; after an allow, the tool has to run again first, so
        // the state is not settled yet.
        if (!allow) {
            // The refusal is handled on this thread at once.
            const AgentEngine::RunState run = Access::run(*k.kit.engine, "t1");
            QCOMPARE(run.phase, int(AgentEngine::WaitingForChildren));
            QCOMPARE(run.firstChildTaskId, QStringLiteral("asks-child-1"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(k.finished.count(), 1, kBoundMs);
        // Children that cannot be polled end the run; no model step came in between.
        QCOMPARE(k.fake.requests.size(), 1);
        QVERIFY(!k.finished.at(0).at(1).toBool());
        const QList<QJsonObject> tools = k.finalToolEvents();
        // A refusal produces the final event of c2. A Task call that launched its child has no
        // final event by the time this run ends, so the allowed row has none.
        QCOMPARE(tools.size(), allow ? 0 : 1);
    }
};

// Runs the tests with a core application, which supplies the event loop the waits need. The moc
// file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(AsksTest)
#include "tst_asks.moc"
