// Cloud turns with tools, end to end: exec requests pushed by the fake server reach
// the engine stand-in as rounds of tool calls, and its tool messages go back on the
// same stream as exec client messages.
#include "agent/PermissionEngine.h"
#include "model/AgentV1Codec.h"
#include "model/AgentV1ModelProvider.h"
#include "model/ProtoWire.h"
#include "settings/AppSettings.h"

#include "support/FakeAgentEngine.h"
#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Wraps one server message in the "exec" key, the shape in which push() is given exec requests.
// Text and turn_ended events go in as sibling objects with their own key.
QJsonObject exec(const QJsonObject &execServerMessage)
{
    return {{QStringLiteral("exec"), execServerMessage}};
}

// The sequence number goes in as a decimal string, and the tests compare the echoed value as a
// string too. An empty id leaves the exec_id key out altogether instead of sending an empty
// string, because a missing id is a case of its own.
QJsonObject execOf(qint64 seq, const QString &id, const QString &variant, const QJsonObject &args)
{
    QJsonObject e{{QStringLiteral("exec_seq"), QString::number(seq)}, {variant, args}};
    if (!id.isEmpty())
        e.insert(QStringLiteral("exec_id"), id);
    return exec(e);
}

QJsonObject readExec(qint64 seq, const QString &id, const QString &path)
{
    return execOf(seq, id, QStringLiteral("read_args"), {{QStringLiteral("path"), path}});
}

QJsonObject turnEnded() { return {{QStringLiteral("turn_ended"), QJsonArray{1, 1}}}; }

// A recorded append holds the same message twice: decoded JSON under "message" and the bytes as
// hex under "data". A missing key gives an empty object in Qt, so a wrong message shows up as a
// failed comparison and not as a crash.
QJsonObject clientMessage(const QJsonObject &append)
{
    return append.value(QStringLiteral("message")).toObject();
}

QJsonObject execAnswer(const QJsonObject &append)
{
    return clientMessage(append).value(QStringLiteral("exec_client_message")).toObject();
}

// Field numbers of the exec client message in wire order, read from the bytes sent.
QList<int> execFieldOrder(const QJsonObject &append)
{
    const QByteArray client = QByteArray::fromHex(append.value(QStringLiteral("data")).toString().toLatin1());
    // The exec message is field 2 of the client message, so the bytes are parsed twice: first the
    // outer message, then the content of that field.
    const QByteArray execMessage = ProtoWire::fieldBytes(ProtoWire::parseFields(client), 2);
    QList<int> order;
    // Each field is listed as it occurs, without sorting or dropping repeats, so comparing with a
    // list such as {1, 15, 7} also catches an extra, doubled or misplaced field, which the decoded
    // JSON would hide.
    for (const ProtoField &f : ProtoWire::parseFields(execMessage))
        order.append(f.fieldNumber);
    return order;
}

// Returns the undecoded content of one field inside the exec message, for a byte-for-byte
// comparison with what the codec produces.
QByteArray execField(const QJsonObject &append, int field)
{
    const QByteArray client = QByteArray::fromHex(append.value(QStringLiteral("data")).toString().toLatin1());
    return ProtoWire::fieldBytes(ProtoWire::parseFields(ProtoWire::fieldBytes(ProtoWire::parseFields(client), 2)),
                                 field);
}

QString requestIdOf(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("request_id")).toString();
}

QStringList names(const QList<ModelToolCall> &calls)
{
    QStringList out;
    for (const ModelToolCall &c : calls)
        out.append(c.name);
    return out;
}

QStringList ids(const QList<ModelToolCall> &calls)
{
    QStringList out;
    for (const ModelToolCall &c : calls)
        out.append(c.id);
    return out;
}

} // namespace

// A typical test calls startRun(), pushes events on the returned request id, then waits for an
// answer on the stream or a response in the engine. Append 0 of a stream is the run request, so
// answers count from 1, separately for each request id. The server is shared by all tests, while
// settings, provider and engine are rebuilt for each one.
class TestAgentV1Turns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void roundTrip();
    void execWithoutId();
    void execDuringRound();
    void stepWithoutToolResultsOpensNewStream();
    void prechecksDeclined_data();
    void prechecksDeclined();
    void precheckAnswers_data();
    void precheckAnswers();
    void requestContext();
    void requestContextWithoutEnv();
    void refusedTools_data();
    void refusedTools();
    void toolNames_data();
    void toolNames();
    void brokenWhileToolsRun_data();
    void brokenWhileToolsRun();
    void failedEditReachesServerAsFailure();

