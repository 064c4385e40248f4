// The language-server routes: the snapshot and restart, document sync, queries against a
// scripted server behind the name clangd and against the real one, and workspace edits that
// must stay inside the workspace.
#include "../lsp/LspFakeServers.h"
#include "agent/PermissionEngine.h"
#include "lsp/LspManager.h"
#include "support/LocalApiTestServer.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::LocalApiTestServer;
using TestSupport::WorkspaceFixture;

namespace {

using Reply = LocalApiTestServer::JsonReply;

// Forwards to the fixture's own send. The default limit is 5 seconds, so a query that is given a
// longer wait must pass a larger timeoutMs, or the client gives up before the route does.
Reply send(const LocalApiTestServer &fixture, const QByteArray &method, const QByteArray &target,
           const QByteArray &body = QByteArray(), int timeoutMs = 5000)
{
    return fixture.send(method, target, body, timeoutMs);
}

// Replaces the first five characters of `path`'s first line.
QByteArray editBody(const QString &path)
{
    // The end is exclusive: characters 0 to 5 of "hello world" cover "hello", and the line becomes
    // "HELLO world". The text is put in without a look at what it replaces, so the target must
    // start with those five characters for the tests to hold.
    const QJsonObject range {{"start", QJsonObject {{"line", 0}, {"character", 0}}},
                             {"end", QJsonObject {{"line", 0}, {"character", 5}}}};
    const QJsonObject change {{"range", range}, {"newText", "HELLO"}};
    // In this form of a workspace edit, the key is the file's URI and the value is its list of
    // changes.
    const QJsonObject changes {{LspManager::fileUri(path), QJsonArray {change}}};
    return QJsonDocument(QJsonObject {{"edit", QJsonObject {{"changes", changes}}}})
        .toJson(QJsonDocument::Compact);
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject range(int line, int character, int endLine, int endCharacter)
{
    return {{"start", QJsonObject {{"line", line}, {"character", character}}},
            {"end", QJsonObject {{"line", endLine}, {"character", endCharacter}}}};
}

// Whether the snapshot lists exactly these ready servers.
bool serversAre(const LocalApiTestServer &fixture, const QJsonArray &servers)
{
    // Compares the whole array, so an additional server or another order fails. A reply without
    // "servers" reads as an empty array, so a match with an empty list alone does not prove that
    // the request worked.
    return send(fixture, "GET", "/v1/lsp/snapshot").json.value("servers").toArray() == servers;
}

// A Local API server over a workspace whose language server is the scripted fake, started
// through the ensure route.
struct FakeHost
{
    LspFakeServers fakes; // first, so the manager finds only the fake
    QTemporaryDir dir;
    // Built inside start(), after the fake is installed. As the last member it is destroyed first,
    // while the workspace folder and the fake still exist.
    std::unique_ptr<LocalApiTestServer> fixture;

    // Runs the whole setup once and returns false at the first step that fails. The fixture is
    // null until this has got past the install, so open() must come after it. The handlers say,
    // for each protocol method, what the fake does when it gets that method.
    bool start(const QJsonObject &handlers)
    {
        if (!fakes.install(QStringLiteral("clangd"), {{"on", handlers}}) || !dir.isValid())
            return false;
        fixture = std::make_unique<LocalApiTestServer>();
        // Leaves the start of the language server to the ensure call below, not to the opening of
        // the workspace.
        fixture->lsp()->setRestartOnWorkspaceChange(false);
        if (!WorkspaceFixture::writeFile(dir.filePath("a.cpp"), "int f();\nint g() { return f(); }\n")
            || !fixture->workspace()->open(dir.path()).ok || !fixture->start())
            return false;
        // A 200 here says only that the start has begun; whether the server is ready is told by
        // the snapshot.
        if (send(*fixture, "POST", "/v1/lsp/ensure").status != 200)
            return false;
        // Asks for the snapshot again and again for up to 8 seconds. qWaitFor keeps the event loop
        // running meanwhile, which a plain sleep would not.
        return QTest::qWaitFor([this] { return serversAre(*fixture, QJsonArray {"clangd"}); }, 8000);
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    // Announces the document through the sync route, as an editor would. The text is shorter than
    // the file on disk, which does not matter here because the fake's answers come from its
    // script.
    bool open(const QString &name)
    {
        const QJsonObject body {{"op", "open"}, {"path", path(name)}, {"text", "int f();\n"}};
        return send(*fixture, "POST", "/v1/lsp/sync", json(body)).status == 200;
    }
};

} // namespace

// Each test builds its own Local API server, so grants, permission checks and language servers do
// not carry over. The two temporary folders do: they last as long as the test object, and files
// such as a.cpp or main.cpp stay there for the tests that follow.
class TestLocalApiLspRoutes : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // A second folder that is never opened as a workspace; edits aimed at it must be refused.
    QTemporaryDir m_outside;

private slots:
    // Qt Test runs this before each test function and again before each data row. Writing both
    // files anew matters because the accepted edit turns notes.txt into "HELLO world", and its
    // next user expects the first text.
    void init()
    {
        QVERIFY(m_dir.isValid() && m_outside.isValid());
        QVERIFY(WorkspaceFixture::writeFile(m_dir.filePath("notes.txt"), "hello world\n"));
        QVERIFY(WorkspaceFixture::writeFile(m_outside.filePath("victim.txt"), "hello world\n"));
    }

    // Rows for the sync route: the request, the status and, for a refusal, its exact message. The
    // paths are relative, which the route accepts as well as the absolute ones used elsewhere.
    void sync_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // of a refusal

        QTest::newRow("open") << QByteArray("POST")
                              << QByteArray(R"({"op":"open","path":"notes.txt","text":"x"})") << 200
                              << "";
        QTest::newRow("close without text")
            << QByteArray("POST") << QByteArray(R"({"op":"close","path":"notes.txt"})") << 200
            << "";
        QTest::newRow("ops are case-sensitive")
            << QByteArray("POST") << QByteArray(R"({"op":"OPEN","path":"notes.txt"})") << 400
            << "Unknown sync op";
        // Both fields are bad here, so the message shows which check runs first. It also shows
        // that a path made of blanks counts as missing.
        QTest::newRow("the path comes before the op")
            << QByteArray("POST") << QByteArray(R"({"op":"OPEN","path":"   "})") << 400
            << "path is required";
        // The body is valid JSON, but an array: being parseable is not enough.
        QTest::newRow("not an object") << QByteArray("POST") << QByteArray("[]") << 400
                                       << "Request body must be a JSON object";
        QTest::newRow("GET") << QByteArray("GET") << QByteArray() << 405 << "Use POST";
    }

