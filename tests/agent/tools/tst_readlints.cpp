// The model-facing ReadLints tool over a real language-server manager: diagnostics published
// by the scripted fake server behind the name "clangd", asked for through the registry for the
// whole workspace, files and folders; its failures; its definition and place in the family;
// and one run against the real clangd.
#include "../../lsp/LspClangdSession.h"
#include "../../lsp/LspFakeServers.h"

#include "agent/tools/AgentReadLintsTool.h"
#include "agent/tools/AgentToolData.h"
#include "agent/tools/AgentTools.h"
#include "lsp/LspDiagnosticsTool.h"
#include "lsp/LspManager.h"
#include "support/WorkspaceFixture.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QtConcurrent>

#include <memory>
#include <optional>

using TestSupport::WorkspaceFixture;

namespace {

// One diagnostic that the fake server sends. The line is counted from 1, as the tool reports it,
// and range() turns it into the protocol's count from 0.
struct Published
{
    // Relative to the workspace root; publish() turns it into a file URI.
    QString file;
    // The scale of the language server protocol: 1 is an error, 2 a warning, 3 information.
    int severity;
    int line; // 1-based
    QString message;
};

// What the fake publishes once the handshake is done. "src/clean.cpp" exists and has none;
// "srcx/" shares its first letters with "src/".
const QList<Published> kPublished{
    {"src/a.cpp", 1, 3, "use of undeclared identifier 'x'"},
    {"src/a.cpp", 2, 5, "unused variable 'y'"},
    {"src/sub/b.cpp", 1, 1, "expected ';'"},
    {"lib/c.cpp", 2, 7, "comparison of integers of different signs"},
    {"srcx/d.cpp", 3, 2, "declared here"},
};

QJsonObject range(int line, int character)
{
    return {{"start", QJsonObject{{"line", line - 1}, {"character", character}}},
            {"end", QJsonObject{{"line", line - 1}, {"character", character + 1}}}};
}

// "path:line" of every diagnostic of a result, in order.
QStringList lines(const ToolResult &result)
{
    QStringList out;
    for (const QJsonValue &v : result.data.value("diagnostics").toArray())
        out << QStringLiteral("%1:%2").arg(v["path"].toString()).arg(v["line"].toInt());
    return out;
}

// A manager over the fake servers with the family registered, and the fixture's files.
struct Rig
{
    // The fakes and the fixture are declared before the manager and so outlive it. The registry
    // comes last and is destroyed first, before the manager whose raw pointer its tools were
    // given.
    LspFakeServers fakes;
    WorkspaceFixture fx;
    std::unique_ptr<LspManager> manager;
    ToolRegistry registry{nullptr, nullptr, fx.workspace()};

    // Without a manager the same tools are registered with a null pointer. They then answer with
    // an error, and publish() must not be called because it dereferences the manager.
    explicit Rig(bool withManager = true)
    {
        // The files have to exist on disk, because ReadLints answers 404 for a path that is not
        // there. Their content does not matter: the diagnostics come from the script.
        for (const char *file : {"src/a.cpp", "src/sub/b.cpp", "lib/c.cpp", "srcx/d.cpp",
                                    "src/clean.cpp"})
            fx.write(file, "int a;\n");
        if (withManager) {
            manager = std::make_unique<LspManager>(fx.workspace());
            manager->setRestartOnWorkspaceChange(false);
        }
        // As the application does: the built-in diagnostics tool, then the family.
        registry.registerTool(std::make_unique<LspDiagnosticsTool>(manager.get(), fx.workspace()));
        AgentToolDeps deps;
        deps.workspace = fx.workspace();
        deps.lspManager = manager.get();
        registerAgentTools(&registry, deps);
    }
    // The manager is shut down here while all members are still alive. It is null in a Rig built
    // without one.
    ~Rig()
    {
        if (manager)
            manager->shutdown();
    }