private:
    ModelRequest request() const;
    // Starts the run and waits for its run request; returns the stream's request id.
    QString startRun(const ModelRequest &req);
    bool waitResponses(int count, int timeoutMs = 5000);
    // The exec client message answering one exec, on this request id.
    bool waitAnswer(int seqno, const QString &requestId, QJsonObject *entry);

    // Declared in order of dependence: the provider is built on a raw pointer to the settings and
    // the engine on one to the provider. Destruction runs in reverse, so a user goes before what
    // it points to; keep that order when adding members.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<FakeCloudServer> m_server;
    std::unique_ptr<AgentV1ModelProvider> m_provider;
    std::unique_ptr<FakeAgentEngine> m_engine;
};

void TestAgentV1Turns::initTestCase()
{
    // Started once for the whole test case. If the start fails, Qt Test runs none of the test
    // functions, so they need not check the server themselves.
    m_server = std::make_unique<FakeCloudServer>();
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestAgentV1Turns::init()
{
    // Tests count /RunSSE requests from one and read them by index, so nothing recorded in the
    // previous test may remain.
    m_server->reset();
    m_dir = std::make_unique<QTemporaryDir>();
    // Must come before the AppSettings object is built, so that the path into this test's own
    // temporary directory is already in place when the settings are opened.
    qputenv("VORLIX_SETTINGS_INI", m_dir->filePath(QStringLiteral("settings.ini")).toUtf8());
    m_settings = std::make_unique<AppSettings>();
    m_settings->setSession(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 7,
                           QStringLiteral("u@example.com"), QStringLiteral("User"));
    // Both the switch and the address are set, so that the provider talks to the fake server.
    m_settings->setCustomApiBaseUrlEnabled(true);
    m_settings->setApiBaseUrl(m_server->baseUrl());
    // Long enough that no stall ends a turn while a test looks at it.
    m_settings->setAiTimeoutMs(60000);
    m_provider = std::make_unique<AgentV1ModelProvider>(m_settings.get());
    // No heartbeat among the appends a test counts.
    m_provider->setHeartbeatIntervalMs(3600000);
    m_engine = std::make_unique<FakeAgentEngine>(m_provider.get());
}

void TestAgentV1Turns::cleanup()
{
    // Users go before what they point to: engine, provider, settings, and last the directory that
    // holds the settings file.
    m_engine.reset();
    m_provider.reset();
    m_settings.reset();
    m_dir.reset();
}

// The smallest run that works: one user message and a non-empty environment, which the provider
// needs to answer a request context. The run id is the one brokenWhileToolsRun() cancels by, and
// allowedTools stays at its default.
ModelRequest TestAgentV1Turns::request() const
{
    ModelRequest req;
    req.runId = QStringLiteral("run-1");
    req.agentEnv = QJsonObject{{QStringLiteral("project_folder"), QStringLiteral("/p")}};
    ModelMessage user;
    user.role = QStringLiteral("user");
    user.content = QStringLiteral("hello");
    req.messages.append(user);
    return req;
}

// Returns an empty string if either wait times out, because the QVERIFY macros cannot be used in a
// function that returns a value. Callers have to check for that before they push anything.
QString TestAgentV1Turns::startRun(const ModelRequest &req)
{
    // Counted before the start, so the new stream is the entry at this index. With one earlier
    // stream, before is 1, the wait is for 2 requests and the id is read from at(1).
    const qsizetype before = m_server->requests(QStringLiteral("/RunSSE")).size();
    m_engine->start(req);
    if (!m_server->waitForRequests(QStringLiteral("/RunSSE"), int(before) + 1))
        return {};
    const QString id = requestIdOf(m_server->requests(QStringLiteral("/RunSSE")).at(before));
    // Waiting for the run request means that append 0 is in place on return, so the first answer a
    // test looks for is append 1. Its content is not needed here.
    if (!m_server->waitForAppend(0, nullptr, id))
        return {};
    return id;
}

bool TestAgentV1Turns::waitResponses(int count, int timeoutMs)
{
    // The count is a lower bound, so a test that must rule out a further response also compares
    // the exact size.
    return TestSupport::waitFor([this, count] { return m_engine->responses.size() >= count; }, timeoutMs);
}

// seqno is the append's place on the stream, not the exec's own sequence number. In
// execWithoutId() the exec with exec_seq 7 is answered in append 1.
bool TestAgentV1Turns::waitAnswer(int seqno, const QString &requestId, QJsonObject *entry)
{
    return m_server->waitForAppend(seqno, entry, requestId);
}

void TestAgentV1Turns::roundTrip()
{
    QSignalSpy partials(m_provider.get(), &AgentV1ModelProvider::toolPartial);
    // Set before the run starts, because the engine may run the tools as soon as the round
    // arrives.
    m_engine->setToolRunner([](const ModelToolCall &call) {
        const QString text = call.name == u"Read" ? QStringLiteral("one\ntwo\n") : QStringLiteral("src/x.cpp:3:foo");
        return ToolResult::success({{QStringLiteral("result_for_model"), text}});
    });
    const QString id = startRun(request());
    QVERIFY(!id.isEmpty());
    // Both execs go in one push and are expected back as a single round with two calls in the same
    // order, not as two rounds of one call.
    m_server->push({readExec(1, QStringLiteral("r1"), QStringLiteral("a.txt")),
                    execOf(2, QStringLiteral("g1"), QStringLiteral("grep_args"),
                           {{QStringLiteral("pattern"), QStringLiteral("foo")},
                            {QStringLiteral("path"), QStringLiteral("src")}})},
                   id);
    QVERIFY(waitResponses(1));
    const ModelResponse round = m_engine->responses.first();
    QVERIFY(round.ok);
    // The response closes a round but not the turn: the stream stays open and waits for the tool
    // results, which is why the finish reason is "tool_calls" and not "stop".
    QVERIFY(!round.finished);
    QCOMPARE(round.finishReason, QStringLiteral("tool_calls"));
    QCOMPARE(names(round.toolCalls), (QStringList{QStringLiteral("Read"), QStringLiteral("Grep")}));
    QCOMPARE(ids(round.toolCalls), (QStringList{QStringLiteral("r1"), QStringLiteral("g1")}));
    QCOMPARE(partials.size(), 2);
    // In the toolPartial signal, argument 1 is the call id and argument 2 the tool name.
    QCOMPARE(partials.at(0).at(1).toString(), QStringLiteral("r1"));
    QCOMPARE(partials.at(1).at(2).toString(), QStringLiteral("Grep"));

    QJsonObject read;
    QJsonObject grep;
    QVERIFY(waitAnswer(1, id, &read));
    QVERIFY(waitAnswer(2, id, &grep));
    // The last number is the result's own field, 7 for read and 5 for grep. It is written after
    // the larger 15, so the fields are not in ascending order, and sorting them in the encoder
    // would break this check.
    QCOMPARE(execFieldOrder(read), (QList<int>{1, 15, 7}));
    QCOMPARE(execFieldOrder(grep), (QList<int>{1, 15, 5}));
    const QJsonObject readAnswer = execAnswer(read);
    QCOMPARE(readAnswer.value(QStringLiteral("exec_seq")).toString(), QStringLiteral("1"));
    QCOMPARE(readAnswer.value(QStringLiteral("exec_id")).toString(), QStringLiteral("r1"));
    const QJsonObject readSuccess
        = readAnswer.value(QStringLiteral("read_result")).toObject().value(QStringLiteral("success")).toObject();
    QCOMPARE(readSuccess.value(QStringLiteral("path")).toString(), QStringLiteral("a.txt"));
    QCOMPARE(readSuccess.value(QStringLiteral("content")).toString(), QStringLiteral("one\ntwo\n"));
    // The final newline closes the second line and does not open a third, so "one\ntwo\n" counts
    // as 2.
    QCOMPARE(readSuccess.value(QStringLiteral("total_lines")).toString(), QStringLiteral("2"));
    const QJsonObject grepAnswer = execAnswer(grep);
    QCOMPARE(grepAnswer.value(QStringLiteral("exec_id")).toString(), QStringLiteral("g1"));
    const QJsonObject grepSuccess
        = grepAnswer.value(QStringLiteral("grep_result")).toObject().value(QStringLiteral("success")).toObject();
    // The tool runner returned only text. Pattern and path can come only from the arguments of the
    // exec, so the provider has to keep those until the result is sent.
    QCOMPARE(grepSuccess.value(QStringLiteral("pattern")).toString(), QStringLiteral("foo"));
    QCOMPARE(grepSuccess.value(QStringLiteral("path")).toString(), QStringLiteral("src"));

    // The turn goes on on the same stream and ends there.
    m_server->push({QJsonObject{{QStringLiteral("text"), QStringLiteral("done")}}, turnEnded()}, id);
    QVERIFY(waitResponses(2));
    QCOMPARE(m_engine->responses.at(1).finishReason, QStringLiteral("stop"));
    QCOMPARE(m_engine->responses.at(1).content, QStringLiteral("done"));
    QCOMPARE(m_server->requests(QStringLiteral("/RunSSE")).size(), 1);
    QCOMPARE(m_provider->inflightCount(), 0);
}

// An exec without an id gets one made from its sequence number: 7 becomes "exec_7". The engine
// sees that id on the call, and the answer carries it back next to the unchanged sequence number.
void TestAgentV1Turns::execWithoutId()
{
    const QString id = startRun(request());
    QVERIFY(!id.isEmpty());
    m_server->push({exec({{QStringLiteral("exec_seq"), QStringLiteral("7")},
                          {QStringLiteral("read_args"), QJsonObject{{QStringLiteral("path"), QStringLiteral("b")}}}})},
                   id);
    QVERIFY(waitResponses(1));
    QCOMPARE(ids(m_engine->responses.first().toolCalls), QStringList{QStringLiteral("exec_7")});
    QJsonObject answer;
    QVERIFY(waitAnswer(1, id, &answer));
    QCOMPARE(execAnswer(answer).value(QStringLiteral("exec_seq")).toString(), QStringLiteral("7"));
    QCOMPARE(execAnswer(answer).value(QStringLiteral("exec_id")).toString(), QStringLiteral("exec_7"));
}

// Holding the tools keeps the first round open while a second exec arrives. The second call must
// be announced at once but not delivered as a response until the engine has sent the results of
// the first.
void TestAgentV1Turns::execDuringRound()
{
    QSignalSpy partials(m_provider.get(), &AgentV1ModelProvider::toolPartial);
    m_engine->setHoldTools(true);
    const QString id = startRun(request());
    QVERIFY(!id.isEmpty());
    m_server->push({readExec(1, QStringLiteral("r1"), QStringLiteral("a"))}, id);
    QVERIFY(waitResponses(1));
    m_server->push({readExec(2, QStringLiteral("r2"), QStringLiteral("b"))}, id);
    // The second partial proves that r2 has reached the provider. Without this wait, the check for
    // a single response could pass merely because the exec had not arrived yet.
    QVERIFY(TestSupport::waitFor([&] { return partials.size() >= 2; }));
    QCOMPARE(m_engine->responses.size(), 1);

    m_engine->releaseTools();
    // The waiting call came back inside the step that carried the first round's results.
    QCOMPARE(m_engine->responses.size(), 2);
    QVERIFY(m_engine->answeredInCall.at(1));
    QCOMPARE(ids(m_engine->responses.at(1).toolCalls), QStringList{QStringLiteral("r2")});
    QJsonObject first;
    QVERIFY(waitAnswer(1, id, &first));
    QCOMPARE(execAnswer(first).value(QStringLiteral("exec_id")).toString(), QStringLiteral("r1"));

    // Tools are still held, so the round with r2 needs its own release. Its answer becomes append
    // 2, following r1's append 1 on the same stream.
    m_engine->releaseTools();
    QJsonObject second;
    QVERIFY(waitAnswer(2, id, &second));
    QCOMPARE(execAnswer(second).value(QStringLiteral("exec_id")).toString(), QStringLiteral("r2"));
    QCOMPARE(m_server->requests(QStringLiteral("/RunSSE")).size(), 1);
}

// A step that brings a user message in place of the awaited tool results cannot continue the open
// stream. The provider drops that stream and sends a full run request on a new one.
void TestAgentV1Turns::stepWithoutToolResultsOpensNewStream()
{
    m_engine->setHoldTools(true);
    const QString first = startRun(request());
    QVERIFY(!first.isEmpty());
    m_server->push({readExec(1, QStringLiteral("r1"), QStringLiteral("a"))}, first);
    QVERIFY(waitResponses(1));

    m_engine->sendUser(QStringLiteral("something else"));
    QVERIFY(m_server->waitForRequests(QStringLiteral("/RunSSE"), 2));
    const QString second = requestIdOf(m_server->requests(QStringLiteral("/RunSSE")).at(1));
    QVERIFY(second != first);
    QJsonObject run;
    QVERIFY(m_server->waitForAppend(0, &run, second));
    QVERIFY(clientMessage(run).contains(QStringLiteral("run_request")));
    QVERIFY(m_server->waitForEvent(QStringLiteral("disconnect"), first));
    // The run request is the sole append on the first stream, so r1 was left without an answer
    // there.
    QCOMPARE(m_server->appends(first).size(), 1);
}

// The field column is the number of the answer in the exec client message. The web fetch answer
// goes under the key other_allowlist_answer, so its name cannot be derived from the request's.
void TestAgentV1Turns::prechecksDeclined_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("field");
    QTest::newRow("shell") << "shell_allowlist_precheck_args" << "shell_allowlist_answer" << 41;
    QTest::newRow("mcp") << "mcp_allowlist_precheck_args" << "mcp_allowlist_answer" << 42;
    QTest::newRow("web fetch") << "web_fetch_allowlist_precheck_args" << "other_allowlist_answer" << 43;
}

