/*
 * Drives the engine's rules for going on after an empty, stalled or cut model answer. A test
 * queues scripted answers in the fake provider, places a run with a chosen history in the engine's
 * table and ticks it until it finishes. It then reads the continuation events, which give the
 * reason and the retry count, and the recorded requests, which show what was added to the history.
 * Answers must be queued before run() is called, because the steps use them up in order.
 */
#include "EngineTestKit.h"

#include "agent/SystemPromptAssembler.h"
#include "core/EventTypes.h"

#include "fakes/FakeModelProvider.h"
#include "support/AgentEngineTestAccess.h"

#include <QSignalSpy>
#include <QTest>

using Access = AgentEngineTestAccess;

namespace {

// The defaults make a normal, complete answer. Any finish reason other than "stop" leaves finished
// false, which is how the stall and length cases are made.
ModelResponse answer(const QString &content, const QString &finishReason = QStringLiteral("stop"),
                     const QString &reasoning = QString(), int thinkingChars = 0)
{
    ModelResponse r;
    r.ok = true;
    r.finished = finishReason == QLatin1String("stop");
    r.content = content;
    r.finishReason = finishReason;
    r.reasoning = reasoning;
    r.thinkingChars = thinkingChars;
    return r;
}

ModelMessage message(const QString &role, const QString &content = QString(),
                     const QString &reasoning = QString())
{
    ModelMessage m;
    m.role = role;
    m.content = content;
    m.reasoning = reasoning;
    return m;
}

} // namespace

// Empty, stalled and cut answers, run through the engine with the fake provider.
class ContinuationTest : public QObject
{
    Q_OBJECT
private slots:
    // The mode store is shared by the whole process, so it is emptied before each test.
    void init() { AgentModeStore::instance()->clearAll(); }

    // Four empty answers after a tool message: three retries, then the fourth is final.
    void emptyAnswersAfterAToolMessage()
    {
        Kit k({message("user", "go"), message("tool", "result")});
        // Two spaces, not an empty string: white space alone counts as an empty answer too.
        for (int i = 0; i < 4; ++i)
            k.fake->responses.append(answer(QStringLiteral("  ")));
        k.run();
        const QList<BusEvent> events = k.kit.ofType(EventTypes::AgentContinuation);
        QCOMPARE(events.size(), 4);
        // The first retry is named after the tool message that ends the history. After it the
        // history ends with the reminder instead, so the later ones have another name.
        const QStringList actions{"retry_tool_result", "retry_user_msg", "retry_user_msg",
                                  "retry_user_msg"};
        for (int i = 0; i < 4; ++i) {
            const QJsonObject p = events.at(i).payload;
            QCOMPARE(p.value("reason").toString(), QStringLiteral("empty_response"));
            QCOMPARE(p.value("retry_action").toString(), actions.at(i));
            // Gives 1, 2, 3 and 3: the last event reports the used-up budget and is not a retry of
            // its own.
            QCOMPARE(p.value("retries").toInt(), std::min(i + 1, 3));
            QCOMPARE(p.value("turn_budget_exhausted").toBool(), i == 3);
        }
        // One first request and three retries.
        QCOMPARE(k.fake->requests.size(), 4);
        QCOMPARE(k.fake->requests.at(1).messages.last().content,
                 AgentEngine::emptyContinueReminder());
        // Running out of retries still ends the run as a success.
        QVERIFY(k.finished.at(0).at(1).toBool());
    }

