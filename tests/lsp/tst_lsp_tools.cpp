/*
 * Checks the six language-server tools as a caller sees them through ToolRegistry: their published
 * definitions, results, error codes and effect on open documents. A Rig joins a workspace, a
 * manager, a retrieval engine and the registered tools, with either fake or real servers behind
 * them. Calls run on a worker thread while the test thread keeps its event loop going, because the
 * manager lives on the test thread and has to answer from there. Results then come from the server
 * or, for workspace symbols, from the engine's cached list. The tests at the end use real clangd
 * and pyright.
 */
#include "LspFakeServers.h"

#include "index/RetrievalEngine.h"
#include "lsp/LspDefinitionTool.h"
#include "lsp/LspDiagnosticsTool.h"
#include "lsp/LspDocumentSymbolsTool.h"
#include "lsp/LspHoverTool.h"
#include "lsp/LspManager.h"
#include "lsp/LspReferencesTool.h"
#include "lsp/LspWorkspaceSymbolsTool.h"
#include "settings/AppSettings.h"
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QThread>
#include <QUrl>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QtConcurrent>

#include <memory>
#include <optional>

namespace {

// Text that is not valid JSON gives an empty object here, so a typo in a literal shows up as a
// failed comparison and not as a parse error.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

const char *kOpenItems = R"({"type":"object","properties":{},"additionalProperties":true})";

// Schema shared by hover, definition and references. The column may be left out, and the upper
// limit is the largest 32-bit int, so a number that passes also fits an int.
QJsonObject positionInput()
{
    return parse(R"({"type":"object","additionalProperties":false,"required":["path","line"],
        "properties":{"path":{"type":"string"},
          "line":{"type":"integer","description":"1-based line","minimum":1,"maximum":2147483647},
          "column":{"type":"integer","description":"1-based column","minimum":1,"maximum":2147483647}}})");
}

// Output schema of the tools that return a list: the list under its own key plus a count, both
// required. Further keys stay allowed, which leaves room for extras such as the source of the
// symbols.
QJsonObject listOutput(const QString &key)
{
    QJsonObject props{{key, QJsonObject{{"type", "array"}, {"items", parse(kOpenItems)}}},
                      {"count", QJsonObject{{"type", "integer"}}}};
    return QJsonObject{{"type", "object"}, {"properties", props}, {"additionalProperties", true},
                       {"required", QJsonArray{key, "count"}}};
}

// Fills in what the six tools have in common, such as the category, the read permission and the
// version. The rows give just the parts that differ.
QJsonObject expectedDefinition(const QString &name, const QString &description, int timeout,
                               bool cancellable, const QJsonObject &input, const QJsonObject &output)
{
    return QJsonObject{{"name", name},
                       {"description", description},
                       {"version", 1},
                       {"category", "lsp"},
                       {"required_permissions", QJsonArray{"fs.read"}},
                       {"capabilities", QJsonArray{"read"}},
                       {"required_workspace_capabilities", QJsonArray{"lsp"}},
                       {"default_timeout_ms", timeout},
                       {"supports_cancellation", cancellable},
                       {"input_schema", input},
                       {"output_schema", output}};
}

// A manager over fake servers, the six tools registered, and a retrieval engine.
struct Rig
{
    // Absent for real servers: the fakes put a PATH of their own in place.
    std::optional<LspFakeServers> fakes;
    TestSupport::WorkspaceFixture fx{true};
    // The order of the members matters: the registry is destroyed before the engine and the
    // manager, so the tools it owns go before the manager whose raw pointer they were given.
    std::unique_ptr<LspManager> manager;
    RetrievalEngine engine{fx.watch()};
    std::unique_ptr<ToolRegistry> registry;

    // The flags leave parts out so that the error paths can be reached: without a manager or a
    // workspace the tools are registered with a null pointer in its place.
    explicit Rig(bool withManager = true, bool withWorkspace = true, bool withFakes = true)
    {
        // The fakes come before the manager, so the changed PATH is already in place when servers
        // are looked up.
        if (withFakes)
            fakes.emplace();
        fx.workspace()->setRetrievalEngine(&engine);
        if (withManager) {
            manager = std::make_unique<LspManager>(fx.workspace());
            // Servers start when a test asks for it, after it has written its files and scripts.
            manager->setRestartOnWorkspaceChange(false);
        }
        // The registry keeps the real workspace even when withWorkspace is false; just the tools
        // get null. Their own check for it is what the tests then reach.
        registry = std::make_unique<ToolRegistry>(nullptr, nullptr, fx.workspace());
        LspManager *m = manager.get();
        WorkspaceService *ws = withWorkspace ? fx.workspace() : nullptr;
        registry->registerTool(std::make_unique<LspDiagnosticsTool>(m, ws));
        registry->registerTool(std::make_unique<LspHoverTool>(m, ws));
        registry->registerTool(std::make_unique<LspDefinitionTool>(m, ws));
        registry->registerTool(std::make_unique<LspReferencesTool>(m, ws));
        registry->registerTool(std::make_unique<LspDocumentSymbolsTool>(m, ws));
        registry->registerTool(std::make_unique<LspWorkspaceSymbolsTool>(m, ws));
    }
    ~Rig()
    {
        // The servers are stopped here while the members are still alive. The manager is null in
        // rigs built without one.
        if (manager)
            manager->shutdown();
    }

    // Installs a fake clangd with the scripted handlers and waits until it is the one ready
    // server. It needs a rig built with both fakes and a manager.
    bool startFakeClangd(const QJsonObject &handlers = {})
    {
        if (!fakes->install(QStringLiteral("clangd"), {{"on", handlers}}))
            return false;
        manager->restartForWorkspace();
        return QTest::qWaitFor([&] { return manager->statusText() == QLatin1String("LSP ready: clangd"); },
                               10000);
    }

