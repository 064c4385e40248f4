// The helpers shared by the model-facing tools, and the checkpoint capture they call.
#include "support/WorkspaceFixture.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/tools/AgentReadTool.h"
#include "agent/tools/AgentToolData.h"
#include "agent/tools/AgentToolSupport.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using TestSupport::WorkspaceFixture;
using namespace AgentToolSupport;

namespace {

// Malformed JSON parses to an empty object, which would turn a typo in a row into a test of empty
// arguments. The assertion stops that where Q_ASSERT is active and lets the literal {} through as
// the one intended empty case.
QJsonObject object(const char *json)
{
    const QJsonObject parsed = QJsonDocument::fromJson(QByteArray(json)).object();
    Q_ASSERT(!parsed.isEmpty() || QByteArray(json).trimmed() == "{}");
    return parsed;
}

} // namespace

// The slots up to readDefinition work on values they build themselves. The two capture slots use
// the single AgentCheckpointStore instance, which lives on between rows and slots, so each resets
// it before capturing and could otherwise count what an earlier one recorded.
class TestAgentToolSupport : public QObject
{
    Q_OBJECT

private slots:
    void agentPathArgument_data();
    void agentPathArgument();
    void firstNonEmptyValue_data();
    void firstNonEmptyValue();
    void hiddenIds_data();
    void hiddenIds();
    void attachResult();
    void failForTheModel();
    void lockPath_data();
    void lockPath();
    void baseDefOfUnknownId();
    void readDefinition();
    void capturePathRecordsNothing_data();
    void capturePathRecordsNothing();
    void capturePathRecordsFiles();
};

void TestAgentToolSupport::agentPathArgument_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("expected");
    // Blanks alone are no path; any other name keeps its blanks, they are bytes of it.
    QTest::newRow("blank path, padded file_path") << R"({"path": "  ", "file_path": "  a.txt "})" << "  a.txt ";
    // A value that is not a string is passed over, not converted: the 5 does not become a path,
    // and the next key supplies it.
    QTest::newRow("numeric path, directory") << R"({"path": 5, "target_directory": "src"})" << "src";
    QTest::newRow("target_file") << R"({"target_file": "b.txt"})" << "b.txt";
    // With two usable keys, path wins over file_path.
    QTest::newRow("path first") << R"({"path": "p", "file_path": "f"})" << "p";
    // Here the word null is a valid file name, while firstNonEmpty below skips it as a plain
    // string value.
    QTest::newRow("the word null is kept") << R"({"path": "null"})" << "null";
    QTest::newRow("separators and blanks untouched") << R"({"path": " a\\b/../c "})" << " a\\b/../c ";
    QTest::newRow("no key") << R"({"other": "x"})" << "";
    QTest::newRow("camel case is not read") << R"({"filePath": "x"})" << "";
}

void TestAgentToolSupport::agentPathArgument()
{
    QFETCH(QString, arguments);
    QFETCH(QString, expected);
    QCOMPARE(agentPathArg(object(arguments.toUtf8().constData())), expected);
}

void TestAgentToolSupport::firstNonEmptyValue_data()
{
    QTest::addColumn<QString>("arguments"); // keys "a" then "b"
    QTest::addColumn<QString>("expected");
    // The words none, null and undefined count as no value in these rows, whatever their case, and
    // an accepted string is trimmed: " second " gives "second".
    QTest::newRow("NONE skipped") << R"({"a": "NONE", "b": " second "})" << "second";
    QTest::newRow("Null and undefined skipped") << R"({"a": "Null", "b": "undefined"})" << "";
    // The first element stands for the array and is trimmed as well, so "y" is not used.
    QTest::newRow("array of padded string") << R"({"a": ["  x  ", "y"]})" << "x";
    // The filter for words like null applies to a plain string and not to an array element.
    QTest::newRow("array keeps the word null") << R"({"a": ["null"]})" << "null";
    QTest::newRow("empty array, then 7") << R"({"a": [], "b": 7})" << "7";
    QTest::newRow("fraction") << R"({"a": 2.5})" << "2.5";
    QTest::newRow("array of number") << R"({"a": [3]})" << "3";
    // If the first element gives nothing usable, the search moves to the next key, not to the next
    // element.
    QTest::newRow("array of object moves on") << R"({"a": [{}], "b": "z"})" << "z";
    QTest::newRow("array of blank moves on") << R"({"a": [" "], "b": true})" << "true";
    QTest::newRow("object alone") << R"({"a": {"k": "v"}})" << "";
    QTest::newRow("false") << R"({"a": false})" << "false";
    QTest::newRow("json null skipped") << R"({"a": null, "b": "v"})" << "v";
    QTest::newRow("nothing") << R"({})" << "";
}