void TestAgentV1Turns::prechecksDeclined()
{
    QFETCH(QString, variant);
    QFETCH(QString, answer);
    QFETCH(int, field);
    // Even with everything granted and allowlisted: a pre-check that names no command,
    // tool or address cannot be judged.
    PermissionEngine permissions(nullptr);
    for (const QString &id : PermissionCatalog::allPermissionIds())
        permissions.grant(id, QStringLiteral("session"));
    m_settings->setPreference(QStringLiteral("mcp_tools_protection"), false);
    m_provider->setPermissionEngine(&permissions);
    QSignalSpy partials(m_provider.get(), &AgentV1ModelProvider::toolPartial);
    const QString id = startRun(request());
    QVERIFY(!id.isEmpty());
    m_server->push({execOf(3, QStringLiteral("p1"), variant, {})}, id);
    QJsonObject entry;
    QVERIFY(waitAnswer(1, id, &entry));
    QCOMPARE(execFieldOrder(entry), (QList<int>{1, 15, field}));
    const QJsonObject reply = execAnswer(entry);
    QCOMPARE(reply.value(QStringLiteral("exec_id")).toString(), QStringLiteral("p1"));
    // The whole object is compared, so the refusal may carry nothing besides the flag.
    QCOMPARE(reply.value(answer).toObject(), (QJsonObject{{QStringLiteral("allowed"), false}}));

    m_server->push({turnEnded()}, id);
    // The provider answers a pre-check by itself. The engine first hears of the turn when it ends,
    // with no tool calls and no partials, and a refusal does not break off the turn.
    QVERIFY(waitResponses(1));
    QCOMPARE(m_engine->responses.first().finishReason, QStringLiteral("stop"));
    QVERIFY(m_engine->responses.first().toolCalls.isEmpty());
    QCOMPARE(partials.size(), 0);
}

