// Agent tasks, one-shot terminal tasks and the AI configuration over a real Local API server.
#include "agent/AgentEngine.h"
#include "agent/PermissionEngine.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "support/BashShell.h"
#include "support/LocalApiTestServer.h"
#include "workspace/WorkspaceService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::LocalApiTestServer;

namespace {

// The upper limit for polling a task, in milliseconds; a task that finishes sooner ends the wait
// sooner.
constexpr int kBoundMs = 20000;

// The test server with an agent engine behind its task manager, as the application has.
struct Kit
{
    QTemporaryDir dir;
    QTemporaryDir settingsDir;
    // A settings file of its own, so one case's patch is not the next one's start.
    bool settingsFile = qputenv("VORLIX_SETTINGS_INI",
                                settingsDir.filePath(QStringLiteral("settings.ini")).toUtf8());
    // Members are initialised in the order of their declaration, so the settings variable above is
    // already set when the server is constructed.
    LocalApiTestServer server;
    std::unique_ptr<AgentEngine> engine;
    // False if the workspace did not open or the server did not start. A constructor cannot use
    // QVERIFY to fail a case, so each case checks this flag itself.
    bool started = false;

    // Without a workspace the kit still counts as started, which lets a case test the refusal of
    // requests that need one.
    explicit Kit(bool openWorkspace = true)
    {
        // The engine is built on objects that belong to the server, so the server has to outlive
        // it.
        engine = std::make_unique<AgentEngine>(server.bus(), server.tools(), server.tasks(),
                                               server.settings(), server.permissions());
        engine->setWorkspace(server.workspace());
        server.tasks()->setAgentEngine(engine.get());
        if (openWorkspace)
            started = server.workspace()->open(dir.path()).ok;
        else
            started = true;
        // The server is not started when opening the workspace failed.
        started = started && server.start();
    }
    ~Kit()
    {
        // The task manager holds a plain pointer to the engine. It is cleared first, so the
        // manager, which lives on with the server, is not left pointing at a destroyed object.
        server.tasks()->setAgentEngine(nullptr);
        engine.reset();
    }
};

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// Each case, and each data row, builds a Kit of its own and talks to it over HTTP, so tasks,
// grants and settings do not carry over. The settings variable is process-wide, and every new Kit
// points it at its own file.
class TstLocalApiAgentRoutes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The terminal case runs shell commands. If this check fails in initTestCase, Qt Test runs
        // none of the cases.
        QVERIFY(TestSupport::useBashAsShell());
    }

    void agentTaskRefusals_data()
    {
        QTest::addColumn<bool>("workspace");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("code");
        // Complete in itself, with a plan and a prompt, so in the first row the closed workspace
        // is what gets it refused.
        const QJsonObject scripted{{"provider", "scripted"},
                                   {"plan", QJsonArray{QJsonObject{{"tool", "Read"}}}},
                                   {"prompt", "p"}};
        QTest::newRow("no workspace") << false << scripted << "workspace_required";
        QTest::newRow("scripted without a plan")
            << true << QJsonObject{{"provider", "scripted"}, {"prompt", "p"}} << "plan_required";
        // An empty plan is refused just like an absent one.
        QTest::newRow("scripted with an empty plan")
            << true << QJsonObject{{"provider", "scripted"}, {"plan", QJsonArray()}} << "plan_required";
        QTest::newRow("cloud with an empty prompt")
            << true << QJsonObject{{"provider", "vorlix"}, {"prompt", ""}} << "prompt_required";
        // Refused for its provider, although the prompt is there.
        QTest::newRow("openai") << true << QJsonObject{{"provider", "openai"}, {"prompt", "p"}}
                                << "byok_removed";
    }
    void agentTaskRefusals()
    {
        QFETCH(bool, workspace);
        QFETCH(QJsonObject, body);
        QFETCH(QString, code);
        Kit kit(workspace);
        QVERIFY(kit.started);
        const auto reply = kit.server.send("POST", "/v1/agent/tasks", compact(body));
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.code(), code);
        // A refused request must not leave a task behind, not even a failed one.
        QCOMPARE(kit.server.tasks()->stats().total, 0);
    }

    // Shows that the header, and not the field in the body, makes a request repeatable: the same
    // key gives 202 with a new task first, then 200 with the same id.
    void agentTaskReplays()
    {
        Kit kit;
        QVERIFY(kit.started);
        const QByteArray body = compact({{"provider", "scripted"},
                                         {"plan", QJsonArray{QJsonObject{{"tool", "Read"}}}},
                                         {"prompt", "p"},
                                         {"idempotency_key", "in-the-body"}});
        // Sent as a raw header line, so it has to bring its own line end.
        const QByteArray key = "Idempotency-Key: k-1\r\n";
        const auto first = kit.server.send("POST", "/v1/agent/tasks", body, 5000, key);
        QCOMPARE(first.status, 202);
        // The default is the opposite of the expected value, so a missing field fails. For the
        // replay below, toBool() without an argument does the same, since its default is false.
        QCOMPARE(first.json.value("replayed").toBool(true), false);
        QCOMPARE(first.json.value("type").toString(), QStringLiteral("agent"));
        // The key in the body is kept as ordinary input of the task.
        QCOMPARE(first.json.value("input").toObject().value("idempotency_key").toString(),
                 QStringLiteral("in-the-body"));
        const auto second = kit.server.send("POST", "/v1/agent/tasks", body, 5000, key);
        QCOMPARE(second.status, 200);
        QCOMPARE(second.json.value("replayed").toBool(), true);
        QCOMPARE(second.json.value("id").toString(), first.json.value("id").toString());

        // Without the header the body's key replays nothing.
        const auto third = kit.server.send("POST", "/v1/agent/tasks", body);
        const auto fourth = kit.server.send("POST", "/v1/agent/tasks", body);
        QCOMPARE(third.status, 202);
        QCOMPARE(fourth.status, 202);
        QVERIFY(third.json.value("id").toString() != fourth.json.value("id").toString());
        // Four requests, of which the second was a replay: three tasks.
        QCOMPARE(kit.server.tasks()->stats().total, 3);
    }

    // Goes through the route's checks in turn: without a grant even a valid command gets 403, with
    // one the input is checked, and a good request then becomes a task that is followed to its
    // end.
    void runRoute()
    {
        Kit kit;
        QVERIFY(kit.started);
        const QByteArray echo = compact({{"command", "echo hi"}});
        const auto asked = kit.server.send("POST", "/v1/terminal/run", echo);
        QCOMPARE(asked.status, 403);
        QCOMPARE(asked.code(), QStringLiteral("permission_requires_ask"));

        // Needed for all that follows; without the grant the requests below would not get as far
        // as their own errors.
        QVERIFY(kit.server.permissions()->grant("terminal.execute", "session"));
        const auto noCommand = kit.server.send("POST", "/v1/terminal/run", "{}");
        QCOMPARE(noCommand.status, 400);
        QCOMPARE(noCommand.code(), QStringLiteral("invalid_input"));
        QCOMPARE(noCommand.message(), QStringLiteral("command is required"));
        const auto badEnv = kit.server.send("POST", "/v1/terminal/run",
                                            compact({{"command", "true"},
                                                     {"env", QJsonObject{{"LD_PRELOAD", "x"}}}}));
        QCOMPARE(badEnv.status, 400);
        QCOMPARE(badEnv.message(), QStringLiteral("env may not set LD_PRELOAD"));
        // Valid JSON, but an array: the route wants an object and reports anything else as invalid
        // JSON.
        QCOMPARE(kit.server.send("POST", "/v1/terminal/run", "[1]").code(),
                 QStringLiteral("invalid_json"));

        // Written in lower case here, unlike in the agent case, as HTTP header names do not depend
        // on case.
        const QByteArray key = "idempotency-key: run-1\r\n";
        // A "type" in the body changes nothing.
        const QByteArray body = compact({{"command", "echo hi"}, {"type", "echo"}});
        const auto first = kit.server.send("POST", "/v1/terminal/run", body, 5000, key);
        QCOMPARE(first.status, 202);
        QCOMPARE(first.json.value("type").toString(), QStringLiteral("terminal"));
        QCOMPARE(first.json.value("replayed").toBool(true), false);
        const auto second = kit.server.send("POST", "/v1/terminal/run", body, 5000, key);
        QCOMPARE(second.status, 200);
        QCOMPARE(second.json.value("replayed").toBool(), true);
        const QString id = first.json.value("id").toString();
        QCOMPARE(second.json.value("id").toString(), id);

        // The 202 says that the task was accepted, not that it is done. The macro sends the GET
        // again and again until the status matches or the time is up.
        QTRY_COMPARE_WITH_TIMEOUT(
            kit.server.send("GET", "/v1/tasks/" + id.toUtf8()).json.value("status").toString(),
            QStringLiteral("completed"), kBoundMs);
        // Fetched once more, because the macro keeps no reply to read the result from.
        const auto done = kit.server.send("GET", "/v1/tasks/" + id.toUtf8());
        QCOMPARE(done.json.value("result").toObject().value("stdout").toString(),
                 QStringLiteral("hi\n"));
    }

    void aiConfigRead()
    {
        Kit kit;
        QVERIFY(kit.started);
        const auto reply = kit.server.send("GET", "/v1/ai/config");
        QCOMPARE(reply.status, 200);
        QStringList keys = reply.json.keys();
        keys.sort();
        // The list is exact and sorted, so a key added to or removed from the view has to be
        // changed here as well.
        QCOMPARE(keys, (QStringList{"agent_auto_apply_writes", "agent_permission_mode", "byok",
                                    "byok_allowed", "cloud_api_base_url", "debug_prompt_assembly",
                                    "mode", "provider", "selected_model", "signed_in",
                                    "timeout_ms"}));
        // A search of the whole text also finds the name in nested objects, which the list of
        // top-level keys does not cover.
        QVERIFY(!QJsonDocument(reply.json).toJson().contains("api_key"));
    }

    void aiConfigPatches_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QJsonObject>("patch");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("provider"); // after the call
        // The provider in this patch would be accepted by itself. It must stay "vorlix", as a
        // refused patch changes nothing.
        QTest::newRow("top-level key with a provider")
            << QByteArray("PUT") << QJsonObject{{"api_key", "k"}, {"provider", "scripted"}} << 400
            << "byok_removed" << "vorlix";
        QTest::newRow("openai") << QByteArray("PUT") << QJsonObject{{"provider", "openai"}} << 400
                                << "byok_removed" << "vorlix";
        // Together with the next row this shows that case does not matter: "OPENAI" is refused
        // like "openai", and "Scripted" is stored as "scripted".
        QTest::newRow("OPENAI") << QByteArray("PUT") << QJsonObject{{"provider", "OPENAI"}} << 400
                                << "byok_removed" << "vorlix";
        QTest::newRow("Scripted") << QByteArray("PUT") << QJsonObject{{"provider", "Scripted"}}
                                  << 200 << "" << "scripted";
        QTest::newRow("POST acts as PUT") << QByteArray("POST")
                                          << QJsonObject{{"provider", "scripted"}} << 200 << ""
                                          << "scripted";
        // The bad address is nested deep in the patch, yet it also keeps the valid provider from
        // being applied.
        QTest::newRow("untrusted base URL")
            << QByteArray("PUT")
            << QJsonObject{{"provider", "scripted"},
                           {"byok", QJsonObject{{"openai", QJsonObject{{"base_url", "http://example.com"}}}}}}
            << 400 << "invalid_base_url" << "vorlix";
    }
    void aiConfigPatches()
    {
        QFETCH(QByteArray, method);
        QFETCH(QJsonObject, patch);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, provider);
        Kit kit;
        QVERIFY(kit.started);
        // Confirms the starting value; without it, finding "vorlix" after a refusal would prove
        // nothing.
        QCOMPARE(kit.server.send("GET", "/v1/ai/config").json.value("provider").toString(),
                 QStringLiteral("vorlix"));
        const auto reply = kit.server.send(method, "/v1/ai/config", compact(patch));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.code(), code);
        if (status == 200)
            QCOMPARE(reply.json.value("provider").toString(), provider);
        // Read back with a request of its own, since a reply could echo the patch without anything
        // having been stored.
        QCOMPARE(kit.server.send("GET", "/v1/ai/config").json.value("provider").toString(), provider);
    }

    // Every key of a patch is applied or the patch is refused naming it; none is dropped.
    void aiConfigAppliesEveryKey_data()
    {
        QTest::addColumn<QJsonObject>("patch");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("named"); // in the refusal's message
        QTest::addColumn<QString>("key");   // of the view, read after the call
        QTest::addColumn<QJsonValue>("value");
        // The opposite of the starting value, which the test checks first, so an ignored patch
        // would show.
        QTest::newRow("auto-apply off") << QJsonObject{{"agent_auto_apply_writes", false}} << 200 << ""
                                        << "agent_auto_apply_writes" << QJsonValue(false);
        QTest::newRow("permission mode") << QJsonObject{{"agent_permission_mode", "allow_safe"}} << 200 << ""
                                         << "agent_permission_mode" << QJsonValue("allow_safe");
        QTest::newRow("prompt debugging") << QJsonObject{{"debug_prompt_assembly", true}} << 200 << ""
                                          << "debug_prompt_assembly" << QJsonValue(true);
        // The first key is valid and would turn the setting off. It must still read true
        // afterwards, because the second key is unknown.
        QTest::newRow("unknown key refuses the whole patch")
            << QJsonObject{{"agent_auto_apply_writes", false}, {"auto_apply", false}} << 400 << "auto_apply"
            << "agent_auto_apply_writes" << QJsonValue(true);
        // The refusal names the nested field by its dotted path. The last two columns then check
        // that an unrelated setting kept its value.
        QTest::newRow("unknown provider field")
            << QJsonObject{{"byok", QJsonObject{{"google", QJsonObject{{"base_url", "https://g.example"}}}}}}
            << 400 << "byok.google.base_url" << "agent_auto_apply_writes" << QJsonValue(true);
        // This key reports a state and cannot be set: the view says false and the patch asks for
        // true.
        QTest::newRow("reported key changed") << QJsonObject{{"signed_in", true}} << 400 << "signed_in"
                                              << "signed_in" << QJsonValue(false);
    }
    void aiConfigAppliesEveryKey()
    {
        QFETCH(QJsonObject, patch);
        QFETCH(int, status);
        QFETCH(QString, named);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        Kit kit;
        QVERIFY(kit.started);
        QCOMPARE(kit.server.send("GET", "/v1/ai/config").json.value("agent_auto_apply_writes"), QJsonValue(true));
        const auto reply = kit.server.send("PUT", "/v1/ai/config", compact(patch));
        QCOMPARE(reply.status, status);
        if (status == 400) {
            QCOMPARE(reply.code(), QStringLiteral("unsupported_config_keys"));
            const QString message = reply.json.value("error").toObject().value("message").toString();
            QVERIFY2(message.contains(named), qPrintable(message));
        }
        // Read after accepted and refused patches alike: the new value in the one case, the
        // untouched one in the other.
        QCOMPARE(kit.server.send("GET", "/v1/ai/config").json.value(key), value);
    }

    // A client may send back the view it read, with its one change.
    void aiConfigViewSentBack()
    {
        Kit kit;
        QVERIFY(kit.started);
        // The view includes keys such as "signed_in" that a patch may not change. They pass here
        // because they come back with the values they were read with.
        QJsonObject view = kit.server.send("GET", "/v1/ai/config").json;
        view.insert("agent_auto_apply_writes", false);
        const auto reply = kit.server.send("PUT", "/v1/ai/config", compact(view));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.value("agent_auto_apply_writes"), QJsonValue(false));
    }

    // Stores a key and checks that the API admits to having one without giving it out, neither in
    // the reply to the patch nor in a later read.
    void aiConfigKeyIsNeverSent()
    {
        Kit kit;
        QVERIFY(kit.started);
        const QByteArray secret = "sk-test-secret-7741";
        const auto reply = kit.server.send(
            "PUT", "/v1/ai/config",
            compact({{"byok", QJsonObject{{"openai", QJsonObject{{"enabled", true},
                                                                 {"api_key", QString::fromUtf8(secret)}}}}}}));
        QCOMPARE(reply.status, 200);
        // Proves that the key was taken in; otherwise its absence from the replies would mean
        // nothing.
        QCOMPARE(reply.json.value("byok").toObject().value("openai").toObject().value("has_key").toBool(),
                 true);
        QVERIFY(!QJsonDocument(reply.json).toJson().contains(secret));
        QVERIFY(!QJsonDocument(kit.server.send("GET", "/v1/ai/config").json).toJson().contains(secret));
    }

    void aiConfigWrongMethods_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("HEAD") << QByteArray("HEAD");
        QTest::newRow("DELETE") << QByteArray("DELETE");
    }
    void aiConfigWrongMethods()
    {
        QFETCH(QByteArray, method);
        Kit kit;
        QVERIFY(kit.started);
        // Written by hand so that the status line can be checked as sent. The request carries the
        // valid token, which leaves the method as the reason for the refusal, and the empty line
        // ends the headers.
        const auto raw = kit.server.raw(method + " /v1/ai/config HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Authorization: Bearer " + kit.server.token().toUtf8()
                                        + "\r\n\r\n");
        QVERIFY2(raw.bytes.startsWith("HTTP/1.1 405 Method Not Allowed\r\n"), raw.bytes.constData());
        // Expected in the bytes of both replies, the one to HEAD included.
        QVERIFY(raw.bytes.contains("Use GET or PUT"));
    }
};

QTEST_GUILESS_MAIN(TstLocalApiAgentRoutes)
#include "tst_localapi_agent_routes.moc"
