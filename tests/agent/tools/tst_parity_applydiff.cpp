// ApplyAgentDiff through the registry over a temporary workspace: where the patch list is
// taken from, the failures when there is none, and staging for review while automatic
// apply is off.
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"

#include "agent/tools/ParityTools.h"
#include "tools/ToolRegistry.h"
#include "tools/fs/FsApplyPatchTool.h"
#include "workspace/PendingWritesStore.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// The single patch turns "one" into "two" in a.txt. It depends on Kit writing "one\n" to that
// file: old_text leaves out the newline, so a successful apply gives "two\n". Change the two
// together.
QJsonArray onePatch()
{
    return QJsonArray {QJsonObject {{"path", "a.txt"}, {"old_text", "one"}, {"new_text", "two"}}};
}

// Member order matters here. The registry's initializer calls fixture.bus() and
// fixture.workspace(), so fixture has to be declared, and therefore built, before it. Destruction
// runs in reverse, so the registry goes away while the fixture it points into still exists.
struct Kit
{
    FsTestSettings settings;
    TestSupport::WorkspaceFixture fixture;
    ToolRegistry registry {nullptr, fixture.bus(), fixture.workspace()};
    AgentToolDeps deps;

    Kit()
    {
        deps.workspace = fixture.workspace();
        deps.eventBus = fixture.bus();
        deps.pendingWrites = fixture.pendingWrites();
        // This stores the address of a sibling member, so a Kit has to stay where it was built; a
        // copy's deps would still point at the first Kit's registry.
        deps.registry = &registry;
        // The deps fields are filled in before this call because the tools get their workspace,
        // bus, pending writes and registry through them.
        registerParityTools(&registry, deps);
        // Automatic apply is the starting state for each case. The staging test switches it off
        // after the tools are registered, so it relies on the setting being consulted when the
        // tool is invoked.
        settings->setAgentAutoApplyWrites(true);
        fixture.write("a.txt", "one\n");
    }
};

} // namespace

class TestParityApplyDiff : public QObject
{
    Q_OBJECT

private slots:
    void definition();
    void applied_data();
    void applied();
    void nothingToApply_data();
    void nothingToApply();
    void stagedWhileReviewing();
};

void TestParityApplyDiff::definition()
{
    Kit kit;
    const ToolDefinition def = kit.registry.definition("ApplyAgentDiff");
    // Built with null collaborators because only its definition is read; nothing is invoked on it.
    const ToolDefinition inner = FsApplyPatchTool(nullptr, nullptr).definition();
    QCOMPARE(def.name, QStringLiteral("ApplyAgentDiff"));
    QCOMPARE(def.description,
             QStringLiteral("Apply a completed subagent's file changes into the parent workspace."));
    QCOMPARE(def.category, QStringLiteral("file"));
    QCOMPARE(def.requiredPermissions, QStringList {"fs.write"});
    QCOMPARE(def.capabilities, QStringList {"write"});
    QCOMPARE(def.requiredWorkspaceCapabilities, QStringList {"fs"});
    QCOMPARE(def.defaultTimeoutMs, 30000);
    QVERIFY(def.supportsCancellation);
    // Compared with the patch tool's own schema instead of a written-out copy, so the test keeps
    // holding when both change together and fails when they drift apart.
    QCOMPARE(def.outputSchema, inner.outputSchema);
    // Only agent_id is declared. The patches and diff arguments used by the other cases are
    // undeclared, and additionalProperties being true is what lets the schema admit them.
    const QJsonObject schema {
        {"type", "object"},
        {"properties",
         QJsonObject {{"agent_id",
                       QJsonObject {{"type", "string"},
                                    {"description", "The subagent id whose diff should be applied"}}}}},
        {"required", QJsonArray {"agent_id"}},
        {"additionalProperties", true}};
    QCOMPARE(def.inputSchema, schema);
}

