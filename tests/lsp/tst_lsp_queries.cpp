/*
 * Checks LspManager queries from both ends: the JSON that reaches the language server and the
 * records handed back to the caller. In the scripted tests a Session installs a fake clangd, waits
 * until the manager reports it ready and opens one document. The test then sends a query, waits
 * for its callback and reads the messages the fake recorded. Callers count lines and columns from
 * 1 while the protocol counts from 0, so the numbers on the two sides differ by one. The last test
 * sends its queries to a real clangd over three small source files instead.
 */
#include "lsp/LspManager.h"

#include "LspClangdSession.h"
#include "LspFakeServers.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <memory>

namespace {

QJsonObject range(int sl, int sc, int el, int ec)
{
    return {{"start", QJsonObject{{"line", sl}, {"character", sc}}}, {"end", QJsonObject{{"line", el}, {"character", ec}}}};
}

// Shared setup for the scripted tests. Members are destroyed in reverse order, so the manager goes
// first, while the workspace it was built on and the fake servers still exist.
struct Session
{
    LspFakeServers fakes;
    TestSupport::WorkspaceFixture fx;
    std::unique_ptr<LspManager> manager;
    QString doc;

    // Fake clangd (and pyright when asked) ready, with a.cpp open.
    bool start(const QJsonObject &handlers = {}, bool withPyright = false)
    {
        // The fakes have to be installed before the manager starts its servers. Both get the same
        // handlers, so a test can't tell from the answer alone which server gave it.
        if (!fakes.install(QStringLiteral("clangd"), {{"on", handlers}}))
            return false;
        if (withPyright && !fakes.install(QStringLiteral("pyright-langserver"), {{"on", handlers}}))
            return false;
        manager = std::make_unique<LspManager>(fx.workspace());
        // With restarts on workspace changes turned off, the explicit restart below is the one
        // start the test has to wait for.
        manager->setRestartOnWorkspaceChange(false);
        manager->restartForWorkspace();
        // The whole status text is compared, so with two servers the wait ends when both are named
        // as ready, not at the first one.
        const QString expected = withPyright ? QStringLiteral("LSP ready: clangd, pyright") : QStringLiteral("LSP ready: clangd");
        if (!QTest::qWaitFor([&] { return manager->statusText() == expected; }, 5000))
            return false;
        // The text handed to the manager is the same as the text on disk, so a test that wants a
        // difference has to make it with documentChanged.
        doc = fx.write(QStringLiteral("a.cpp"), "int a;\n");
        manager->documentOpened(doc, QStringLiteral("int a;\n"));
        return true;
    }
    QString uri() const { return QUrl::fromLocalFile(doc).toString(QUrl::FullyEncoded); }
    QList<QJsonObject> sent(const QString &method, const QString &server = QStringLiteral("clangd")) const
    {
        return fakes.messages(server, method);
    }
};

} // namespace

class TestLspQueries : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs a slot whose name ends in _data first and then calls the matching slot once for
    // each row it added.
    void positionsBecomeZeroBased_data();
    void positionsBecomeZeroBased();
    void pendingChangeGoesFirst();
    void codeActionContext();
    void callHierarchy_data();
    void callHierarchy();
    void workspaceSymbolsAskOneServer();
    void workerThreadQueryCallsBackOnGuiThread();
    void notOpenAndNoServerAnswerAtOnce();
    void againstClangd();
};

void TestLspQueries::positionsBecomeZeroBased_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("sentLine");
    QTest::addColumn<int>("sentCharacter");
    QTest::newRow("1,1") << 1 << 1 << 0 << 0;
    QTest::newRow("3,7") << 3 << 7 << 2 << 6;
    QTest::newRow("line 0, negative column") << 0 << -4 << 0 << 0;
}