void TestAgentToolSupport::firstNonEmptyValue()
{
    QFETCH(QString, arguments);
    QFETCH(QString, expected);
    const QString got = firstNonEmpty(object(arguments.toUtf8().constData()),
                                      {QStringLiteral("a"), QStringLiteral("b")});
    QCOMPARE(got, expected);
    // QString compares null and empty as equal, so the comparison above cannot see the difference.
    // Finding nothing must give a null string.
    if (expected.isEmpty())
        QVERIFY(got.isNull());
}

void TestAgentToolSupport::hiddenIds_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("contextId");
    QTest::addColumn<QString>("conversation");
    QTest::addColumn<QString>("task");
    // Both ids are trimmed. The conversation id from the arguments beats the context, and an
    // absent, blank or non-string one falls back to the trimmed context id. The task id has no
    // such fallback and ends up empty.
    QTest::newRow("padded argument wins") << R"({"_conversation_id": "  c1 ", "_task_id": " t1 "})"
                                          << "ctx" << "c1" << "t1";
    QTest::newRow("context when absent") << R"({})" << " ctx " << "ctx" << "";
    QTest::newRow("context when blank") << R"({"_conversation_id": "  "})" << "ctx" << "ctx" << "";
    QTest::newRow("not a string") << R"({"_conversation_id": 4, "_task_id": 5})" << "" << "" << "";
}

void TestAgentToolSupport::hiddenIds()
{
    QFETCH(QString, arguments);
    QFETCH(QString, contextId);
    QFETCH(QString, conversation);
    QFETCH(QString, task);
    ToolExecutionContext context;
    context.conversationId = contextId;
    const QJsonObject args = object(arguments.toUtf8().constData());
    QCOMPARE(conversationIdOf(args, context), conversation);
    QCOMPARE(taskIdOf(args), task);
}

void TestAgentToolSupport::attachResult()
{
    // Nothing to compare: the call just has to return when there is no result to attach to.
    attachResultForModel(nullptr, QStringLiteral("ignored"));

    ToolResult failed = ToolResult::fail(404, QStringLiteral("not_found"), QStringLiteral("gone"));
    failed.data.insert(QStringLiteral("before"), QStringLiteral("x"));
    // This copy holds "before", so the comparison shows that a failed result gains no
    // result_for_model and also keeps the members that a successful one loses.
    const QJsonObject failedData = failed.data;
    attachResultForModel(&failed, QStringLiteral("text"));
    QCOMPARE(failed.data, failedData);

    ToolResult ok = ToolResult::success({{"before", "old"}, {"after", "new"}, {"path", "a"},
                                         {"result_for_model", "earlier"}});
    attachResultForModel(&ok, QStringLiteral("Wrote a."));
    // A successful result loses "before" and "after", has its earlier result_for_model replaced,
    // and keeps unrelated members such as "path".
    QCOMPARE(ok.data, QJsonObject({{"path", "a"}, {"result_for_model", "Wrote a."}}));
}