// Approval takes both a granted permission and a match in the allowlist; the rows remove one or
// the other. "git status" passes with terminal.execute granted, but fails without the grant and
// also when "; rm -rf x" is joined to it.
void TestAgentV1Turns::precheckAnswers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QStringList>("granted");
    QTest::addColumn<bool>("allowed");
    const QString shell = QStringLiteral("ShellAllowlistPrecheck");
    const QString mcp = QStringLiteral("McpAllowlistPrecheck");
    const QString fetch = QStringLiteral("WebFetchAllowlistPrecheck");
    const QStringList terminal{QStringLiteral("terminal.execute")};
    const QStringList network{QStringLiteral("network.access")};
    auto command = [](const char *c) { return QJsonObject{{QStringLiteral("command"), c}}; };
    auto ns = [](const char *n) {
        return QJsonObject{{QStringLiteral("namespace"), n}, {QStringLiteral("toolName"), "t"}};
    };
    auto url = [](const char *u) { return QJsonObject{{QStringLiteral("url"), u}}; };

    QTest::newRow("allowlisted command") << shell << command("git status") << terminal << true;
    QTest::newRow("command outside the allowlist") << shell << command("rm -rf x") << terminal << false;
    QTest::newRow("allowlisted command joined to another")
        << shell << command("git status; rm -rf x") << terminal << false;
    QTest::newRow("allowlisted command while terminal.execute asks")
        << shell << command("git status") << QStringList() << false;
    QTest::newRow("no command") << shell << QJsonObject() << terminal << false;
    // The rule "docs" names only the namespace, yet it covers the tool "t" inside it.
    QTest::newRow("allowlisted mcp namespace") << mcp << ns("docs") << network << true;
    QTest::newRow("mcp tool outside the rule") << mcp << ns("github") << network << false;
    QTest::newRow("allowlisted mcp namespace while network.access asks")
        << mcp << ns("docs") << QStringList() << false;
    QTest::newRow("no mcp namespace") << mcp << QJsonObject() << network << false;
    QTest::newRow("allowlisted fetch host")
        << fetch << url("https://docs.example.com/a") << network << true;
    QTest::newRow("fetch host outside the rule")
        << fetch << url("https://evil.example.net/a") << network << false;
    QTest::newRow("fetch of a local file") << fetch << url("file:///etc/passwd") << network << false;
    QTest::newRow("allowlisted fetch host while network.access asks")
        << fetch << url("https://docs.example.com/a") << QStringList() << false;
    QTest::newRow("no url") << fetch << QJsonObject() << network << false;
    // An unknown kind is refused even though both permissions are granted and the command is on
    // the list.
    QTest::newRow("other pre-check kind") << QStringLiteral("OtherAllowlistPrecheck")
                                          << command("git status") << (terminal + network) << false;
}