void TestLspQueries::positionsBecomeZeroBased()
{
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(int, sentLine);
    QFETCH(int, sentCharacter);
    Session s;
    QVERIFY(s.start({{"textDocument/hover", QJsonObject{{"result", QJsonObject{{"contents", "int a"}}}}}}));
    LspHoverInfo hover;
    bool called = false;
    // The callback writes to locals by reference, and QTRY_VERIFY below runs the event loop until
    // it has been called.
    s.manager->requestHover(s.doc, line, column, [&](const LspHoverInfo &h) {
        hover = h;
        called = true;
    });
    QTRY_VERIFY(called);
    QVERIFY(hover.valid);
    QCOMPARE(hover.contents, QStringLiteral("int a"));
    const QJsonObject request = s.sent(QStringLiteral("textDocument/hover")).value(0);
    QCOMPARE(request["params"]["position"]["line"].toInt(), sentLine);
    QCOMPARE(request["params"]["position"]["character"].toInt(), sentCharacter);
}

void TestLspQueries::pendingChangeGoesFirst()
{
    Session s;
    QVERIFY(s.start());
    // No event loop turn lies between the change and the hover, so a change the manager is still
    // holding back must be sent by the hover request itself. Otherwise the server would answer for
    // the old text.
    s.manager->documentChanged(s.doc, QStringLiteral("int b;\n"));
    bool called = false;
    s.manager->requestHover(s.doc, 1, 1, [&](const LspHoverInfo &) { called = true; });
    QTRY_VERIFY(called);
    QStringList order;
    for (const QJsonObject &m : s.fakes.messages(QStringLiteral("clangd")))
        order.append(m.value(QLatin1String("method")).toString());
    // indexOf gives -1 for a method that was not sent. Without the check for change >= 0, a
    // missing didChange would count as coming before the hover.
    const qsizetype change = order.indexOf(QStringLiteral("textDocument/didChange"));
    QVERIFY(change >= 0);
    QVERIFY(change < order.indexOf(QStringLiteral("textDocument/hover")));
}

void TestLspQueries::codeActionContext()
{
    Session s;
    QVERIFY(s.start());
    // The columns are the same in each diagnostic, so the line span alone decides which of them
    // belong to the requested line.
    auto diag = [&](int line, int endLine, const QString &message) {
        LspDiagnostic d;
        d.absolutePath = s.doc;
        d.line = line;
        d.endLine = endLine;
        d.column = 2;
        d.endColumn = 4;
        d.message = message;
        return d;
    };
    s.manager->onClientDiagnostics(QStringLiteral("clangd"), QString(),
                                   {diag(5, 5, "on"), diag(3, 6, "spans"), diag(6, 7, "after"), diag(1, 4, "before")});
    bool called = false;
    s.manager->requestCodeActions(s.doc, 5, 3, [&](const QList<LspCodeAction> &) { called = true; });
    QTRY_VERIFY(called);
    const QJsonObject params = s.sent(QStringLiteral("textDocument/codeAction")).value(0)["params"].toObject();
    QCOMPARE(params["range"].toObject(), range(4, 2, 4, 2));
    const QJsonArray context = params["context"]["diagnostics"].toArray();
    QCOMPARE(context.size(), 2);
    QCOMPARE(context[0]["message"].toString(), QStringLiteral("on"));
    QCOMPARE(context[1]["range"].toObject(), range(2, 1, 5, 3));
}

void TestLspQueries::callHierarchy_data()
{
    QTest::addColumn<bool>("incoming");
    QTest::addColumn<QJsonArray>("calls");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("line");
    const QString other = QStringLiteral("file:///w/other.cpp");
    const QJsonObject peer{{"uri", other}, {"selectionRange", range(9, 0, 9, 3)}, {"range", range(8, 0, 12, 1)}};
    QTest::newRow("incoming at the call site")
        << true << QJsonArray{QJsonObject{{"from", peer}, {"fromRanges", QJsonArray{range(10, 4, 10, 7), range(11, 0, 11, 1)}}}}
        << "/w/other.cpp" << 11;
    // For outgoing calls the ranges lie in the file of the prepared item, not in the callee's
    // file. The word "item" stands for that file, and callHierarchy() turns it into /w/item.cpp.
    QTest::newRow("outgoing in the prepared file")
        << false << QJsonArray{QJsonObject{{"to", peer}, {"fromRanges", QJsonArray{range(2, 4, 2, 7)}}}} << "item" << 3;
    QTest::newRow("no ranges: the peer's selection")
        << true << QJsonArray{QJsonObject{{"from", peer}}} << "/w/other.cpp" << 10;
}

