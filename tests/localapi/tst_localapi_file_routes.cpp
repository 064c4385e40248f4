// The file routes as a remote workspace's client meets them: tool-backed answers, the
// bounded tree walk with its query limits, and watches reported on the event list.
#include "app/ServiceCore.h"
#include "core/EventBus.h"
#include "localapi/LocalApiServer.h"
#include "localapi/LocalHttpRequest.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "support/FsToolsTestServer.h"
#include "support/LocalApiTestServer.h"
#include "support/WorkspaceFixture.h"
#include "tools/ToolRegistry.h"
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

// Sends through the fixture with one fixed last argument, 5000, so the tests agree on it. It takes
// no token, so a test that must call with a different one builds its request through raw()
// instead.
Reply send(const LocalApiTestServer &fixture, const QByteArray &method, const QByteArray &target,
           const QByteArray &body = QByteArray())
{
    return fixture.send(method, target, body, 5000);
}

using Kit = TestSupport::FsToolsTestServer;

// Reduces a tree answer to its paths, folders as well as files. Sorting makes the comparison
// independent of the order the server walked in, so expected lists must be written in sorted order
// themselves: ".gitignore" before "a.txt", and "sub" before "sub/b.txt".
QStringList entryPaths(const QJsonObject &json)
{
    QStringList paths;
    for (const QJsonValue &entry : json.value("entries").toArray())
        paths << entry.toObject().value("path").toString();
    paths.sort();
    return paths;
}

} // namespace

// Each test builds its own Kit over m_dir, so servers, grants and staged writes are not carried
// between rows; the files are the shared state, and init() rebuilds them. Qt Test pairs a slot
// with the slot of the same name ending in _data and runs it once per row, so columns and QFETCH
// calls must agree in name and type.
class TestLocalApiFileRoutes : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so the path stays the same across rows while its contents
    // are replaced.
    QTemporaryDir m_dir;
    QTemporaryDir m_outside;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

