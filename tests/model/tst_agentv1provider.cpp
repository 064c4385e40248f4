/*
 * Drives AgentV1ModelProvider through whole turns against a local fake server and checks what goes
 * over the wire and what the callback gets. A turn checks the token, opens a /RunSSE stream and
 * then posts numbered /BidiAppend messages, of which seqno 0 is the run request; both routes share
 * one request id. Scripted refusals and delays must be set before the turn starts, while pushes
 * need a stream that is already open, which startStream() waits for. The server is shared by the
 * tests, but init() gives every row new settings, tokens and provider. start() leaves the outcome
 * in m_last and m_calls.
 */
#include "model/AgentV1ModelProvider.h"
#include "settings/AppSettings.h"

#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Builds a command for the server's send(). Without a request id or an "all" flag it suits tests
// with a single open stream.
QJsonObject push(const QJsonArray &messages)
{
    return {{QStringLiteral("cmd"), QStringLiteral("push")}, {QStringLiteral("messages"), messages}};
}

QJsonObject text(const QString &t) { return {{QStringLiteral("text"), t}}; }

// The order is prompt, then completion: {120, 30} is reported as 120 prompt_tokens and 30
// completion_tokens.
QJsonObject turnEnded(int prompt = 1, int completion = 1)
{
    return {{QStringLiteral("turn_ended"), QJsonArray{prompt, completion}}};
}

// The id comes back as "kv_id" in the client's answer, which is how a test matches the two.
QJsonObject kvSet(int id, const QString &key, const QString &value)
{
    return {{QStringLiteral("kv_set"), QJsonArray{id, key, value}}};
}

QJsonObject kvGet(int id, const QString &key)
{
    return {{QStringLiteral("kv_get"), QJsonArray{id, key}}};
}

// A missing "message" gives an empty object, so the callers' checks fail cleanly instead of
// crashing.
QJsonObject message(const QJsonObject &append)
{
    return append.value(QStringLiteral("message")).toObject();
}

// The value a kv "get" answer carried, decoded.
QByteArray kvGetValue(const QJsonObject &append)
{
    // An unknown key and an empty value both end as an empty array here, so the tests for dropped
    // values store non-empty ones.
    const QJsonObject kv = message(append).value(QStringLiteral("kv_client_message")).toObject();
    // The logged JSON carries the bytes as base64.
    return QByteArray::fromBase64(
        kv.value(QStringLiteral("get_result")).toObject().value(QStringLiteral("value")).toString().toLatin1());
}

// The heartbeat's value is an empty object, so the presence of the key is what counts.
bool isHeartbeat(const QJsonObject &append)
{
    return message(append).contains(QStringLiteral("client_heartbeat"));
}

bool isRunRequest(const QJsonObject &append)
{
    return message(append).contains(QStringLiteral("run_request"));
}

// The id ties appends to their stream. A retried turn gets a new one, which lets tests tell the
// two attempts apart.
QString requestId(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("request_id")).toString();
}

// Headers are logged as name and value pairs in an array, which keeps the order they were sent in.
// The order checks depend on that.
QStringList headerNames(const QJsonObject &entry)
{
    QStringList names;
    for (const QJsonValue &h : entry.value(QStringLiteral("headers")).toArray())
        names.append(h.toArray().at(0).toString());
    return names;
}

// Compares without regard to case, as HTTP header names require, and returns the first match or a
// null string.
QString header(const QJsonObject &entry, const QString &name)
{
    for (const QJsonValue &h : entry.value(QStringLiteral("headers")).toArray()) {
        if (h.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return h.toArray().at(1).toString();
    }
    return {};
}

// Stands in for the sign-in session's token check: answers at once or, like the
// real one, later from the event loop. A forced refresh stores "access-2" first.
class TokenFake : public QObject
{
public:
    explicit TokenFake(AppSettings *settings) : m_settings(settings) { }

    int deferMs = -1; // below 0: answer inside the call
    // Set to false, a forced check reports failure and leaves the stored token as it is.
    bool refreshOk = true;
    // Counts forced and plain checks alike; "forced" below counts the forced ones among them.
    int checks = 0;
    int forced = 0;

    AgentV1ModelProvider::EnsureFreshAccess callback()
    {
        // The callback keeps a bare pointer to this object, so the fake must outlive the provider
        // that holds the callback.
        return [this](std::function<void(bool)> done, bool force) {
            ++checks;
            if (force)
                ++forced;
            // Captures done and force by value, because a deferred answer runs after the call has
            // returned.
            auto answer = [this, done, force] {
                // The new token must be stored before done() runs, since the retry started from
                // there reads it from the settings.
                if (force && refreshOk)
                    m_settings->setAccessToken(QStringLiteral("access-2"));
                done(!force || refreshOk);
            };
            // Answering inside the call and answering later take different paths through the
            // provider, and both must work. The timer has this object as its context, so a pending
            // answer is dropped when the fake is destroyed.
            if (deferMs < 0)
                answer();
            else
                QTimer::singleShot(deferMs, this, answer);
        };
    }

private:
    AppSettings *m_settings;
};

} // namespace

class TestAgentV1Provider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void clientOs_data();
    void clientOs();
    void plainTextTurn();
    void runRequestWaitsForHeaders();
    void ownKeyHeaders_data();
    void ownKeyHeaders();
    void kvAndInteractionAnswers();
    void heartbeatsWhileIdle();
    void noHeartbeatWhileAppendBusy();
    void streamEnds_data();
    void streamEnds();
    void silentStreamStalls();
    void checkpointStall_data();
    void checkpointStall();
    void bidiAppendFailures_data();
    void bidiAppendFailures();
    void runSse401Retry_data();
    void runSse401Retry();
    void runSse401Twice();
    void queuedMessageDroppedOnRetry_data();
    void queuedMessageDroppedOnRetry();
    void replacedTurnIgnoresOldCheck();
    void emptyRunIdNeverContinues();
    void cancelRunFails();
    void endAgentSessionCloses();
    void untrustedBaseUrl();
    void localhostBaseUrl();
    void kvStoreCap();
    void kvStoreClearedForOtherAccount_data();
    void kvStoreClearedForOtherAccount();
    void concurrentRuns();

