/*
 * Runs the six file tools (create, mkdir, rename, copy, move, delete) against real files in a
 * workspace and checks result, disk state and published events. A test builds an OpsWorkspace,
 * fills it with populate() and calls run(), which creates the named tool and executes it
 * synchronously. The large tables feed definitions() and operations(), while cases needing
 * repeated calls, content checks or a changed environment have their own slots. Two further slots
 * pass a null service to pin the order in which a tool checks cancellation, arguments and service.
 * The trash tests depend on the process-wide XDG_DATA_HOME, and one of them swaps it and the
 * working folder for a while.
 */
#include "support/WorkspaceFixture.h"

#include "core/EventBus.h"
#include "tools/ToolExecutionContext.h"
#include "tools/fs/FsCopyTool.h"
#include "tools/fs/FsCreateTool.h"
#include "tools/fs/FsDeleteTool.h"
#include "tools/fs/FsMkdirTool.h"
#include "tools/fs/FsMoveTool.h"
#include "tools/fs/FsRenameTool.h"
#include "workspace/FileOperationsService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using TestSupport::WorkspaceFixture;

// QtTest calls the private slots as tests. A slot ending in _data is not a test: it fills the
// table for the slot of the same name, which then runs once per row, so the two names must stay in
// step.
class TestFsFileOps : public QObject
{
    Q_OBJECT

private slots:
    void definitions_data();
    void definitions();
    void operations_data();
    void operations();
    void uniqueCopies();
    void caseOnlyRename();
    void moveOntoOtherCaseFails();
    void cancelledBeforeArguments();
    void missingService_data();
    void missingService();
    void deleteToTrash();
    void deleteWithoutTrash_data();
    void deleteWithoutTrash();
    void deletePermanently();
};

namespace {

// Text that does not parse, or whose top level is not an object, gives an empty object rather than
// an error. A tool would then see a call without arguments.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The service pointer may be null, which definitions() and missingService() rely on. The names
// must match exactly; an unknown one gives nullptr, and the callers dereference the result at
// once, so a new tool needs its branch here before a table row can name it.
std::unique_ptr<ITool> makeTool(const QString &name, FileOperationsService *ops)
{
    if (name == QLatin1String("fs.create"))
        return std::make_unique<FsCreateTool>(ops);
    if (name == QLatin1String("fs.mkdir"))
        return std::make_unique<FsMkdirTool>(ops);
    if (name == QLatin1String("fs.rename"))
        return std::make_unique<FsRenameTool>(ops);
    if (name == QLatin1String("fs.copy"))
        return std::make_unique<FsCopyTool>(ops);
    if (name == QLatin1String("fs.move"))
        return std::make_unique<FsMoveTool>(ops);
    if (name == QLatin1String("fs.delete"))
        return std::make_unique<FsDeleteTool>(ops);
    return nullptr;
}

// A workspace with its file-operation service and a record of the workspace events.
struct OpsWorkspace
{
    // The order of these members matters: ops is constructed from the fixture's workspace and bus,
    // so the fixture has to come first. Destruction runs in reverse, so the fixture also outlives
    // the service that uses it.
    WorkspaceFixture fixture;
    FileOperationsService ops{fixture.workspace(), fixture.bus()};
    QList<BusEvent> events;

    OpsWorkspace()
    {
        // The connection names no receiver object, so the lambda runs directly in the thread that
        // emits, and tests can read the list right after run() without an event loop. It captures
        // this, so the object must stay where it was built. The prefix filter keeps other bus
        // traffic out of the exact event counts.
        QObject::connect(fixture.bus(), &EventBus::eventPublished, [this](const BusEvent &e) {
            if (e.type.startsWith(QLatin1String("workspace.file_"))
                || e.type.startsWith(QLatin1String("workspace.directory_")))
                events.append(e);
        });
    }