void TestAgentV1Turns::precheckAnswers()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, args);
    QFETCH(QStringList, granted);
    QFETCH(bool, allowed);
    // The static function under test is handed no settings object, so the three lists have to be
    // stored before it is called.
    m_settings->setPreference(QStringLiteral("smart_allowlist"), QStringList{QStringLiteral("git status")});
    m_settings->setPreference(QStringLiteral("mcp_allowlist"), QStringList{QStringLiteral("docs")});
    m_settings->setPreference(QStringLiteral("fetch_domain_allowlist"),
                              QStringList{QStringLiteral("docs.example.com")});
    PermissionEngine permissions(nullptr);
    for (const QString &id : granted)
        QVERIFY(permissions.grant(id, QStringLiteral("session")));
    QCOMPARE(AgentV1ModelProvider::precheckAllowed(kind, args, &permissions), allowed);
    // Without an engine nothing is pre-approved.
    QVERIFY(!AgentV1ModelProvider::precheckAllowed(kind, args, nullptr));
}

// The context is answered from the environment given with the run, without a round for the engine.
// The request is kept in a variable so that the expected bytes can be encoded from the same
// environment.
void TestAgentV1Turns::requestContext()
{
    ModelRequest req = request();
    const QString id = startRun(req);
    QVERIFY(!id.isEmpty());
    m_server->push({execOf(4, QStringLiteral("c1"), QStringLiteral("request_context_args"), {})}, id);
    QJsonObject entry;
    QVERIFY(waitAnswer(1, id, &entry));
    QCOMPARE(execFieldOrder(entry), (QList<int>{1, 15, 10}));
    QCOMPARE(execField(entry, 10), AgentV1Codec::encodeRequestContextResult(req.agentEnv));
    QVERIFY(execAnswer(entry).value(QStringLiteral("request_context_result")).toObject().contains(
        QStringLiteral("success")));
    QVERIFY(m_engine->responses.isEmpty());
}

