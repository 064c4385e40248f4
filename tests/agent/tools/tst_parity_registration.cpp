// The parity family in a real registry: each built row's definition, its place between
// CreatePlan and GetMcpTools, a null registry, and a second registration refused whole.
#include "support/WorkspaceFixture.h"

#include "agent/tools/AgentTools.h"
#include "agent/tools/ParityTools.h"
#include "core/AppLog.h"
#include "tools/ToolRegistry.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// definitions() compares this object as a whole, so a tool held to it fails as soon as its schema
// gains another key, even an empty "required" array.
const QJsonObject kEmptySchema {{"type", "object"}, {"properties", QJsonObject()}};

// A registry filled by registerAgentTools(), not just by the parity family, because order() needs
// the neighbouring CreatePlan and GetMcpTools. The fixture must stay the first member: the
// registry's initializer takes the bus and workspace from it, and reverse destruction keeps it
// alive until the registry is gone.
struct Registered
{
    TestSupport::WorkspaceFixture fixture;
    ToolRegistry registry {nullptr, fixture.bus(), fixture.workspace()};
    AgentToolDeps deps;

    Registered()
    {
        // The dependencies are filled in before the registration call that receives them. They
        // point into this object, so they are of use only while it lives.
        deps.workspace = fixture.workspace();
        deps.eventBus = fixture.bus();
        deps.pendingWrites = fixture.pendingWrites();
        deps.registry = &registry;
        registerAgentTools(&registry, deps);
    }
};

// The names a registration refuses as duplicates, in the order it tried them.
QStringList refusedBy(const std::function<void()> &registration)
{
    QStringList rejected;
    // A direct connection runs the lambda inside the emitting call, so the list is complete when
    // registration() returns. A queued one would deliver nothing before the disconnect below.
    const QMetaObject::Connection c = QObject::connect(
        AppLog::instance(), &AppLog::lineAppended, AppLog::instance(),
        [&rejected](const QString &, const QString &line) {
            // The refusals are read from log text, so this wording must match the registry's
            // message exactly, trailing space included. A line ending in "registration: Mcp"
            // yields "Mcp"; a line without the marker is ignored.
            const QString marker = QStringLiteral("Rejected duplicate tool registration: ");
            const qsizetype at = line.indexOf(marker);
            if (at >= 0)
                rejected << line.mid(at + marker.size()).trimmed();
        },
        Qt::DirectConnection);
    registration();
    // The lambda holds a reference to the local list, so the connection must end before this
    // function returns.
    QObject::disconnect(c);
    // Keeps the first occurrence of each name, so a refusal logged twice does not shift the order
    // that the callers compare.
    rejected.removeDuplicates();
    return rejected;
}

} // namespace

// Checks the family from three sides: definitions() looks up one tool per data row in a freshly
// filled registry, order() reads the registration sequence from the refusals of a repeated run,
// and nullRegistry() compares the family with what an otherwise empty registry ends up holding.
class TestParityRegistration : public QObject
{
    Q_OBJECT

private slots:
    void definitions_data();
    void definitions();
    void order();
    void nullRegistry();
};