    ToolResult run(const QString &tool, const QJsonObject &arguments)
    {
        // The tool is a temporary that lives until execute() has returned, so no tool state
        // carries over between two calls. What does carry over is the disk, the service and the
        // recorded events.
        return makeTool(tool, &ops)->execute(arguments, ToolExecutionContext());
    }
};

// Entries "name" (file with content "name") or "name/" (folder).
void populate(const WorkspaceFixture &fixture, const QStringList &entries)
{
    // "docs/" makes the folder docs, and "a.txt" makes a file holding the bytes "a.txt". Since
    // content equals the original name, a later read shows which file ended up at a path. By
    // default a failing QVERIFY returns from this helper alone: the test is marked as failed, but
    // its caller carries on.
    for (const QString &entry : entries) {
        if (entry.endsWith(u'/'))
            QVERIFY(fixture.mkdir(entry.chopped(1)));
        else
            fixture.write(entry, entry.toUtf8());
    }
}

} // namespace

// A row holds what is particular to one tool; definitions() adds the fields that are the same for
// all six. The texts are compared exactly, so rewording a tool's description means changing it
// here too.
void TestFsFileOps::definitions_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("create") << "fs.create" << QByteArray(R"json({
        "name": "fs.create", "description": "Create an empty file inside the workspace.",
        "category": "file", "required_permissions": ["fs.write"], "capabilities": ["write"],
        "default_timeout_ms": 15000,
        "input_schema": {"type": "object", "required": ["path"], "additionalProperties": true,
            "properties": {"path": {"type": "string", "description": "File path to create"}}}})json");
    QTest::newRow("mkdir") << "fs.mkdir" << QByteArray(R"json({
        "name": "fs.mkdir", "description": "Create a directory inside the workspace (mkdir -p).",
        "category": "workspace", "required_permissions": ["fs.write"], "capabilities": ["write"],
        "default_timeout_ms": 15000,
        "input_schema": {"type": "object", "required": ["path"], "additionalProperties": true,
            "properties": {"path": {"type": "string", "description": "Directory path to create"}}}})json");
    // The schema requires just "path", although a destination is needed as well. It may arrive as
    // "to" or "dest", so its absence is reported at run time as invalid_input, as the "no
    // destination rename" row shows.
    QTest::newRow("rename") << "fs.rename" << QByteArray(R"json({
        "name": "fs.rename", "description": "Rename or move a file or directory. Input: path, to.",
        "category": "file", "required_permissions": ["fs.write"], "capabilities": ["write"],
        "default_timeout_ms": 30000,
        "input_schema": {"type": "object", "required": ["path"], "additionalProperties": true,
            "properties": {"path": {"type": "string", "description": "Source path"},
                           "to": {"type": "string", "description": "Destination path"},
                           "dest": {"type": "string", "description": "Alias of to"}}}})json");
    QTest::newRow("copy") << "fs.copy" << QByteArray(R"json({
        "name": "fs.copy", "description": "Copy a file or directory. Input: path, to. Optional unique=true.",
        "category": "file", "required_permissions": ["fs.write"], "capabilities": ["write"],
        "default_timeout_ms": 60000,
        "input_schema": {"type": "object", "required": ["path"], "additionalProperties": true,
            "properties": {"path": {"type": "string", "description": "Source path"},
                           "to": {"type": "string", "description": "Destination path"},
                           "dest": {"type": "string", "description": "Alias of to"},
                           "unique": {"type": "boolean", "description": "If true, pick a unique name on conflict"}}}})json");
    QTest::newRow("move") << "fs.move" << QByteArray(R"json({
        "name": "fs.move", "description": "Move a file or directory. Input: path, to. Optional unique=true.",
        "category": "file", "required_permissions": ["fs.write"], "capabilities": ["write"],
        "default_timeout_ms": 30000,
        "input_schema": {"type": "object", "required": ["path"], "additionalProperties": true,
            "properties": {"path": {"type": "string", "description": "Source path"},
                           "to": {"type": "string", "description": "Destination path"},
                           "dest": {"type": "string", "description": "Alias of to"},
                           "unique": {"type": "boolean", "description": "If true, pick a unique name on conflict"}}}})json");
    // Deleting has its own permission and capability, where the other five tools share fs.write
    // and write.
    QTest::newRow("delete") << "fs.delete" << QByteArray(R"json({
        "name": "fs.delete", "description": "Delete a file or directory. Moves to Recycle Bin unless permanent=true.",
        "category": "file", "required_permissions": ["fs.delete"], "capabilities": ["delete"],
        "default_timeout_ms": 30000,
        "input_schema": {"type": "object", "required": ["path"], "additionalProperties": true,
            "properties": {"path": {"type": "string", "description": "Path to delete"},
                           "permanent": {"type": "boolean", "description": "If true, skip Recycle Bin"}}}})json");
}

