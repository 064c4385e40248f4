/*
 * Checks the status that a ServiceCore puts together from the services it is given, without
 * starting the program or a listening server. Each test builds its own CoreFixture, changes a
 * setting or a service through the fixture, and reads the result back through status() or its text
 * forms. Most expected values are asked of the same service, so a test fails when the core reads
 * the wrong source, while the key names and a few texts are fixed here. The main function sets the
 * application version before the tests run, because the status reports it.
 */
#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "core/EventBus.h"
#include "app/ServiceCore.h"
#include "localapi/LocalApiServer.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"

#include "support/FakeTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The services a ServiceCore reads, built without the application object.
struct CoreFixture
{
    // The order of the members matters: each one takes pointers to members declared above it, and
    // C++ builds them in this order. The core comes last, so it is destroyed first, while the
    // services it points to still exist.
    AppSettings settings;
    ApiClient api{&settings};
    SessionManager session{&settings, &api};
    LocalApiServer server;
    EventBus bus;
    WorkspaceService workspace{&bus};
    TaskManager tasks{&bus, nullptr, &workspace, nullptr};
    ToolRegistry tools{nullptr, &bus, &workspace};
    // The null arguments stand for services this fixture does not build, so the tests also hold
    // the core to giving a status without them.
    ServiceCore core{&settings, &session, &server, &bus, &tasks, &workspace, nullptr, &tools,
                     nullptr, nullptr, nullptr};
};

