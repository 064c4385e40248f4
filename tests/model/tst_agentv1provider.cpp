#include "model/AgentV1ModelProvider.h"
#include "settings/AppSettings.h"

#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

QJsonObject push(const QJsonArray &messages)
{
    return {{QStringLiteral("cmd"), QStringLiteral("push")}, {QStringLiteral("messages"), messages}};
}

QJsonObject text(const QString &t) { return {{QStringLiteral("text"), t}}; }

QStringList headerNames(const QJsonObject &entry)
{
    QStringList names;
    for (const QJsonValue &h : entry.value(QStringLiteral("headers")).toArray())
        names.append(h.toArray().at(0).toString());
    return names;
}

QString header(const QJsonObject &entry, const QString &name)
{
    for (const QJsonValue &h : entry.value(QStringLiteral("headers")).toArray()) {
        if (h.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return h.toArray().at(1).toString();
    }
    return {};
}

} // namespace

class TestAgentV1Provider : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void clientOs_data();
    void clientOs();
    void plainTextTurn();
    void streamEnds_data();
    void streamEnds();
    void silentStreamStalls();
    void untrustedBaseUrl();

private:
    ModelRequest request(const QString &runId = QStringLiteral("run-1")) const;
    std::optional<ModelResponse> runUntilDone(const ModelRequest &req, int timeoutMs = 5000);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<FakeCloudServer> m_server;
    std::unique_ptr<AgentV1ModelProvider> m_provider;
    std::optional<ModelResponse> m_last;
};

void TestAgentV1Provider::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("VORLIX_SETTINGS_INI", m_dir->filePath(QStringLiteral("settings.ini")).toUtf8());
    m_settings = std::make_unique<AppSettings>();
    m_server = std::make_unique<FakeCloudServer>();
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    m_settings->setSession(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 7,
                           QStringLiteral("u@example.com"), QStringLiteral("User"));
    m_settings->setCustomApiBaseUrlEnabled(true);
    m_settings->setApiBaseUrl(m_server->baseUrl());
    m_settings->setAiTimeoutMs(1000);
    m_provider = std::make_unique<AgentV1ModelProvider>(m_settings.get());
    m_last.reset();
}

void TestAgentV1Provider::cleanup()
{
    m_provider.reset();
    m_server.reset();
    m_settings.reset();
    m_dir.reset();
}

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

std::optional<ModelResponse> TestAgentV1Provider::runUntilDone(const ModelRequest &req, int timeoutMs)
{
    m_last.reset();
    m_provider->requestNext(req, [this](const ModelResponse &r) { m_last = r; });
    TestSupport::waitFor([this] { return m_last.has_value(); }, timeoutMs);
    return m_last;
}

void TestAgentV1Provider::clientOs_data()
{
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("os");
    QTest::newRow("darwin") << "darwin" << "darwin";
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
    QCOMPARE(m_provider->inflightCount(), 1);

    QJsonObject first;
    QVERIFY(m_server->waitForAppend(0, &first));
    QVERIFY(first.value(QStringLiteral("message")).toObject().contains(QStringLiteral("run_request")));
    const QList<QJsonObject> streams = m_server->requests(QStringLiteral("/RunSSE"));
    QCOMPARE(streams.size(), 1);
    QCOMPARE(first.value(QStringLiteral("request_id")), streams.first().value(QStringLiteral("request_id")));

    // Our headers, in our order among themselves, on both routes.
    const QStringList ours{QStringLiteral("Connect-Protocol-Version"), QStringLiteral("Authorization"),
                           QStringLiteral("X-Vorlix-Agent-Run-Id"), QStringLiteral("X-Vorlix-Model"),
                           QStringLiteral("X-Vorlix-Client-Os"), QStringLiteral("X-Vorlix-Client-Os-Version"),
                           QStringLiteral("X-Vorlix-Client-Arch")};
    for (const QJsonObject &entry : {streams.first(), first}) {
        QStringList seen;
        for (const QString &name : headerNames(entry)) {
            if (ours.contains(name) || name.startsWith(QStringLiteral("X-Vorlix-Byok")))
                seen.append(name);
        }
        QCOMPARE(seen, ours);
        QCOMPARE(header(entry, QStringLiteral("Authorization")), QStringLiteral("Bearer access-1"));
        QCOMPARE(header(entry, QStringLiteral("X-Vorlix-Agent-Run-Id")), QStringLiteral("run-1"));
        QCOMPARE(header(entry, QStringLiteral("X-Vorlix-Client-Os")), QStringLiteral("linux"));
    }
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
    QCOMPARE(tokens.size(), 2);
    QCOMPARE(tokens.at(0).at(1).toString(), QStringLiteral("Hel"));
    QCOMPARE(tokens.at(1).at(1).toString(), QStringLiteral("lo"));
    QCOMPARE(thinking.size(), 1);
    QCOMPARE(m_provider->inflightCount(), 0);
}