    // Runs the call on a worker while this thread's loop keeps serving the manager.
    std::optional<ToolResult> invoke(const QString &name, const QJsonObject &args,
                                     const ToolInvokeOptions &options = {})
    {
        // The name, arguments and options are copied into the task, so they don't depend on the
        // caller's variables. The rig itself is used through its pointer and has to outlive the
        // call.
        QFuture<ToolResult> future = QtConcurrent::run(
            [this, name, args, options] { return registry->invoke(name, args, options); });
        // qWaitFor runs the event loop between its checks. Blocking on the future here instead
        // would leave the manager unable to answer the worker. After 30 seconds the caller gets an
        // empty optional, which differs from a tool that returned an error.
        if (!QTest::qWaitFor([&] { return future.isFinished(); }, 30000))
            return std::nullopt;
        return future.result();
    }

    // Lets queued closes reach the manager.
    bool settleClosed(const QString &absolutePath)
    {
        // A tool can return before the document it opened has been closed, so tests wait here
        // before they look at the closed state.
        return QTest::qWaitFor([&] { return !manager->isDocumentOpen(absolutePath); }, 5000);
    }
};

} // namespace

class TestLspTools : public QObject
{
    Q_OBJECT
private slots:
    // Each _data slot supplies the rows for the slot after it, and each row builds a new Rig, so
    // no server or open document carries over.
    void definitions_data();
    void definitions();
    void failures_data();
    void failures();
    void openAndClose_data();
    void openAndClose();
    void documentCap();
    void neverAnswering_data();
    void neverAnswering();
    void workspaceSymbols_data();
    void workspaceSymbols();
    void diagnosticsReadiness_data();
    void diagnosticsReadiness();
    void answersThroughFake_data();
    void answersThroughFake();
    void hoverPaths_data();
    void hoverPaths();
    void blockedManagerThread();
    void clangd_data();
    void clangd();
    void clangdFillsEngineCache();
    void clangdLocationOutsideRoot();
    void pyrightEmptyAnswerUsesCache();
};

void TestLspTools::definitions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("expected");

    // The one tool of the six that can't be cancelled and has the shorter timeout of 10 seconds.
    // It returns what is already cached and doesn't ask a server.
    QTest::newRow("diagnostics") << "lsp.diagnostics"
        << expectedDefinition("lsp.diagnostics",
               "Return cached language-server diagnostics for the workspace or one file", 10000, false,
               parse(R"({"type":"object","additionalProperties":false,
                   "properties":{"path":{"type":"string","description":"Optional file path"}}})"),
               parse(R"({"type":"object","additionalProperties":true,"required":["diagnostics","count"],
                   "properties":{"diagnostics":{"type":"array","items":{"type":"object","properties":{},"additionalProperties":true}},
                     "count":{"type":"integer"},"lsp_ready":{"type":"boolean"},"status":{"type":"string"}}})"));
    // Hover returns a single answer and not a list, so its required key is the valid flag: having
    // nothing to show at a position is a result, not an error.
    QTest::newRow("hover") << "lsp.hover"
        << expectedDefinition("lsp.hover",
               "Request hover information from the language server for a file position", 20000, true,
               positionInput(),
               parse(R"({"type":"object","additionalProperties":true,"required":["valid"],
                   "properties":{"contents":{"type":"string"},"valid":{"type":"boolean"}}})"));
    QTest::newRow("definition") << "lsp.definition"
        << expectedDefinition("lsp.definition", "Go to definition via the language server", 20000, true,
               positionInput(), listOutput("locations"));
    QTest::newRow("references") << "lsp.references"
        << expectedDefinition("lsp.references", "Find references via the language server", 20000, true,
               positionInput(), listOutput("locations"));
    QTest::newRow("document symbols") << "lsp.document_symbols"
        << expectedDefinition("lsp.document_symbols", "Return document symbols from the language server",
               20000, true,
               parse(R"({"type":"object","additionalProperties":false,"required":["path"],
                   "properties":{"path":{"type":"string"}}})"),
               listOutput("symbols"));
    QTest::newRow("workspace symbols") << "lsp.workspace_symbols"
        << expectedDefinition("lsp.workspace_symbols",
               "Search workspace-wide symbols from the language server (classes, functions, methods).",
               20000, true,
               parse(R"({"type":"object","additionalProperties":false,
                   "properties":{"query":{"type":"string","description":"Symbol query; empty lists all"}}})"),
               listOutput("symbols"));
}

void TestLspTools::definitions()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, expected);
    // No manager is needed, because the definitions have to be available even where language
    // servers are not.
    Rig rig(false);
    const QJsonObject actual = rig.registry->definition(name).toJson();
    // QJsonObject keeps its keys sorted, so the order in which they were inserted doesn't affect
    // the text. The order inside arrays does count.
    QCOMPARE(QJsonDocument(actual).toJson(QJsonDocument::Compact),
             QJsonDocument(expected).toJson(QJsonDocument::Compact));
}