void TestParityRegistration::definitions_data()
{
    // Values are streamed in the order of these columns, and definitions() fetches them by name
    // and type, so a new column has to be added in both functions and in each row.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QStringList>("permissions");
    QTest::addColumn<QStringList>("workspaceCapabilities");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("cancellable");
    QTest::addColumn<QString>("description");

    // Serves both list columns. It is a typed QStringList because Qt Test checks each streamed
    // value against its column's type.
    const QStringList none;
    const QString readTodos = QStringLiteral(
        "Read the current structured todo list for this coding session.\n\n"
        "Use to inspect pending/in_progress/completed todos without modifying them.");
    QTest::newRow("ReadTodos") << "ReadTodos" << "agent" << none << none << 5000 << false
                               << readTodos;
    // The alias rows differ only in name and description: they share the "alias" category, empty
    // permission and capability lists, 60000 ms and support for cancellation.
    const auto alias = [&](const char *name, const QString &description) {
        QTest::newRow(name) << name << "alias" << none << none << 60000 << true << description;
    };
    alias("Mcp", "Alias for CallDynamicTool (MCP invoke).");
    alias("Fetch", "Alias for WebFetch.");
    alias("PiRead", "Alias for Read");
    alias("PiWrite", "Alias for Write");
    alias("PiEdit", "Alias for StrReplace");
    alias("PiBash", "Alias for Shell");
    alias("PiGrep", "Alias for Grep");
    alias("PiFind", "Alias for Glob");
    alias("PiLs", "Alias for Ls");
    alias("MiniSweAgentBash", "Alias for Shell (Mini-SWE agent).");
    QTest::newRow("CreateAgent") << "CreateAgent" << "agent" << none << none << 5000 << false
                                 << "Create a new agent task.";
    QTest::newRow("GetAgentStatus") << "GetAgentStatus" << "agent" << none << none << 30000
                                    << false << "Get status for an agent/task id.";
    QTest::newRow("StopAgent") << "StopAgent" << "agent" << none << none << 30000 << false
                               << "Cancel a running agent/task.";
    QTest::newRow("ReadAgentTranscript") << "ReadAgentTranscript" << "agent" << none << none
                                         << 30000 << false
                                         << "Read transcript text for an agent task.";
    QTest::newRow("SendToAgent") << "SendToAgent" << "agent" << none << none << 30000 << false
                                 << "Send a follow-up message to an agent.";
    // The one row that expects a workspace capability; the other rows that need something state it
    // as a permission alone.
    QTest::newRow("Adopt") << "Adopt" << "agent" << QStringList {"fs.write"}
                           << QStringList {"fs"} << 30000 << false
                           << "Restore files from an agent checkpoint (undo turn).";
    QTest::newRow("SearchConversations") << "SearchConversations" << "agent" << none << none
                                         << 30000 << false
                                         << "Search past agent conversations by text.";
    // Like alias, but with the "agent" category, 30000 ms and no cancellation. Qt Test stores a
    // streamed C string as a QString, so the plain literals fit the text columns.
    const auto agent = [&](const char *name, const char *description) {
        QTest::newRow(name) << name << "agent" << none << none << 30000 << false << description;
    };
    agent("CommunicateUpdate", "Publish a progress update to the parent agent/UI. Set "
                               "final_summary when closing out the turn.");
    agent("SendFinalSummary", "Publish a final summary for the user-visible turn close-out.");
    agent("SendToUser", "Send a message to the user via EventBus.");
    agent("SendMessage", "Send an inter-agent message via EventBus.");
    agent("CreateGoal", "Create a long-running goal. Only use this tool when explicitly "
                        "requested by the user; NEVER use this tool for ordinary tasks.");
    QTest::newRow("RecordScreen")
        << "RecordScreen" << "media" << none << none << 30000 << false
        << "Start, save, or discard a screen recording session (metadata only).";
    QTest::newRow("FetchCloudAgentData") << "FetchCloudAgentData" << "cloud" << none << none
                                         << 30000 << false
                                         << "Fetch cloud agent data (unavailable locally).";
    // Shared by the three "mcp" rows, of which only ReadMcpResource expects to be cancellable.
    const QStringList network {"network.access"};
    QTest::newRow("WriteShellStdin") << "WriteShellStdin" << "shell"
                                     << QStringList {"terminal.execute"} << none << 10000 << false
                                     << "Write bytes to a background shell session stdin.";
    QTest::newRow("ListMcpResources") << "ListMcpResources" << "mcp" << network << none << 30000
                                      << false << "List MCP resources for a namespace/server.";
    QTest::newRow("ReadMcpResource") << "ReadMcpResource" << "mcp" << network << none << 30000
                                     << true << "Read an MCP resource by namespace and URI.";
    QTest::newRow("McpAuth") << "McpAuth" << "mcp" << network << none << 30000 << false
                             << "Authenticate an MCP namespace/server.";
    QTest::newRow("ConnectScm") << "ConnectScm" << "scm" << none << none << 30000 << false
                                << "Request connecting a source-control provider (e.g. GitHub).";
    QTest::newRow("SetActiveBranch") << "SetActiveBranch" << "git" << QStringList {"git.write"}
                                     << none << 30000 << false << "Check out a git branch.";
    QTest::newRow("BlameByFilePath") << "BlameByFilePath" << "git" << QStringList {"git.read"}
                                     << none << 30000 << true << "Run git blame for a file path.";
    // UpdateGoal's and GenerateImage's long texts are pinned by their own tests, and
    // ApplyAgentDiff's inherited definition by tst_parity_applydiff.
}

void TestParityRegistration::definitions()
{
    QFETCH(QString, name);
    QFETCH(QString, category);
    QFETCH(QStringList, permissions);
    QFETCH(QStringList, workspaceCapabilities);
    QFETCH(int, timeoutMs);
    QFETCH(bool, cancellable);
    QFETCH(QString, description);

    Registered r;
    // QVERIFY leaves the function on failure, so a missing tool is reported here and not as a
    // string of mismatched fields.
    QVERIFY(r.registry.find(name));
    const ToolDefinition def = r.registry.definition(name);
    QCOMPARE(def.name, name);
    QCOMPARE(def.version, 1);
    QCOMPARE(def.category, category);
    QCOMPARE(def.requiredPermissions, permissions);
    QCOMPARE(def.requiredWorkspaceCapabilities, workspaceCapabilities);
    QVERIFY(def.capabilities.isEmpty());
    QCOMPARE(def.defaultTimeoutMs, timeoutMs);
    QCOMPARE(def.supportsCancellation, cancellable);
    QCOMPARE(def.description, description);
    QVERIFY(def.outputSchema.isEmpty());
    // These declare their own arguments; their schemas are pinned by their own tests.
    static const QStringList ownSchema {"CommunicateUpdate", "SendFinalSummary", "SendToUser",
                                        "CreateGoal"};
    // For these four only the outer type is checked here, so a change to their properties will not
    // fail this test.
    if (ownSchema.contains(name)) {
        QCOMPARE(def.inputSchema.value("type").toString(), QStringLiteral("object"));
    } else if (name == QLatin1String("ReadTodos")) {
        QCOMPARE(def.inputSchema.value("type").toString(), QStringLiteral("object"));
        // A missing key passes as well as an empty one, since an undefined JSON value converts to
        // an empty object or array. The comparison with kEmptySchema below is stricter.
        QVERIFY(def.inputSchema.value("properties").toObject().isEmpty());
        QVERIFY(def.inputSchema.value("required").toArray().isEmpty());
    } else {
        QCOMPARE(def.inputSchema, kEmptySchema);
    }
}