void TestFsFileOps::definitions()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, expected);

    QJsonObject want = json(expected.constData());
    // Without this check a typing error in a row's JSON would go unnoticed: the object would be
    // empty, the four shared fields would be inserted, and the loop would compare nothing else.
    QVERIFY(!want.isEmpty());
    want.insert(QStringLiteral("version"), 1);
    want.insert(QStringLiteral("required_workspace_capabilities"),
                QJsonArray{QStringLiteral("fs")});
    want.insert(QStringLiteral("supports_cancellation"), false);
    want.insert(QStringLiteral("output_schema"), QJsonObject());

    // A definition has to be available without a service, hence the null pointer.
    const QJsonObject actual = makeTool(tool, nullptr)->definition().toJson();
    // Walking the expected keys means a missing field fails, while an additional top-level field
    // in the actual definition is tolerated. Nested objects are compared whole, so an additional
    // property inside input_schema does fail.
    for (const QString &key : want.keys())
        QCOMPARE(actual.value(key), want.value(key));
}

void TestFsFileOps::operations_data()
{
    // The values of a row must follow this column order and these types. A bare string literal is
    // stored as a QString, which is why the arguments are wrapped in QByteArray explicitly.
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");    // empty: success
    QTest::addColumn<QString>("message"); // checked when not empty
    QTest::addColumn<QString>("event");   // the one event expected; empty: none
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Arguments.
    // Blanks alone are no destination; any other name keeps its blanks.
    QTest::newRow("blank to uses dest")
        << QStringList{"a.txt"} << "fs.rename"
        << QByteArray(R"({"path": "a.txt", "to": "  ", "dest": " b.txt "})") << 200 << ""
        << "" << "workspace.file_renamed" << QStringList{" b.txt "} << QStringList{"a.txt", "b.txt"};
    // The expected event follows the paths, not the tool's name: fs.move within one folder reports
    // file_renamed, while fs.rename into docs further down reports file_moved.
    QTest::newRow("to wins over dest")
        << QStringList{"a.txt"} << "fs.move"
        << QByteArray(R"({"path": "a.txt", "to": "c.txt", "dest": "b.txt"})") << 200 << ""
        << "" << "workspace.file_renamed" << QStringList{"c.txt"}
        << QStringList{"a.txt", "b.txt"};
    // The number 7 must not be turned into the name "7", so that file is listed as absent. Tools
    // taking one path answer invalid_path; those taking two answer invalid_input, whichever of the
    // two is unusable.
    QTest::newRow("numeric path create")
        << QStringList{} << "fs.create" << QByteArray(R"({"path": 7})") << 400 << "invalid_path"
        << "path is required" << "" << QStringList{} << QStringList{"7"};
    QTest::newRow("blank path delete")
        << QStringList{"a.txt"} << "fs.delete" << QByteArray(R"({"path": "   "})") << 400
        << "invalid_path" << "path is required" << "" << QStringList{"a.txt"} << QStringList{};
    QTest::newRow("numeric path copy")
        << QStringList{"a.txt"} << "fs.copy" << QByteArray(R"({"path": 1, "to": "b.txt"})")
        << 400 << "invalid_input" << "path and to are required" << "" << QStringList{"a.txt"}
        << QStringList{"b.txt"};
    QTest::newRow("blank path move")
        << QStringList{"a.txt"} << "fs.move" << QByteArray(R"({"path": " ", "to": "b.txt"})")
        << 400 << "invalid_input" << "path and to are required" << "" << QStringList{"a.txt"}
        << QStringList{"b.txt"};
    // A blank "to" with no "dest" to fall back on counts as no destination at all.
    QTest::newRow("no destination rename")
        << QStringList{"a.txt"} << "fs.rename" << QByteArray(R"({"path": "a.txt", "to": " "})")
        << 400 << "invalid_input" << "path and to are required" << "" << QStringList{"a.txt"}
        << QStringList{};

    // fs.create and fs.mkdir.
    QTest::newRow("create with parents")
        << QStringList{} << "fs.create" << QByteArray(R"({"path": "a/b/c.txt"})") << 200 << ""
        << "" << "workspace.file_created" << QStringList{"a/b/c.txt"} << QStringList{};
    QTest::newRow("create existing")
        << QStringList{"a/b/c.txt"} << "fs.create" << QByteArray(R"({"path": "a/b/c.txt"})")
        << 400 << "already_exists" << "Path already exists" << "" << QStringList{"a/b/c.txt"}
        << QStringList{};
    // Two folders are made, p and p/q, yet operations() accepts exactly one event for the call.
    QTest::newRow("mkdir new")
        << QStringList{} << "fs.mkdir" << QByteArray(R"({"path": "p/q"})") << 200 << "" << ""
        << "workspace.directory_created" << QStringList{"p/q"} << QStringList{};
    QTest::newRow("mkdir existing")
        << QStringList{"docs/"} << "fs.mkdir" << QByteArray(R"({"path": "docs"})") << 400
        << "already_exists" << "Directory already exists" << "" << QStringList{"docs"}
        << QStringList{};
    // The root already exists, but unlike an existing subfolder it gives success. Nothing was
    // made, so no event may appear.
    QTest::newRow("mkdir root")
        << QStringList{} << "fs.mkdir" << QByteArray(R"({"path": "."})") << 200 << "" << ""
        << "" << QStringList{} << QStringList{};

    // fs.rename.
    QTest::newRow("rename into folder")
        << QStringList{"x.txt", "docs/"} << "fs.rename"
        << QByteArray(R"({"path": "x.txt", "to": "docs"})") << 200 << "" << ""
        << "workspace.file_moved" << QStringList{"docs/x.txt"} << QStringList{"x.txt"};
    QTest::newRow("rename in place")
        << QStringList{"x.txt"} << "fs.rename" << QByteArray(R"({"path": "x.txt", "to": "y.txt"})")
        << 200 << "" << "" << "workspace.file_renamed" << QStringList{"y.txt"}
        << QStringList{"x.txt"};
    // For a file, source equal to destination is a success that changes nothing and publishes
    // nothing.
    QTest::newRow("rename to itself")
        << QStringList{"x.txt"} << "fs.rename" << QByteArray(R"({"path": "x.txt", "to": "x.txt"})")
        << 200 << "" << "" << "" << QStringList{"x.txt"} << QStringList{};
    // A folder differs from a file here. An existing folder as destination means "put it inside",
    // so docs to docs would become docs/docs, which lies within the source and is refused.
    QTest::newRow("rename folder onto itself")
        << QStringList{"docs/"} << "fs.rename" << QByteArray(R"({"path": "docs", "to": "docs"})")
        << 400 << "invalid_destination" << "Cannot move a folder into itself" << ""
        << QStringList{"docs"} << QStringList{"docs/docs"};

    // fs.copy and fs.move.
    QTest::newRow("copy onto existing")
        << QStringList{"a.txt", "b.txt"} << "fs.copy"
        << QByteArray(R"({"path": "a.txt", "to": "b.txt"})") << 400 << "already_exists"
        << "Destination already exists" << "" << QStringList{"a.txt", "b.txt"}
        << QStringList{"b copy.txt"};
    // Just the JSON value true switches unique on. The string "true" counts as false, so the
    // conflict is reported and no "b copy.txt" appears.
    QTest::newRow("unique as string is false")
        << QStringList{"a.txt", "b.txt"} << "fs.copy"
        << QByteArray(R"({"path": "a.txt", "to": "b.txt", "unique": "true"})") << 400
        << "already_exists" << "Destination already exists" << "" << QStringList{}
        << QStringList{"b copy.txt"};
    // The destination exists, so the copy would land at src/sub/src, inside the tree being copied.
    // The absent list checks that no part of it was started.
    QTest::newRow("copy folder into itself")
        << QStringList{"src/sub/"} << "fs.copy" << QByteArray(R"({"path": "src", "to": "src/sub"})")
        << 400 << "invalid_destination" << "Cannot copy a folder into itself" << ""
        << QStringList{"src/sub"} << QStringList{"src/sub/src"};
    QTest::newRow("move folder into itself")
        << QStringList{"src/sub/"} << "fs.move" << QByteArray(R"({"path": "src", "to": "src/sub"})")
        << 400 << "invalid_destination" << "Cannot move a folder into itself" << ""
        << QStringList{"src/sub"} << QStringList{"src/sub/src"};
    // One file_copied event stands for the whole tree; there is no separate one for the file
    // inside it.
    QTest::newRow("copy folder")
        << QStringList{"src/a.txt"} << "fs.copy" << QByteArray(R"({"path": "src", "to": "dst"})")
        << 200 << "" << "" << "workspace.file_copied" << QStringList{"src/a.txt", "dst/a.txt"}
        << QStringList{};

    // fs.delete.
    QTest::newRow("delete root")
        << QStringList{} << "fs.delete" << QByteArray(R"({"path": "."})") << 400
        << "root_protected" << "Cannot delete the workspace root" << "" << QStringList{}
        << QStringList{};
    // A missing path is the one case in this table with status 404; the other refusals use 400.
    QTest::newRow("delete missing")
        << QStringList{} << "fs.delete" << QByteArray(R"({"path": "gone.txt"})") << 404
        << "not_found" << "Path not found" << "" << QStringList{} << QStringList{};
}