private:
    ModelRequest request(const QString &runId = QStringLiteral("run-1")) const;
    // Returns an empty optional if no response came in time.
    std::optional<ModelResponse> runUntilDone(const ModelRequest &req, int timeoutMs = 5000);
    void start(const ModelRequest &req);
    // Starts a turn and waits for its run request; returns the stream's request id.
    QString startStream(const ModelRequest &req);
    bool waitDone(int timeoutMs = 5000);

    // Members are destroyed in reverse order, so the provider goes before the tokens and settings
    // it was given pointers to. Keep the order when adding one.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<FakeCloudServer> m_server;
    std::unique_ptr<TokenFake> m_tokens;
    std::unique_ptr<AgentV1ModelProvider> m_provider;
    // Empty until the callback has run, which is what waitDone() waits for.
    std::optional<ModelResponse> m_last;
    // Counts callbacks made through start(), so a turn that reports twice, or reports when it
    // should stay silent, is noticed.
    int m_calls = 0;
};

void TestAgentV1Provider::initTestCase()
{
    // One fake for all tests: starting it (and its protoc run) costs most of a second.
    m_server = std::make_unique<FakeCloudServer>();
    QString error;
    // If this fails, Qt Test skips the test functions, so none of them runs without a server.
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestAgentV1Provider::init()
{
    // Tests count logged requests from zero, so nothing from an earlier row may remain.
    m_server->reset();
    m_dir = std::make_unique<QTemporaryDir>();
    // Has to be set before AppSettings is constructed, so that the settings go to this row's
    // temporary directory.
    qputenv("VORLIX_SETTINGS_INI", m_dir->filePath(QStringLiteral("settings.ini")).toUtf8());
    m_settings = std::make_unique<AppSettings>();
    // User id 7 matters to the kv store test, which switches to 8 to act as another account.
    m_settings->setSession(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 7,
                           QStringLiteral("u@example.com"), QStringLiteral("User"));
    m_settings->setCustomApiBaseUrlEnabled(true);
    m_settings->setApiBaseUrl(m_server->baseUrl());
    // A short idle budget lets the stall tests end quickly. Tests with slow steps raise it to
    // 30000 so that a stall can't end their turn first.
    m_settings->setAiTimeoutMs(1000);
    m_tokens = std::make_unique<TokenFake>(m_settings.get());
    m_provider = std::make_unique<AgentV1ModelProvider>(m_settings.get());
    m_provider->setEnsureFreshAccess(m_tokens->callback());
    m_last.reset();
    m_calls = 0;
}

void TestAgentV1Provider::cleanup()
{
    // The provider goes first because it still uses the token callback and the settings; the
    // directory goes last because the settings file lies in it.
    m_provider.reset();
    m_tokens.reset();
    m_settings.reset();
    m_dir.reset();
}

// The default id "run-1" is the one the header, cancel and end-session tests look for.
ModelRequest TestAgentV1Provider::request(const QString &runId) const
{
    ModelRequest req;
    req.runId = runId;
    ModelMessage user;
    user.role = QStringLiteral("user");
    user.content = QStringLiteral("hello");
    req.messages.append(user);
    return req;
}

void TestAgentV1Provider::start(const ModelRequest &req)
{
    m_provider->requestNext(req, [this](const ModelResponse &r) {
        m_last = r;
        ++m_calls;
    });
}

QString TestAgentV1Provider::startStream(const ModelRequest &req)
{
    // Taken before the turn starts, so that a second turn in the same test finds its own stream:
    // with one stream already logged it waits for two and reads index 1.
    const qsizetype before = m_server->requests(QStringLiteral("/RunSSE")).size();
    start(req);
    if (!m_server->waitForRequests(QStringLiteral("/RunSSE"), int(before) + 1))
        return {};
    const QString id = requestId(m_server->requests(QStringLiteral("/RunSSE")).at(before));
    // Once seqno 0 has arrived the stream is open and a push can reach it. An empty id tells the
    // caller that one of the two waits timed out.
    if (!m_server->waitForAppend(0, nullptr, id))
        return {};
    return id;
}

// Returns at once if m_last still holds the response of an earlier turn, so a test with several
// turns must reset it in between.
bool TestAgentV1Provider::waitDone(int timeoutMs)
{
    return TestSupport::waitFor([this] { return m_last.has_value(); }, timeoutMs);
}

std::optional<ModelResponse> TestAgentV1Provider::runUntilDone(const ModelRequest &req, int timeoutMs)
{
    m_last.reset();
    start(req);
    // The result of the wait isn't needed, as m_last stays empty on a timeout.
    waitDone(timeoutMs);
    return m_last;
}

void TestAgentV1Provider::clientOs_data()
{
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("os");
    QTest::newRow("darwin") << "darwin" << "darwin";
    // The kernel name is matched without regard to case, and "mac" in the next row counts as
    // darwin too.
    QTest::newRow("Darwin") << "Darwin" << "darwin";
    QTest::newRow("mac") << "mac" << "darwin";
    QTest::newRow("winnt") << "winnt" << "win32";
    QTest::newRow("linux") << "linux" << "linux";
}

void TestAgentV1Provider::clientOs()
{
    QFETCH(QString, kernel);
    QFETCH(QString, os);
    QCOMPARE(AgentV1ModelProvider::clientOsForKernelType(kernel), os);
}

void TestAgentV1Provider::plainTextTurn()
{
    QSignalSpy tokens(m_provider.get(), &AgentV1ModelProvider::tokenDelta);
    QSignalSpy thinking(m_provider.get(), &AgentV1ModelProvider::thinkingDelta);
    m_provider->requestNext(request(), [this](const ModelResponse &r) { m_last = r; });
    // The turn counts as in flight as soon as requestNext() returns, before the server has
    // answered.
    QCOMPARE(m_provider->inflightCount(), 1);

    QJsonObject first;
    QVERIFY(m_server->waitForAppend(0, &first));
    QVERIFY(first.value(QStringLiteral("message")).toObject().contains(QStringLiteral("run_request")));
    const QList<QJsonObject> streams = m_server->requests(QStringLiteral("/RunSSE"));
    QCOMPARE(streams.size(), 1);
    // The same id on both routes is what lets the server join an append to its stream.
    QCOMPARE(first.value(QStringLiteral("request_id")), streams.first().value(QStringLiteral("request_id")));

    // Our headers, in our order among themselves, on both routes.
    const QStringList ours{QStringLiteral("Connect-Protocol-Version"), QStringLiteral("Authorization"),
                           QStringLiteral("X-Vorlix-Agent-Run-Id"), QStringLiteral("X-Vorlix-Model"),
                           QStringLiteral("X-Vorlix-Client-Os"), QStringLiteral("X-Vorlix-Client-Os-Version"),
                           QStringLiteral("X-Vorlix-Client-Arch")};
    for (const QJsonObject &entry : {streams.first(), first}) {
        QStringList seen;
        for (const QString &name : headerNames(entry)) {
            // Headers added by the network stack are skipped. Own-key headers are collected too,
            // so that one sent without a key being set would break the comparison below.
            if (ours.contains(name) || name.startsWith(QStringLiteral("X-Vorlix-Byok")))
                seen.append(name);
        }
        QCOMPARE(seen, ours);
        QCOMPARE(header(entry, QStringLiteral("Authorization")), QStringLiteral("Bearer access-1"));
        QCOMPARE(header(entry, QStringLiteral("X-Vorlix-Agent-Run-Id")), QStringLiteral("run-1"));
        // The expected value is fixed; clientOs() covers how the other kernel names are mapped.
        QCOMPARE(header(entry, QStringLiteral("X-Vorlix-Client-Os")), QStringLiteral("linux"));
    }
    // The stream uses Connect's enveloped streaming format, while an append is a single plain
    // protobuf message.
    QCOMPARE(header(streams.first(), QStringLiteral("Content-Type")), QStringLiteral("application/connect+proto"));
    QCOMPARE(header(first, QStringLiteral("Content-Type")), QStringLiteral("application/proto"));

    m_server->send(push({QJsonObject{{QStringLiteral("thinking"), QStringLiteral("hmm")}}, text(QStringLiteral("Hel")),
                         text(QStringLiteral("lo"))}));
    m_server->send(push({QJsonObject{{QStringLiteral("turn_ended"), QJsonArray{120, 30}}}}));
    QVERIFY(TestSupport::waitFor([this] { return m_last.has_value(); }));
    QVERIFY(m_last->ok);
    QVERIFY(m_last->finished);
    QCOMPARE(m_last->content, QStringLiteral("Hello"));
    QCOMPARE(m_last->reasoning, QStringLiteral("hmm"));
    QCOMPARE(m_last->finishReason, QStringLiteral("stop"));
    QCOMPARE(m_last->usage, (QJsonObject{{QStringLiteral("prompt_tokens"), 120},
                                         {QStringLiteral("completion_tokens"), 30}}));
    // Each text message gives its own signal, even though both arrived in one push; the joined
    // text appears only in the response. Argument 1 is the text.
    QCOMPARE(tokens.size(), 2);
    QCOMPARE(tokens.at(0).at(1).toString(), QStringLiteral("Hel"));
    QCOMPARE(tokens.at(1).at(1).toString(), QStringLiteral("lo"));
    QCOMPARE(thinking.size(), 1);
    // The turn is already off the books by the time its callback has run.
    QCOMPARE(m_provider->inflightCount(), 0);
}

void TestAgentV1Provider::runRequestWaitsForHeaders()
{
    // The stream's headers are held back for 300 ms. A run request sent without waiting for them
    // would be logged ahead of "stream_open".
    m_server->scriptRunSse(200, QString(), 300);
    const QString id = startStream(request());
    QVERIFY(!id.isEmpty());
    // -1 means not seen yet; the loop keeps the first position of each kind.
    qsizetype opened = -1;
    qsizetype firstAppend = -1;
    const QList<QJsonObject> entries = m_server->log();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (opened < 0 && entries.at(i).value(QStringLiteral("event")).toString() == u"stream_open")
            opened = i;
        if (firstAppend < 0 && entries.at(i).value(QStringLiteral("route")).toString().endsWith(u"/BidiAppend"))
            firstAppend = i;
    }
    QVERIFY(opened >= 0);
    // Also fails if no append was logged, since firstAppend is then still -1.
    QVERIFY(firstAppend > opened);
    QVERIFY(isRunRequest(entries.at(firstAppend)));
    m_server->push({turnEnded()});
    QVERIFY(waitDone());
    QVERIFY(m_last->ok);
}