    // Starts the fake, which publishes kPublished (one notification per file), and waits
    // until the manager holds every file.
    bool publish()
    {
        // Diagnostics are grouped by file because a publish notification replaces what the server
        // sent earlier for the same URI. Sent one by one, the two for src/a.cpp would leave only
        // the second.
        QMap<QString, QJsonArray> perFile;
        for (const Published &p : kPublished)
            perFile[p.file].append(QJsonObject{{"range", range(p.line, 0)},
                                               {"severity", p.severity},
                                               {"source", "fake"},
                                               {"message", p.message}});
        QJsonArray actions;
        for (auto it = perFile.cbegin(); it != perFile.cend(); ++it)
            actions.append(QJsonObject{
                {"diagnostics", QJsonObject{{"uri", LspManager::fileUri(fx.path(it.key()))},
                                            {"diagnostics", it.value()}}}});
        // The fake sends its notifications when it receives "initialized", the message with which
        // the client ends the handshake.
        const QJsonObject script{{"on", QJsonObject{{"initialized", QJsonObject{{"then", actions}}}}}};
        if (!fakes.install(QStringLiteral("clangd"), script))
            return false;
        // Starting comes after the install, so that the manager finds the fake under the name
        // "clangd".
        manager->restartForWorkspace();
        // Counts files and not diagnostics: the five entries of kPublished lie in four files. As
        // each file gets one notification, a file that is present is also complete.
        return QTest::qWaitFor([&] { return manager->diagnosticPaths().size() == perFile.size(); },
                               10000);
    }

    // Runs the call on a worker, as the agent's tool pool does, while this thread serves the
    // manager.
    std::optional<ToolResult> invoke(const QString &name, const QJsonObject &args,
                                     const ToolInvokeOptions &options = {})
    {
        // The arguments are copied into the lambda, but the registry is reached through this, so
        // the Rig has to stay alive until the future is finished.
        QFuture<ToolResult> future = QtConcurrent::run(
            [this, name, args, options] { return registry.invoke(name, args, options); });
        // An empty optional means that the call did not return in time, which keeps a hang apart
        // from an error that the tool reports. Callers check it before they look at the result.
        if (!QTest::qWaitFor([&] { return future.isFinished(); }, 30000))
            return std::nullopt;
        return future.result();
    }
};

} // namespace

// Apart from definition(), withoutManager() and realClangd(), each test starts its own fake server
// through publish(), so no diagnostics pass from one row to the next.
class TestReadLints : public QObject
{
    Q_OBJECT
private slots:
    void definition();
    void wholeWorkspace_data();
    void wholeWorkspace();
    void paths_data();
    void paths();
    void failures_data();
    void failures();
    void argumentsOutsideTheSchema_data();
    void argumentsOutsideTheSchema();
    void withoutManager_data();
    void withoutManager();
    void abortedCall_data();
    void abortedCall();
    void realClangd();
};

void TestReadLints::definition()
{
    // The definition can be read without a language server, so no manager is built.
    Rig rig(false);
    const ToolDefinition d = rig.registry.definition(QStringLiteral("ReadLints"));
    QCOMPARE(d.name, QStringLiteral("ReadLints"));
    QCOMPARE(d.category, QStringLiteral("lsp"));
    QCOMPARE(d.requiredPermissions, QStringList{"fs.read"});
    QCOMPARE(d.requiredWorkspaceCapabilities, QStringList{"lsp"});
    QVERIFY(d.capabilities.isEmpty());
    QCOMPARE(d.defaultTimeoutMs, 30000);
    QVERIFY(d.supportsCancellation);
    QCOMPARE(d.version, 1);
    // The text and the schema come from the shared tool data, where the entry is called
    // "READ_LINTS" and not by the tool's name. Comparing with that entry keeps the two from
    // drifting apart.
    QCOMPARE(d.description, AgentToolData::description(QStringLiteral("READ_LINTS")));
    QCOMPARE(d.inputSchema, AgentToolData::inputSchema(QStringLiteral("READ_LINTS")));
    QVERIFY(d.outputSchema.isEmpty());
}