// Each row gets a fresh workspace, so rows cannot affect one another through its files or events.
// The result is checked first, then the events, then the disk, and refused calls go through the
// same event and disk checks as successful ones.
void TestFsFileOps::operations()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QString, event);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    OpsWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    populate(ws.fixture, setup);

    const ToolResult result = ws.run(tool, json(arguments.constData()));
    QCOMPARE(result.status, status);
    // An empty code column stands for success, so ok must be true exactly when no error code is
    // expected.
    QCOMPARE(result.ok, code.isEmpty());
    QCOMPARE(result.errorCode, code);
    if (!message.isEmpty())
        QCOMPARE(result.errorMessage, message);
    if (result.ok)
        QCOMPARE(result.data.value(QStringLiteral("ok")).toBool(), true);

    if (event.isEmpty()) {
        QVERIFY(ws.events.isEmpty());
    } else {
        // The count is checked before first() is used, since first() on an empty list is
        // undefined.
        QCOMPARE(ws.events.size(), 1);
        QCOMPARE(ws.events.first().type, event);
        QCOMPARE(ws.events.first().payload.value(QStringLiteral("source")).toString(),
                 QStringLiteral("tool"));
    }
    // The entry is passed as the failure message because the row name alone would not tell which
    // path was wrong.
    for (const QString &entry : present)
        QVERIFY2(ws.fixture.exists(entry), qPrintable(entry));
    for (const QString &entry : absent)
        QVERIFY2(!ws.fixture.exists(entry), qPrintable(entry));
}