// An empty environment counts as missing. The run then fails with an error instead of sending an
// empty context, and the run request stays the only append.
void TestAgentV1Turns::requestContextWithoutEnv()
{
    ModelRequest req = request();
    req.agentEnv = {};
    const QString id = startRun(req);
    QVERIFY(!id.isEmpty());
    m_server->push({execOf(4, QStringLiteral("c1"), QStringLiteral("request_context_args"), {})}, id);
    QVERIFY(waitResponses(1));
    const ModelResponse r = m_engine->responses.first();
    QVERIFY(!r.ok);
    QCOMPARE(r.errorCode, QStringLiteral("cloud_request_context_env_missing"));
    QCOMPARE(r.errorMessage,
             QStringLiteral("Client workspace env was not provided; cannot answer RequestContext."));
    QCOMPARE(m_server->appends(id).size(), 1);
}

void TestAgentV1Turns::refusedTools_data()
{
    QTest::addColumn<QJsonObject>("execMessage");
    QTest::addColumn<QStringList>("allowedTools");
    QTest::addColumn<QString>("resultKey");
    QTest::addColumn<QJsonObject>("expected");
    const QJsonObject mcp{{QStringLiteral("provider_identifier"), QStringLiteral("vorlix-local")},
                          {QStringLiteral("tool_name"), QStringLiteral("fs.delete")},
                          {QStringLiteral("arguments"),
                           QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("path")},
                                                  {QStringLiteral("value"), QStringLiteral("x")}}}}};
    // The allowed list is empty here, and an empty list does not restrict anything, as roundTrip()
    // shows. The refusal therefore comes from the tool name itself.
    QTest::newRow("local tool that is no model tool")
        << execOf(5, QStringLiteral("m1"), QStringLiteral("mcp_args"), mcp) << QStringList() << "mcp_result"
        << QJsonObject{{QStringLiteral("failure"),
                        QJsonObject{{QStringLiteral("message"),
                                     QStringLiteral("Tool fs.delete is not available in this run")}}}};
    // A refused shell command is reported like one that ran and failed: exit code 1, with the
    // reason in standard_output. The empty and zero fields are listed too because the whole object
    // is compared.
    QTest::newRow("tool outside the run's list")
        << execOf(5, QStringLiteral("s1"), QStringLiteral("shell_args"),
                  {{QStringLiteral("command"), QStringLiteral("rm -rf x")}})
        << QStringList{QStringLiteral("Read")} << "shell_result"
        << QJsonObject{{QStringLiteral("failure"),
                        QJsonObject{{QStringLiteral("command"), QStringLiteral("rm -rf x")},
                                    {QStringLiteral("working_directory"), QString()},
                                    {QStringLiteral("exit_code"), QStringLiteral("1")},
                                    {QStringLiteral("empty_4"), QString()},
                                    {QStringLiteral("standard_output"),
                                     QStringLiteral("Tool Shell is not available in this run")},
                                    {QStringLiteral("standard_error"), QString()},
                                    {QStringLiteral("zero_7"), QStringLiteral("0")}}}};
}

