// CreatePlan on a real workspace over a temporary folder: the rendered file against golden
// files written by hand, the plan path a conversation keeps, and the stores it updates.
#include "support/WorkspaceFixture.h"

#include "agent/AgentModeStore.h"
#include "agent/TodoStore.h"
#include "agent/tools/AgentCreatePlanTool.h"
#include "workspace/WorkspaceService.h"

#include <QFile>
#include <QJsonArray>
#include <QtTest>

namespace {

// The id that plan() adds unless told otherwise. The store lookups in the tests use the same
// constant, so a call and its check talk about one conversation.
const QString kConversation = QStringLiteral("conv-plan");

// Reads from the source tree, so VORLIX_SOURCE_DIR must be set in the environment; when unset it
// yields an empty string and the path starts at "/tests". The function returns a value, so QVERIFY
// cannot be used in it, and qFatal ends the whole run instead of failing one row.
QByteArray golden(const QString &name)
{
    QFile file(qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/agent/tools/data/")
               + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing golden file");
    return file.readAll();
}

QJsonObject todo(const QString &id, const QString &content, const QString &status)
{
    return {{"id", id}, {"content", content}, {"status", status}};
}

// The arguments are taken by value so that adding the id leaves the caller's object alone. An
// empty conversation leaves the key out altogether. The tool is built anew on each call, so
// whatever a second call remembers must come from the stores and not from the tool object.
ToolResult plan(TestSupport::WorkspaceFixture &fixture, QJsonObject arguments,
                const QString &conversation = kConversation)
{
    if (!conversation.isEmpty())
        arguments.insert("_conversation_id", conversation);
    AgentCreatePlanTool tool(fixture.workspace());
    return tool.execute(arguments, ToolExecutionContext());
}

} // namespace

class TestAgentCreatePlan : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        TodoStore::instance()->clearAll();
        AgentModeStore::instance()->clearAll();
        AgentModeStore::instance()->setWorkspaceRoot(QString());
    }

    void rendersGoldenFiles_data();
    void rendersGoldenFiles();
    void slugStaysInThePlansFolder();
    void secondCallRewritesTheFirstFile();
    void modes_data();
    void modes();
    void todos_data();
    void todos();
    void failures();
    void storedPathOutsideThePlansFolder_data();
    void storedPathOutsideThePlansFolder();
};

void TestAgentCreatePlan::rendersGoldenFiles_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("file");
    QTest::newRow("full")
        << QJsonObject {{"name", " Auth rework "},
                        {"is_project", true},
                        {"overview", "  Move auth into one service.  "},
                        {"plan", "\nStep one.\n\nStep two.\n"},
                        {"phases", QJsonArray {"Read the code",
                                               QJsonObject {{"title", "Split"},
                                                            {"name", "ignored"},
                                                            {"body", "  Cut the module.  "}},
                                               QJsonObject {{"name", "Wire"}, {"content", "Hook it up."}},
                                               QJsonObject {{"body", "   "}}}},
                        {"todos", QJsonArray {todo("1", "Write tests", "completed"),
                                              todo("2", "Ship", "in_progress"),
                                              QJsonObject {{"id", "3"}, {"text", "Announce"}}}}}
        << "Auth-rework" << "plan_full.md";
    QTest::newRow("blank overview") << QJsonObject {{"name", "Notes"}, {"overview", "   "}, {"plan", "Body"}}
                                    << "Notes" << "plan_blank_overview.md";
    // A name made of blanks counts as no name, so the slug falls back to "plan".
    QTest::newRow("no name") << QJsonObject {{"name", "  "}, {"plan", "Only body."}} << "plan"
                             << "plan_unnamed.md";
}

void TestAgentCreatePlan::rendersGoldenFiles()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, slug);
    QFETCH(QString, file);
    TestSupport::WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    // No conversation is passed, so no remembered plan path can take part and the file name
    // follows from the slug alone.
    const ToolResult r = plan(fixture, arguments, QString());
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    QCOMPARE(r.status, 200);
    const QString path = QStringLiteral(".vorlix/plans/%1.md").arg(slug);
    const QByteArray expected = golden(file);
    QCOMPARE(fixture.read(path), expected);
    // The whole object is compared, so an extra key fails just like a missing one. "name" is the
    // slug, not the name as given, "bytes" is the size of the file in bytes, and a row without
    // "is_project" expects false because toBool() of a missing value is false.
    QCOMPARE(r.data, (QJsonObject {{"path", path},
                                   {"name", slug},
                                   {"bytes", expected.size()},
                                   {"is_project", arguments.value("is_project").toBool()},
                                   {"uri", "vorlix-plan://" + slug},
                                   {"awaiting_user_confirmation", true}}));
}

