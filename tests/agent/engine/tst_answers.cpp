// Answers to questions, mode switches and plan confirmations.
#include "EngineTestKit.h"

#include "core/EventTypes.h"
#include "tools/ToolResult.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using Access = AgentEngineTestAccess;

namespace {

// One cloud run parked on an ask that the test answers; the model never answers again,
// so what the answer did stays in place.
struct AnswerKit
{
    // Declared first: the engine may ask it until the engine is gone.
    FakeModelProvider fake;
    // Destroyed before the fake above, as members go in reverse order.
    EngineKit kit;
    QString askId;

    // The engine gets the address of a member and so does not own this fake, unlike the one from
    // installFake().
    AnswerKit() { fake.deferred = true; Access::setCloudModel(*kit.engine, &fake); }
    // Runs while the kit and the fake are both still alive, so the parked run is ended before
    // either is torn down.
    ~AnswerKit() { kit.engine->cancel("t1"); }

    // Puts a run straight into the state of waiting for an answer, without a model turn leading up
    // to it. The caller fills in what differs by case, such as the pending call, the flags and the
    // conversation; the task id, provider, phase and ask are set here and overwrite whatever the
    // caller put there.
    void park(Access::RunState run, const QString &permission, const QJsonObject &context = {})
    {
        run.taskId = "t1";
        run.provider = "vorlix";
        run.phase = AgentEngine::AwaitingPermission;
        run.pendingAskPermission = permission;
        // The ask comes first because its id has to be in the run before the run is inserted: the
        // answer is matched to the run through that id.
        askId = kit.permissions->requestAsk(permission, "t1", run.pendingToolCall.name, context);
        run.pendingAskId = askId;
        Access::insertRun(*kit.engine, run);
    }
    // Returned by value, so it is a snapshot. Call it again after anything that may have changed
    // the run.
    Access::RunState run() const { return Access::run(*kit.engine, "t1"); }
    // Gives an empty object when no such event was published. A check that a key is absent would
    // pass on that too, so the tests also compare a value that must be there.
    QJsonObject lastOf(const char *type) const
    {
        const QList<BusEvent> list = kit.ofType(QString::fromLatin1(type));
        return list.isEmpty() ? QJsonObject() : list.last().payload;
    }
    ModelMessage lastMessage() const
    {
        const QList<ModelMessage> m = run().messages;
        return m.isEmpty() ? ModelMessage() : m.last();
    }
};

// A pending question is an approval with pendingIsQuestion set on top; a mode switch sets only the
// approval flag, and a plan confirmation uses a flag of its own.
Access::RunState questionRun()
{
    Access::RunState run;
    run.pendingToolCall = ModelToolCall{"q1", "AskQuestion", {{"questions", QJsonArray{}}}};
    run.awaitingApproval = true;
    run.pendingIsQuestion = true;
    return run;
}

// Entries of extra are inserted last, so they add to the arguments or replace one of the same
// name. For example, {"_conversation_id": "x"} gives a call with three arguments.
Access::RunState switchRun(const QString &conversation, const QString &target,
                           const QJsonObject &extra = {})
{
    Access::RunState run;
    run.conversationId = conversation;
    QJsonObject args{{"target_mode_id", target}, {"explanation", "because"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        args.insert(it.key(), it.value());
    run.pendingToolCall = ModelToolCall{"s1", "SwitchMode", args};
    run.awaitingApproval = true;
    return run;
}

// A finished CreatePlan step in the form the engine keeps in run.steps, with the path and name of
// the plan under "data".
QJsonObject planStep(const QString &path, const QString &name)
{
    return QJsonObject{{"tool", "CreatePlan"}, {"tool_call_id", "p"}, {"ok", true},
                       {"data", QJsonObject{{"path", path}, {"name", name}}}};
}

} // namespace

// Each test parks a run on an ask, answers it through the permission engine and then checks three
// places: the published event, the stored run and, where a mode is involved, the mode store. The
// checks follow the answer directly, with no waiting, so they also require that the engine handles
// an answer before resolveAsk() returns.
class AnswersTest : public QObject
{
    Q_OBJECT

private slots:
    // The last column is the exact "data" object expected, so a surplus key fails the row as much
    // as a missing one.
    void question_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QJsonObject>("data");
        // The extra "note" shows that the whole payload is passed on, while "answers" is also
        // lifted to the top level.
        const QJsonObject withAnswers{{"answers", QJsonArray{"yes"}}, {"note", 1}};
        QTest::newRow("answers") << true << withAnswers
                                 << QJsonObject{{"answered", true},
                                                {"answers", QJsonArray{"yes"}},
                                                {"payload", withAnswers}};
        // With nothing to lift there must be no "answers" key at all, not an empty one.
        QTest::newRow("payload without answers")
            << true << QJsonObject{{"note", 1}}
            << QJsonObject{{"answered", true}, {"payload", QJsonObject{{"note", 1}}}};
        QTest::newRow("no payload") << true << QJsonObject{}
                                    << QJsonObject{{"answered", true}, {"payload", QJsonObject{}}};
        // The payload carries an answer on purpose: once the question is dismissed, none of it may
        // reach the result.
        QTest::newRow("dismissed") << false << QJsonObject{{"answers", QJsonArray{"x"}}}
                                   << QJsonObject{};
    }
    void question()
    {
        QFETCH(bool, answered);
        QFETCH(QJsonObject, payload);
        QFETCH(QJsonObject, data);
        AnswerKit k;
        k.park(questionRun(), "agent.ask_question");
        QVERIFY(!k.askId.isEmpty());
        QVERIFY(k.kit.permissions->resolveAsk(k.askId, answered, nullptr, nullptr, payload));
        const QJsonObject finished = k.lastOf(EventTypes::AgentToolFinished);
        QCOMPARE(finished.value("tool").toString(), QStringLiteral("AskQuestion"));
        QCOMPARE(finished.value("ok").toBool(), answered);
        // The event of a question leaves the arguments out, whereas that of a mode switch carries
        // them.
        QVERIFY(!finished.contains("arguments"));
        QCOMPARE(finished.value("data").toObject(), data);
        if (!answered) {
            QCOMPARE(finished.value("error_code").toString(), QStringLiteral("question_denied"));
            QCOMPARE(finished.value("error_message").toString(),
                     QStringLiteral("User dismissed the question"));
        }
        const Access::RunState run = k.run();
        // The result is recorded once in the steps, with the same data as the event.
        QCOMPARE(run.steps.size(), 1);
        QCOMPARE(run.steps.first().toObject().value("data").toObject(), data);
        // The pending fields must be cleared, or the run would still look as if it were waiting
        // for an answer that has already come.
        QVERIFY(run.pendingAskId.isEmpty());
        QVERIFY(!run.pendingIsQuestion);
        QVERIFY(!run.awaitingApproval);
        QVERIFY(run.phase != AgentEngine::AwaitingPermission);
        // The model gets the result as a tool message carrying the id of its own call, q1, which
        // pairs the answer with the question.
        QCOMPARE(run.messages.last().role, QStringLiteral("tool"));
        QCOMPARE(run.messages.last().toolCallId, QStringLiteral("q1"));
    }

    // Every row has its own conversation: the mode store is process-wide.
    void modeSwitch_data()
    {
        // The target is what the model asked for, and "stored" is the mode the conversation must
        // have afterwards, starting from agent.
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("stored");
        // "chat" is accepted as another name for ask and is stored as "ask".
        QTest::newRow("chat is ask") << "chat" << true << "ask";
        // The blanks around the name are intended: the target has to be trimmed before it is
        // stored.
        QTest::newRow("plan") << " plan " << true << "plan";
        QTest::newRow("refused") << "plan" << false << "agent";
    }
    void modeSwitch()
    {
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        QFETCH(QString, stored);
        AnswerKit k;
        const QString conversation = QStringLiteral("answers-switch-%1").arg(QTest::currentDataTag());
        // A known starting mode, so the refused row proves that the mode was left alone and the
        // other rows prove that it changed.
        AgentModeStore::instance()->setMode(conversation, "agent");
        k.park(switchRun(conversation, target), "agent.switch_mode");
        QVERIFY(k.kit.permissions->resolveAsk(k.askId, allowed));
        QCOMPARE(AgentModeStore::instance()->mode(conversation), stored);
        const QJsonObject finished = k.lastOf(EventTypes::AgentToolFinished);
        // The event repeats the arguments as the model sent them, so " plan " keeps its blanks
        // here, while target_mode_id in the data is the cleaned name "plan".
        QCOMPARE(finished.value("arguments").toObject(), switchRun(conversation, target).pendingToolCall.arguments);
        const QJsonObject data = finished.value("data").toObject();
        // Works out the expected name on its own: " plan " gives "plan" and "chat" gives "ask".
        const QString trimmed = target.trimmed() == "chat" ? "ask" : target.trimmed();
        QCOMPARE(data.value("target_mode_id").toString(), trimmed);
        QCOMPARE(data.value("explanation").toString(), QStringLiteral("because"));
        if (allowed) {
            QVERIFY(finished.value("ok").toBool());
            // Comparing with a QJsonValue also checks the type, so a missing key or a string
            // "true" fails.
            QCOMPARE(data.value("switched"), QJsonValue(true));
            QCOMPARE(data.value("system_reminder").toString(),
                     AgentModeStore::modeSwitchReminder(trimmed));
        } else {
            QCOMPARE(finished.value("error_code").toString(), QStringLiteral("mode_switch_rejected"));
            QCOMPARE(finished.value("error_message").toString(),
                     QStringLiteral("User rejected the mode switch"));
            QCOMPARE(data.value("rejected"), QJsonValue(true));
            // This text tells the model how to go on after a refusal, so it is compared word for
            // word.
            QCOMPARE(data.value("hint").toString(),
                     QStringLiteral("Continue in the current mode. Do not retry SwitchMode for the "
                                    "same target unless the user explicitly asks to change modes."));
        }
        QCOMPARE(k.run().steps.size(), 1);
        QCOMPARE(k.lastMessage().toolCallId, QStringLiteral("s1"));
    }

    // Switching to debug has a side effect the other modes in these tests are not checked for: the
    // result names a log path inside the workspace, and the folder for it must exist by the time
    // the event is out.
    void debugSwitchCreatesTheLogFolder()
    {
        AnswerKit k;
        const QString conversation = QStringLiteral("answers-debug");
        k.park(switchRun(conversation, "debug"), "agent.switch_mode");
        QVERIFY(k.kit.permissions->resolveAsk(k.askId, true));
        QCOMPARE(AgentModeStore::instance()->mode(conversation), QStringLiteral("debug"));
        const QJsonObject data = k.lastOf(EventTypes::AgentToolFinished).value("data").toObject();
        const QString logPath = data.value("debug_log_path").toString();
        QVERIFY(QDir::isAbsolutePath(logPath));
        QVERIFY2(logPath.startsWith(k.kit.ws.root()), qPrintable(logPath));
        // Only the folder is required. The log file itself need not exist yet.
        QVERIFY(QFileInfo(QFileInfo(logPath).absolutePath()).isDir());
        const QString reminder = data.value("system_reminder").toString();
        // For debug the reminder comes from the store entry of this conversation. The static text
        // used for the other modes must differ from it, otherwise the first comparison would not
        // tell the two apart.
        QCOMPARE(reminder, AgentModeStore::instance()->systemReminder(conversation));
        QVERIFY(reminder != AgentModeStore::modeSwitchReminder("debug"));
    }

    // The call may name another conversation; only the run's own one may change.
    void switchWithoutConversationChangesNoMode()
    {
        AnswerKit k;
        const QString other = QStringLiteral("answers-other-conversation");
        AgentModeStore::instance()->setMode(other, "agent");
        // The run has no conversation of its own, and the call names the other one through an
        // extra argument. Were that argument trusted, the other conversation would move from agent
        // to plan.
        k.park(switchRun(QString(), "plan", {{"_conversation_id", other}}), "agent.switch_mode");
        QVERIFY(k.kit.permissions->resolveAsk(k.askId, true));
        QCOMPARE(AgentModeStore::instance()->mode(other), QStringLiteral("agent"));
        const QJsonObject data = k.lastOf(EventTypes::AgentToolFinished).value("data").toObject();
        // The switch is still reported as done, although the other conversation keeps its mode.
        QCOMPARE(data.value("switched"), QJsonValue(true));
    }

    // The path and name columns are what the engine must find in the steps; the pending call in
    // the test carries neither.
    void planConfirmation_data()
    {
        QTest::addColumn<QJsonArray>("steps");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("with path") << QJsonArray{planStep("/w/p.md", "P")} << true << "/w/p.md" << "P";
        // An empty path is allowed: the name is still reported, and the message to the model drops
        // its "at" part.
        QTest::newRow("without path") << QJsonArray{planStep("", "P")} << true << "" << "P";
        // Two plans with other steps between and after them: the search must take the last
        // CreatePlan step, not the first one and not simply the last step.
        QTest::newRow("newest plan")
            << QJsonArray{planStep("/w/old.md", "Old"), QJsonObject{{"tool", "Read"}},
                          planStep("/w/new.md", "New"), QJsonObject{{"tool", "Grep"}}}
            << true << "/w/new.md" << "New";
        QTest::newRow("rejected") << QJsonArray{planStep("/w/p.md", "P")} << false << "/w/p.md" << "P";
    }
    void planConfirmation()
    {
        QFETCH(QJsonArray, steps);
        QFETCH(bool, confirmed);
        QFETCH(QString, path);
        QFETCH(QString, name);
        AnswerKit k;
        const QString conversation = QStringLiteral("answers-plan-%1").arg(QTest::currentDataTag());
        // Starts in plan mode, so a confirmation shows as a change to agent and a rejection as no
        // change.
        AgentModeStore::instance()->setMode(conversation, "plan");
        Access::RunState run;
        run.conversationId = conversation;
        run.steps = steps;
        // The arguments are empty, so the path and name in the continuation can only come from the
        // steps.
        run.pendingToolCall = ModelToolCall{"p", "CreatePlan", {}};
        run.pendingIsPlanConfirm = true;
        k.park(run, "agent.plan_confirm");
        QVERIFY(k.kit.permissions->resolveAsk(k.askId, confirmed));
        const QJsonObject continuation = k.lastOf(EventTypes::AgentContinuation);
        QCOMPARE(continuation.value("path").toString(), path);
        const ModelMessage message = k.lastMessage();
        // The decision reaches the model as a user message, not as a tool result like the answers
        // to questions and mode switches.
        QCOMPARE(message.role, QStringLiteral("user"));
        if (confirmed) {
            QCOMPARE(AgentModeStore::instance()->mode(conversation), QStringLiteral("agent"));
            QCOMPARE(continuation.value("reason").toString(), QStringLiteral("plan_confirmed"));
            QCOMPARE(continuation.value("name").toString(), name);
            // The path "/w/p.md" gives " at `/w/p.md`", so the sentence reads "confirmed the plan
            // at `/w/p.md`. You are now in agent mode."
            const QString at = path.isEmpty() ? QString() : " at `" + path + "`";
            QVERIFY2(message.content.startsWith("<system_reminder>\nThe user confirmed the plan" + at
                                                + ". You are now in agent mode."),
                     qPrintable(message.content));
        } else {
            QCOMPARE(AgentModeStore::instance()->mode(conversation), QStringLiteral("plan"));
            QCOMPARE(continuation.value("reason").toString(), QStringLiteral("plan_rejected"));
            // A rejection reports the path but leaves the name out.
            QVERIFY(!continuation.contains("name"));
            QVERIFY(message.content.startsWith(
                "<system_reminder>\nThe user rejected executing the plan for now."));
        }
        // The CreatePlan step is already in the list, so the decision must not add a second one.
        // Questions and mode switches, in contrast, add one step each.
        QCOMPARE(k.run().steps, steps);
        QVERIFY(!k.run().pendingIsPlanConfirm);
        QVERIFY(k.run().pendingAskId.isEmpty());
    }
};

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(AnswersTest)
#include "tst_answers.moc"