void TestFsFileOps::uniqueCopies()
{
    OpsWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    populate(ws.fixture, {"a.txt", "b.txt", "Makefile"});

    const QJsonObject copy{{"path", "a.txt"}, {"to", "b.txt"}, {"unique", true}};
    // The same request is repeated, and each round meets the files left by the earlier ones: b.txt
    // is taken, so the first gives "b copy.txt", the second "b copy 2.txt" and the third "b copy
    // 3.txt". Reading back "a.txt" proves that the content came from the source.
    for (const QString &expected :
         QStringList{"b copy.txt", "b copy 2.txt", "b copy 3.txt"}) {
        const ToolResult result = ws.run(QStringLiteral("fs.copy"), copy);
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        QCOMPARE(result.data.value(QStringLiteral("dest")).toString(), expected);
        QCOMPARE(result.data.value(QStringLiteral("created")).toBool(), true);
        QCOMPARE(ws.fixture.read(expected), QByteArray("a.txt"));
    }
    // The file that caused the conflict must keep its own content.
    QCOMPARE(ws.fixture.read(QStringLiteral("b.txt")), QByteArray("b.txt"));

    // A name without an extension gets the suffix at its very end. The call also covers unique for
    // fs.move and the "dest" alias; a.txt is still there to be moved because the copies left it in
    // place.
    const ToolResult plain = ws.run(QStringLiteral("fs.move"),
                                    {{"path", "a.txt"}, {"dest", "Makefile"}, {"unique", true}});
    QVERIFY2(plain.ok, qPrintable(plain.errorMessage));
    QCOMPARE(plain.data.value(QStringLiteral("dest")).toString(), QStringLiteral("Makefile copy"));
    QVERIFY(!ws.fixture.exists(QStringLiteral("a.txt")));
    QCOMPARE(ws.fixture.read(QStringLiteral("Makefile copy")), QByteArray("a.txt"));
}

