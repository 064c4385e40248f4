// TodoWrite, SwitchMode and AskQuestion: the process-wide stores they write, the consent a
// switch needs and the ask records, called directly and through the registry's schema check.
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"

#include "agent/AgentModeStore.h"
#include "agent/PermissionEngine.h"
#include "agent/TodoStore.h"
#include "agent/tools/AgentAskQuestionTool.h"
#include "agent/tools/AgentSwitchModeTool.h"
#include "agent/tools/AgentTodoWriteTool.h"
#include "agent/tools/AgentTools.h"
#include "tools/ToolRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

namespace {

QJsonObject todo(const QString &id, const QString &content, const QString &status = "pending")
{
    QJsonObject item {{"id", id}, {"status", status}};
    if (!content.isNull())
        item.insert("content", content);
    return item;
}

QStringList keysOf(const QJsonObject &o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

// The agent family over a fixture workspace, invoked on a worker.
struct Registry
{
    TestSupport::WorkspaceFixture fixture;
    PermissionEngine permissions {fixture.bus()};
    ToolRegistry registry {&permissions, fixture.bus(), fixture.workspace()};

    Registry()
    {
        AgentToolDeps deps;
        deps.workspace = fixture.workspace();
        deps.eventBus = fixture.bus();
        deps.permissionEngine = &permissions;
        deps.registry = &registry;
        registerAgentTools(&registry, deps);
    }
    ToolResult invoke(const QString &name, const QJsonObject &arguments)
    {
        QFuture<ToolResult> f = QtConcurrent::run(
            [this, name, arguments] { return registry.invoke(name, arguments); });
        if (!QTest::qWaitFor([&] { return f.isFinished(); }, 20000))
            qFatal("the call did not return");
        return f.result();
    }
};

const QString kConversation = QStringLiteral("conv-modes");

} // namespace

class TestAgentModeTools : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        TodoStore::instance()->clearAll();
        AgentModeStore::instance()->clearAll();
        AgentModeStore::instance()->setWorkspaceRoot(QString());
    }

    void todoWrite_data();
    void todoWrite();
    void todoWriteThroughTheRegistry();
    void switchTargets_data();
    void switchTargets();
    void switchTargetsThroughTheRegistry();
    void switchConsent_data();
    void switchConsent();
    void switchToDebugUsesTheWorkspace();
    void askQuestion();
};

void TestAgentModeTools::todoWrite_data()
{
    QTest::addColumn<QJsonArray>("stored");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QJsonArray>("expected");
    QTest::addColumn<QString>("conversation");

    const QJsonArray one {todo("1", "a")};
    const QJsonArray twoStored {todo("1", "a"), todo("2", "b")};
    const QString conv = kConversation;
    QTest::newRow("replace with one") << QJsonArray() << QJsonObject {{"_conversation_id", conv},
                                                                      {"merge", false},
                                                                      {"todos", one}}
                                      << "Minimum 2 todos required when creating" << QJsonArray()
                                      << conv;
    QTest::newRow("replace with none") << twoStored << QJsonObject {{"_conversation_id", conv},
                                                                   {"merge", false},
                                                                   {"todos", QJsonArray()}}
                                       << "Minimum 2 todos required when creating" << twoStored
                                       << conv;
    QTest::newRow("absent merge writes one")
        << QJsonArray() << QJsonObject {{"_conversation_id", " " + conv + " "}, {"todos", one}}
        << "" << one << conv;
    QTest::newRow("non-boolean merge is a merge")
        << QJsonArray() << QJsonObject {{"_conversation_id", conv}, {"merge", "false"}, {"todos", one}}
        << "" << one << conv;
    const QJsonObject newTwo {{"id", "2"}, {"status", "completed"}};
    QTest::newRow("merge replaces whole and appends")
        << twoStored
        << QJsonObject {{"_conversation_id", conv},
                        {"merge", true},
                        {"todos", QJsonArray {todo("3", "c"), newTwo}}}
        << "" << QJsonArray {todo("1", "a"), newTwo, todo("3", "c")} << conv;
    QTest::newRow("empty merge keeps the list")
        << twoStored << QJsonObject {{"_conversation_id", conv}, {"todos", QJsonArray()}} << ""
        << twoStored << conv;
    QTest::newRow("no conversation uses the empty id")
        << QJsonArray() << QJsonObject {{"todos", one}} << "" << one << QString();
}

