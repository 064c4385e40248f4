// A desktop manager in remote mode: the endpoint, the snapshot mirror, document sync, the typed
// queries and workspace edits against a scripted host, and then against a real headless host
// running clangd.
#include "core/AppLog.h"
#include "lsp/LspManager.h"
#include "remote/LocalApiClient.h"
#include "support/FakeLocalApi.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// Failure replies below append this value to their messages, so one substring search for it shows
// whether a text leaks it.
const QString kToken = QStringLiteral("tok-7f3a9c1e5b2d4f60-secret");

// Builds one scripted reply for the fake host. The delay key is written only for a positive delay:
// answer(x, 200, 1500) carries delay_ms 1500, while answer(x) holds just status 200 and the body.
QJsonObject answer(const QJsonValue &json, int status = 200, int delayMs = 0)
{
    QJsonObject out{{"status", status}, {"json", json}};
    if (delayMs > 0)
        out.insert("delay_ms", delayMs);
    return out;
}

// Wraps the replies in the script form that setScript() takes. Each key is the HTTP method, one
// space and the path, as in "GET /v1/lsp/snapshot"; a key written differently names another route.
QJsonObject routes(const QJsonObject &byRoute)
{
    return {{"routes", byRoute}};
}

// A complete diagnostic in the host's JSON form, on a single line: columns 2 to 9, severity 1,
// end_line equal to line. The relative path is only the file name, so no test should rely on it
// for a folder.
QJsonObject diagnostic(const QString &path, int line, const QString &message)
{
    return {{"absolute_path", path}, {"relative_path", QFileInfo(path).fileName()}, {"message", message},
            {"source", "clangd"},    {"severity", 1},                                {"line", line},
            {"column", 2},           {"end_line", line},                             {"end_column", 9}};
}

// The body shared by the snapshot and ensure replies. Tests that need a field to be absent build
// the object by hand, because this one always writes the three keys.
QJsonObject snapshot(const QString &status, const QJsonArray &servers, const QJsonArray &diagnostics = {})
{
    return {{"status", status}, {"servers", servers}, {"diagnostics", diagnostics}};
}

// Flattens recorded requests to "METHOD path" strings in the order of the list, so that they can
// be filtered as plain text.
QStringList paths(const QList<QJsonObject> &requests)
{
    QStringList out;
    for (const QJsonObject &r : requests)
        out.append(r.value("method").toString() + QLatin1Char(' ') + r.value("path").toString());
    return out;
}

// Records every status text the manager shows.
struct StatusLog
{
    // The texts in the order of the signals, repeats included, so a test can compare the whole
    // history and not just the last text.
    QStringList texts;
    QMetaObject::Connection connection;
    void attach(LspManager *manager)
    {
        // The text is read inside the slot, so each entry is what a listener would see at that
        // moment. The manager is the context object and the lambda keeps a bare pointer to this
        // log, which is why the log has to disconnect before it goes away.
        connection = QObject::connect(manager, &LspManager::statusChanged, manager,
                                      [this, manager] { texts.append(manager->statusText()); });
    }
    // The manager outlives this and still reports its shut-down.
    ~StatusLog() { QObject::disconnect(connection); }
};

// Every line of the application log and of Qt's message handler while it lives.
struct CapturedLog
{
    // A Qt message handler is a plain function pointer and cannot capture an object, so it finds
    // the list through this static. Only one CapturedLog may live at a time: a second would take
    // over the pointer and null it when it ends.
    static inline QStringList *lines = nullptr;
    QStringList captured;
    QMetaObject::Connection connection;
    // The handler that was active before, put back by the destructor.
    QtMessageHandler previous = nullptr;

    CapturedLog()
    {
        lines = &captured;
        // There is no context object here, so nothing ends the connection on its own when this
        // object dies; the destructor does it through the stored handle.
        connection = QObject::connect(AppLog::instance(), &AppLog::lineAppended,
                                      [this](const QString &, const QString &line) { captured.append(line); });
        // Messages are collected and not passed on to the previous handler, so Qt's own output
        // stays silent while the capture lives.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            if (lines)
                lines->append(message);
        });
    }
    ~CapturedLog()
    {
        // Both sources are cut off before the pointer is nulled and the list destroyed, so no late
        // message is appended to a dead list.
        qInstallMessageHandler(previous);
        QObject::disconnect(connection);
        lines = nullptr;
    }
};

// Gets a port on which nothing listens: binding to port 0 lets the system choose a free one, and
// closing the server releases it. Nothing reserves the number afterwards, so take it right before
// use.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