    // A stall is retried with the same history, three times.
    void stalls()
    {
        Kit k({message("user", "go")});
        for (int i = 0; i < 4; ++i)
            k.fake->responses.append(answer(QString(), QStringLiteral("stall"), QString(), 7));
        k.run();
        const QList<BusEvent> events = k.kit.ofType(EventTypes::AgentContinuation);
        QCOMPARE(events.size(), 4);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(events.at(i).payload.value("reason").toString(), QStringLiteral("stream_stalled"));
            QCOMPARE(events.at(i).payload.value("retries").toInt(), i + 1);
            QCOMPARE(events.at(i).payload.value("thinking_chars").toInt(), 7);
        }
        // The fourth stall finds the budget spent, so its count stays at 3.
        QVERIFY(events.at(3).payload.value("turn_budget_exhausted").toBool());
        QCOMPARE(events.at(3).payload.value("retries").toInt(), 3);
        // Nothing is appended but the step's own incremental-thinking reminder.
        const QString marker = SystemPromptAssembler::incrementalThinkingMarker();
        for (const ModelRequest &request : std::as_const(k.fake->requests)) {
            QList<ModelMessage> messages = request.messages;
            // Works on a copy, since the recorded requests are const here. With the reminder taken
            // out, the user message "go" has to be the one left.
            messages.removeIf([&](const ModelMessage &m) { return m.content.contains(marker); });
            QCOMPARE(messages.size(), 1);
        }
    }

    void afterAnAssistantMessage_data()
    {
        QTest::addColumn<int>("thinking");
        QTest::addColumn<QString>("action");
        QTest::newRow("with thinking") << 5 << "retry_thinking_only";
        QTest::newRow("without") << 0 << "fallthrough";
    }
    // When the history ends with an assistant message, an empty answer is retried if it had
    // thinking, and accepted as it is if not. In the second case the queued "final" is never asked
    // for, hence one request.
    void afterAnAssistantMessage()
    {
        QFETCH(int, thinking);
        QFETCH(QString, action);
        Kit k({message("user", "go"), message("assistant", "earlier")});
        k.fake->responses.append(answer(QString(), QStringLiteral("stop"), QString(), thinking));
        k.fake->responses.append(answer(QStringLiteral("final")));
        k.run();
        const QJsonObject p = k.kit.ofType(EventTypes::AgentContinuation).first().payload;
        QCOMPARE(p.value("retry_action").toString(), action);
        QCOMPARE(p.value("did_not_retry").toBool(), action == QLatin1String("fallthrough"));
        QCOMPARE(k.fake->requests.size(), action == QLatin1String("fallthrough") ? 1 : 2);
        if (action == QLatin1String("fallthrough"))
            QVERIFY(!p.contains("retries"));
    }

    // A non-cloud run does not repeat a reasoning message that the history ends with.
    void reasoningNotRepeated()
    {
        // The history ends with the reasoning "same", and the first two answers repeat it without
        // any content.
        Kit k({message("user", "go"), message("assistant", QString(), "same")});
        k.fake->responses.append(answer(QString(), QStringLiteral("stop"), QStringLiteral("same"), 4));
        k.fake->responses.append(answer(QString(), QStringLiteral("stop"), QStringLiteral("same"), 4));
        k.fake->responses.append(answer(QStringLiteral("final")));
        k.run();
        QCOMPARE(k.fake->requests.size(), 3);
        const QList<ModelMessage> second = k.fake->requests.at(1).messages;
        // The two messages from the start and the reminder; a repeated reasoning message would
        // make it 4.
        QCOMPARE(second.size(), 3);
        QCOMPARE(second.at(2).content, AgentEngine::emptyContinueReminder());
        // After the reminder the same reasoning is added again.
        const QList<ModelMessage> third = k.fake->requests.at(2).messages;
        // The three from before, then the reasoning and another reminder. The reasoning is added
        // now because the history ended with the reminder and no longer with the same text.
        QCOMPARE(third.size(), 5);
        QCOMPARE(third.at(3).role, QStringLiteral("assistant"));
        QCOMPARE(third.at(3).reasoning, QStringLiteral("same"));
        QCOMPARE(third.at(4).content, AgentEngine::emptyContinueReminder());
    }

    // Two cuts at the output limit are continued; the third answer goes on as any other.
    void lengthCuts()
    {
        // A provider other than "scripted" sends the run through the cloud model, which the kit
        // replaces with its own fake.
        Kit k({message("user", "go")}, QStringLiteral("vorlix"));
        for (int i = 0; i < 3; ++i)
            k.fake->responses.append(answer(QStringLiteral("part%1").arg(i), QStringLiteral("length")));
        k.run();
        QCOMPARE(k.fake->requests.size(), 3);
        const QList<BusEvent> events = k.kit.ofType(EventTypes::AgentContinuation);
        // Three answers were cut, but the third starts no continuation, so it has no event.
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(1).payload.value("reason").toString(), QStringLiteral("output_token_limit"));
        QCOMPARE(events.at(1).payload.value("retries").toInt(), 2);
        const QList<ModelMessage> third = k.fake->requests.at(2).messages;
        // The cut text stays in the history as a message, followed by the reminder to go on, so
        // the model can see where it stopped.
        QCOMPARE(third.at(1).content, QStringLiteral("part0"));
        QCOMPARE(third.at(2).content, AgentEngine::lengthContinueReminder());
        // The final text is the last part alone; the earlier parts are not joined to it.
        QCOMPARE(k.finished.at(0).at(2).toJsonObject().value("final").toString(),
                 QStringLiteral("part2"));
    }

    // From the second step on a non-cloud run carries exactly one incremental-thinking
    // reminder, the one for this step.
    void oneIncrementalReminder()
    {
        Kit k({message("user", "go")});
        for (int i = 0; i < 3; ++i)
            k.fake->responses.append(answer(QString(), QStringLiteral("stall")));
        k.fake->responses.append(answer(QStringLiteral("x"), QStringLiteral("length")));
        k.run();
        // Three stalls and one cut lead to four further steps, so the fifth request goes out after
        // the last scripted answer has been used.
        QCOMPARE(k.fake->requests.size(), 5);
        const QString marker = SystemPromptAssembler::incrementalThinkingMarker();
        const QList<ModelMessage> fifth = k.fake->requests.at(4).messages;
        int reminders = 0;
        for (const ModelMessage &m : fifth)
            reminders += m.role == QLatin1String("user") && m.content.contains(marker) ? 1 : 0;
        QCOMPARE(reminders, 1);
        // The reminder is made from the run's prompt and the step number, and this is the fifth
        // step. Those of steps 2 to 4 must be gone, or the count above would be higher.
        QCOMPARE(fifth.last().content, SystemPromptAssembler::incrementalThinkingReminder("go", 5));
        int first = 0;
        for (const ModelMessage &m : k.fake->requests.at(0).messages)
            first += m.content.contains(marker) ? 1 : 0;
        // The first step carries no such reminder.
        QCOMPARE(first, 0);
    }

