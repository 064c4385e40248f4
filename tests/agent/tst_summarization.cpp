// Background summarization and the start of a cloud run from a stored conversation, on a
// real engine, event bus and conversation store with a fake model.
#include "agent/engine/EngineTestKit.h"
#include "core/EventTypes.h"
#include "sessions/ConversationStore.h"
#include "support/AgentEngineTestAccess.h"
#include "fakes/FakeModelProvider.h"
#include "support/FakeTool.h"
#include "tools/ToolRegistry.h"

#include <QJsonDocument>

#include <QSignalSpy>
#include <QtTest>

using Access = AgentEngineTestAccess;
using RunState = AgentEngine::RunState;
using Messages = QList<ModelMessage>;

namespace {

// The summary request of this run carries the id t1:summarize, which is how the tests tell it from
// a normal step.
const QString kTask = QStringLiteral("t1");
const QString kUsage = QString::fromLatin1(EventTypes::AgentContextUsage);
const QString kSummarization = QString::fromLatin1(EventTypes::AgentSummarization);

ModelMessage msg(const QString &role, const QString &content)
{
    ModelMessage m;
    m.role = role;
    m.content = content;
    return m;
}

// A system message and then count − 1 turns "msg-01", "msg-02", …
Messages numbered(int count)
{
    Messages list{msg("system", "sys")};
    // Odd numbers are user turns and even ones assistant turns, so numbered(11) ends with msg-10
    // from the assistant. The padding to two digits keeps a search for msg-01 from also matching
    // msg-10.
    for (int i = 1; i < count; ++i)
        list.append(msg(i % 2 ? "user" : "assistant", QStringLiteral("msg-%1").arg(i, 2, 10, QChar('0'))));
    return list;
}

// Pads the oldest turn so that the list estimates to exactly `tokens`.
void padTo(Messages &list, int tokens)
{
    // Counts four characters per token: going from 9000 to 9200 tokens adds 800 characters. The
    // list needs a second message to pad and must not be over the target already. A failed check
    // returns from this helper only, so the calling test carries on but is marked as failed.
    const qint64 missing = qint64(tokens) * 4 - AgentEngine::estimateMessagesChars(list);
    QVERIFY(missing >= 0);
    list[1].content += QString(missing, QLatin1Char('p'));
}

ModelResponse answer(const QString &text)
{
    return FakeModelProvider::finalAnswer(text);
}

} // namespace

// Apart from payloadEstimate, the tests build a Fixture, prepare a RunState and hand it to the
// engine through Access. They then make one decision, tick the run or fill its messages, and look
// at the model's requests, the bus events and the stored run.
class TestSummarization : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        EngineKit kit;
        ConversationStore store;
        FakeModelProvider model;
        QString conversationId;

        Fixture()
        {
            kit.engine->setConversationStore(&store);
            Access::setCloudModel(*kit.engine, &model);
            conversationId = store.createConversation(QStringLiteral("chat"));
        }
        // Members are destroyed in reverse order, so the model goes before the kit that owns the
        // engine. Detaching it here keeps the engine from holding a pointer to a destroyed model.
        ~Fixture() { Access::setCloudModel(*kit.engine, nullptr); }

        // Gives a run that is ready for its next model step. The model names and options are
        // distinct values so that requestShape can see each one arrive in its own field.
        RunState run(const Messages &messages, int promptTokens) const
        {
            RunState r;
            r.taskId = kTask;
            r.provider = QStringLiteral("vorlix");
            r.conversationId = conversationId;
            r.phase = AgentEngine::ReadyForModel;
            r.messages = messages;
            // With a window of 10000, 100 tokens are one percent, so 9000 prompt tokens mean 90%.
            // Passing 0 stands for no server count, and the size is then estimated from the
            // messages.
            r.lastUsage = QJsonObject{{"context_window", 10000}, {"prompt_tokens", promptTokens}};
            r.wireModel = QStringLiteral("wire-x");
            r.selectedModel = QStringLiteral("picked-y");
            r.fast = false;
            r.effort = QStringLiteral("low");
            r.optimizeFor = QStringLiteral("cost");
            return r;
        }
        // Calls the decision directly instead of going through a tick, so no normal model step
        // follows. Changing r afterwards has no effect on the engine until decide is called again.
        bool decide(const RunState &r)
        {
            Access::insertRun(*kit.engine, r);
            return Access::maybeStartBackgroundSummarization(*kit.engine, kTask);
        }
        // Returns a copy, so a test has to call it again to see later changes.
        RunState stored() const { return Access::run(*kit.engine, kTask); }
        // The text to summarise is the second message of a summary request, after the summarizer's
        // system prompt. Without an index the newest request is used, so at least one must have
        // been made; a missing second message gives an empty string.
        QString transcript(int request = -1) const
        {
            const ModelRequest &r = request < 0 ? model.requests.last() : model.requests.at(request);
            return r.messages.value(1).content;
        }
        QStringList summarizationPhases() const
        {
            QStringList out;
            for (const BusEvent &e : kit.ofType(kSummarization))
                out.append(e.payload.value("phase").toString());
            return out;
        }
    };