void TestAgentV1Provider::ownKeyHeaders_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("openAiOn");
    QTest::addColumn<QString>("openAiKey");
    QTest::addColumn<QString>("openAiBase");
    QTest::addColumn<bool>("anthropicOn");
    QTest::addColumn<QStringList>("expected"); // provider, key, base URL as sent
    QTest::newRow("switch off") << "gpt-5" << false << "sk-1" << "" << false << QStringList{};
    QTest::newRow("no key") << "gpt-5" << true << "" << "" << false << QStringList{};
    // A model of the service itself gets no key headers, even with the switch on and a key stored.
    QTest::newRow("own model") << "vorlix-fast" << true << "sk-1" << "" << false << QStringList{};
    QTest::newRow("key") << "gpt-5" << true << "sk-1" << "" << false << QStringList{"openai", "sk-1"};
    QTest::newRow("key and base url") << "gpt-5" << true << "sk-1" << "https://llm.example.com/v1" << false
                                      << QStringList{"openai", "sk-1", "https://llm.example.com/v1"};
    // The model name picks the provider: "claude-x" goes with the Anthropic key, and the base URL
    // stored for OpenAI must not come along.
    QTest::newRow("provider without base url") << "claude-x" << true << "sk-1" << "https://llm.example.com/v1"
                                               << true << QStringList{"anthropic", "sk-a"};
}

