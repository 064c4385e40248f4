/*
 * Lets a client list, open, read, type into, resize and close the core's terminals, and start a
 * one-off command. The sessions belong to the core's terminal service; the routes look them up by
 * context.id on each request and keep nothing between requests. Routes that take a body parse it
 * before they touch a terminal, and small helpers give the answers a common form. Creation is the
 * one route that waits, running a nested event loop so that the answer can show a terminal past
 * its starting state.
 */
#include "localapi/TerminalRoutes.h"

#include "app/ServiceCore.h"
#include "localapi/AgentRoutes.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "workspace/WorkspaceCapabilities.h"
#include "workspace/WorkspaceService.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>

namespace TerminalRoutes {

namespace {

constexpr int kDefaultCols = 80;
constexpr int kDefaultRows = 24;
// Longest time in milliseconds that creation waits for a terminal to leave its starting state.
constexpr int kStartWaitMs = 2000;

QByteArray ok(const QJsonObject &body, const LocalApiRouteContext &context, int status = 200,
              const QByteArray &reason = "OK")
{
    return LocalApiRouteTable::jsonResponse(status, reason, body, context.request.requestId);
}

QByteArray error(int status, const QByteArray &reason, const QString &code, const QString &message,
                 const LocalApiRouteContext &context)
{
    return LocalApiServer::jsonError(status, reason, code, message, context.request.requestId);
}

QByteArray notFound(const LocalApiRouteContext &context)
{
    return error(404, "Not Found", QStringLiteral("terminal_not_found"),
                 QStringLiteral("Terminal not found"), context);
}

QByteArray done(const LocalApiRouteContext &context)
{
    return ok(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("id"), context.id}}, context);
}

// 404 when the service says the terminal is unknown, else 400.
QByteArray failed(const QString &code, const QString &message, const LocalApiRouteContext &context)
{
    // The choice rests on the service's wording, matched with case: "Terminal not found" gives
    // 404, any text without "not found" gives 400. Rewording those messages changes the status
    // clients see.
    return message.contains(QLatin1String("not found"))
               ? error(404, "Not Found", code, message, context)
               : error(400, "Bad Request", code, message, context);
}

QByteArray list(const LocalApiRouteContext &context)
{
    QJsonArray terminals;
    for (const TerminalSession *session : context.core->terminals()->sessions())
        terminals.append(session->toJson());
    return ok(QJsonObject{{QStringLiteral("terminals"), terminals}}, context);
}