void TestLspQueries::callHierarchy()
{
    QFETCH(bool, incoming);
    QFETCH(QJsonArray, calls);
    QFETCH(QString, file);
    QFETCH(int, line);
    Session s;
    const QJsonObject item{{"name", "f"}, {"uri", QStringLiteral("file:///w/item.cpp")}, {"range", range(0, 0, 3, 0)},
                           {"selectionRange", range(0, 4, 0, 5)}};
    // The query takes two steps: the prepare answer supplies the item, and the second request asks
    // for the calls of that item.
    QVERIFY(s.start({{"textDocument/prepareCallHierarchy", QJsonObject{{"result", QJsonArray{item}}}},
                     {incoming ? "callHierarchy/incomingCalls" : "callHierarchy/outgoingCalls", QJsonObject{{"result", calls}}}}));
    QList<LspLocation> locations;
    bool called = false;
    s.manager->requestCallHierarchy(s.doc, 1, 5, incoming, [&](const QList<LspLocation> &l) {
        locations = l;
        called = true;
    });
    QTRY_VERIFY(called);
    // One call gives one location, even in the row with two call ranges.
    QCOMPARE(locations.size(), 1);
    QCOMPARE(locations[0].absolutePath, file == QLatin1String("item") ? QStringLiteral("/w/item.cpp") : file);
    QCOMPARE(locations[0].line, line);
    const QString method = incoming ? QStringLiteral("callHierarchy/incomingCalls") : QStringLiteral("callHierarchy/outgoingCalls");
    // The item has to go back to the server exactly as it came, since the server identifies the
    // function by it.
    QCOMPARE(s.sent(method).value(0).value(QLatin1String("params")).toObject().value(QLatin1String("item")).toObject(), item);
}

void TestLspQueries::workspaceSymbolsAskOneServer()
{
    Session s;
    const QJsonArray symbols{QJsonObject{{"name", "thing"}, {"kind", 12},
                                         {"location", QJsonObject{{"uri", "file:///w/t.cpp"}, {"range", range(1, 0, 1, 5)}}}}};
    // Both servers are running and both could answer, so the count of requests at the end shows
    // whether one or two were asked.
    QVERIFY(s.start({{"workspace/symbol", QJsonObject{{"result", symbols}}}}, true));
    QList<LspWorkspaceSymbol> out;
    bool called = false;
    s.manager->requestWorkspaceSymbols(QString(), [&](const QList<LspWorkspaceSymbol> &l) {
        out = l;
        called = true;
    });
    QTRY_VERIFY(called);
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].name, QStringLiteral("thing"));
    // The sum is compared because the test doesn't care which of the two servers is picked.
    QCOMPARE(s.sent(QStringLiteral("workspace/symbol")).size() + s.sent(QStringLiteral("workspace/symbol"), QStringLiteral("pyright-langserver")).size(), 1);
}

void TestLspQueries::workerThreadQueryCallsBackOnGuiThread()
{
    Session s;
    QVERIFY(s.start());
    QThread *callbackThread = nullptr;
    bool returnedFirst = false;
    bool called = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        s.manager->requestDocumentSymbols(s.doc, [&](const QList<LspDocumentSymbol> &) {
            callbackThread = QThread::currentThread();
            called = true;
        });
        // Still false in called means that the request returned before its answer was delivered.
        returnedFirst = !called;
    }));
    worker->start();
    // This blocks the main thread without running its event loop. A request that waited for that
    // thread would keep the worker from finishing within the 5 seconds.
    QVERIFY(worker->wait(5000));
    QVERIFY(returnedFirst);
    // The event loop runs again from here, which lets the answer through to the callback.
    QTRY_VERIFY(called);
    QCOMPARE(callbackThread, QThread::currentThread());
}

