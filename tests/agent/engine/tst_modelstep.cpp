/*
 * Feeds the agent engine prepared model answers and checks how a run goes on from each: retry,
 * continue, run a call, finish or fail. Most tests queue answers in a fake provider, start a run
 * and wait for the engine's finished signal, whose arguments are the task id, the success flag,
 * the result object and the error text. Where the run's messages matter, a direct connection to
 * the bus copies them while an event is being published. The tool-loop tests instead prepare a run
 * state by hand and call the guard's steps through the test access. The last tests look at the
 * trace files a run leaves on disk.
 */
#include "EngineTestKit.h"

#include "agent/SystemPromptAssembler.h"
#include "core/EventTypes.h"

#include "fakes/FakeModelProvider.h"
#include "support/AgentEngineTestAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using Access = AgentEngineTestAccess;

namespace {

// A failed answer. Either string may be empty, which inputOverflow uses to test recognition by
// code and by message separately.
ModelResponse failure(const QString &code, const QString &message)
{
    ModelResponse r;
    r.errorCode = code;
    r.errorMessage = message;
    return r;
}

// The finished flag follows from the finish reason: "stop" gives true, while "length",
// "tool_calls" or "stall" give an answer that is good but leaves the turn open.
ModelResponse answer(const QString &content, const QString &finishReason = QStringLiteral("stop"))
{
    ModelResponse r;
    r.ok = true;
    r.finished = finishReason == QLatin1String("stop");
    r.content = content;
    r.finishReason = finishReason;
    return r;
}

// One number per event with that reason, in the order given, so a list such as {1, 2} checks both
// how many events there were and how they counted. An event without the field would show up as 0.
QList<int> retriesOf(const QList<BusEvent> &events, const QString &reason)
{
    QList<int> out;
    for (const BusEvent &e : events) {
        if (e.payload.value("reason").toString() == reason)
            out.append(e.payload.value("retries").toInt());
    }
    return out;
}

// Counts messages, not occurrences: a user message that holds the text twice adds 1. Other roles
// are ignored, so a model quoting the text does not count.
int countContaining(const QList<ModelMessage> &messages, const QString &text)
{
    int n = 0;
    for (const ModelMessage &m : messages)
        n += m.role == QLatin1String("user") && m.content.contains(text) ? 1 : 0;
    return n;
}

} // namespace

class ModelStepTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test and each data row. The mode store is a process-wide singleton, so
    // modes set by one run would otherwise reach the next.
    void init() { AgentModeStore::instance()->clearAll(); }

    // The texts the model reads, as they are meant to be.
    void texts()
    {
        // Spelled out in full on purpose: the other tests compare with the engine's own functions
        // and would not notice a changed wording.
        QCOMPARE(AgentEngine::emptyContinueReminder(),
                 QStringLiteral("<system_reminder>Please continue. Respond to the user or make "
                                "tool calls.</system_reminder>"));
        QCOMPARE(AgentEngine::lengthContinueReminder(),
                 QStringLiteral("<system_reminder>Your response was cut off because it exceeded "
                                "the output token limit. Please break your work into smaller "
                                "pieces. Continue from where you left off.</system_reminder>"));
        QCOMPARE(AgentEngine::toolLoopNudgeMarker(), QStringLiteral("<!-- vorlix-tool-loop-nudge -->"));
        // The marker stands inside the reminder, which lets the nudge be found in a message list
        // by a short fixed string instead of its whole text.
        QCOMPARE(
            AgentEngine::toolLoopNudgeReminder(),
            QStringLiteral(
                "<system_reminder>\n<!-- vorlix-tool-loop-nudge -->\nYou already ran the same "
                "tool with the same arguments several times in this turn.\n- Do not repeat that "
                "identical tool call (Read/Grep/Shell/StrReplace/Write included).\n- A successful "
                "StrReplace that inserts after a unique tag can still match again; if the tool "
                "says the edit is already present, Read the file and stop.\n- Overflow/blob_ref "
                "files are pretty-printed JSON, not source. Prefer Grep, or Read the Shell "
                "output_file_path (plain terminal log) with offset/limit.\n- Do not paginate a "
                "one-line JSON blob as if it were a huge text file.\n- Use evidence already in "
                "this turn and write a user-visible final answer, or take a genuinely different "
                "next action.\nIf you cannot make progress, ask the user for guidance.\nThis "
                "reminder is not a new user_query.\n</system_reminder>"));
    }

    // Each row gives the provider's error and the error the run should end with. An empty half is
    // filled in by the engine.
    void inputOverflow_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("endCode");
        QTest::addColumn<QString>("endMessage");
        // Without a code, the overflow is recognised by its text and reported as "context_length".
        QTest::newRow("message only") << "" << "prompt is too long" << "context_length"
                                      << "prompt is too long";
        // Without a text, the code alone is enough; it is kept and "Prompt too large" is supplied
        // as the message.
        QTest::newRow("code only") << "prompt_too_long" << "" << "prompt_too_long"
                                   << "Prompt too large";
    }
    // Retried twice with summarisation asked for, once after the history was cut, then the
    // fourth overflow ends the run.
    void inputOverflow()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, endCode);
        QFETCH(QString, endMessage);
        EngineKit kit;
        auto *fake = installFake(kit);
        // Holding the answers back lets the test look at the run between one overflow and the next
        // request.
        fake->deferred = true;
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        // What summarizeRequested should be after overflow 1, 2 and 3. The third is false because
        // that retry relies on the cut history instead.
        const QList<bool> summarize{true, true, false};
        for (int i = 0; i < 3; ++i) {
            QTRY_COMPARE(fake->requests.size(), i + 1);
            // The answer is processed inside this call, so the run state read next is already the
            // one for the retry: waiting in ReadyForModel, with the next request not yet sent.
            fake->answerNext(failure(code, message));
            const Access::RunState run = Access::run(*kit.engine, "t1");
            QCOMPARE(run.summarizeRequested, summarize.at(i));
            QCOMPARE(run.phase, int(AgentEngine::ReadyForModel));
        }
        QTRY_COMPARE(fake->requests.size(), 4);
        // No wait is needed before the count below, since the fourth overflow ends the run within
        // this call.
        fake->answerNext(failure(code, message));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(2).toJsonObject().value("error_code").toString(), endCode);
        QCOMPARE(finished.at(0).at(3).toString(), endMessage);
        // The fourth overflow publishes its event as well, although no retry follows it.
        QCOMPARE(retriesOf(kit.ofType(EventTypes::AgentContinuation), "input_token_limit"),
                 (QList<int>{1, 2, 3, 4}));
    }

    // "output token" is never an overflow: two continuations, then the run fails.
    void outputLimit()
    {
        EngineKit kit;
        auto *fake = installFake(kit);
        // Three failures for three requests: the first two are each answered with a continuation,
        // the third ends the run.
        for (int i = 0; i < 3; ++i)
            fake->responses.append(failure("too_long", "Exceeded the output token budget"));
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(fake->requests.size(), 3);
        // Unlike the input overflow, the failure that ends the run adds no event here, so the list
        // stops at 2.
        QCOMPARE(retriesOf(kit.ofType(EventTypes::AgentContinuation), "output_token_limit"),
                 (QList<int>{1, 2}));
        QVERIFY(retriesOf(kit.ofType(EventTypes::AgentContinuation), "input_token_limit").isEmpty());
        // The reminders pile up in the history: the third request carries one for each of the two
        // earlier failures.
        QCOMPARE(countContaining(fake->requests.at(2).messages,
                                 AgentEngine::lengthContinueReminder()),
                 2);
        // The provider's own code and message reach the caller unchanged.
        QCOMPARE(finished.at(0).at(2).toJsonObject().value("error_code").toString(),
                 QStringLiteral("too_long"));
        QCOMPARE(finished.at(0).at(3).toString(), QStringLiteral("Exceeded the output token budget"));
    }

    // A fenced call in the text is handed on as a call of the answer.
    void fencedCallIsHandedOn()
    {
        EngineKit kit;
        FakeModelProvider fake;
        Access::setCloudModel(*kit.engine, &fake);
        fake.responses.append(answer(
            "Reading.\n```tool_call\n{\"name\": \"Read\", \"arguments\": {\"path\": \"a\"}}\n```\n"));
        QList<ModelToolCall> recorded;
        // Longer than eight characters, so that the shortening shows: the call id takes the first
        // eight letters and the index of the call, giving "text_abcdefgh_0".
        const QString id = QStringLiteral("abcdefghijkl");
        // The direct connection runs the lambda inside the publishing call, while the run is still
        // at that step. A queued one would see a later state.
        QObject::connect(kit.ws.bus(), &EventBus::eventPublished, kit.engine.get(),
                         [&](const BusEvent &e) {
                             // Before the call's result joins the messages.
                             if (e.type == QLatin1String("agent.tool_planned"))
                                 recorded = Access::run(*kit.engine, id).messages.last().toolCalls;
                         },
                         Qt::DirectConnection);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(id, EngineKit::cloudInput());
        QTRY_COMPARE(finished.count(), 1);
        // The first model event belongs to the queued answer; the run asks again after the call.
        // The answer came in as finished with "stop", but the call found in its text turns that
        // into unfinished with "tool_calls". The fence and the line breaks around it are gone from
        // the content.
        const BusEvent model = kit.ofType(EventTypes::AgentModel).first();
        QCOMPARE(model.payload.value("finished").toBool(), false);
        QCOMPARE(model.payload.value("finish_reason").toString(), QStringLiteral("tool_calls"));
        QCOMPARE(model.payload.value("content").toString(), QStringLiteral("Reading."));
        QCOMPARE(model.payload.value("tool_calls").toInt(), 1);
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded.first().id, QStringLiteral("text_abcdefgh_0"));
        QCOMPARE(recorded.first().name, QStringLiteral("Read"));
        QCOMPARE(recorded.first().arguments, (QJsonObject{{"path", "a"}}));
    }

    // Covers how thinking found in the text joins reasoning that was delivered separately: it is
    // taken over, appended, or left out as a repeat.
    void thinkingInText_data()
    {
        QTest::addColumn<QString>("reasoning");
        QTest::addColumn<QString>("expected");
        const QString thinking = QString(100, QLatin1Char('t'));
        QTest::newRow("none yet") << "" << thinking;
        QTest::newRow("appended") << "R" << "R" + thinking;
        // The reasoning holds just 80 of the 100 thinking characters and still counts as
        // containing them. The comparison therefore works on a leading part of the thinking, not
        // on all of it.
        QTest::newRow("already there") << "R" + QString(80, QLatin1Char('t')) << "R" + QString(80, 't');
    }
    void thinkingInText()
    {
        QFETCH(QString, reasoning);
        QFETCH(QString, expected);
        EngineKit kit;
        FakeModelProvider fake;
        Access::setCloudModel(*kit.engine, &fake);
        // The thinking is 100 characters long so that it exceeds the 80 that the last row
        // provides.
        ModelResponse r = answer("<thinking>" + QString(100, 't') + "</thinking>Answer");
        r.reasoning = reasoning;
        fake.responses.append(r);
        ModelMessage last;
        QObject::connect(kit.ws.bus(), &EventBus::eventPublished, kit.engine.get(),
                         [&](const BusEvent &e) {
                             // Copies the last message at the moment of completion, so that the
                             // recorded reasoning can be compared as well as the final text, which
                             // is all the signal carries.
                             if (e.type == QLatin1String("agent.completed"))
                                 last = Access::run(*kit.engine, "t1").messages.last();
                         },
                         Qt::DirectConnection);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::cloudInput());
        QTRY_COMPARE(finished.count(), 1);
        // The thinking block is removed both from the result and from the recorded message.
        QCOMPARE(finished.at(0).at(2).toJsonObject().value("final").toString(),
                 QStringLiteral("Answer"));
        QCOMPARE(last.role, QStringLiteral("assistant"));
        QCOMPARE(last.content, QStringLiteral("Answer"));
        QCOMPARE(last.reasoning, expected);
    }

    // The tool calls of an answer marked finished are not run; the scripted provider's
    // answers are never recorded as messages.
    void finishedAnswerWithCalls()
    {
        EngineKit kit;
        auto *fake = installFake(kit);
        // The finish reason is "stop", so the answer is marked finished although it carries a
        // call. The flag wins: the run succeeds with the text as its result.
        ModelResponse r = answer("All done");
        r.toolCalls.append(ModelToolCall{"c1", "Read", {}});
        fake->responses.append(r);
        // Starts with one empty message so that the final check means something: the list can only
        // be empty if the listener ran and copied an empty history.
        QList<ModelMessage> messages{ModelMessage()};
        QObject::connect(kit.ws.bus(), &EventBus::eventPublished, kit.engine.get(),
                         [&](const BusEvent &e) {
                             if (e.type == QLatin1String("agent.completed"))
                                 messages = Access::run(*kit.engine, "t1").messages;
                         },
                         Qt::DirectConnection);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(1).toBool());
        QCOMPARE(finished.at(0).at(2).toJsonObject().value("final").toString(),
                 QStringLiteral("All done"));
        QVERIFY(messages.isEmpty());
    }

    // A scripted answer with calls is not recorded either.
    void scriptedCallsAreNotRecorded()
    {
        EngineKit kit;
        auto *fake = installFake(kit);
        // With "tool_calls" the answer is not finished, so the run goes on to the call instead of
        // ending with the text, and here it fails with "unavailable". The messages are therefore
        // copied on the failure event.
        ModelResponse r = answer("Reading", QStringLiteral("tool_calls"));
        r.toolCalls.append(ModelToolCall{"c1", "Read", {}});
        fake->responses.append(r);
        // Filled beforehand for the same reason as in finishedAnswerWithCalls: an unheard event
        // would leave one message and fail the test.
        QList<ModelMessage> messages{ModelMessage()};
        QObject::connect(kit.ws.bus(), &EventBus::eventPublished, kit.engine.get(),
                         [&](const BusEvent &e) {
                             if (e.type == QLatin1String("agent.failed"))
                                 messages = Access::run(*kit.engine, "t1").messages;
                         },
                         Qt::DirectConnection);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(2).toJsonObject().value("error_code").toString(),
                 QStringLiteral("unavailable"));
        QVERIFY(messages.isEmpty());
    }

    void stepLimit()
    {
        EngineKit kit;
        auto *fake = installFake(kit);
        // Empty, unfinished and without calls, such an answer gives the run nothing to act on, yet
        // it is no error. The run keeps asking until the step limit stops it.
        for (int i = 0; i < 3; ++i)
            fake->responses.append(answer(QString(), QStringLiteral("stall")));
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        QJsonObject input = EngineKit::scriptedInput();
        // With a limit of 3, three requests are sent and the run ends before a fourth. The same
        // number appears in the message as maxSteps=3.
        input["max_iterations"] = 3;
        kit.engine->start(QStringLiteral("t1"), input);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(fake->requests.size(), 3);
        QCOMPARE(finished.at(0).at(3).toString(),
                 QStringLiteral("Reached maximum number of steps before turn ended (possible "
                                "looping?) maxSteps=3"));
    }

    // An answer that arrives after a cancel ends the run cancelled; a second answer is
    // ignored.
    void answerAfterCancel()
    {
        EngineKit kit;
        auto *fake = installFake(kit);
        fake->deferred = true;
        // This test answers one request twice on purpose, which the fake would otherwise report as
        // a failure.
        fake->failOnSecondAnswer = false;
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        QTRY_COMPARE(fake->requests.size(), 1);
        // A copy of the callback, taken before answerNext uses up the pending entry, so that it
        // can be called once more later.
        const IModelProvider::Done done = fake->pending.first();
        // The cancel is passed on to the provider under the run's id. The good answer that follows
        // must not turn the run into a success.
        kit.engine->cancel(QStringLiteral("t1"));
        QCOMPARE(fake->cancelledRuns, QStringList{"t1"});
        fake->answerNext(answer("Done"));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(2).toJsonObject().value("error_code").toString(),
                 QStringLiteral("cancelled"));
        // Counting the events as well shows that the second answer leaves no trace on the bus, not
        // merely that the run does not finish twice.
        const int events = int(kit.events.size());
        done(answer("Again"));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(kit.events.size(), events);
    }

    // --- The tool-loop guard ---

    void loopSignature_data()
    {
        // Each side is one object that holds the tool name beside the arguments; the test
        // separates them again.
        QTest::addColumn<QJsonObject>("a");
        QTest::addColumn<QJsonObject>("b");
        QTest::addColumn<bool>("same");
        // Both texts share their first 240 characters and differ at character 241, one past what
        // the signature looks at.
        const QString longA = QString(240, 'x') + "A";
        const QString longB = QString(240, 'x') + "B";
        // Case and underscores do not count in tool names.
        QTest::newRow("folded names")
            << QJsonObject{{"name", "read_file"}, {"path", "a"}}
            << QJsonObject{{"name", "ReadFile"}, {"path", "a"}} << true;
        QTest::newRow("path and file_path")
            << QJsonObject{{"name", "Read"}, {"path", "a"}}
            << QJsonObject{{"name", "Read"}, {"file_path", "a"}} << true;
        QTest::newRow("number and string")
            << QJsonObject{{"name", "Read"}, {"path", "a"}, {"offset", 10}}
            << QJsonObject{{"name", "Read"}, {"path", "a"}, {"offset", "10"}} << true;
        // For an ordinary file another offset is real progress, so paging through it is not taken
        // for a loop.
        QTest::newRow("other offsets")
            << QJsonObject{{"name", "Read"}, {"path", "a"}, {"offset", 10}}
            << QJsonObject{{"name", "Read"}, {"path", "a"}, {"offset", 20}} << false;
        // For spilled tool output the offset is ignored: reading at 1 and at 900 counts as the
        // same call, so paging through such a file does run into the guard.
        QTest::newRow("spilled output, other offsets")
            << QJsonObject{{"name", "Read"}, {"path", "/w/.vorlix/tool-output/x.txt"}, {"offset", 1}}
            << QJsonObject{{"name", "Read"}, {"path", "/w/.vorlix/tool-output/x.txt"}, {"offset", 900}}
            << true;
        QTest::newRow("old_string differs after 240")
            << QJsonObject{{"name", "StrReplace"}, {"path", "f"}, {"old_string", longA}}
            << QJsonObject{{"name", "StrReplace"}, {"path", "f"}, {"old_string", longB}} << true;
    }
    void loopSignature()
    {
        QFETCH(QJsonObject, a);
        QFETCH(QJsonObject, b);
        QFETCH(bool, same);
        // Takes the object by value, so removing the name changes a local copy and leaves the
        // arguments alone. Both calls get the same id, which keeps it out of the comparison.
        const auto call = [](QJsonObject o) {
            const QString name = o.take("name").toString();
            return ModelToolCall{"id", name, o};
        };
        QCOMPARE(Access::toolCallLoopSignature(call(a)) == Access::toolCallLoopSignature(call(b)),
                 same);
    }

    // Two equal calls stay below the threshold and the third reaches it. Injecting twice
    // afterwards still leaves one message, so the step can safely be repeated before each request.
    void nudgeAfterThreeEqualCalls()
    {
        EngineKit kit;
        Access::RunState run;
        const ModelToolCall read{"c", "Read", QJsonObject{{"path", "a"}}};
        Access::noteToolLoop(*kit.engine, run, read);
        Access::noteToolLoop(*kit.engine, run, read);
        Access::injectToolLoopNudge(*kit.engine, run);
        QVERIFY(run.messages.isEmpty());
        Access::noteToolLoop(*kit.engine, run, read);
        Access::injectToolLoopNudge(*kit.engine, run);
        Access::injectToolLoopNudge(*kit.engine, run);
        QCOMPARE(run.messages.size(), 1);
        QCOMPARE(run.messages.last().content, AgentEngine::toolLoopNudgeReminder());
        QVERIFY(run.messages.last().content.contains(AgentEngine::toolLoopNudgeMarker()));
    }

    // The expected count is per request. The scripted provider gets none, even with the same calls
    // noted.
    void nudgeReachesCloudRuns_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<int>("nudges");
        QTest::newRow("cloud") << "vorlix" << 1;
        QTest::newRow("scripted") << "scripted" << 0;
    }
    // A run whose history noted three equal calls: each later cloud request carries one
    // nudge, as its last message.
    void nudgeReachesCloudRuns()
    {
        QFETCH(QString, provider);
        QFETCH(int, nudges);
        EngineKit kit;
        FakeModelProvider cloud;
        Access::setCloudModel(*kit.engine, &cloud);
        auto *scripted = installFake(kit);
        // Both fakes are installed in either row; this picks the one that the run's provider name
        // leads to, and thus the one whose requests are checked.
        FakeModelProvider *fake = provider == QLatin1String("vorlix") ? &cloud : scripted;
        // Two answers cut off by length force two continuations. The third request gets the fake's
        // default answer and ends the run, which makes three requests to inspect.
        for (int i = 0; i < 2; ++i)
            fake->responses.append(answer(QStringLiteral("part"), QStringLiteral("length")));
        // Set up as a run in the middle of its turn, ready for the next model step, so that the
        // loop is already noted when the first request is built.
        Access::RunState run;
        run.taskId = QStringLiteral("t1");
        run.provider = provider;
        run.phase = AgentEngine::ReadyForModel;
        run.iteration = 1;
        ModelMessage user;
        user.role = QStringLiteral("user");
        user.content = QStringLiteral("go");
        run.messages.append(user);
        const ModelToolCall read{"c", "Read", QJsonObject{{"path", "a"}}};
        // Three notes are the least that trigger the nudge. They go in before the run is handed to
        // the engine.
        for (int i = 0; i < 3; ++i)
            Access::noteToolLoop(*kit.engine, run, read);
        Access::insertRun(*kit.engine, run);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        // The run was inserted and not started, so the first step has to be set off by hand.
        Access::tick(*kit.engine, QStringLiteral("t1"));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(fake->requests.size(), 3);
        const QString marker = AgentEngine::toolLoopNudgeMarker();
        for (const ModelRequest &request : std::as_const(fake->requests)) {
            // Exactly one per request, although the history grows by an answer and a reminder
            // between requests: the nudge neither piles up nor stays behind at its old place.
            QCOMPARE(countContaining(request.messages, marker), nudges);
            if (nudges)
                QVERIFY(request.messages.last().content.contains(marker));
        }
    }

    // --- Traces ---

    void noTraceWhenOff()
    {
        EngineKit kit;
        installFake(kit);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        QTRY_COMPARE(finished.count(), 1);
        // The folder itself must be missing, not just empty. Qt Test runs the slots in the order
        // they are declared, so this one comes before traceFiles creates a trace.
        QVERIFY(!QFileInfo::exists(
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/traces"));
    }

    void traceFiles()
    {
        EngineKit kit;
        // Set before the run starts, since tracing is off by default, as noTraceWhenOff shows.
        kit.settings->setPreference(QStringLiteral("local_trace_mode"), true);
        auto *fake = installFake(kit);
        // 9000 characters go in and 8000 are expected in the trace, so long content is cut.
        fake->responses.append(answer(QString(9000, QLatin1Char('c'))));
        // With an empty mask the modes checked below must come from the engine's own choice. A
        // usual mask could hide a file created with wider rights.
        const mode_t old = umask(0);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        // The slash and the space cannot stay in the file name; both become underscores, giving
        // t_1_x.
        kit.engine->start(QStringLiteral("t/1 x"), EngineKit::scriptedInput());
        QTRY_COMPARE(finished.count(), 1);
        // The mask belongs to the whole process, so it is put back as soon as the run is over.
        umask(old);
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/traces";
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
        QCOMPARE(files.size(), 1);
        // Eight digits, six digits, the cleaned task id and the kind of trace.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}-t_1_x-model\\.txt$"))
                     .match(files.first().fileName())
                     .hasMatch(),
                 qPrintable(files.first().fileName()));
        struct stat info;
        QCOMPARE(stat(QFile::encodeName(folder).constData(), &info), 0);
        // The mask 0777 drops the file type bits and leaves the permissions: the folder and the
        // file are open to their owner alone.
        QCOMPARE(int(info.st_mode & 0777), 0700);
        QCOMPARE(stat(QFile::encodeName(files.first().filePath()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);
        QFile file(files.first().filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The trace is compact JSON on a single line, with no newline at the end either.
        QVERIFY(!bytes.contains('\n'));
        const QJsonObject trace = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(trace.value("content").toString().size(), 8000);
        QCOMPARE(trace.value("ok").toBool(), true);
        QCOMPARE(trace.value("iteration").toInt(), 1);
        QCOMPARE(trace.value("finish_reason").toString(), QStringLiteral("stop"));
        // These two are checked for presence alone, so a reader of traces finds the keys even when
        // there was no call and no error.
        QVERIFY(trace.contains("tool_calls") && trace.contains("error"));
    }

};

QTEST_GUILESS_MAIN(ModelStepTest)
#include "tst_modelstep.moc"