void TestReadLints::wholeWorkspace_data()
{
    QTest::addColumn<QJsonObject>("args");
    // Leaving out the paths and giving an empty array have to mean the same.
    QTest::newRow("no paths") << QJsonObject();
    QTest::newRow("empty array") << QJsonObject{{"paths", QJsonArray()}};
}

void TestReadLints::wholeWorkspace()
{
    QFETCH(QJsonObject, args);
    Rig rig;
    QVERIFY(rig.publish());
    const auto result = rig.invoke(QStringLiteral("ReadLints"), args);
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->errorMessage));
    // The diagnostics tool's own answer, unchanged.
    const auto inner = rig.invoke(QStringLiteral("lsp.diagnostics"), {});
    QVERIFY(inner);
    // The whole data object is compared, so a key added, dropped or renamed on the way through
    // ReadLints fails here.
    QCOMPARE(result->data, inner->data);
    QCOMPARE(result->data.value("lsp_ready").toBool(), true);
    QCOMPARE(result->data.value("status").toString(), QStringLiteral("LSP ready: clangd"));
    QCOMPARE(result->data.value("count").toInt(), kPublished.size());
    // The most severe come first, and within one severity the paths are in order: the errors in
    // src/a.cpp and src/sub/b.cpp, the warnings in lib/c.cpp and src/a.cpp, then the information
    // in srcx/d.cpp.
    QCOMPARE(lines(*result), (QStringList{"src/a.cpp:3", "src/sub/b.cpp:1", "lib/c.cpp:7",
                                          "src/a.cpp:5", "srcx/d.cpp:2"}));
    const QJsonObject first = result->data.value("diagnostics").toArray().first().toObject();
    QCOMPARE(first, (QJsonObject{{"path", "src/a.cpp"}, {"message", "use of undeclared identifier 'x'"},
                                 {"source", "fake"}, {"severity", 1}, {"line", 3}, {"column", 1},
                                 {"end_line", 3}, {"end_column", 2}}));
}

// Each path adds its own block of results, and the blocks follow the order of the array. They are
// neither sorted again as a whole nor freed of duplicates.
void TestReadLints::paths_data()
{
    QTest::addColumn<QJsonArray>("paths");
    QTest::addColumn<QStringList>("expected");

    const QStringList whole{"src/a.cpp:3", "src/sub/b.cpp:1", "lib/c.cpp:7", "src/a.cpp:5",
                            "srcx/d.cpp:2"};
    // lib/c.cpp stays in front although it has only a warning and src/a.cpp has an error; severity
    // orders the entries within one path.
    QTest::newRow("two files in array order")
        << QJsonArray{"lib/c.cpp", "src/a.cpp"} << QStringList{"lib/c.cpp:7", "src/a.cpp:3", "src/a.cpp:5"};
    QTest::newRow("a file without diagnostics adds nothing")
        << QJsonArray{"src/clean.cpp", "lib/c.cpp"} << QStringList{"lib/c.cpp:7"};
    // A file without diagnostics is a success with an empty list, unlike a file that does not
    // exist.
    QTest::newRow("none anywhere") << QJsonArray{"src/clean.cpp"} << QStringList();
    QTest::newRow("a path named twice counts twice")
        << QJsonArray{"lib/c.cpp", "lib/c.cpp"} << QStringList{"lib/c.cpp:7", "lib/c.cpp:7"};
    // The empty string adds all five entries after the one of lib/c.cpp, six in total, so
    // lib/c.cpp:7 appears twice.
    QTest::newRow("empty string is the whole workspace at its place")
        << QJsonArray{"lib/c.cpp", ""} << QStringList{"lib/c.cpp:7"} + whole;
    // srcx/d.cpp must not appear: a folder matches up to a path separator and not by its first
    // letters. The files below it share one order by severity, so src/sub/b.cpp stands between the
    // two entries of src/a.cpp.
    QTest::newRow("folder: only what lies under it")
        << QJsonArray{"src"} << QStringList{"src/a.cpp:3", "src/sub/b.cpp:1", "src/a.cpp:5"};
    QTest::newRow("folder with a trailing slash")
        << QJsonArray{"src/"} << QStringList{"src/a.cpp:3", "src/sub/b.cpp:1", "src/a.cpp:5"};
    QTest::newRow("nested folder") << QJsonArray{"src/sub"} << QStringList{"src/sub/b.cpp:1"};
    // The path is resolved before it is compared: lib/../src/sub/.. comes down to src.
    QTest::newRow("folder named through dot segments") << QJsonArray{"lib/../src/sub/.."}
        << QStringList{"src/a.cpp:3", "src/sub/b.cpp:1", "src/a.cpp:5"};
    // For the root folder the order is the same as for a call without paths.
    QTest::newRow("root folder is everything") << QJsonArray{"."} << whole;
    QTest::newRow("folder then file, each at its place")
        << QJsonArray{"srcx", "lib/c.cpp"} << QStringList{"srcx/d.cpp:2", "lib/c.cpp:7"};
}