    void sync()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        LocalApiTestServer fixture;
        QVERIFY(fixture.workspace()->open(m_dir.path()).ok);
        QVERIFY(fixture.start());
        const Reply reply = send(fixture, method, "/v1/lsp/sync", body);
        QCOMPARE(reply.status, status);
        // Success is compared as a whole object, so an additional field would fail the row; a
        // refusal is compared by its message.
        if (status == 200)
            QCOMPARE(reply.json, (QJsonObject {{"ok", true}}));
        else
            QCOMPARE(reply.message(), message);
    }

    // Follows one diagnostic from the fake to the snapshot: an idle snapshot, the start by ensure,
    // the opening of a.cpp, the publication that this sets off, and the translated entry. The
    // wrong verbs on both routes come last.
    void snapshot()
    {
        // The published diagnostic must carry the URI of the very file that is opened below, so
        // both are built from the same path.
        const QString uri = LspManager::fileUri(QDir::cleanPath(m_dir.filePath("a.cpp")));
        const QJsonObject diagnostic {{"range", range(1, 4, 1, 7)},
                                      {"severity", 2},
                                      {"source", "fake"},
                                      {"message", "unused"}};
        const QJsonObject publish {{"uri", uri}, {"diagnostics", QJsonArray {diagnostic}}};
        // An open notification gets no answer in the protocol, so the script uses "then" to have
        // the fake publish the diagnostics after it has received one.
        const QJsonObject handlers {
            {"textDocument/didOpen", QJsonObject {{"then", QJsonArray {QJsonObject {{"diagnostics", publish}}}}}}};
        LspFakeServers fakes;
        QVERIFY(fakes.install(QStringLiteral("clangd"), {{"on", handlers}}));
        LocalApiTestServer fixture;
        // Without this, opening the workspace could start the server, and the check for an empty
        // server list below would no longer hold.
        fixture.lsp()->setRestartOnWorkspaceChange(false);
        QVERIFY(WorkspaceFixture::writeFile(m_dir.filePath("a.cpp"), "int x;\nint y;\n"));
        QVERIFY(fixture.workspace()->open(m_dir.path()).ok);
        QVERIFY(fixture.start());

        // Nothing runs yet; ensure takes no body, so any bytes do.
        const Reply idle = send(fixture, "GET", "/v1/lsp/snapshot");
        QCOMPARE(idle.status, 200);
        // QJsonObject returns its keys sorted, so the expected list is in alphabetical order. A
        // new field in the snapshot fails this line.
        QCOMPARE(idle.json.keys(), (QStringList {"diagnostics", "servers", "status"}));
        QCOMPARE(idle.json.value("servers").toArray(), QJsonArray());
        const Reply ensured = send(fixture, "POST", "/v1/lsp/ensure", "{not json");
        QCOMPARE(ensured.status, 200);
        QVERIFY2(ensured.json.value("status").toString().startsWith(QStringLiteral("Starting clangd")),
                 qPrintable(ensured.json.value("status").toString()));
        QTRY_VERIFY_WITH_TIMEOUT(serversAre(fixture, QJsonArray {"clangd"}), 8000);

        const QJsonObject open {{"op", "open"}, {"path", m_dir.filePath("a.cpp")}, {"text", "int x;\nint y;\n"}};
        QCOMPARE(send(fixture, "POST", "/v1/lsp/sync", json(open)).status, 200);
        QJsonArray diagnostics;
        // Diagnostics arrive some time after the sync call has returned, so the snapshot is
        // polled. The assignment inside the condition keeps the list from the last poll for the
        // comparison below.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(diagnostics = send(fixture, "GET", "/v1/lsp/snapshot").json.value("diagnostics").toArray()).isEmpty(),
            8000);
        const QJsonObject expected {{"absolute_path", QFileInfo(m_dir.filePath("a.cpp")).absoluteFilePath()},
                                    {"relative_path", "a.cpp"},
                                    {"message", "unused"},
                                    {"source", "fake"},
                                    {"severity", 2},
                                    {"line", 2},
                                    {"column", 5},
                                    {"end_line", 2},
                                    {"end_column", 8}};
        QCOMPARE(diagnostics, QJsonArray {expected});

        const Reply wrong = send(fixture, "POST", "/v1/lsp/snapshot");
        QCOMPARE(wrong.status, 405);
        QCOMPARE(wrong.message(), QStringLiteral("Use GET"));
        const Reply ensureGet = send(fixture, "GET", "/v1/lsp/ensure");
        QCOMPARE(ensureGet.status, 405);
        QCOMPARE(ensureGet.message(), QStringLiteral("Use POST"));
    }

    // Shows that the snapshot, ensure and request routes all depend on fs.read, even though two of
    // them are called with POST.
    void snapshotPermission()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.workspace()->open(m_dir.path()).ok);
        // Refuses fs.read alone and allows the rest, so a 403 can only come from a route that asks
        // for fs.read. The reason given here is the word in brackets in the expected message.
        fixture.setPermissionCheck([](const QString &permission) {
            PermissionCheck check;
            check.allowed = permission != QLatin1String("fs.read");
            check.reason = check.allowed ? QStringLiteral("allowed_by_grant") : QStringLiteral("denied");
            return check;
        });
        QVERIFY(fixture.start());
        for (const QByteArray &route : {QByteArray("/v1/lsp/snapshot"), QByteArray("/v1/lsp/ensure"),
                                        QByteArray("/v1/lsp/request")}) {
            // The body "{}" names no query method, yet the request route answers 403: the
            // permission is checked before the method is looked at.
            const Reply reply = send(fixture, route == "/v1/lsp/snapshot" ? "GET" : "POST", route, "{}");
            QCOMPARE(reply.status, 403);
            QCOMPARE(reply.code(), QStringLiteral("permission_denied"));
            QCOMPARE(reply.message(), QStringLiteral("Permission 'fs.read' is not allowed (denied)"));
        }
    }

    void request_data()
    {
        QTest::addColumn<QJsonObject>("handlers");
        QTest::addColumn<QJsonObject>("body");     // "path" is made absolute
        QTest::addColumn<QJsonObject>("expected"); // absolute paths written as "@name"
        QTest::addColumn<QString>("sent");         // the method the fake must have got, if any
        QTest::addColumn<QJsonObject>("position"); // what it carried

        const QJsonObject hoverAnswer {{"result", QJsonObject {{"contents", "int f()"}}}};
        QTest::newRow("hover") << QJsonObject {{"textDocument/hover", hoverAnswer}}
                               << QJsonObject {{"method", "hover"}, {"path", "a.cpp"}, {"line", 2}, {"column", 18}}
                               << QJsonObject {{"ok", true}, {"hover", QJsonObject {{"contents", "int f()"}, {"valid", true}}}}
                               << "textDocument/hover" << QJsonObject {{"line", 1}, {"character", 17}};
        // A missing line and column count as 1, which the server sees as 0 and 0.
        QTest::newRow("hover at 1:1 without a position")
            << QJsonObject {{"textDocument/hover", hoverAnswer}} << QJsonObject {{"method", "hover"}, {"path", "a.cpp"}}
            << QJsonObject {{"ok", true}, {"hover", QJsonObject {{"contents", "int f()"}, {"valid", true}}}}
            << "textDocument/hover" << QJsonObject {{"line", 0}, {"character", 0}};
        // The script has no hover handler, so there is nothing to show. That is still a successful
        // query: "ok" stays true, and "valid" tells the caller that the text is empty for want of
        // an answer.
        QTest::newRow("no hover")
            << QJsonObject {} << QJsonObject {{"method", "hover"}, {"path", "a.cpp"}}
            << QJsonObject {{"ok", true}, {"hover", QJsonObject {{"contents", ""}, {"valid", false}}}}
            << "textDocument/hover" << QJsonObject {{"line", 0}, {"character", 0}};

        const QJsonObject target {{"uri", "@b.cpp"}, {"range", range(3, 4, 3, 5)}};
        const QJsonObject location {{"absolute_path", "@b.cpp"}, {"uri", "@b.cpp"}, {"line", 4},
                                    {"column", 5}, {"end_line", 4}, {"end_column", 6}};
        // The server answers with a single location, not an array; the route still returns a list,
        // here of one.
        QTest::newRow("definition")
            << QJsonObject {{"textDocument/definition", QJsonObject {{"result", target}}}}
            << QJsonObject {{"method", "definition"}, {"path", "a.cpp"}, {"line", 2}, {"column", 18}}
            << QJsonObject {{"ok", true}, {"locations", QJsonArray {location}}} << "textDocument/definition"
            << QJsonObject {{"line", 1}, {"character", 17}};
        // The same location is sent twice and expected twice: the route does not merge duplicates.
        QTest::newRow("references")
            << QJsonObject {{"textDocument/references", QJsonObject {{"result", QJsonArray {target, target}}}}}
            << QJsonObject {{"method", "references"}, {"path", "a.cpp"}, {"line", 1}, {"column", 5}}
            << QJsonObject {{"ok", true}, {"locations", QJsonArray {location, location}}} << "textDocument/references"
            << QJsonObject {{"line", 0}, {"character", 4}};

        // Has neither "detail" nor "children", so the parsed form must fill in an empty string and
        // an empty array.
        const QJsonObject child {{"name", "x"}, {"kind", 8}, {"range", range(1, 2, 1, 3)},
                                 {"selectionRange", range(1, 2, 1, 3)}};
        const QJsonObject parent {{"name", "S"}, {"detail", "struct"}, {"kind", 23}, {"range", range(0, 0, 2, 1)},
                                  {"selectionRange", range(0, 7, 0, 8)}, {"children", QJsonArray {child}}};
        const QJsonObject parsedChild {{"name", "x"}, {"detail", ""}, {"kind", 8}, {"line", 2}, {"column", 3},
                                       {"end_line", 2}, {"end_column", 4}, {"children", QJsonArray()}};
        // A symbol is placed at its selection range, the name.
        const QJsonObject parsedParent {{"name", "S"}, {"detail", "struct"}, {"kind", 23}, {"line", 1},
                                        {"column", 8}, {"end_line", 1}, {"end_column", 9},
                                        {"children", QJsonArray {parsedChild}}};
        QTest::newRow("document symbols")
            << QJsonObject {{"textDocument/documentSymbol", QJsonObject {{"result", QJsonArray {parent}}}}}
            << QJsonObject {{"method", "documentSymbols"}, {"path", "a.cpp"}}
            << QJsonObject {{"ok", true}, {"symbols", QJsonArray {parsedParent}}} << "textDocument/documentSymbol"
            << QJsonObject {};

        const QJsonObject inside {{"name", "f"}, {"kind", 12},
                                  {"location", QJsonObject {{"uri", "@b.cpp"}, {"range", range(3, 4, 3, 5)}}}};
        // Lies outside the workspace, so it has no path relative to the root. The symbol is kept
        // with an empty path, and its line is still converted, from 9 to 10.
        const QJsonObject outside {{"name", "printf"}, {"kind", 12},
                                   {"location", QJsonObject {{"uri", "file:///usr/include/stdio.h"},
                                                             {"range", range(9, 0, 9, 6)}}}};
        QTest::newRow("workspace symbols, paths relative to the root")
            << QJsonObject {{"workspace/symbol", QJsonObject {{"result", QJsonArray {inside, outside}}}}}
            << QJsonObject {{"method", "workspaceSymbol"}, {"query", "f"}}
            << QJsonObject {{"ok", true},
                            {"symbols", QJsonArray {QJsonObject {{"name", "f"}, {"path", "b.cpp"}, {"kind", 12}, {"line", 4}},
                                                    QJsonObject {{"name", "printf"}, {"path", ""}, {"kind", 12}, {"line", 10}}}}}
            << "workspace/symbol" << QJsonObject {};

        // The script would leave a completion request without an answer for ever. An immediate
        // refusal, with nothing received by the fake, shows that the route turns the method down
        // itself.
        QTest::newRow("unsupported method answers at once")
            << QJsonObject {{"textDocument/completion", QJsonObject {{"never", true}}}}
            << QJsonObject {{"method", "completion"}, {"path", "a.cpp"}, {"line", 1}, {"column", 1}}
            << QJsonObject {{"ok", false}, {"error", "Unsupported LSP method"}} << "" << QJsonObject {};
        QTest::newRow("method names are exact")
            << QJsonObject {} << QJsonObject {{"method", "Hover"}, {"path", "a.cpp"}}
            << QJsonObject {{"ok", false}, {"error", "Unsupported LSP method"}} << "" << QJsonObject {};
        // A timeout of 0 does not mean waiting without limit: the route must give up by itself
        // within the 5 seconds that send allows.
        QTest::newRow("a silent server times out")
            << QJsonObject {{"textDocument/hover", QJsonObject {{"never", true}}}}
            << QJsonObject {{"method", "hover"}, {"path", "a.cpp"}, {"timeout_ms", 0}}
            << QJsonObject {{"ok", false}, {"error", "LSP request timed out"}} << "textDocument/hover"
            << QJsonObject {{"line", 0}, {"character", 0}};
    }

    // Runs one row against a fresh host: fills in the real paths, starts the fake, opens a.cpp,
    // sends the query, then compares both the reply and the message that reached the fake. QFETCH
    // makes local copies, so they can be changed here.
    void request()
    {
        QFETCH(QJsonObject, handlers);
        QFETCH(QJsonObject, body);
        QFETCH(QJsonObject, expected);
        QFETCH(QString, sent);
        QFETCH(QJsonObject, position);
        FakeHost host;
        // "@name" in the script and the expectation stands for the file's URI or path.
        const auto expand = [&](QByteArray text, bool uri) {
            return QJsonDocument::fromJson(text.replace("\"@b.cpp\"", "\"" + (uri ? LspManager::fileUri(host.path("b.cpp")) : QFileInfo(host.path("b.cpp")).absoluteFilePath()).toUtf8() + "\"")).object();
        };
        QVERIFY(host.dir.isValid());
        // Must happen before the start, because the script is handed over when the fake is
        // installed. Inside the script the name always becomes a URI, as the protocol requires.
        handlers = expand(json(handlers), true);
        QByteArray wanted = json(expected);
        // A location's "uri" keeps the URI; its "absolute_path" is the path.
        wanted.replace("\"uri\":\"@b.cpp\"", "\"uri\":\"" + LspManager::fileUri(host.path("b.cpp")).toUtf8() + "\"");
        expected = expand(wanted, false);
        QVERIFY(host.start(handlers));
        QVERIFY(host.open("a.cpp"));
        // A workspace symbol query has no path and is sent as it is.
        if (body.contains("path"))
            body.insert("path", host.path(body.value("path").toString()));

        const Reply reply = send(*host.fixture, "POST", "/v1/lsp/request", json(body));
        // Refused and timed-out queries also answer 200; the outcome is in "ok" and "error".
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json, expected);
        const QList<QJsonObject> got = host.fakes.messages(QStringLiteral("clangd"), sent);
        if (sent.isEmpty()) {
            QCOMPARE(host.fakes.messages(QStringLiteral("clangd"), "textDocument/completion").size(), 0);
            return;
        }
        // One query must reach the server exactly once, also when it timed out.
        QCOMPARE(got.size(), 1);
        const QJsonObject params = got.first().value("params").toObject();
        // An empty position in the row means that the request carries none worth comparing, as
        // with the symbol queries.
        if (!position.isEmpty())
            QCOMPARE(params.value("position").toObject(), position);
    }

    // An answer that comes after its wait gave up changes nothing, and the next query gets
    // its own answer whichever arrives first.
    void lateAnswerIsDropped()
    {
        // The fake uses these in turn, one for each hover request. The first is held back for 1500
        // ms, far beyond the 1 ms wait, and can arrive while the second query is still waiting for
        // its own answer.
        const QJsonArray answers {
            QJsonObject {{"result", QJsonObject {{"contents", "late"}}}, {"delay_ms", 1500}},
            QJsonObject {{"result", QJsonObject {{"contents", "second"}}}, {"delay_ms", 1000}},
        };
        FakeHost host;
        QVERIFY(host.start({{"textDocument/hover", answers}}));
        QVERIFY(host.open("a.cpp"));
        const QJsonObject body {{"method", "hover"}, {"path", host.path("a.cpp")}, {"timeout_ms", 1}};
        const Reply first = send(*host.fixture, "POST", "/v1/lsp/request", json(body));
        QCOMPARE(first.json, (QJsonObject {{"ok", false}, {"error", "LSP request timed out"}}));
        QJsonObject patient = body;
        patient.insert("timeout_ms", 30000);
        // The client's 35 seconds must exceed the route's 30, so that the route and not the client
        // decides when to give up.
        const Reply second = send(*host.fixture, "POST", "/v1/lsp/request", json(patient), 35000);
        QCOMPARE(second.json.value("hover").toObject().value("contents").toString(), QStringLiteral("second"));
    }

    // The same route with a real clangd, to show that hover and definition work beyond the script.
    // No fake is installed, and the test is skipped where the program is not found.
    void clangd()
    {
        if (LspManager::findProgram(QStringLiteral("clangd")).isEmpty())
            QSKIP("clangd is not installed");
        // clangd takes its compiler flags from this file when the project has no compilation
        // database.
        QVERIFY(WorkspaceFixture::writeFile(m_dir.filePath("compile_flags.txt"), "-std=c++17\n"));
        QVERIFY(WorkspaceFixture::writeFile(m_dir.filePath("twice.h"),
                                            "#pragma once\ninline int twice(int x) { return 2 * x; }\n"));
        const QByteArray main = "#include \"twice.h\"\nint main() { return twice(21); }\n";
        QVERIFY(WorkspaceFixture::writeFile(m_dir.filePath("main.cpp"), main));
        LocalApiTestServer fixture;
        fixture.lsp()->setRestartOnWorkspaceChange(false);
        QVERIFY(fixture.workspace()->open(m_dir.path()).ok);
        QVERIFY(fixture.start());
        QCOMPARE(send(fixture, "POST", "/v1/lsp/ensure").status, 200);
        // Allows more time than the tests with the fake, as a real server takes longer to start.
        QTRY_VERIFY_WITH_TIMEOUT(serversAre(fixture, QJsonArray {"clangd"}), 20000);
        const QString path = m_dir.filePath("main.cpp");
        const QJsonObject open {{"op", "open"}, {"path", path}, {"text", QString::fromUtf8(main)}};
        QCOMPARE(send(fixture, "POST", "/v1/lsp/sync", json(open)).status, 200);

        // On "twice" in the call.
        const QJsonObject at {{"path", path}, {"line", 2}, {"column", 22}, {"timeout_ms", 30000}};
        QJsonObject hover = at;
        hover.insert("method", "hover");
        const Reply hovered = send(fixture, "POST", "/v1/lsp/request", json(hover), 35000);
        QCOMPARE(hovered.status, 200);
        QVERIFY2(hovered.json.value("ok").toBool(), json(hovered.json).constData());
        // Looks only for the name, because the wording of a hover text is clangd's own. On failure
        // the whole reply is printed.
        QVERIFY2(hovered.json.value("hover").toObject().value("contents").toString().contains("twice"),
                 json(hovered.json).constData());

        QJsonObject definition = at;
        definition.insert("method", "definition");
        const Reply defined = send(fixture, "POST", "/v1/lsp/request", json(definition), 35000);
        QVERIFY2(defined.json.value("ok").toBool(), json(defined.json).constData());
        const QJsonArray locations = defined.json.value("locations").toArray();
        QCOMPARE(locations.size(), 1);
        QCOMPARE(locations.first().toObject().value("absolute_path").toString(),
                 QFileInfo(m_dir.filePath("twice.h")).absoluteFilePath());
        QCOMPARE(locations.first().toObject().value("line").toInt(), 2);
    }

    // Sends a broken body to show that the checks of the surroundings come first: a parse error
    // would hide the missing language server or the missing workspace.
    void guard()
    {
        {
            // The inner block ends this first server's life before the second one is built.
            LocalApiTestServer::Options options;
            options.withLsp = false;
            LocalApiTestServer fixture(options);
            QVERIFY(fixture.workspace()->open(m_dir.path()).ok);
            QVERIFY(fixture.start());
            const Reply reply = send(fixture, "POST", "/v1/lsp/sync", "{broken");
            QCOMPARE(reply.status, 500);
            QCOMPARE(reply.code(), QStringLiteral("lsp_unavailable"));
        }
        // No workspace is opened and fs.write is not granted either, yet the answer is 409: the
        // workspace is checked before both the permission and the body.
        LocalApiTestServer closed;
        QVERIFY(closed.start());
        const Reply reply = send(closed, "POST", "/v1/lsp/apply-edit", "{broken");
        QCOMPARE(reply.status, 409);
        QCOMPARE(reply.code(), QStringLiteral("workspace_required"));
    }

    // The three cases in order: no permission, permission and a file inside, permission and a file
    // outside. The last one shows that the grant does not widen the reach of an edit.
    void applyEdit_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("outside");
        QTest::addColumn<int>("status");

        QTest::newRow("without fs.write") << false << false << 403;
        QTest::newRow("inside the workspace") << true << false << 200;
        QTest::newRow("outside the workspace") << true << true << 400;
    }

    void applyEdit()
    {
        QFETCH(bool, granted);
        QFETCH(bool, outside);
        QFETCH(int, status);
        LocalApiTestServer fixture;
        QVERIFY(fixture.workspace()->open(m_dir.path()).ok);
        if (granted)
            QVERIFY(fixture.permissions()->grant("fs.write", "session"));
        QVERIFY(fixture.start());
        const QString target
            = outside ? m_outside.filePath("victim.txt") : m_dir.filePath("notes.txt");
        const Reply reply = send(fixture, "POST", "/v1/lsp/apply-edit", editBody(target));
        QCOMPARE(reply.status, status);
        // Without a grant the answer is that the user must be asked, not a flat denial. This reply
        // has the common error form, so the test returns before the checks of the edit result.
        if (status == 403) {
            QCOMPARE(reply.code(), QStringLiteral("permission_requires_ask"));
            QCOMPARE(WorkspaceFixture::readFile(target), QByteArray("hello world\n"));
            return;
        }
        // A refused edit outside the workspace answers 400 but has the same three fields as a
        // success, with "ok" false and a text in "error".
        QCOMPARE(reply.json.keys(), (QStringList {"error", "files_changed", "ok"}));
        QCOMPARE(reply.json.value("ok").toBool(), status == 200);
        if (status == 200) {
            QCOMPARE(reply.json.value("files_changed").toInt(), 1);
            QCOMPARE(WorkspaceFixture::readFile(target), QByteArray("HELLO world\n"));
        } else {
            QVERIFY(!reply.json.value("error").toString().isEmpty());
            // The status alone would not prove the refusal, so the file itself is read back.
            QCOMPARE(WorkspaceFixture::readFile(target), QByteArray("hello world\n"));
        }
    }

    // Nothing is created outside either.
    void editCreatesNothingOutside()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.workspace()->open(m_dir.path()).ok);
        QVERIFY(fixture.permissions()->grant("fs.write", "session"));
        QVERIFY(fixture.start());
        const QString fresh = m_outside.filePath("fresh.txt");
        const QJsonObject create {{"kind", "create"}, {"uri", LspManager::fileUri(fresh)}};
        const QByteArray body
            = QJsonDocument(
                  QJsonObject {{"edit", QJsonObject {{"documentChanges", QJsonArray {create}}}}})
                  .toJson(QJsonDocument::Compact);
        const Reply reply = send(fixture, "POST", "/v1/lsp/apply-edit", body);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.json.value("ok").toBool(), false);
        QVERIFY(!QFile::exists(fresh));
    }
};

// Supplies a main function with a QCoreApplication, which gives the event loop that the servers
// and waits need but no display. The include below it is required because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestLocalApiLspRoutes)
#include "tst_localapi_lsp_routes.moc"
