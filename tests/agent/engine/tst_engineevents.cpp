/*
 * Checks the payloads of the events an agent run publishes, and the estimates and text checks
 * behind its context handling. For the payloads, a table names an event type and its exact keys, a
 * helper makes the engine publish that type, and the first match in the kit's list is compared.
 * Events of a run carry its iteration, phase and provider; those passed on from provider signals
 * or the context watcher do not. The remaining tests mostly call the engine's helper functions
 * directly with small inputs whose results can be worked out by hand.
 */
#include "EngineTestKit.h"

#include "agent/ContextWatcher.h"
#include "core/EventTypes.h"
#include "model/AgentV1ModelProvider.h"

#include "fakes/FakeModelProvider.h"
#include "support/AgentEngineTestAccess.h"

#include <QSignalSpy>
#include <QTest>

using Access = AgentEngineTestAccess;

namespace {

// Adds the three keys stamped on a run's events. A key may be given twice, such as "provider" in
// the "started" row, so duplicates are removed. The result is sorted because it is compared with
// sortedKeys() as a list, where order counts.
QStringList withCommon(QStringList keys)
{
    keys << "iteration" << "phase" << "provider";
    keys.removeDuplicates();
    keys.sort();
    return keys;
}

} // namespace

// The payloads of the "agent." events are read by the chat page, the Local API and the
// session layer: their key sets are fixed here.
class EngineEventsTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { AgentModeStore::instance()->clearAll(); }

    // The stamped column says whether the event belongs to a run and so carries a numeric phase
    // and iteration. Rows that do not use withCommon() must list their keys in sorted order
    // themselves.
    void payloadKeys_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("stamped");
        QTest::addColumn<QStringList>("keys");
        // Failed and cancelled runs share this one error form. The order does not matter here, as
        // withCommon() sorts it.
        const QStringList ended{"error_code", "error_message", "provider", "iterations", "steps",
                                "prompt"};
        QTest::newRow("started") << "agent.started" << true
                                 << withCommon({"provider", "max_iterations", "plan_steps",
                                                "model", "conversation_id", "message_count"});
        QTest::newRow("context_usage")
            << "agent.context_usage" << true
            << withCommon({"est_tokens", "max_tokens", "percent", "chars"});
        QTest::newRow("iteration") << "agent.iteration" << true << withCommon({});
        QTest::newRow("completed")
            << "agent.completed" << true
            << withCommon({"final", "provider", "iterations", "steps", "prompt", "vorlix"});
        QTest::newRow("failed") << "agent.failed" << true << withCommon(ended);
        QTest::newRow("cancelled") << "agent.cancelled" << true << withCommon(ended);
        QTest::newRow("subagent_progress")
            << "agent.subagent_progress" << true
            << withCommon({"child_task_id", "parent_event", "parent_tool_call_id",
                           "conversation_id"});
        QTest::newRow("token") << "agent.token" << false << QStringList{"delta"};
        QTest::newRow("thinking") << "agent.thinking" << false << QStringList{"delta"};
        QTest::newRow("tool_partial") << "agent.tool_partial" << false
                                      << QStringList{"arguments_raw", "tool", "tool_call_id",
                                                     "type"};
        QTest::newRow("heartbeat") << "agent.heartbeat" << false << QStringList{};
        QTest::newRow("context_changed") << "agent.context_changed" << false
                                         << QStringList{"path"};
    }
    void payloadKeys()
    {
        QFETCH(QString, type);
        QFETCH(bool, stamped);
        QFETCH(QStringList, keys);
        EngineKit kit;
        produce(kit, type);
        QList<BusEvent> found = kit.ofType(type);
        // The mirror of "agent.iteration", which has no keys of its own.
        if (type == QLatin1String("agent.subagent_progress")) {
            // A run of a subagent is mirrored several times, once for each event passed on, so the
            // list is narrowed to one kind before its first entry is taken.
            found.removeIf([](const BusEvent &e) {
                return e.payload.value("parent_event").toString() != QLatin1String("agent.iteration");
            });
        }
        // On failure the message lists the types that were published, which shows how far the run
        // came.
        QVERIFY2(!found.isEmpty(), qPrintable(kit.types().join(' ')));
        const QJsonObject payload = found.first().payload;
        QCOMPARE(sortedKeys(payload), keys);
        if (stamped) {
            // QJsonValue reports every number as a double, so this tells a number from a string or
            // a missing key.
            QVERIFY(payload.value("phase").isDouble());
            QVERIFY(payload.value("iteration").isDouble());
        }
    }

    // Provider signals without a task id or a text publish nothing.
    void republishingSkipsEmptySignals()
    {
        EngineKit kit;
        AgentV1ModelProvider *cloud = kit.engine->cloudProvider();
        emit cloud->heartbeat(QString());
        emit cloud->tokenDelta(QStringLiteral("t1"), QString());
        emit cloud->thinkingDelta(QString(), QStringLiteral("x"));
        // The task id and call id are present; the missing tool name alone makes this one be
        // skipped.
        emit cloud->toolPartial(QStringLiteral("t1"), QStringLiteral("c1"), QString(), "{}");
        QVERIFY(kit.events.isEmpty());
        // A task id without a run is still republished.
        emit cloud->tokenDelta(QStringLiteral("nobody"), QStringLiteral("x"));
        QCOMPARE(kit.types(), QStringList{"agent.token"});
    }

    // A cloud run through the task manager, the fake provider answering "Done".
    void cloudRunSettlesTheTask()
    {
        EngineKit kit;
        FakeModelProvider fake;
        // Puts the fake in place of the cloud model, so a run with the cloud input takes its usual
        // path without a network.
        Access::setCloudModel(*kit.engine, &fake);
        const TaskCreateResult created =
            kit.tasks->createTask({"agent", EngineKit::cloudInput(), {}, {}});
        QVERIFY2(created.ok, qPrintable(created.message));
        const QString id = created.task.id;
        QTRY_COMPARE(kit.tasks->getTask(id).task.status, TaskStatus::Completed);
        // The same sequence as for a scripted run: the choice of provider must not change what
        // listeners see.
        QCOMPARE(kit.types(id), (QStringList{"task.created", "task.started", "agent.started",
                                             "agent.context_usage", "agent.context_usage",
                                             "agent.iteration", "agent.model", "agent.completed",
                                             "task.completed"}));
        const BusEvent started = kit.ofType(EventTypes::AgentStarted).first();
        QCOMPARE(started.payload.value("provider").toString(), QStringLiteral("vorlix"));
        QCOMPARE(started.payload.value("phase").toInt(), 1);
        // The system message and the user turn.
        QCOMPARE(started.payload.value("message_count").toInt(), 2);
        const BusEvent completed = kit.ofType(EventTypes::AgentCompleted).first();
        QCOMPARE(completed.payload.value("phase").toInt(), 6);
        QCOMPARE(completed.payload.value("final").toString(), QStringLiteral("Done"));

        QCOMPARE(fake.requests.size(), 1);
        const ModelRequest request = fake.requests.first();
        // The request carries the task's id as its run id, which is how answers and cancellations
        // find their run.
        QCOMPARE(request.runId, id);
        QCOMPARE(request.messages.size(), 2);
        QCOMPARE(request.messages.at(0).role, QStringLiteral("system"));
        QVERIFY(!request.messages.at(0).content.isEmpty());
        QCOMPARE(request.messages.at(1).role, QStringLiteral("user"));
        QVERIFY(request.messages.at(1).content.contains(QStringLiteral("hello")));

        QJsonObject result = kit.tasks->getTask(id).task.result;
        // The task result must equal the completed payload without the two stamped keys.
        // "provider" stays, since it belongs to the result itself, and so does "iterations", a
        // different key from "iteration".
        QJsonObject expected = completed.payload;
        expected.remove("iteration");
        expected.remove("phase");
        QCOMPARE(result, expected);
        QVERIFY(!Access::hasRun(*kit.engine, id));
    }

    void contextUsageFollowsTheEstimate()
    {
        EngineKit kit;
        Access::RunState run;
        run.taskId = QStringLiteral("t1");
        run.provider = QStringLiteral("scripted");
        ModelMessage m;
        m.role = QStringLiteral("user");
        // At about four characters a token, 400 characters give the estimate of 100 expected
        // below.
        m.content = QString(400, QLatin1Char('x'));
        run.messages.append(m);
        run.lastUsage = QJsonObject{{"context_window", 10000}};
        QCOMPARE(Access::estimatePayloadTokens(*kit.engine, run), 100);
        // The server's prompt count wins while it is larger and no summary shrank the list.
        run.lastUsage.insert("prompt_tokens", 900);
        QCOMPARE(Access::estimatePayloadTokens(*kit.engine, run), 900);
        // A summary has replaced part of the messages, so the 900 counted by the server no longer
        // describes the list, and the estimate of 100 is used again.
        run.lastSummaryTokens = 50;
        QCOMPARE(Access::estimatePayloadTokens(*kit.engine, run), 100);
    }

    void tokenEstimates()
    {
        QCOMPARE(Access::estimateTokens({}), 0);
        ModelMessage m;
        // Five characters give 2 tokens, not 1: the division by four rounds up.
        m.content = QStringLiteral("12345");
        QCOMPARE(Access::estimateTokens({m}), 2);
        // Tool-call ids, names and arguments count, roles do not.
        m.content.clear();
        m.role = QStringLiteral("assistant");
        m.toolCallId = QStringLiteral("abc");
        m.toolCalls.append(ModelToolCall{"id", "Read", QJsonObject{{"a", 1}}});
        // The terms are "abc" with 3 characters, "Read" with 4 and the compact JSON {"a":1} with
        // 7; the last 3 makes the division round up, so 17 / 4 is 4. Counting the 9 characters of
        // the role as well would give 6.
        QCOMPARE(Access::estimateTokens({m}), (3 + 4 + 7 + 3) / 4);
    }

    // The known keys are tried in a fixed order and the first usable value is taken, not the
    // largest: 64000 wins over 128000. A value as small as 4096 is passed over. Fractions and
    // strings are not accepted either, and with nothing usable left the window is 200000.
    void contextWindowFromUsage_data()
    {
        QTest::addColumn<QJsonObject>("usage");
        QTest::addColumn<int>("window");
        QTest::newRow("empty") << QJsonObject{} << 200000;
        QTest::newRow("small first, large later")
            << QJsonObject{{"context_window", 4096}, {"max_input_tokens", 128000}} << 128000;
        QTest::newRow("first key wins")
            << QJsonObject{{"context_window", 64000}, {"window_tokens", 128000}} << 64000;
        QTest::newRow("not whole") << QJsonObject{{"context_window", 64000.5}} << 200000;
        QTest::newRow("string") << QJsonObject{{"context_window", "64000"}} << 200000;
    }
    void contextWindowFromUsage()
    {
        QFETCH(QJsonObject, usage);
        QFETCH(int, window);
        QCOMPARE(Access::contextWindowTokensFromUsage(usage), window);
    }

    // A message about output tokens rules out an input overflow even when the code points to one,
    // and is matched whatever its case. Otherwise either the code or the message is enough, as the
    // rows with an empty or unknown counterpart show.
    void inputOverflow_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("overflow");
        QTest::newRow("output token beats the code")
            << "context_length" << "Too many Output Tokens" << false;
        QTest::newRow("code alone") << "prompt_too_long" << "" << true;
        QTest::newRow("message") << "" << "Prompt is too long: 210000 tokens" << true;
        QTest::newRow("request too large") << "x" << "Request too large" << true;
        QTest::newRow("other") << "rate_limited" << "Slow down" << false;
    }
    void inputOverflow()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, overflow);
        QCOMPARE(Access::isLikelyInputTokenOverflow(code, message), overflow);
    }

