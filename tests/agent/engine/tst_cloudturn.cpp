// A cloud turn with tools end to end: the real engine, its real cloud provider and a real
// registry against the loopback fake of the cloud server.
#include "EngineTestKit.h"

#include "core/EventTypes.h"
#include "model/AgentV1ModelProvider.h"
#include "support/FakeCloudServer.h"
#include "tools/ToolResult.h"

#include <QSignalSpy>
#include <QTest>

using Access = AgentEngineTestAccess;

namespace {

constexpr int kBoundMs = 20000;

// Builds one server message that asks for a tool run. The variant is the key under which the
// arguments are put, such as read_args, and the sequence number is sent as text: 1 becomes "1".
QJsonObject execOf(qint64 seq, const QString &id, const QString &variant, const QJsonObject &args)
{
    return {{"exec", QJsonObject{{"exec_seq", QString::number(seq)}, {"exec_id", id}, {variant, args}}}};
}

// Unwraps the client's reply from an append. A missing level yields an empty object, so a reply of
// the wrong shape fails in the caller's comparison.
QJsonObject execAnswer(const QJsonObject &append)
{
    return append.value("message").toObject().value("exec_client_message").toObject();
}

} // namespace

// The tests play the server's side: wait for the run to connect, push a tool request, read the
// client's reply from the next append, then push the end of the turn. One server serves all tests,
// while the kit is made anew for each.
class CloudTurnTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_server = std::make_unique<FakeCloudServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }
    void init()
    {
        m_server->reset();
        // The store is one instance for the process, so modes set by an earlier test would
        // otherwise carry over.
        AgentModeStore::instance()->clearAll();
        m_kit = std::make_unique<EngineKit>(true);
        // Has to be set before a task is created, so that the run connects to the loopback server.
        m_kit->settings->setApiBaseUrl(m_server->baseUrl());
        // Three times kBoundMs, so a stuck test fails on its own wait before this timeout can end
        // the turn.
        m_kit->settings->setAiTimeoutMs(60000);
        // Answers the request for fresh access with yes at once, so no sign-in is needed.
        m_kit->engine->setEnsureFreshAccess([](std::function<void(bool)> done, bool) { done(true); });
        // No heartbeat among the appends a test counts.
        m_kit->engine->cloudProvider()->setHeartbeatIntervalMs(3600000);
    }
    // Takes the engine down while the server is still running, before the next init resets it.
    void cleanup() { m_kit.reset(); }

    void readThenFinalText()
    {
        EngineKit &kit = *m_kit;
        // Captured by reference and read after the reply has reached the server, by which time the
        // handler has returned.
        QJsonObject seen;
        kit.addTool("Read", [&](const QJsonObject &arguments, const ToolExecutionContext &) {
            seen = arguments;
            return ToolResult::success({{"result_for_model", "one\ntwo\n"}});
        });
        const TaskCreateResult created = kit.tasks->createTask({"agent", EngineKit::cloudInput(), {}, {}});
        QVERIFY2(created.ok, qPrintable(created.message));
        const QString stream = waitForRunRequest();
        QVERIFY(!stream.isEmpty());
        m_server->push({execOf(1, "r1", "read_args", {{"path", "a.txt"}})}, stream);

        QJsonObject entry;
        // Append 0 belongs to the run request that waitForRunRequest has already seen, so the
        // tool's reply is append 1.
        QVERIFY(m_server->waitForAppend(1, &entry, stream, kBoundMs));
        QCOMPARE(seen.value("path").toString(), QStringLiteral("a.txt"));
        const QJsonObject answer = execAnswer(entry);
        QCOMPARE(answer.value("exec_id").toString(), QStringLiteral("r1"));
        const QJsonObject success =
            answer.value("read_result").toObject().value("success").toObject();
        QCOMPARE(success.value("content").toString(), QStringLiteral("one\ntwo\n"));

        // The text is the final answer, and turn_ended closes the turn; the task completes after
        // both.
        m_server->push({QJsonObject{{"text", "done"}}, QJsonObject{{"turn_ended", QJsonArray{5, 2}}}},
                       stream);
        QTRY_COMPARE_WITH_TIMEOUT(kit.tasks->getTask(created.task.id).task.status,
                                  TaskStatus::Completed, kBoundMs);
        const QJsonObject result = kit.tasks->getTask(created.task.id).task.result;
        QCOMPARE(result.value("final").toString(), QStringLiteral("done"));
        const QJsonArray steps = result.value("steps").toArray();
        QCOMPARE(steps.size(), 1);
        QCOMPARE(steps.at(0).toObject().value("tool").toString(), QStringLiteral("Read"));
        QCOMPARE(steps.at(0).toObject().value("tool_call_id").toString(), QStringLiteral("r1"));
        // The single Read call gives two finish events, so the raw number of events is not the
        // number of calls.
        QCOMPARE(kit.ofType(EventTypes::AgentToolFinished).size(), 2);
        // One stream for the whole turn.
        QCOMPARE(m_server->requests(QStringLiteral("/RunSSE")).size(), 1);
    }

    // The model's failed edit reaches the server as the edit's failure, not as a success.
    void failedStrReplace()
    {
        EngineKit &kit = *m_kit;
        kit.addTool("StrReplace", [](const QJsonObject &, const ToolExecutionContext &) {
            return ToolResult::fail(404, "text_not_found", "old_string not found in a.txt");
        });
        const TaskCreateResult created = kit.tasks->createTask({"agent", EngineKit::cloudInput(), {}, {}});
        QVERIFY(created.ok);
        const QString stream = waitForRunRequest();
        QVERIFY(!stream.isEmpty());
        m_server->push({execOf(8, "e1", "str_replace_args",
                               {{"path", "a.txt"},
                                {"edit", QJsonObject{{"old_string", "x"}, {"new_string", "y"}}}})},
                       stream);
        QJsonObject entry;
        QVERIFY(m_server->waitForAppend(1, &entry, stream, kBoundMs));
        // The whole object is compared: the reply carries the tool's message and nothing else,
        // neither the 404 nor the error code.
        QCOMPARE(execAnswer(entry).value("str_replace_result").toObject(),
                 (QJsonObject{{"failure", QJsonObject{{"message", "old_string not found in a.txt"}}}}));
        // The cloud run goes on after a failed tool.
        QCOMPARE(kit.tasks->getTask(created.task.id).task.status, TaskStatus::Running);
        m_server->push({QJsonObject{{"text", "gave up"}}, QJsonObject{{"turn_ended", QJsonArray{1, 1}}}},
                       stream);
        QTRY_COMPARE_WITH_TIMEOUT(kit.tasks->getTask(created.task.id).task.status,
                                  TaskStatus::Completed, kBoundMs);
    }

private:
    // Returns the id of the newest stream once the server has both the stream request and its
    // first append, so that a push has a running turn to go to. An empty id means that one of them
    // did not arrive in time.
    QString waitForRunRequest()
    {
        if (!m_server->waitForRequests(QStringLiteral("/RunSSE"), 1, kBoundMs))
            return {};
        const QString id = m_server->requests(QStringLiteral("/RunSSE")).last().value("request_id").toString();
        if (!m_server->waitForAppend(0, nullptr, id, kBoundMs))
            return {};
        return id;
    }

    // Declared before the kit: members are destroyed in reverse order, so the engine goes before
    // the server it talks to.
    std::unique_ptr<FakeCloudServer> m_server;
    std::unique_ptr<EngineKit> m_kit;
};

QTEST_GUILESS_MAIN(CloudTurnTest)
#include "tst_cloudturn.moc"