void TestLspQueries::notOpenAndNoServerAnswerAtOnce()
{
    TestSupport::WorkspaceFixture fx;
    LspManager manager(fx.workspace());
    bool hover = false;
    // The flag becomes true only if the callback runs and reports an invalid hover. It is checked
    // with no event loop in between, so the answer has to come during the call.
    manager.requestHover(fx.path(QStringLiteral("none.cpp")), 1, 1, [&](const LspHoverInfo &h) { hover = !h.valid; });
    QVERIFY(hover);
    // The document is open now but no server has been started, so this reaches the other case: an
    // empty list at once.
    manager.documentOpened(fx.path(QStringLiteral("a.cpp")), QStringLiteral("x"));
    bool refs = false;
    manager.requestReferences(fx.path(QStringLiteral("a.cpp")), 1, 1, [&](const QList<LspLocation> &l) { refs = l.isEmpty(); });
    QVERIFY(refs);
    bool symbols = false;
    manager.requestWorkspaceSymbols(QString(), [&](const QList<LspWorkspaceSymbol> &l) { symbols = l.isEmpty(); });
    QVERIFY(symbols);
}

void TestLspQueries::againstClangd()
{
    LspClangdSession s;
    // The comment is in the header alone, so finding it in the hover text proves that clangd
    // followed the include.
    s.fx.write(QStringLiteral("calc.h"), "#pragma once\n/// Adds two numbers.\nint add(int a, int b);\n");
    s.fx.write(QStringLiteral("calc.cpp"), "#include \"calc.h\"\nint add(int a, int b) { return a + b; }\n");
    s.fx.write(QStringLiteral("main.cpp"),
               "#include \"calc.h\"\nint twice(int v) { return add(v, v); }\nint main() { return add(1, 2); }\n");
    QVERIFY2(s.start({QStringLiteral("calc.cpp"), QStringLiteral("main.cpp")}), "clangd did not start");
    QVERIFY(s.open(QStringLiteral("main.cpp")));
    const QString main = s.fx.path(QStringLiteral("main.cpp"));

    LspHoverInfo hover;
    bool done = false;
    s.manager->requestHover(main, 2, 27, [&](const LspHoverInfo &h) { hover = h, done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
    QVERIFY2(hover.contents.contains(QStringLiteral("Adds two numbers.")), qPrintable(hover.contents));

    QList<LspLocation> definition;
    done = false;
    s.manager->requestDefinition(main, 2, 27, [&](const QList<LspLocation> &l) { definition = l, done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
    QCOMPARE(definition.size(), 1);
    // Both the declaration in calc.h and the body in calc.cpp are accepted as the definition, so
    // just the first four letters are compared.
    QCOMPARE(QFileInfo(definition[0].absolutePath).fileName().left(4), QStringLiteral("calc"));

    QList<LspLocation> references;
    done = false;
    s.manager->requestReferences(main, 2, 27, [&](const QList<LspLocation> &l) { references = l, done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
    int inMain = 0;
    for (const LspLocation &l : references)
        inMain += l.absolutePath == main;
    // One call in twice and one in main. Hits in the calc files are not counted, as their number
    // is not what is tested.
    QCOMPARE(inMain, 2);

    QList<LspDocumentSymbol> symbols;
    done = false;
    s.manager->requestDocumentSymbols(main, [&](const QList<LspDocumentSymbol> &l) { symbols = l, done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
    QStringList names;
    for (const LspDocumentSymbol &symbol : symbols)
        names.append(symbol.name);
    QCOMPARE(names, (QStringList{"twice", "main"}));
    // The main function is on the third line, and records count from 1.
    QCOMPARE(symbols[1].line, 3);

    LspSignatureHelp help;
    done = false;
    s.manager->requestSignatureHelp(main, 3, 25, [&](const LspSignatureHelp &h) { help = h, done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
    QVERIFY2(help.valid && help.label.contains(QStringLiteral("int a, int b")), qPrintable(help.label));
}

// The guiless main creates a QCoreApplication, which is enough for the event loop and needs no
// display.
QTEST_GUILESS_MAIN(TestLspQueries)
#include "tst_lsp_queries.moc"