private slots:
    // The tool schema travels with cloud steps only; the server's count wins until a summary.
    void payloadEstimate_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("withSchema");
        QTest::addColumn<int>("promptTokens");
        QTest::addColumn<int>("lastSummaryTokens");
        QTest::addColumn<bool>("reported");
        // A last summary size of -1 means that no summary has been made yet.
        QTest::newRow("vorlix") << "vorlix" << true << 0 << -1 << false;
        QTest::newRow("dudi_r") << "dudi_r" << true << 0 << -1 << false;
        QTest::newRow("scripted") << "scripted" << false << 0 << -1 << false;
        QTest::newRow("server count before a summary") << "vorlix" << true << 5000 << -1 << true;
        // Even 0 counts as an earlier summary here, so the reported 5000 is ignored and the
        // messages are measured again.
        QTest::newRow("own count after a summary") << "vorlix" << true << 5000 << 0 << false;
    }
    void payloadEstimate()
    {
        QFETCH(QString, provider);
        QFETCH(bool, withSchema);
        QFETCH(int, promptTokens);
        QFETCH(int, lastSummaryTokens);
        QFETCH(bool, reported);
        EngineKit kit;
        ToolRegistry registry(kit.permissions.get(), kit.ws.bus(), kit.ws.workspace());
        QVERIFY(registry.registerTool(TestSupport::FakeTool::named(QStringLiteral("Read"))));
        AgentEngine engine(kit.ws.bus(), &registry, nullptr, kit.settings.get(), kit.permissions.get());
        RunState r;
        r.provider = provider;
        r.allowedTools = {QStringLiteral("Read")};
        r.messages = {msg("user", QString(400, QLatin1Char('u')))};
        r.lastUsage = QJsonObject{{"prompt_tokens", promptTokens}};
        r.lastSummaryTokens = lastSummaryTokens;
        // Repeats the engine's estimate: the compact JSON size in bytes divided by four, rounded
        // down.
        const int schema =
            int(QJsonDocument(registry.openaiToolsSchema({QStringLiteral("Read")}))
                    .toJson(QJsonDocument::Compact)
                    .size()
                / 4);
        // With a schema size of 0 the rows with and without schema would expect the same number
        // and prove nothing.
        QVERIFY(schema > 0);
        // The single message has 400 characters, which makes 100 tokens before the schema is
        // added.
        const int expected = reported ? promptTokens : 100 + (withSchema ? schema : 0);
        QCOMPARE(Access::estimatePayloadTokens(engine, r), expected);
    }

    void thresholds_data()
    {
        QTest::addColumn<int>("promptTokens");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("requested");
        QTest::newRow("89%, no summary yet") << 8900 << 11 << false;
        // Leaving out the system message and the newest 8, 11 messages have 2 to summarise, while
        // the next row has only 1 and is refused.
        QTest::newRow("90% with 11 messages") << 9000 << 11 << true;
        QTest::newRow("90% with 10 messages") << 9000 << 10 << false;
    }
    void thresholds()
    {
        QFETCH(int, promptTokens);
        QFETCH(int, count);
        QFETCH(bool, requested);
        Fixture f;
        // A deferred model keeps its answer until answerNext, so the run can be examined while the
        // request is still open.
        f.model.deferred = true;
        QCOMPARE(f.decide(f.run(numbered(count), promptTokens)), requested);
        QCOMPARE(f.model.requests.size(), requested ? 1 : 0);
        if (!requested)
            return;
        // The newest 8 stay out of the transcript.
        const QString transcript = f.transcript();
        QVERIFY(transcript.contains("user: msg-01") && transcript.contains("assistant: msg-02"));
        // For 11 messages this covers msg-03 to msg-10, exactly the 8 that are kept back.
        for (int i = 3; i < count; ++i)
            QVERIFY(!transcript.contains(QStringLiteral("msg-%1").arg(i, 2, 10, QChar('0'))));
        QVERIFY(!transcript.contains("system: "));
        QCOMPARE(f.stored().phase, int(AgentEngine::AwaitingModel));
        QVERIFY(f.stored().summarizing);
    }

    void growthSinceLastSummary()
    {
        Fixture f;
        f.model.deferred = true;
        Messages list = numbered(14);
        padTo(list, 9000);
        RunState r = f.run(list, 0);
        r.summaryCount = 1;
        // After a summary it is growth that counts: 9000 is 300 tokens or 3% of the window above
        // this value, and 9200 is 500 tokens or 5%, which is enough.
        r.lastSummaryTokens = 8700;
        QVERIFY(!f.decide(r)); // grew by 3% of the window only
        QCOMPARE(f.model.requests.size(), 0);

        padTo(list, 9200);
        r.messages = list;
        QVERIFY(f.decide(r));
        // A further summary keeps fewer recent messages. The list ends at msg-13, so keeping 4
        // leaves msg-09 as the last one in the transcript.
        QCOMPARE(f.stored().summaryKeepRecent, 4);
        QVERIFY(f.transcript().contains("msg-09") && !f.transcript().contains("msg-10"));
        // The number kept falls from 4 to 2 and then stays there.
        for (int expected : {2, 2}) {
            RunState again = f.stored();
            // The earlier answer is still held back, so the run is put back by hand to where the
            // next decision can start.
            again.summarizing = false;
            again.phase = AgentEngine::ReadyForModel;
            QVERIFY(f.decide(again));
            QCOMPARE(f.stored().summaryKeepRecent, expected);
        }
    }

    // Some messages are both summarised and kept.
    void forcedSummary()
    {
        Fixture f;
        f.model.deferred = true;
        // With no server count and only short messages the run is far below 90%, so the request
        // flag alone causes this summary.
        RunState r = f.run(numbered(13), 0);
        r.summarizeRequested = true;
        QVERIFY(f.decide(r));
        // The flag is used up when the request starts, not when the answer arrives.
        QVERIFY(!f.stored().summarizeRequested);
        // The forced transcript leaves out the newest 4 of the 12 turns, msg-09 to msg-12.
        QVERIFY(f.transcript().contains("msg-08") && !f.transcript().contains("msg-09"));
        f.model.answerNext(answer("  the summary  "));
        const Messages after = f.stored().messages;
        // The system message, the summary and the newest 8 turns, msg-05 to msg-12, make 10. So
        // msg-05 to msg-08 are in the summary as well as in the list.
        QCOMPARE(after.size(), 10);
        QCOMPARE(after.at(1).content, QStringLiteral("[Previous conversation summary]:\nthe summary"));
        QCOMPARE(after.at(2).content, QStringLiteral("msg-05"));
        // The store gets the trimmed text without the heading that the model sees.
        QCOMPARE(f.store.conversation(f.conversationId)->summary, QStringLiteral("the summary"));
    }

    void failureBackoff()
    {
        Fixture f;
        f.model.deferred = true;
        QVERIFY(f.decide(f.run(numbered(11), 9500)));
        f.model.answerNext(FakeModelProvider::failure("server busy"));
        QCOMPARE(f.stored().summaryFailures, 1);
        QCOMPARE(f.summarizationPhases(), QStringList({"start", "failed"}));
        QCOMPARE(f.kit.ofType(kSummarization).last().payload.value("error").toString(),
                 QStringLiteral("server busy"));
        // A failed summary does not end the run; it can go on with its full history.
        QCOMPARE(f.stored().phase, int(AgentEngine::ReadyForModel));
        // Two steps skip, the third tries again.
        QVERIFY(!Access::maybeStartBackgroundSummarization(*f.kit.engine, kTask));
        QVERIFY(!Access::maybeStartBackgroundSummarization(*f.kit.engine, kTask));
        QVERIFY(Access::maybeStartBackgroundSummarization(*f.kit.engine, kTask));
        QCOMPARE(f.model.requests.size(), 2);

        RunState r = f.stored();
        r.summarizing = false;
        // After three failures even five skipped steps do not lead to another automatic attempt,
        // but an explicit request still gets through.
        r.summaryFailures = 3;
        r.summarySkipCount = 5;
        QVERIFY(!f.decide(r));
        r.summarizeRequested = true;
        QVERIFY(f.decide(r));
    }

    void fourSummariesShrinkInstead()
    {
        Fixture f;
        // The two long messages hold 40000 characters, about 10000 tokens, so the list fills the
        // whole window.
        Messages list{msg("system", "sys"), msg("user", SystemPromptAssembler::wrapUserQuery("go")),
                      msg("assistant", QString(20000, QLatin1Char('a'))),
                      msg("tool", QString(20000, QLatin1Char('t')))};
        RunState r = f.run(list, 0);
        // After four summaries the engine stops asking for more and cuts the history to 85% of the
        // window, which is 8500 tokens.
        r.summaryCount = 4;
        r.lastSummaryTokens = 1000;
        QVERIFY(!f.decide(r));
        QCOMPARE(f.model.requests.size(), 0);
        QVERIFY(AgentEngine::estimateTokens(f.stored().messages) <= 8500);
        // All four messages are still there, so the space was gained by shortening their text.
        QCOMPARE(f.stored().messages.size(), 4);
    }

    void blankForcedTranscriptShrinks()
    {
        Fixture f;
        ModelMessage calls = msg("assistant", QString());
        calls.toolCalls.append(ModelToolCall{"c1", "Read", QJsonObject()});
        ModelMessage result = msg("tool", QString(50000, QLatin1Char('t')));
        // Ties the result to the tool call in the message before it.
        result.toolCallId = "c1";
        RunState r = f.run({msg("system", "sys"), msg("user", SystemPromptAssembler::wrapUserQuery("go")),
                            calls, result},
                           0);
        r.summarizeRequested = true;
        QVERIFY(!f.decide(r));
        // The forced summary sends nothing for this list, yet the flag is cleared and the long
        // tool result is cut in place. Its end then states the old length, and no summarization
        // event is published.
        QCOMPARE(f.model.requests.size(), 0);
        QVERIFY(!f.stored().summarizeRequested);
        QVERIFY(f.stored().messages.at(3).content.endsWith("[... truncated, 50000 total chars]"));
        QVERIFY(f.kit.ofType(kSummarization).isEmpty());
    }

    void neverWithoutCloudModel_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("withModel");
        QTest::newRow("scripted") << "scripted" << true;
        QTest::newRow("no provider object") << "vorlix" << false;
    }
    void neverWithoutCloudModel()
    {
        QFETCH(QString, provider);
        QFETCH(bool, withModel);
        Fixture f;
        if (!withModel)
            Access::setCloudModel(*f.kit.engine, nullptr);
        // At 99% with 20 messages a summary would be due, so the missing cloud model or the
        // scripted provider is the only reason for the refusal.
        RunState r = f.run(numbered(20), 9900);
        r.provider = provider;
        QVERIFY(!f.decide(r));
        QVERIFY(f.model.requests.isEmpty());
        QVERIFY(f.kit.ofType(kSummarization).isEmpty());
    }

    void requestShape()
    {
        Fixture f;
        f.model.deferred = true;
        RunState r = f.run(numbered(11), 9000);
        // Set on the run to show below that the summary request does not take over its tools.
        r.allowedTools = {"Read", "Grep"};
        QVERIFY(f.decide(r));
        const ModelRequest &q = f.model.requests.first();
        QCOMPARE(q.runId, QStringLiteral("t1:summarize"));
        // One step without tools: the model can only answer with text.
        QCOMPARE(q.maxSteps, 1);
        QCOMPARE(q.stepIndex, 0);
        QVERIFY(q.allowedTools.isEmpty() && q.tools.isEmpty() && q.plan.isEmpty());
        QVERIFY(q.agentEnv.isEmpty());
        QVERIFY(q.prompt.isEmpty() && q.conversationId.isEmpty());
        QCOMPARE(q.wireModel, QStringLiteral("wire-x"));
        QCOMPARE(q.selectedModel, QStringLiteral("picked-y"));
        QCOMPARE(q.fast, false);
        QCOMPARE(q.effort, QStringLiteral("low"));
        QCOMPARE(q.optimizeFor, QStringLiteral("cost"));
        QCOMPARE(q.messages.size(), 2);
        QCOMPARE(q.messages.at(0).role, QStringLiteral("system"));
        QCOMPARE(q.messages.at(0).content, AgentEngine::summarizerSystemPrompt());
        QVERIFY(q.messages.at(1).content.endsWith(
            QStringLiteral("\n\n<summarization_request>\n") + AgentEngine::summarizerRequestPrompt()
            + QStringLiteral("\n</summarization_request>")));
        const QJsonObject start = f.kit.ofType(kSummarization).first().payload;
        QCOMPARE(start.value("phase").toString(), QStringLiteral("start"));
        // No summary has been made yet, so the server's 9000 is reported, which is 90 percent of
        // the 10000 window.
        QCOMPARE(start.value("est_tokens").toInt(), 9000);
        QCOMPARE(start.value("max_tokens").toInt(), 10000);
        QCOMPARE(start.value("percent").toDouble(), 90.0);
    }

    // The size reported after a summary is the new list's, not the server's old count.
    void appliedReportsNewSize()
    {
        Fixture f;
        f.model.deferred = true;
        QVERIFY(f.decide(f.run(numbered(11), 9000)));
        f.model.answerNext(answer("short"));
        QCOMPARE(f.summarizationPhases(), QStringList({"start", "applied"}));
        const RunState after = f.stored();
        const QJsonObject applied = f.kit.ofType(kSummarization).last().payload;
        // The reported size is also saved in the run, where it is the base for measuring growth
        // before the next summary.
        QCOMPARE(applied.value("est_tokens").toInt(), after.lastSummaryTokens);
        QCOMPARE(qint64(after.lastSummaryTokens), AgentEngine::estimateTokens(after.messages));
        QVERIFY(after.lastSummaryTokens != 9000);
        QCOMPARE(applied.value("summary_chars").toInt(), 5);
        QCOMPARE(after.summaryCount, 1);
        // The engine's own keys are added, but the payload's phase stays.
        QCOMPARE(applied.value("provider").toString(), QStringLiteral("vorlix"));
    }

    void resumesFromTheEventLoop()
    {
        Fixture f;
        // These answers are given at once, within the request call, unlike those of a deferred
        // model.
        f.model.responses = {answer("the summary"), answer("Done")};
        Access::insertRun(*f.kit.engine, f.run(numbered(11), 9500));
        Access::tick(*f.kit.engine, kTask);
        // Answered inside the request, yet the next step waits for the event loop.
        QCOMPARE(f.model.requests.size(), 1);
        QCOMPARE(f.kit.ofType(kUsage).size(), 2);
        // A step started from inside the summary callback would already show here as an iteration
        // event or a second request.
        QVERIFY(f.kit.ofType(QString::fromLatin1(EventTypes::AgentIteration)).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(f.kit.ofType(kUsage).size() > 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(f.model.requests.size(), 2, 5000);
        QCOMPARE(f.model.requests.at(1).runId, kTask);
        // The normal step goes out with the summary right behind the system message.
        QVERIFY(AgentEngine::isPersistedSummaryMessage(f.model.requests.at(1).messages.at(1)));
    }

    // A prompt the model rejects as too long is summarised before the step is tried again.
    void inputOverflowForcesSummary()
    {
        Fixture f;
        // The three answers are for the rejected step, the summary and the repeated step, in that
        // order. The list is small and no server count is set, so only the rejection can have
        // called for the summary.
        f.model.responses = {FakeModelProvider::failure("prompt is too long", "prompt_too_long"),
                             answer("the gist"), answer("Done")};
        Access::insertRun(*f.kit.engine, f.run(numbered(13), 0));
        Access::tick(*f.kit.engine, kTask);
        QTRY_COMPARE_WITH_TIMEOUT(f.model.requests.size(), 3, 5000);
        QCOMPARE(f.model.requests.at(1).runId, QStringLiteral("t1:summarize"));
        QCOMPARE(f.summarizationPhases(), QStringList({"start", "applied"}));
        QVERIFY(AgentEngine::isPersistedSummaryMessage(f.model.requests.at(2).messages.at(1)));
    }

    // The third overflow in a row cuts the history to 85% of the window itself, with no
    // summary in between, and the next request goes out with the shorter list.
    void thirdOverflowShrinksTheHistory()
    {
        Fixture f;
        Messages list = numbered(30);
        padTo(list, 8800); // over 85% of the 10000 window, under the summary threshold
        RunState r = f.run(list, 0);
        // Two overflows are counted already, which makes the failure below the third.
        r.inputLimitRetries = 2;
        f.model.responses = {FakeModelProvider::failure("prompt is too long", "prompt_too_long"),
                             answer("Done")};
        Access::insertRun(*f.kit.engine, r);
        Access::tick(*f.kit.engine, kTask);
        QTRY_COMPARE_WITH_TIMEOUT(f.model.requests.size(), 2, 5000);
        QCOMPARE(f.model.requests.at(0).runId, kTask);
        // Both requests carry the plain run id, so neither of them is a summary request.
        QCOMPARE(f.model.requests.at(1).runId, kTask);
        QVERIFY(AgentEngine::estimateTokens(f.model.requests.at(0).messages) > 8500);
        QVERIFY(AgentEngine::estimateTokens(f.model.requests.at(1).messages) <= 8500);
        // The newest message is left as it was; the cut is made in older content.
        QCOMPARE(f.model.requests.at(1).messages.last().content,
                 f.model.requests.at(0).messages.last().content);
        QVERIFY(f.summarizationPhases().isEmpty());
    }

    void cancelWhileInFlight()
    {
        Fixture f;
        f.model.deferred = true;
        QSignalSpy finished(f.kit.engine.get(), &AgentEngine::finished);
        QVERIFY(f.decide(f.run(numbered(11), 9500)));
        f.kit.engine->cancel(kTask);
        // Cancelling does not end the run while the summary request is open. The answer ends it,
        // with one finished signal and one cancelled event, and its text is thrown away.
        QVERIFY(Access::hasRun(*f.kit.engine, kTask));
        QCOMPARE(finished.size(), 0);
        f.model.answerNext(answer("the summary"));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(f.kit.ofType(QString::fromLatin1(EventTypes::AgentCancelled)).size(), 1);
        QVERIFY(!Access::hasRun(*f.kit.engine, kTask));
        QVERIFY(f.store.conversation(f.conversationId)->summary.isEmpty());
        QCOMPARE(f.summarizationPhases(), QStringList({"start"}));
    }

    void answerForFinishedRunIsDropped()
    {
        Fixture f;
        f.model.deferred = true;
        QVERIFY(f.decide(f.run(numbered(11), 9500)));
        f.kit.engine->cancel(kTask);
        Access::tick(*f.kit.engine, kTask); // ends the cancelled run
        QVERIFY(!Access::hasRun(*f.kit.engine, kTask));
        f.model.answerNext(answer("the summary"));
        // The callback did run, but its run was already gone, so it changed nothing. In
        // cancelWhileInFlight the order is the other way round and the answer itself ends the run.
        QCOMPARE(f.model.callbacks, 1);
        QCOMPARE(f.summarizationPhases(), QStringList({"start"}));
        QVERIFY(f.store.conversation(f.conversationId)->summary.isEmpty());
    }

    void summaryRequiresFullContextAndKeepsTheRequest()
    {
        Fixture f;
        Messages list{msg("system", "sys"), msg("user", SystemPromptAssembler::wrapUserQuery("the ask"))};
        for (int i = 0; i < 12; ++i)
            list.append(msg("assistant", QStringLiteral("step %1").arg(i)));
        Access::insertRun(*f.kit.engine, f.run(list, 0));
        // The first call for a conversation gives true and uses the mark up, so the second gives
        // false. Applying a summary sets it again, because the next request has to carry the
        // rewritten history.
        QVERIFY(Access::takeForceFullContext(*f.kit.engine, f.conversationId));
        QVERIFY(!Access::takeForceFullContext(*f.kit.engine, f.conversationId));
        QVERIFY(Access::applyConversationSummary(*f.kit.engine, kTask, "S"));
        QVERIFY(Access::takeForceFullContext(*f.kit.engine, f.conversationId));
        const Messages after = f.stored().messages;
        // The system message, the summary, the user's request and the newest 8 steps, 4 to 11,
        // make 11. The request is older than those 8 but is kept so that the task is not lost.
        QCOMPARE(after.size(), 11);
        QVERIFY(AgentEngine::isPersistedSummaryMessage(after.at(1)));
        QCOMPARE(after.at(2).content, list.at(1).content);
        QCOMPARE(after.at(3).content, QStringLiteral("step 4"));
    }

    // A summary covers its counted messages; every later one is still sent.
    void fillFromSummarizedConversation_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("firstSent");
        // Sending starts 8 messages before the end of the summarised part, 20 - 8 = 12, so the two
        // overlap. A count of 0 or beyond the list cannot be used, and then only the newest 8 are
        // sent, from 30 - 8 = 22.
        QTest::newRow("count 20 of 30") << 20 << 12;
        QTest::newRow("no count") << 0 << 22;
        QTest::newRow("count beyond the messages") << 99 << 22;
    }
    void fillFromSummarizedConversation()
    {
        QFETCH(int, count);
        QFETCH(int, firstSent);
        Fixture f;
        for (int i = 0; i < 30; ++i) {
            ChatHistoryMessage m;
            m.role = i % 2 ? QStringLiteral("agent") : QStringLiteral("user");
            m.content = QStringLiteral("s%1").arg(i, 2, 10, QChar('0'));
            f.store.append(f.conversationId, m);
        }
        QVERIFY(f.store.setSummary(f.conversationId, "the gist"));
        // Written straight into the stored conversation to give it the count of the data row.
        f.store.conversation(f.conversationId)->summarizedMessageCount = count;
        RunState r = f.run({}, 0);
        r.prompt = QStringLiteral("next please");
        AssembledPrompt assembled;
        assembled.systemMessage = QStringLiteral("SYSTEM");
        // Taken before the call, so the expected list comes from the history as it was.
        const QList<ChatHistoryMessage> stored = f.store.messages(f.conversationId);
        Access::fillCloudMessages(*f.kit.engine, r, assembled);

        const Messages expected = AgentEngine::historyToModelMessages(stored.mid(firstSent), r.prompt);
        // The three others are the system message, the summary and the new prompt, which comes
        // last.
        QCOMPARE(r.messages.size(), expected.size() + 3);
        QCOMPARE(r.messages.first().content, QStringLiteral("SYSTEM"));
        QCOMPARE(r.messages.at(1).content, QStringLiteral("[Previous conversation summary]:\nthe gist"));
        QCOMPARE(r.messages.mid(2, expected.size()), expected);
        QCOMPARE(r.messages.last().role, QStringLiteral("user"));
        QVERIFY(r.messages.last().content.contains("next please"));
        QCOMPARE(r.summaryKeepRecent, 8);
    }

    void priorTranscriptPlace_data()
    {
        QTest::addColumn<bool>("withSummary");
        QTest::addColumn<int>("index");
        QTest::newRow("first history message") << false << 1;
        QTest::newRow("after the summary") << true << 2;
    }
    void priorTranscriptPlace()
    {
        QFETCH(bool, withSummary);
        QFETCH(int, index);
        Fixture f;
        if (withSummary)
            QVERIFY(f.store.setSummary(f.conversationId, "gist"));
        RunState r = f.run({}, 0);
        r.prompt = QStringLiteral("go on");
        r.resumeContext = QStringLiteral("<prior_agent_transcript agent_id=\"a\" status=\"done\">x"
                                         "</prior_agent_transcript>");
        Access::fillCloudMessages(*f.kit.engine, r, AssembledPrompt());
        QCOMPARE(r.messages.at(index).content, r.resumeContext);
        // Only the prompt follows the transcript, so the list has 3 messages without a summary and
        // 4 with one.
        QCOMPARE(r.messages.size(), index + 2);
    }

    // A subagent resumed as "self" reads its parent's history but writes nothing into it.
    void resumedSubagentLeavesParentAlone()
    {
        Fixture f;
        ChatHistoryMessage user;
        user.role = QStringLiteral("user");
        user.content = QStringLiteral("parent question");
        f.store.append(f.conversationId, user);
        ChatHistoryMessage reply;
        reply.role = QStringLiteral("agent");
        reply.content = QStringLiteral("parent answer");
        f.store.append(f.conversationId, reply);
        // Comparing whole messages as JSON also catches added fields, such as the model_content
        // that ownTurnRecorded expects for a run's own turn.
        QJsonArray before;
        for (const ChatHistoryMessage &m : f.store.messages(f.conversationId))
            before.append(m.toJson());

        RunState r = f.run({}, 0);
        r.taskId = QStringLiteral("sub-1");
        // The parent conversation is then the only history the run can read.
        r.conversationId.clear();
        r.parentConversationId = f.conversationId;
        r.prompt = QStringLiteral("continue");
        Access::fillCloudMessages(*f.kit.engine, r, AssembledPrompt());
        // The system message, the parent's question and answer, and the new prompt.
        QCOMPARE(r.messages.size(), 4);
        QCOMPARE(r.messages.at(2).content, QStringLiteral("parent answer"));
        QJsonArray after;
        for (const ChatHistoryMessage &m : f.store.messages(f.conversationId))
            after.append(m.toJson());
        QCOMPARE(after, before);
    }

    void ownTurnRecorded()
    {
        Fixture f;
        ChatHistoryMessage user;
        user.role = QStringLiteral("user");
        user.content = QStringLiteral("ask");
        // Marks the stored message as this run's own turn. The text sent to the model is then
        // saved beside the original one, which can differ from it.
        user.taskId = kTask;
        f.store.append(f.conversationId, user);
        RunState r = f.run({}, 0);
        r.prompt = QStringLiteral("ask");
        Access::fillCloudMessages(*f.kit.engine, r, AssembledPrompt());
        QCOMPARE(f.store.messages(f.conversationId).first().extra.value("model_content").toString(),
                 r.messages.last().content);
    }
};

// Creates a core application without a GUI, whose event loop the waiting checks above need.
QTEST_GUILESS_MAIN(TestSummarization)
#include "tst_summarization.moc"
