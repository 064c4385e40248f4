/*
 * Drives the routes that open, report and close a workspace on a running Local API server, and
 * checks their status codes, error objects and effect on the server's state. Most requests go
 * through send(), which writes the HTTP text by hand and parses the answer into a Reply; errorOf()
 * then picks out the error part. What a reply claims is also checked against the fixture's
 * workspace and event bus. The last test goes through curl and jq instead, so jq must be installed
 * where the tests run.
 */
#include "core/EventBus.h"
#include "support/LocalApiTestServer.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::LocalApiTestServer;

namespace {

// An answer that cannot be read leaves status 0 and an empty object, so the test's status check
// fails.
struct Reply
{
    int status = 0;
    QJsonObject json;
};

// Sends one request and waits for its answer. The request id is fixed to "rid", which
// openRefused() looks for in the error object.
Reply send(const LocalApiTestServer &fixture, const QByteArray &method, const QByteArray &path,
           const QByteArray &body = QByteArray())
{
    QByteArray bytes = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                       + fixture.token().toUtf8() + "\r\nX-Request-Id: rid\r\n";
    // A POST states its length even when the body is empty, as for close, which then sends 0.
    if (method == "POST")
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // The headers so far end in one line break; the one added here makes the blank line that ends
    // them.
    const QByteArray answer = fixture.raw(bytes + "\r\n" + body).bytes;
    Reply reply;
    // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 400 Bad Request" gives 400.
    reply.status = answer.mid(9, 3).toInt();
    // The body starts after the 4 bytes of the first blank line.
    reply.json = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
    return reply;
}

QJsonObject errorOf(const Reply &reply)
{
    return reply.json.value("error").toObject();
}

QByteArray jsonBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Used to show that something was announced once and not again.
int countOf(EventBus *bus, const QString &type)
{
    int count = 0;
    for (const BusEvent &event : bus->eventsAfter(0, EventBus::kRetention))
        count += event.type == type ? 1 : 0;
    return count;
}

} // namespace

class TestLocalApiProjectRoutes : public QObject
{
    Q_OBJECT

private slots:
    void openRefused_data()
    {
        QTest::addColumn<QString>("body"); // A and B stand for two real folders, M for a missing one
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty object") << "{}" << "invalid_path" << "Workspace path is required";
        QTest::newRow("blank path") << R"({"path":"  "})" << "invalid_path"
                                    << "Workspace path is required";
        // A number is not turned into text; it counts as no path, like the blank one above.
        QTest::newRow("path not a string") << R"({"path":5})" << "invalid_path"
                                           << "Workspace path is required";
        QTest::newRow("path and uri disagree")
            << R"({"path":"A","uri":"URI_B"})" << "conflicting_workspace_identity"
            << "uri and path refer to different workspaces";
        QTest::newRow("missing folder") << R"({"path":"M"})" << "workspace_not_found"
                                        << "Path must be an existing directory";
        // The path exists, but it is no directory, so it gets the same code as a missing one.
        QTest::newRow("a file, not a folder") << R"({"path":"A/file.txt"})" << "workspace_not_found"
                                              << "Path must be an existing directory";
        // A uri without a path is enough to get past the "path is required" check.
        QTest::newRow("ssh uri") << R"({"uri":"ssh+dev:///srv"})" << "tunnel_required"
                                 << "Remote SSH workspaces require an open tunnel and host connection token";
        QTest::newRow("array body") << "[]" << "invalid_json" << "Request body must be a JSON object";
        QTest::newRow("empty body") << "" << "invalid_json" << "Request body must be a JSON object";
    }

