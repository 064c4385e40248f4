/*
 * Checks how an agent run begins in AgentEngine: validating the input, choosing provider, model
 * and tools, granting permissions, running the start hooks, resuming from an earlier result and
 * holding to the limit on active runs. Most tests build an EngineKit, call start() and then read
 * the run through Access, or follow the finished signal, the bus events and the requests a fake
 * model received. A scripted run is committed before start() returns, so its fields can be read at
 * once; a cloud run is first prepared in the background, so those tests wait on the event loop.
 * The mode and checkpoint stores are shared by the whole process and are emptied before each test.
 */
#include "EngineTestKit.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/ContextWatcher.h"
#include "core/EventTypes.h"
#include "model/AgentV1ModelProvider.h"
#include "sessions/ConversationStore.h"
#include "settings/PrefRuntime.h"

#include "fakes/FakeModelProvider.h"
#include "support/AgentEngineTestAccess.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using Access = AgentEngineTestAccess;

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Helpers therefore belong in the plain private section at the end, where they are not
// picked up as tests.
class EngineStartTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and again before every data row. Both stores
    // outlive the kit, so a mode saved for "c1" by one test would otherwise still be there for the
    // next.
    void init()
    {
        AgentModeStore::instance()->clearAll();
        AgentCheckpointStore::instance()->reset();
    }

    // An empty code means the input must be accepted. Each refused row is meant to fail for one
    // reason, so the columns it is not about hold values that pass elsewhere in the table.
    void validateInput_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("code");
        // Plain http is accepted here because the host is loopback, so the rows using this address
        // are decided by their input or session alone.
        const QString url = QStringLiteral("http://127.0.0.1:9");
        QTest::newRow("openai") << QJsonObject{{"provider", " OpenAI "}, {"prompt", "x"}} << true
                                << url << "byok_removed";
        // An empty plan array counts as no plan. The capital in "Scripted" also shows that the
        // provider name is matched without regard to case.
        QTest::newRow("scripted without plan")
            << QJsonObject{{"provider", "Scripted"}, {"plan", QJsonArray()}} << true << url
            << "plan_required";
        // A scripted run needs no session, while the same signed-out state makes a cloud run fail
        // with auth_required below.
        QTest::newRow("scripted signed out")
            << EngineKit::scriptedInput() << false << url << "";
        // Two spaces are not a prompt: the text is judged after trimming.
        QTest::newRow("blank cloud prompt")
            << QJsonObject{{"provider", "vorlix"}, {"prompt", "  "}} << true << url
            << "prompt_required";
        QTest::newRow("no token") << QJsonObject{{"provider", "vorlix"}, {"prompt", "x"}} << false
                                  << url << "auth_required";
        // The host is not loopback, so plain http is refused even though the user is signed in and
        // the prompt is valid.
        QTest::newRow("untrusted url") << QJsonObject{{"provider", "vorlix"}, {"prompt", "x"}}
                                       << true << "http://192.0.2.1" << "cloud_api_required";
        // A blank custom address reads as the built-in https one.
        QTest::newRow("blank url") << QJsonObject{{"provider", "vorlix"}, {"prompt", "x"}} << true
                                   << "  " << "";
        QTest::newRow("cloud ok") << QJsonObject{{"provider", "vorlix"}, {"prompt", "x"}} << true
                                  << url << "";
        // This id and the next two hold path parts or an inner space, and each must be refused as
        // invalid_input.
        QTest::newRow("conversation ../x")
            << QJsonObject{{"provider", "vorlix"}, {"prompt", "x"}, {"conversation_id", "../x"}}
            << true << url << "invalid_input";
        QTest::newRow("conversation a b")
            << QJsonObject{{"provider", "vorlix"}, {"prompt", "x"}, {"conversation_id", "a b"}}
            << true << url << "invalid_input";
        // This scripted input has no plan either, yet the expected code is invalid_input, so the
        // conversation id has to be checked before the plan.
        QTest::newRow("conversation ..")
            << QJsonObject{{"provider", "scripted"}, {"conversation_id", ".."}} << true << url
            << "invalid_input";
        // Spaces around an id are tolerated, unlike the space inside "a b" above.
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
        // The kit starts with a session, so only the signed-out rows have to change anything.
        if (!signedIn)
            kit.settings->clearSession();
        kit.settings->setApiBaseUrl(baseUrl);
        QString gotCode, gotMessage;
        const bool ok = kit.engine->validateInput(input, &gotCode, &gotMessage);
        // The return value and the code must agree: true comes with an empty code, false with a
        // code and, as checked below, a message that is not empty.
        QCOMPARE(ok, code.isEmpty());
        QCOMPARE(gotCode, code);
        if (!ok)
            QVERIFY(!gotMessage.isEmpty());
        if (code == QLatin1String("cloud_api_required"))
            QCOMPARE(gotMessage, QStringLiteral(
                "Cloud API base URL must use https:// or a loopback http:// address"));
    }

    // Covers the order in which the provider name is settled: the input first, then the protocol
    // setting, then the provider setting, then a built-in default.
    void effectiveProviderName()
    {
        EngineKit kit;
        kit.settings->setAiProvider(QStringLiteral("vorlix"));
        kit.settings->setAgentProtocol(QStringLiteral("dudi_r"));
        // The input names no provider, so the protocol "dudi_r" overrides the "vorlix" setting.
        // With "path_a" the protocol has no say and the setting is used.
        QCOMPARE(kit.engine->effectiveProviderName({}), QStringLiteral("dudi_r"));
        kit.settings->setAgentProtocol(QStringLiteral("path_a"));
        QCOMPARE(kit.engine->effectiveProviderName({}), QStringLiteral("vorlix"));
        // A provider in the input beats the settings, and it is trimmed and lower-cased before it
        // is returned.
        QCOMPARE(kit.engine->effectiveProviderName({{"provider", " SCRIPTED "}}),
                 QStringLiteral("scripted"));
        // Without a settings object the engine must still answer, so the default name is returned
        // instead of a null pointer being read.
        AgentEngine bare(nullptr, nullptr, nullptr, nullptr, nullptr);
        QCOMPARE(bare.effectiveProviderName({}), QStringLiteral("vorlix"));
    }

    // The lookup is an exact match: "vorlix" and "dudi_r" share the cloud provider, but "Vorlix"
    // does not find it. Callers should pass a name already normalised, as effectiveProviderName()
    // returns it.
    void providerByName()
    {
        AgentEngine engine(nullptr, nullptr, nullptr, nullptr, nullptr);
        IModelProvider *cloud = engine.cloudProvider();
        QVERIFY(cloud);
        QCOMPARE(engine.providerByName("vorlix"), cloud);
        QCOMPARE(engine.providerByName("dudi_r"), cloud);
        // Unknown and empty names still give a provider that is not null and not the cloud one.
        for (const char *name : {"Vorlix", "scripted", "openai", ""}) {
            QVERIFY(engine.providerByName(QString::fromLatin1(name)) != cloud);
            QVERIFY(engine.providerByName(QString::fromLatin1(name)));
        }
    }

    // The thread count is held between 1 and 8: 0 rises to 1, 4 stays as it is and 32 drops to 8.
    void clampToolThreads()
    {
        QCOMPARE(AgentEngine::clampToolThreads(0), 1);
        QCOMPARE(AgentEngine::clampToolThreads(4), 4);
        QCOMPARE(AgentEngine::clampToolThreads(32), 8);
    }

    // Each row lays "extra" over the scripted input and sets "prefs" before the start. wireModel
    // and selectedModel are separate columns because a model taken from preferences fills only the
    // first.
    void inputMapping_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<int>("maxSteps");
        QTest::addColumn<bool>("fast");
        QTest::addColumn<QString>("wireModel");
        QTest::addColumn<QString>("selectedModel");
        QTest::addColumn<QJsonObject>("prefs");
        const QJsonObject cloudDefault{{"default_agent_environment", "cloud"},
                                       {"cloud_default_model", "c1"},
                                       {"subagent_model", "s1"}};
        // Zero is a valid number and is raised to 1; it does not fall back to the default of 512.
        QTest::newRow("max 0") << QJsonObject{{"max_iterations", 0}, {"model", "m"}} << 1 << true
                               << "m" << "m" << QJsonObject();
        // The string "100" is not a JSON number, so it is treated like a missing value and gives
        // 512, not 100.
        QTest::newRow("max string") << QJsonObject{{"max_iterations", "100"}, {"model", "m"}}
                                    << 512 << true << "m" << "m" << QJsonObject();
        QTest::newRow("max missing, fast false")
            << QJsonObject{{"fast", false}, {"model", "m"}} << 512 << false << "m" << "m"
            << QJsonObject();
        QTest::newRow("model") << QJsonObject{{"model", " m1 "}} << 512 << true << "m1" << "m1"
                               << QJsonObject();
        // An explicit wire_model replaces only what is sent, so the selection stays "m1". The next
        // row is the reverse: selected_model changes the selection and leaves the wire model at
        // "m1".
        QTest::newRow("wire model")
            << QJsonObject{{"model", "m1"}, {"wire_model", "w1"}} << 512 << true << "w1" << "m1"
            << QJsonObject();
        QTest::newRow("selected model")
            << QJsonObject{{"model", "m1"}, {"selected_model", "s"}} << 512 << true << "m1"
            << "s" << QJsonObject();
        // A subagent takes its own preference and never the cloud default.
        QTest::newRow("subagent model") << QJsonObject{{"is_subagent", true}} << 512 << true
                                        << "s1" << "" << cloudDefault;
        // A subagent_type is enough to go without is_subagent. With no subagent_model preference
        // set, the expected wire model is "c1".
        QTest::newRow("subagent type, no preference")
            << QJsonObject{{"subagent_type", "explore"}} << 512 << true << "c1" << ""
            << QJsonObject{{"default_agent_environment", "cloud"}, {"cloud_default_model", "c1"}};
        // The same preferences as in the subagent row, but this run is not a subagent, so "s1" is
        // passed over and "c1" is used.
        QTest::newRow("cloud default") << QJsonObject{} << 512 << true << "c1" << ""
                                       << cloudDefault;
        // With neither a model in the input nor a preference, the wire model ends as "auto" and
        // the selection stays empty.
        QTest::newRow("ai model") << QJsonObject{} << 512 << true << "auto" << ""
                                  << QJsonObject();
    }
    void inputMapping()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(int, maxSteps);
        QFETCH(bool, fast);
        QFETCH(QString, wireModel);
        QFETCH(QString, selectedModel);
        QFETCH(QJsonObject, prefs);
        EngineKit kit;
        // The preferences must be in place before start(), because the run takes its model from
        // them at that moment and is read straight afterwards.
        for (auto it = prefs.begin(); it != prefs.end(); ++it)
            kit.settings->setPreference(it.key(), it.value().toVariant());
        QJsonObject input = EngineKit::scriptedInput();
        for (auto it = extra.begin(); it != extra.end(); ++it)
            input.insert(it.key(), it.value());
        kit.engine->start(QStringLiteral("t1"), input);
        const auto run = Access::run(*kit.engine, QStringLiteral("t1"));
        QCOMPARE(run.maxSteps, maxSteps);
        QCOMPARE(run.fast, fast);
        QCOMPARE(run.wireModel, wireModel);
        QCOMPARE(run.selectedModel, selectedModel);
        // No event loop has run since start(), so this also proves that a scripted run is fully
        // set up by the time the call returns.
        QCOMPARE(run.phase, int(AgentEngine::ReadyForModel));
    }

    // Follows the tool list of a run from three sources: the mode, an explicit allowed_tools
    // array, and the default agent list when neither is given. The model name then decides which
    // editing tools remain.
    void allowedToolsAndMode()
    {
        EngineKit kit;
        QJsonObject input = EngineKit::scriptedInput();
        input["conversation_id"] = "c1";
        input["mode"] = " ask ";
        input["model"] = "claude";
        kit.engine->start(QStringLiteral("t1"), input);
        // The mode is trimmed and saved under the conversation id, so it outlasts this run in the
        // shared store.
        QCOMPARE(AgentModeStore::instance()->mode("c1"), QStringLiteral("ask"));
        QCOMPARE(Access::run(*kit.engine, "t1").allowedTools,
                 AgentEngine::modeAllowedTools(QStringLiteral("ask")));

        // Non-strings stay as empty names; the list still goes through the edit surface.
        input = EngineKit::scriptedInput();
        // For "claude" the list loses ApplyPatch and keeps Write, while the number 5 becomes an
        // empty name. Four entries go in and three come out: "Read", "" and "Write".
        input["allowed_tools"] = QJsonArray{"Read", 5, "ApplyPatch", "Write"};
        input["model"] = "claude";
        kit.engine->start(QStringLiteral("t2"), input);
        QCOMPARE(Access::run(*kit.engine, "t2").allowedTools,
                 (QStringList{"Read", "", "Write"}));

        // No conversation: the agent list, adjusted to a GPT-5 model.
        input = EngineKit::scriptedInput();
        // The vendor prefix and the underscore must not hide the model family. The result is the
        // mirror of the "claude" case: ApplyPatch stays, Write and StrReplace go.
        input["model"] = "openai/gpt_5";
        kit.engine->start(QStringLiteral("t3"), input);
        const QStringList tools = Access::run(*kit.engine, "t3").allowedTools;
        QVERIFY(tools.contains("ApplyPatch"));
        QVERIFY(!tools.contains("Write"));
        QVERIFY(!tools.contains("StrReplace"));
        // This pins the exact size of the list, so adding or removing a default agent tool means
        // changing the number here as well.
        QCOMPARE(tools.size(), 24);

        // SendToAgent's message reaches no agent: it is not offered, unless it is all there is
        // (an empty list would offer every tool).
        input = EngineKit::scriptedInput();
        // The lower-case spelling is deliberate test input: the filter has to drop "sendtoagent"
        // whatever its case.
        input["allowed_tools"] = QJsonArray{"Read", "sendtoagent", "Shell"};
        kit.engine->start(QStringLiteral("t4"), input);
        QCOMPARE(Access::run(*kit.engine, "t4").allowedTools, (QStringList{"Read", "Shell"}));
        input["allowed_tools"] = QJsonArray{"SendToAgent"};
        kit.engine->start(QStringLiteral("t5"), input);
        QCOMPARE(Access::run(*kit.engine, "t5").allowedTools, QStringList{"SendToAgent"});
    }

    // The second run always has "parent-c" as its parent. A block is expected only when the
    // earlier task was a subagent under that same parent.
    void resumeContext_data()
    {
        QTest::addColumn<bool>("subagent");
        QTest::addColumn<QString>("parentConversation");
        QTest::addColumn<bool>("expectBlock");
        QTest::newRow("sibling subagent") << true << "parent-c" << true;
        QTest::newRow("foreign conversation") << true << "other-c" << false;
        QTest::newRow("not a subagent") << false << "parent-c" << false;
    }
    // Runs one task to completion, then starts a second that names it in resume_agent_id, and
    // checks whether the first answer is carried over and where it is cut.
    void resumeContext()
    {
        QFETCH(bool, subagent);
        QFETCH(QString, parentConversation);
        QFETCH(bool, expectBlock);
        EngineKit kit;
        FakeModelProvider *fake = installFake(kit);
        // The emoji takes two UTF-16 units, at indexes 11999 and 12000. A plain cut to 12000 units
        // would keep only its first half, so the text has to stop at 11999.
        QString longText = QString(11999, QLatin1Char('a')) + QString::fromUtf16(u"\U0001F600") + "tail";
        fake->responses.append(FakeModelProvider::finalAnswer(longText));
        QJsonObject first = EngineKit::scriptedInput();
        first["is_subagent"] = subagent;
        first["parent_conversation_id"] = parentConversation;
        // The first run goes through the task list and not straight to the engine, because the
        // second run finds the earlier result by its task id.
        const TaskCreateResult created = kit.tasks->createTask({"agent", first, {}, {}});
        QVERIFY(created.ok);
        const QString firstId = created.task.id;
        // This wait is needed: the result to resume from exists only once the task has completed.
        QTRY_COMPARE(kit.tasks->getTask(firstId).task.status, TaskStatus::Completed);

        QJsonObject second = EngineKit::scriptedInput();
        second["conversation_id"] = "child-c";
        second["parent_conversation_id"] = "parent-c";
        second["resume_agent_id"] = firstId;
        kit.engine->start(QStringLiteral("t2"), second);
        const QString block = Access::run(*kit.engine, "t2").resumeContext;
        // When the earlier task does not qualify, the second run still starts; it simply has an
        // empty block.
        QCOMPARE(!block.isEmpty(), expectBlock);
        if (expectBlock) {
            // The cut never splits the pair that straddles position 12000.
            QVERIFY(block.contains(QString(11999, QLatin1Char('a')) + "\n</prior_agent_transcript>"));
            QVERIFY(block.startsWith(QStringLiteral("<prior_agent_transcript agent_id=\"%1\" "
                                                    "status=\"completed\">").arg(firstId)));
        }
    }

    // An empty "final" counts as absent, so the second row falls through to "T". Each row also
    // holds the lower-ranked keys that must lose, where there are any.
    void resumeResultKey_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("final first")
            << QJsonObject{{"final", "F"}, {"final_text", "T"}, {"content", "C"}} << "F";
        QTest::newRow("then final_text")
            << QJsonObject{{"final", ""}, {"final_text", "T"}, {"content", "C"}} << "T";
        QTest::newRow("then content") << QJsonObject{{"content", "C"}} << "C";
    }
    // The resumed block reads "final", then "final_text", then "content".
    void resumeResultKey()
    {
        QFETCH(QJsonObject, result);
        QFETCH(QString, text);
        EngineKit kit;
        FakeModelProvider *fake = installFake(kit);
        // The fake holds its answer back, so the run stays open and the test can report a result
        // of its own choosing.
        fake->deferred = true;
        QJsonObject first = EngineKit::scriptedInput();
        first["is_subagent"] = true;
        first["parent_conversation_id"] = "parent-c";
        const TaskCreateResult created = kit.tasks->createTask({"agent", first, {}, {}});
        QVERIFY(created.ok);
        // The model must have been asked before the result is reported by hand, so that the task
        // is truly running when it settles.
        QTRY_COMPARE(fake->requests.size(), 1);
        // The task settles with this result, as if the run had reported it.
        emit kit.engine->finished(created.task.id, true, result, QString());
        QTRY_COMPARE(kit.tasks->getTask(created.task.id).task.status, TaskStatus::Completed);

        QJsonObject second = EngineKit::scriptedInput();
        second["parent_conversation_id"] = "parent-c";
        second["resume_agent_id"] = created.task.id;
        kit.engine->start(QStringLiteral("t2"), second);
        const QString block = Access::run(*kit.engine, "t2").resumeContext;
        // Matching from the end of the fixed instruction to the closing tag proves that the chosen
        // text stands alone, with nothing from the other keys beside it.
        QVERIFY2(block.endsWith(QStringLiteral("needed.\n%1\n</prior_agent_transcript>").arg(text)),
                 qPrintable(block));
    }

    void cutUtf16()
    {
        const QString pair = QString::fromUtf16(u"\U0001F600");
        // The input is 12001 units long and the limit falls inside the pair, so one unit more is
        // given up and 11999 remain.
        QCOMPARE(AgentEngine::cutUtf16(QString(11999, 'a') + pair, 12000).size(), 11999);
        QCOMPARE(AgentEngine::cutUtf16(QStringLiteral("abc"), 2), QStringLiteral("ab"));
        // A limit beyond the end returns the text unchanged, without padding.
        QCOMPARE(AgentEngine::cutUtf16(QStringLiteral("abc"), 5), QStringLiteral("abc"));
    }

    // Compares a second start in the two states a run can be in, and checks that runs in both
    // states fill the same eight places.
    void secondStartAndLimit()
    {
        EngineKit kit;
        // The signal carries the task id, a success flag, the result object and the error text;
        // the tests read them as arguments 0 to 3.
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        // Preparing: a second start is ignored and counts toward the limit.
        Access::markPreparing(*kit.engine, QStringLiteral("p1"));
        QCOMPARE(kit.engine->activeRunCount(), 1);
        kit.engine->start(QStringLiteral("p1"), EngineKit::scriptedInput());
        QCOMPARE(finished.count(), 0);
        // Nothing was committed for "p1", which shows that the ignored call did not turn the
        // preparing entry into a run.
        QVERIFY(!Access::hasRun(*kit.engine, "p1"));

        for (int i = 0; i < 7; ++i)
            kit.engine->start(QStringLiteral("r%1").arg(i), EngineKit::scriptedInput());
        // The preparing "p1" and the seven new runs make eight, which fills the limit.
        QCOMPARE(kit.engine->activeRunCount(), 8);
        kit.engine->start(QStringLiteral("ninth"), EngineKit::scriptedInput());
        // The refusal arrives inside start() itself, so no wait is needed before reading it.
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
        // The clash does not replace the run: "r0" is gone afterwards, and neither input continues
        // under that id.
        QVERIFY(!Access::hasRun(*kit.engine, "r0"));
    }

    // The count is the number of session grants that starting a run adds. Network access is worth
    // one more in both automatic modes, 6 to 7 and 2 to 3, but adds nothing in "ask".
    void grants_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("network");
        QTest::addColumn<int>("count");
        QTest::newRow("allow_all") << "allow_all" << false << 6;
        QTest::newRow("allow_all, network") << "allow_all" << true << 7;
        QTest::newRow("allow_safe") << "allow_safe" << false << 2;
        QTest::newRow("allow_safe, network") << "allow_safe" << true << 3;
        QTest::newRow("ask") << "ask" << true << 0;
    }
    void grants()
    {
        QFETCH(QString, mode);
        QFETCH(bool, network);
        QFETCH(int, count);
        EngineKit kit;
        kit.settings->setPreference(QStringLiteral("auto_run_network_access"),
                                    network ? QStringLiteral("allow") : QStringLiteral("deny"));
        // These two checks are preconditions. If the preference did not reach PrefRuntime, or
        // deletion protection were off, a wrong count below would point at the wrong cause.
        QCOMPARE(PrefRuntime::shouldAutoAllowNetwork(), network);
        QVERIFY(PrefRuntime::fileDeletionProtection());
        kit.settings->setAgentPermissionMode(mode);
        // Grants already present are subtracted, so only those added by the start are counted.
        const int before = grantedCount(*kit.permissions);
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        QCOMPARE(grantedCount(*kit.permissions) - before, count);
    }

    // Grants follow the settings while a run is active. The engine has to remember which ones it
    // made, so that tightening a setting leaves the user's own in place.
    void switchingToAskRevokesOwnGrants()
    {
        EngineKit kit;
        // A grant made before the run is not the engine's to take back.
        QVERIFY(kit.permissions->grant(QStringLiteral("git.push"), QStringLiteral("session")));
        kit.settings->setAgentPermissionMode(QStringLiteral("allow_all"));
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        QVERIFY(isGranted(*kit.permissions, "fs.write"));
        QVERIFY(isGranted(*kit.permissions, "network.access"));
        // A stricter preference takes back only what it no longer grants.
        kit.settings->setPreference(QStringLiteral("auto_run_network_access"),
                                    QStringLiteral("deny"));
        // The grant is gone as soon as the preference is set, with no new start and no event loop
        // in between.
        QVERIFY(!isGranted(*kit.permissions, "network.access"));
        QVERIFY(isGranted(*kit.permissions, "fs.write"));
        kit.settings->setAgentPermissionMode(QStringLiteral("ask"));
        QVERIFY(!isGranted(*kit.permissions, "fs.write"));
        QVERIFY(!isGranted(*kit.permissions, "fs.read"));
        QVERIFY(isGranted(*kit.permissions, "git.push"));
    }

    void setWorkspaceNull()
    {
        AgentEngine engine(nullptr, nullptr, nullptr, nullptr, nullptr);
        // The root is planted in the shared store first, so the check below can tell whether
        // setWorkspace(nullptr) really cleared it.
        AgentModeStore::instance()->setWorkspaceRoot(QStringLiteral("/somewhere"));
        engine.setWorkspace(nullptr);
        QVERIFY(!AgentModeStore::instance()->debugLogPath("c1").startsWith("/somewhere"));
        // The context files are watched through a workspace's watch: without one, nothing is.
        QVERIFY(!Access::contextWatcher(engine));
    }

    // Two changes 100 ms apart must give one bus event, so the quiet period has to be longer than
    // that and has to restart, or at least keep the newest path, on each change.
    void contextChangesAreDebounced()
    {
        EngineKit kit;
        ContextWatcher *watcher = Access::contextWatcher(*kit.engine);
        QVERIFY(watcher);
        emit watcher->contextChanged(QStringLiteral("/w/a.md"));
        QTest::qWait(100);
        emit watcher->contextChanged(QStringLiteral("/w/b.md"));
        QTRY_COMPARE(kit.ofType(EventTypes::AgentContextChanged).size(), 1);
        // The first event has already arrived; this extra wait gives a wrongly queued second one
        // time to show up.
        QTest::qWait(200);
        const QList<BusEvent> changed = kit.ofType(EventTypes::AgentContextChanged);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().payload.value("path").toString(), QStringLiteral("/w/b.md"));
        // A context change belongs to the workspace and not to a run, hence the empty task id.
        QVERIFY(changed.first().taskId.isEmpty());
    }


    // The "sessionStart" hook refuses without a message: its context still reaches the
    // user turn, and the stored message, before the run ends. The second hook still runs.
    void sessionStartRefusal()
    {
        EngineKit kit;
        ConversationStore store;
        const QString conversation = store.createConversation(QStringLiteral("c"));
        // The stored message carries the task id "t1", the same id the run is started with below,
        // and it is the one whose model_content is checked later.
        store.append(conversation, ChatHistoryMessage{"user", "hello", {}, {}, "t1", {}});
        kit.engine->setConversationStore(&store);
        kit.installHooks({{"sessionStart",
                           QJsonObject{{"continue", false}, {"additional_context", "from start"}}},
                          {"beforeSubmitPrompt", QJsonObject{{"additional_context", "from submit"}}}});
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        QJsonObject input = EngineKit::cloudInput(conversation);
        input["mode"] = "plan";
        kit.engine->start(QStringLiteral("t1"), input);
        // The hooks of a cloud run are handled after start() returns, so the refusal has to be
        // waited for.
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(3).toString(), QStringLiteral("Blocked by sessionStart hook"));
        QCOMPARE(finished.at(0).at(2).toJsonObject().value("error_code").toString(),
                 QStringLiteral("hook_denied"));
        QCOMPARE(kit.ofType(EventTypes::AgentFailed).size(), 1);
        // A refused run reports only its failure; it must never appear as started.
        QVERIFY(kit.ofType(EventTypes::AgentStarted).isEmpty());
        QCOMPARE(kit.engine->activeRunCount(), 0);

        const QString stored =
            store.messages(conversation).first().extra.value("model_content").toString();
        // The context goes after the user's own text, in its own tagged block. Matching the very
        // end shows that nothing from the second hook follows it.
        QVERIFY2(stored.endsWith(QStringLiteral(
                     "\n\n<hook_additional_context>\nfrom start\n</hook_additional_context>")),
                 qPrintable(stored));
        QVERIFY(stored.contains(QStringLiteral("hello")));
        QVERIFY(!stored.contains(QStringLiteral("from submit")));

        // Both hooks receive the same fields apart from hook_event_name. Whole objects are
        // compared, so a field added to the hook input has to be added here too.
        const QJsonObject expected{{"conversation_id", conversation},
                                   {"task_id", "t1"},
                                   {"prompt", "hello"},
                                   {"mode", "plan"}};
        QJsonObject startInput = expected;
        startInput.insert("hook_event_name", "sessionStart");
        QCOMPARE(kit.hookInput("sessionStart"), startInput);
        QJsonObject submitInput = expected;
        submitInput.insert("hook_event_name", "beforeSubmitPrompt");
        QCOMPARE(kit.hookInput("beforeSubmitPrompt"), submitInput);
    }

    // A hook can refuse with "permission" or with "continue". Its user_message becomes the error
    // text when present; otherwise a fixed sentence names the hook.
    void promptHookRefusal_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("deny with a user message")
            << QJsonObject{{"permission", "deny"}, {"user_message", "Not today"}} << "Not today";
        QTest::newRow("continue false")
            << QJsonObject{{"continue", false}} << "Blocked by beforeSubmitPrompt hook";
    }
    void promptHookRefusal()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        EngineKit kit;
        FakeModelProvider fake;
        Access::setCloudModel(*kit.engine, &fake);
        kit.installHooks({{"sessionStart", QJsonObject{{"additional_context", "ctx"}}},
                          {"beforeSubmitPrompt", reply}});
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::cloudInput());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(3).toString(), message);
        QCOMPARE(finished.at(0).at(2).toJsonObject().value("error_code").toString(),
                 QStringLiteral("hook_denied"));
        // The refusal must come before the model is asked, so the fake has seen no request at all.
        QVERIFY(fake.requests.isEmpty());
        // The input sets no mode, and the hook is told the default, "agent", instead of an empty
        // string.
        QCOMPARE(kit.hookInput("sessionStart").value("mode").toString(), QStringLiteral("agent"));
    }

    // Both hooks allow: their context is appended, in order, to the user turn the model gets.
    void hookContextReachesTheModel()
    {
        EngineKit kit;
        FakeModelProvider fake;
        Access::setCloudModel(*kit.engine, &fake);
        // The spaces around " one " are there to be trimmed; the block expected below holds just
        // "one".
        kit.installHooks({{"sessionStart", QJsonObject{{"additional_context", " one "}}},
                          {"beforeSubmitPrompt", QJsonObject{{"additional_context", "two"}}}});
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::cloudInput());
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(1).toBool());
        QCOMPARE(fake.requests.size(), 1);
        const QString user = fake.requests.first().messages.last().content;
        QVERIFY2(user.endsWith(QStringLiteral(
                     "<hook_additional_context>\none\n</hook_additional_context>\n\n"
                     "<hook_additional_context>\ntwo\n</hook_additional_context>")),
                 qPrintable(user));
    }

    // The cloud preparations run the hooks on pool threads while the hook table grows on
    // this one.
    void hooksRunWhileTheTableIsReloaded()
    {
        EngineKit kit;
        FakeModelProvider fake;
        // With answers held back no run can finish early, so every run is still active when the
        // requests are counted.
        fake.deferred = true;
        Access::setCloudModel(*kit.engine, &fake);
        kit.installHooks({{"sessionStart", QJsonObject{{"continue", true}}}});
        // Many events per file, so that the table is rehashed while runs copy from it.
        QJsonObject many;
        // Each load brings 64 event names with one command apiece. The names have no part in the
        // run; they only make the table larger.
        for (int i = 0; i < 64; ++i)
            many.insert(QStringLiteral("event%1").arg(i), QJsonArray{QJsonObject{{"command", "true"}}});
        const QString extra = kit.dir.filePath(QStringLiteral("more.json"));
        QFile file(extra);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"hooks", many}}).toJson());
        file.close();

        for (int i = 0; i < AgentEngine::maxConcurrentRuns(); ++i)
            kit.engine->start(QStringLiteral("t%1").arg(i), EngineKit::cloudInput());
        // The cap stops the loop after at least four seconds of waiting, so a stuck preparation
        // fails the comparison below instead of hanging the test.
        int rounds = 0;
        while (fake.requests.size() < AgentEngine::maxConcurrentRuns() && rounds < 2000) {
            kit.hooks->loadFile(extra);
            // Preparations finish on other threads, and their results are taken up only when this
            // thread handles its events.
            QCoreApplication::processEvents();
            QTest::qWait(2);
            ++rounds;
        }
        QCOMPARE(fake.requests.size(), AgentEngine::maxConcurrentRuns());
        QVERIFY(kit.ofType(EventTypes::AgentFailed).isEmpty());
        QCOMPARE(kit.ofType(EventTypes::AgentStarted).size(), AgentEngine::maxConcurrentRuns());
        // Loading a file adds to the table and does not replace it: one installed hook plus 64 for
        // each round, so three rounds give 193.
        QCOMPARE(kit.hooks->commandCount(), 1 + 64 * rounds);
        // The held answers are released one at a time; the runs can then end and the count return
        // to zero.
        while (!fake.pending.isEmpty())
            fake.answerNext(FakeModelProvider::finalAnswer(QStringLiteral("Done")));
        QTRY_COMPARE(kit.engine->activeRunCount(), 0);
    }

    // A second start while the preparation runs is ignored; the run starts once.
    void secondStartWhilePreparing()
    {
        EngineKit kit;
        FakeModelProvider fake;
        Access::setCloudModel(*kit.engine, &fake);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::cloudInput());
        // The run is not committed yet but already takes a place in the count, which is what lets
        // the engine recognise the second start.
        QVERIFY(!Access::hasRun(*kit.engine, "t1"));
        QCOMPARE(kit.engine->activeRunCount(), 1);
        kit.engine->start(QStringLiteral("t1"), EngineKit::cloudInput());
        // Ignoring means silence: the second call publishes no event, not even a failure.
        QVERIFY(kit.events.isEmpty());
        QTRY_COMPARE(finished.count(), 1);
        // A duplicate run would finish a little later than the first, so the counts are checked
        // again after a short wait.
        QTest::qWait(20);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(kit.ofType(EventTypes::AgentStarted).size(), 1);
        QCOMPARE(fake.requests.size(), 1);
    }

    // Eight runs waiting for their model: the ninth is refused, and leaves them alone.
    void ninthRunIsRefused()
    {
        EngineKit kit;
        FakeModelProvider *fake = installFake(kit);
        fake->deferred = true;
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        for (int i = 0; i < 8; ++i)
            kit.engine->start(QStringLiteral("r%1").arg(i), EngineKit::scriptedInput());
        // All eight must have reached the model first, so this covers committed runs, where the
        // earlier limit test included one that was still preparing.
        QTRY_COMPARE(fake->requests.size(), 8);
        QJsonObject input = EngineKit::scriptedInput();
        input["conversation_id"] = "c9";
        kit.engine->start(QStringLiteral("ninth"), input);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("ninth"));
        const QJsonObject result = finished.at(0).at(2).toJsonObject();
        QCOMPARE(result.value("error_code").toString(), QStringLiteral("agent_concurrency_limit"));
        QCOMPARE(finished.at(0).at(3).toString(),
                 QStringLiteral("Too many agents running at once (max 8)"));
        // The refusal is also published on the bus, under the refused task's id, for listeners
        // that do not use the signal.
        QCOMPARE(kit.ofType(EventTypes::AgentFailed).first().taskId, QStringLiteral("ninth"));
        QCOMPARE(kit.engine->activeRunCount(), 8);
        for (int i = 0; i < 8; ++i)
            fake->answerNext(FakeModelProvider::finalAnswer(QStringLiteral("Done")));
        // One refusal and eight completed runs make nine signals, so the refusal cost none of the
        // others its result.
        QTRY_COMPARE(finished.count(), 9);
        QCOMPARE(kit.engine->activeRunCount(), 0);
    }

    // A sibling subagent's "final" reaches the model as the resume block, cut before a
    // surrogate pair that straddles position 12000.
    void resumeBlockReachesTheRequest()
    {
        EngineKit kit;
        // The first run uses this fake and the second the cloud one, so the cloud fake holds only
        // the request under test.
        FakeModelProvider *scripted = installFake(kit);
        const QString longText =
            QString(11999, QLatin1Char('a')) + QString::fromUtf16(u"\U0001F600") + "tail";
        scripted->responses.append(FakeModelProvider::finalAnswer(longText));
        QJsonObject first = EngineKit::scriptedInput();
        // This task is marked as a subagent by its type alone, and that must be enough for its
        // result to be resumed.
        first["subagent_type"] = "explore";
        first["parent_conversation_id"] = "parent-c";
        const TaskCreateResult created = kit.tasks->createTask({"agent", first, {}, {}});
        QVERIFY(created.ok);
        QTRY_COMPARE(kit.tasks->getTask(created.task.id).task.status, TaskStatus::Completed);

        FakeModelProvider cloud;
        Access::setCloudModel(*kit.engine, &cloud);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        QJsonObject second = EngineKit::cloudInput(QStringLiteral("child-c"));
        second["is_subagent"] = true;
        // The spaces must not stop this from matching the first task's parent; ids are trimmed
        // before they are compared.
        second["parent_conversation_id"] = " parent-c ";
        second["resume_agent_id"] = created.task.id;
        kit.engine->start(QStringLiteral("t2"), second);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(cloud.requests.size(), 1);
        const QList<ModelMessage> messages = cloud.requests.first().messages;
        // The block is a separate user message in the middle of the request, not text joined to
        // the current prompt.
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages.at(1).role, QStringLiteral("user"));
        // The full text is compared, so a change to the wording sent to the model has to be made
        // here as well. The emoji and "tail" are both missing because the cut comes before the
        // pair.
        QCOMPARE(messages.at(1).content,
                 QStringLiteral("<prior_agent_transcript agent_id=\"%1\" status=\"completed\">\n"
                                "Resume from this prior subagent result. Continue the delegated "
                                "work; do not restate the entire history unless needed.\n%2\n"
                                "</prior_agent_transcript>")
                     .arg(created.task.id, QString(11999, QLatin1Char('a'))));
    }

private:
    // Looks at the reason and not merely at whether the permission is allowed, so a permission
    // counts only when a grant is what allows it.
    static bool isGranted(const PermissionEngine &permissions, const char *id)
    {
        return permissions.check(QString::fromLatin1(id)).reason
            == QLatin1String("allowed_by_grant");
    }
    // Counts the snapshot entries whose session_grant is true. An entry without that field reads
    // as false and adds nothing.
    static int grantedCount(const PermissionEngine &permissions)
    {
        int n = 0;
        for (const QJsonValue &v : permissions.snapshot())
            n += v.toObject().value("session_grant").toBool() ? 1 : 0;
        return n;
    }
};

// The guiless form creates a core application, which the waits, timers and queued signals above
// need, without requiring a display. The moc file is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(EngineStartTest)
#include "tst_enginestart.moc"
