#pragma once

#include "agent/PermissionEngine.h"
#include "localapi/LocalHttpRequest.h"
#include "tools/ToolExecutionContext.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ServiceCore;
struct ToolResult;

// What a route's handler gets: the request, the services and the id its pattern captured.
struct LocalApiRouteContext
{
    const LocalHttpRequest &request;
    ServiceCore *core = nullptr;
    QString id; // capture group 1 of an id pattern, else empty
    bool bodyExpected = false;           // the route parses this method's body
    bool blankBodyIsEmptyObject = false; // a blank body reads as {}
    std::function<PermissionCheck(const QString &)> permissionCheck;
    // Set once the connection that asked has gone; long work looks at it and stops.
    std::shared_ptr<CancellationToken> cancel;

    bool cancelled() const { return cancel && cancel->isCancelled(); }
    // Through the table, so a test can stand in its own answer.
    PermissionCheck checkPermission(const QString &permission) const;
    // Empty and fills `out`, or the 400 "invalid_json" response.
    QByteArray parseBody(QJsonObject *out) const;
};

// The Local API's routes as data, in the order the paths are tested, and the dispatch
// that runs one request through method test, guard, body and handler.
class LocalApiRouteTable
{
public:
    enum class Guard { None, Search, LanguageServers, Terminals };
    // Server: quick work on in-memory state, run on the server's thread. Worker: work that
    // waits on disk, child programs, the index, git or language servers; the server runs it
    // on its worker threads, so every part of it (guard included) must be safe there.
    enum class Thread { Server, Worker };
    // MethodFirst: method, guard, handler. GuardFirst: the guard answers whatever the method.
    enum class Order { MethodFirst, GuardFirst };

    using Handler = std::function<QByteArray(const LocalApiRouteContext &)>;

    struct Route
    {
        QStringList methods;
        QString path;              // exact path, or an id pattern when `pattern` is valid
        QRegularExpression pattern;
        QString wrongMethod;       // the 405 message
        Guard guard = Guard::None;
        QStringList bodyMethods;   // methods whose body is a JSON object
        Handler handler;
        Order order = Order::MethodFirst;
        bool blankBodyIsEmptyObject = false;
        Thread thread = Thread::Server;

        bool takesBody(const QString &method) const { return bodyMethods.contains(method); }
    };

    LocalApiRouteTable();
    ~LocalApiRouteTable();

    // Runs the request's route on the calling thread, wherever the route would run.
    QByteArray dispatch(const LocalHttpRequest &request, ServiceCore *core) const;
    // The route that answers `path` and the id its pattern captured; null for none.
    const Route *match(const QString &path, QString *id) const;
    std::function<PermissionCheck(const QString &)> permissionCheck() const;
    // Method test, guard, body and handler of one matched route; any thread.
    static QByteArray runRoute(const Route &route, const LocalApiRouteContext &context);
    static QByteArray unknownPath(const LocalHttpRequest &request);

    const QList<Route> &routes() const;
    // Tried before every other route.
    void addRouteFirst(const Route &route);
    // Null restores PermissionEngine::check of the service core.
    void setPermissionCheck(std::function<PermissionCheck(const QString &)> check);

    static QHash<QString, QString> parseQuery(const QString &query);
    // Numbers read from query text. A limit that is not a 32-bit number or is below 1 is 1;
    // a sequence number that is not a 64-bit number is 0 (a negative one stays).
    static int queryLimit(const QString &text);
    static qint64 querySeq(const QString &text);
    // A compact JSON answer carrying the request id.
    static QByteArray jsonResponse(int status, const QByteArray &reason, const QJsonObject &body,
                                   const QString &requestId);
    static QByteArray parseBody(const LocalHttpRequest &request, QJsonObject *out);
    static QByteArray searchGuard(const LocalApiRouteContext &context);
    static QByteArray languageServerGuard(const LocalApiRouteContext &context);
    static QByteArray terminalGuard(const LocalApiRouteContext &context);
    // The 403 of a route that checks a permission itself.
    static QByteArray permissionRefused(const QString &permission, const PermissionCheck &check,
                                        const QString &requestId);
    // A tool's result as the tool-backed routes answer it.
    static QByteArray toolResultResponse(const ToolResult &result,
                                         const LocalHttpRequest &request);
    // Runs a tool of the service core with default options and answers with its result.
    static QByteArray invokeTool(const QString &tool, const QJsonObject &arguments,
                                 const LocalApiRouteContext &context);
    // The same with the parsed body as the arguments, its names taken as takeNames does.
    static QByteArray invokeToolWithBody(const QString &tool, const LocalApiRouteContext &context);
    // Names travel as their bytes: for each name key ("path", "to", "dest", "paths",
    // "file_path", "target_file", "target_directory") a "<key>_base64" member (a string, or a
    // list of strings) gives the member its bytes (FileNameBytes). A name holding U+0000 is
    // refused: the system would cut it there. Empty on success, else the 400
    // "invalid_path" answer.
    static QByteArray takeNames(QJsonObject *body, const QString &requestId);
    // The query's "path": the bytes of "path_base64" when given, else its text, else
    // `fallback`; `refused` gets the 400 "invalid_path" answer for bad base64 or a NUL.
    static QString queryPath(const LocalApiRouteContext &context, const QString &fallback,
                             QByteArray *refused);
    // The options of a tool call a route makes for its caller.
    static ToolInvokeOptions userCallOptions(const LocalApiRouteContext &context);
    // What routes not built yet answer: after parsing the body they take, or (for routes
    // that check other things before their body) at once.
    static QByteArray notAvailable(const LocalApiRouteContext &context);
    static QByteArray notAvailableChecksFirst(const LocalApiRouteContext &context);

private:
    static QByteArray runGuard(Guard guard, const LocalApiRouteContext &context);

    QList<Route> m_routes;
    std::function<PermissionCheck(const QString &)> m_permissionCheck;
};