void TestAgentV1Provider::streamEnds_data()
{
    QTest::addColumn<QJsonObject>("script");
    QTest::addColumn<QList<QJsonObject>>("commands");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    const QJsonObject none;
    const QJsonObject close{{QStringLiteral("cmd"), QStringLiteral("close")}};
    QTest::newRow("501") << QJsonObject{{QStringLiteral("cmd"), QStringLiteral("runsse")}, {QStringLiteral("status"), 501}}
                         << QList<QJsonObject>{} << false << "agent_runtime_pending"
                         << "AgentRuntime is not available for this model yet";
    QTest::newRow("error trailer")
        << none
        << QList<QJsonObject>{{{QStringLiteral("cmd"), QStringLiteral("end")}, {QStringLiteral("error"), QStringLiteral("boom")}}}
        << false << "cloud_connect_trailer" << "";
    QTest::newRow("empty close") << none << QList<QJsonObject>{close} << false << "model_network_error"
                                 << "RunSSE closed without turn_ended";
    QTest::newRow("text then close") << none << QList<QJsonObject>{push({text(QStringLiteral("hi"))}), close}
                                     << true << "" << "";
    QTest::newRow("left-over bytes")
        << none << QList<QJsonObject>{{{QStringLiteral("cmd"), QStringLiteral("raw")}, {QStringLiteral("hex"), QStringLiteral("0000")}}, close}
        << false << "cloud_bad_frame" << "";
}

void TestAgentV1Provider::streamEnds()
{
    QFETCH(QJsonObject, script);
    QFETCH(QList<QJsonObject>, commands);
    QFETCH(bool, ok);
    QFETCH(QString, code);
    QFETCH(QString, message);
    if (!script.isEmpty())
        m_server->send(script);
    m_provider->requestNext(request(), [this](const ModelResponse &r) { m_last = r; });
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
    if (ok)
        QCOMPARE(m_last->finishReason, QString());
}

void TestAgentV1Provider::silentStreamStalls()
{
    const std::optional<ModelResponse> r = runUntilDone(request(), 5000);
    QVERIFY(r.has_value());
    QVERIFY(r->ok);
    QVERIFY(r->finished);
    QCOMPARE(r->finishReason, QStringLiteral("stall"));
}

void TestAgentV1Provider::untrustedBaseUrl()
{
    m_settings->setApiBaseUrl(QStringLiteral("http://192.0.2.1:9"));
    m_provider->requestNext(request(), [this](const ModelResponse &r) { m_last = r; });
    QVERIFY(m_last.has_value());
    QCOMPARE(m_last->errorCode, QStringLiteral("cloud_api_required"));
    QCOMPARE(m_last->errorMessage,
             QStringLiteral("Cloud API base URL must use https:// or a loopback http:// address"));
    QCOMPARE(m_provider->inflightCount(), 0);
}

QTEST_MAIN(TestAgentV1Provider)
#include "tst_agentv1provider.moc"