void TestReadLints::paths()
{
    QFETCH(QJsonArray, paths);
    QFETCH(QStringList, expected);
    Rig rig;
    QVERIFY(rig.publish());
    const auto result = rig.invoke(QStringLiteral("ReadLints"), {{"paths", paths}});
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->errorMessage));
    QCOMPARE(result->status, 200);
    QCOMPARE(lines(*result), expected);
    // The count is that of the merged list, so a path named twice counts twice here as well.
    QCOMPARE(result->data.value("count").toInt(), expected.size());
    // Only the merged list and its length travel with paths.
    QCOMPARE(result->data.keys(), (QStringList{"count", "diagnostics"}));
}

// The failing path has to be the last one in each row, because failures() asks the diagnostics
// tool about the last element and expects the same status and code.
void TestReadLints::failures_data()
{
    QTest::addColumn<QStringList>("paths"); // "<outside>" is the fixture's outside folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    // One bad path fails the whole call, even after a path that gave results.
    QTest::newRow("missing file after a valid one")
        << QStringList{"lib/c.cpp", "nope.cpp"} << 404 << "not_found" << "File not found";
    QTest::newRow("missing folder") << QStringList{"gone/"} << 404 << "not_found" << "File not found";
    // Here the parent "gone" is missing too, which has its own code. In the row above the parent
    // is the workspace root and exists, so the answer is "not_found".
    QTest::newRow("missing parent folder") << QStringList{"gone/deeper/"} << 404 << "path_not_found"
                                    << "Parent directory does not exist";
    // failures() creates this file, so the refusal is about where it lies and not about its
    // absence.
    QTest::newRow("file outside the workspace")
        << QStringList{"lib/c.cpp", "<outside>/x.cpp"} << 400 << "path_outside_workspace"
        << "Path escapes the workspace root";
    QTest::newRow("folder outside the workspace")
        << QStringList{"<outside>"} << 400 << "path_outside_workspace" << "Path escapes the workspace root";
    QTest::newRow("folder climbing out") << QStringList{"src", ".."} << 400 << "path_outside_workspace"
                                         << "Path escapes the workspace root";
    // The text of this path stays inside the workspace. It is refused because the link is followed
    // to its target outside.
    QTest::newRow("folder through a link that leaves")
        << QStringList{"src/out"} << 400 << "path_outside_workspace" << "Path escapes the workspace root";
}