void TestParityRegistration::order()
{
    // The order matters, not just the set: these 49 names are compared position by position with
    // parityToolNames() and with the refusals. A new tool has to be inserted at the place where it
    // is registered.
    const QStringList built {
        "ReadTodos",         "ApplyAgentDiff",    "Mcp",                "Fetch",
        "PiRead",            "PiWrite",           "PiEdit",             "PiBash",
        "PiGrep",            "PiFind",            "PiLs",               "MiniSweAgentBash",
        "WriteShellStdin",   "ListMcpResources",  "ReadMcpResource",    "McpAuth",
        "CreateAgent",       "GetAgentStatus",    "StopAgent",          "ReadAgentTranscript",
        "SendToAgent",       "Adopt",             "CommunicateUpdate",  "SendFinalSummary",
        "SendToUser",        "SendMessage",       "CreateGoal",         "UpdateGoal",
        "SearchConversations", "ConnectScm",      "GenerateImage",      "RecordScreen",
        "Reflect",           "SetupVmEnvironment", "StartGrindPlanning", "StartGrindExecution",
        "ReportBug",         "ReportBugFixResults", "AiAttribution",    "PrManagement",
        "UpdatePrCodeTour",  "GetPrCodeTour",     "EditPrLabels",       "SetActiveBranch",
        "BlameByFilePath",   "ReplaceEnv",        "TruncatedToolCall",  "FetchCloudAgentData",
        "RecordCiInvestigationFindings"};
    QCOMPARE(parityToolNames(), built);

    Registered r;
    // Only the number of names is used from this list; the sequence is taken from the refusals.
    const QList<QString> names = r.registry.toolNames();
    // Repeats the constructor's registration on the same registry, so each name it tries is
    // already taken and gets logged.
    const QStringList refused = refusedBy([&] { registerAgentTools(&r.registry, r.deps); });
    // The second run adds nothing, and its refusals show the order of the first.
    QCOMPARE(r.registry.toolNames().size(), names.size());
    const qsizetype plan = refused.indexOf(QStringLiteral("CreatePlan"));
    const qsizetype mcp = refused.indexOf(QStringLiteral("GetMcpTools"));
    // Without this check a missing CreatePlan would give -1, and the slice below would start at
    // index 0, where a family at the head of the list could still match.
    QVERIFY(plan >= 0);
    // With 49 built names, CreatePlan at index 10 puts GetMcpTools at 60 and the family at 11 to
    // 59. A stranger registered in between moves the second index and fails here.
    QCOMPARE(mcp, plan + 1 + built.size());
    QCOMPARE(refused.mid(plan + 1, built.size()), built);
    // Taken to the end of the list, so a tool registered after CallDynamicTool fails this
    // comparison.
    QCOMPARE(refused.mid(mcp), (QStringList {"GetMcpTools", "CallDynamicTool"}));

    // The family alone refuses every one of its names as well.
    QCOMPARE(refusedBy([&] { registerParityTools(&r.registry, r.deps); }), built);
}

void TestParityRegistration::nullRegistry()
{
    Registered r;
    const QList<QString> names = r.registry.toolNames();
    // Only the target is null; the dependencies still name a live registry. The call has to return
    // normally and leave that registry's count as it was.
    registerParityTools(nullptr, r.deps);
    QCOMPARE(r.registry.toolNames().size(), names.size());

    // A registry of its own takes exactly the built rows.
    ToolRegistry fresh(nullptr, r.fixture.bus(), r.fixture.workspace());
    // The dependencies still point at r.registry, so finding the names in the new registry shows
    // that the first argument decides where they go.
    registerParityTools(&fresh, r.deps);
    QStringList registered = fresh.toolNames();
    // Both lists are sorted so that the comparison rests on content alone; order() covers the
    // sequence. Equality rules out missing and additional names alike.
    registered.sort();
    QStringList expected = parityToolNames();
    expected.sort();
    QCOMPARE(registered, expected);
}

// Runs under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestParityRegistration)

#include "tst_parity_registration.moc"