void TestAgentV1Provider::ownKeyHeaders()
{
    QFETCH(QString, model);
    QFETCH(bool, openAiOn);
    QFETCH(QString, openAiKey);
    QFETCH(QString, openAiBase);
    QFETCH(bool, anthropicOn);
    QFETCH(QStringList, expected);
    m_settings->setByokOpenAiEnabled(openAiOn);
    m_settings->setByokOpenAiApiKey(openAiKey);
    if (!openAiBase.isEmpty())
        QVERIFY(m_settings->setByokOpenAiBaseUrl(openAiBase));
    m_settings->setByokAnthropicEnabled(anthropicOn);
    // Set in every row, so the OpenAI rows also show that a stored key of another provider isn't
    // sent.
    m_settings->setByokAnthropicApiKey(QStringLiteral("sk-a"));

    ModelRequest req = request();
    // The same name decides the provider for the key headers and goes out as X-Vorlix-Model.
    req.wireModel = model;
    const QString id = startStream(req);
    QVERIFY(!id.isEmpty());
    // The stream request and the first append are built separately on the wire, so both are
    // checked.
    const QList<QJsonObject> entries{m_server->requests(QStringLiteral("/RunSSE")).first(),
                                     m_server->appends(id).first()};
    const QStringList names{QStringLiteral("X-Vorlix-Byok-Provider"), QStringLiteral("X-Vorlix-Byok-Api-Key"),
                            QStringLiteral("X-Vorlix-Byok-Base-Url")};
    for (const QJsonObject &entry : entries) {
        QCOMPARE(header(entry, QStringLiteral("X-Vorlix-Model")), model);
        // The number of expected values also fixes the names: two stand for provider and key, and
        // a third adds the base URL.
        QStringList seen;
        QStringList values;
        for (const QString &name : headerNames(entry)) {
            if (name.startsWith(u"X-Vorlix-Byok")) {
                seen.append(name);
                values.append(header(entry, name));
            }
        }
        // Present ones come in this order, right after the client arch.
        QCOMPARE(seen, names.mid(0, expected.size()));
        QCOMPARE(values, expected);
        // Without key headers there is no first one whose place could be checked.
        if (!seen.isEmpty())
            QCOMPARE(headerNames(entry).at(headerNames(entry).indexOf(u"X-Vorlix-Client-Arch") + 1), seen.first());
    }
}

void TestAgentV1Provider::kvAndInteractionAnswers()
{
    const QString id = startStream(request());
    QVERIFY(!id.isEmpty());
    // The answers take seqnos 1, 2 and 3 in the order of these messages, as 0 is the run request.
    // The query is id 13, variant 12.
    m_server->push({kvSet(11, QStringLiteral("k"), QStringLiteral("value-1")), kvGet(12, QStringLiteral("k")),
                    QJsonObject{{QStringLiteral("query"), QJsonArray{13, 12}}}});
    QJsonObject set, get, answer;
    QVERIFY(m_server->waitForAppend(1, &set, id));
    QVERIFY(m_server->waitForAppend(2, &get, id));
    QVERIFY(m_server->waitForAppend(3, &answer, id));
    // The numeric id 11 appears as text in the logged JSON. A set is acknowledged with an empty
    // result.
    QCOMPARE(message(set), (QJsonObject{{QStringLiteral("kv_client_message"),
                                         QJsonObject{{QStringLiteral("kv_id"), QStringLiteral("11")},
                                                     {QStringLiteral("set_result"), QJsonObject{}}}}}));
    QCOMPARE(message(get).value(QStringLiteral("kv_client_message")).toObject().value(QStringLiteral("kv_id")),
             QStringLiteral("12"));
    // The get came in the same push as the set and already sees its value, so messages are handled
    // strictly one after the other.
    QCOMPARE(kvGetValue(get), QByteArray("value-1"));
    // Variant 12 would consent for the user: declined.
    QCOMPARE(message(answer),
             (QJsonObject{{QStringLiteral("interaction_response"),
                           QJsonObject{{QStringLiteral("query_id"), QStringLiteral("13")},
                                       {QStringLiteral("declined_12"),
                                        QJsonObject{{QStringLiteral("declined"), QJsonObject{}}}}}}}));
    m_server->push({turnEnded()});
    QVERIFY(waitDone());
    QVERIFY(m_last->ok);
}

void TestAgentV1Provider::heartbeatsWhileIdle()
{
    // A long idle budget: a slow machine must not end the turn before the first beat.
    m_settings->setAiTimeoutMs(30000);
    // Short enough for a beat to be due soon after the run request is answered.
    m_provider->setHeartbeatIntervalMs(100);
    const QString id = startStream(request());
    QVERIFY(!id.isEmpty());
    // Nothing else is sent on an idle turn, so the next entry is the heartbeat.
    QJsonObject beat;
    // A generous limit for slow machines; normally the beat comes after about 100 ms.
    QVERIFY(m_server->waitForAppend(1, &beat, id, 15000));
    QVERIFY(isHeartbeat(beat));
    QCOMPARE(message(beat), (QJsonObject{{QStringLiteral("client_heartbeat"), QJsonObject{}}}));
    m_server->push({turnEnded()});
    QVERIFY(waitDone(15000));
}

void TestAgentV1Provider::noHeartbeatWhileAppendBusy()
{
    m_settings->setAiTimeoutMs(30000);
    m_provider->setHeartbeatIntervalMs(100);
    // Holding back the answer for 800 ms keeps the run request in flight over several 100 ms
    // heartbeat ticks.
    m_server->scriptAppend(0, 200, 800); // the run request is held back
    const QString id = startStream(request());
    QVERIFY(!id.isEmpty());
    // Queued behind the held-back run request, while the heartbeat keeps ticking.
    m_server->push({kvSet(1, QStringLiteral("k"), QStringLiteral("v"))});
    QJsonObject next, after;
    // Seqno 1 must be the kv answer. A beat sent or queued during the wait would have taken that
    // number.
    QVERIFY(m_server->waitForAppend(1, &next, id));
    QVERIFY2(message(next).contains(QStringLiteral("kv_client_message")),
             qPrintable(QJsonDocument(message(next)).toJson()));
    // With the queue empty again, beats go on: skipped ticks don't stop the timer.
    QVERIFY(m_server->waitForAppend(2, &after, id));
    QVERIFY(isHeartbeat(after));
    m_server->push({turnEnded()});
    QVERIFY(waitDone());
}