void TestReadLints::failures()
{
    QFETCH(QStringList, paths);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    Rig rig;
    QVERIFY(rig.publish());
    QDir().mkpath(rig.fx.outsidePath("sub"));
    rig.fx.writeFile(rig.fx.outsidePath("x.cpp"), "int x;\n");
    // The link is made before the call in every row, though only "src/out" goes through it.
    QVERIFY(QFile::link(rig.fx.outsideRoot(), rig.fx.path("src/out")));
    QJsonArray array;
    // Each path is copied because replace() changes the string in place.
    for (QString path : paths)
        array.append(path.replace(QStringLiteral("<outside>"), rig.fx.outsideRoot()));
    const auto result = rig.invoke(QStringLiteral("ReadLints"), {{"paths", array}});
    QVERIFY(result);
    QVERIFY(!result->ok);
    QCOMPARE(result->status, status);
    QCOMPARE(result->errorCode, code);
    QCOMPARE(result->errorMessage, message);
    // What was gathered before is dropped.
    QVERIFY(!result->data.contains("diagnostics"));
    // The same answer the diagnostics tool gives for that path alone.
    const auto inner = rig.invoke(QStringLiteral("lsp.diagnostics"), {{"path", array.last()}});
    // The inner call gets the failing path alone, which shows that ReadLints passes the error on
    // and does not make up one of its own.
    QVERIFY(inner);
    QCOMPARE(inner->status, status);
    QCOMPARE(inner->errorCode, code);
}

void TestReadLints::argumentsOutsideTheSchema_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QStringList>("expected");
    // The number 7 reads as an empty string and so stands for the whole workspace: one entry for
    // lib/c.cpp and then all five, six in total.
    QTest::newRow("non-string element reads as the empty path")
        << QJsonObject{{"paths", QJsonArray{"lib/c.cpp", 7}}}
        << QStringList{"lib/c.cpp:7", "src/a.cpp:3", "src/sub/b.cpp:1", "lib/c.cpp:7", "src/a.cpp:5",
                       "srcx/d.cpp:2"};
    // A plain string is not taken as a list of one path. It is ignored, and the answer covers the
    // whole workspace.
    QTest::newRow("paths not an array counts as none")
        << QJsonObject{{"paths", "lib/c.cpp"}}
        << QStringList{"src/a.cpp:3", "src/sub/b.cpp:1", "lib/c.cpp:7", "src/a.cpp:5", "srcx/d.cpp:2"};
}

void TestReadLints::argumentsOutsideTheSchema()
{
    QFETCH(QJsonObject, args);
    QFETCH(QStringList, expected);
    Rig rig;
    QVERIFY(rig.publish());
    // The registry refuses them before the tool runs.
    const auto refused = rig.invoke(QStringLiteral("ReadLints"), args);
    QVERIFY(refused);
    QVERIFY(!refused->ok);
    QCOMPARE(refused->errorCode, QStringLiteral("invalid_type"));
    // The tool itself reads them as it can.
    AgentReadLintsTool tool(rig.manager.get(), rig.fx.workspace());
    // Calling the tool directly skips the registry's type check. The lambda captures by reference,
    // so tool and args must live until the future is finished, and this thread has to keep serving
    // the manager meanwhile.
    QFuture<ToolResult> future = QtConcurrent::run([&] { return tool.execute(args, {}); });
    QVERIFY(QTest::qWaitFor([&] { return future.isFinished(); }, 30000));
    const ToolResult result = future.result();
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(lines(result), expected);
}

void TestReadLints::withoutManager_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::newRow("no paths") << QJsonObject();
    QTest::newRow("a file") << QJsonObject{{"paths", QJsonArray{"lib/c.cpp"}}};
    // No paths, a file and a folder all have to end in the same error, whichever way the tool
    // handles them.
    QTest::newRow("a folder") << QJsonObject{{"paths", QJsonArray{"src"}}};
}

void TestReadLints::withoutManager()
{
    QFETCH(QJsonObject, args);
    Rig rig(false);
    const auto result = rig.invoke(QStringLiteral("ReadLints"), args);
    QVERIFY(result);
    QVERIFY(!result->ok);
    // A missing manager is reported as 503, apart from the 400 and 404 that concern the paths.
    QCOMPARE(result->status, 503);
    QCOMPARE(result->errorCode, QStringLiteral("lsp_unavailable"));
    QCOMPARE(result->errorMessage, QStringLiteral("LSP manager missing"));
}

