#include "EngineTestKit.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/ContextWatcher.h"
#include "core/EventTypes.h"
#include "model/AgentV1ModelProvider.h"
#include "settings/PrefRuntime.h"

#include "fakes/FakeModelProvider.h"
#include "support/AgentEngineTestAccess.h"

#include <QSignalSpy>
#include <QTest>

using Access = AgentEngineTestAccess;

class EngineStartTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        AgentModeStore::instance()->clearAll();
        AgentCheckpointStore::instance()->reset();
    }

    void validateInput_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("code");
        const QString url = QStringLiteral("http://127.0.0.1:9");
        QTest::newRow("openai") << QJsonObject{{"provider", " OpenAI "}, {"prompt", "x"}} << true
                                << url << "byok_removed";
        QTest::newRow("scripted without plan")
            << QJsonObject{{"provider", "Scripted"}, {"plan", QJsonArray()}} << true << url
            << "plan_required";
        QTest::newRow("scripted signed out")
            << EngineKit::scriptedInput() << false << url << "";
        QTest::newRow("blank cloud prompt")
            << QJsonObject{{"provider", "vorlix"}, {"prompt", "  "}} << true << url
            << "prompt_required";
        QTest::newRow("no token") << QJsonObject{{"provider", "vorlix"}, {"prompt", "x"}} << false
                                  << url << "auth_required";
        QTest::newRow("untrusted url") << QJsonObject{{"provider", "vorlix"}, {"prompt", "x"}}
                                       << true << "http://192.0.2.1" << "cloud_api_required";
        QTest::newRow("cloud ok") << QJsonObject{{"provider", "vorlix"}, {"prompt", "x"}} << true
                                  << url << "";
        QTest::newRow("conversation ../x")
            << QJsonObject{{"provider", "vorlix"}, {"prompt", "x"}, {"conversation_id", "../x"}}
            << true << url << "invalid_input";
        QTest::newRow("conversation a b")
            << QJsonObject{{"provider", "vorlix"}, {"prompt", "x"}, {"conversation_id", "a b"}}
            << true << url << "invalid_input";
        QTest::newRow("conversation ..")
            << QJsonObject{{"provider", "scripted"}, {"conversation_id", ".."}} << true << url
            << "invalid_input";
        QTest::newRow("conversation uuid")
            << QJsonObject{{"provider", "vorlix"},
                           {"prompt", "x"},
                           {"conversation_id", " 3f2b8c1e-9a4d-4e2f-8b7a-1c2d3e4f5a6b "}}
            << true << url << "";
    }
    void validateInput()
    {
        QFETCH(QJsonObject, input);
        QFETCH(bool, signedIn);
        QFETCH(QString, baseUrl);
        QFETCH(QString, code);
        EngineKit kit;
        if (!signedIn)
            kit.settings->clearSession();
        kit.settings->setApiBaseUrl(baseUrl);
        QString gotCode, gotMessage;
        const bool ok = kit.engine->validateInput(input, &gotCode, &gotMessage);
        QCOMPARE(ok, code.isEmpty());
        QCOMPARE(gotCode, code);
        if (!ok)
            QVERIFY(!gotMessage.isEmpty());
        if (code == QLatin1String("cloud_api_required"))
            QCOMPARE(gotMessage, QStringLiteral(
                "Cloud API base URL must use https:// or a loopback http:// address"));
    }

    void effectiveProviderName()
    {
        EngineKit kit;
        kit.settings->setAiProvider(QStringLiteral("vorlix"));
        kit.settings->setAgentProtocol(QStringLiteral("dudi_r"));
        QCOMPARE(kit.engine->effectiveProviderName({}), QStringLiteral("dudi_r"));
        kit.settings->setAgentProtocol(QStringLiteral("path_a"));
        QCOMPARE(kit.engine->effectiveProviderName({}), QStringLiteral("vorlix"));
        QCOMPARE(kit.engine->effectiveProviderName({{"provider", " SCRIPTED "}}),
                 QStringLiteral("scripted"));
        AgentEngine bare(nullptr, nullptr, nullptr, nullptr, nullptr);
        QCOMPARE(bare.effectiveProviderName({}), QStringLiteral("vorlix"));
    }

    void providerByName()
    {
        AgentEngine engine(nullptr, nullptr, nullptr, nullptr, nullptr);
        IModelProvider *cloud = engine.cloudProvider();
        QVERIFY(cloud);
        QCOMPARE(engine.providerByName("vorlix"), cloud);
        QCOMPARE(engine.providerByName("dudi_r"), cloud);
        for (const char *name : {"Vorlix", "scripted", "openai", ""}) {
            QVERIFY(engine.providerByName(QString::fromLatin1(name)) != cloud);
            QVERIFY(engine.providerByName(QString::fromLatin1(name)));
        }
    }

    void clampToolThreads()
    {
        QCOMPARE(AgentEngine::clampToolThreads(0), 1);
        QCOMPARE(AgentEngine::clampToolThreads(4), 4);
        QCOMPARE(AgentEngine::clampToolThreads(32), 8);
    }

    void inputMapping_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<int>("maxSteps");
        QTest::addColumn<bool>("fast");
        QTest::addColumn<QString>("wireModel");
        QTest::addColumn<QString>("selectedModel");
        QTest::newRow("max 0") << QJsonObject{{"max_iterations", 0}, {"model", "m"}} << 1 << true
                               << "m" << "m";
        QTest::newRow("max string") << QJsonObject{{"max_iterations", "100"}, {"model", "m"}}
                                    << 512 << true << "m" << "m";
        QTest::newRow("max missing, fast false")
            << QJsonObject{{"fast", false}, {"model", "m"}} << 512 << false << "m" << "m";
        QTest::newRow("model") << QJsonObject{{"model", " m1 "}} << 512 << true << "m1" << "m1";
        QTest::newRow("wire model")
            << QJsonObject{{"model", "m1"}, {"wire_model", "w1"}} << 512 << true << "w1" << "m1";
        QTest::newRow("selected model")
            << QJsonObject{{"model", "m1"}, {"selected_model", "s"}} << 512 << true << "m1"
            << "s";
    }
    void inputMapping()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(int, maxSteps);
        QFETCH(bool, fast);
        QFETCH(QString, wireModel);
        QFETCH(QString, selectedModel);
        EngineKit kit;
        QJsonObject input = EngineKit::scriptedInput();
        for (auto it = extra.begin(); it != extra.end(); ++it)
            input.insert(it.key(), it.value());
        kit.engine->start(QStringLiteral("t1"), input);
        const auto run = Access::run(*kit.engine, QStringLiteral("t1"));
        QCOMPARE(run.maxSteps, maxSteps);
        QCOMPARE(run.fast, fast);
        QCOMPARE(run.wireModel, wireModel);
        QCOMPARE(run.selectedModel, selectedModel);
        QCOMPARE(run.phase, int(AgentEngine::ReadyForModel));
    }

    void allowedToolsAndMode()
    {
        EngineKit kit;
        QJsonObject input = EngineKit::scriptedInput();
        input["conversation_id"] = "c1";
        input["mode"] = " ask ";
        input["model"] = "claude";
        kit.engine->start(QStringLiteral("t1"), input);
        QCOMPARE(AgentModeStore::instance()->mode("c1"), QStringLiteral("ask"));
        QCOMPARE(Access::run(*kit.engine, "t1").allowedTools,
                 AgentEngine::modeAllowedTools(QStringLiteral("ask")));

        // Non-strings stay as empty names; the list still goes through the edit surface.
        input = EngineKit::scriptedInput();
        input["allowed_tools"] = QJsonArray{"Read", 5, "ApplyPatch", "Write"};
        input["model"] = "claude";
        kit.engine->start(QStringLiteral("t2"), input);
        QCOMPARE(Access::run(*kit.engine, "t2").allowedTools,
                 (QStringList{"Read", "", "Write"}));

        // No conversation: the agent list, adjusted to a GPT-5 model.
        input = EngineKit::scriptedInput();
        input["model"] = "openai/gpt_5";
        kit.engine->start(QStringLiteral("t3"), input);
        const QStringList tools = Access::run(*kit.engine, "t3").allowedTools;
        QVERIFY(tools.contains("ApplyPatch"));
        QVERIFY(!tools.contains("Write"));
        QVERIFY(!tools.contains("StrReplace"));
        QCOMPARE(tools.size(), 23);
    }

    void resumeContext_data()
    {
        QTest::addColumn<bool>("subagent");
        QTest::addColumn<QString>("parentConversation");
        QTest::addColumn<bool>("expectBlock");
        QTest::newRow("sibling subagent") << true << "parent-c" << true;
        QTest::newRow("foreign conversation") << true << "other-c" << false;
        QTest::newRow("not a subagent") << false << "parent-c" << false;
    }
    void resumeContext()
    {
        QFETCH(bool, subagent);
        QFETCH(QString, parentConversation);
        QFETCH(bool, expectBlock);
        EngineKit kit;
        auto *fake = new FakeModelProvider;
        QString longText = QString(11999, QLatin1Char('a')) + QString::fromUtf16(u"\U0001F600") + "tail";
        fake->responses.append(FakeModelProvider::finalAnswer(longText));
        Access::setScriptedProvider(*kit.engine, std::unique_ptr<IModelProvider>(fake));
        QJsonObject first = EngineKit::scriptedInput();
        first["is_subagent"] = subagent;
        first["parent_conversation_id"] = parentConversation;
        const TaskCreateResult created = kit.tasks->createTask({"agent", first, {}, {}});
        QVERIFY(created.ok);
        const QString firstId = created.task.id;
        QTRY_COMPARE(kit.tasks->getTask(firstId).task.status, TaskStatus::Completed);

        QJsonObject second = EngineKit::scriptedInput();
        second["conversation_id"] = "child-c";
        second["parent_conversation_id"] = "parent-c";
        second["resume_agent_id"] = firstId;
        kit.engine->start(QStringLiteral("t2"), second);
        const QString block = Access::run(*kit.engine, "t2").resumeContext;
        QCOMPARE(!block.isEmpty(), expectBlock);
        if (expectBlock) {
            // The cut never splits the pair that straddles position 12000.
            QVERIFY(block.contains(QString(11999, QLatin1Char('a')) + "\n</prior_agent_transcript>"));
            QVERIFY(block.startsWith(QStringLiteral("<prior_agent_transcript agent_id=\"%1\" "
                                                    "status=\"completed\">").arg(firstId)));
        }
    }

    void cutUtf16()
    {
        const QString pair = QString::fromUtf16(u"\U0001F600");
        QCOMPARE(AgentEngine::cutUtf16(QString(11999, 'a') + pair, 12000).size(), 11999);
        QCOMPARE(AgentEngine::cutUtf16(QStringLiteral("abc"), 2), QStringLiteral("ab"));
        QCOMPARE(AgentEngine::cutUtf16(QStringLiteral("abc"), 5), QStringLiteral("abc"));
    }

    void secondStartAndLimit()
    {
        EngineKit kit;
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        // Preparing: a second start is ignored and counts toward the limit.
        Access::markPreparing(*kit.engine, QStringLiteral("p1"));
        QCOMPARE(kit.engine->activeRunCount(), 1);
        kit.engine->start(QStringLiteral("p1"), EngineKit::scriptedInput());
        QCOMPARE(finished.count(), 0);
        QVERIFY(!Access::hasRun(*kit.engine, "p1"));

        for (int i = 0; i < 7; ++i)
            kit.engine->start(QStringLiteral("r%1").arg(i), EngineKit::scriptedInput());
        QCOMPARE(kit.engine->activeRunCount(), 8);
        kit.engine->start(QStringLiteral("ninth"), EngineKit::scriptedInput());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("ninth"));
        QCOMPARE(finished.at(0).at(3).toString(),
                 QStringLiteral("Too many agents running at once (max 8)"));
        QCOMPARE(kit.engine->activeRunCount(), 8);

        // Committed: the second start ends the first run.
        kit.engine->start(QStringLiteral("r0"), EngineKit::scriptedInput());
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.at(1).at(2).toJsonObject().value("error_code").toString(),
                 QStringLiteral("agent_already_running"));
        QVERIFY(!Access::hasRun(*kit.engine, "r0"));
    }

    void grants_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("count");
        QTest::newRow("allow_all") << "allow_all" << 6;
        QTest::newRow("allow_safe") << "allow_safe" << 2;
        QTest::newRow("ask") << "ask" << 0;
    }
    void grants()
    {
        QFETCH(QString, mode);
        QFETCH(int, count);
        EngineKit kit;
        kit.settings->setAgentPermissionMode(mode);
        const int before = grantedCount(*kit.permissions);
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        const int network = PrefRuntime::shouldAutoAllowNetwork() && count > 0 ? 1 : 0;
        const int deletion = mode == "allow_all" && !PrefRuntime::fileDeletionProtection() ? 1 : 0;
        QCOMPARE(grantedCount(*kit.permissions) - before, count + network + deletion);
    }

    void switchingToAskRevokesOwnGrants()
    {
        EngineKit kit;
        // A grant made before the run is not the engine's to take back.
        QVERIFY(kit.permissions->grant(QStringLiteral("git.push"), QStringLiteral("session")));
        kit.settings->setAgentPermissionMode(QStringLiteral("allow_all"));
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        QVERIFY(isGranted(*kit.permissions, "fs.write"));
        kit.settings->setAgentPermissionMode(QStringLiteral("ask"));
        QVERIFY(!isGranted(*kit.permissions, "fs.write"));
        QVERIFY(!isGranted(*kit.permissions, "fs.read"));
        QVERIFY(isGranted(*kit.permissions, "git.push"));
    }

    void setWorkspaceNull()
    {
        AgentEngine engine(nullptr, nullptr, nullptr, nullptr, nullptr);
        AgentModeStore::instance()->setWorkspaceRoot(QStringLiteral("/somewhere"));
        engine.setWorkspace(nullptr);
        QVERIFY(!AgentModeStore::instance()->debugLogPath("c1").startsWith("/somewhere"));
        QVERIFY(Access::contextWatcher(engine));
    }

    void contextChangesAreDebounced()
    {
        EngineKit kit;
        ContextWatcher *watcher = Access::contextWatcher(*kit.engine);
        QVERIFY(watcher);
        emit watcher->contextChanged(QStringLiteral("/w/a.md"));
        QTest::qWait(100);
        emit watcher->contextChanged(QStringLiteral("/w/b.md"));
        QTRY_COMPARE(kit.ofType(EventTypes::AgentContextChanged).size(), 1);
        QTest::qWait(200);
        const QList<BusEvent> changed = kit.ofType(EventTypes::AgentContextChanged);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().payload.value("path").toString(), QStringLiteral("/w/b.md"));
        QVERIFY(changed.first().taskId.isEmpty());
    }

private:
    static bool isGranted(const PermissionEngine &permissions, const char *id)
    {
        return permissions.check(QString::fromLatin1(id)).reason
            == QLatin1String("allowed_by_grant");
    }
    static int grantedCount(const PermissionEngine &permissions)
    {
        int n = 0;
        for (const QJsonValue &v : permissions.snapshot())
            n += v.toObject().value("session_grant").toBool() ? 1 : 0;
        return n;
    }
};

QTEST_GUILESS_MAIN(EngineStartTest)
#include "tst_enginestart.moc"