void TestAgentV1Provider::streamEnds_data()
{
    // A row fills either "script", sent before the turn to refuse the stream, or "commands", sent
    // once the run request has arrived.
    QTest::addColumn<QJsonObject>("script");
    QTest::addColumn<QList<QJsonObject>>("commands");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    const QJsonObject none;
    const QJsonObject close{{QStringLiteral("cmd"), QStringLiteral("close")}};
    // 501 has a code of its own, so that a model without agent support isn't reported as a network
    // failure.
    QTest::newRow("501") << QJsonObject{{QStringLiteral("cmd"), QStringLiteral("runsse")}, {QStringLiteral("status"), 501}}
                         << QList<QJsonObject>{} << false << "agent_runtime_pending"
                         << "AgentRuntime is not available for this model yet";
    // An empty message column means that the text isn't compared exactly; for the trailer the test
    // looks for "boom" in it.
    QTest::newRow("error trailer")
        << none
        << QList<QJsonObject>{{{QStringLiteral("cmd"), QStringLiteral("end")}, {QStringLiteral("error"), QStringLiteral("boom")}}}
        << false << "cloud_connect_trailer" << "";
    QTest::newRow("empty close") << none << QList<QJsonObject>{close} << false << "model_network_error"
                                 << "RunSSE closed without turn_ended";
    // Received text turns a close without turn_ended into a success. The same close without text,
    // in the row above, is an error.
    QTest::newRow("text then close") << none << QList<QJsonObject>{push({text(QStringLiteral("hi"))}), close}
                                     << true << "" << "";
    // Two bytes are less than the five-byte prefix of a Connect envelope, so the stream ends in
    // the middle of a frame.
    QTest::newRow("left-over bytes")
        << none << QList<QJsonObject>{{{QStringLiteral("cmd"), QStringLiteral("raw")}, {QStringLiteral("hex"), QStringLiteral("0000")}}, close}
        << false << "cloud_bad_frame" << "protocol error: incomplete envelope";
    // The envelope is complete here, so the error comes from decoding the message in it and not
    // from the framing.
    QTest::newRow("server message with a key of field 0")
        << none << QList<QJsonObject>{{{QStringLiteral("cmd"), QStringLiteral("raw")}, {QStringLiteral("hex"), QStringLiteral("00000000020001")}}, close}
        << false << "cloud_bad_frame" << "Malformed server message";
    // For a refused stream the "detail" of a JSON body becomes the error message.
    QTest::newRow("400 JSON body")
        << QJsonObject{{QStringLiteral("cmd"), QStringLiteral("runsse")}, {QStringLiteral("status"), 400},
                       {QStringLiteral("body"), QStringLiteral(R"({"detail": "model not allowed"})")}}
        << QList<QJsonObject>{} << false << "cloud_bad_frame" << "model not allowed";
}

void TestAgentV1Provider::streamEnds()
{
    QFETCH(QJsonObject, script);
    QFETCH(QList<QJsonObject>, commands);
    QFETCH(bool, ok);
    QFETCH(QString, code);
    QFETCH(QString, message);
    // Must go out before the turn starts, because the status is chosen when the stream request
    // comes in.
    if (!script.isEmpty())
        m_server->send(script);
    m_provider->requestNext(request(), [this](const ModelResponse &r) { m_last = r; });
    // Rows with a refused stream have no commands. Waiting for an append there would run into the
    // timeout, as none is ever sent.
    if (!commands.isEmpty()) {
        QVERIFY(m_server->waitForAppend(0));
        for (const QJsonObject &c : commands)
            m_server->send(c);
    }
    QVERIFY(TestSupport::waitFor([this] { return m_last.has_value(); }));
    QCOMPARE(m_last->ok, ok);
    QCOMPARE(m_last->errorCode, code);
    if (!message.isEmpty())
        QCOMPARE(m_last->errorMessage, message);
    if (code == u"cloud_connect_trailer")
        QVERIFY2(m_last->errorMessage.contains(u"boom"), qPrintable(m_last->errorMessage));
    // The finish reason stays empty here, unlike "stop" after turn_ended, so a caller can tell
    // that the stream just closed.
    if (ok)
        QCOMPARE(m_last->finishReason, QString());
    // A refused stream never gets the run request.
    if (!script.isEmpty())
        QVERIFY(m_server->requests(QStringLiteral("/BidiAppend")).isEmpty());
}

void TestAgentV1Provider::silentStreamStalls()
{
    // The server accepts the run request and then says nothing. The 1000 ms budget from init()
    // runs out well within the 5000 ms allowed here.
    const std::optional<ModelResponse> r = runUntilDone(request(), 5000);
    QVERIFY(r.has_value());
    // A stall counts as a finished, successful turn; only the finish reason gives it away.
    QVERIFY(r->ok);
    QVERIFY(r->finished);
    QCOMPARE(r->finishReason, QStringLiteral("stall"));
}

void TestAgentV1Provider::checkpointStall_data()
{
    QTest::addColumn<bool>("textFirst");
    QTest::newRow("after text") << true;
    QTest::newRow("before any text") << false;
}

void TestAgentV1Provider::checkpointStall()
{
    QFETCH(bool, textFirst);
    // A long idle budget while the stream opens keeps the idle timer out of the way;
    // the stall check reads the short one when the checkpoint arrives.
    m_settings->setAiTimeoutMs(30000);
    // Created before the push, otherwise the first delta could be missed.
    QSignalSpy tokens(m_provider.get(), &AgentV1ModelProvider::tokenDelta);
    QVERIFY(!startStream(request()).isEmpty());
    if (textFirst) {
        m_server->push({text(QStringLiteral("partial"))});
        // The text must have arrived before the quiet time below starts, or the checkpoint would
        // be judged as if none had come.
        QVERIFY(TestSupport::waitForSignals(tokens));
    }
    m_settings->setAiTimeoutMs(1000);
    // 1200 ms of silence is over the new 1000 ms budget, so the stall is overdue when the
    // checkpoint comes.
    QTest::qWait(1200);
    // Silence alone hasn't ended the turn, which proves that the checkpoint is what triggers the
    // check.
    QVERIFY(!m_last.has_value());
    m_server->push({QJsonObject{{QStringLiteral("checkpoint"), true}}});
    // With text already received, the overdue checkpoint ends the turn and the partial text is
    // kept.
    if (textFirst) {
        QVERIFY(waitDone());
        QVERIFY(m_last->ok);
        QVERIFY(m_last->finished);
        QCOMPARE(m_last->finishReason, QStringLiteral("stall"));
        QCOMPARE(m_last->content, QStringLiteral("partial"));
        return;
    }
    // Before any text the checkpoint is ignored, however long the silence was, and the turn goes
    // on to a normal end.
    m_server->push({text(QStringLiteral("late")), turnEnded()});
    QVERIFY(waitDone());
    QVERIFY(m_last->ok);
    QCOMPARE(m_last->finishReason, QStringLiteral("stop"));
    QCOMPARE(m_last->content, QStringLiteral("late"));
}