void TestReadLints::abortedCall_data()
{
    // True selects a cancelled token, false a deadline that has passed.
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    const QJsonObject files{{"paths", QJsonArray{"src", "lib/c.cpp"}}};
    QTest::newRow("cancelled, no paths") << true << QJsonObject() << 499 << "cancelled";
    QTest::newRow("cancelled, paths") << true << files << 499 << "cancelled";
    // An expired deadline has its own status and code, so a caller can tell it from a cancelled
    // call.
    QTest::newRow("past the deadline, paths") << false << files << 408 << "timed_out";
}

// Every inner call gets the call's own context.
void TestReadLints::abortedCall()
{
    QFETCH(bool, cancel);
    QFETCH(QJsonObject, args);
    QFETCH(int, status);
    QFETCH(QString, code);
    Rig rig;
    QVERIFY(rig.publish());
    ToolExecutionContext context;
    if (cancel) {
        context.cancelToken = std::make_shared<CancellationToken>();
        // The cancel is requested before the call starts, so the outcome does not depend on
        // timing.
        context.cancelToken->requestCancel();
    } else {
        // One millisecond in the past, so the deadline has expired before the tool begins.
        context.deadlineMs = QDateTime::currentMSecsSinceEpoch() - 1;
    }
    AgentReadLintsTool tool(rig.manager.get(), rig.fx.workspace());
    // Runs directly on this thread without a worker. The context is already over, so the tool has
    // to return without waiting for work that this blocked thread would have to serve.
    const ToolResult result = tool.execute(args, context);
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
}

void TestReadLints::realClangd()
{
    LspClangdSession session;
    // The undeclared name stands on the third line after four spaces and "return ", which is 11
    // characters, so it begins in column 12.
    session.fx.write(QStringLiteral("a.cpp"), "int f()\n{\n    return missing_name;\n}\n");
    // A machine without clangd skips the test instead of failing it.
    if (!session.start({QStringLiteral("a.cpp")}))
        QSKIP("clangd is not available");
    QVERIFY(session.open(QStringLiteral("a.cpp")));
    ToolRegistry registry(nullptr, nullptr, session.fx.workspace());
    // Only ReadLints is registered, so it has to work without the diagnostics tool being present
    // in the same registry.
    registry.registerTool(std::make_unique<AgentReadLintsTool>(session.manager.get(), session.fx.workspace()));
    QFuture<ToolResult> future = QtConcurrent::run([&] {
        return registry.invoke(QStringLiteral("ReadLints"), {{"paths", QJsonArray{"a.cpp"}}});
    });
    QVERIFY(QTest::qWaitFor([&] { return future.isFinished(); }, 30000));
    const ToolResult result = future.result();
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QJsonArray diagnostics = result.data.value("diagnostics").toArray();
    // Checked before the first element is read, since an empty list has none.
    QVERIFY(!diagnostics.isEmpty());
    const QJsonObject first = diagnostics.first().toObject();
    QCOMPARE(first.value("path").toString(), QStringLiteral("a.cpp"));
    QCOMPARE(first.value("severity").toInt(), 1);
    QVERIFY2(first.value("message").toString().contains("missing_name"),
             qPrintable(first.value("message").toString()));
    // Position and severity come from the real server here, which checks the conversion to a count
    // from 1 apart from the fake's script.
    QCOMPARE(first.value("line").toInt(), 3);
    QCOMPARE(first.value("column").toInt(), 12);
    QCOMPARE(first.value("source").toString(), QStringLiteral("clang"));
}

// Provides the event loop that the waits need, without a GUI.
QTEST_GUILESS_MAIN(TestReadLints)
#include "tst_readlints.moc"