// Drives LspManager through its remote endpoint. Most tests script the fake, point a fresh manager
// at it, then check both what the manager reports and what the fake recorded. A manager built with
// a null workspace sends nothing by itself, which lets a test trigger each request by hand; one
// built on a fixture's workspace also ensures and polls on its own. Replies arrive through the
// event loop, so checks on them wait with QTRY macros or signal spies.
class TestLspRemote : public QObject
{
    Q_OBJECT

private:
    // One server for the whole run, so its port stays the same; the script and the request log are
    // shared state that init() resets.
    FakeLocalApi m_fake;

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test leave out the test functions, so none of them has to check
        // that the fake is running.
        QString error;
        QVERIFY2(m_fake.start(&error), qPrintable(error));
    }

    void init()
    {
        // Qt Test calls this before each test function and again before each data row, so request
        // counts start from zero and no route is left over from the row before.
        m_fake.setScript(QJsonObject());
        m_fake.clearLog();
    }

    void endpointNeedsPortAndToken_data()
    {
        // Used as a flag, not as a port number: any value but 0 stands for the fake's real port.
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("token");
        QTest::newRow("port without token") << 1 << QString();
        QTest::newRow("token without port") << 0 << kToken;
    }

    void endpointNeedsPortAndToken()
    {
        QFETCH(int, port);
        QFETCH(QString, token);
        TestSupport::WorkspaceFixture fx;
        LspManager manager(fx.workspace());
        manager.setRestartOnWorkspaceChange(false);
        // Each row leaves out one half of the endpoint. With 1 and an empty token the port is real
        // but the token is missing; with 0 the token is there but the port is not.
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), port ? m_fake.port() : 0, token);
        QVERIFY(!manager.hasRemoteEndpoint());
        // The two calls report a missing endpoint differently: the blocking one returns an empty
        // object, without even an "ok", while the asynchronous one passes {"ok": false} to its
        // callback.
        QCOMPARE(manager.remotePost(QStringLiteral("/v1/lsp/request"), {{"method", "hover"}}, 1000), QJsonObject());
        bool called = false;
        manager.remotePostAsync(QStringLiteral("/v1/lsp/request"), {}, 1000, [&](const QJsonObject &reply) {
            called = true;
            QCOMPARE(reply, (QJsonObject{{"ok", false}}));
        });
        QVERIFY(called); // at once, before the call returned
        // Local mode: no ensure, no poll.
        QTest::qWait(300);
        QVERIFY(m_fake.requests().isEmpty());
    }

    void blankHostIsLoopbackAndStoresOnly()
    {
        // The first body has no "ok", so the client has to add true for the HTTP 200. The second
        // says false under the same HTTP 200, and that must survive.
        m_fake.setScript(routes({{"POST /v1/echo", answer(QJsonObject{{"a", 1}})},
                                 {"POST /v1/own-ok", answer(QJsonObject{{"ok", false}, {"b", 2}})}}));
        LspManager manager(nullptr);
        manager.setRemoteEndpoint(QStringLiteral("  "), m_fake.port(), kToken);
        QVERIFY(manager.hasRemoteEndpoint());
        // An unwanted request would be sent from the event loop, so the loop has to run for a
        // moment before an empty log proves anything.
        QTest::qWait(300);
        QVERIFY(m_fake.requests().isEmpty()); // no workspace: nothing restarted, nothing sent
        // Reaching the fake on 127.0.0.1 shows the blank host became loopback.
        QCOMPARE(manager.remotePost(QStringLiteral("/v1/echo"), {}, 1000), (QJsonObject{{"a", 1}, {"ok", true}}));
        // A body's own "ok" is left as it is.
        QCOMPARE(manager.remotePost(QStringLiteral("/v1/own-ok"), {}, 1000), (QJsonObject{{"ok", false}, {"b", 2}}));
        // An empty callback sends nothing.
        m_fake.clearLog();
        manager.remotePostAsync(QStringLiteral("/v1/echo"), {}, 1000, {});
        QTest::qWait(300);
        QVERIFY(m_fake.requests().isEmpty());
    }

    // With a workspace, setting the endpoint is enough: the manager posts one ensure and then
    // reads snapshots by timer until the endpoint is cleared.
    void openWorkspaceEnsuresAndPolls()
    {
        // The two replies carry different status texts, so arriving at the ready text proves that
        // a snapshot was read and not just the answer to ensure.
        m_fake.setScript(routes({{"GET /v1/lsp/snapshot", answer(snapshot("LSP ready: clangd", {"clangd"}))},
                                 {"POST /v1/lsp/ensure", answer(snapshot("LSP stopped", {}))}}));
        TestSupport::WorkspaceFixture fx;
        LspManager manager(fx.workspace());
        manager.setRestartOnWorkspaceChange(false);
        // Declared after the manager, so it is destroyed first and can still disconnect from a
        // living object.
        StatusLog status;
        status.attach(&manager);
        // The connecting text is set inside this call; the next line looks for it without running
        // the event loop.
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake.port(), kToken);
        QVERIFY(status.texts.contains(QStringLiteral("Connecting to host language servers…")));
        QTRY_COMPARE_WITH_TIMEOUT(manager.statusText(), QStringLiteral("LSP ready: clangd"), 5000);
        QVERIFY(manager.hasAnyReadyClient());
        // Readiness depends on the language of the path. The mirrored list holds only clangd, so a
        // .cpp path has a server and a .py path has none.
        QVERIFY(manager.hasReadyClientForPath(QStringLiteral("/h/a.cpp")));
        QVERIFY(!manager.hasReadyClientForPath(QStringLiteral("/h/a.py")));
        const QList<QJsonObject> ensure = m_fake.requests(QStringLiteral("/v1/lsp/ensure"));
        // Ensure is sent once for the endpoint and is not repeated with the polls.
        QCOMPARE(ensure.size(), 1);
        QCOMPARE(ensure[0].value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(ensure[0].value("body").toString(), QString());
        const QList<QJsonObject> polls = m_fake.requests(QStringLiteral("/v1/lsp/snapshot"));
        QVERIFY(!polls.isEmpty());
        QCOMPARE(polls[0].value("method").toString(), QStringLiteral("GET"));
        // The token travels in the headers only.
        QCOMPARE(ensure[0].value("headers").toObject().value("x-vorlix-token").toString(), kToken);
        // The timer keeps polling.
        QTRY_VERIFY_WITH_TIMEOUT(m_fake.requests(QStringLiteral("/v1/lsp/snapshot")).size() >= 2, 5000);
        // Clearing forgets the mirrored servers, so readiness drops to false at once, without
        // another round trip.
        manager.clearRemoteEndpoint();
        QVERIFY(!manager.hasRemoteEndpoint());
        QVERIFY(!manager.hasAnyReadyClient());
        // The status is left as it was.
        QCOMPARE(manager.statusText(), QStringLiteral("LSP ready: clangd"));
    }

    void snapshotMirrorsTheHost()
    {
        // Host paths that need not exist on this machine; the mirror uses them as plain keys.
        const QString a = QStringLiteral("/host/p/a.cpp");
        const QString b = QStringLiteral("/host/p/b.cpp");
        // The two entries for a.cpp stand apart to show that grouping by path keeps their order.
        // The entry without a path must be dropped, and the one for b.cpp has only a path and a
        // line, so its other fields have to be filled in.
        QJsonArray diagnostics{diagnostic(a, 3, "first"), QJsonObject{{"message", "no path"}, {"line", 2}},
                               QJsonObject{{"absolute_path", b}, {"line", 5}}, diagnostic(a, 7, "second")};
        // The empty name between the two servers must not reach the mirrored list, which is
        // compared below as exactly clangd and pyright.
        m_fake.setScript(routes(
            {{"GET /v1/lsp/snapshot", answer(snapshot("LSP ready: clangd, pyright", {"clangd", "", "pyright"}, diagnostics))}}));
        LspManager manager(nullptr);
        QSignalSpy status(&manager, &LspManager::statusChanged);
        QSignalSpy diags(&manager, &LspManager::diagnosticsChanged);
        manager.setRemoteEndpoint(QString(), m_fake.port(), kToken);
        // Without a workspace no poll starts on its own, so the test asks for the single one it
        // needs.
        manager.pollRemoteSnapshot();
        QVERIFY(status.wait(5000));
        QCOMPARE(manager.statusText(), QStringLiteral("LSP ready: clangd, pyright"));
        QCOMPARE(manager.snapshotJson().value("servers").toArray(), (QJsonArray{"clangd", "pyright"}));
        // The spy's wait() counts only signals emitted from now on. It therefore passes only if
        // diagnosticsChanged comes from a later turn of the event loop than statusChanged.
        QVERIFY(diags.wait(2000));
        // The path appears once for each file, although a.cpp has two diagnostics.
        QCOMPARE(manager.diagnosticPaths(), (QStringList{a, b}));
        const QList<LspDiagnostic> ofA = manager.diagnosticsFor(a);
        QCOMPARE(ofA.size(), 2);
        QCOMPARE(ofA[0].message, QStringLiteral("first"));
        QCOMPARE(ofA[1].message, QStringLiteral("second"));
        const LspDiagnostic filled = manager.diagnosticsFor(b).value(0);
        QCOMPARE(filled.severity, 1);
        QCOMPARE(filled.line, 5);
        QCOMPARE(filled.endLine, 5);
        QCOMPARE(filled.column, 1);
        QCOMPARE(filled.endColumn, 1);

        // Without "status" the text stays; each snapshot replaces the whole table and is
        // followed by diagnosticsChanged, also when nothing changed.
        status.clear();
        // Both spies start again from zero, so the counts below belong to the snapshots applied by
        // hand.
        diags.clear();
        manager.applySnapshotObject({{"servers", QJsonArray{"clangd"}}, {"diagnostics", QJsonArray{diagnostic(b, 1, "x")}}});
        // Checked without waiting: statusChanged is emitted inside applySnapshotObject(), even
        // though the object carries no status text.
        QCOMPARE(status.size(), 1);
        QCOMPARE(manager.statusText(), QStringLiteral("LSP ready: clangd, pyright"));
        // The two entries of a.cpp are gone, since the new table named only b.cpp.
        QCOMPARE(manager.diagnosticPaths(), QStringList{b});
        QVERIFY(diags.wait(2000));
        manager.applySnapshotObject({{"servers", QJsonArray{"clangd"}}, {"diagnostics", QJsonArray{diagnostic(b, 1, "x")}}});
        QVERIFY(diags.wait(2000));
    }

    // Only one snapshot request may be out at a time. Otherwise a slow host would collect more and
    // more of them, and answers could overtake each other.
    void delayedPollBlocksFurtherTicks()
    {
        // The 4000 ms delay outlasts the 2400 ms wait below, so the first poll is still unanswered
        // when the requests are counted.
        m_fake.setScript(routes({{"GET /v1/lsp/snapshot", answer(snapshot("slow", {"clangd"}), 200, 4000)}}));
        TestSupport::WorkspaceFixture fx;
        LspManager manager(fx.workspace());
        manager.setRestartOnWorkspaceChange(false);
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake.port(), kToken);
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requests(QStringLiteral("/v1/lsp/snapshot")).size(), 1, 3000);
        // A poll asked for by hand obeys the same limit as the timer's: it is dropped, and the
        // count below stays at 1.
        manager.pollRemoteSnapshot();
        // Two ticks of the 1500 ms timer pass while the first poll is outstanding.
        QTest::qWait(2400);
        QCOMPARE(m_fake.requests(QStringLiteral("/v1/lsp/snapshot")).size(), 1);
        // The slow answer is still valid when it comes; waiting for it held back only further
        // polls.
        QTRY_COMPARE_WITH_TIMEOUT(manager.statusText(), QStringLiteral("slow"), 8000);
    }

    // Each row pairs one kind of failure with the text to show. Together they fix the order of
    // choice: a fixed text for no connection and for a refused token, otherwise the host's
    // message, and a general text if that message holds the token.
    void failedPollKeepsTheMirror_data()
    {
        QTest::addColumn<QJsonObject>("reply"); // empty: nothing listens on the port
        QTest::addColumn<QString>("status");
        QTest::newRow("unreachable") << QJsonObject() << "Could not reach forwarded Local API.";
        // The code token_required selects the fixed text, so the message in the body, which
        // contains the token, is not used.
        QTest::newRow("token refused")
            << answer(QJsonObject{{"error", QJsonObject{{"code", "token_required"}, {"message", "no " + kToken}}}}, 401)
            << "Host connection token was rejected.";
        // An ordinary failure shows the host's own message word for word.
        QTest::newRow("host error")
            << answer(QJsonObject{{"error", QJsonObject{{"code", "boom"}, {"message", "Host broke"}}}}, 500)
            << "Host broke";
        // A host that echoes the token: the status never shows it.
        QTest::newRow("message holding the token")
            << answer(QJsonObject{{"error", QJsonObject{{"code", "boom"}, {"message", "bad token " + kToken}}}}, 500)
            << "Host language servers unreachable.";
    }

    // A failed poll changes the status text and nothing else. Servers and diagnostics stay as last
    // seen, so a short break in the connection does not empty the window.
    void failedPollKeepsTheMirror()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, status);
        if (!reply.isEmpty())
            m_fake.setScript(routes({{"GET /v1/lsp/snapshot", reply}}));
        LspManager manager(nullptr);
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), reply.isEmpty() ? closedPort() : m_fake.port(), kToken);
        // Seeds the mirror directly, before the spy exists, so the signal of this snapshot is not
        // taken for that of the failed poll.
        manager.applySnapshotObject(snapshot("LSP ready: clangd", {"clangd"}, {diagnostic("/h/a.cpp", 2, "e")}));
        QSignalSpy spy(&manager, &LspManager::statusChanged);
        manager.pollRemoteSnapshot();
        QVERIFY(spy.wait(10000));
        // The seeded ready text must have given way to the failure text, while the server and the
        // one diagnostic below are still those of the seed.
        QCOMPARE(manager.statusText(), status);
        QVERIFY(manager.hasAnyReadyClient());
        QCOMPARE(manager.allDiagnostics().size(), 1);
    }

    // An answer that belongs to a cleared endpoint must not change the mirror. A caller of
    // remotePostAsync() still gets its callback, with {"ok": false} in place of the real body, so
    // it is not left waiting.
    void replyAfterClearIsDiscarded()
    {
        // Both answers are held for 1500 ms, which leaves time to clear the endpoint while the
        // requests are out.
        m_fake.setScript(routes({{"GET /v1/lsp/snapshot", answer(snapshot("late", {"clangd"}), 200, 1500)},
                                 {"POST /v1/slow", answer(QJsonObject{{"x", 1}}, 200, 1500)}}));
        LspManager manager(nullptr);
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake.port(), kToken);
        QSignalSpy status(&manager, &LspManager::statusChanged);
        QSignalSpy diags(&manager, &LspManager::diagnosticsChanged);
        manager.pollRemoteSnapshot();
        // The optional tells a callback that has not run from one that delivered an empty object.
        std::optional<QJsonObject> asyncReply;
        manager.remotePostAsync(QStringLiteral("/v1/slow"), {}, 3000, [&](const QJsonObject &r) { asyncReply = r; });
        // Both requests must have reached the host before the clear; otherwise the test would only
        // show that unsent requests are dropped.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requests().size(), 2, 3000);
        manager.clearRemoteEndpoint();
        QTRY_VERIFY_WITH_TIMEOUT(asyncReply.has_value(), 5000);
        QCOMPARE(*asyncReply, (QJsonObject{{"ok", false}}));
        QTest::qWait(300);
        // Neither signal fired, and the text is still the one a manager has before its first
        // snapshot.
        QCOMPARE(status.size(), 0);
        QCOMPARE(diags.size(), 0);
        QCOMPARE(manager.statusText(), QStringLiteral("LSP idle"));
        QVERIFY(!manager.hasAnyReadyClient());
    }

    // Ruling: a tunnel re-pointed while a poll of the old one is out shows only the new host.
    void rePointedEndpointDiscardsTheOldPoll()
    {
        // A second host for this test alone, because the shared fake has one script and one port
        // and has to play the old host.
        FakeLocalApi second;
        QString error;
        QVERIFY2(second.start(&error), qPrintable(error));
        // The old host answers after 1200 ms, well after the new one has been asked. Server, path
        // and status differ from the new host's, so a mixture of the two would be visible in each
        // check.
        m_fake.setScript(routes({{"GET /v1/lsp/snapshot",
                                  answer(snapshot("old host", {"pyright"}, {diagnostic("/old/a.cpp", 1, "old")}), 200, 1200)}}));
        second.setScript(routes({{"GET /v1/lsp/snapshot",
                                  answer(snapshot("new host", {"clangd"}, {diagnostic("/new/a.cpp", 1, "new")}))}}));
        LspManager manager(nullptr);
        StatusLog status;
        status.attach(&manager);
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake.port(), kToken);
        manager.pollRemoteSnapshot();
        // The old poll has to be out before the endpoint moves; otherwise there is no stale answer
        // to discard.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requests(QStringLiteral("/v1/lsp/snapshot")).size(), 1, 3000);
        // Port and token both change here, so the second poll has to use the new pair.
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), second.port(), kToken + "-2");
        // The old poll no longer holds the new endpoint back.
        manager.pollRemoteSnapshot();
        QTRY_COMPARE_WITH_TIMEOUT(manager.statusText(), QStringLiteral("new host"), 3000);
        // Well past the old host's answer.
        QTest::qWait(2000);
        // Compares the complete history: the old host's text must not have appeared even briefly.
        // No connecting text is expected either, as the manager has no workspace.
        QCOMPARE(status.texts, QStringList{QStringLiteral("new host")});
        QCOMPARE(manager.diagnosticPaths(), QStringList{QStringLiteral("/new/a.cpp")});
        QCOMPARE(manager.snapshotJson().value("servers").toArray(), QJsonArray{"clangd"});
    }

    // One row for each kind of query, plus failures. A row gives the body that must be sent, the
    // host's answer and the parsed result turned back into JSON, so that the fallbacks for absent
    // fields show up in the comparison.
    void typedQueries_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonObject>("expectedBody");
        QTest::addColumn<QJsonObject>("reply"); // the fake's whole answer
        QTest::addColumn<QJsonValue>("expected"); // the result, written back with the writers

        // The path is already trimmed here, while the test passes it with blanks around it. Line
        // and column travel exactly as the caller gave them.
        const QJsonObject at{{"path", "/h/a.cpp"}, {"line", 3}, {"column", 4}};
        // Takes the object by value, so adding the method leaves the shared position object
        // unchanged for the next row.
        auto with = [](QJsonObject o, const char *method) {
            o.insert("method", QLatin1String(method));
            return o;
        };
        // The answer has no "valid" field; it is set because the hover was parsed, and the writer
        // puts it out.
        QTest::newRow("hover") << "hover" << with(at, "hover")
                               << answer(QJsonObject{{"ok", true}, {"hover", QJsonObject{{"contents", "int f()"}}}})
                               << QJsonValue(QJsonObject{{"contents", "int f()"}, {"valid", true}});
        // A failed request still runs the callback, with empty contents and valid false, so a
        // caller needs no separate error path.
        QTest::newRow("hover, host error")
            << "hover" << with(at, "hover")
            << answer(QJsonObject{{"error", QJsonObject{{"code", "x"}, {"message", "down"}}}}, 500)
            << QJsonValue(QJsonObject{{"contents", ""}, {"valid", false}});
        // The second location has a line but no path or URI to open, so it must be dropped,
        // leaving one result from two.
        const QJsonArray locations{QJsonObject{{"absolute_path", "/h/a.cpp"}, {"line", 1}, {"column", 5}},
                                   QJsonObject{{"line", 9}}};
        const QJsonArray locationsRead{QJsonObject{{"absolute_path", "/h/a.cpp"},
                                                   {"uri", ""},
                                                   {"line", 1},
                                                   {"column", 5},
                                                   {"end_line", 1},
                                                   {"end_column", 5}}};
        QTest::newRow("definition") << "definition" << with(at, "definition")
                                    << answer(QJsonObject{{"ok", true}, {"locations", locations}})
                                    << QJsonValue(locationsRead);
        QTest::newRow("references") << "references" << with(at, "references")
                                    << answer(QJsonObject{{"ok", true}, {"locations", locations}})
                                    << QJsonValue(locationsRead);
        // Here the HTTP status is 200 and only the body says false. That too has to end as an
        // empty list.
        QTest::newRow("references, unsupported")
            << "references" << with(at, "references")
            << answer(QJsonObject{{"ok", false}, {"error", "Unsupported LSP method"}}) << QJsonValue(QJsonArray());
        QTest::newRow("documentSymbols")
            << "documentSymbols" << QJsonObject{{"method", "documentSymbols"}, {"path", "/h/a.cpp"}}
            << answer(QJsonObject{{"ok", true}, {"symbols", QJsonArray{QJsonObject{{"name", "f"}, {"kind", 12}}}}})
            << QJsonValue(QJsonArray{QJsonObject{{"name", "f"},
                                                 {"detail", ""},
                                                 {"kind", 12},
                                                 {"line", 1},
                                                 {"column", 1},
                                                 {"end_line", 1},
                                                 {"end_column", 1},
                                                 {"children", QJsonArray()}}});
        // The host's "path" is read as the relative path. Unlike a location, a symbol without any
        // path is kept: g comes out with empty paths, kind 0 and position 1, 1.
        QTest::newRow("workspaceSymbol")
            << "workspaceSymbol" << QJsonObject{{"method", "workspaceSymbol"}, {"query", "f"}}
            << answer(QJsonObject{{"ok", true},
                                  {"symbols", QJsonArray{QJsonObject{{"name", "f"}, {"path", "src/a.cpp"}, {"kind", 12}, {"line", 4}},
                                                         QJsonObject{{"name", "g"}}}}})
            << QJsonValue(QJsonArray{QJsonObject{{"name", "f"}, {"relative_path", "src/a.cpp"}, {"absolute_path", ""},
                                                 {"container", ""}, {"kind", 12}, {"line", 4}, {"column", 1}},
                                     QJsonObject{{"name", "g"}, {"relative_path", ""}, {"absolute_path", ""},
                                                 {"container", ""}, {"kind", 0}, {"line", 1}, {"column", 1}}});
    }

    void typedQueries()
    {
        QFETCH(QString, method);
        QFETCH(QJsonObject, expectedBody);
        QFETCH(QJsonObject, reply);
        QFETCH(QJsonValue, expected);
        // All kinds of query share this one route, and the body's "method" tells them apart.
        m_fake.setScript(routes({{"POST /v1/lsp/request", reply}}));
        LspManager manager(nullptr);
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake.port(), kToken);
        // Each callback below stores its result here. It stays empty until the reply is in, which
        // allows the check that nothing was answered inside the call.
        std::optional<QJsonValue> got;
        // The path is keyed as a remote path: trimmed, never resolved here.
        const QString path = QStringLiteral("  /h/a.cpp ");
        if (method == QLatin1String("hover")) {
            manager.requestHover(path, 3, 4, [&](const LspHoverInfo &h) { got = LspManager::hoverToJson(h); });
        } else if (method == QLatin1String("definition")) {
            manager.requestDefinition(path, 3, 4, [&](const QList<LspLocation> &l) { got = LspManager::locationsToJson(l); });
        } else if (method == QLatin1String("references")) {
            manager.requestReferences(path, 3, 4, [&](const QList<LspLocation> &l) { got = LspManager::locationsToJson(l); });
        } else if (method == QLatin1String("documentSymbols")) {
            manager.requestDocumentSymbols(path, [&](const QList<LspDocumentSymbol> &s) { got = LspManager::symbolsToJson(s); });
        } else {
            // The other results use the manager's static writers; this list is written out field
            // by field, with the key names that the data row expects.
            manager.requestWorkspaceSymbols(QStringLiteral("f"), [&](const QList<LspWorkspaceSymbol> &list) {
                QJsonArray out;
                for (const LspWorkspaceSymbol &s : list)
                    out.append(QJsonObject{{"name", s.name}, {"relative_path", s.relativePath},
                                           {"absolute_path", s.absolutePath}, {"container", s.containerName},
                                           {"kind", s.kind}, {"line", s.line}, {"column", s.column}});
                got = out;
            });
        }
        QVERIFY(!got.has_value()); // answered later, on this thread
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 5000);
        QCOMPARE(*got, expected);
        const QList<QJsonObject> sent = m_fake.requests(QStringLiteral("/v1/lsp/request"));
        // One call makes one request, with no retry and no sync message before it.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(FakeLocalApi::body(sent[0]), expectedBody);
    }

    // Completion, signature help, code actions and call hierarchy are not forwarded. In remote
    // mode their callbacks run inside the call with an empty result.
    void localOnlyQueriesAnswerEmptyAtOnce()
    {
        LspManager manager(nullptr);
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake.port(), kToken);
        // Each callback adds 1 only if its result is empty, so 4 proves both that the four ran and
        // that they brought nothing.
        int answered = 0;
        const QString path = QStringLiteral("/h/a.cpp");
        manager.requestCompletion(path, 1, 1, [&](const QList<LspCompletionItem> &l) { answered += l.isEmpty(); });
        manager.requestSignatureHelp(path, 1, 1, [&](const LspSignatureHelp &s) { answered += !s.valid; });
        manager.requestCodeActions(path, 1, 1, [&](const QList<LspCodeAction> &l) { answered += l.isEmpty(); });
        manager.requestCallHierarchy(path, 1, 1, true, [&](const QList<LspLocation> &l) { answered += l.isEmpty(); });
        QCOMPARE(answered, 4);
        QTest::qWait(200);
        QVERIFY(m_fake.requests().isEmpty());
    }

    // Checks order and merging of the sync messages. The host must see open, change, save and
    // close in the order of the edits, with the text of the last edit.
    void documentsSyncInOrder()
    {
        LspManager manager(nullptr);
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake.port(), kToken);
        const QString path = QStringLiteral("/h/src/a.cpp");
        manager.documentOpened(path, QStringLiteral("one"));
        manager.documentChanged(path, QStringLiteral("two"));
        manager.documentChanged(path, QStringLiteral("three")); // one change after the debounce
        // Waits for the open and the merged change before saving, so the save starts with no
        // change pending and the number of messages is predictable.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requests(QStringLiteral("/v1/lsp/sync")).size(), 2, 3000);
        // The saved text differs from the last one sent, so the save has to bring a change to
        // "four" with it before the save message itself.
        manager.documentSaved(path, QStringLiteral("four"));
        manager.documentClosed(path);
        manager.documentOpened(QStringLiteral("/h/README.md"), QStringLiteral("no language"));
        // Two messages from before, then change, save and close make five. The README has no
        // language known to the manager and adds none.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requests(QStringLiteral("/v1/lsp/sync")).size(), 5, 3000);
        QTest::qWait(600); // and nothing follows: the close dropped what was pending
        QList<QJsonObject> bodies;
        for (const QJsonObject &r : m_fake.requests(QStringLiteral("/v1/lsp/sync")))
            bodies.append(FakeLocalApi::body(r));
        // The text "two" is absent, because "three" replaced it within the debounce time. The
        // close carries no text.
        const QList<QJsonObject> expected{
            {{"op", "open"}, {"path", path}, {"text", "one"}},
            {{"op", "change"}, {"path", path}, {"text", "three"}},
            {{"op", "change"}, {"path", path}, {"text", "four"}},
            {{"op", "save"}, {"path", path}, {"text", "four"}},
            {{"op", "close"}, {"path", path}},
        };
        QCOMPARE(bodies, expected);
        QCOMPARE(paths(m_fake.requests()).filter("/v1/lsp/sync").size(), 5);
    }

    // The files column holds -1 where the caller's count must stay untouched, which is the value
    // the test puts in beforehand.
    void workspaceEditGoesToTheHost_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("error");
        QTest::newRow("applied") << answer(QJsonObject{{"ok", true}, {"files_changed", 2}, {"error", ""}}) << true << 2
                                 << QString();
        // An empty body under HTTP 200 counts as success, as the client adds the missing "ok"; a
        // missing count is then reported as 0.
        QTest::newRow("applied without a count") << answer(QJsonObject()) << true << 0 << QString();
        // The host's own text of a refusal does not reach the desktop; the client's does.
        QTest::newRow("refused")
            << answer(QJsonObject{{"ok", false}, {"files_changed", 0}, {"error", "Empty workspace edit"}}, 400) << false
            << -1 << "Local API request failed (HTTP 400).";
        // HTTP 200 with "ok" false and no error text fails with the manager's own general message.
        QTest::newRow("not confirmed") << answer(QJsonObject{{"ok", false}}) << false << -1
                                       << "Host workspace edit failed.";
    }

    void workspaceEditGoesToTheHost()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, ok);
        QFETCH(int, files);
        QFETCH(QString, error);
        m_fake.setScript(routes({{"POST /v1/lsp/apply-edit", reply}}));
        TestSupport::WorkspaceFixture fx;
        // A real local file at the very URI that the edit names. Had the manager applied the edit
        // itself, the text read back below would differ.
        const QString local = fx.write(QStringLiteral("a.cpp"), "int f();\n");
        LspManager manager(nullptr);
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake.port(), kToken);
        QSignalSpy mutated(&manager, &LspManager::filesMutated);
        const QJsonObject edit{{"changes", QJsonObject{{LspManager::fileUri(local),
                                                        QJsonArray{QJsonObject{{"range", QJsonObject{{"start", QJsonObject{{"line", 0}, {"character", 0}}},
                                                                                                     {"end", QJsonObject{{"line", 0}, {"character", 3}}}}},
                                                                               {"newText", "long"}}}}}}};
        // Starts at a value that no successful edit reports, so an untouched output can be told
        // from a count of 0.
        int changed = -1;
        QString message;
        QCOMPARE(manager.applyWorkspaceEdit(edit, &changed, &message), ok);
        QCOMPARE(changed, files);
        QCOMPARE(message, error);
        // The edit is passed on unchanged, wrapped under the one key "edit".
        QCOMPARE(FakeLocalApi::body(m_fake.requests(QStringLiteral("/v1/lsp/apply-edit")).value(0)),
                 (QJsonObject{{"edit", edit}}));
        // Nothing is written here.
        QCOMPARE(fx.read(QStringLiteral("a.cpp")), QByteArray("int f();\n"));
        // No local file changed, so filesMutated stays silent even when the host confirms the
        // edit.
        QCOMPARE(mutated.size(), 0);
        // A confirmed edit brings the host's new diagnostics at once.
        if (ok)
            QTRY_COMPARE_WITH_TIMEOUT(m_fake.requests(QStringLiteral("/v1/lsp/snapshot")).size(), 1, 3000);
    }

    // Ruling: a slow edit on the GUI thread does not freeze it.
    void slowWorkspaceEditKeepsTheWindowRunning()
    {
        // The host takes 3000 ms, long enough to tell a blocked thread from one that still handles
        // events.
        m_fake.setScript(routes({{"POST /v1/lsp/apply-edit", answer(QJsonObject{{"ok", true}, {"files_changed", 1}}, 200, 3000)}}));
        LspManager manager(nullptr);
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake.port(), kToken);
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(100);
        // The timer lives on the thread that calls applyWorkspaceEdit(), so it can only fire
        // during that call if the call keeps the event loop running.
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start();
        int changed = 0;
        QVERIFY(manager.applyWorkspaceEdit({{"changes", QJsonObject{{"file:///h/a.cpp", QJsonArray()}}}}, &changed));
        QCOMPARE(changed, 1);
        // An interval of 100 ms over 3000 ms gives about 30 ticks. Asking for 20 leaves room for a
        // slow machine, while a blocked thread would give 0.
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    }

    // remotePost() may be called from a thread other than the manager's and returns the same
    // completed object there.
    void blockingPostFromAnotherThread()
    {
        m_fake.setScript(routes({{"POST /v1/echo", answer(QJsonObject{{"a", 1}})}}));
        LspManager manager(nullptr);
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake.port(), kToken);
        QJsonObject reply;
        // Only the worker writes the reply, and the test reads it after the thread has finished,
        // so the two do not touch it at the same time.
        std::unique_ptr<QThread> worker(QThread::create([&] { reply = manager.remotePost(QStringLiteral("/v1/echo"), {}, 1000); }));
        worker->start();
        // Polls instead of calling wait() on the thread, which keeps the main thread's event loop
        // running while the worker is inside its call.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 5000);
        QCOMPARE(reply, (QJsonObject{{"a", 1}, {"ok", true}}));
    }

    // Ruling: the token is never logged, shown or put into an error.
    void tokenStaysSecret()
    {
        // Created before the manager and so destroyed after it: lines written while the manager is
        // still being built are captured as well.
        CapturedLog log;
        // The host repeats the token in its error message, which gives it a way into a status, an
        // error or the log.
        const QString echo = QStringLiteral("you sent ") + kToken;
        // Each of these routes refuses with the echo, and apply-edit carries the token in its
        // error code too, so filtering the message alone would not be enough.
        m_fake.setScript(routes(
            {{"GET /v1/lsp/snapshot", answer(QJsonObject{{"error", QJsonObject{{"code", "token_required"}, {"message", echo}}}}, 401)},
             {"POST /v1/lsp/ensure", answer(QJsonObject{{"error", QJsonObject{{"code", "x"}, {"message", echo}}}}, 401)},
             {"POST /v1/lsp/apply-edit", answer(QJsonObject{{"error", QJsonObject{{"code", "c " + kToken}, {"message", echo}}}}, 500)},
             {"POST /v1/lsp/request", answer(QJsonObject{{"error", QJsonObject{{"code", "x"}, {"message", echo}}}}, 500)}}));
        TestSupport::WorkspaceFixture fx;
        LspManager manager(fx.workspace());
        manager.setRestartOnWorkspaceChange(false);
        StatusLog status;
        status.attach(&manager);
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake.port(), kToken);
        // The refused snapshot gives the fixed text; waiting for it makes sure that this path has
        // run before the others are tried.
        QTRY_COMPARE_WITH_TIMEOUT(manager.statusText(), QStringLiteral("Host connection token was rejected."), 5000);
        manager.documentOpened(QStringLiteral("/h/a.cpp"), QStringLiteral("int x;"));
        bool answered = false;
        manager.requestHover(QStringLiteral("/h/a.cpp"), 1, 1, [&](const LspHoverInfo &) { answered = true; });
        // The callback runs although the host refused, and its result does not matter here. What
        // counts is that the failure was handled and logged before the checks.
        QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
        QString error;
        QVERIFY(!manager.applyWorkspaceEdit({{"changes", QJsonObject()}}, nullptr, &error));
        // An error text must exist, or the next check would pass without showing anything.
        QVERIFY(!error.isEmpty());
        QVERIFY(!error.contains(kToken));
        // The plain call returns its failure as an object with "ok" false and the error as a
        // string, another place where the echo could appear.
        const QJsonObject failed = manager.remotePost(QStringLiteral("/v1/lsp/request"), {}, 1000);
        QCOMPARE(failed.value("ok"), QJsonValue(false));
        QVERIFY(!failed.value("error").toString().contains(kToken));
        // Unreachable too.
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), closedPort(), kToken);
        QTRY_COMPARE_WITH_TIMEOUT(manager.statusText(), QStringLiteral("Could not reach forwarded Local API."), 5000);

        // Guards the loop below, which would pass on an empty list.
        QVERIFY(!status.texts.isEmpty());
        for (const QString &text : std::as_const(status.texts))
            QVERIFY2(!text.contains(kToken), qPrintable(text));
        // The failure message leaves out the offending line, so a failing run does not print the
        // token itself.
        for (const QString &line : std::as_const(log.captured))
            QVERIFY2(!line.contains(kToken), "a log line holds the token");
        // Sent in the headers only.
        const QList<QJsonObject> sent = m_fake.requests();
        QVERIFY(!sent.isEmpty());
        // Holds only what reached the fake; requests to the closed port are not in it. The token
        // is expected as a bearer header and must be absent from body and path.
        for (const QJsonObject &r : sent) {
            QCOMPARE(r.value("headers").toObject().value("authorization").toString(), "Bearer " + kToken);
            QVERIFY(!r.value("body").toString().contains(kToken));
            QVERIFY(!r.value("path").toString().contains(kToken));
        }
    }

    // A real headless host with clangd behind the Local API.
    void realHost()
    {
        // Without clangd the host would have no server for C++ and the wait for readiness would
        // run out, so the test is skipped.
        if (LspManager::findProgram(QStringLiteral("clangd")).isEmpty())
            QSKIP("clangd is not installed");
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString ws = QDir(base.path()).filePath(QStringLiteral("ws"));
        QVERIFY(QDir().mkpath(ws));
        // Paths are compared as strings further down. Resolving symbolic links first avoids two
        // spellings of the same temporary folder.
        const QString root = QDir(ws).canonicalPath();
        const QString main = root + QStringLiteral("/main.cpp");
        const QByteArray source = "int add(int a, int b) { return a + b; }\n"
                                  "\n"
                                  "int main() { return add(1, 2) + missing_name; }\n";
        QVERIFY(TestSupport::WorkspaceFixture::writeFile(main, source));
        // A compilation database in the project root, from which clangd takes the flags for
        // main.cpp instead of guessing them.
        const QJsonArray commands{QJsonObject{{"directory", root},
                                              {"file", main},
                                              {"arguments", QJsonArray{"c++", "-std=c++17", "-c", main}}}};
        QVERIFY(TestSupport::WorkspaceFixture::writeFile(root + "/compile_commands.json",
                                                         QJsonDocument(commands).toJson()));

        // The host gets its own data folder under the temporary directory; the token file is read
        // from there later.
        const QProcessEnvironment env = TestSupport::privateEnvironment(QDir(base.path()).filePath("home"));
        QProcess host;
        host.setProcessEnvironment(env);
        // Port 0 lets the host take a free port, so parallel runs do not collide. The number it
        // got has to be read from its output.
        host.start(QStringLiteral(VORLIX_EXE), {"--headless", "--workspace", root, "--api-port", "0", "serve"});
        // QVERIFY leaves the function at once on failure, so the process is stopped by a
        // destructor. It is declared after the host and therefore runs before the QProcess is
        // destroyed.
        struct Stop
        {
            QProcess &p;
            ~Stop() { TestSupport::stopProcess(&p); }
        } stop{host};
        // Waits for the first full line in up to 600 steps of 100 ms, about a minute, and gives up
        // early if the process ends.
        for (int i = 0; i < 600 && !host.canReadLine() && host.state() != QProcess::NotRunning; ++i)
            host.waitForReadyRead(100);
        // The first line is a JSON object with the port under status, local_api, port. If the line
        // is missing or is not JSON, the lookups give 0 and the next check fails.
        const QJsonObject banner = QJsonDocument::fromJson(host.readLine()).object();
        const quint16 port = quint16(banner.value("status").toObject().value("local_api").toObject().value("port").toInt());
        QVERIFY2(port != 0, "the host printed no port");
        QFile tokenFile(env.value("XDG_DATA_HOME") + QStringLiteral("/Vorlix/Vorlix/localapi.token"));
        QVERIFY(tokenFile.open(QIODevice::ReadOnly));
        // Trimmed because a line end in the file would otherwise become part of the token sent in
        // the headers.
        const QString token = QString::fromLatin1(tokenFile.readAll().trimmed());
        QCOMPARE(token.size(), 64);
        // Both permissions are granted directly through the API client, before a manager connects
        // and sends its first request.
        for (const char *permission : {"fs.read", "fs.write"}) {
            const LocalApiResponse granted = LocalApiClient::request(
                QStringLiteral("127.0.0.1"), port, token, "POST", QStringLiteral("/v1/permissions/grant"),
                QJsonObject{{"permission", QLatin1String(permission)}}, 10000);
            QVERIFY2(granted.ok, qPrintable(granted.errorMessage));
        }

        TestSupport::WorkspaceFixture desktop; // the window's own workspace stands for the remote folder
        LspManager manager(desktop.workspace());
        manager.setRestartOnWorkspaceChange(false);
        QSignalSpy status(&manager, &LspManager::statusChanged);
        manager.setRemoteEndpoint(QStringLiteral("127.0.0.1"), port, token);
        // Starting a real server takes time, so the limit is far higher than with the fake.
        QTRY_VERIFY_WITH_TIMEOUT(manager.hasReadyClientForPath(main), 30000);
        QVERIFY(manager.statusText().startsWith(QStringLiteral("LSP ready: ")));

        QSignalSpy diags(&manager, &LspManager::diagnosticsChanged);
        manager.documentOpened(main, QString::fromUtf8(source));
        // Searches the mirror as it is at the time of each call. Lines count from 1 here, so 3 is
        // the line of main().
        auto undeclared = [&] {
            for (const LspDiagnostic &d : manager.diagnosticsFor(main))
                if (d.line == 3 && d.severity == 1 && d.message.contains(QStringLiteral("missing_name")))
                    return true;
            return false;
        };
        // One signal is not enough, since each snapshot emits diagnosticsChanged whether or not
        // the error has arrived. The loop looks again after each signal or after one second, 40
        // times at most.
        for (int i = 0; i < 40 && !undeclared(); ++i)
            diags.wait(1000);
        QVERIFY2(undeclared(), "clangd's error for the undeclared name did not arrive");
        QCOMPARE(manager.diagnosticsFor(main).value(0).absolutePath, main);

        // Hover on the call of add (line 3, column 21), and its definition.
        std::optional<LspHoverInfo> hover;
        // Positions passed to the manager count from 1: "int main() { return " has 20 characters,
        // so the call of add begins at column 21.
        manager.requestHover(main, 3, 21, [&](const LspHoverInfo &h) { hover = h; });
        QTRY_VERIFY_WITH_TIMEOUT(hover.has_value(), 20000);
        QVERIFY2(hover->valid && hover->contents.contains(QStringLiteral("int add(int a, int b)")),
                 qPrintable(hover->contents));
        std::optional<QList<LspLocation>> definition;
        manager.requestDefinition(main, 3, 21, [&](const QList<LspLocation> &l) { definition = l; });
        QTRY_VERIFY_WITH_TIMEOUT(definition.has_value(), 20000);
        QCOMPARE(definition->size(), 1);
        QCOMPARE(definition->first().absolutePath, main);
        // The definition is on the first line, which is reported as 1 and not as the protocol's 0.
        QCOMPARE(definition->first().line, 1);

        // A rename of add, as a server would hand it back, applied by the host.
        auto range = [](int line, int from, int to) {
            // Builds a range in the protocol's own form, counting from 0 with the end excluded:
            // range(0, 4, 7) covers the three letters of add after "int " on the first line.
            return QJsonObject{{"start", QJsonObject{{"line", line}, {"character", from}}},
                               {"end", QJsonObject{{"line", line}, {"character", to}}}};
        };
        const QJsonObject edit{{"changes", QJsonObject{{LspManager::fileUri(main),
                                                        QJsonArray{QJsonObject{{"range", range(0, 4, 7)}, {"newText", "plus"}},
                                                                   QJsonObject{{"range", range(2, 20, 23)}, {"newText", "plus"}}}}}}};
        int changed = 0;
        QString error;
        QVERIFY2(manager.applyWorkspaceEdit(edit, &changed, &error), qPrintable(error));
        // The count is of files, not of replacements: two changes in main.cpp give 1.
        QCOMPARE(changed, 1);
        // Reads the file from disk, which shows that the host wrote it. The undeclared name is
        // still there, as only the two ranges were replaced.
        QCOMPARE(TestSupport::WorkspaceFixture::readFile(main),
                 QByteArray("int plus(int a, int b) { return a + b; }\n\nint main() { return plus(1, 2) + missing_name; }\n"));
    }
};

// Gives the test an event loop without a window system. The moc file has to be included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLspRemote)
#include "tst_lspremote.moc"