void TestAgentV1Provider::bidiAppendFailures_data()
{
    QTest::addColumn<QList<int>>("statuses"); // scripted answers to seqno 0, in turn
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("refreshes");
    // A 500 isn't retried: no refresh, one stream, and the status shows up in the message.
    QTest::newRow("500") << QList<int>{500} << "BidiAppend failed (500)" << 0;
    // The first 401 leads to one forced refresh and a new stream; the second one is final.
    QTest::newRow("401 twice") << QList<int>{401, 401} << "BidiAppend failed (401)" << 1;
}

void TestAgentV1Provider::bidiAppendFailures()
{
    QFETCH(QList<int>, statuses);
    QFETCH(QString, message);
    QFETCH(int, refreshes);
    m_tokens->deferMs = 100;
    // Each scripted status is used once. The second 401 therefore meets the run request of the
    // retry, which is seqno 0 again on its new stream.
    for (int status : statuses)
        m_server->scriptAppend(0, status);
    start(request());
    QVERIFY(waitDone());
    QVERIFY(!m_last->ok);
    QCOMPARE(m_last->errorCode, QStringLiteral("cloud_bidi_append_failed"));
    QCOMPARE(m_last->errorMessage, message);
    QCOMPARE(m_tokens->forced, refreshes);
    // Each refresh opens one more stream: none gives 1, one gives 2.
    QCOMPARE(m_server->requests(QStringLiteral("/RunSSE")).size(), refreshes + 1);
    if (refreshes > 0) {
        // The retry must send the refreshed token on its appends too, not just when opening the
        // stream.
        const QString second = requestId(m_server->requests(QStringLiteral("/RunSSE")).last());
        QCOMPARE(header(m_server->appends(second).first(), QStringLiteral("Authorization")),
                 QStringLiteral("Bearer access-2"));
    }
    // The first, retried failure must not reach the caller.
    QCOMPARE(m_calls, 1);
}

void TestAgentV1Provider::runSse401Retry_data()
{
    QTest::addColumn<int>("deferMs");
    QTest::addColumn<QString>("body");
    QTest::newRow("at once") << -1 << "";
    QTest::newRow("deferred") << 1000 << "";
    // A JSON error body must not turn the 401 into a final error, as it does for the 400 in
    // streamEnds().
    QTest::newRow("deferred, JSON body") << 1000 << R"({"error": {"code": "unauthenticated", "message": "expired"}})";
}

void TestAgentV1Provider::runSse401Retry()
{
    QFETCH(int, deferMs);
    QFETCH(QString, body);
    m_settings->setAiTimeoutMs(30000);
    // With a refresh of 1000 ms, about five beats fall due while no stream is usable, and none of
    // them may go out.
    m_provider->setHeartbeatIntervalMs(200);
    m_tokens->deferMs = deferMs;
    // Scripted once, so the second attempt is accepted.
    m_server->scriptRunSse(401, body);
    start(request());
    QVERIFY(m_server->waitForRequests(QStringLiteral("/RunSSE"), 2));
    const QList<QJsonObject> streams = m_server->requests(QStringLiteral("/RunSSE"));
    const QString stale = requestId(streams.at(0));
    const QString fresh = requestId(streams.at(1));
    // The server must be able to tell the retry from the refused attempt, so the old id isn't used
    // again.
    QVERIFY(stale != fresh);
    QCOMPARE(header(streams.at(0), QStringLiteral("Authorization")), QStringLiteral("Bearer access-1"));
    QCOMPARE(header(streams.at(1), QStringLiteral("Authorization")), QStringLiteral("Bearer access-2"));
    QJsonObject first;
    QVERIFY(m_server->waitForAppend(0, &first, fresh));
    QVERIFY(isRunRequest(first));
    // Addressed to the new stream by its id, as two have been logged by now.
    m_server->push({text(QStringLiteral("ok")), turnEnded()}, fresh);
    QVERIFY(waitDone());
    QVERIFY(m_last->ok);
    QCOMPARE(m_last->finishReason, QStringLiteral("stop"));
    QCOMPARE(m_tokens->forced, 1);
    // Nothing went out for the refused stream: no run request, no heartbeat meanwhile.
    QCOMPARE(m_server->appends(stale).size(), 0);
    QCOMPARE(m_server->requests(QStringLiteral("/RunSSE")).size(), 2);
}

void TestAgentV1Provider::runSse401Twice()
{
    m_tokens->deferMs = 100;
    // Two refusals: one for the first attempt and one for the retry.
    m_server->scriptRunSse(401);
    m_server->scriptRunSse(401);
    start(request());
    QVERIFY(waitDone());
    QVERIFY(!m_last->ok);
    // A second 401 isn't refreshed again. It ends the turn with the general error for a stream
    // that closed early.
    QCOMPARE(m_last->errorCode, QStringLiteral("model_network_error"));
    QCOMPARE(m_last->errorMessage, QStringLiteral("RunSSE closed without turn_ended"));
    QCOMPARE(m_tokens->forced, 1);
    QCOMPARE(m_server->requests(QStringLiteral("/RunSSE")).size(), 2);
    QVERIFY(m_server->requests(QStringLiteral("/BidiAppend")).isEmpty());
}

void TestAgentV1Provider::queuedMessageDroppedOnRetry_data()
{
    QTest::addColumn<bool>("queued");
    QTest::newRow("message queued") << true;
    QTest::newRow("nothing queued") << false;
}

void TestAgentV1Provider::queuedMessageDroppedOnRetry()
{
    QFETCH(bool, queued);
    m_settings->setAiTimeoutMs(30000);
    m_provider->setHeartbeatIntervalMs(200);
    m_tokens->deferMs = 1000;
    // The refusal comes 500 ms late, which leaves time for the kv message below to queue its
    // answer behind the run request.
    m_server->scriptAppend(0, 401, 500);
    const QString stale = startStream(request());
    QVERIFY(!stale.isEmpty());
    // Queued behind the run request that is about to be refused.
    if (queued)
        m_server->push({kvSet(1, QStringLiteral("k"), QStringLiteral("v"))});
    // The second stream can open only after the 500 ms hold and the 1000 ms refresh, hence the
    // longer limit.
    QVERIFY(m_server->waitForRequests(QStringLiteral("/RunSSE"), 2, 8000));
    const QString fresh = requestId(m_server->requests(QStringLiteral("/RunSSE")).at(1));
    QJsonObject first;
    QVERIFY(m_server->waitForAppend(0, &first, fresh));
    QVERIFY(isRunRequest(first));
    // The old stream must really be closed, not just forgotten.
    QVERIFY(m_server->waitForEvent(QStringLiteral("disconnect"), stale));
    m_server->push({turnEnded()}, fresh);
    QVERIFY(waitDone());
    QVERIFY(m_last->ok);
    QCOMPARE(m_tokens->forced, 1);
    // Only the refused run request ever carried the old request id: no queued
    // message and no heartbeat with the stale token while the refresh ran.
    QCOMPARE(m_server->appends(stale).size(), 1);
    // The queued answer belongs to a message of the old stream, so it must not be replayed on the
    // new one.
    for (const QJsonObject &entry : m_server->appends(fresh))
        QVERIFY(!message(entry).contains(QStringLiteral("kv_client_message")));
}