    void openRefused()
    {
        QFETCH(QString, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QTemporaryDir a;
        QTemporaryDir b;
        QVERIFY(a.isValid() && b.isValid());
        QFile file(a.filePath("file.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        body.replace("URI_B", WorkspaceHandle::fromLocalPath(b.path()).uri());
        // The pattern is an opening quote and a capital A, so "A" becomes the first folder and
        // "A/file.txt" the file inside it, while the key "path" stays as it is.
        body.replace("\"A", "\"" + a.path());
        // This name is never created, so the path lies in a real folder but leads nowhere.
        body.replace("\"M\"", "\"" + a.filePath("missing") + "\"");

        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const Reply reply = send(fixture, "POST", "/v1/projects/open", body.toUtf8());
        QCOMPARE(reply.status, 400);
        QCOMPARE(errorOf(reply).value("code").toString(), code);
        QCOMPARE(errorOf(reply).value("message").toString(), message);
        QCOMPARE(errorOf(reply).value("request_id").toString(), QStringLiteral("rid"));
        // A refused open must leave no workspace open behind it.
        QVERIFY(!fixture.workspace()->isOpen());
    }

    void openCurrentClose()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The temporary path may run through a symbolic link, and the server reports the root with
        // links resolved, so the expected value is resolved too.
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());

        const Reply before = send(fixture, "GET", "/v1/projects/current");
        QCOMPARE(before.status, 200);
        // The default of true makes a reply without "open" fail here; with the usual default of
        // false it would pass unnoticed.
        QCOMPARE(before.json.value("open").toBool(true), false);

        // Path and URI naming the same folder agree.
        const Reply opened = send(fixture, "POST", "/v1/projects/open",
                                  jsonBody({{"path", dir.path()},
                                            {"uri", WorkspaceHandle::fromLocalPath(dir.path()).uri()}}));
        QCOMPARE(opened.status, 200);
        // keys() is sorted, so this fixes the full set of fields in alphabetical order.
        QCOMPARE(opened.json.keys(), QStringList({"authority", "capabilities", "open", "root",
                                                  "scheme", "uri"}));
        QCOMPARE(opened.json.value("open").toBool(), true);
        QCOMPARE(opened.json.value("scheme").toString(), QStringLiteral("local"));
        QCOMPARE(opened.json.value("root").toString(), root);
        QCOMPARE(fixture.workspace()->isOpen(), true);

        const Reply current = send(fixture, "GET", "/v1/projects/current");
        QCOMPARE(current.status, 200);
        QCOMPARE(current.json, opened.json);

        const Reply closed = send(fixture, "POST", "/v1/projects/close");
        QCOMPARE(closed.status, 200);
        QCOMPARE(closed.json.value("open").toBool(true), false);
        // Closing with nothing open is no error. The count below stays at 1 because the second
        // close announces no event.
        const Reply again = send(fixture, "POST", "/v1/projects/close");
        QCOMPARE(again.status, 200);
        QCOMPARE(again.json.value("open").toBool(true), false);
        QCOMPARE(countOf(fixture.bus(), QStringLiteral("workspace.closed")), 1);
        QCOMPARE(send(fixture, "GET", "/v1/projects/current").json.value("open").toBool(true), false);
    }

    // Each route takes one method, and the message has to name the right one.
    void wrongMethods_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("GET open") << QByteArray("GET") << QByteArray("/v1/projects/open") << "Use POST";
        QTest::newRow("POST current") << QByteArray("POST") << QByteArray("/v1/projects/current")
                                      << "Use GET";
        QTest::newRow("GET close") << QByteArray("GET") << QByteArray("/v1/projects/close") << "Use POST";
    }

    void wrongMethods()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QString, message);
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const Reply reply = send(fixture, method, path, "{}");
        QCOMPARE(reply.status, 405);
        QCOMPARE(errorOf(reply).value("code").toString(), QStringLiteral("method_not_allowed"));
        QCOMPARE(errorOf(reply).value("message").toString(), message);
    }

    void curlOpen()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        // The '@' makes curl read the header from a file, which keeps the token off the command
        // line. With --data curl sends a POST without being told to.
        const auto post = LocalApiTestServer::curl(
            {"-s", "-H", '@' + fixture.tokenHeaderFile(), "-H", "Content-Type: application/json",
             "--data", QString::fromUtf8(jsonBody({{"path", dir.path()}})),
             fixture.baseUrl() + "/v1/projects/open"});
        // Without its fail option curl exits with 0 even for an HTTP error, so this shows only
        // that the transfer worked; jq judges the reply.
        QVERIFY2(post.finished && post.exitCode == 0, post.err.constData());

        QProcess jq;
        // With -e the exit code follows the result: false or null gives 1, so a reply without
        // "open" fails the check at the end.
        jq.start("jq", {"-e", R"(.open and .scheme=="local")"});
        QVERIFY(jq.waitForStarted(5000));
        jq.write(post.out);
        // Tells jq that its input has ended; otherwise it would go on waiting for more and the
        // wait below would time out.
        jq.closeWriteChannel();
        QVERIFY(jq.waitForFinished(10000));
        QVERIFY2(jq.exitCode() == 0, post.out.constData());
    }
};

QTEST_GUILESS_MAIN(TestLocalApiProjectRoutes)
#include "tst_localapi_project_routes.moc"
