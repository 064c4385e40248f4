/*
 * Drives whole agent runs over HTTP against a fake cloud server in the same process and checks the
 * task, the bus events and what the server received. One server lives through all tests and is
 * reset before each, while the engine kit is built anew and pointed at the server's address. A
 * test starts a run, waits until its stream is open and its run request has arrived, and then
 * plays the model by pushing messages. Pushing before that wait is over would leave the order to
 * chance. Text messages turn into tokens, and "turn_ended" closes the turn and carries the usage.
 */
#include "EngineTestKit.h"

#include "core/EventTypes.h"
#include "model/AgentV1ModelProvider.h"

#include "support/AgentEngineTestAccess.h"
#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using Access = AgentEngineTestAccess;

namespace {

// One server command that delivers its messages in the given order, so a single push can hold text
// and the end of the turn.
QJsonObject push(const QJsonArray &messages)
{
    return {{"cmd", "push"}, {"messages", messages}};
}

QJsonObject text(const QString &t)
{
    return {{"text", t}};
}

// The id that ties a recorded stream request to its appends and its disconnect event.
QString requestIdOf(const QJsonObject &entry)
{
    return entry.value("request_id").toString();
}

} // namespace

// Cloud runs end to end: the engine with its real cloud provider against the loopback
// fake of the cloud server.
class EngineCloudTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Started once; the tests share it, and init() wipes what the last one left behind.
        m_server = std::make_unique<FakeCloudServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }
    void init()
    {
        // The server is cleared before the new kit exists, so requests and scripts of the previous
        // test cannot be taken for those of this one.
        m_server->reset();
        AgentModeStore::instance()->clearAll();
        m_kit = std::make_unique<EngineKit>();
        m_kit->settings->setApiBaseUrl(m_server->baseUrl());
        // Reports at once that access is fresh, so a run goes on to the server without a real
        // renewal.
        m_kit->engine->setEnsureFreshAccess(
            [](std::function<void(bool)> done, bool) { done(true); });
    }
    // Takes the engine down after each test while the server is still up.
    void cleanup() { m_kit.reset(); }

    void streamedRunCompletes()
    {
        EngineKit &kit = *m_kit;
        const TaskCreateResult created =
            kit.tasks->createTask({"agent", EngineKit::cloudInput(), {}, {}});
        QVERIFY2(created.ok, qPrintable(created.message));
        const QString id = created.task.id;
        // Nothing is sent until the run request is in: from then on the stream is known to be
        // open.
        const QString stream = waitForRunRequest();
        QVERIFY(!stream.isEmpty());
        QCOMPARE(kit.engine->activeRunCount(), 1);

        // Two texts in one push still give two token events, which the list below expects; they
        // are not merged.
        m_server->send(push({text("Hel"), text("lo")}));
        // The two numbers come back below as 120 prompt tokens and 30 completion tokens.
        m_server->send(push({QJsonObject{{"turn_ended", QJsonArray{120, 30}}}}));
        QTRY_COMPARE(kit.tasks->getTask(id).task.status, TaskStatus::Completed);

        QStringList types = kit.types(id);
        // Heartbeats are taken out so that the exact list does not depend on whether one happened
        // to fall into the run.
        types.removeAll(QStringLiteral("agent.heartbeat"));
        QCOMPARE(types, (QStringList{"task.created", "task.started", "agent.started",
                                     "agent.context_usage", "agent.context_usage",
                                     "agent.iteration", "agent.token", "agent.token", "agent.model",
                                     "agent.completed", "task.completed"}));
        const QList<BusEvent> tokens = kit.ofType(EventTypes::AgentToken);
        QCOMPARE(tokens.at(0).payload, (QJsonObject{{"delta", "Hel"}}));
        QCOMPARE(tokens.at(1).payload, (QJsonObject{{"delta", "lo"}}));

        const BusEvent completed = kit.ofType(EventTypes::AgentCompleted).first();
        // The final text is the deltas joined in order: "Hel" and "lo" give "Hello".
        QCOMPARE(completed.payload.value("final").toString(), QStringLiteral("Hello"));
        QCOMPARE(completed.payload.value("vorlix").toObject(),
                 (QJsonObject{{"prompt_tokens", 120}, {"completion_tokens", 30}}));
        QCOMPARE(completed.payload.value("provider").toString(), QStringLiteral("vorlix"));
        QCOMPARE(kit.tasks->getTask(id).task.result.value("final").toString(),
                 QStringLiteral("Hello"));
        // The session of the run is over: its stream is closed.
        QVERIFY(m_server->waitForEvent(QStringLiteral("disconnect"), stream));
        QCOMPARE(kit.engine->activeRunCount(), 0);
    }

    void runRequestCarriesThePrompt()
    {
        EngineKit &kit = *m_kit;
        QJsonObject input = EngineKit::cloudInput();
        input["prompt"] = "please say hi";
        input["model"] = "m-test";
        // Started on the engine itself, without a task, so the id given here is the one expected
        // as "run_id" below.
        kit.engine->start(QStringLiteral("task-a"), input);
        QVERIFY(!waitForRunRequest().isEmpty());
        QJsonObject append;
        // Append number 0 of a stream is the run request; later numbers are the client's replies.
        QVERIFY(m_server->waitForAppend(0, &append));
        const QJsonObject run =
            append.value("message").toObject().value("run_request").toObject();
        QCOMPARE(run.value("run_id").toString(), QStringLiteral("task-a"));
        QCOMPARE(run.value("model_details").toObject().value("model_name").toString(),
                 QStringLiteral("m-test"));
        const QString userText = run.value("action")
                                     .toObject()
                                     .value("user_message_action")
                                     .toObject()
                                     .value("user_message")
                                     .toObject()
                                     .value("user_text")
                                     .toString();
        // Looks for the prompt inside the text, so the engine is free to put more around it.
        QVERIFY2(userText.contains(QStringLiteral("please say hi")), qPrintable(userText));
        // Ends the turn so that the run is complete before cleanup() removes the engine.
        m_server->send(push({text("hi"), QJsonObject{{"turn_ended", QJsonArray{1, 1}}}}));
        QTRY_COMPARE(kit.ofType(EventTypes::AgentCompleted).size(), 1);
    }

    // A failed stream fails the run with the provider's code and message.
    void failedStreamFailsTheRun()
    {
        EngineKit &kit = *m_kit;
        // Scripted before the task is created, because creating it is what sends the request. The
        // status 501 must come out as the code and message checked below.
        m_server->scriptRunSse(501);
        const TaskCreateResult created =
            kit.tasks->createTask({"agent", EngineKit::cloudInput(), {}, {}});
        QVERIFY(created.ok);
        QTRY_COMPARE(kit.tasks->getTask(created.task.id).task.status, TaskStatus::Failed);
        const QList<BusEvent> failed = kit.ofType(EventTypes::AgentFailed);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().payload.value("error_code").toString(),
                 QStringLiteral("agent_runtime_pending"));
        QCOMPARE(kit.tasks->getTask(created.task.id).task.error,
                 QStringLiteral("AgentRuntime is not available for this model yet"));
    }

    // A cancel while the model streams reaches the provider, which closes the stream;
    // the task ends cancelled, once.
    void cancelWhileStreaming()
    {
        EngineKit &kit = *m_kit;
        const TaskCreateResult created =
            kit.tasks->createTask({"agent", EngineKit::cloudInput(), {}, {}});
        QVERIFY(created.ok);
        const QString id = created.task.id;
        const QString stream = waitForRunRequest();
        QVERIFY(!stream.isEmpty());
        m_server->send(push({text("partial")}));
        // The first token proves that the cancel below hits a run in the middle of its stream, not
        // one that is still connecting.
        QTRY_COMPARE(kit.ofType(EventTypes::AgentToken).size(), 1);
        QCOMPARE(Access::run(*kit.engine, id).phase, int(AgentEngine::AwaitingModel));
        kit.tasks->cancelTask(id);
        QTRY_COMPARE(kit.tasks->getTask(id).task.status, TaskStatus::Cancelled);
        QVERIFY(m_server->waitForEvent(QStringLiteral("disconnect"), stream));
        // Leaves time for a second cancelled event or a late completion to turn up before the
        // counts are checked.
        QTest::qWait(50);
        QCOMPARE(kit.ofType(EventTypes::AgentCancelled).size(), 1);
        QVERIFY(kit.ofType(EventTypes::AgentCompleted).isEmpty());
        QCOMPARE(kit.engine->activeRunCount(), 0);
    }

    // The engine's own provider answers allowlist pre-checks from the engine's grants and
    // the command allowlist: only a command that would run here unasked is pre-approved.
    void shellPrechecksFollowTheAllowlist()
    {
        EngineKit &kit = *m_kit;
        // Even with everything allowed, the answer for "rm -rf x" must be no: this setting alone
        // does not pre-approve a command.
        kit.settings->setAgentPermissionMode(QStringLiteral("allow_all"));
        // The list names the bare command, and "echo hi" matches it with its argument.
        kit.settings->setPreference(QStringLiteral("smart_allowlist"), QStringList{"echo"});
        const TaskCreateResult created =
            kit.tasks->createTask({"agent", EngineKit::cloudInput(), {}, {}});
        QVERIFY2(created.ok, qPrintable(created.message));
        const QString stream = waitForRunRequest();
        QVERIFY(!stream.isEmpty());

        // Builds one pre-check request. The sequence number travels as a string, and the id comes
        // back in the reply.
        const auto precheck = [](int seq, const QString &id, const QString &command) {
            return QJsonObject{
                {"exec", QJsonObject{{"exec_seq", QString::number(seq)},
                                     {"exec_id", id},
                                     {"shell_allowlist_precheck_args", QJsonObject{{"command", command}}}}}};
        };
        m_server->send(push({precheck(1, "p1", "echo hi"), precheck(2, "p2", "rm -rf x")}));
        // Kept by id, so the test does not depend on which of the two is answered first.
        QHash<QString, bool> answers;
        // Starts at 1 because append 0 was the run request. Naming the stream keeps other appends
        // out.
        for (int seqno = 1; seqno <= 2; ++seqno) {
            QJsonObject entry;
            QVERIFY(m_server->waitForAppend(seqno, &entry, stream));
            const QJsonObject reply =
                entry.value("message").toObject().value("exec_client_message").toObject();
            // A reply of another kind would read as "not allowed" further down and let p2 pass for
            // the wrong reason, so the field has to be there.
            QVERIFY2(reply.contains("shell_allowlist_answer"),
                     qPrintable(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
            answers.insert(reply.value("exec_id").toString(),
                           reply.value("shell_allowlist_answer").toObject().value("allowed").toBool());
        }
        QCOMPARE(answers.value("p1"), true);
        QCOMPARE(answers.value("p2"), false);
        m_server->send(push({text("ok"), QJsonObject{{"turn_ended", QJsonArray{1, 1}}}}));
        QTRY_COMPARE(kit.tasks->getTask(created.task.id).task.status, TaskStatus::Completed);
    }

private:
    // The request id of the newest stream, once its run request arrived.
    QString waitForRunRequest()
    {
        // Gives an empty id when the stream or its run request does not arrive in time, which
        // callers have to check. last() is reached only after a request is known to exist.
        if (!m_server->waitForRequests(QStringLiteral("/RunSSE"), 1))
            return {};
        const QString id = requestIdOf(m_server->requests(QStringLiteral("/RunSSE")).last());
        if (!m_server->waitForAppend(0, nullptr, id))
            return {};
        return id;
    }

    // Declared before the kit, so on destruction the engine goes first and the server it talks to
    // after it.
    std::unique_ptr<FakeCloudServer> m_server;
    std::unique_ptr<EngineKit> m_kit;
};

QTEST_GUILESS_MAIN(EngineCloudTest)
#include "tst_enginecloud.moc"