void TestFsFileOps::caseOnlyRename()
{
    OpsWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    populate(ws.fixture, {"x.txt"});

    const ToolResult result = ws.run(QStringLiteral("fs.rename"), {{"path", "x.txt"}, {"to", "X.txt"}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value(QStringLiteral("dest")).toString(), QStringLiteral("X.txt"));
    // The folder listing shows the stored spelling. An exists() check for "x.txt" would not do,
    // because a file system that ignores case would still answer yes after a correct rename.
    const QStringList names = QDir(ws.fixture.root()).entryList(QDir::Files);
    QCOMPARE(names, QStringList{QStringLiteral("X.txt")});
    QCOMPARE(ws.fixture.read(QStringLiteral("X.txt")), QByteArray("x.txt"));
}

void TestFsFileOps::moveOntoOtherCaseFails()
{
    OpsWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    // This needs a file system that distinguishes case. Otherwise both entries name one file, and
    // the second write replaces the content of the first.
    populate(ws.fixture, {"x.txt", "X.txt"});

    const ToolResult result = ws.run(QStringLiteral("fs.move"), {{"path", "x.txt"}, {"to", "X.txt"}});
    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorCode, QStringLiteral("already_exists"));
    // Both contents are read because a wrong overwrite would leave "x.txt" under the name X.txt.
    QCOMPARE(ws.fixture.read(QStringLiteral("x.txt")), QByteArray("x.txt"));
    QCOMPARE(ws.fixture.read(QStringLiteral("X.txt")), QByteArray("X.txt"));
    QVERIFY(ws.events.isEmpty());
}

void TestFsFileOps::cancelledBeforeArguments()
{
    // The call has three things wrong at once: it is cancelled, it has no path and it has no
    // service. Getting 499 rather than invalid_path or unavailable shows that cancellation is
    // looked at first.
    ToolExecutionContext context;
    context.cancelToken = std::make_shared<CancellationToken>();
    context.cancelToken->requestCancel();
    const ToolResult result = FsDeleteTool(nullptr).execute(QJsonObject(), context);
    QCOMPARE(result.status, 499);
    QCOMPARE(result.errorCode, QStringLiteral("cancelled"));
}

void TestFsFileOps::missingService_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("code");

    // The arguments in these rows are complete, so the null service is the one reason left for
    // failing. The copy row passes "dest" to show that the alias satisfies the argument check as
    // well.
    QTest::newRow("create") << "fs.create" << QByteArray(R"({"path": "a"})") << "unavailable";
    QTest::newRow("mkdir") << "fs.mkdir" << QByteArray(R"({"path": "a"})") << "unavailable";
    QTest::newRow("rename") << "fs.rename" << QByteArray(R"({"path": "a", "to": "b"})")
                            << "unavailable";
    QTest::newRow("copy") << "fs.copy" << QByteArray(R"({"path": "a", "dest": "b"})")
                          << "unavailable";
    QTest::newRow("move") << "fs.move" << QByteArray(R"({"path": "a", "to": "b"})")
                          << "unavailable";
    QTest::newRow("delete") << "fs.delete" << QByteArray(R"({"path": "a"})") << "unavailable";
    // Arguments are checked before the service.
    QTest::newRow("arguments first") << "fs.move" << QByteArray(R"({"path": "a"})")
                                     << "invalid_input";
}

void TestFsFileOps::missingService()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, code);

    const ToolResult result
        = makeTool(tool, nullptr)->execute(json(arguments.constData()), ToolExecutionContext());
    QCOMPARE(result.errorCode, code);
    // Status and message are fixed for the missing service alone; the "arguments first" row is
    // checked by its error code.
    if (code == QLatin1String("unavailable")) {
        QCOMPARE(result.status, 500);
        QCOMPARE(result.errorMessage, QStringLiteral("File operations missing"));
    }
}

