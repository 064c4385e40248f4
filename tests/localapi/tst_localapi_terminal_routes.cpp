// Interactive terminals with real bash over a real Local API server.
#include "agent/PermissionEngine.h"
#include "app/ServiceCore.h"
#include "support/BashShell.h"
#include "support/LocalApiTestServer.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>

using TestSupport::LocalApiTestServer;

namespace {

// Limit in milliseconds for requests, socket waits and the polling of a terminal's state. The
// waits end as soon as their condition holds, so the large value costs time only when something
// fails.
constexpr int kBoundMs = 20000;

// Each test builds its own Kit, so grants and sessions don't carry over from one test to the next.
// Members are destroyed in reverse order: the server goes first, while the workspace folder still
// exists.
struct Kit
{
    QTemporaryDir dir;
    LocalApiTestServer server;
    // The outcome of the setup is kept here for the test to check, because a QVERIFY in the
    // constructor would only leave the constructor and let the test go on.
    bool started = false;

    // Both grants are made before the server starts. With `execute` false only "terminal.session"
    // is granted, which is what writeNeedsExecute builds on.
    explicit Kit(bool openWorkspace = true, bool execute = true)
    {
        server.permissions()->grant("terminal.session", "session");
        if (execute)
            server.permissions()->grant("terminal.execute", "session");
        // With `openWorkspace` false the folder is not opened and the start alone decides. A
        // folder that fails to open leaves the server unstarted and `started` false.
        started = (!openWorkspace || server.workspace()->open(dir.path()).ok) && server.start();
    }
    LocalApiTestServer::JsonReply send(const QByteArray &method, const QByteArray &target,
                                       const QByteArray &body = QByteArray()) const
    {
        return server.send(method, target, body, kBoundMs);
    }
    // A refused create gives an empty id, since a missing "id" reads as an empty string; the
    // warning then shows the status in the test log.
    QString create()
    {
        const auto reply = send("POST", "/v1/terminals");
        if (reply.status != 201)
            qWarning("create answered %d", reply.status);
        return reply.json.value("id").toString();
    }
    // path("term-999", "/write") gives "/v1/terminals/term-999/write". The id goes in without
    // percent-encoding, so it must hold only characters that are valid in a URL path.
    QByteArray path(const QString &id, const char *tail = "") const
    {
        return "/v1/terminals/" + id.toUtf8() + tail;
    }
    // Polls the output route from `after` until the text holds `needle`; the last answer.
    QJsonObject waitForOutput(const QString &id, const QString &needle, quint64 after = 0) const
    {
        // Each poll brings only what is newer than the cursor, so the needle can be split over two
        // answers, say "hi" and "-2". Searching the joined text still finds it.
        QString text;
        QJsonObject last;
        // Up to 400 rounds with pauses of 50 ms, so about 20 seconds plus the time of the
        // requests. Running out is not reported: callers must look for the needle in the returned
        // text themselves.
        for (int i = 0; i < 400 && !text.contains(needle); ++i) {
            last = send("GET", path(id, "/output?after=") + QByteArray::number(after)).json;
            text += last.value("text").toString();
            // The answer's "seq" becomes the next cursor. Without this step each round would fetch
            // and append the same text again.
            after = quint64(last.value("seq").toInteger());
            if (!text.contains(needle))
                QTest::qWait(50);
        }
        // The caller gets the whole collected text in place of the last piece, while "seq" stays
        // that of the last answer and can serve as the cursor for further reads.
        last.insert("text", text);
        return last;
    }
};

} // namespace