private slots:
    // Qt Test calls this before every test function and again before every data row, so a row may
    // rename, delete or overwrite files without disturbing the next one.
    void init()
    {
        QVERIFY(m_dir.isValid() && m_outside.isValid());
        // Empties the folder by removing and remaking it at the same path. Without this, files
        // such as n.txt or z.txt from an earlier row would remain and break the checks for absent
        // files and the exact tree counts.
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
        QVERIFY(WorkspaceFixture::writeFile(path("a.txt"), "alpha\n"));
        QVERIFY(WorkspaceFixture::writeFile(path("sub/b.txt"), "beta\n"));
        QVERIFY(WorkspaceFixture::writeFile(path("sub/c.txt"), "gamma\n"));
        QVERIFY(WorkspaceFixture::writeFile(path(".hidden"), "h\n"));
        // Names skip.log, which is written next but left out of the expected tree listings. The
        // tree tests count on the remaining six entries: .gitignore, .hidden, a.txt, sub,
        // sub/b.txt and sub/c.txt. A file added here means changing those lists and counts too.
        QVERIFY(WorkspaceFixture::writeFile(path(".gitignore"), "skip.log\n"));
        QVERIFY(WorkspaceFixture::writeFile(path("skip.log"), "ignored\n"));
        QVERIFY(WorkspaceFixture::writeFile(m_outside.filePath("o.txt"), "outside\n"));
    }

    // A bare literal such as "" fills a QString column, while the QByteArray columns need the
    // explicit constructor because Qt Test checks each value's type against its column.
    void listAndStat_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code"); // of a refusal
        // For a 405 row this column holds the expected error message instead, for example "Use
        // POST". For other refusals it is not looked at.
        QTest::addColumn<QString>("pathKey"); // of a 200 answer, its "path"

        QTest::newRow("list, no query lists the root")
            << QByteArray("GET") << QByteArray("/v1/files") << QByteArray() << 200 << ""
            << "";
        QTest::newRow("list, a folder")
            << QByteArray("GET") << QByteArray("/v1/files?path=sub") << QByteArray() << 200 << ""
            << "sub";
        QTest::newRow("list, an empty path reaches the tool")
            << QByteArray("GET") << QByteArray("/v1/files?path=") << QByteArray() << 200 << ""
            << "";
        // Query and body name different entries on purpose: the answer must carry "a.txt" from the
        // query, not "sub" from the body.
        QTest::newRow("stat, query path wins over the body")
            << QByteArray("POST") << QByteArray("/v1/files/stat?path=a.txt")
            << QByteArray(R"({"path":"sub"})") << 200 << ""
            << "a.txt";
        QTest::newRow("stat, body path") << QByteArray("POST") << QByteArray("/v1/files/stat")
                                         << QByteArray(R"({"path":"sub"})") << 200 << ""
                                         << "sub";
        // The query alone would be enough to find the file, yet a body that is JSON but not an
        // object is still refused, so the body is checked even when its path is not needed.
        QTest::newRow("stat, a non-object body with a query path")
            << QByteArray("POST") << QByteArray("/v1/files/stat?path=a.txt") << QByteArray("[]")
            << 400 << "invalid_json"
            << "";
        // A path of two spaces comes back as the empty root path, not as an entry named by spaces.
        QTest::newRow("stat, a blank path stats the root")
            << QByteArray("POST") << QByteArray("/v1/files/stat") << QByteArray(R"({"path":"  "})")
            << 200 << ""
            << "";
        QTest::newRow("stat, GET with no path")
            << QByteArray("GET") << QByteArray("/v1/files/stat") << QByteArray() << 200 << ""
            << "";
        // Unlike stat, read has no default of the root: an object without a path is refused with
        // missing_field.
        QTest::newRow("read, empty body reaches the tool")
            << QByteArray("POST") << QByteArray("/v1/files/read") << QByteArray("{}") << 400
            << "missing_field"
            << "";
        QTest::newRow("read, GET") << QByteArray("GET") << QByteArray("/v1/files/read")
                                   << QByteArray() << 405 << "method_not_allowed"
                                   << "Use POST";
        QTest::newRow("stat, DELETE") << QByteArray("DELETE") << QByteArray("/v1/files/stat")
                                      << QByteArray() << 405 << "method_not_allowed"
                                      << "Use GET or POST";
    }

    void listAndStat()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, pathKey);
        Kit kit(m_dir.path());
        QVERIFY(kit.opened && kit.started);
        const Reply reply = send(kit.server, method, target, body);
        QCOMPARE(reply.status, status);
        // Here the message is compared, since it tells the client which methods the route takes;
        // the code column of these rows is not checked.
        if (status == 405) {
            QCOMPARE(reply.message(), pathKey);
            return;
        }
        // A refusal is checked by its code and the test ends there, because the "path" compared
        // below belongs to a 200 answer.
        if (status != 200) {
            QCOMPARE(reply.code(), code);
            return;
        }
        QCOMPARE(reply.json.value("path").toString(), pathKey);
    }

    // The absent and present columns check the disk after the call, so a route that answers 200
    // without doing its work fails. An empty string skips that check. Rename, for example, expects
    // a.txt gone and z.txt there.
    void toolRoutes_data()
    {
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("absent"); // relative paths after the call
        QTest::addColumn<QString>("present");

        QTest::newRow("read") << QByteArray("/v1/files/read") << QByteArray(R"({"path":"a.txt"})")
                              << 200 << ""
                              << ""
                              << "a.txt";
        QTest::newRow("write") << QByteArray("/v1/files/write")
                               << QByteArray(R"({"path":"n.txt","content":"new\n"})") << 200 << ""
                               << ""
                               << "n.txt";
        // The path stands in the absent column because a staged write must not reach the disk;
        // toolRoutes() uses the same column to look the file up among the pending writes.
        QTest::newRow("write, apply false stages it")
            << QByteArray("/v1/files/write")
            << QByteArray(R"({"path":"s.txt","content":"x","apply":false})") << 200 << ""
            << "s.txt"
            << "";
        QTest::newRow("create") << QByteArray("/v1/files/create")
                                << QByteArray(R"({"path":"made.txt"})") << 200 << ""
                                << ""
                                << "made.txt";
        // Both levels are new, so the route has to create the parent d before e.
        QTest::newRow("mkdir") << QByteArray("/v1/files/mkdir") << QByteArray(R"({"path":"d/e"})")
                               << 200 << ""
                               << ""
                               << "d/e";
        QTest::newRow("rename") << QByteArray("/v1/files/rename")
                                << QByteArray(R"({"path":"a.txt","to":"z.txt"})") << 200 << ""
                                << "a.txt"
                                << "z.txt";
        // The source is listed as present: a refused rename must leave a.txt where it was.
        QTest::newRow("rename, no target")
            << QByteArray("/v1/files/rename") << QByteArray(R"({"path":"a.txt"})") << 400
            << "invalid_input"
            << ""
            << "a.txt";
        QTest::newRow("copy") << QByteArray("/v1/files/copy")
                              << QByteArray(R"({"path":"a.txt","dest":"sub/a.txt"})") << 200 << ""
                              << ""
                              << "sub/a.txt";
        QTest::newRow("move") << QByteArray("/v1/files/move")
                              << QByteArray(R"({"path":"sub/b.txt","to":"b.txt"})") << 200 << ""
                              << "sub/b.txt"
                              << "b.txt";
        QTest::newRow("delete") << QByteArray("/v1/files/delete")
                                << QByteArray(R"({"path":"sub/c.txt","permanent":true})") << 200
                                << ""
                                << "sub/c.txt"
                                << "";
        // These routes answer 400 for a path that climbs out, whereas the tree route answers 403
        // with the same code.
        QTest::newRow("outside the workspace")
            << QByteArray("/v1/files/read") << QByteArray(R"({"path":"../x"})") << 400
            << "path_outside_workspace"
            << ""
            << "";
        QTest::newRow("not an object")
            << QByteArray("/v1/files/write") << QByteArray("[1]") << 400 << "invalid_json"
            << ""
            << "";
    }

    void toolRoutes()
    {
        QFETCH(QByteArray, route);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, absent);
        QFETCH(QString, present);
        Kit kit(m_dir.path());
        QVERIFY(kit.opened && kit.started);
        // Write and delete are granted up front so that the rows test the file operations and not
        // the permission gate. Without a grant a write is refused with 403, as
        // reservedKeysOpenNoGate() shows.
        QVERIFY(kit.server.permissions()->grant("fs.write", "session"));
        QVERIFY(kit.server.permissions()->grant("fs.delete", "session"));
        // Staging is recognised from the exact bytes of the body, so a row that wants it must
        // write "apply":false without a space after the colon.
        const bool staging = body.contains("\"apply\":false");
        // Staging happens only while automatic apply is off.
        PrefRuntime::settings()->setAgentAutoApplyWrites(!staging);
        const Reply reply = send(kit.server, "POST", route, body);
        // Restored before the first comparison, because a failing QCOMPARE returns from the
        // function at once and would leave automatic apply off.
        PrefRuntime::settings()->setAgentAutoApplyWrites(true);
        QCOMPARE(reply.status, status);
        if (status != 200)
            QCOMPARE(reply.code(), code);
        else
            QVERIFY(!reply.json.isEmpty());
        if (!absent.isEmpty())
            QVERIFY(!QFileInfo::exists(path(absent)));
        if (!present.isEmpty())
            QVERIFY(QFileInfo::exists(path(present)));
        // A staged write has to show in two places: the answer says so, and the pending list holds
        // the file under its absolute path.
        if (staging) {
            QCOMPARE(reply.json.value("staged").toBool(), true);
            QVERIFY(kit.pending.has(path(absent)));
        }
        if (route.endsWith("/read") && status == 200)
            QVERIFY(reply.json.value("content").toString().contains("alpha"));
    }

    // A trailing "/" names a folder: a file of that name is refused on every route and by
    // every tool, on its own server and as a desktop window's folder on a host, and the
    // file stays as it was.
    void trailingSlashNamesAFolder_data()
    {
        QTest::addColumn<bool>("hostMode");
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<QByteArray>("body");
        // Each entry is a call name and its body. The name picks the route below and labels the
        // row; the 14 calls run in both modes, which gives 28 rows.
        const QList<QPair<const char *, QByteArray>> calls{
            {"read", R"({"path":"a.txt/"})"},
            {"stat", R"({"path":"a.txt/"})"},
            {"write", R"({"path":"a.txt/","content":"over\n","apply":true})"},
            {"create", R"({"path":"a.txt/"})"},
            {"delete", R"({"path":"a.txt/","permanent":true})"},
            {"rename", R"({"path":"a.txt/","to":"z.txt"})"},
            {"move", R"({"path":"a.txt/","to":"sub/z.txt"})"},
            {"copy", R"({"path":"a.txt/","dest":"sub/z.txt"})"},
            {"move onto it", R"({"path":"sub/b.txt","to":"a.txt/"})"},
            {"list", QByteArray()},
            {"fs.read_range", R"({"name":"fs.read_range","input":{"path":"a.txt/","unit":"line","start":1,"end":1}})"},
            {"fs.replace_text", R"({"name":"fs.replace_text","input":{"path":"a.txt/","old_text":"alpha","new_text":"x"}})"},
            {"fs.write_atomic", R"({"name":"fs.write_atomic","input":{"path":"a.txt/","content":"x"}})"},
            {"fs.delete", R"({"name":"fs.delete","input":{"path":"a.txt/","permanent":true}})"},
        };
        // The same calls run against a server that owns the folder and against a host that opens
        // it on request, since the refusal must be the same either way.
        for (const bool host : {false, true}) {
            for (const auto &[name, body] : calls) {
                const QByteArray call(name);
                // By default the call name is the last part of the route, so "read" becomes
                // /v1/files/read. The three cases below replace it: "move onto it" shares the move
                // route, "list" carries its path in the query, and names starting with "fs." go
                // through the tool route.
                QByteArray route = "/v1/files/" + call;
                if (call == "move onto it")
                    route = "/v1/files/move";
                else if (call == "list")
                    route = "/v1/files?path=a.txt/";
                else if (call.startsWith("fs."))
                    route = "/v1/tools/invoke";
                QTest::addRow("%s, %s", host ? "host" : "serve", name) << host << route << body;
            }
        }
    }

    void trailingSlashNamesAFolder()
    {
        QFETCH(bool, hostMode);
        QFETCH(QByteArray, route);
        QFETCH(QByteArray, body);
        // In host mode the server starts with no folder, since the project is opened later by a
        // request; that is why kit.opened is checked only in the other mode.
        Kit kit(hostMode ? QString() : m_dir.path());
        QVERIFY(kit.started);
        // Granted first, so that a missing permission does not answer in place of the expected
        // not_a_directory.
        for (const char *tool : {"fs.read", "fs.write", "fs.delete"})
            QVERIFY(kit.server.permissions()->grant(tool, "session"));
        QString token = kit.server.token();
        // The mode is set before the project is opened. The open call answers with a workspace
        // token, and the call under test must use that one, not the server's own, to reach the
        // opened folder.
        if (hostMode) {
            kit.server.core()->setRuntimeMode("host");
            const QJsonObject ask{{"path", m_dir.path()}, {"own_workspace", true}};
            const Reply opened = send(kit.server, "POST", "/v1/projects/open",
                                      QJsonDocument(ask).toJson(QJsonDocument::Compact));
            QCOMPARE(opened.status, 200);
            token = opened.json.value("workspace_token").toString();
            // If both tokens were equal, the host rows would not show that a separate workspace
            // token is accepted.
            QVERIFY(!token.isEmpty() && token != kit.server.token());
        } else {
            QVERIFY(kit.opened);
        }
        // Only the list call has an empty body, so the body alone decides between GET and POST.
        const QByteArray method = body.isEmpty() ? "GET" : "POST";
        // Written by hand because send() cannot carry the workspace token. Content-Length has to
        // be the body's size in bytes, and the blank line before the body ends the headers.
        const QByteArray answer = kit.server.raw(method + ' ' + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                     "Authorization: Bearer " + token.toUtf8()
                                                     + "\r\nContent-Length: " + QByteArray::number(body.size())
                                                     + "\r\n\r\n" + body).bytes;
        // Skips the four bytes of the blank line to reach the JSON. If no blank line is found,
        // indexOf gives -1 and the rest does not parse; the object is then empty, the code is
        // empty, and the check below fails and prints the whole answer.
        const QJsonObject json = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
        const QJsonObject error = json.value("error").toObject();
        // A tool's refusal travels as its result; a route's as an error answer.
        const QString code = error.isEmpty() ? json.value("error_code").toString() : error.value("code").toString();
        QVERIFY2(code == QLatin1String("not_a_directory"), answer.constData());
        // a.txt holds "alpha", so this catches a refusal that still carries the file's text.
        QVERIFY2(!answer.contains("alpha"), answer.constData());
        QFile file(path("a.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("alpha\n"));
        // Covers the targets of the rename, move and copy rows: a refused call must not leave a
        // half-done result behind.
        QVERIFY(!QFileInfo::exists(path("z.txt")) && !QFileInfo::exists(path("sub/z.txt")));
        // The source of "move onto it" must survive, since its target was refused.
        QVERIFY(QFileInfo::exists(path("sub/b.txt")));
        // A refused write must not be staged either, or it could still be applied later.
        QVERIFY(!kit.pending.has(path("a.txt")));
    }

    // The user's own token makes the call the user's: while the agent's writes wait for
    // review, a write asked to apply goes to disk at once; one asked to stage is staged.
    void userCallsWriteWhileReviewing_data()
    {
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("written");
        QTest::newRow("files/write, apply")
            << QByteArray("/v1/files/write") << QByteArray(R"({"path":"u.txt","content":"x","apply":true})")
            << true;
        QTest::newRow("tools/invoke fs.write, apply")
            << QByteArray("/v1/tools/invoke")
            << QByteArray(R"({"name":"fs.write","input":{"path":"u.txt","content":"x","apply":true}})")
            << true;
        QTest::newRow("files/write, apply false")
            << QByteArray("/v1/files/write") << QByteArray(R"({"path":"u.txt","content":"x","apply":false})")
            << false;
    }

    void userCallsWriteWhileReviewing()
    {
        QFETCH(QByteArray, route);
        QFETCH(QByteArray, body);
        QFETCH(bool, written);
        Kit kit(m_dir.path());
        QVERIFY(kit.opened && kit.started);
        QVERIFY(kit.server.permissions()->grant("fs.write", "session"));
        // Turned off for every row, so that the row's own "apply" value is what separates a write
        // to disk from a staged one.
        PrefRuntime::settings()->setAgentAutoApplyWrites(false);
        const Reply reply = send(kit.server, "POST", route, body);
        PrefRuntime::settings()->setAgentAutoApplyWrites(true);
        QCOMPARE(reply.status, 200);
        // Together with the next check this demands exactly one outcome: the file is on disk and
        // not pending, or pending and not on disk.
        QCOMPARE(QFileInfo::exists(path("u.txt")), written);
        QCOMPARE(kit.pending.has(path("u.txt")), !written);
        QFile::remove(path("u.txt"));
    }

    // Keys only the host's own pipeline may set open no gate when a client sends them.
    void reservedKeysOpenNoGate()
    {
        Kit kit(m_dir.path());
        QVERIFY(kit.opened && kit.started);
        // No grant is given here, so the reserved key is the only thing in the request that could
        // let the write through. The expected answer is the same refusal an ordinary ungranted
        // write would meet.
        const Reply reply = send(kit.server, "POST", "/v1/files/write",
                                 R"({"path":"r.txt","content":"x","_host_user_approved":true})");
        QCOMPARE(reply.status, 403);
        QCOMPARE(reply.code(), QStringLiteral("permission_requires_ask"));
        QVERIFY(!QFileInfo::exists(path("r.txt")));
        // Looks under both the absolute and the relative name, so a staged entry is found
        // whichever way it was keyed.
        QVERIFY(!kit.pending.has(path("r.txt")) && !kit.pending.has("r.txt"));
    }

    void treeChecksReadPermission()
    {
        Kit kit(m_dir.path());
        QVERIFY(kit.opened);
        // Replaces the server's permission check with one that sets nothing but a reason. The tree
        // route must consult it before answering, and turn the refusal into a 403.
        kit.server.setPermissionCheck([](const QString &) {
            PermissionCheck check;
            check.reason = QStringLiteral("denied");
            return check;
        });
        const Reply reply = send(kit.server, "GET", "/v1/files/tree");
        QCOMPARE(reply.status, 403);
        QCOMPARE(reply.code(), QStringLiteral("permission_denied"));
    }

    // The open column decides whether the Kit gets a folder, which lets a row put the same route
    // to a server with no workspace.
    void watch_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");

        QTest::newRow("{} watches the root")
            << true << QByteArray("/v1/files/watch") << QByteArray("{}") << 200 << "";
        QTest::newRow("a folder") << true << QByteArray("/v1/files/watch")
                                  << QByteArray(R"({"path":"sub"})") << 200 << "";
        // The request is wrong in two ways, and the 409 shows which is tested first: with a
        // workspace open, the same body gets 400 invalid_json in the next row.
        QTest::newRow("no workspace comes before the body")
            << false << QByteArray("/v1/files/watch") << QByteArray("{broken") << 409
            << "workspace_required";
        QTest::newRow("broken body") << true << QByteArray("/v1/files/watch")
                                     << QByteArray("{broken") << 400 << "invalid_json";
        QTest::newRow("outside") << true << QByteArray("/v1/files/watch")
                                 << QByteArray(R"({"path":"../x"})") << 400
                                 << "path_outside_workspace";
        // Dropping all watches succeeds with nothing open, so a client can call it while cleaning
        // up without knowing the state.
        QTest::newRow("unwatch-all with no workspace")
            << false << QByteArray("/v1/files/unwatch-all") << QByteArray() << 200 << "";
    }

    void watch()
    {
        QFETCH(bool, open);
        QFETCH(QByteArray, route);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        Kit kit(open ? m_dir.path() : QString());
        // Checks both directions: a Kit given an empty path must really have no workspace, or the
        // 409 row would test something else.
        QVERIFY(kit.started && kit.opened == open);
        const Reply reply = send(kit.server, "POST", route, body);
        QCOMPARE(reply.status, status);
        if (status != 200) {
            QCOMPARE(reply.code(), code);
            return;
        }
        QCOMPARE(reply.json.value("ok").toBool(), true);
        if (route.endsWith("/watch")) {
            // QJsonObject returns its keys sorted, so comparing with a sorted list proves that
            // there are no others.
            QCOMPARE(reply.json.keys(), (QStringList {"ok", "path"}));
            // The watched path is reported relative to the workspace, not as a place on the host's
            // disk.
            QVERIFY(!reply.json.value("path").toString().startsWith('/'));
        }
    }

    // A change under a watched folder comes back on the event list.
    void watchReportsChanges()
    {
        Kit kit(m_dir.path());
        QVERIFY(kit.opened && kit.started);
        // The watch must be in place before the file is written, since the test waits for the
        // event that this write causes.
        QCOMPARE(send(kit.server, "POST", "/v1/files/watch", R"({"path":"sub"})").status, 200);
        QVERIFY(WorkspaceFixture::writeFile(path("sub/new.txt"), "fresh\n"));
        // Asks for the list from the start on each try, so an event that arrived between two tries
        // is still found. The type alone is compared, not the path that changed.
        const auto changed = [&] {
            const Reply reply = send(kit.server, "GET", "/v1/events?after=0&limit=500");
            for (const QJsonValue &event : reply.json.value("events").toArray()) {
                if (event.toObject().value("type").toString()
                    == QLatin1String("workspace.fs_changed"))
                    return true;
            }
            return false;
        };
        // File system notices arrive some time after the write, so the check is repeated for up to
        // ten seconds and passes as soon as the event appears.
        QTRY_VERIFY_WITH_TIMEOUT(changed(), 10000);
    }

    // An outside client writes through the route and reads the same text back.
    void curlWriteThenRead()
    {
        Kit kit(m_dir.path());
        QVERIFY(kit.opened && kit.started);
        QVERIFY(kit.server.permissions()->grant("fs.write", "session"));
        const QString text = QStringLiteral("curl wrote this\nline two\n");
        const QJsonObject writeBody {{"path", "curl.txt"}, {"content", text}};
        // The '@' makes curl read the token header from a file, which keeps the token off the
        // command line. Passing --data makes the request a POST, and the line breaks of the text
        // travel escaped inside the JSON.
        const auto post = [&](const QString &route, const QJsonObject &body) {
            return LocalApiTestServer::curl(
                {"-s", "-H", '@' + kit.server.tokenHeaderFile(), "-H",
                 "Content-Type: application/json", "--data",
                 QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
                 kit.server.baseUrl() + route});
        };
        const auto wrote = post("/v1/files/write", writeBody);
        // Exit code 0 only says that the transfer finished, because curl does not treat an HTTP
        // error as a failure unless told to. The text read back at the end is what proves the
        // write.
        QVERIFY2(wrote.finished && wrote.exitCode == 0, wrote.err.constData());
        const auto read = post("/v1/files/read", QJsonObject {{"path", "curl.txt"}});
        QVERIFY2(read.finished && read.exitCode == 0, read.err.constData());
        QCOMPARE(QJsonDocument::fromJson(read.out).object().value("content").toString(), text);
    }

    // The answer, written without a document, is the compact text of one: names that need
    // escapes and characters past ASCII included, and trees large enough to be written in
    // several runs.
    void treeTextAsItsDocument_data()
    {
        QTest::addColumn<int>("extra"); // files added in folders of 100
        QTest::newRow("a few entries") << 0;
        QTest::newRow("entries written in several runs") << 4600;
    }
    void treeTextAsItsDocument()
    {
        QFETCH(int, extra);
        // One name gathers the hard cases: a two-byte character, quotes, a backslash and an emoji
        // outside the basic plane; the next file adds a tab, which JSON must escape. Windows file
        // systems do not accept such names.
        QVERIFY(WorkspaceFixture::writeFile(path("caf\u00e9 \"q\" \\ \U0001F600.txt"), "x\n"));
        QVERIFY(WorkspaceFixture::writeFile(path("sub/tab\there.txt"), "12345\n"));
        // Spreads the files over folders of 100 and varies their size from 0 to 6 bytes. File 997
        // becomes many9/é"997".txt with 3 bytes, file 998 becomes many9/f998.txt with 4. With 4600
        // files, five get the name that needs escapes: 0, 997, 1994, 2991 and 3988.
        for (int i = 0; i < extra; ++i) {
            const QString name = i % 997 == 0 ? QStringLiteral("many%1/\u00e9\"%2\".txt")
                                              : QStringLiteral("many%1/f%2.txt");
            QVERIFY(WorkspaceFixture::writeFile(path(name.arg(i / 100).arg(i)),
                                                QByteArray(i % 7, 'x')));
        }
        Kit kit(m_dir.path());
        QVERIFY(kit.opened && kit.started);
        // Hands the request straight to the server object, so the exact bytes of the answer can be
        // compared. The host and authorization headers and the request id have to be filled in by
        // hand.
        LocalHttpRequest request;
        request.method = QStringLiteral("GET");
        request.path = QStringLiteral("/v1/files/tree");
        request.headers.insert(QStringLiteral("host"), "127.0.0.1");
        request.headers.insert(QStringLiteral("authorization"), "Bearer " + kit.server.token().toUtf8());
        request.requestId = QStringLiteral("tree-1");
        const QByteArray answer = kit.server.server()->handleRequest(request);
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        QVERIFY(headEnd > 0);
        const QByteArray body = answer.mid(headEnd + 4);
        const QJsonDocument document = QJsonDocument::fromJson(body);
        QVERIFY(document.isObject());
        // Parsing and writing again gives Qt's own form: keys sorted, no spaces, its choice of
        // escapes. The bytes match only if the server's text follows the same rules, so a field
        // added to the answer must go in at its sorted place.
        QCOMPARE(body, document.toJson(QJsonDocument::Compact));
        // Covers the headers as well: status line, content type, length and request id must be
        // those of an ordinary response around the same body.
        QCOMPARE(answer, LocalApiServer::buildResponse(200, "OK", "application/json", body, "tree-1"));
        // The 8 are the six entries from init() plus the two odd names above. Then come the added
        // files and their folders, rounded up: 4600 files make (4600 + 99) / 100 = 46 folders,
        // 4654 in all, while 0 files add no folder and leave 8.
        QCOMPARE(document.object().value("count").toInt(), 8 + extra + (extra + 99) / 100);
        QVERIFY(entryPaths(document.object()).contains(QStringLiteral("caf\u00e9 \"q\" \\ \U0001F600.txt")));
    }

    void tree_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("paths"); // empty: only the count is checked
        QTest::addColumn<int>("count");

        // Both lists are in the order entryPaths() sorts to, and neither has skip.log, which
        // .gitignore names. The second is the first without the two dot files.
        const QStringList all {".gitignore", ".hidden", "a.txt", "sub", "sub/b.txt", "sub/c.txt"};
        const QStringList shown {"a.txt", "sub", "sub/b.txt", "sub/c.txt"};
        QTest::newRow("path .") << QByteArray("?path=.") << 200 << "" << all << 6;
        QTest::newRow("empty path") << QByteArray("?path=") << 200 << "" << all << 6;
        QTest::newRow("no query") << QByteArray() << 200 << "" << all << 6;
        // Paths are relative to the folder asked for: "b.txt", not "sub/b.txt".
        QTest::newRow("a folder") << QByteArray("?path=sub") << 200 << ""
                                  << QStringList {"b.txt", "c.txt"} << 2;
        // Only the value 0 is shown to switch hidden entries off; the word false leaves them in,
        // so a client has to send 0.
        QTest::newRow("include_hidden=false keeps dot files")
            << QByteArray("?include_hidden=false") << 200 << "" << all << 6;
        QTest::newRow("include_hidden=0 drops them")
            << QByteArray("?include_hidden=0") << 200 << "" << shown << 4;
        // A file and a missing name get the same 404 and code, so the client cannot tell them
        // apart from this answer.
        QTest::newRow("a file") << QByteArray("?path=a.txt") << 404 << "not_a_directory"
                                << QStringList() << 0;
        QTest::newRow("missing") << QByteArray("?path=nope") << 404 << "not_a_directory"
                                 << QStringList() << 0;
        QTest::newRow("climbs out")
            << QByteArray("?path=../x") << 403 << "path_outside_workspace" << QStringList() << 0;
        // One file at most; the folders met before it may be listed too.
        for (const char *limit : {"0", "-5", "abc"}) {
            // A limit of zero, below zero or not a number is neither refused nor read as
            // unlimited. The count of -1 makes tree() count files instead of entries.
            QTest::addRow("max_files=%s", limit)
                << QByteArray("?max_files=") + limit << 200 << "" << QStringList() << -1;
        }
        // Limits that are too large are accepted rather than refused, and the small tree still
        // comes back whole.
        QTest::newRow("max_files above the cap")
            << QByteArray("?max_files=99999&max_dirs=100000") << 200 << "" << all << 6;
    }

    void tree()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QStringList, paths);
        QFETCH(int, count);
        Kit kit(m_dir.path());
        QVERIFY(kit.opened && kit.started);
        const Reply reply = send(kit.server, "GET", "/v1/files/tree" + query);
        QCOMPARE(reply.status, status);
        if (status != 200) {
            QCOMPARE(reply.code(), code);
            return;
        }
        QCOMPARE(reply.json.keys(), (QStringList {"count", "entries", "ok", "root"}));
        // The count must describe the list actually sent, also when a limit has cut it short.
        QCOMPARE(reply.json.value("count").toInt(), reply.json.value("entries").toArray().size());
        if (count >= 0) {
            QCOMPARE(reply.json.value("count").toInt(), count);
        } else {
            // Folders are left out of the sum, because how many are listed before the one file
            // depends on the order of the walk.
            int files = 0;
            for (const QJsonValue &entry : reply.json.value("entries").toArray())
                files += entry.toObject().value("is_file").toBool() ? 1 : 0;
            QCOMPARE(files, 1);
        }
        if (!paths.isEmpty())
            QCOMPARE(entryPaths(reply.json), paths);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLocalApiFileRoutes)
#include "tst_localapi_file_routes.moc"