void TestAgentModeTools::todoWrite()
{
    QFETCH(QJsonArray, stored);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, error);
    QFETCH(QJsonArray, expected);
    QFETCH(QString, conversation);
    TodoStore *store = TodoStore::instance();
    if (!stored.isEmpty())
        store->write(conversation, stored, false);
    AgentTodoWriteTool tool;
    const ToolResult r = tool.execute(arguments, ToolExecutionContext());
    if (!error.isEmpty()) {
        QCOMPARE(r.status, 400);
        QCOMPARE(r.errorCode, QStringLiteral("invalid_input"));
        QCOMPARE(r.errorMessage, error);
    } else {
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
        QCOMPARE(keysOf(r.data), QStringList {"todos"});
        QCOMPARE(r.data.value("todos").toArray(), expected);
    }
    QCOMPARE(store->todos(conversation), expected);
}

void TestAgentModeTools::todoWriteThroughTheRegistry()
{
    Registry reg;
    const ToolResult r = reg.invoke("TodoWrite", {{"_conversation_id", kConversation},
                                                  {"todos", QJsonArray {todo("1", "a")}}});
    QCOMPARE(r.status, 400);
    QVERIFY(r.errorMessage != QStringLiteral("Minimum 2 todos required when creating"));
    QVERIFY(TodoStore::instance()->todos(kConversation).isEmpty());
}

void TestAgentModeTools::switchTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("stored");
    QTest::newRow("chat is ask") << "chat" << "ask";
    QTest::newRow("ask") << "ask" << "ask";
    QTest::newRow("plan") << "plan" << "plan";
    QTest::newRow("other case") << "Agent" << "";
    QTest::newRow("leading blank") << " plan" << "";
    QTest::newRow("background") << "background" << "";
}

void TestAgentModeTools::switchTargets()
{
    QFETCH(QString, target);
    QFETCH(QString, stored);
    FsTestSettings settings;
    settings->setPreference("auto_approve_mode_transitions", true);
    AgentSwitchModeTool tool(nullptr, nullptr);
    const ToolResult r = tool.execute({{"_conversation_id", kConversation},
                                       {"target_mode_id", target},
                                       {"explanation", "why"}},
                                      ToolExecutionContext());
    if (stored.isEmpty()) {
        QCOMPARE(r.status, 400);
        QCOMPARE(r.errorCode, QStringLiteral("invalid_mode"));
        QCOMPARE(r.errorMessage, QStringLiteral("Unsupported target_mode_id"));
        QCOMPARE(AgentModeStore::instance()->mode(kConversation), QStringLiteral("agent"));
        return;
    }
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    QCOMPARE(keysOf(r.data),
             (QStringList {"explanation", "switched", "system_reminder", "target_mode_id"}));
    QCOMPARE(r.data.value("target_mode_id").toString(), stored);
    QCOMPARE(r.data.value("explanation").toString(), QStringLiteral("why"));
    QCOMPARE(r.data.value("switched"), QJsonValue(true));
    QCOMPARE(AgentModeStore::instance()->mode(kConversation), stored);
    if (stored == "plan")
        QCOMPARE(r.data.value("system_reminder").toString(),
                 QStringLiteral("<system_reminder>\nYou are now in plan mode. You have EXITED your "
                                "previous mode. Continue with the task in the new mode.\n"
                                "</system_reminder>"));
}

void TestAgentModeTools::switchTargetsThroughTheRegistry()
{
    FsTestSettings settings;
    settings->setPreference("auto_approve_mode_transitions", true);
    Registry reg;
    ToolResult r = reg.invoke("SwitchMode", {{"_conversation_id", kConversation},
                                             {"target_mode_id", "background"}});
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorCode, QStringLiteral("invalid_mode"));
    r = reg.invoke("SwitchMode", {{"_conversation_id", kConversation}, {"target_mode_id", "ask"}});
    QCOMPARE(r.status, 400);
    QVERIFY2(r.errorCode != QStringLiteral("invalid_mode"), qPrintable(r.errorCode));
    QCOMPARE(AgentModeStore::instance()->mode(kConversation), QStringLiteral("agent"));
}

void TestAgentModeTools::switchConsent_data()
{
    QTest::addColumn<bool>("preference");
    QTest::addColumn<bool>("withEngine");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<bool>("switches");
    QTest::newRow("off, no engine") << false << false << false << false;
    QTest::newRow("off, engine without grant") << false << true << false << false;
    QTest::newRow("off, session grant") << false << true << true << true;
    QTest::newRow("on, no engine") << true << false << false << true;
}