private:
    // One run in the table, ready for its first step, with the given history.
    struct Kit
    {
        EngineKit kit;
        // Points to the fake that this run uses, whichever of the two ways it was set up, so the
        // tests can queue answers without knowing which.
        FakeModelProvider *fake = nullptr;
        FakeModelProvider cloud;
        // Built from kit.engine, so it must stay below kit.
        QSignalSpy finished{kit.engine.get(), &AgentEngine::finished};
        Kit(const QList<ModelMessage> &messages, const QString &provider = QStringLiteral("scripted"))
        {
            if (provider == QLatin1String("scripted")) {
                fake = installFake(kit);
            } else {
                fake = &cloud;
                Access::setCloudModel(*kit.engine, &cloud);
            }
            // The run is filled in by hand and not started through the engine, so its history is
            // exactly the one the test gives.
            Access::RunState run;
            run.taskId = QStringLiteral("t1");
            run.prompt = QStringLiteral("go");
            run.provider = provider;
            // In this phase the next tick goes straight to a model step.
            run.phase = AgentEngine::ReadyForModel;
            run.messages = messages;
            Access::insertRun(*kit.engine, run);
        }
        void run()
        {
            // One tick is enough: the engine moves on to the later steps itself while the wait
            // below keeps the event loop running.
            Access::tick(*kit.engine, QStringLiteral("t1"));
            QTRY_COMPARE(finished.count(), 1);
        }
    };
};

QTEST_GUILESS_MAIN(ContinuationTest)
#include "tst_continuation.moc"