QByteArray create(const LocalApiRouteContext &context)
{
    WorkspaceService *workspace = context.core->workspace();
    // Only an open workspace can refuse here; with none open, the request goes on to the terminal
    // service. Testing before the body is parsed means a workspace without terminals answers 503
    // even to a malformed body.
    if (workspace && workspace->isOpen() && !workspace->hasCapability(WorkspaceCapability::Pty))
        return error(503, "Service Unavailable", QStringLiteral("capability_unavailable"),
                     QStringLiteral("Workspace does not provide an interactive terminal."), context);
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;
    const QString cwd = body.value(QStringLiteral("cwd")).toString().trimmed();
    int cols = body.value(QStringLiteral("cols")).toInt(0);
    int rows = body.value(QStringLiteral("rows")).toInt(0);
    // A size that is missing, not a number, zero or negative reads as 0 or less and takes the
    // default, each side on its own: cols 120 with rows 0 opens 120 by 24.
    if (cols <= 0)
        cols = kDefaultCols;
    if (rows <= 0)
        rows = kDefaultRows;

    TerminalSessionService *terminals = context.core->terminals();
    QString message;
    // A cwd of blanks was trimmed to nothing and counts as absent, which leaves the starting
    // folder to the service.
    TerminalSession *created = cwd.isEmpty() ? terminals->create(&message, cols, rows)
                                             : terminals->createIn(cwd, &message, cols, rows);
    if (!created)
        return error(400, "Bad Request", QStringLiteral("terminal_create_failed"), message, context);

    // Other requests are served during the wait; one of them may close the terminal.
    QPointer<TerminalSession> session(created);
    if (session->state() == TerminalSession::Starting) {
        QEventLoop loop;
        // Two signals end the wait early: a change of state, and the session's destruction,
        // without which closing the terminal meanwhile would hold the request until the timer
        // fires.
        QObject::connect(session.data(), &TerminalSession::stateChanged, &loop, &QEventLoop::quit);
        QObject::connect(session.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
        // The loop is the timer's receiver, so a timer still pending when the loop goes out of
        // scope calls nothing. A terminal still starting when it fires is answered as it stands,
        // with 201.
        QTimer::singleShot(kStartWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The QPointer is null once the session object is destroyed. The lookup catches the other
    // case, an object that still exists but that the service no longer lists. The null test must
    // come first, since the id is read through the pointer.
    if (!session || !terminals->session(session->id()))
        return notFound(context);
    return ok(session->toJson(), context, 201, "Created");
}

} // namespace

QByteArray listOrCreate(const LocalApiRouteContext &context)
{
    return context.request.method == QLatin1String("POST") ? create(context) : list(context);
}

QByteArray terminal(const LocalApiRouteContext &context)
{
    TerminalSessionService *terminals = context.core->terminals();
    // Any other method reads the terminal, so only DELETE changes anything here.
    if (context.request.method == QLatin1String("DELETE"))
        return terminals->close(context.id) ? done(context) : notFound(context);
    const TerminalSession *session = terminals->session(context.id);
    return session ? ok(session->toJson(), context) : notFound(context);
}

QByteArray snapshot(const LocalApiRouteContext &context)
{
    QString message;
    const QString text = context.core->terminals()->snapshot(context.id, &message);
    // Failure is read from the message, not from the text, because a terminal with nothing on its
    // screen can give an empty snapshot.
    if (!message.isEmpty())
        return error(404, "Not Found", QStringLiteral("terminal_not_found"), message, context);
    return ok(QJsonObject{{QStringLiteral("id"), context.id}, {QStringLiteral("text"), text}}, context);
}

QByteArray output(const LocalApiRouteContext &context)
{
    bool converted = false;
    quint64 after = context.request.query.value(QStringLiteral("after")).toULongLong(&converted, 10);
    // A missing or unreadable position, such as "abc", reads from the start of the log instead of
    // being refused.
    if (!converted)
        after = 0;
    QString message;
    // Written from the log's chunks: no joined copy of them, no document.
    const QByteArray out = context.core->terminals()->outputJsonSince(context.id, after, &message);
    if (!message.isEmpty())
        return error(404, "Not Found", QStringLiteral("terminal_not_found"), message, context);
    return LocalApiServer::buildResponse(200, "OK", QByteArrayLiteral("application/json"), out,
                                         context.request.requestId);
}

QByteArray write(const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;
    // Typing into a shell runs commands: the guard's "terminal.session" alone is not enough.
    const QString execute = QStringLiteral("terminal.execute");
    const PermissionCheck check = context.checkPermission(execute);
    if (!check.allowed)
        return LocalApiRouteTable::permissionRefused(execute, check, context.request.requestId);
    QString text = body.value(QStringLiteral("text")).toString();
    // Tested before the line ending is added, since afterwards the text would never be empty. It
    // holds for raw input too.
    if (text.isEmpty())
        return error(400, "Bad Request", QStringLiteral("missing_text"),
                     QStringLiteral("Body must include text"), context);
    const bool raw = body.value(QStringLiteral("raw")).toBool(false);
    // A carriage return is what the Enter key sends, so plain text is submitted as a line: "ls"
    // becomes "ls\r", while "ls\n" stays as it is. With raw set, "y" is sent as the single key.
    if (!raw && !text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1Char('\r')))
        text.append(QLatin1Char('\r'));
    QString message;
    if (!context.core->terminals()->write(context.id, text.toUtf8(), &message))
        return failed(QStringLiteral("terminal_write_failed"), message, context);
    return done(context);
}

QByteArray resize(const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;
    const int cols = body.value(QStringLiteral("cols")).toInt(0);
    const int rows = body.value(QStringLiteral("rows")).toInt(0);
    // Unlike creation there is no default to fall back on: a side that is missing or not a number
    // reads as 0 and is refused, and the terminal keeps its size.
    if (cols < 1 || rows < 1)
        return error(400, "Bad Request", QStringLiteral("invalid_size"),
                     QStringLiteral("Body must include positive cols and rows"), context);
    QString message;
    if (!context.core->terminals()->resize(context.id, cols, rows, &message))
        return failed(QStringLiteral("terminal_resize_failed"), message, context);
    return done(context);
}

QByteArray run(const LocalApiRouteContext &context)
{
    // The task manager checks "terminal.execute", the workspace and the command.
    return AgentRoutes::createTaskFromBody(QStringLiteral("terminal"), context);
}

} // namespace TerminalRoutes