void TestLspTools::failures_data()
{
    QTest::addColumn<QString>("setup"); // "nomanager", "noworkspace", "noserver", "failread", "ready"
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message"); // empty: not compared

    const QJsonObject hover{{"path", "a.cpp"}, {"line", 1}};
    QTest::newRow("line 0 rejected") << "ready" << "lsp.hover" << QJsonObject{{"path", "a.cpp"}, {"line", 0}}
                                     << 400 << "" << "";
    QTest::newRow("missing path rejected") << "ready" << "lsp.hover" << QJsonObject{{"line", 1}} << 400 << "" << "";
    QTest::newRow("no manager") << "nomanager" << "lsp.hover" << hover << 503 << "lsp_unavailable"
                                << "LSP manager missing";
    // Diagnostics and workspace symbols take no required path, so these two rows show that the
    // manager is checked without one too.
    QTest::newRow("no manager, diagnostics") << "nomanager" << "lsp.diagnostics" << QJsonObject() << 503
                                             << "lsp_unavailable" << "LSP manager missing";
    QTest::newRow("no manager, workspace symbols") << "nomanager" << "lsp.workspace_symbols" << QJsonObject()
                                                   << 503 << "lsp_unavailable" << "LSP manager missing";
    QTest::newRow("no workspace") << "noworkspace" << "lsp.hover" << hover << 500 << "unavailable"
                                  << "Workspace missing";
    // Diagnostics needs the workspace once a path has to be resolved, which is why this row passes
    // one.
    QTest::newRow("no workspace, diagnostics with path") << "noworkspace" << "lsp.diagnostics"
                                                         << QJsonObject{{"path", "a.cpp"}} << 500
                                                         << "unavailable" << "Workspace missing";
    QTest::newRow("missing file") << "ready" << "lsp.hover" << QJsonObject{{"path", "nope.cpp"}, {"line", 1}}
                                  << 404 << "" << "";
    // A folder that exists is reported like a missing file, since there is no text to open.
    QTest::newRow("folder") << "ready" << "lsp.document_symbols" << QJsonObject{{"path", "dir"}} << 404
                            << "not_found" << "File not found";
    // The link itself lies inside the root but its target doesn't. The tool has to follow the link
    // before it decides, or the file outside would be read.
    QTest::newRow("link out of the root") << "ready" << "lsp.hover" << QJsonObject{{"path", "out.cpp"}, {"line", 1}}
                                          << 400 << "path_outside_workspace" << "Path escapes the workspace root";
    // The manager exists but was not started, so the file is found and the call fails at the
    // server check with 503.
    QTest::newRow("no ready server") << "noserver" << "lsp.hover" << hover << 503 << "lsp_unavailable"
                                     << "No ready language server for this file";
    QTest::newRow("failing read") << "failread" << "lsp.document_symbols" << QJsonObject{{"path", "a.cpp"}}
                                  << 500 << "io_error" << "Injected failure";
}

void TestLspTools::failures()
{
    QFETCH(QString, setup);
    QFETCH(QString, tool);
    QFETCH(QJsonObject, args);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);

    // The setup word picks the missing part. "noserver" matches neither test here nor the one
    // below, so it leaves a complete rig whose servers were not started.
    Rig rig(setup != QLatin1String("nomanager"), setup != QLatin1String("noworkspace"));
    rig.fx.write(QStringLiteral("a.cpp"), "int a;\n");
    rig.fx.mkdir(QStringLiteral("dir"));
    const QString outside = rig.fx.outsidePath(QStringLiteral("o.cpp"));
    QVERIFY(TestSupport::WorkspaceFixture::writeFile(outside, "int o;\n"));
    // Creates the link out.cpp in the root that points at the file outside it.
    QVERIFY(QFile::link(outside, rig.fx.path(QStringLiteral("out.cpp"))));
    if (setup == QLatin1String("ready") || setup == QLatin1String("failread"))
        QVERIFY(rig.startFakeClangd());
    // The failing backend goes in after the file has been written and the server is ready, so that
    // the setup is not what hits the failure.
    if (setup == QLatin1String("failread"))
        rig.fx.installFailingBackend()->failOn(FailingFileBackend::Op::Read, 1);

    const auto result = rig.invoke(tool, args);
    QVERIFY(result);
    QVERIFY(!result->ok);
    // The status is compared in each row, but the code and message just where the row gives them.
    QCOMPARE(result->status, status);
    if (!code.isEmpty())
        QCOMPARE(result->errorCode, code);
    if (!message.isEmpty())
        QCOMPARE(result->errorMessage, message);
    // A call that fails must not leave its document open in the manager. There is nothing to ask
    // in the row without a manager.
    if (rig.manager)
        QVERIFY(!rig.manager->isDocumentOpen(rig.fx.path(QStringLiteral("a.cpp"))));
}

void TestLspTools::openAndClose_data()
{
    QTest::addColumn<bool>("editorOpened");
    // The two rows differ in who owns the open document: the tool may close what it opened itself,
    // but not what an editor still has open.
    QTest::newRow("editor opened it: stays open, unsaved text used") << true;
    QTest::newRow("nobody opened it: opened and closed") << false;
}

void TestLspTools::openAndClose()
{
    QFETCH(bool, editorOpened);
    Rig rig;
    const QString path = rig.fx.write(QStringLiteral("a.cpp"), "int a;\n");
    QVERIFY(rig.startFakeClangd());
    // The editor's text differs from the file on purpose. Whichever text reaches the server shows
    // where it was taken from.
    if (editorOpened)
        rig.manager->documentOpened(path, QStringLiteral("int unsaved;\n"));

    const auto result = rig.invoke(QStringLiteral("lsp.document_symbols"), {{"path", "a.cpp"}});
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->errorMessage));
    // The fake has no handler for this request, and the tool turns its answer into an empty list
    // and not an error.
    QCOMPARE(result->data.value("count").toInt(), 0);

    const auto opens = rig.fakes->messages(QStringLiteral("clangd"), QStringLiteral("textDocument/didOpen"));
    // One didOpen in both rows: the tool must not open a document a second time when the editor
    // already has.
    QCOMPARE(opens.size(), 1);
    const QString text = opens.first().value("params").toObject().value("textDocument").toObject()
                             .value("text").toString();
    QCOMPARE(text, editorOpened ? QStringLiteral("int unsaved;\n") : QStringLiteral("int a;\n"));
    if (editorOpened) {
        QVERIFY(rig.manager->isDocumentOpen(path));
        // A close sent here would make the server forget the unsaved text while the editor is
        // still working on it.
        QVERIFY(rig.fakes->messages(QStringLiteral("clangd"), QStringLiteral("textDocument/didClose")).isEmpty());
    } else {
        QVERIFY(rig.settleClosed(path));
        // The manager's own state can change before the message shows up in the fake's record,
        // hence a second wait.
        QTRY_COMPARE(rig.fakes->messages(QStringLiteral("clangd"), QStringLiteral("textDocument/didClose")).size(), 1);
    }
}