private:
    // Makes the engine publish one event of the type.
    static void produce(EngineKit &kit, const QString &type)
    {
        // Sets up the fake before anything is started. Types that come from a provider signal or
        // the watcher return early, as they need no run; the others fall through to a scripted run
        // at the end.
        FakeModelProvider *fake = installFake(kit);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        AgentV1ModelProvider *cloud = kit.engine->cloudProvider();
        if (type == QLatin1String("agent.failed")) {
            // A default response is not ok and has no error text, which is enough to make the run
            // fail.
            fake->responses.append(ModelResponse());
        } else if (type == QLatin1String("agent.cancelled")) {
            fake->deferred = true;
            fake->answerCancelled = true;
        } else if (type == QLatin1String("agent.token")) {
            emit cloud->tokenDelta(QStringLiteral("t1"), QStringLiteral("x"));
            return;
        } else if (type == QLatin1String("agent.thinking")) {
            emit cloud->thinkingDelta(QStringLiteral("t1"), QStringLiteral("x"));
            return;
        } else if (type == QLatin1String("agent.tool_partial")) {
            emit cloud->toolPartial(QStringLiteral("t1"), QStringLiteral("c1"),
                                    QStringLiteral("Read"), QStringLiteral("{\"pa"));
            return;
        } else if (type == QLatin1String("agent.heartbeat")) {
            emit cloud->heartbeat(QStringLiteral("t1"));
            return;
        } else if (type == QLatin1String("agent.context_changed")) {
            emit Access::contextWatcher(*kit.engine)->contextChanged(QStringLiteral("/w/a.md"));
            // This event does not arrive at once, so it is waited for. On a timeout the macro only
            // leaves this helper; the caller then finds no event and reports the types it has.
            QTRY_VERIFY(!kit.ofType(type).isEmpty());
            return;
        }
        QJsonObject input = EngineKit::scriptedInput();
        if (type == QLatin1String("agent.subagent_progress")) {
            // The flag and the parent's id are both needed for mirroring. The call id and
            // conversation id fill the other keys expected in the mirror.
            input["is_subagent"] = true;
            input["parent_task_id"] = "parent";
            input["parent_tool_call_id"] = "call-1";
            input["conversation_id"] = "child-c";
        }
        kit.engine->start(QStringLiteral("t1"), input);
        if (type == QLatin1String("agent.cancelled")) {
            // The request must be open before cancel(), so that the ending comes while the model
            // is being waited for.
            QTRY_COMPARE(fake->requests.size(), 1);
            kit.engine->cancel(QStringLiteral("t1"));
        }
        // Waits for the end of the run, so that its last event is recorded too. Types without a
        // branch above, such as "agent.started" or "agent.completed", come from this plain run
        // with the fake's default answer.
        QTRY_COMPARE(finished.count(), 1);
    }
};

QTEST_GUILESS_MAIN(EngineEventsTest)
#include "tst_engineevents.moc"