// Runs of unsuitable characters become one hyphen: in "Fix: a/b c?" the colon and blank collapse
// into one, the slash and the blank give one each, and the question mark leaves a trailing one.
// With the slash gone, a name cannot open a subfolder.
void TestAgentCreatePlan::slugStaysInThePlansFolder()
{
    TestSupport::WorkspaceFixture fixture;
    const ToolResult r = plan(fixture, {{"name", "Fix: a/b c?"}, {"plan", "x"}});
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    QCOMPARE(r.data.value("path").toString(), QStringLiteral(".vorlix/plans/Fix-a-b-c-.md"));
    QVERIFY(fixture.exists(".vorlix/plans/Fix-a-b-c-.md"));
}

// The path remembered for the conversation wins over the new name, while the reported name and
// uri, and the heading in the file, follow the second call. A file name and its plan's name may
// therefore differ.
void TestAgentCreatePlan::secondCallRewritesTheFirstFile()
{
    TestSupport::WorkspaceFixture fixture;
    QVERIFY(plan(fixture, {{"name", "First"}, {"plan", "one"}}).ok);
    const ToolResult r = plan(fixture, {{"name", "Second"}, {"plan", "two"}});
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    QCOMPARE(r.data.value("path").toString(), QStringLiteral(".vorlix/plans/First.md"));
    QCOMPARE(r.data.value("name").toString(), QStringLiteral("Second"));
    QCOMPARE(r.data.value("uri").toString(), QStringLiteral("vorlix-plan://Second"));
    // The exact bytes show that the old text is replaced rather than appended to.
    QCOMPARE(fixture.read(".vorlix/plans/First.md"), QByteArray("# Second\n\ntwo\n\n"));
    QVERIFY(!fixture.exists(".vorlix/plans/Second.md"));
    QCOMPARE(AgentModeStore::instance()->latestPlanPath(kConversation),
             QStringLiteral(".vorlix/plans/First.md"));
}

// Only a conversation in agent mode, or one with no mode set, is moved to plan; ask and debug are
// kept. The empty "before" means that setMode() is not called at all.
void TestAgentCreatePlan::modes_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("agent") << "agent" << "plan";
    QTest::newRow("no mode") << "" << "plan";
    QTest::newRow("ask stays") << "ask" << "ask";
    QTest::newRow("debug stays") << "debug" << "debug";
}

void TestAgentCreatePlan::modes()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    TestSupport::WorkspaceFixture fixture;
    if (!before.isEmpty())
        AgentModeStore::instance()->setMode(kConversation, before);
    QVERIFY(plan(fixture, {{"plan", "x"}}).ok);
    QCOMPARE(AgentModeStore::instance()->mode(kConversation), after);
}

void TestAgentCreatePlan::todos_data()
{
    QTest::addColumn<QJsonArray>("todos");
    QTest::addColumn<bool>("stored");
    QTest::newRow("one") << QJsonArray {todo("n1", "only", "pending")} << false;
    QTest::newRow("two") << QJsonArray {todo("n1", "a", "pending"), todo("n2", "b", "completed")}
                         << true;
}

void TestAgentCreatePlan::todos()
{
    QFETCH(QJsonArray, todos);
    QFETCH(bool, stored);
    TestSupport::WorkspaceFixture fixture;
    const QJsonArray earlier {todo("old1", "x", "pending"), todo("old2", "y", "pending")};
    TodoStore::instance()->write(kConversation, earlier, false);
    QVERIFY(plan(fixture, {{"plan", "x"}, {"todos", todos}}).ok);
    QCOMPARE(TodoStore::instance()->todos(kConversation), stored ? todos : earlier);
}