void TestLspTools::documentCap()
{
    Rig rig;
    // The file has 3145728 bytes, above the limit. As it is plain ASCII, one byte is one character
    // and the sizes can be compared directly.
    const QString path = rig.fx.write(QStringLiteral("big.cpp"), QByteArray(3 * 1024 * 1024, 'x'));
    QVERIFY(rig.startFakeClangd());
    const auto result = rig.invoke(QStringLiteral("lsp.document_symbols"), {{"path", "big.cpp"}});
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->errorMessage));
    const auto opens = rig.fakes->messages(QStringLiteral("clangd"), QStringLiteral("textDocument/didOpen"));
    QCOMPARE(opens.size(), 1);
    // The text is cut to 2 * 1024 * 1024 = 2097152 characters, and the call still succeeds instead
    // of refusing the file.
    QCOMPARE(opens.first().value("params").toObject().value("textDocument").toObject()
                 .value("text").toString().size(), 2097152);
    QVERIFY(rig.settleClosed(path));
}

void TestLspTools::neverAnswering_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("cancel");
    // The rows mix tools that open a document with one that doesn't, and both ways of ending a
    // wait: the deadline and a cancel.
    QTest::newRow("hover, deadline") << "lsp.hover" << false;
    QTest::newRow("hover, cancelled") << "lsp.hover" << true;
    QTest::newRow("document symbols, deadline") << "lsp.document_symbols" << false;
    QTest::newRow("workspace symbols, cancelled") << "lsp.workspace_symbols" << true;
}

void TestLspTools::neverAnswering()
{
    QFETCH(QString, tool);
    QFETCH(bool, cancel);
    Rig rig;
    const QString path = rig.fx.write(QStringLiteral("a.cpp"), "int a;\n");
    // Marks a method the fake receives but leaves without an answer, so the tool's wait can end
    // just through the deadline or the cancel.
    const QJsonObject never{{"never", true}};
    QVERIFY(rig.startFakeClangd({{"textDocument/hover", never},
                                 {"textDocument/documentSymbol", never},
                                 {"workspace/symbol", never}}));
    ToolInvokeOptions options;
    // The options are copied into the worker, but the token is shared, so a cancel requested on
    // this copy is seen by the running call.
    options.cancelToken = std::make_shared<CancellationToken>();
    // The deadline rows give up after 300 ms. The cancel rows don't set that short limit, as it
    // could end the wait before the cancel arrives.
    options.timeoutMs = cancel ? 0 : 300;
    // The arguments stay empty for workspace symbols, whose query is optional.
    QJsonObject args;
    if (tool == QLatin1String("lsp.hover"))
        args = {{"path", "a.cpp"}, {"line", 1}};
    else if (tool == QLatin1String("lsp.document_symbols"))
        args = {{"path", "a.cpp"}};
    // Started by hand and not through Rig::invoke, because the test has to act while the call is
    // still waiting.
    QFuture<ToolResult> future = QtConcurrent::run(
        [&rig, tool, args, options] { return rig.registry->invoke(tool, args, options); });
    if (cancel) {
        // Cancel once the request has reached the server, so the wait is under way.
        const QString method = tool == QLatin1String("lsp.hover") ? QStringLiteral("textDocument/hover")
                                                                  : QStringLiteral("workspace/symbol");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.fakes->messages(QStringLiteral("clangd"), method).isEmpty(), 10000);
        options.cancelToken->requestCancel();
    }
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000);
    const ToolResult result = future.result();
    QVERIFY(!result.ok);
    if (cancel) {
        QCOMPARE(result.status, 499);
        QCOMPARE(result.errorCode, QStringLiteral("cancelled"));
    } else {
        // Two statuses are accepted for a deadline, so the test doesn't depend on which one the
        // call ends with.
        QVERIFY2(result.status == 408 || result.status == 504, qPrintable(QString::number(result.status)));
    }
    // The document must be closed even though the answer never came. For workspace symbols nothing
    // was opened, and the wait ends at once.
    QVERIFY(rig.settleClosed(path));
}

void TestLspTools::workspaceSymbols_data()
{
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QJsonValue>("serverAnswer");
    QTest::addColumn<QStringList>("cached");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("source");

    // The location is outside the workspace root, which must not keep the symbol from being
    // returned.
    const QJsonArray serverList{QJsonObject{{"name", "ServerThing"}, {"kind", 5},
        {"location", QJsonObject{{"uri", "file:///tmp/x.cpp"},
            {"range", QJsonObject{{"start", QJsonObject{{"line", 0}, {"character", 0}}},
                                  {"end", QJsonObject{{"line", 0}, {"character", 1}}}}}}}}};
    // The query "zzz" doesn't match ServerThing, and it is returned all the same: the server's
    // answer is taken as it is, without a second filter and without the cached names.
    QTest::newRow("server answers, unfiltered") << true << QJsonValue(serverList) << QStringList{"Cached"}
                                                << "zzz" << 200 << QStringList{"ServerThing"} << "";
    // An empty answer from a ready server falls back to the cache, filtered without regard to
    // case: "cached" finds CachedOne but not Other. The source stays empty in this case.
    QTest::newRow("server empty: cache filtered") << true << QJsonValue(QJsonArray()) << QStringList{"CachedOne", "Other"}
                                                  << "cached" << 200 << QStringList{"CachedOne"} << "";
    QTest::newRow("server and cache empty") << true << QJsonValue(QJsonArray()) << QStringList() << ""
                                            << 200 << QStringList() << "";
    // With no server the cache answers too, and the result is marked as index_cache so the caller
    // knows that no server was involved.
    QTest::newRow("no server, cache match") << false << QJsonValue() << QStringList{"CachedOne", "Other"}
                                            << "CACHED" << 200 << QStringList{"CachedOne"} << "index_cache";
    // With neither a server nor a match the call is an error. The row with a ready server and
    // nothing found gives 200 and an empty list instead.
    QTest::newRow("no server, no match") << false << QJsonValue() << QStringList{"Other"} << "cached"
                                         << 503 << QStringList() << "";
}