void TestAgentV1Turns::refusedTools()
{
    QFETCH(QJsonObject, execMessage);
    QFETCH(QStringList, allowedTools);
    QFETCH(QString, resultKey);
    QFETCH(QJsonObject, expected);
    QSignalSpy partials(m_provider.get(), &AgentV1ModelProvider::toolPartial);
    ModelRequest req = request();
    req.allowedTools = allowedTools;
    const QString id = startRun(req);
    QVERIFY(!id.isEmpty());
    m_server->push({execMessage}, id);
    QJsonObject entry;
    QVERIFY(waitAnswer(1, id, &entry));
    QCOMPARE(execAnswer(entry).value(resultKey).toObject(), expected);

    // A refusal is an ordinary result to the server, so the turn continues and can still end with
    // "stop".
    m_server->push({turnEnded()}, id);
    QVERIFY(waitResponses(1));
    QVERIFY(m_engine->responses.first().toolCalls.isEmpty());
    QCOMPARE(m_engine->responses.first().finishReason, QStringLiteral("stop"));
    QCOMPARE(partials.size(), 0);
}

// The MCP provider decides the name: a tool of vorlix-local appears under its own name, while one
// from another provider becomes the general CallDynamicTool.
void TestAgentV1Turns::toolNames_data()
{
    QTest::addColumn<QJsonObject>("execMessage");
    QTest::addColumn<QString>("name");
    QTest::newRow("LS") << execOf(6, QStringLiteral("l1"), QStringLiteral("ls_args"),
                                  {{QStringLiteral("path"), QStringLiteral("src")}})
                        << "Ls";
    QTest::newRow("local MCP tool")
        << execOf(6, QStringLiteral("t1"), QStringLiteral("mcp_args"),
                  {{QStringLiteral("provider_identifier"), QStringLiteral("vorlix-local")},
                   {QStringLiteral("tool_name"), QStringLiteral("TodoWrite")}})
        << "TodoWrite";
    QTest::newRow("outside MCP tool")
        << execOf(6, QStringLiteral("o1"), QStringLiteral("mcp_args"),
                  {{QStringLiteral("provider_identifier"), QStringLiteral("github")},
                   {QStringLiteral("tool_name"), QStringLiteral("list_issues")}})
        << "CallDynamicTool";
}