void TestAgentV1Provider::replacedTurnIgnoresOldCheck()
{
    // Keeps the first token check pending while the second request for the same run id takes its
    // place.
    m_tokens->deferMs = 200;
    int firstCalls = 0;
    int secondCalls = 0;
    m_provider->requestNext(request(), [&firstCalls](const ModelResponse &) { ++firstCalls; });
    m_provider->requestNext(request(), [&secondCalls](const ModelResponse &) { ++secondCalls; });
    // Both requests use "run-1", so the second replaces the first instead of running beside it.
    QCOMPARE(m_provider->inflightCount(), 1);
    QVERIFY(m_server->waitForAppend(0));
    m_server->push({turnEnded()});
    QVERIFY(TestSupport::waitFor([&secondCalls] { return secondCalls > 0; }));
    // Both checks were started, but only the second answer may open a stream; the first finds its
    // turn gone.
    QCOMPARE(m_tokens->checks, 2);
    // A replaced turn ends silently, unlike one stopped by cancelRun().
    QCOMPARE(firstCalls, 0);
    QCOMPARE(secondCalls, 1);
    QCOMPARE(m_server->requests(QStringLiteral("/RunSSE")).size(), 1);
}

void TestAgentV1Provider::emptyRunIdNeverContinues()
{
    int calls = 0;
    for (int i = 0; i < 2; ++i) {
        // Only successes are counted, so a request that was cancelled by its neighbour would leave
        // the wait below short.
        m_provider->requestNext(request(QString()), [&calls](const ModelResponse &r) {
            if (r.ok)
                ++calls;
        });
    }
    // Two requests with equal ids would leave one in flight; an empty id matches nothing, not even
    // another empty one.
    QCOMPARE(m_provider->inflightCount(), 2);
    QVERIFY(m_server->waitForRequests(QStringLiteral("/RunSSE"), 2));
    const QList<QJsonObject> streams = m_server->requests(QStringLiteral("/RunSSE"));
    // The streams go out under different run ids although both requests left theirs empty.
    QVERIFY(header(streams.at(0), QStringLiteral("X-Vorlix-Agent-Run-Id"))
            != header(streams.at(1), QStringLiteral("X-Vorlix-Agent-Run-Id")));
    for (const QJsonObject &stream : streams) {
        QVERIFY(m_server->waitForAppend(0, nullptr, requestId(stream)));
        // Both streams are open, so each push has to name the one it is meant for.
        m_server->push({turnEnded()}, requestId(stream));
    }
    QVERIFY(TestSupport::waitFor([&calls] { return calls == 2; }));
}

void TestAgentV1Provider::cancelRunFails()
{
    const QString id = startStream(request());
    QVERIFY(!id.isEmpty());
    m_provider->cancelRun(QStringLiteral("run-1"));
    // No wait is needed: cancelRun() calls back before it returns.
    QVERIFY(m_last.has_value());
    QVERIFY(!m_last->ok);
    QCOMPARE(m_last->errorCode, QStringLiteral("cancelled"));
    QCOMPARE(m_last->errorMessage, QStringLiteral("Agent cancelled"));
    QCOMPARE(m_provider->inflightCount(), 0);
    // Cancelling must also close the connection, or the server would go on with the run.
    QVERIFY(m_server->waitForEvent(QStringLiteral("disconnect"), id));
    QCOMPARE(m_calls, 1);
}

void TestAgentV1Provider::endAgentSessionCloses()
{
    // An unknown run id must do nothing.
    m_provider->endAgentSession(QStringLiteral("no-such-run"));
    const QString id = startStream(request());
    QVERIFY(!id.isEmpty());
    // Unlike cancelRun(), ending the session drops the turn without calling back.
    m_provider->endAgentSession(QStringLiteral("run-1"));
    QCOMPARE(m_provider->inflightCount(), 0);
    QVERIFY(m_server->waitForEvent(QStringLiteral("disconnect"), id));
    // Past the idle budget: no stall is reported either.
    QTest::qWait(1200);
    // Checked after 1200 ms, over the 1000 ms budget, so an idle timer left running would have
    // shown up as a call.
    QCOMPARE(m_calls, 0);
}

void TestAgentV1Provider::untrustedBaseUrl()
{
    // Plain http to a host that isn't loopback is turned down before anything goes out.
    m_settings->setApiBaseUrl(QStringLiteral("http://192.0.2.1:9"));
    m_provider->requestNext(request(), [this](const ModelResponse &r) { m_last = r; });
    QVERIFY(m_last.has_value());
    QCOMPARE(m_last->errorCode, QStringLiteral("cloud_api_required"));
    QCOMPARE(m_last->errorMessage,
             QStringLiteral("Cloud API base URL must use https:// or a loopback http:// address"));
    QCOMPARE(m_provider->inflightCount(), 0);
    // The address is checked ahead of the token, so a refused address doesn't cause a refresh.
    QCOMPARE(m_tokens->checks, 0);
}

void TestAgentV1Provider::localhostBaseUrl()
{
    // The name "localhost" has to pass as loopback for plain http as well.
    m_settings->setApiBaseUrl(QStringLiteral("http://localhost:%1").arg(m_server->port()));
    QVERIFY(!startStream(request()).isEmpty());
    m_server->push({text(QStringLiteral("hi")), turnEnded()});
    QVERIFY(waitDone());
    QVERIFY(m_last->ok);
    QCOMPARE(m_last->content, QStringLiteral("hi"));
}

