// The parity family as a whole in the application's own registry: every row in table
// order, each name its own tool, none shared with the main family or the built-in tools,
// and the neighbours the family sits beside still in place.
#include "agent/tools/ParityTools.h"
#include "app/VorlixApp.h"
#include "tools/ToolRegistry.h"

#include <QJsonArray>
#include <QTest>

#include <memory>

namespace {

// Order is part of the check: tableOrder compares this list element by element with
// parityToolNames(). A new row has to go in at the same position in both, and the expected size of
// 49 has to change with it.
const QStringList kTable {
    "ReadTodos",          "ApplyAgentDiff",      "Mcp",                 "Fetch",
    "PiRead",             "PiWrite",             "PiEdit",              "PiBash",
    "PiGrep",             "PiFind",              "PiLs",                "MiniSweAgentBash",
    "WriteShellStdin",    "ListMcpResources",    "ReadMcpResource",     "McpAuth",
    "CreateAgent",        "GetAgentStatus",      "StopAgent",           "ReadAgentTranscript",
    "SendToAgent",        "Adopt",               "CommunicateUpdate",   "SendFinalSummary",
    "SendToUser",         "SendMessage",         "CreateGoal",          "UpdateGoal",
    "SearchConversations", "ConnectScm",         "GenerateImage",       "RecordScreen",
    "Reflect",            "SetupVmEnvironment",  "StartGrindPlanning",  "StartGrindExecution",
    "ReportBug",          "ReportBugFixResults", "AiAttribution",       "PrManagement",
    "UpdatePrCodeTour",   "GetPrCodeTour",       "EditPrLabels",        "SetActiveBranch",
    "BlameByFilePath",    "ReplaceEnv",          "TruncatedToolCall",   "FetchCloudAgentData",
    "RecordCiInvestigationFindings",
};

// Rows whose tools are still to be built. Empty: the family is complete.
const QStringList kNotYetBuilt;

// GetDynamicTools is listed as a name of its own but resolves to the GetMcpTools tool, so
// neighboursInPlace treats it separately.
const QStringList kMainFamily {"Read",       "Write",       "StrReplace",   "ApplyPatch",
                               "Delete",     "Glob",        "Ls",           "Grep",
                               "ReadLints",  "Shell",       "Await",        "TodoWrite",
                               "SwitchMode", "AskQuestion", "Task",         "WebSearch",
                               "WebFetch",   "SemanticSearch", "EditNotebook", "CreatePlan",
                               "GetMcpTools", "CallDynamicTool", "GetDynamicTools"};

const QStringList kBuiltins {
    "fs.list",          "fs.read",         "fs.write",          "fs.create",
    "fs.mkdir",         "fs.rename",       "fs.copy",           "fs.move",
    "fs.delete",        "fs.stat",         "fs.tree",           "fs.glob",
    "fs.read_range",    "fs.write_atomic", "fs.apply_patch",    "fs.replace_text",
    "search.grep",      "search.files",    "lsp.diagnostics",   "lsp.hover",
    "lsp.definition",   "lsp.references",  "lsp.document_symbols", "lsp.workspace_symbols",
    "terminal.execute", "git.status",      "git.log",           "git.diff",
    "git.stage",        "git.commit",      "git.push",          "ComputerUse",
};

// Valid only while the VorlixApp made in main exists, so call it from test bodies and not from
// static initializers.
ToolRegistry *registry() { return VorlixApp::instance()->toolRegistry(); }

// Collects names in catalog order and keeps duplicates, which lets callers use count() to detect a
// name published twice.
QStringList catalogNames()
{
    QStringList names;
    for (const QJsonValue &entry : registry()->catalogJson())
        names << entry.toObject().value(QStringLiteral("name")).toString();
    return names;
}

} // namespace

class TestParityComplete : public QObject
{
    Q_OBJECT

private slots:
    void tableOrder();
    void eachNameIsItsOwnTool();
    void noNameShared();
    void neighboursInPlace();
};

void TestParityComplete::tableOrder()
{
    // Pins the size separately, so a row dropped from both the table and the implementation still
    // fails.
    QCOMPARE(kTable.size(), 49);
    QStringList expected = kTable;
    // Any name listed as not yet built is taken out of the expectation while the rest keep their
    // order. With that list empty, the full table is expected.
    for (const QString &name : kNotYetBuilt)
        expected.removeOne(name);
    QCOMPARE(parityToolNames(), expected);
}

void TestParityComplete::eachNameIsItsOwnTool()
{
    const QStringList catalog = catalogNames();
    for (const QString &name : parityToolNames()) {
        // Exactly one match is required, so this fails for a missing name as well as for a
        // repeated one.
        QVERIFY2(catalog.count(name) == 1, qPrintable(name));
        const std::shared_ptr<ITool> tool = registry()->find(name);
        QVERIFY2(tool, qPrintable(name));
        // find() can succeed through an alias, as it does for GetDynamicTools, whose definition is
        // named GetMcpTools. Requiring the definition to carry the same name rules that out for
        // the parity tools.
        QCOMPARE(tool->definition().name, name);
        QCOMPARE(registry()->definition(name).name, name);
    }
}

void TestParityComplete::noNameShared()
{
    // Walks the table and not parityToolNames(), so a row would be checked for clashes even while
    // it was listed as not yet built.
    for (const QString &name : kTable) {
        QVERIFY2(!kMainFamily.contains(name), qPrintable(name));
        QVERIFY2(!kBuiltins.contains(name), qPrintable(name));
    }
}

void TestParityComplete::neighboursInPlace()
{
    const QStringList catalog = catalogNames();
    QCOMPARE(catalog.count(QStringLiteral("ComputerUse")), 1);
    QVERIFY(registry()->find(QStringLiteral("ComputerUse")));
    for (const QString &name : kMainFamily) {
        // The alias is left out of this loop because the two comparisons below check it more
        // strictly.
        if (name != u"GetDynamicTools")
            QVERIFY2(registry()->find(name), qPrintable(name));
    }
    QCOMPARE(registry()->definition(QStringLiteral("GetDynamicTools")).name,
             QStringLiteral("GetMcpTools"));
    // Comparing shared pointers compares addresses, so both names must lead to the same tool
    // object, not to two equal ones.
    QCOMPARE(registry()->find(QStringLiteral("GetDynamicTools")),
             registry()->find(QStringLiteral("GetMcpTools")));
}

// Written by hand because the tests need a VorlixApp, whose registry they inspect, where the
// QTEST_MAIN macros would create a plain Qt application.
int main(int argc, char **argv)
{
    // Has to come before the application is constructed, since Qt chooses its platform plugin at
    // that point; offscreen lets the test run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto application = std::make_unique<VorlixApp>(argc, argv);
    TestParityComplete test;
    // qExec returns the number of failed tests, so the process exits with zero only when they
    // pass. The application is destroyed after that, once no test needs the registry.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_parity_complete.moc"