void TestLspTools::workspaceSymbols()
{
    QFETCH(bool, ready);
    QFETCH(QJsonValue, serverAnswer);
    QFETCH(QStringList, cached);
    QFETCH(QString, query);
    QFETCH(int, status);
    QFETCH(QStringList, names);
    QFETCH(QString, source);

    Rig rig;
    if (ready)
        QVERIFY(rig.startFakeClangd({{"workspace/symbol", QJsonObject{{"result", serverAnswer}}}}));
    QList<LspWorkspaceSymbol> cache;
    for (const QString &name : cached) {
        LspWorkspaceSymbol s;
        s.name = name;
        s.absolutePath = rig.fx.path(QStringLiteral("c.cpp"));
        s.relativePath = QStringLiteral("c.cpp");
        cache.append(s);
    }
    // The engine is not connected to the manager in this rig, so the list set here is what the
    // tool finds.
    rig.engine.setWorkspaceSymbols(cache);

    const auto result = rig.invoke(QStringLiteral("lsp.workspace_symbols"), {{"query", query}});
    QVERIFY(result);
    QCOMPARE(result->status, status);
    // The failing row has no symbols to compare, so the message is the last thing checked.
    if (status != 200) {
        QCOMPARE(result->errorMessage, QStringLiteral("No language server is ready"));
        return;
    }
    QStringList got;
    for (const QJsonValue &v : result->data.value("symbols").toArray())
        got.append(v.toObject().value("name").toString());
    QCOMPARE(got, names);
    QCOMPARE(result->data.value("count").toInt(), names.size());
    // A missing key reads as an empty string, so the rows with an empty source also cover results
    // without the key.
    QCOMPARE(result->data.value("source").toString(), source);
}

void TestLspTools::diagnosticsReadiness_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("ready");
    QTest::newRow("idle") << "idle" << "LSP idle" << false;
    // Disabled shows up as a status of its own, so a caller can tell servers that are switched off
    // from servers that have not been started.
    QTest::newRow("disabled") << "disabled" << "Language servers are disabled in Settings." << false;
    QTest::newRow("server ready") << "ready" << "LSP ready: clangd" << true;
}

void TestLspTools::diagnosticsReadiness()
{
    QFETCH(QString, state);
    QFETCH(QString, status);
    QFETCH(bool, ready);

    QTemporaryDir settingsDir;
    // The variable is set before AppSettings and the manager are created, so the preference below
    // lands in the temporary file and not in the user's own settings.
    qputenv("VORLIX_SETTINGS_INI", settingsDir.filePath(QStringLiteral("settings.ini")).toUtf8());
    AppSettings settings;
    settings.setPreference(QStringLiteral("enable_lsps"), state != QLatin1String("disabled"));
    Rig rig;
    if (state == QLatin1String("ready"))
        QVERIFY(rig.startFakeClangd());
    else if (state == QLatin1String("disabled"))
        rig.manager->restartForWorkspace();
    QCOMPARE(rig.manager->statusText(), status);

    const auto result = rig.invoke(QStringLiteral("lsp.diagnostics"), {});
    QVERIFY(result);
    // The call succeeds in all three states: that no server is ready is reported in lsp_ready and
    // status, not as an error.
    QVERIFY(result->ok);
    QCOMPARE(result->data.value("lsp_ready").toBool(), ready);
    QCOMPARE(result->data.value("status").toString(), status);
    QCOMPARE(result->data.value("count").toInt(), 0);
    // The temporary folder is deleted when the test returns, so the variable must not keep
    // pointing into it for later tests.
    qunsetenv("VORLIX_SETTINGS_INI");
}

void TestLspTools::answersThroughFake_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonValue>("answer");
    QTest::addColumn<QJsonObject>("expected");

    auto range = [](int l, int c) {
        return QJsonObject{{"start", QJsonObject{{"line", l}, {"character", c}}},
                           {"end", QJsonObject{{"line", l}, {"character", c + 1}}}};
    };
    QTest::newRow("hover") << "lsp.hover" << "textDocument/hover"
                           << QJsonValue(QJsonObject{{"contents", QJsonObject{{"kind", "plaintext"}, {"value", "int a"}}}})
                           << parse(R"({"contents":"int a","valid":true})");
    // The file's place is not known until the test runs, so OUTSIDE holds it open in both the
    // answer and the expected result. It becomes a URI in the first and a relative path in the
    // second.
    QTest::newRow("definition outside the root climbs out")
        << "lsp.definition" << "textDocument/definition"
        << QJsonValue(QJsonArray{QJsonObject{{"uri", "OUTSIDE"}, {"range", range(1, 2)}}})
        << parse(R"({"count":1,"locations":[{"path":"OUTSIDE","line":2,"column":3,"end_line":2,"end_column":4}]})");
    // The child has to stay inside its parent, so the count is 1 although two symbols come back. A
    // symbol without children still carries an empty list.
    QTest::newRow("document symbols nest")
        << "lsp.document_symbols" << "textDocument/documentSymbol"
        << QJsonValue(QJsonArray{QJsonObject{{"name", "S"}, {"kind", 23}, {"range", range(0, 0)},
                                             {"selectionRange", range(0, 0)},
                                             {"children", QJsonArray{QJsonObject{{"name", "m"}, {"kind", 8},
                                                 {"range", range(1, 2)}, {"selectionRange", range(1, 2)}}}}}})
        << parse(R"({"count":1,"symbols":[{"name":"S","detail":"","kind":23,"line":1,"column":1,"end_line":1,"end_column":2,
                 "children":[{"name":"m","detail":"","kind":8,"line":2,"column":3,"end_line":2,"end_column":4,"children":[]}]}]})");
}