void TestFsFileOps::deleteToTrash()
{
    OpsWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    populate(ws.fixture, {"doomed.txt"});

    // The string "true" is not the JSON value true: the entry still goes to the trash.
    const ToolResult result
        = ws.run(QStringLiteral("fs.delete"), {{"path", "doomed.txt"}, {"permanent", "true"}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value(QStringLiteral("to_trash")).toBool(), true);
    QVERIFY(!ws.fixture.exists(QStringLiteral("doomed.txt")));
    // The trash is looked up through XDG_DATA_HOME, so the variable must be set for the test
    // process. Reading the file there proves it was moved with name and content intact, not just
    // removed from the workspace.
    const QString trashed
        = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/doomed.txt");
    QCOMPARE(WorkspaceFixture::readFile(trashed), QByteArray("doomed.txt"));
    QCOMPARE(ws.events.size(), 1);
    QCOMPARE(ws.events.first().type, QStringLiteral("workspace.file_deleted"));
    QCOMPARE(ws.events.first().payload.value(QStringLiteral("source")).toString(),
             QStringLiteral("tool"));
}

void TestFsFileOps::deleteWithoutTrash_data()
{
    // Under the data folder: which path is made a regular file.
    QTest::addColumn<QString>("blockedFile");
    // The three rows block the trash one level higher each time. With XDG_DATA_HOME set to the
    // data folder, the places needed are data, data/Trash and data/Trash/files, and a regular file
    // at one of them keeps a folder from being there.
    QTest::newRow("trash files folder is a file") << "data/Trash/files";
    QTest::newRow("trash folder is a file") << "data/Trash";
    QTest::newRow("data folder is a file") << "data";
}

void TestFsFileOps::deleteWithoutTrash()
{
    QFETCH(QString, blockedFile);
    OpsWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    populate(ws.fixture, {"kept.txt"});

    // Nothing may land in the working folder either, where a broken trash could fall back.
    QTemporaryDir cwd;
    QVERIFY(cwd.isValid());
    // The working folder and the environment belong to the whole process, so the old values are
    // kept for the tests that follow.
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.path()));

    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // The blocking file lies outside the workspace and must exist before the variable points to
    // its folder and the tool runs.
    QVERIFY(WorkspaceFixture::writeFile(ws.fixture.outsidePath(blockedFile), "x"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(ws.fixture.outsidePath(QStringLiteral("data"))));
    const ToolResult result = ws.run(QStringLiteral("fs.delete"), {{"path", "kept.txt"}});
    // Both settings are put back before the result is checked, because a failing QCOMPARE returns
    // from the function at once. Later tests would then run with a broken trash;
    // deletePermanently() reads the same variable.
    qputenv("XDG_DATA_HOME", dataHome);
    QDir::setCurrent(oldCwd);

    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorCode, QStringLiteral("trash_unavailable"));
    // Failing to reach the trash must never turn into a permanent delete: the file keeps its
    // content and no event claims that it has gone.
    QCOMPARE(ws.fixture.read(QStringLiteral("kept.txt")), QByteArray("kept.txt"));
    QVERIFY(ws.events.isEmpty());
    QCOMPARE(QDir(cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestFsFileOps::deletePermanently()
{
    OpsWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    // The nested folder makes the delete recursive; removing an empty folder would not be enough.
    populate(ws.fixture, {"dir/a.txt", "dir/sub/b.txt"});

    // Here permanent is the JSON value true, in contrast to the string in deleteToTrash().
    const ToolResult result
        = ws.run(QStringLiteral("fs.delete"), {{"path", "dir"}, {"permanent", true}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value(QStringLiteral("to_trash")).toBool(), false);
    QVERIFY(!ws.fixture.exists(QStringLiteral("dir")));
    // The entry being gone from the workspace would also be true after a move to the trash, so the
    // trash itself is checked too.
    QVERIFY(!QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME")
                               + QStringLiteral("/Trash/files/dir")));
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc output is included
// by hand because a class with Q_OBJECT is defined in a .cpp file, and it must come after that
// class.
QTEST_GUILESS_MAIN(TestFsFileOps)
#include "tst_fsfileops.moc"