void TestAgentToolSupport::failForTheModel()
{
    const ToolResult result = failForModel(403, QStringLiteral("permission_denied"),
                                           QStringLiteral("Not allowed."));
    // A plain failure with the same arguments is the yardstick, so the code, message and category
    // must agree with it whatever category belongs to the code.
    const ToolResult plain = ToolResult::fail(403, QStringLiteral("permission_denied"),
                                              QStringLiteral("Not allowed."));
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 403);
    QCOMPARE(result.errorCode, plain.errorCode);
    QCOMPARE(result.errorMessage, plain.errorMessage);
    QCOMPARE(result.error.category, plain.error.category);
    QCOMPARE(result.data.value(QStringLiteral("result_for_model")).toString(),
             QStringLiteral("Not allowed."));
}

void TestAgentToolSupport::lockPath_data()
{
    QTest::addColumn<bool>("withWorkspace");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // "@root/..." is under the fixture's root
    // Where a path cannot be resolved inside a workspace, the text comes back exactly as given,
    // blanks included, so it can still serve as a key.
    QTest::newRow("no workspace keeps spaces") << false << " a.txt " << " a.txt ";
    QTest::newRow("blank") << true << "   " << "   ";
    QTest::newRow("outside keeps the text") << true << " /etc/passwd " << " /etc/passwd ";
    QTest::newRow("relative resolves") << true << "src/a.txt" << "@root/src/a.txt";
    // This file is never created, so resolving does not depend on the file being there. The blank
    // belongs to its name.
    QTest::newRow("relative resolves, blanks and all") << true << "src/ a.txt" << "@root/src/ a.txt";
    // The padded text is not trimmed to src/a.txt, which would give two different names the same
    // key.
    QTest::newRow("padded is another name") << true << "  src/a.txt " << "  src/a.txt ";
}

void TestAgentToolSupport::lockPath()
{
    QFETCH(bool, withWorkspace);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    fixture.write(QStringLiteral("src/a.txt"), "x");
    // The root is known only once the fixture exists, so rows carry a marker: "@root/src/a.txt"
    // becomes the root followed by /src/a.txt. Rows without the marker stay as they are.
    expected.replace(QStringLiteral("@root"), fixture.root());
    QCOMPARE(lockPathFor(withWorkspace ? fixture.workspace() : nullptr, path), expected);
}

void TestAgentToolSupport::baseDefOfUnknownId()
{
    // Lower-case "read" is not an id of the catalogue, so the name, description and input schema
    // it would supply stay empty, while the values passed in by the caller still arrive in their
    // fields.
    const ToolDefinition def = baseDef(QStringLiteral("read"), {QStringLiteral("fs.read")},
                                       {QStringLiteral("fs")}, QStringLiteral("file"), 1234, false);
    QVERIFY(def.name.isEmpty());
    QVERIFY(def.description.isEmpty());
    QVERIFY(def.inputSchema.isEmpty());
    QCOMPARE(def.version, 1);
    QCOMPARE(def.category, QStringLiteral("file"));
    QCOMPARE(def.requiredPermissions, QStringList{"fs.read"});
    QCOMPARE(def.requiredWorkspaceCapabilities, QStringList{"fs"});
    QCOMPARE(def.defaultTimeoutMs, 1234);
    QVERIFY(!def.supportsCancellation);
    QVERIFY(def.capabilities.isEmpty());
    QVERIFY(def.outputSchema.isEmpty());
}

void TestAgentToolSupport::readDefinition()
{
    // Only the definition is asked for, so both constructor pointers are null and definition() has
    // to work without them.
    const AgentReadTool tool(nullptr, nullptr);
    const QJsonObject json = tool.definition().toJson();
    QCOMPARE(json.value("name").toString(), QStringLiteral("Read"));
    // The text and the schema are compared with the catalogue and not with literals, so rewording
    // them needs no change here.
    QCOMPARE(json.value("description").toString(), AgentToolData::description(QStringLiteral("READ")));
    QCOMPARE(json.value("version").toInt(), 1);
    QCOMPARE(json.value("category").toString(), QStringLiteral("file"));
    QCOMPARE(json.value("input_schema").toObject(), AgentToolData::inputSchema(QStringLiteral("READ")));
    QCOMPARE(json.value("output_schema").toObject(), QJsonObject());
    QCOMPARE(json.value("required_permissions").toArray(), QJsonArray({"fs.read"}));
    QCOMPARE(json.value("capabilities").toArray(), QJsonArray());
    QCOMPARE(json.value("required_workspace_capabilities").toArray(), QJsonArray({"fs"}));
    QCOMPARE(json.value("default_timeout_ms").toInt(), 30000);
    QCOMPARE(json.value("supports_cancellation").toBool(), true);
}