void TestAgentV1Turns::toolNames()
{
    QFETCH(QJsonObject, execMessage);
    QFETCH(QString, name);
    // Only the name in the first round matters, so the tools are never released and no result is
    // sent.
    m_engine->setHoldTools(true);
    const QString id = startRun(request());
    QVERIFY(!id.isEmpty());
    m_server->push({execMessage}, id);
    QVERIFY(waitResponses(1));
    QCOMPARE(names(m_engine->responses.first().toolCalls), QStringList{name});
}

void TestAgentV1Turns::brokenWhileToolsRun_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("stream closed") << false;
}

// The stream is lost while the engine still works on a round, either by a cancel or by the server
// closing it. In both cases the loss must stay unreported until the results arrive, and those then
// lead to a new stream.
void TestAgentV1Turns::brokenWhileToolsRun()
{
    QFETCH(bool, cancel);
    m_engine->setHoldTools(true);
    const QString first = startRun(request());
    QVERIFY(!first.isEmpty());
    m_server->push({readExec(1, QStringLiteral("r1"), QStringLiteral("a"))}, first);
    QVERIFY(waitResponses(1));

    if (cancel) {
        m_provider->cancelRun(QStringLiteral("run-1"));
        QVERIFY(m_server->waitForEvent(QStringLiteral("disconnect"), first));
    } else {
        // The stream's end is seen once its reply has finished on our side.
        const QList<QNetworkAccessManager *> managers = m_provider->findChildren<QNetworkAccessManager *>();
        // Guards the call to first() below, and makes sure that the manager watched is the one
        // that carries the stream.
        QCOMPARE(managers.size(), 1);
        bool streamFinished = false;
        // Connected before the stream is closed, so the signal cannot be missed. The connectKind
        // property picks out the stream's reply, since another reply finishing on this manager
        // must not end the wait.
        connect(managers.first(), &QNetworkAccessManager::finished, this, [&](QNetworkReply *reply) {
            if (reply->property("connectKind").toString() == u"runsse")
                streamFinished = true;
        });
        m_server->closeStream(first);
        QVERIFY(TestSupport::waitFor([&] { return streamFinished; }));
    }
    // Nobody is told now: the engine is still running the round.
    QCOMPARE(m_engine->responses.size(), 1);

    // The result of r1 now reaches a provider whose stream is gone, so it opens a second one that
    // begins with a run request again.
    m_engine->releaseTools();
    QVERIFY(m_server->waitForRequests(QStringLiteral("/RunSSE"), 2));
    const QString second = requestIdOf(m_server->requests(QStringLiteral("/RunSSE")).at(1));
    QJsonObject run;
    QVERIFY(m_server->waitForAppend(0, &run, second));
    QVERIFY(clientMessage(run).contains(QStringLiteral("run_request")));
    // The result was never sent on the broken stream.
    QCOMPARE(m_server->appends(first).size(), 1);
}

// A tool error must reach the server as the failure variant of the edit's own result. Only the
// message text is passed on; the status 404 and the code "not_found" do not appear in the object
// compared.
void TestAgentV1Turns::failedEditReachesServerAsFailure()
{
    m_engine->setToolRunner([](const ModelToolCall &) {
        return ToolResult::fail(404, QStringLiteral("not_found"), QStringLiteral("old_string not found in a.txt"));
    });
    const QString id = startRun(request());
    QVERIFY(!id.isEmpty());
    m_server->push({execOf(8, QStringLiteral("e1"), QStringLiteral("str_replace_args"),
                           {{QStringLiteral("path"), QStringLiteral("a.txt")},
                            {QStringLiteral("edit"), QJsonObject{{QStringLiteral("old_string"), QStringLiteral("x")},
                                                                 {QStringLiteral("new_string"), QStringLiteral("y")}}}})},
                   id);
    QJsonObject entry;
    QVERIFY(waitAnswer(1, id, &entry));
    QCOMPARE(execFieldOrder(entry), (QList<int>{1, 15, 48}));
    QCOMPARE(execAnswer(entry).value(QStringLiteral("str_replace_result")).toObject(),
             (QJsonObject{{QStringLiteral("failure"),
                           QJsonObject{{QStringLiteral("message"), QStringLiteral("old_string not found in a.txt")}}}}));
}

// The test class is declared in this .cpp, so the moc output has to be included after it. Without
// that include the class's meta-object code would be missing at link time.
QTEST_MAIN(TestAgentV1Turns)
#include "tst_agentv1turns.moc"