void TestLspTools::answersThroughFake()
{
    QFETCH(QString, tool);
    QFETCH(QString, method);
    QFETCH(QJsonValue, answer);
    QFETCH(QJsonObject, expected);

    Rig rig;
    const QString path = rig.fx.write(QStringLiteral("a.cpp"), "int a;\n");
    const QString outside = rig.fx.outsidePath(QStringLiteral("o.cpp"));
    QVERIFY(TestSupport::WorkspaceFixture::writeFile(outside, "int o;\n"));
    const QString outsideUri = QUrl::fromLocalFile(outside).toString(QUrl::FullyEncoded);
    QJsonValue scripted = answer;
    QString expectedText = QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact));
    // The two list answers go through text to have the placeholder replaced. The hover answer is
    // an object and has none.
    if (scripted.isArray()) {
        QString raw = QString::fromUtf8(QJsonDocument(scripted.toArray()).toJson(QJsonDocument::Compact));
        raw.replace(QStringLiteral("OUTSIDE"), outsideUri);
        scripted = QJsonDocument::fromJson(raw.toUtf8()).array();
        expectedText.replace(QStringLiteral("OUTSIDE"), QDir(rig.fx.root()).relativeFilePath(outside));
    }
    QVERIFY(rig.startFakeClangd({{method, QJsonObject{{"result", scripted}}}}));

    QJsonObject args{{"path", "a.cpp"}};
    // The schema of document symbols allows no key besides the path, so a line would be rejected
    // there. The other two tools require it.
    if (tool != QLatin1String("lsp.document_symbols"))
        args.insert(QStringLiteral("line"), 1);
    const auto result = rig.invoke(tool, args);
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->errorMessage));
    QJsonObject data = result->data;
    // This extra key is not part of the expected objects and would make the exact comparison fail.
    data.remove(QStringLiteral("result_for_model"));
    QCOMPARE(QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)), expectedText);
    // A file outside the root is given relative to it and so starts with "..", where an absolute
    // path would not.
    if (tool == QLatin1String("lsp.definition"))
        QVERIFY(data.value("locations").toArray().first().toObject().value("path").toString().startsWith(".."));
    QVERIFY(rig.settleClosed(path));
}

void TestLspTools::hoverPaths_data()
{
    QTest::addColumn<QString>("file"); // written under the root, or under the extra folder when "@extra/..."
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<int>("character"); // the 0-based column the server was asked at

    QTest::newRow("no column asks at column 1") << "a.cpp" << QJsonObject{{"path", "a.cpp"}, {"line", 2}} << 0;
    QTest::newRow("column handed over") << "a.cpp" << QJsonObject{{"path", "a.cpp"}, {"line", 2}, {"column", 5}} << 4;
    // The path in the arguments names the extra folder after "@extra/", while the file column has
    // just the name of the file within that folder.
    QTest::newRow("file of an extra folder") << "@extra/x.cpp"
                                             << QJsonObject{{"path", "@extra/extra/x.cpp"}, {"line", 2}} << 0;
}

void TestLspTools::hoverPaths()
{
    QFETCH(QString, file);
    QFETCH(QJsonObject, args);
    QFETCH(int, character);

    Rig rig;
    const QString path = file.startsWith(QLatin1String("@extra/"))
                             ? rig.fx.extraPath(file.mid(7))
                             : rig.fx.path(file);
    QVERIFY(TestSupport::WorkspaceFixture::writeFile(path, "int a;\nint b;\n"));
    QVERIFY(rig.startFakeClangd({{"textDocument/hover",
        QJsonObject{{"result", QJsonObject{{"contents", "int b"}}}}}}));
    const auto result = rig.invoke(QStringLiteral("lsp.hover"), args);
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->errorMessage));
    QCOMPARE(result->data.value("valid").toBool(), true);
    const auto asked = rig.fakes->messages(QStringLiteral("clangd"), QStringLiteral("textDocument/hover"));
    QCOMPARE(asked.size(), 1);
    const QJsonObject params = asked.first().value("params").toObject();
    // The server must be given the real location of the file, also when the caller used the
    // "@extra" form.
    QCOMPARE(params.value("textDocument").toObject().value("uri").toString(),
             QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    QCOMPARE(params.value("position").toObject().value("line").toInt(), 1);
    QCOMPARE(params.value("position").toObject().value("character").toInt(), character);
    QVERIFY(rig.settleClosed(path));
}

void TestLspTools::blockedManagerThread()
{
    Rig rig;
    const QString path = rig.fx.write(QStringLiteral("a.cpp"), "int a;\n");
    QVERIFY(rig.startFakeClangd());
    ToolInvokeOptions options;
    // Long enough for the worker to reach its waits, and well below the 30 seconds the loop
    // further down allows.
    options.timeoutMs = 3000;
    // Rig::invoke can't be used here, since it would run the event loop that this test needs to
    // hold still.
    QFuture<ToolResult> future = QtConcurrent::run([&rig, options] {
        return rig.registry->invoke(QStringLiteral("lsp.hover"), {{"path", "a.cpp"}, {"line", 1}}, options);
    });
    // The GUI thread serves no events until the call has ended: every hop must give up.
    for (int i = 0; i < 600 && !future.isFinished(); ++i)
        QThread::msleep(50);
    // The loop above sleeps at most 600 times 50 ms, which is 30 seconds. If the call is still
    // running after that, some step waits without a limit.
    QVERIFY(future.isFinished());
    const ToolResult result = future.result();
    QCOMPARE(result.status, 504);
    QCOMPARE(result.errorCode, QStringLiteral("timeout"));
    QCOMPARE(result.errorMessage, QStringLiteral("LSP request timed out"));
    // Work the tool had queued for this thread can run now, after the call has ended. It must
    // notice that and not open the document, because no one would be left to close it.
    QCoreApplication::processEvents();
    QTest::qWait(100);
    QVERIFY(!rig.manager->isDocumentOpen(path));
    // Checked on the server's side as well: a late open followed by a quick close would pass the
    // check before this one.
    QVERIFY(rig.fakes->messages(QStringLiteral("clangd"), QStringLiteral("textDocument/didOpen")).isEmpty());
}

namespace {

// Real clangd over a small fixture with a compilation database; the engine follows the manager.
struct ClangdRig : Rig
{
    // Without the fakes the PATH stays as it is, so the installed clangd can be found.
    ClangdRig() : Rig(true, true, false) {}