void TestAgentToolSupport::capturePathRecordsNothing_data()
{
    QTest::addColumn<bool>("withWorkspace");
    QTest::addColumn<QString>("path");
    QTest::newRow("null workspace") << false << "a.txt";
    QTest::newRow("blank path") << true << "  ";
    // An absolute path outside the root and one that climbs out with dots must both be refused
    // without a record.
    QTest::newRow("outside the workspace") << true << "/etc/hostname";
    QTest::newRow("escapes with dots") << true << "../../../../etc/hostname";
}

void TestAgentToolSupport::capturePathRecordsNothing()
{
    QFETCH(bool, withWorkspace);
    QFETCH(QString, path);
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    fixture.write(QStringLiteral("a.txt"), "x");
    AgentCheckpointStore *store = AgentCheckpointStore::instance();
    store->reset();
    store->capturePath(QStringLiteral("conv"), withWorkspace ? fixture.workspace() : nullptr, path,
                       QStringLiteral("task"));
    // Read through captures() because the refusal shows nowhere else in this slot: no record is
    // the whole expected effect.
    QCOMPARE(store->captures().size(), 0);
}

void TestAgentToolSupport::capturePathRecordsFiles()
{
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    // The content mixes both line endings with a zero byte, so a capture that went through text
    // would change or cut it. The zero is appended on its own because a QByteArray built from a
    // literal stops at the first one.
    QByteArray bytes("line one\r\nline two\n");
    bytes.append('\0');
    bytes.append("tail");
    fixture.write(QStringLiteral("dir/a.bin"), bytes);
    AgentCheckpointStore *store = AgentCheckpointStore::instance();
    store->reset();
    store->capturePath(QStringLiteral("conv"), fixture.workspace(), QStringLiteral("dir/a.bin"),
                       QStringLiteral("t1"));
    // This file does not exist yet, as when a tool is about to create it, and still has to be
    // recorded.
    store->capturePath(QStringLiteral("conv"), fixture.workspace(), QStringLiteral("dir/new.txt"),
                       QStringLiteral("t2"));
    const QList<AgentCheckpointCapture> captures = store->captures();
    QCOMPARE(captures.size(), 2);
    // Captures are expected in the order of the calls, with the relative path kept next to the
    // absolute one.
    QCOMPARE(captures.at(0).conversationId, QStringLiteral("conv"));
    QCOMPARE(captures.at(0).taskId, QStringLiteral("t1"));
    QCOMPARE(captures.at(0).absolutePath, fixture.path(QStringLiteral("dir/a.bin")));
    QCOMPARE(captures.at(0).workspacePath, QStringLiteral("dir/a.bin"));
    QCOMPARE(captures.at(0).bytes, bytes);
    QVERIFY(captures.at(0).existed);
    QCOMPARE(captures.at(1).absolutePath, fixture.path(QStringLiteral("dir/new.txt")));
    QCOMPARE(captures.at(1).workspacePath, QStringLiteral("dir/new.txt"));
    QVERIFY(captures.at(1).bytes.isEmpty());
    // Empty bytes alone could also mean an existing empty file; this flag is what tells the two
    // apart.
    QVERIFY(!captures.at(1).existed);
    // Leaves the shared store empty for whatever uses it next in this process.
    store->reset();
}

QTEST_GUILESS_MAIN(TestAgentToolSupport)

#include "tst_agent_tool_support.moc"