void TestAgentModeTools::switchConsent()
{
    QFETCH(bool, preference);
    QFETCH(bool, withEngine);
    QFETCH(bool, granted);
    QFETCH(bool, switches);
    FsTestSettings settings;
    settings->setPreference("auto_approve_mode_transitions", preference);
    EventBus *bus = nullptr;
    PermissionEngine engine(bus);
    if (granted)
        QVERIFY(engine.grant("agent.switch_mode", "session"));
    AgentSwitchModeTool tool(withEngine ? &engine : nullptr, nullptr);
    const ToolResult r = tool.execute({{"_conversation_id", kConversation},
                                       {"target_mode_id", "chat"},
                                       {"explanation", "read only"}},
                                      ToolExecutionContext());
    if (switches) {
        QVERIFY2(r.ok, qPrintable(r.errorMessage));
        QCOMPARE(AgentModeStore::instance()->mode(kConversation), QStringLiteral("ask"));
        return;
    }
    QCOMPARE(r.status, 403);
    QCOMPARE(r.errorCode, QStringLiteral("permission_requires_ask"));
    QCOMPARE(r.errorMessage, QStringLiteral("Mode switch requires approval"));
    QCOMPARE(r.data, (QJsonObject {{"permission", "agent.switch_mode"},
                                   {"target_mode_id", "ask"},
                                   {"explanation", "read only"}}));
    QCOMPARE(AgentModeStore::instance()->mode(kConversation), QStringLiteral("agent"));
}

void TestAgentModeTools::switchToDebugUsesTheWorkspace()
{
    FsTestSettings settings;
    settings->setPreference("auto_approve_mode_transitions", true);
    TestSupport::WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    const QString logName = AgentModeStore::instance()->debugLogPath(kConversation);
    QVERIFY(QDir::isRelativePath(logName));
    const QString relativeFolder = QFileInfo(logName).path();
    const bool hereBefore = QFileInfo::exists(QDir::current().filePath(relativeFolder));

    AgentSwitchModeTool tool(nullptr, fixture.workspace());
    const ToolResult r = tool.execute({{"_conversation_id", kConversation},
                                       {"target_mode_id", "debug"}},
                                      ToolExecutionContext());
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    const QString path = r.data.value("debug_log_path").toString();
    QCOMPARE(path, fixture.path(logName));
    QVERIFY(QFileInfo(QFileInfo(path).path()).isDir());
    QCOMPARE(QFileInfo::exists(QDir::current().filePath(relativeFolder)), hereBefore);
    QCOMPARE(r.data.value("system_reminder").toString(),
             AgentModeStore::instance()->systemReminder(kConversation));
    QVERIFY(r.data.value("system_reminder").toString().contains(path));
    QCOMPARE(r.data.value("explanation").toString(), QString());

    // Without a workspace nothing is created and the path still comes back.
    AgentModeStore::instance()->setWorkspaceRoot(QString());
    AgentSwitchModeTool bare(nullptr, nullptr);
    const ToolResult none = bare.execute({{"_conversation_id", "other"}, {"target_mode_id", "debug"}},
                                         ToolExecutionContext());
    QVERIFY(none.ok);
    const QString bareName = AgentModeStore::instance()->debugLogPath("other");
    QCOMPARE(none.data.value("debug_log_path").toString(), bareName);
    QCOMPARE(QFileInfo::exists(QDir::current().filePath(QFileInfo(bareName).path())), hereBefore);
}

void TestAgentModeTools::askQuestion()
{
    AgentAskQuestionTool tool;
    const QJsonArray questions {QJsonObject {
        {"id", "q1"},
        {"prompt", "Which?"},
        {"options", QJsonArray {QJsonObject {{"id", "a"}, {"label", "A"}},
                                QJsonObject {{"id", "b"}, {"label", "B"}}}}}};
    const QJsonObject first {{"title", "Pick"},
                             {"questions", questions},
                             {"_conversation_id", "c"},
                             {"_task_id", "t"},
                             {"_tool_call_id", "call"}};
    const QJsonObject second {{"questions", QJsonArray {}}};
    const ToolResult a = tool.execute(first, ToolExecutionContext());
    const ToolResult b = tool.execute(second, ToolExecutionContext());
    for (const ToolResult &r : {a, b}) {
        QCOMPARE(r.status, 403);
        QCOMPARE(r.errorCode, QStringLiteral("permission_requires_ask"));
        QCOMPARE(r.errorMessage, QStringLiteral("User question requires an answer"));
        QCOMPARE(keysOf(r.data),
                 (QStringList {"arguments", "interaction", "permission", "questions", "title"}));
        QCOMPARE(r.data.value("permission").toString(), QStringLiteral("agent.ask_question"));
        QCOMPARE(r.data.value("interaction").toString(), QStringLiteral("ask_question"));
    }
    QCOMPARE(a.data.value("title").toString(), QStringLiteral("Pick"));
    QCOMPARE(a.data.value("questions").toArray(), questions);
    QCOMPARE(a.data.value("arguments").toObject(), first);
    QCOMPARE(b.data.value("title").toString(), QString());
    QCOMPARE(b.data.value("questions").toArray(), QJsonArray());
    QCOMPARE(b.data.value("arguments").toObject(), second);
}

QTEST_GUILESS_MAIN(TestAgentModeTools)
#include "tst_agent_mode_tools.moc"