    bool start()
    {
        // Returns false when there is no clangd, and the tests then skip instead of failing.
        if (LspManager::findProgram(QStringLiteral("clangd")).isEmpty())
            return false;
        fx.write(QStringLiteral("a.cpp"),
                 "struct Shape {\n  int width;\n  int area() const;\n};\n"
                 "int Shape::area() const { return width; }\n"
                 "int use(Shape s) { return s.area() + undeclared; }\n");
        QJsonArray commands;
        // The paths are absolute, so the entry matches the file wherever the temporary workspace
        // was created.
        commands.append(QJsonObject{{"directory", fx.root()}, {"file", fx.path("a.cpp")},
                                    {"arguments", QJsonArray{"c++", "-std=c++17", "-c", fx.path("a.cpp")}}});
        fx.write(QStringLiteral("compile_commands.json"), QJsonDocument(commands).toJson());
        // The engine is connected before the restart, so it can't miss the status changes that
        // come with the start.
        engine.setLspManager(manager.get());
        manager->restartForWorkspace();
        return QTest::qWaitFor([this] { return manager->hasReadyClientForPath(fx.path("a.cpp")); }, 20000);
    }
};

} // namespace

void TestLspTools::clangd_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("check");

    QTest::newRow("hover") << "lsp.hover" << QJsonObject{{"path", "a.cpp"}, {"line", 2}, {"column", 8}} << "hover";
    QTest::newRow("definition") << "lsp.definition" << QJsonObject{{"path", "a.cpp"}, {"line", 6}, {"column", 31}}
                                << "definition";
    QTest::newRow("references") << "lsp.references" << QJsonObject{{"path", "a.cpp"}, {"line", 1}, {"column", 8}}
                                << "references";
    QTest::newRow("document symbols nest") << "lsp.document_symbols" << QJsonObject{{"path", "a.cpp"}} << "symbols";
    QTest::newRow("workspace symbols") << "lsp.workspace_symbols" << QJsonObject{{"query", "Shape"}} << "workspace";
    QTest::newRow("diagnostics, one file") << "lsp.diagnostics" << QJsonObject{{"path", "a.cpp"}} << "diagnostics";
    QTest::newRow("diagnostics, workspace") << "lsp.diagnostics" << QJsonObject() << "diagnostics";
}

void TestLspTools::clangd()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, args);
    QFETCH(QString, check);

    ClangdRig rig;
    if (!rig.start())
        QSKIP("clangd is not available");
    const QString path = rig.fx.path("a.cpp");
    // The other tools open the file themselves. These two take no such step, so the test has to
    // open it first.
    if (check == QLatin1String("diagnostics") || check == QLatin1String("workspace")) {
        // The store and the server's index fill once the file has been opened and checked.
        rig.manager->documentOpened(path, QString::fromUtf8(rig.fx.read("a.cpp")));
        // Diagnostics for the file show that clangd has parsed it, so the queries that follow have
        // something to find.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.manager->diagnosticsFor(path).isEmpty(), 20000);
    }
    std::optional<ToolResult> result;
    // clangd answers about a file only once it has indexed it; ask until the answer has content.
    for (int attempt = 0; attempt < 40; ++attempt) {
        result = rig.invoke(tool, args);
        QVERIFY(result);
        QVERIFY2(result->ok, qPrintable(result->errorMessage));
        const QJsonObject d = result->data;
        // Content means a valid flag for hover and a count above zero for the list tools. An empty
        // answer counts as "not yet" and is asked for again.
        const bool full = check == QLatin1String("hover") ? d.value("valid").toBool()
                          : d.contains("count")           ? d.value("count").toInt() > 0
                                                          : true;
        if (full)
            break;
        // With 40 attempts the pauses add up to 10 seconds at most. If that is not enough, the
        // checks below fail on the empty answer.
        QTest::qWait(250);
    }
    const QJsonObject data = result->data;
    if (check == QLatin1String("hover")) {
        QVERIFY(data.value("valid").toBool());
        QVERIFY2(data.value("contents").toString().contains("width"), qPrintable(data.value("contents").toString()));
    } else if (check == QLatin1String("definition") || check == QLatin1String("references")) {
        const QJsonArray locations = data.value("locations").toArray();
        QVERIFY(!locations.isEmpty());
        QCOMPARE(data.value("count").toInt(), locations.size());
        // Each hit lies in the workspace's one source file, so the path has to come back relative
        // to the root, not absolute.
        for (const QJsonValue &v : locations)
            QCOMPARE(v.toObject().value("path").toString(), QStringLiteral("a.cpp"));
    } else if (check == QLatin1String("symbols")) {
        const QJsonArray symbols = data.value("symbols").toArray();
        QVERIFY(!symbols.isEmpty());
        // Shape is at the top of the file and is expected first; its members have to appear as
        // children and not beside it.
        const QJsonObject shape = symbols.first().toObject();
        QCOMPARE(shape.value("name").toString(), QStringLiteral("Shape"));
        QStringList children;
        for (const QJsonValue &v : shape.value("children").toArray())
            children.append(v.toObject().value("name").toString());
        QVERIFY2(children.contains("width"), qPrintable(children.join(',')));
    } else if (check == QLatin1String("workspace")) {
        QStringList names;
        for (const QJsonValue &v : data.value("symbols").toArray())
            names.append(v.toObject().value("name").toString());
        QVERIFY2(names.contains("Shape"), qPrintable(names.join(',')));
    } else if (check == QLatin1String("diagnostics")) {
        QVERIFY(data.value("count").toInt() >= 1);
        QCOMPARE(data.value("lsp_ready").toBool(), true);
        // The tool must report the same status text as the manager, not a wording of its own.
        QCOMPARE(data.value("status").toString(), rig.manager->statusText());
        const QJsonObject first = data.value("diagnostics").toArray().first().toObject();
        QCOMPARE(first.value("path").toString(), QStringLiteral("a.cpp"));
        // Finding the name in the message ties the report to the planted error and not to a
        // problem with the compile setup.
        QVERIFY(first.value("message").toString().contains("undeclared"));
    }
}