void TestParityApplyDiff::applied_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::newRow("patches") << QJsonObject {{"agent_id", "ag1"}, {"patches", onePatch()}};
    // A blank agent id is accepted as long as a usable patch list comes with it; the same blank id
    // without one gives 400 in nothingToApply.
    QTest::newRow("patches, blank agent id")
        << QJsonObject {{"agent_id", "  "}, {"patches", onePatch()}};
    QTest::newRow("diff array") << QJsonObject {{"agent_id", "ag1"}, {"diff", onePatch()}};
    // A diff may be the list itself, as in the row above, or an object that holds the list under
    // "patches".
    QTest::newRow("diff object")
        << QJsonObject {{"agent_id", "ag1"}, {"diff", QJsonObject {{"patches", onePatch()}}}};
}

void TestParityApplyDiff::applied()
{
    QFETCH(QJsonObject, arguments);
    Kit kit;
    const ToolResult r = kit.registry.invoke("ApplyAgentDiff", arguments);
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.data.value("patches_applied").toInt(), 1);
    QCOMPARE(kit.fixture.read("a.txt"), QByteArray("two\n"));
    // No pending entry remains, which shows the write went straight to disk and was not staged as
    // well.
    QVERIFY(!kit.fixture.pendingWrites()->has(kit.fixture.path("a.txt")));
}

void TestParityApplyDiff::nothingToApply_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    // The id is quoted in trimmed form: the first row sends " ag1 " and still expects 'ag1' in the
    // message.
    const QString notFound = QStringLiteral("No pending file diff found for agent_id 'ag1'.");
    QTest::newRow("nothing") << QJsonObject {{"agent_id", " ag1 "}} << 404 << "agent_diff_not_found"
                             << notFound;
    // An empty list counts as no diff at all, giving 404 and not a success with zero patches
    // applied.
    QTest::newRow("empty patches") << QJsonObject {{"agent_id", "ag1"}, {"patches", QJsonArray()}}
                                   << 404 << "agent_diff_not_found" << notFound;
    // A present `patches` wins whatever its type; the valid `diff` is not used.
    QTest::newRow("patches as text beside a diff")
        << QJsonObject {{"agent_id", "ag1"}, {"patches", "x"}, {"diff", onePatch()}} << 404
        << "agent_diff_not_found" << notFound;
    // Inside a diff object only the "patches" key is looked at, so a valid list under "files" is
    // not found.
    QTest::newRow("diff object without patches")
        << QJsonObject {{"agent_id", "ag1"}, {"diff", QJsonObject {{"files", onePatch()}}}} << 404
        << "agent_diff_not_found" << notFound;
    QTest::newRow("blank agent id") << QJsonObject {{"agent_id", "  "}} << 400 << "invalid_input"
                                    << "agent_id is required";
    // The text in patches blocks the valid diff, which leaves no list. The blank id is then
    // reported as 400, ahead of the 404 that a filled id would get.
    QTest::newRow("patches as text, no agent id")
        << QJsonObject {{"agent_id", ""}, {"patches", "x"}, {"diff", onePatch()}} << 400
        << "invalid_input" << "agent_id is required";
}

void TestParityApplyDiff::nothingToApply()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    Kit kit;
    const ToolResult r = kit.registry.invoke("ApplyAgentDiff", arguments);
    QCOMPARE(r.status, status);
    QCOMPARE(r.errorCode, code);
    QCOMPARE(r.errorMessage, message);
    // A refused call must leave the file exactly as Kit wrote it.
    QCOMPARE(kit.fixture.read("a.txt"), QByteArray("one\n"));
}

void TestParityApplyDiff::stagedWhileReviewing()
{
    Kit kit;
    kit.settings->setAgentAutoApplyWrites(false);
    const ToolResult r = kit.registry.invoke(
        "ApplyAgentDiff", QJsonObject {{"agent_id", "ag1"}, {"patches", onePatch()}});
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    // Staging also counts as ok, so this flag, not the result's success, tells a staged write from
    // an applied one.
    QVERIFY(r.data.value("staged").toBool());
    QCOMPARE(kit.fixture.read("a.txt"), QByteArray("one\n"));
    const QString path = kit.fixture.path("a.txt");
    QVERIFY(kit.fixture.pendingWrites()->has(path));
    // The store holds the whole resulting text of the file, newline included, and not just the
    // replaced fragment.
    QCOMPARE(kit.fixture.pendingWrites()->get(path).stagedText, QStringLiteral("two\n"));
}

QTEST_MAIN(TestParityApplyDiff)
#include "tst_parity_applydiff.moc"