class TstLocalApiTerminalRoutes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // When this check fails, Qt Test runs none of the test functions, so the tests below can
        // count on bash arithmetic and bash output.
        QVERIFY(TestSupport::useBashAsShell());
    }

    // A size that is missing, zero or negative falls back to 80 columns or 24 rows, each dimension
    // on its own: columns of -5 with 30 rows give 80x30, not 80x24.
    void create_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::newRow("no body") << QByteArray() << 80 << 24;
        QTest::newRow("a body of spaces") << QByteArray("   ") << 80 << 24;
        QTest::newRow("zero size") << QByteArray(R"({"cols":0,"rows":0})") << 80 << 24;
        QTest::newRow("negative columns") << QByteArray(R"({"cols":-5,"rows":30})") << 80 << 30;
        QTest::newRow("given size") << QByteArray(R"({"cols":100,"rows":40})") << 100 << 40;
    }
    void create()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, cols);
        QFETCH(int, rows);
        Kit kit;
        QVERIFY(kit.started);
        const auto reply = kit.send("POST", "/v1/terminals", body);
        QCOMPARE(reply.status, 201);
        QCOMPARE(reply.json.value("cols").toInt(), cols);
        QCOMPARE(reply.json.value("rows").toInt(), rows);
        // Both paths are made canonical because the temporary folder may be reached through a
        // symbolic link, and the two spellings would then differ for the same folder.
        QCOMPARE(QDir(reply.json.value("cwd").toString()).canonicalPath(),
                 QDir(kit.dir.path()).canonicalPath());
        // The create request is answered only once the terminal has left "starting";
        // closedDuringTheCreateWait holds it in that state to test the wait itself.
        QVERIFY(reply.json.value("state").toString() != u"starting");
        const QString id = reply.json.value("id").toString();

        const auto listed = kit.send("GET", "/v1/terminals");
        QCOMPARE(listed.status, 200);
        QCOMPARE(listed.json.value("terminals").toArray().size(), 1);
        QCOMPARE(listed.json.value("terminals").toArray().first().toObject().value("id").toString(),
                 id);
        QCOMPARE(kit.send("GET", kit.path(id)).json.value("id").toString(), id);
    }

    void createRefusals_data()
    {
        QTest::addColumn<bool>("workspace");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // "[]" is valid JSON, so this row shows that the route also asks for an object and not
        // just for a body that parses.
        QTest::newRow("array body") << true << QByteArray("[]") << "invalid_json"
                                    << "Request body must be a JSON object";
        QTest::newRow("no workspace") << false << QByteArray() << "terminal_create_failed"
                                      << "Open a folder to start a terminal.";
    }
    void createRefusals()
    {
        QFETCH(bool, workspace);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        Kit kit(workspace);
        QVERIFY(kit.started);
        const auto reply = kit.send("POST", "/v1/terminals", body);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.code(), code);
        QCOMPARE(reply.message(), message);
        // A refused create must leave nothing behind, so the service itself is asked rather than
        // the list route.
        QVERIFY(kit.server.core()->terminals()->sessions().isEmpty());
    }

    // The JSON literal below needs the delimiter j: its text has a parenthesis directly before a
    // quote, which would end a plain raw string too early.
    void writeAndRead()
    {
        Kit kit;
        QVERIFY(kit.started);
        const QString id = kit.create();
        QVERIFY(!id.isEmpty());
        // The typed line is echoed too; only the shell's own output holds "hi-2".
        const auto written = kit.send("POST", kit.path(id, "/write"), R"j({"text":"echo hi-$((1+1))"})j");
        QCOMPARE(written.status, 200);
        // The answer to a write only confirms that the text was taken. What the shell makes of it
        // has to be fetched from the output route.
        QCOMPARE(written.json, (QJsonObject{{"ok", true}, {"id", id}}));
        const QJsonObject out = kit.waitForOutput(id, "hi-2");
        QVERIFY2(out.value("text").toString().contains("hi-2"), qPrintable(out.value("text").toString()));

        // Nothing newer than the cursor: no text, the same "seq".
        quint64 after = quint64(out.value("seq").toInteger());
        QJsonObject idle;
        // A new prompt may still arrive after "hi-2", so the cursor moves on until an answer comes
        // back empty.
        for (int i = 0; i < 400; ++i) {
            idle = kit.send("GET", kit.path(id, "/output?after=") + QByteArray::number(after)).json;
            // Leaving before `after` is updated keeps it at the cursor that was just sent, which
            // is the value the idle answer's "seq" is compared with below.
            if (idle.value("text").toString().isEmpty())
                break;
            after = quint64(idle.value("seq").toInteger());
            QTest::qWait(20);
        }
        QCOMPARE(idle.value("text").toString(), QString());
        QCOMPARE(quint64(idle.value("seq").toInteger()), after);

        // A cursor that is no number reads as 0: everything retained.
        const auto all = kit.send("GET", kit.path(id, "/output?after=-3"));
        QCOMPARE(all.status, 200);
        QVERIFY(all.json.value("text").toString().contains("hi-2"));

        // The snapshot route takes no cursor and must show the shell's output as well.
        const auto snap = kit.send("GET", kit.path(id, "/snapshot"));
        QCOMPARE(snap.status, 200);
        QCOMPARE(snap.json.value("id").toString(), id);
        QVERIFY(snap.json.value("text").toString().contains("hi-2"));
    }

    void writeForms()
    {
        Kit kit;
        QVERIFY(kit.started);
        const QString id = kit.create();
        // Raw text goes without Enter, and a text ending in LF goes as it is: the two halves
        // make one command line.
        QCOMPARE(kit.send("POST", kit.path(id, "/write"), R"j({"text":"echo raw-$((3+4))","raw":true})j")
                     .status,
                 200);
        // In the raw literal, \n stays a JSON escape and reaches the shell as a line feed. Bash
        // then runs `echo raw-$((3+4))ok` as one command and prints "raw-7ok"; an Enter added to
        // the first write would have given "raw-7" and a separate command "ok".
        QCOMPARE(kit.send("POST", kit.path(id, "/write"), R"({"text":"ok\n"})").status, 200);
        const QJsonObject out = kit.waitForOutput(id, "raw-7ok");
        QVERIFY2(out.value("text").toString().contains("raw-7ok"), qPrintable(out.value("text").toString()));

        // Empty text is refused even though the key is present, and the message is the one for a
        // body without text.
        const auto empty = kit.send("POST", kit.path(id, "/write"), R"({"text":""})");
        QCOMPARE(empty.status, 400);
        QCOMPARE(empty.code(), QStringLiteral("missing_text"));
        QCOMPARE(empty.message(), QStringLiteral("Body must include text"));
        // The code is the same as for a terminal whose shell has exited, so the status tells them
        // apart: 404 for an unknown id, 400 in writeAfterTheShellExited.
        const auto unknown = kit.send("POST", kit.path("term-999", "/write"), R"({"text":"x"})");
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.code(), QStringLiteral("terminal_write_failed"));
    }

    void writeAfterTheShellExited()
    {
        Kit kit;
        QVERIFY(kit.started);
        const QString id = kit.create();
        QCOMPARE(kit.send("POST", kit.path(id, "/write"), R"({"text":"exit"})").status, 200);
        // The 200 for "exit" says nothing about the shell having ended, so the state is polled.
        // The macro evaluates its expression anew each time, which sends a fresh GET per try.
        QTRY_COMPARE_WITH_TIMEOUT(kit.send("GET", kit.path(id)).json.value("state").toString(),
                                  QStringLiteral("exited"), kBoundMs);
        // An exited terminal keeps its entry: it can still be asked for its state, and a write
        // gets 400 with a reason instead of the 404 of an unknown id.
        const auto reply = kit.send("POST", kit.path(id, "/write"), R"({"text":"echo late"})");
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.code(), QStringLiteral("terminal_write_failed"));
        QCOMPARE(reply.message(), QStringLiteral("Terminal is not running."));
    }

    // Unlike the create route, a resize replaces nothing by a default: a missing or zero dimension
    // is refused with 400.
    void resize_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("10x5") << QByteArray(R"({"cols":10,"rows":5})") << 200 << "";
        QTest::newRow("without rows") << QByteArray(R"({"cols":10})") << 400 << "invalid_size";
        QTest::newRow("zero columns") << QByteArray(R"({"cols":0,"rows":5})") << 400 << "invalid_size";
    }
    void resize()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        Kit kit;
        QVERIFY(kit.started);
        const QString id = kit.create();
        const auto reply = kit.send("POST", kit.path(id, "/resize"), body);
        QCOMPARE(reply.status, status);
        // An answer without an error has an empty code, so the same comparison serves the
        // successful row and the refused ones.
        QCOMPARE(reply.code(), code);
        if (status == 200)
            QCOMPARE(reply.json, (QJsonObject{{"ok", true}, {"id", id}}));
        // The size is a valid one here, so the unknown id is the sole reason for the refusal.
        const auto unknown = kit.send("POST", kit.path("term-999", "/resize"), R"({"cols":10,"rows":5})");
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.code(), QStringLiteral("terminal_resize_failed"));
    }

    // A size beyond what the screen holds is cut to it, and the shell is told the cut size.
    void resizeBeyondTheScreen()
    {
        Kit kit;
        QVERIFY(kit.started);
        const QString id = kit.create();
        QVERIFY(!id.isEmpty());
        QCOMPARE(kit.send("POST", kit.path(id, "/resize"), R"({"cols":1000,"rows":500})").status, 200);
        const QJsonObject terminal = kit.send("GET", kit.path(id)).json;
        // The asked 1000x500 is cut to 400 columns and 200 rows, and the terminal reports the cut
        // values, not the requested ones.
        QCOMPARE(terminal.value("cols").toInt(), 400);
        QCOMPARE(terminal.value("rows").toInt(), 200);
        // After unescaping, the shell gets `echo "size $(stty size) end$((40+2))"`. The echoed
        // input holds the unexpanded sum, so "end42" can only come from the output and marks that
        // the line is complete.
        const QByteArray command = "{\"text\":\"echo \\\"size $(stty size) end$((40+2))\\\"\"}";
        QCOMPARE(kit.send("POST", kit.path(id, "/write"), command).status, 200);
        const QString text = kit.waitForOutput(id, QStringLiteral("end42")).value("text").toString();
        // stty prints rows before columns, hence "200 400" for a terminal of 400 columns and 200
        // rows.
        QVERIFY2(text.contains(QStringLiteral("size 200 400 end42")), qPrintable(text));
    }

    void unknownAndClosed()
    {
        Kit kit;
        QVERIFY(kit.started);
        const auto get = kit.send("GET", kit.path("term-999"));
        QCOMPARE(get.status, 404);
        QCOMPARE(get.code(), QStringLiteral("terminal_not_found"));
        QCOMPARE(get.message(), QStringLiteral("Terminal not found"));
        const auto snap = kit.send("GET", kit.path("term-999", "/snapshot"));
        QCOMPARE(snap.status, 404);
        // The snapshot route's message ends in a full stop and that of the plain GET above does
        // not; both texts are compared exactly.
        QCOMPARE(snap.message(), QStringLiteral("Terminal not found."));
        const auto out = kit.send("GET", kit.path("term-999", "/output"));
        QCOMPARE(out.status, 404);
        QCOMPARE(out.code(), QStringLiteral("terminal_not_found"));

        const QString id = kit.create();
        const auto closed = kit.send("DELETE", kit.path(id));
        QCOMPARE(closed.status, 200);
        QCOMPARE(closed.json, (QJsonObject{{"ok", true}, {"id", id}}));
        // Closing removes the terminal altogether, so a second DELETE and a GET both answer 404. A
        // shell that merely exits leaves its terminal readable.
        QCOMPARE(kit.send("DELETE", kit.path(id)).status, 404);
        QCOMPARE(kit.send("GET", kit.path(id)).status, 404);
    }

    // Typing runs commands: with only "terminal.session" everything but the write works.
    void writeNeedsExecute()
    {
        // The workspace is open but "terminal.execute" is not granted, so the refusal further down
        // can't come from a missing folder.
        Kit kit(true, false);
        QVERIFY(kit.started);
        QCOMPARE(kit.send("GET", "/v1/terminals").status, 200);
        const QString id = kit.create();
        QVERIFY(!id.isEmpty());
        QCOMPARE(kit.send("GET", kit.path(id, "/output")).status, 200);
        QCOMPARE(kit.send("POST", kit.path(id, "/resize"), R"({"cols":90,"rows":30})").status, 200);
        const auto refused = kit.send("POST", kit.path(id, "/write"), R"({"text":"echo x"})");
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.code(), QStringLiteral("permission_requires_ask"));
        QCOMPARE(refused.message(),
                 QStringLiteral("Permission 'terminal.execute' is not allowed (requires_ask)"));
        // The grant takes effect on the running server: the terminal created before it accepts the
        // same write that was refused a moment ago.
        QVERIFY(kit.server.permissions()->grant("terminal.execute", "session"));
        QCOMPARE(kit.send("POST", kit.path(id, "/write"), R"({"text":"echo x"})").status, 200);
    }

    // A terminal closed while its create waits for the shell is never read afterwards.
    void closedDuringTheCreateWait()
    {
        Kit kit;
        QVERIFY(kit.started);
        TerminalSessionService *terminals = kit.server.core()->terminals();
        // With this backend the start is not completed at once, so the create request is still
        // waiting when the DELETE arrives. A real shell could be ready before that.
        terminals->setLocalBackendFactory([] {
            auto *backend = new MemoryPtyBackend;
            backend->setCompleteAtOnce(false); // stays "starting"
            return backend;
        });
        // Guards `deleteTarget`, which the signal handler fills and the client thread reads.
        std::mutex mutex;
        QByteArray deleteTarget;
        std::atomic<bool> created{false};
        // The signal is the one way to learn the id in time, because the POST that would return it
        // has not been answered yet. The target is stored before `created` is set, so a client
        // that sees the flag finds the target complete.
        QObject::connect(terminals, &TerminalSessionService::sessionCreated, terminals,
                         [&](const QString &id) {
                             std::lock_guard<std::mutex> lock(mutex);
                             deleteTarget = "/v1/terminals/" + id.toUtf8();
                             created = true;
                         });
        // Port and token are copied before the thread starts, so that the client works on plain
        // values and not on the server object.
        const quint16 port = kit.server.port();
        const QByteArray token = kit.server.token().toUtf8();
        QByteArray deleteAnswer;
        // The POST below holds the test's thread until it is answered, so the DELETE has to come
        // from another thread with its own connection.
        std::thread client([&] {
            // At most 4000 waits of 5 ms, about 20 seconds, so a create that never happens can't
            // hang the thread.
            for (int i = 0; i < 4000 && !created.load(); ++i)
                QThread::msleep(5);
            QByteArray target;
            {
                std::lock_guard<std::mutex> lock(mutex);
                target = deleteTarget;
            }
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            if (!socket.waitForConnected(kBoundMs))
                return;
            socket.write("DELETE " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                         + token + "\r\nContent-Length: 0\r\n\r\n");
            socket.waitForBytesWritten(kBoundMs);
            // The JSON body ends in '}', which serves as the end mark; the client doesn't wait for
            // the server to close the connection. Data may come in several pieces, hence the loop.
            while (!deleteAnswer.endsWith('}')) {
                if (!socket.waitForReadyRead(kBoundMs))
                    break;
                deleteAnswer += socket.readAll();
            }
        });
        const auto answer = kit.send("POST", "/v1/terminals");
        // The join must come before the checks. It makes `deleteAnswer` complete and readable
        // without a lock, and a failed check returns from the function, where destroying a thread
        // that was not joined would end the program.
        client.join();
        QVERIFY2(deleteAnswer.startsWith("HTTP/1.1 200 OK\r\n"), deleteAnswer.constData());
        // The DELETE succeeded during the wait, so the create answers as for any terminal that is
        // gone, instead of reporting a session that no longer exists.
        QCOMPARE(answer.status, 404);
        QCOMPARE(answer.code(), QStringLiteral("terminal_not_found"));
        QCOMPARE(answer.message(), QStringLiteral("Terminal not found"));
        QVERIFY(terminals->sessions().isEmpty());
        terminals->setLocalBackendFactory({});
    }

    void curlFromOutside()
    {
        Kit kit;
        QVERIFY(kit.started);
        // curl reads the header from this file through "@", which keeps the token out of its
        // command line.
        const QString header = kit.server.tokenHeaderFile();
        const QString base = kit.server.baseUrl();
        const auto created = LocalApiTestServer::curl(
            {"-s", "-H", "@" + header, "-X", "POST", base + "/v1/terminals"});
        QVERIFY(created.finished);
        const QString id = QJsonDocument::fromJson(created.out).object().value("id").toString();
        QVERIFY2(!id.isEmpty(), created.out.constData());
        // --data makes curl send a POST by itself, so no -X is needed here.
        const auto wrote = LocalApiTestServer::curl(
            {"-s", "-H", "@" + header, "-H", "Content-Type: application/json", "--data",
             R"j({"text":"echo from-$((2*3))curl"})j", base + "/v1/terminals/" + id + "/write"});
        QVERIFY(wrote.finished);
        QCOMPARE(QJsonDocument::fromJson(wrote.out).object().value("ok").toBool(), true);
        QString text;
        // Every poll starts from 0 and replaces `text` with all retained output, so nothing has to
        // be joined as in waitForOutput. "from-6curl" appears only once the shell has worked out
        // 2*3.
        for (int i = 0; i < 200 && !text.contains("from-6curl"); ++i) {
            const auto polled = LocalApiTestServer::curl(
                {"-s", "-H", "@" + header, base + "/v1/terminals/" + id + "/output?after=0"});
            text = QJsonDocument::fromJson(polled.out).object().value("text").toString();
            if (!text.contains("from-6curl"))
                QTest::qWait(50);
        }
        QVERIFY2(text.contains("from-6curl"), qPrintable(text));
        // The body is thrown away and -w prints the status code, so the standard output is just
        // "200".
        const auto deleted = LocalApiTestServer::curl(
            {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "@" + header, "-X", "DELETE",
             base + "/v1/terminals/" + id});
        QCOMPARE(deleted.out, QByteArray("200"));
    }
};

// The GUI-less main provides a QCoreApplication, whose event loop the sockets and timed waits
// need, without asking for a display.
QTEST_GUILESS_MAIN(TstLocalApiTerminalRoutes)
#include "tst_localapi_terminal_routes.moc"