void TestLspTools::clangdFillsEngineCache()
{
    ClangdRig rig;
    if (!rig.start())
        QSKIP("clangd is not available");
    const QString path = rig.fx.path("a.cpp");
    // Opening the file gives clangd something to index; without it the symbol list could stay
    // empty.
    rig.manager->documentOpened(path, QString::fromUtf8(rig.fx.read("a.cpp")));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.manager->diagnosticsFor(path).isEmpty(), 20000);
    // clangd's index fills after it turned ready; the next status change is what refreshes the cache.
    const auto cachedNames = [&rig] {
        QStringList names;
        for (const LspWorkspaceSymbol &s : rig.engine.workspaceSymbols())
            names.append(s.name);
        return names;
    };
    for (int attempt = 0; attempt < 40 && !cachedNames().contains(QStringLiteral("Shape")); ++attempt) {
        // The signal is sent by hand, because a server that stays ready gives no reason for
        // another status change. The pause leaves time for the refresh to arrive.
        emit rig.manager->statusChanged();
        QTest::qWait(250);
    }
    QVERIFY2(cachedNames().contains(QStringLiteral("Shape")), qPrintable(cachedNames().join(',')));

    // With the server gone, the cached list answers and says so.
    const int before = int(rig.engine.workspaceSymbols().size());
    rig.manager->shutdown();
    // Losing the server must not empty the cache, because the cached list is then the one thing
    // left to answer from.
    QCOMPARE(int(rig.engine.workspaceSymbols().size()), before);
    const std::optional<ToolResult> result = rig.invoke(QStringLiteral("lsp.workspace_symbols"),
                                                        QJsonObject{{"query", "Shape"}});
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->errorMessage));
    QCOMPARE(result->data.value("source").toString(), QStringLiteral("index_cache"));
}

void TestLspTools::clangdLocationOutsideRoot()
{
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString header = QDir(outside.path()).filePath(QStringLiteral("ext.h"));
    {
        // The inner block closes the file at its end, so its content is on disk before clangd
        // reads it.
        QFile f(header);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("struct Ext {\n  int v;\n};\n");
    }
    ClangdRig rig;
    // Checked again ahead of start(), so that nothing is written to the workspace when the test is
    // going to be skipped.
    if (LspManager::findProgram(QStringLiteral("clangd")).isEmpty())
        QSKIP("clangd is not available");
    // The header is included by its absolute path, so it is found without an include folder in the
    // compile command.
    rig.fx.write(QStringLiteral("b.cpp"), "#include \"" + header.toUtf8() + "\"\nint get(Ext e) { return e.v; }\n");
    if (!rig.start())
        QSKIP("clangd is not available");
    // b.cpp has no compile command; clangd falls back to a plain compile of it.
    std::optional<ToolResult> result;
    for (int attempt = 0; attempt < 40; ++attempt) {
        result = rig.invoke(QStringLiteral("lsp.definition"), QJsonObject{{"path", "b.cpp"}, {"line", 2}, {"column", 10}});
        QVERIFY(result);
        QVERIFY2(result->ok, qPrintable(result->errorMessage));
        if (result->data.value("count").toInt() > 0)
            break;
        QTest::qWait(250);
    }
    const QJsonArray locations = result->data.value("locations").toArray();
    // An empty list here means that clangd found no definition during the 40 attempts.
    QVERIFY(!locations.isEmpty());
    const QString got = locations.first().toObject().value("path").toString();
    // The expected path is worked out the same way as in the fake-server test: relative to the
    // root, climbing out of it.
    QCOMPARE(got, QDir(rig.fx.root()).relativeFilePath(header));
    QVERIFY2(got.startsWith(QStringLiteral("../")), qPrintable(got));
}

void TestLspTools::pyrightEmptyAnswerUsesCache()
{
    const QString bin = qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/node/node_modules/.bin");
    // Unlike a missing clangd, a missing pyright fails the test, and the message says how to
    // install it.
    QVERIFY2(QFileInfo(bin + QStringLiteral("/pyright-langserver")).isExecutable(),
             qPrintable(bin + QStringLiteral(" has no pyright-langserver (./dev.sh deps installs it)")));
    const QByteArray oldPath = qgetenv("PATH");
    // The shortened PATH puts the bundled pyright first and keeps the system folders, which its
    // start script needs for its own tools.
    qputenv("PATH", bin.toUtf8() + ":/usr/bin:/bin");
    Rig rig(true, true, false);
    const QString path = rig.fx.write(QStringLiteral("m.py"), "def compute():\n    return 1\n");
    rig.manager->restartForWorkspace();
    // The old PATH is put back right after the start, so the change doesn't reach later tests.
    qputenv("PATH", oldPath);
    // A full minute is allowed, as the real server can take far longer to start than a fake.
    QTRY_VERIFY_WITH_TIMEOUT(rig.manager->hasReadyClientForPath(path), 60000);

    LspWorkspaceSymbol cached;
    cached.name = QStringLiteral("OnlyInTheCache");
    cached.relativePath = QStringLiteral("m.py");
    cached.absolutePath = path;
    // The name doesn't occur in m.py, so finding it in the result proves that the cache supplied
    // it.
    rig.engine.setWorkspaceSymbols({cached});
    // The query is in lower case and covers just the start of the name, so the match must ignore
    // case and accept a part.
    const auto result = rig.invoke(QStringLiteral("lsp.workspace_symbols"), {{"query", "onlyinthe"}});
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->errorMessage));
    QCOMPARE(result->data.value("count").toInt(), 1);
    const QJsonObject first = result->data.value("symbols").toArray().first().toObject();
    QCOMPARE(first.value("name").toString(), QStringLiteral("OnlyInTheCache"));
    QCOMPARE(first.value("path").toString(), QStringLiteral("m.py"));
    // A server was ready and merely had nothing to offer, so the result isn't marked as coming
    // from the cache, unlike in the run without a server.
    QVERIFY(!result->data.contains("source"));
}

// The moc output is included below because the test class with Q_OBJECT is defined in a source
// file and not in a header.
QTEST_MAIN(TestLspTools)
#include "tst_lsp_tools.moc"
