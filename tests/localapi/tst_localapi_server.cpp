#include "core/AppLog.h"
#include "localapi/LocalApiServer.h"
#include "remote/LocalApiClient.h"
#include "support/LocalApiTestServer.h"
#include "workspace/WorkspaceCapabilities.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

using TestSupport::LocalApiTestServer;

namespace {

QByteArray headOf(const QByteArray &response)
{
    return response.left(response.indexOf("\r\n\r\n") + 4);
}

QJsonObject errorOf(const QByteArray &response)
{
    return QJsonDocument::fromJson(response.mid(response.indexOf("\r\n\r\n") + 4))
        .object()
        .value(QStringLiteral("error"))
        .toObject();
}

QByteArray statusLine(const QByteArray &response)
{
    return response.left(response.indexOf("\r\n"));
}

// One request with the token, and whatever else is given.
QByteArray request(const QByteArray &method, const QByteArray &target, const QString &token,
                   const QByteArray &extra = QByteArray(), const QByteArray &body = QByteArray())
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty())
        out += "Authorization: Bearer " + token.toUtf8() + "\r\n";
    out += extra;
    if (!body.isEmpty() || method == "POST")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

bool hasIpv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

QByteArray readTokenFile()
{
    QFile file(LocalApiServer::tokenFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

PermissionCheck verdict(bool allowed, const QString &reason)
{
    PermissionCheck check;
    check.allowed = allowed;
    check.reason = reason;
    return check;
}

} // namespace

// Outside host mode the refusal names the user's own token, not a host's, and no path of
// this machine.
static QString userTokenRefusal()
{
    return QStringLiteral("The Local API token is required (Authorization: Bearer, from the "
                          "localapi.token file of the Vorlix data folder).");
}

class TestLocalApiServer : public QObject
{
    Q_OBJECT

private slots:
    void start_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("listenHost");
        QTest::newRow("LOCALHOST") << "LOCALHOST" << true << "127.0.0.1";
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true << "127.0.0.1";
        QTest::newRow("::1") << "::1" << true << "::1";
        QTest::newRow("wildcard") << "0.0.0.0" << false << "";
        QTest::newRow("127.0.0.2") << "127.0.0.2" << false << "";
        QTest::newRow("name") << "example.com" << false << "";
    }

    void start()
    {
        QFETCH(QString, host);
        QFETCH(bool, ok);
        QFETCH(QString, listenHost);
        if (host == QStringLiteral("::1") && !hasIpv6Loopback())
            QSKIP("no ::1 here");
        LocalApiTestServer fixture;
        LocalApiServer *server = fixture.server();
        QSignalSpy listening(server, &LocalApiServer::listeningChanged);
        QSignalSpy failed(server, &LocalApiServer::failed);
        QCOMPARE(server->start(host, 0), ok);
        QCOMPARE(server->isListening(), ok);
        if (ok) {
            QCOMPARE(server->host(), listenHost);
            QVERIFY(server->port() > 0);
            QCOMPARE(listening.size(), 1);
            QCOMPARE(listening.at(0).at(0).toBool(), true);
            QVERIFY(server->lastError().isEmpty());
            QTcpSocket probe;
            probe.connectToHost(QHostAddress(listenHost), server->port());
            QTRY_COMPARE(probe.state(), QAbstractSocket::ConnectedState);
        } else {
            QCOMPARE(server->lastError(),
                     QStringLiteral("Local API may only bind to localhost in v0."));
            QCOMPARE(listening.size(), 0);
            QCOMPARE(failed.size(), 1);
        }
    }

    void takenPort()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        QTcpServer again;
        QVERIFY(!again.listen(QHostAddress::LocalHost, holder.serverPort()));

        LocalApiTestServer fixture;
        QSignalSpy listening(fixture.server(), &LocalApiServer::listeningChanged);
        QVERIFY(!fixture.server()->start(QStringLiteral("127.0.0.1"), holder.serverPort()));
        QCOMPARE(fixture.server()->lastError(), again.errorString());
        QVERIFY(!fixture.server()->isListening());
        QCOMPARE(listening.size(), 1);
        QCOMPARE(listening.at(0).at(0).toBool(), false);
    }

    void intake_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QByteArray>("headLine");

        // Placeholder TOKEN is replaced with the server's token.
        const QByteArray auth = "Host: 127.0.0.1\r\nAuthorization: Bearer TOKEN\r\n";
        QTest::newRow("CONTENT-LENGTH")
            << QByteArray("POST /v1/permissions/grant HTTP/1.1\r\n" + auth
                          + "CONTENT-LENGTH: 24\r\n\r\n{\"permission\":\"fs.read\"}")
            << QByteArray("HTTP/1.1 200 OK") << false << QByteArray();
        QTest::newRow("length -5")
            << QByteArray("POST /v1/files/read HTTP/1.1\r\n" + auth + "Content-Length: -5\r\n\r\n")
            << QByteArray("HTTP/1.1 400 Bad Request") << false << QByteArray();
        QTest::newRow("length abc")
            << QByteArray("POST /v1/files/read HTTP/1.1\r\n" + auth + "Content-Length: abc\r\n\r\n")
            << QByteArray("HTTP/1.1 400 Bad Request") << false << QByteArray();
        QTest::newRow("GET alone") << QByteArray("GET\r\n\r\n")
                                   << QByteArray("HTTP/1.1 400 Bad Request") << true
                                   << QByteArray("Connection: close");
        QTest::newRow("HTTP/1.0 stays open")
            << QByteArray("GET /nothing HTTP/1.0\r\n" + auth + "\r\n")
            << QByteArray("HTTP/1.1 404 Not Found") << false << QByteArray("Connection: keep-alive");
        QTest::newRow("keep-alive, close")
            << QByteArray("GET /nothing HTTP/1.1\r\n" + auth + "Connection: keep-alive, close\r\n\r\n")
            << QByteArray("HTTP/1.1 404 Not Found") << true << QByteArray("Connection: close");
        QTest::newRow("request id echoed")
            << QByteArray("GET /nothing HTTP/1.1\r\n" + auth + "X-Request-Id:  abc \r\n\r\n")
            << QByteArray("HTTP/1.1 404 Not Found") << false << QByteArray("X-Request-Id: abc");
        QTest::newRow("lower-case method")
            << QByteArray("get /nothing HTTP/1.1\r\n" + auth + "\r\n")
            << QByteArray("HTTP/1.1 404 Not Found") << false << QByteArray();
    }

    void intake()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, status);
        QFETCH(bool, closed);
        QFETCH(QByteArray, headLine);
        LocalApiTestServer fixture;
        addEcho(fixture);
        QVERIFY(fixture.start());
        bytes.replace("TOKEN", fixture.token().toUtf8());
        const auto reply = fixture.raw(bytes, closed ? -1 : 1);
        QCOMPARE(statusLine(reply.bytes), status);
        QCOMPARE(LocalApiTestServer::completeResponses(reply.bytes), 1);
        QCOMPARE(reply.closed, closed);
        if (!headLine.isEmpty())
            QVERIFY2(headOf(reply.bytes).contains("\r\n" + headLine + "\r\n"), reply.bytes.left(300).constData());
        if (closed && !status.contains("413") && !status.contains("404"))
            QCOMPARE(errorOf(reply.bytes).value("request_id").toString(), QString());
    }

    void bufferLimit_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("closed");
        QTest::newRow("262144 accepted") << 262144 << true << QByteArray("HTTP/1.1 200 OK") << false;
        QTest::newRow("262145 refused") << 262145 << false
                                        << QByteArray("HTTP/1.1 413 Payload Too Large") << true;
    }

    void bufferLimit()
    {
        QFETCH(int, total);
        QFETCH(bool, complete);
        QFETCH(QByteArray, status);
        QFETCH(bool, closed);
        LocalApiTestServer fixture;
        addEcho(fixture);
        QVERIFY(fixture.start());
        const QByteArray head = "POST /test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                                + fixture.token().toUtf8() + "\r\nContent-Length: ";
        const int headSize = int(head.size()) + 6 + 4;
        const int length = complete ? total - headSize : total;
        QByteArray bytes = head + QByteArray::number(length).rightJustified(6, '0') + "\r\n\r\n";
        QCOMPARE(int(bytes.size()), headSize);
        bytes.resize(total, 'x');
        const auto reply = fixture.raw(bytes, closed ? -1 : 1, 10000);
        QCOMPARE(statusLine(reply.bytes), status);
        QCOMPARE(reply.closed, closed);
        if (closed) {
            QCOMPARE(errorOf(reply.bytes).value("code").toString(), QStringLiteral("request_too_large"));
            QCOMPARE(errorOf(reply.bytes).value("request_id").toString(), QString());
        } else {
            QCOMPARE(reply.bytes.size() - reply.bytes.indexOf("\r\n\r\n") - 4, qsizetype(length));
        }
    }

    // A file write carries a whole file: with the token it may pass the plain limit, up to
    // its own; without the token, or on another route, the plain limit holds.
    void fileWriteLimit_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("accepted");
        const qint64 most = LocalApiServer::kMaxFileWriteBytes;
        const QByteArray write("/v1/files/write");
        QTest::newRow("write of 1 MiB") << write << true << qint64(1048576) << true;
        QTest::newRow("write at its limit") << write << true << most << true;
        QTest::newRow("write past its limit") << write << true << most + 1 << false;
        QTest::newRow("write without the token") << write << false << qint64(300000) << false;
        QTest::newRow("document sync of 1 MiB") << QByteArray("/v1/lsp/sync") << true << qint64(1048576) << true;
        QTest::newRow("other route") << QByteArray("/test/echo") << true << qint64(300000) << false;
    }

    void fileWriteLimit()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, withToken);
        QFETCH(qint64, total);
        QFETCH(bool, accepted);
        LocalApiTestServer fixture;
        addEcho(fixture);
        for (const QString &route : {QStringLiteral("/v1/files/write"), QStringLiteral("/v1/lsp/sync")}) {
            fixture.addRoute(route, {QStringLiteral("POST")}, [](const LocalApiRouteContext &context) {
                return LocalApiServer::buildResponse(200, "OK", "text/plain", context.request.body,
                                                     context.request.requestId);
            });
        }
        QVERIFY(fixture.start());
        QByteArray head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (withToken)
            head += "Authorization: Bearer " + fixture.token().toUtf8() + "\r\n";
        head += "Content-Length: ";
        const qint64 headSize = head.size() + 8 + 4;
        QByteArray bytes = head + QByteArray::number(total - headSize).rightJustified(8, '0') + "\r\n\r\n";
        QCOMPARE(qint64(bytes.size()), headSize);
        bytes.resize(total, 'x');
        const auto reply = fixture.raw(bytes, accepted ? 1 : -1, 60000);
        if (accepted) {
            QCOMPARE(statusLine(reply.bytes), QByteArray("HTTP/1.1 200 OK"));
            QCOMPARE(reply.bytes.size() - reply.bytes.indexOf("\r\n\r\n") - 4, total - headSize);
            QVERIFY(!reply.closed);
        } else {
            // The answer may be lost to the reset of a close with a body still coming in.
            const QByteArray status = statusLine(reply.bytes);
            QVERIFY2(status.isEmpty() || status == "HTTP/1.1 413 Payload Too Large", status.constData());
            QVERIFY(reply.closed);
        }
    }

    void freshRequestId()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const auto reply = fixture.raw(request("GET", "/nothing", fixture.token()));
        const QRegularExpression id(QStringLiteral("\r\nX-Request-Id: ([0-9a-f-]{36})\r\n"));
        const auto match = id.match(QString::fromLatin1(headOf(reply.bytes)));
        QVERIFY(match.hasMatch());
        QCOMPARE(errorOf(reply.bytes).value("request_id").toString(), match.captured(1));
    }

    void pipelinedInOrder()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const auto reply = fixture.raw(request("GET", "/a", fixture.token(), "X-Request-Id: one\r\n")
                                           + request("GET", "/b", fixture.token(), "X-Request-Id: two\r\n"),
                                       2);
        QCOMPARE(LocalApiTestServer::completeResponses(reply.bytes), 2);
        const qsizetype one = reply.bytes.indexOf("X-Request-Id: one");
        const qsizetype two = reply.bytes.indexOf("X-Request-Id: two");
        QVERIFY(one > 0 && two > one);
        QVERIFY(!reply.closed);
    }

    void bodyInThreePieces()
    {
        LocalApiTestServer fixture;
        addEcho(fixture);
        QVERIFY(fixture.start());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, fixture.port());
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        socket.write("POST /test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + fixture.token().toUtf8()
                     + "\r\nContent-Length: 9\r\n\r\n");
        const QList<QByteArray> pieces{"abc", "def", "ghi"};
        QByteArray got;
        for (const QByteArray &piece : pieces) {
            QTest::qWait(50);
            got += socket.readAll();
            QCOMPARE(got, QByteArray());
            socket.write(piece);
        }
        QTRY_COMPARE(LocalApiTestServer::completeResponses(got += socket.readAll()), 1);
        QVERIFY(got.endsWith("\r\n\r\nabcdefghi"));
    }

    void bodyKeepsConnectionClose()
    {
        LocalApiTestServer fixture;
        addEcho(fixture);
        QVERIFY(fixture.start());
        const QByteArray body = "x\r\nConnection: close\r\ny";
        const auto reply = fixture.raw(request("POST", "/test/echo", fixture.token(), {}, body));
        QVERIFY(headOf(reply.bytes).contains("\r\nConnection: keep-alive\r\n"));
        QVERIFY(reply.bytes.endsWith("\r\n\r\n" + body));
    }

    void dispatch_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        QTest::newRow("unknown without token") << QByteArray("GET") << QByteArray("/nowhere") << false
                                               << QByteArray() << 401 << "token_required"
                                               << userTokenRefusal();
        QTest::newRow("unknown with token") << QByteArray("GET") << QByteArray("/nowhere") << true
                                            << QByteArray() << 404 << "not_found" << "Unknown path";
        QTest::newRow("trailing slash") << QByteArray("GET") << QByteArray("/v1/status/") << true
                                        << QByteArray() << 404 << "not_found" << "Unknown path";
        QTest::newRow("capitals") << QByteArray("GET") << QByteArray("/V1/STATUS") << true
                                  << QByteArray() << 404 << "not_found" << "Unknown path";
        QTest::newRow("HEAD tasks") << QByteArray("HEAD") << QByteArray("/v1/tasks") << true
                                    << QByteArray() << 405 << "method_not_allowed" << "Use GET or POST";
        QTest::newRow("encoded slash in task id") << QByteArray("GET") << QByteArray("/v1/tasks/a%2Fb")
                                                  << true << QByteArray() << 404 << "not_found"
                                                  << "Unknown path";
        QTest::newRow("GET on cancel") << QByteArray("GET") << QByteArray("/v1/tasks/a/cancel") << true
                                       << QByteArray() << 405 << "method_not_allowed" << "Use POST";
        QTest::newRow("task id") << QByteArray("GET") << QByteArray("/v1/tasks/a%20b") << true
                                 << QByteArray() << 404 << "task_not_found" << "Task not found";
        const QString invalid = QStringLiteral("Request body must be a JSON object");
        QTest::newRow("empty body") << QByteArray("POST") << QByteArray("/v1/permissions/grant") << true
                                    << QByteArray() << 400 << "invalid_json" << invalid;
        QTest::newRow("array body") << QByteArray("POST") << QByteArray("/v1/permissions/grant") << true
                                    << QByteArray("[1]") << 400 << "invalid_json" << invalid;
        QTest::newRow("broken body") << QByteArray("POST") << QByteArray("/v1/permissions/grant") << true
                                     << QByteArray("{\"a\":") << 400 << "invalid_json" << invalid;
        QTest::newRow("object body") << QByteArray("POST") << QByteArray("/v1/permissions/grant") << true
                                     << QByteArray("{}") << 400 << "unknown_permission"
                                     << "Unknown permission id";
        QTest::newRow("GET ignores body") << QByteArray("GET") << QByteArray("/v1/tasks/none") << true
                                          << QByteArray("[") << 404 << "task_not_found"
                                          << "Task not found";
        QTest::newRow("query token refused") << QByteArray("GET") << QByteArray("/nowhere?token=TOKEN")
                                             << false << QByteArray() << 401 << "token_required"
                                             << userTokenRefusal();
    }

    void dispatch()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(bool, withToken);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        target.replace("TOKEN", fixture.token().toUtf8());
        QByteArray bytes = request(method, target, withToken ? fixture.token() : QString(),
                                   "X-Request-Id: rid\r\n", body);
        const auto reply = fixture.raw(bytes);
        QVERIFY2(reply.bytes.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '),
                 reply.bytes.constData());
        const QJsonObject error = errorOf(reply.bytes);
        QCOMPARE(error.value("code").toString(), code);
        QCOMPARE(error.value("message").toString(), message);
        QCOMPARE(error.value("request_id").toString(), QStringLiteral("rid"));
    }

    void notReadyWithoutServiceCore()
    {
        LocalApiTestServer fixture(LocalApiTestServer::Options{false, true});
        QVERIFY(fixture.start());
        const auto reply = fixture.raw(request("GET", "/v1/status", fixture.token()));
        QVERIFY(reply.bytes.startsWith("HTTP/1.1 503 Service Unavailable\r\n"));
        QCOMPARE(errorOf(reply.bytes).value("code").toString(), QStringLiteral("not_ready"));
        QCOMPARE(errorOf(reply.bytes).value("message").toString(),
                 QStringLiteral("Service core unavailable"));
    }

    void wrongMethods_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("message");
        const QList<QPair<const char *, const char *>> rows{
            {"/v1/status", "Use GET"}, {"/v1/events", "Use GET"}, {"/v1/tasks", "Use GET or POST"},
            {"/v1/tasks/t/cancel", "Use POST"}, {"/v1/tasks/t", "Use GET"},
            {"/v1/projects/open", "Use POST"}, {"/v1/projects/current", "Use GET"},
            {"/v1/projects/close", "Use POST"}, {"/v1/files", "Use GET"},
            {"/v1/files/tree", "Use GET"}, {"/v1/files/stat", "Use GET or POST"},
            {"/v1/files/read", "Use POST"}, {"/v1/files/write", "Use POST"},
            {"/v1/files/create", "Use POST"}, {"/v1/files/mkdir", "Use POST"},
            {"/v1/files/rename", "Use POST"}, {"/v1/files/copy", "Use POST"},
            {"/v1/files/move", "Use POST"}, {"/v1/files/delete", "Use POST"},
            {"/v1/search/grep", "Use POST"}, {"/v1/search/files", "Use POST"},
            {"/v1/files/watch", "Use POST"}, {"/v1/files/unwatch-all", "Use POST"},
            {"/v1/git/status", "Use GET"}, {"/v1/git/log", "Use GET or POST"},
            {"/v1/git/diff", "Use GET or POST"}, {"/v1/git/run", "Use POST"},
            {"/v1/lsp/snapshot", "Use GET"}, {"/v1/lsp/ensure", "Use POST"},
            {"/v1/lsp/sync", "Use POST"}, {"/v1/lsp/request", "Use POST"},
            {"/v1/lsp/apply-edit", "Use POST"}, {"/v1/permissions", "Use GET"},
            {"/v1/permissions/grant", "Use POST"}, {"/v1/permissions/pending", "Use GET"},
            {"/v1/permissions/resolve", "Use POST"}, {"/v1/permissions/revoke", "Use POST"},
            {"/v1/tools", "Use GET"}, {"/v1/tools/invoke", "Use POST"},
            {"/v1/tools/cancel", "Use POST"}, {"/v1/terminals", "Use GET or POST"},
            {"/v1/terminals/t/snapshot", "Use GET"}, {"/v1/terminals/t/write", "Use POST"},
            {"/v1/terminals/t/resize", "Use POST"}, {"/v1/terminals/t/output", "Use GET"},
            {"/v1/terminals/t", "Use GET or DELETE"}, {"/v1/terminal/run", "Use POST"},
            {"/v1/agent/tasks", "Use POST"}, {"/v1/ai/config", "Use GET or PUT"},
        };
        for (const auto &[path, message] : rows)
            QTest::newRow(path) << QByteArray(path) << QString::fromLatin1(message);
    }

    // OPTIONS is no method of any route: every route answers its own 405.
    void wrongMethods()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, message);
        LocalApiTestServer fixture;
        fixture.setPermissionCheck([](const QString &) { return verdict(true, "allowed_by_grant"); });
        QVERIFY(fixture.start());
        const auto reply = fixture.raw(request("OPTIONS", path, fixture.token()));
        QVERIFY2(reply.bytes.startsWith("HTTP/1.1 405 Method Not Allowed\r\n"), reply.bytes.constData());
        QCOMPARE(errorOf(reply.bytes).value("message").toString(), message);
    }

    void terminalOrderings_data()
    {
        QTest::addColumn<bool>("permitted");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code"); // checked when not empty
        QTest::newRow("PUT terminal, refused") << false << QByteArray("PUT") << QByteArray("/v1/terminals/t") << QByteArray() << 403 << "";
        QTest::newRow("PUT terminal, permitted") << true << QByteArray("PUT") << QByteArray("/v1/terminals/t") << QByteArray() << 405 << "";
        QTest::newRow("PUT list, refused") << false << QByteArray("PUT") << QByteArray("/v1/terminals") << QByteArray() << 405 << "";
        QTest::newRow("GET list, refused") << false << QByteArray("GET") << QByteArray("/v1/terminals") << QByteArray() << 403 << "";
        QTest::newRow("POST snapshot, refused") << false << QByteArray("POST") << QByteArray("/v1/terminals/t/snapshot") << QByteArray() << 405 << "";
        QTest::newRow("create, empty body") << true << QByteArray("POST") << QByteArray("/v1/terminals") << QByteArray() << 400 << "terminal_create_failed";
        QTest::newRow("create, blank body") << true << QByteArray("POST") << QByteArray("/v1/terminals") << QByteArray(" \n ") << 400 << "terminal_create_failed";
        QTest::newRow("create, array body") << true << QByteArray("POST") << QByteArray("/v1/terminals") << QByteArray("[]") << 400 << "invalid_json";
        QTest::newRow("write, empty body") << true << QByteArray("POST") << QByteArray("/v1/terminals/t/write") << QByteArray() << 400 << "invalid_json";
    }

    void terminalOrderings()
    {
        QFETCH(bool, permitted);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        LocalApiTestServer fixture;
        // Only terminal.execute: enough for every terminal route.
        fixture.setPermissionCheck([permitted](const QString &id) {
            return verdict(permitted && id == QStringLiteral("terminal.execute"),
                           QStringLiteral("denied"));
        });
        QVERIFY(fixture.start());
        const auto reply = fixture.raw(request(method, path, fixture.token(), {}, body));
        QVERIFY2(reply.bytes.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '),
                 reply.bytes.constData());
        if (status == 403)
            QCOMPARE(errorOf(reply.bytes).value("message").toString(),
                     QStringLiteral("terminal.session permission required"));
        if (!code.isEmpty())
            QCOMPARE(errorOf(reply.bytes).value("code").toString(), code);
    }

    void guards_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<quint32>("capabilities");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const quint32 all = WorkspaceCapabilities::localDefaults().bits;
        const quint32 noSearch = WorkspaceCapabilities::localDefaults().without(WorkspaceCapability::Search).bits;
        const quint32 noLsp = WorkspaceCapabilities::localDefaults().without(WorkspaceCapability::Lsp).bits;
        QTest::newRow("search without workspace") << false << all << "allowed_by_grant" << QByteArray("/v1/search/grep")
                                                  << 409 << "workspace_required" << "Open a workspace first.";
        QTest::newRow("search capability") << true << noSearch << "allowed_by_grant" << QByteArray("/v1/search/files")
                                           << 503 << "capability_unavailable" << "Workspace does not provide search.";
        QTest::newRow("search asks") << true << all << "requires_ask" << QByteArray("/v1/search/grep")
                                     << 403 << "permission_requires_ask"
                                     << "Permission 'fs.read' is not allowed (requires_ask)";
        QTest::newRow("search denied") << true << all << "denied" << QByteArray("/v1/search/grep")
                                       << 403 << "permission_denied" << "Permission 'fs.read' is not allowed (denied)";
        QTest::newRow("search passes") << true << all << "allowed_by_grant" << QByteArray("/v1/search/grep")
                                       << 400 << "invalid_input" << "query is required";
        QTest::newRow("lsp without workspace") << false << all << "denied" << QByteArray("/v1/lsp/ensure")
                                               << 409 << "workspace_required" << "Open a workspace first.";
        QTest::newRow("lsp capability") << true << noLsp << "denied" << QByteArray("/v1/lsp/ensure")
                                        << 503 << "capability_unavailable"
                                        << "Workspace does not provide language servers.";
        // The guard asks nothing; the route then checks its own permission once.
        QTest::newRow("lsp passes, the route asks") << true << all << "denied" << QByteArray("/v1/lsp/request")
                                                    << 403 << "permission_denied"
                                                    << "Permission 'fs.read' is not allowed (denied)";
    }

    void guards()
    {
        QFETCH(bool, open);
        QFETCH(quint32, capabilities);
        QFETCH(QString, reason);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QTemporaryDir dir;
        LocalApiTestServer fixture;
        if (open) {
            QVERIFY(fixture.workspace()->open(dir.path()).ok);
            WorkspaceCapabilities caps;
            caps.bits = capabilities;
            fixture.workspace()->setDeclaredCapabilities(caps);
        }
        int checks = 0;
        fixture.setPermissionCheck([&](const QString &) {
            ++checks;
            return verdict(reason.startsWith(QStringLiteral("allowed")), reason);
        });
        QVERIFY(fixture.start());
        const auto reply = fixture.raw(request("POST", path, fixture.token(), {}, "{}"));
        QVERIFY2(reply.bytes.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '),
                 reply.bytes.constData());
        QCOMPARE(errorOf(reply.bytes).value("code").toString(), code);
        QCOMPARE(errorOf(reply.bytes).value("message").toString(), message);
        if (!open || (path.startsWith("/v1/lsp") && status != 403))
            QCOMPARE(checks, 0);
        else if (path.startsWith("/v1/lsp"))
            QCOMPARE(checks, 1);
    }

    void lspUnavailable()
    {
        LocalApiTestServer fixture(LocalApiTestServer::Options{true, false});
        QVERIFY(fixture.start());
        const auto reply = fixture.raw(request("GET", "/v1/lsp/snapshot", fixture.token()));
        QVERIFY(reply.bytes.startsWith("HTTP/1.1 500 Internal Server Error\r\n"));
        QCOMPARE(errorOf(reply.bytes).value("code").toString(), QStringLiteral("lsp_unavailable"));
        QCOMPARE(errorOf(reply.bytes).value("message").toString(),
                 QStringLiteral("LSP manager is not available."));
    }

    void hostAndOrigin_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("code");
        const QString host = QStringLiteral("Host header must name a loopback address.");
        const QString page = QStringLiteral("Requests from web pages are not accepted.");
        for (const char *ok : {"127.0.0.1:9", "localhost", "LOCALHOST:80", "[::1]", "[::1]:1"})
            QTest::newRow(ok) << QByteArray("Host: ") + ok << QString() << QString();
        for (const char *bad : {"evil.example", "127.0.0.1.evil.example", "localhost.", "::1",
                                "127.0.0.2", "localhost:x", ""})
            QTest::newRow(QByteArray("refused ").append(bad).constData())
                << QByteArray("Host: ") + bad << host << QStringLiteral("host_refused");
        QTest::newRow("no host") << QByteArray() << QString() << QString();
        QTest::newRow("origin null") << QByteArray("Origin: null") << page << QStringLiteral("origin_refused");
        QTest::newRow("origin site") << QByteArray("Origin: https://example.com") << page
                                     << QStringLiteral("origin_refused");
    }

    void hostAndOrigin()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, refusal);
        QFETCH(QString, code);
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const QByteArray auth = "Authorization: Bearer " + fixture.token().toUtf8() + "\r\n";
        const QByteArray line = header.isEmpty() ? QByteArray() : header + "\r\n";
        // Origin rows keep a good Host.
        const QByteArray host = header.startsWith("Host") ? QByteArray() : QByteArray("Host: localhost\r\n");

        const auto plain = fixture.raw("GET /nowhere HTTP/1.1\r\n" + host + line + auth + "\r\n");
        const auto upgrade = fixture.raw("GET /v1/events HTTP/1.1\r\n" + host + line + auth
                                             + "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                                         refusal.isEmpty() ? 1 : -1);
        if (refusal.isEmpty()) {
            QVERIFY2(plain.bytes.startsWith("HTTP/1.1 404 "), plain.bytes.constData());
            QVERIFY2(upgrade.bytes.startsWith("HTTP/1.1 101 Switching Protocols\r\n"), upgrade.bytes.constData());
            return;
        }
        QVERIFY2(plain.bytes.startsWith("HTTP/1.1 401 Unauthorized\r\n"), plain.bytes.constData());
        QCOMPARE(errorOf(plain.bytes).value("message").toString(), refusal);
        QCOMPARE(errorOf(plain.bytes).value("code").toString(), code);
        QVERIFY(upgrade.bytes.startsWith("HTTP/1.1 401 Unauthorized\r\n"));
        QCOMPARE(errorOf(upgrade.bytes).value("message").toString(), refusal);
        QCOMPARE(errorOf(upgrade.bytes).value("code").toString(), code);
        QCOMPARE(errorOf(upgrade.bytes).value("request_id").toString(), QString());
        QVERIFY(upgrade.closed);
    }

    void upgradeIntake()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const QByteArray head = "GET /v1/events?token=" + fixture.token().toUtf8()
                                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n";
        const auto missingKey = fixture.raw(head + "\r\n", -1);
        QVERIFY(missingKey.bytes.startsWith("HTTP/1.1 400 Bad Request\r\n"));
        QCOMPARE(errorOf(missingKey.bytes).value("code").toString(), QStringLiteral("bad_websocket"));
        QVERIFY(missingKey.closed);

        const auto accepted = fixture.raw(head + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", 1);
        QCOMPARE(accepted.bytes, QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                            "Connection: Upgrade\r\n"
                                            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"));
        QVERIFY(!accepted.closed);

        const auto wrong = fixture.raw("GET /v1/events?token=nope HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                       "Connection: Upgrade\r\n\r\n", -1);
        QVERIFY(wrong.bytes.startsWith("HTTP/1.1 401 Unauthorized\r\n"));
        QVERIFY(wrong.closed);
    }

    void stopClosesKeepAlive()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, fixture.port());
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        socket.write(request("GET", "/nowhere", fixture.token()));
        QByteArray got;
        QTRY_COMPARE(LocalApiTestServer::completeResponses(got += socket.readAll()), 1);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        fixture.server()->stop();
        QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    }

    // A route that waits in a nested loop while its client goes away, or sends more. The
    // test acts from inside that loop, as the server runs on this thread.
    void nestedWait()
    {
        LocalApiTestServer fixture;
        addEcho(fixture);
        bool release = false;
        int waits = 0;
        std::function<void()> duringWait;
        fixture.addRoute(QStringLiteral("/test/wait"), {QStringLiteral("GET")},
                         [&](const LocalApiRouteContext &context) {
                             ++waits;
                             release = false;
                             QEventLoop loop;
                             QTimer tick;
                             QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
                                 if (release)
                                     loop.quit();
                             });
                             tick.start(5);
                             QTimer::singleShot(0, &loop, duringWait);
                             QTimer::singleShot(5000, &loop, &QEventLoop::quit);
                             loop.exec();
                             return LocalApiServer::buildResponse(200, "OK", "text/plain", "waited",
                                                                  context.request.requestId);
                         });
        QVERIFY(fixture.start());
        const QByteArray wait = request("GET", "/test/wait", fixture.token());

        // Gone during the wait, with a request pipelined behind.
        auto *gone = new QTcpSocket;
        duringWait = [&] {
            gone->abort();
            gone->deleteLater();
            QTimer::singleShot(100, [&] { release = true; });
        };
        gone->connectToHost(QHostAddress::LocalHost, fixture.port());
        QTRY_COMPARE(gone->state(), QAbstractSocket::ConnectedState);
        gone->write(wait + request("GET", "/nowhere", fixture.token()));
        QTRY_COMPARE(waits, 1);
        QTRY_VERIFY(fixture.server()->findChildren<QTcpSocket *>().isEmpty());
        QVERIFY(fixture.raw(request("GET", "/nowhere", fixture.token())).bytes.startsWith("HTTP/1.1 404 "));

        // Another connection is served meanwhile; a request sent during the wait is answered
        // afterwards without further bytes.
        QTcpSocket first;
        QByteArray got;
        QByteArray other;
        duringWait = [&] {
            first.write(request("POST", "/test/echo", fixture.token(), {}, "behind"));
            QTest::qWait(50);
            other = fixture.raw(request("GET", "/nowhere", fixture.token())).bytes;
            got = first.readAll();
            release = true;
        };
        first.connectToHost(QHostAddress::LocalHost, fixture.port());
        QTRY_COMPARE(first.state(), QAbstractSocket::ConnectedState);
        first.write(wait);
        QTRY_COMPARE(waits, 2);
        QTRY_VERIFY(release);
        QVERIFY(other.startsWith("HTTP/1.1 404 "));
        QCOMPARE(got, QByteArray());
        QTRY_COMPARE(LocalApiTestServer::completeResponses(got += first.readAll()), 2);
        QVERIFY(got.contains("\r\n\r\nwaited"));
        QVERIFY(got.endsWith("\r\n\r\nbehind"));
    }

    void curlClients()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const QString headers = QStringLiteral("@") + fixture.tokenHeaderFile();
        const QString url = fixture.baseUrl() + QStringLiteral("/nowhere");

        auto run = LocalApiTestServer::curl({"-si", "-H", headers, "-H", "Expect:", url});
        QVERIFY(run.finished);
        QVERIFY2(run.out.startsWith("HTTP/1.1 404 Not Found\r\n"), run.out.constData());
        QVERIFY(run.out.contains("\r\nConnection: keep-alive\r\n"));

        run = LocalApiTestServer::curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", url});
        QCOMPARE(run.out, QByteArray("401"));

        run = LocalApiTestServer::curl({"-s", "-o", "/dev/null", "-w", "%{num_connects},", "-H", headers, url,
                                        "--next", "-s", "-o", "/dev/null", "-w", "%{num_connects}", "-H", headers, url});
        QCOMPARE(run.out, QByteArray("1,0"));
        run = LocalApiTestServer::curl({"-0", "-s", "-o", "/dev/null", "-w", "%{num_connects},", "-H", headers, url,
                                        "--next", "-0", "-s", "-o", "/dev/null", "-w", "%{num_connects}", "-H", headers, url});
        QCOMPARE(run.out, QByteArray("1,0"));

        for (const char *origin : {"Origin: null", "Origin: https://example.com"}) {
            run = LocalApiTestServer::curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", headers,
                                            "-H", origin, url});
            QCOMPARE(run.out, QByteArray("401"));
        }
        run = LocalApiTestServer::curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "OPTIONS", "-H",
                                        "Origin: https://example.com", "-H",
                                        "Access-Control-Request-Method: POST", url});
        QCOMPARE(run.out, QByteArray("401"));
    }

    void curlIpv6()
    {
        if (!hasIpv6Loopback())
            QSKIP("no ::1 here");
        LocalApiTestServer fixture;
        QVERIFY(fixture.start(QStringLiteral("::1")));
        const auto run = LocalApiTestServer::curl(
            {"-sig", "-H", QStringLiteral("@") + fixture.tokenHeaderFile(),
             QStringLiteral("http://[::1]:%1/x").arg(fixture.port())});
        QVERIFY2(run.out.startsWith("HTTP/1.1 404 Not Found\r\n"), run.out.constData());
    }

    void localApiClient()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const quint16 port = fixture.port();
        const QString token = fixture.token();
        auto future = QtConcurrent::run([port, token] {
            QList<LocalApiResponse> out;
            out << LocalApiClient::request("127.0.0.1", port, QString(), "GET", "/nowhere", {}, 5000);
            out << LocalApiClient::request("127.0.0.1", port, token, "GET", "/nowhere", {}, 5000);
            out << LocalApiClient::request("127.0.0.1", port, token, "POST", "/v1/files/read", {}, 5000);
            return out;
        });
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 15000);
        const QList<LocalApiResponse> out = future.result();
        QCOMPARE(out.at(0).httpStatus, 401);
        QCOMPARE(out.at(1).httpStatus, 404);
        QCOMPARE(out.at(2).httpStatus, 400);
        // The refused request closed nothing, and both later ones shared one connection.
        QTRY_COMPARE(fixture.server()->findChildren<QTcpSocket *>().size(), 1);
    }

    void tokenFile()
    {
        QFile::remove(LocalApiServer::tokenFilePath());
        const mode_t old = umask(0);
        LocalApiTestServer fixture;
        const bool started = fixture.start();
        umask(old);
        QVERIFY(started);
        const QByteArray stored = readTokenFile();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}\\s*$")).match(QString::fromLatin1(stored)).hasMatch());
        QCOMPARE(fixture.token().toUtf8(), stored.trimmed());
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(LocalApiServer::tokenFilePath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(LocalApiServer::tokenFilePath()).path()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        QVERIFY(fixture.raw(request("GET", "/nowhere", fixture.token())).bytes.startsWith("HTTP/1.1 404 "));

        // Restarts and a second server share it.
        fixture.server()->stop();
        QVERIFY(fixture.server()->start(QStringLiteral("127.0.0.1"), 0));
        QVERIFY(fixture.raw(request("GET", "/nowhere", fixture.token())).bytes.startsWith("HTTP/1.1 404 "));
        LocalApiTestServer second;
        QVERIFY(second.start());
        QCOMPARE(second.token(), fixture.token());
        QCOMPARE(readTokenFile(), stored);
        QVERIFY(second.raw(request("GET", "/nowhere", fixture.token())).bytes.startsWith("HTTP/1.1 404 "));

        // An empty file gets a new one.
        {
            QFile file(LocalApiServer::tokenFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        }
        LocalApiTestServer third;
        QVERIFY(third.start());
        QCOMPARE(third.token().size(), 64);
        QVERIFY(third.token() != fixture.token());
    }

    void hostToken()
    {
        QFile::remove(LocalApiServer::tokenFilePath());
        LocalApiTestServer fixture;
        fixture.server()->setConnectionToken(QStringLiteral(" abc "));
        QVERIFY(fixture.server()->start(QStringLiteral("127.0.0.1"), 0));
        QVERIFY(!QFile::exists(LocalApiServer::tokenFilePath()));
        QVERIFY(fixture.server()->requiresConnectionToken());
        QVERIFY(fixture.raw(request("GET", "/nowhere", QStringLiteral("abc"))).bytes.startsWith("HTTP/1.1 404 "));
        QVERIFY(fixture.raw(request("GET", "/nowhere", QString())).bytes.startsWith("HTTP/1.1 401 "));

        // Nor is the user's file read.
        const QByteArray userToken(64, 'a');
        QVERIFY(QDir().mkpath(QFileInfo(LocalApiServer::tokenFilePath()).path()));
        {
            QFile file(LocalApiServer::tokenFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(userToken);
        }
        fixture.server()->stop();
        QVERIFY(fixture.server()->start(QStringLiteral("127.0.0.1"), 0));
        QVERIFY(fixture.raw(request("GET", "/nowhere", QString::fromLatin1(userToken))).bytes.startsWith("HTTP/1.1 401 "));
        QVERIFY(fixture.raw(request("GET", "/nowhere", QStringLiteral("abc"))).bytes.startsWith("HTTP/1.1 404 "));
        QCOMPARE(readTokenFile(), userToken);
    }

    void tokenFileBlocked()
    {
        const QString path = LocalApiServer::tokenFilePath();
        QFile::remove(path);
        QVERIFY(QDir().mkpath(path));
        LocalApiTestServer fixture;
        QSignalSpy listening(fixture.server(), &LocalApiServer::listeningChanged);
        QSignalSpy failed(fixture.server(), &LocalApiServer::failed);
        QVERIFY(!fixture.server()->start(QStringLiteral("127.0.0.1"), 0));
        QVERIFY(QDir().rmdir(path));
        QCOMPARE(fixture.server()->lastError(), QStringLiteral("Could not write the Local API token file."));
        QVERIFY(!fixture.server()->isListening());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(listening.size(), 1);
        QCOMPARE(listening.at(0).at(0).toBool(), false);
    }

    void noLogLineHoldsTheToken()
    {
        QSignalSpy lines(AppLog::instance(), &AppLog::lineAppended);
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        fixture.raw(request("GET", "/nowhere", fixture.token()));
        fixture.raw("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vorlix-Token: " + fixture.token().toUtf8() + "x\r\n\r\n");
        QVERIFY(!lines.isEmpty());
        bool listening = false;
        for (const QList<QVariant> &args : lines) {
            const QString text = args.value(1).toString();
            QVERIFY(!text.contains(fixture.token()));
            listening |= text.contains(QStringLiteral("(token required, WS /v1/events)"));
        }
        QVERIFY(listening);
    }

    // The one Host a request names is the one the loopback check reads.
    void hostHeaderCount_data()
    {
        QTest::addColumn<QByteArray>("hostLines");
        QTest::newRow("none") << QByteArray();
        QTest::newRow("twice the same") << QByteArray("Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n");
        QTest::newRow("a good one after a bad one")
            << QByteArray("Host: evil.example\r\nHost: 127.0.0.1\r\n");
        QTest::newRow("in other letters") << QByteArray("Host: localhost\r\nHOST: localhost\r\n");
    }

    void hostHeaderCount()
    {
        QFETCH(QByteArray, hostLines);
        LocalApiTestServer fixture;
        int routed = 0;
        fixture.addRoute(QStringLiteral("/test/count"), {QStringLiteral("GET")},
                         [&routed](const LocalApiRouteContext &context) {
                             ++routed;
                             return LocalApiServer::buildResponse(200, "OK", "text/plain", "x",
                                                                  context.request.requestId);
                         });
        QVERIFY(fixture.start());
        const QByteArray auth = "Authorization: Bearer " + fixture.token().toUtf8() + "\r\n";
        for (const QByteArray &upgrade :
             {QByteArray(), QByteArray("Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")}) {
            const QByteArray target = upgrade.isEmpty() ? "/test/count" : "/v1/events";
            const auto reply = fixture.raw("GET " + target + " HTTP/1.1\r\n" + hostLines + auth
                                               + upgrade + "\r\n",
                                           -1);
            QVERIFY2(reply.bytes.startsWith("HTTP/1.1 401 Unauthorized\r\n"), reply.bytes.constData());
            QCOMPARE(errorOf(reply.bytes).value("code").toString(), QStringLiteral("host_refused"));
            QVERIFY(reply.closed);
        }
        QCOMPARE(routed, 0);
        QCOMPARE(fixture.server()->websocketClientCount(), 0);
    }

    // A flood of connections that never show the token, from another process as an
    // attacker would send it, leaves the owner served at once.
    void floodLeavesTheOwnerServed_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("idle") << "idle";
        QTest::newRow("half-sent requests") << "half";
    }

    void floodLeavesTheOwnerServed()
    {
        QFETCH(QString, mode);
        // Fewer descriptors than the flood has connections, as on many desktops.
        struct rlimit before = {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        struct rlimit usual = before;
        usual.rlim_cur = std::min<rlim_t>(512, before.rlim_max);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &usual), 0);
        const auto restoreLimit = qScopeGuard([&before] { ::setrlimit(RLIMIT_NOFILE, &before); });
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        QProcess flood;
        flood.start(QStringLiteral("/usr/bin/python3"),
                    {QDir(qEnvironmentVariable("VORLIX_SOURCE_DIR"))
                         .filePath(QStringLiteral("tests/localapi/idle_flood.py")),
                     QString::number(fixture.port()), QStringLiteral("1000"), mode});
        QVERIFY(flood.waitForStarted(5000));
        const auto stopFlood = qScopeGuard([&flood] {
            flood.closeWriteChannel();
            if (!flood.waitForFinished(10000))
                flood.kill();
        });
        // A real event loop: the server accepts as fast as the flood connects.
        QSignalSpy output(&flood, &QProcess::readyReadStandardOutput);
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        while (!said.contains("ready") && flood.state() == QProcess::Running
               && waited.elapsed() < 90000) {
            output.wait(1000);
            said += flood.readAllStandardOutput();
        }
        QVERIFY2(said.contains("ready"), said.constData());
        QVERIFY(flood.state() == QProcess::Running);
        QVERIFY2(fixture.server()->connectionCount() <= LocalApiServer::kMaxUntrusted,
                 QByteArray::number(fixture.server()->connectionCount()).constData());

        QElapsedTimer clock;
        clock.start();
        const auto reply = fixture.send("GET", "/v1/status", QByteArray(), 5000);
        QCOMPARE(reply.status, 200);
        QVERIFY2(clock.elapsed() < 1000, QByteArray::number(clock.elapsed()).constData());
    }

    // A request must be in whole soon after it starts; a kept-alive connection may idle
    // only so long.
    void slowPeersAreClosed()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        fixture.server()->setConnectionTimeouts(300, 800);
        const auto open = [&fixture](QTcpSocket &socket) {
            socket.connectToHost(QHostAddress::LocalHost, fixture.port());
            return socket.waitForConnected(5000);
        };
        QTcpSocket half;
        QTcpSocket silent;
        QTcpSocket kept;
        QVERIFY(open(half) && open(silent) && open(kept));
        half.write("GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        kept.write(request("GET", "/v1/status", fixture.token()));
        QTRY_VERIFY_WITH_TIMEOUT(kept.bytesAvailable() > 0, 5000);
        QElapsedTimer idle;
        idle.start();
        const QByteArray answer = kept.readAll();
        QVERIFY(answer.startsWith("HTTP/1.1 200 OK\r\n"));

        QTRY_COMPARE_WITH_TIMEOUT(half.state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(half.readAll().startsWith("HTTP/1.1 408 Request Timeout\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(silent.readAll().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(kept.state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY2(idle.elapsed() >= 700, QByteArray::number(idle.elapsed()).constData());
        QTRY_COMPARE(fixture.server()->connectionCount(), 0);
    }

    // Past the limit of connections without the token the oldest such gives way; one that
    // showed the token stays.
    void oldestUntrustedGivesWay()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        QTcpSocket trusted;
        trusted.connectToHost(QHostAddress::LocalHost, fixture.port());
        QVERIFY(trusted.waitForConnected(5000));
        trusted.write(request("GET", "/nowhere", fixture.token()));
        QTRY_VERIFY(trusted.bytesAvailable() > 0);
        trusted.readAll();

        // One at a time, so the order the server sees is the order made.
        std::vector<std::unique_ptr<QTcpSocket>> strangers;
        for (int i = 0; i < LocalApiServer::kMaxUntrusted; ++i) {
            strangers.push_back(std::make_unique<QTcpSocket>());
            strangers.back()->connectToHost(QHostAddress::LocalHost, fixture.port());
            QTRY_COMPARE(fixture.server()->connectionCount(), i + 2);
        }
        QCOMPARE(strangers.front()->state(), QAbstractSocket::ConnectedState);

        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, fixture.port());
        QTRY_COMPARE(strangers.front()->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(late.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(strangers.at(1)->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(fixture.server()->connectionCount(), LocalApiServer::kMaxUntrusted + 1);
        trusted.write(request("GET", "/nowhere", fixture.token()));
        QTRY_VERIFY(trusted.bytesAvailable() > 0);
        QVERIFY(trusted.readAll().startsWith("HTTP/1.1 404 "));
    }

    // A token file others could read is tightened and kept; one that is not this user's own
    // regular file is replaced. Either way the log says so.
    void tokenFileOthersCouldRead()
    {
        const QString path = LocalApiServer::tokenFilePath();
        QFile::remove(path);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        const QByteArray known(64, 'b');
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(known + "\n");
        }
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                | QFile::ReadOther));
        QSignalSpy lines(AppLog::instance(), &AppLog::lineAppended);
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        QCOMPARE(fixture.token().toUtf8(), known);
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        const auto logged = [&lines](const char *words) {
            return std::any_of(lines.cbegin(), lines.cend(), [words](const QList<QVariant> &args) {
                return args.value(1).toString().contains(QLatin1String(words));
            });
        };
        QVERIFY(logged("its mode is now 0600"));

        // A link to someone's file: the link goes, the file stays as it was.
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("theirs"));
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(64, 'c'));
        }
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(target, path));
        lines.clear();
        LocalApiTestServer second;
        QVERIFY(second.start());
        QCOMPARE(second.token().size(), 64);
        QVERIFY(second.token() != QString(64, QLatin1Char('c')));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QFile theirs(target);
        QVERIFY(theirs.open(QIODevice::ReadOnly));
        QCOMPARE(theirs.readAll(), QByteArray(64, 'c'));
        QVERIFY(logged("a new token replaces it"));
    }

private:
    static void addEcho(LocalApiTestServer &fixture)
    {
        fixture.addRoute(QStringLiteral("/test/echo"), {QStringLiteral("POST")},
                         [](const LocalApiRouteContext &context) {
                             return LocalApiServer::buildResponse(200, "OK", "text/plain",
                                                                  context.request.body,
                                                                  context.request.requestId);
                         });
    }
};

QTEST_GUILESS_MAIN(TestLocalApiServer)
#include "tst_localapi_server.moc"