void TestAgentV1Provider::kvStoreCap()
{
    // Room for two values of 400 bytes (800) but not for three (1200).
    m_provider->setKvStoreCapBytes(1024);
    const QString id = startStream(request());
    QVERIFY(!id.isEmpty());
    const QString a(400, u'a');
    const QString b(400, u'b');
    const QString c(400, u'c');
    // Setting "a" again moves it behind "b". When "c" brings the total to 1200, the oldest entry,
    // "b", goes and 800 bytes remain. "d" is larger than the whole store, so it isn't kept and
    // must not push out "a" and "c" either.
    m_server->push({kvSet(1, QStringLiteral("a"), a), kvSet(2, QStringLiteral("b"), b),
                    kvSet(3, QStringLiteral("a"), a), // set again: now the newest
                    kvSet(4, QStringLiteral("c"), c), // over the cap: "b" goes
                    kvSet(5, QStringLiteral("d"), QString(2000, u'd')), // never fits
                    kvGet(6, QStringLiteral("a")), kvGet(7, QStringLiteral("b")), kvGet(8, QStringLiteral("c")),
                    kvGet(9, QStringLiteral("d"))});
    // Nine messages give answers 1 to 9; with the run request that makes ten appends.
    QVERIFY(m_server->waitForAppend(9, nullptr, id));
    const QList<QJsonObject> appends = m_server->appends(id);
    QCOMPARE(appends.size(), 10);
    // Every set is acknowledged, even the one for "d" that wasn't kept, so the server learns of a
    // lost value only through a later get.
    for (int seq = 1; seq <= 5; ++seq)
        QVERIFY(message(appends.at(seq)).value(QStringLiteral("kv_client_message")).toObject().contains(
            QStringLiteral("set_result")));
    QCOMPARE(kvGetValue(appends.at(6)), a.toUtf8());
    // A dropped key is answered with an empty value and not with an error.
    QCOMPARE(kvGetValue(appends.at(7)), QByteArray());
    QCOMPARE(kvGetValue(appends.at(8)), c.toUtf8());
    QCOMPARE(kvGetValue(appends.at(9)), QByteArray());
}

void TestAgentV1Provider::kvStoreClearedForOtherAccount_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("expected");
    // For one account the store outlives the turn, so the second turn still finds the value.
    QTest::newRow("same account") << "none" << QByteArray("v");
    QTest::newRow("signed out in between") << "signed out" << QByteArray();
    QTest::newRow("other user") << "other user" << QByteArray();
}

void TestAgentV1Provider::kvStoreClearedForOtherAccount()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, expected);
    QVERIFY(!startStream(request()).isEmpty());
    m_server->push({kvSet(1, QStringLiteral("k"), QStringLiteral("v"))});
    // Seqno 1 is the answer to the set, so the value is in the store before the turn ends.
    QVERIFY(m_server->waitForAppend(1));
    m_server->push({turnEnded()});
    QVERIFY(waitDone());
    QVERIFY(m_last->ok);

    if (change == u"signed out") {
        m_settings->setAccessToken(QString());
        m_settings->setRefreshToken(QString());
        m_last.reset();
        // This turn is what makes the provider notice the sign-out. It fails at once, without a
        // stream.
        start(request());
        QVERIFY(m_last.has_value());
        QCOMPARE(m_last->errorCode, QStringLiteral("auth_required"));
        // The same tokens and user id are back, yet the value must stay gone: it was cleared on
        // the sign-out, not by comparing accounts later.
        m_settings->setAccessToken(QStringLiteral("access-1"));
        m_settings->setRefreshToken(QStringLiteral("refresh-1"));
    } else if (change == u"other user") {
        // Only the id changes from 7 to 8; the tokens stay, so the id alone must be enough to
        // clear the store.
        m_settings->setUserId(8);
    }

    // Without this, the last waitDone() would return at once on the first turn's response.
    m_last.reset();
    const QString id = startStream(request());
    QVERIFY(!id.isEmpty());
    m_server->push({kvGet(2, QStringLiteral("k"))});
    QJsonObject get;
    // Seqnos start again at 0 for each stream, so the answer to the get is number 1 once more.
    QVERIFY(m_server->waitForAppend(1, &get, id));
    QCOMPARE(kvGetValue(get), expected);
    m_server->push({turnEnded()});
    QVERIFY(waitDone());
}

void TestAgentV1Provider::concurrentRuns()
{
    m_settings->setAiTimeoutMs(30000);
    // The streams stay open side by side, so a limit on parallel connections below 8 would leave
    // the waits below short.
    constexpr int runs = 8;
    QHash<QString, ModelResponse> results;
    for (int i = 0; i < runs; ++i) {
        const QString runId = QStringLiteral("run-%1").arg(i);
        // runId is copied because it goes out of scope with each pass; results is taken by
        // reference and outlives the wait below.
        m_provider->requestNext(request(runId), [&results, runId](const ModelResponse &r) { results.insert(runId, r); });
    }
    QCOMPARE(m_provider->inflightCount(), runs);
    QVERIFY(m_server->waitForRequests(QStringLiteral("/RunSSE"), runs));
    // Every stream must have sent its run request before the common push, or one could miss it. On
    // a failure the run id tells which.
    for (const QJsonObject &stream : m_server->requests(QStringLiteral("/RunSSE")))
        QVERIFY2(m_server->waitForAppend(0, nullptr, requestId(stream)),
                 qPrintable(header(stream, QStringLiteral("X-Vorlix-Agent-Run-Id"))));
    // Uses send() directly because the "all" flag reaches every open stream with one command.
    m_server->send({{QStringLiteral("cmd"), QStringLiteral("push")},
                    {QStringLiteral("all"), true},
                    {QStringLiteral("messages"), QJsonArray{text(QStringLiteral("done")), turnEnded()}}});
    QVERIFY(TestSupport::waitFor([&results] { return results.size() == runs; }));
    // as_const keeps the loop from detaching the hash, which would copy it.
    for (const ModelResponse &r : std::as_const(results)) {
        QVERIFY(r.ok);
        QCOMPARE(r.finishReason, QStringLiteral("stop"));
    }
    // Finished runs must leave nothing behind, also when they end together.
    QCOMPARE(m_provider->inflightCount(), 0);
}

QTEST_MAIN(TestAgentV1Provider)
#include "tst_agentv1provider.moc"