// The cases share one fixture and the stores are not cleared between them, so their order counts:
// a successful call with kConversation placed early would spoil the later checks for empty stores.
// Closing the workspace comes last because the cases before it need the backend.
void TestAgentCreatePlan::failures()
{
    TestSupport::WorkspaceFixture fixture;
    const QJsonArray two {todo("n1", "a", "pending"), todo("n2", "b", "pending")};

    // Without a conversation the file is written and no store changes.
    ToolResult r = plan(fixture, {{"name", "Loose"}, {"plan", "x"}, {"todos", two}}, QString());
    QVERIFY(r.ok);
    QVERIFY(fixture.exists(".vorlix/plans/Loose.md"));
    QVERIFY(AgentModeStore::instance()->latestPlanPath(QString()).isEmpty());
    QCOMPARE(AgentModeStore::instance()->mode(QString()), QStringLiteral("agent"));
    QVERIFY(TodoStore::instance()->todos(QString()).isEmpty());

    // A folder where the file goes: the backend's own failure.
    QVERIFY(fixture.mkdir(".vorlix/plans/Clash.md"));
    r = plan(fixture, {{"name", "Clash"}, {"plan", "x"}, {"todos", two}});
    QCOMPARE(r.status, 500);
    QVERIFY(!r.errorCode.isEmpty());
    // Any code but the tool's own "unavailable" will do, which shows that the failure came from
    // the write and not from the check for a backend.
    QVERIFY(r.errorCode != QStringLiteral("unavailable"));
    QVERIFY(AgentModeStore::instance()->latestPlanPath(kConversation).isEmpty());
    QCOMPARE(AgentModeStore::instance()->mode(kConversation), QStringLiteral("agent"));
    QVERIFY(TodoStore::instance()->todos(kConversation).isEmpty());

    // A null workspace is accepted by the constructor and reported when the tool is executed.
    AgentCreatePlanTool none(nullptr);
    r = none.execute({{"plan", "x"}}, ToolExecutionContext());
    QCOMPARE(r.status, 500);
    QCOMPARE(r.errorCode, QStringLiteral("unavailable"));
    QCOMPARE(r.errorMessage, QStringLiteral("Workspace missing"));

    // The workspace object still exists but has no backend now, hence the same code as for a null
    // workspace with another message.
    fixture.workspace()->close();
    r = plan(fixture, {{"plan", "x"}, {"todos", two}});
    QCOMPARE(r.status, 500);
    QCOMPARE(r.errorCode, QStringLiteral("unavailable"));
    QCOMPARE(r.errorMessage, QStringLiteral("No file backend"));
    QVERIFY(AgentModeStore::instance()->latestPlanPath(kConversation).isEmpty());
    QVERIFY(TodoStore::instance()->todos(kConversation).isEmpty());
}

// Each row is a remembered path that must not be reused. The last one does lie under the plans
// folder, but not directly in it, so a mere prefix check would let it through.
void TestAgentCreatePlan::storedPathOutsideThePlansFolder_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("outside the root") << "outside";
    QTest::newRow("elsewhere in the root") << "src";
    QTest::newRow("relative escape") << "escape";
    QTest::newRow("below the plans folder") << "nested";
}

// "stored" is what the mode store holds and "victim" the file it points to. The first two rows use
// absolute paths, the other two relative ones.
void TestAgentCreatePlan::storedPathOutsideThePlansFolder()
{
    QFETCH(QString, where);
    TestSupport::WorkspaceFixture fixture;
    QString stored;
    QString victim;
    if (where == "outside") {
        victim = fixture.outsidePath("x.md");
        stored = victim;
    } else if (where == "src") {
        QVERIFY(fixture.mkdir("src"));
        victim = fixture.path("src/x.md");
        stored = victim;
    } else if (where == "nested") {
        QVERIFY(fixture.mkdir(".vorlix/plans/sub"));
        victim = fixture.path(".vorlix/plans/sub/x.md");
        stored = ".vorlix/plans/sub/x.md";
    } else {
        // Both folders must exist for the path to resolve on disk: from .vorlix/plans, two steps
        // up lead to the root, and src/x.md is found from there.
        QVERIFY(fixture.mkdir(".vorlix/plans"));
        QVERIFY(fixture.mkdir("src"));
        victim = fixture.path("src/x.md");
        stored = ".vorlix/plans/../../src/x.md";
    }
    // The victim gets known content before the call, so the later read shows whether the tool
    // wrote through the stored path.
    TestSupport::WorkspaceFixture::writeFile(victim, "keep");
    AgentModeStore::instance()->setLatestPlanPath(kConversation, stored);
    const ToolResult r = plan(fixture, {{"name", "Safe"}, {"plan", "x"}});
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    QCOMPARE(r.data.value("path").toString(), QStringLiteral(".vorlix/plans/Safe.md"));
    QVERIFY(fixture.exists(".vorlix/plans/Safe.md"));
    QCOMPARE(TestSupport::WorkspaceFixture::readFile(victim), QByteArray("keep"));
    // The unusable path is replaced in the store, so the next call in this conversation would
    // start from Safe.md.
    QCOMPARE(AgentModeStore::instance()->latestPlanPath(kConversation),
             QStringLiteral(".vorlix/plans/Safe.md"));
}

// Runs with QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAgentCreatePlan)
#include "tst_agent_create_plan.moc"
