#pragma once

#include "agent/PermissionEngine.h"
#include "localapi/LocalApiRouteTable.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AppSettings;
class ApiClient;
class EventBus;
class GitService;
class LocalApiServer;
class LspManager;
class ServiceCore;
class SessionManager;
class TaskManager;
class ToolRegistry;
class WorkspaceService;

namespace TestSupport {

// A Local API server with real services behind it, on 127.0.0.1 and a free port, on the
// calling thread. Its token comes from the user's token file, as a script would read it.
// Waits must spin the event loop (QTRY_*, QSignalSpy::wait): the server answers there.
class LocalApiTestServer
{
public:
    struct Options
    {
        bool withServiceCore = true;
        bool withLsp = true;
        bool withGit = true;
    };

    LocalApiTestServer();
    explicit LocalApiTestServer(const Options &options);
    ~LocalApiTestServer();

    bool start(const QString &host = QStringLiteral("127.0.0.1"));
    quint16 port() const;
    QString token() const;
    QString baseUrl() const;

    LocalApiServer *server() const;
    EventBus *bus() const;
    WorkspaceService *workspace() const;
    PermissionEngine *permissions() const;
    ToolRegistry *tools() const;
    GitService *git() const;
    TaskManager *tasks() const;
    AppSettings *settings() const;
    // Null when built without one.
    ServiceCore *core() const;
    LspManager *lsp() const; // null without one

    // Tried before every other route.
    void addRoute(const QString &path, const QStringList &methods,
                  LocalApiRouteTable::Handler handler);
    // Stands in for PermissionEngine::check on every route.
    void setPermissionCheck(std::function<PermissionCheck(const QString &)> check);

    // A 0600 file holding "Authorization: Bearer <token>", for curl's -H @file.
    QString tokenHeaderFile() const;

    // Sends raw bytes on a new connection and collects what comes back until the server
    // closes or the time runs out; with `responses` above 0, until that many complete
    // responses arrived (and 50 ms more, to see a close).
    struct RawReply
    {
        QByteArray bytes;
        bool closed = false;
    };
    RawReply raw(const QByteArray &bytes, int responses = 1, int timeoutMs = 5000) const;
    static int completeResponses(const QByteArray &bytes);

    // One request with the token on a new connection, its answer read as JSON.
    struct JsonReply
    {
        int status = 0;
        QJsonObject json;
        QByteArray body; // as it came
        QString code() const;    // of an error answer
        QString message() const;
    };
    // `headers` are extra header lines, each ending in CRLF.
    JsonReply send(const QByteArray &method, const QByteArray &target,
                   const QByteArray &body = QByteArray(), int timeoutMs = 5000,
                   const QByteArray &headers = QByteArray()) const;

    // Runs curl to the end with the event loop spinning; standard output is the result.
    struct CurlRun
    {
        bool finished = false;
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    static CurlRun curl(const QStringList &args, int timeoutMs = 15000);

private:
    struct Services;
    std::unique_ptr<Services> m_services;
    QString m_token;
    QString m_headerFile;
};

// One raw HTTP answer split into its head, status and JSON body.
struct LocalApiReply
{
    int status = 0;
    QByteArray head;
    QJsonObject json;
    QJsonObject error() const { return json.value(QStringLiteral("error")).toObject(); }
};

inline LocalApiReply parseLocalApiReply(const QByteArray &bytes)
{
    LocalApiReply reply;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    reply.head = bytes.left(end + 4);
    reply.status = bytes.mid(9, 3).toInt();
    reply.json = QJsonDocument::fromJson(bytes.mid(end + 4)).object();
    return reply;
}

} // namespace TestSupport