class TestServiceCore : public QObject
{
    Q_OBJECT

private slots:
    void runtimeMode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        // Case and surrounding spaces do not count, so " HOST " is stored as "host". The last two
        // rows show that an empty or unknown word becomes "ui".
        QTest::newRow("host, loud and padded") << " HOST " << "host";
        QTest::newRow("headless") << "Headless" << "headless";
        QTest::newRow("ui") << "ui" << "ui";
        QTest::newRow("empty") << "" << "ui";
        QTest::newRow("other word") << "server" << "ui";
    }

    void runtimeMode()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        CoreFixture f;
        // Starting from "host" makes the fallback rows mean something: "server" must change the
        // mode to "ui", not leave the earlier mode in place.
        f.core.setRuntimeMode(QStringLiteral("host"));
        f.core.setRuntimeMode(text);
        QCOMPARE(f.core.runtimeMode(), stored);
        QCOMPARE(f.core.status().toJson().value(QStringLiteral("mode")).toString(), stored);
    }

    void statusKeys()
    {
        CoreFixture f;
        const QJsonObject json = f.core.status().toJson();
        QStringList keys = json.keys();
        keys.sort();
        // The whole key set is compared, so a key added to the status or taken from it has to be
        // changed here too.
        QStringList expected{"name", "version", "mode", "local_api", "auth", "cloud_api",
                             "workspace", "tasks", "tools", "ai", "events", "index"};
        expected.sort();
        QCOMPARE(keys, expected);
        // No folder open: no index to speak of.
        QCOMPARE(json.value(QStringLiteral("index")).toObject(),
                 (QJsonObject{{QStringLiteral("state"), QStringLiteral("none")},
                              {QStringLiteral("files"), 0},
                              {QStringLiteral("done"), 0},
                              {QStringLiteral("total"), 0},
                              {QStringLiteral("rebuilds"), 0},
                              {QStringLiteral("watched_in_part"), false}}));
        QCOMPARE(json.value(QStringLiteral("name")).toString(), QStringLiteral("Vorlix"));
        // This is the version that main sets below, not the version of the build.
        QCOMPARE(json.value(QStringLiteral("version")).toString(), QStringLiteral("9.8.7"));
        QCOMPARE(json.value(QStringLiteral("ai")).toObject(), f.settings.aiConfigJson(false));
        QCOMPARE(json.value(QStringLiteral("tools")).toArray(), f.tools.catalogJson());
        QCOMPARE(json.value(QStringLiteral("tasks")).toObject(), f.tasks.stats().toJson());
        QCOMPARE(json.value(QStringLiteral("workspace")).toObject(), f.workspace.toJson());
        const QJsonObject cloud{{QStringLiteral("base_url"), f.settings.apiBaseUrl()}};
        QCOMPARE(json.value(QStringLiteral("cloud_api")).toObject(), cloud);
        // No sign-in exists here.
        const QJsonObject auth{{QStringLiteral("signed_in"), f.session.isLoggedIn()}};
        QCOMPARE(json.value(QStringLiteral("auth")).toObject(), auth);
        QVERIFY(!f.session.isLoggedIn());

        const QJsonObject events = json.value(QStringLiteral("events")).toObject();
        QStringList eventKeys = events.keys();
        eventKeys.sort();
        QCOMPARE(eventKeys, QStringList({"latest_seq", "polling", "websocket", "websocket_clients",
                                         "websocket_path"}));
        QCOMPARE(events.value(QStringLiteral("websocket_path")).toString(),
                 QStringLiteral("/v1/events"));
        // The default given to toBool is the opposite of the expected value, so a missing key
        // fails instead of passing as false.
        QCOMPARE(events.value(QStringLiteral("websocket")).toBool(true), false);
    }

    void localApiFromSettings_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("baseUrl");
        QTest::newRow("enabled") << true << "127.0.0.1" << 17400 << "http://127.0.0.1:17400";
        // Switching the API off clears only "enabled"; host, port and base URL are still reported
        // from the settings.
        QTest::newRow("switched off") << false << "localhost" << 17401 << "http://localhost:17401";
    }

    void localApiFromSettings()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, baseUrl);
        CoreFixture f;
        f.settings.setLocalApiEnabled(enabled);
        f.settings.setLocalApiHost(host);
        f.settings.setLocalApiPort(port);
        const QJsonObject api
            = f.core.status().toJson().value(QStringLiteral("local_api")).toObject();
        // The default is the opposite of the expected value, so a missing key fails in both rows.
        QCOMPARE(api.value(QStringLiteral("enabled")).toBool(!enabled), enabled);
        // The fixture never starts its server, so "listening" stays false even in the row where
        // the API is enabled.
        QCOMPARE(api.value(QStringLiteral("listening")).toBool(true), false);
        QCOMPARE(api.value(QStringLiteral("host")).toString(), host);
        QCOMPARE(api.value(QStringLiteral("port")).toInt(), port);
        QCOMPARE(api.value(QStringLiteral("base_url")).toString(), baseUrl);
        QVERIFY(api.contains(QStringLiteral("token_required")));
        // Six keys are enabled, listening, host, port, base_url and token_required; a seventh
        // would fail here.
        QCOMPARE(api.size(), 6);
    }

    void baseUrl_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("url");
        QTest::newRow("both") << "127.0.0.1" << 8080 << "http://127.0.0.1:8080";
        QTest::newRow("port 0") << "127.0.0.1" << 0 << "";
        QTest::newRow("empty host") << "" << 8080 << "";
    }

    void baseUrl()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, url);
        LocalApiRuntimeInfo info;
        info.host = host;
        info.port = port;
        QCOMPARE(info.baseUrl(), url);
        QCOMPARE(info.toJson().value(QStringLiteral("base_url")).toString(), url);
    }

    // A one-shot status writes the same bytes as the compact document of the status, and as
    // the kept text the Local API answers with, in each state the status shows.
    void statusTextOnce_data()
    {
        QTest::addColumn<QString>("state");
        for (const char *row : {"fresh", "secret stored", "setting with escapes", "workspace open",
                                "tool registered", "events published"})
            QTest::newRow(row) << QString::fromLatin1(row);
    }

    void statusTextOnce()
    {
        QFETCH(QString, state);
        // Declared before the fixture, so the folder is deleted only after the workspace that may
        // have it open is gone.
        QTemporaryDir dir;
        CoreFixture f;
        if (state == QLatin1String("secret stored")) {
            f.settings.setByokAnthropicApiKey(QStringLiteral("sk-once"));
        } else if (state == QLatin1String("setting with escapes")) {
            // The quote and the line break need JSON escapes, while the euro sign is three bytes
            // of UTF-8, so a writer that escapes differently shows up in the byte comparison.
            f.settings.setAiModel(QString::fromUtf8("model \"\xe2\x82\xac\"\n"));
        } else if (state == QLatin1String("workspace open")) {
            const QString folder = dir.filePath(QString::fromUtf8("caf\xc3\xa9 \"one\""));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(f.workspace.open(folder).ok);
        } else if (state == QLatin1String("tool registered")) {
            ToolDefinition definition;
            definition.name = QStringLiteral("test.once");
            definition.description = QStringLiteral("Says \"hi\"\tonce");
            definition.outputSchema = QJsonObject{{"type", "object"}};
            QVERIFY(f.tools.registerTool(std::make_unique<TestSupport::FakeTool>(definition)));
        } else if (state == QLatin1String("events published")) {
            f.bus.publish(QStringLiteral("agent.started"));
        }
        // The expected bytes are taken after the state is set up, and the row "fresh" takes none
        // of the branches above. Comparing bytes and not objects makes key order and escaping
        // count as well.
        const QByteArray expected = QJsonDocument(f.core.status().toJson()).toJson(QJsonDocument::Compact);
        QCOMPARE(f.core.statusTextOnce(), expected);
        QCOMPARE(f.core.statusText(), expected);
    }

    void latestSeqFollowsBus()
    {
        CoreFixture f;
        const auto events = [&f] {
            return f.core.status().toJson().value(QStringLiteral("events")).toObject();
        };
        // A default of -1 tells a missing key from the 0 of a bus that has published nothing.
        QCOMPARE(events().value(QStringLiteral("latest_seq")).toInteger(-1), 0);
        QCOMPARE(events().value(QStringLiteral("polling")).toString(),
                 QStringLiteral("GET /v1/events"));
        f.bus.publish(QStringLiteral("agent.started"));
        f.bus.publish(QStringLiteral("agent.started"));
        QCOMPARE(events().value(QStringLiteral("latest_seq")).toInteger(), f.bus.latestSeq());
        // Rules out that the comparison above passed with 0 on both sides.
        QVERIFY(f.bus.latestSeq() > 0);
        // The polling text holds a method and a path but no host, so a new host must leave it as
        // it was.
        f.settings.setLocalApiHost(QStringLiteral("localhost"));
        QCOMPARE(events().value(QStringLiteral("polling")).toString(),
                 QStringLiteral("GET /v1/events"));
    }
};

// Written out instead of using Qt's macro, so that the version can be set before the first test
// reads it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    TestServiceCore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_service_core.moc"
