/*
 * Answers the HTTP requests through which a client drives the language servers of the core its
 * request belongs to. Each handler first runs the permission check, and where it takes input the
 * body check, and returns any refusal as it stands, so the LspManager is reached only after they
 * pass. Applying an edit asks for fs.write; the other routes, document sync included, ask for
 * fs.read. The handlers keep no state between calls: the manager is fetched from the context's
 * core each time.
 */
#include "localapi/LspRoutes.h"

#include "app/ServiceCore.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "lsp/LspManager.h"

#include <QJsonObject>

#include <algorithm>

namespace LspRoutes {

namespace {

// The guard has run; this is the route's permission and then its body.
QByteArray permitted(const QString &permission, const LocalApiRouteContext &context)
{
    const PermissionCheck check = context.checkPermission(permission);
    if (check.allowed)
        return QByteArray();
    return LocalApiRouteTable::permissionRefused(permission, check, context.request.requestId);
}

// An empty result means go on and `body` is filled; anything else is a finished response.
// Permission comes before parsing, so a caller without it gets the refusal even when its JSON is
// malformed.
QByteArray permittedBody(const QString &permission, const LocalApiRouteContext &context,
                         QJsonObject *body)
{
    QByteArray refused = permitted(permission, context);
    if (refused.isEmpty())
        refused = context.parseBody(body);
    // takeNames sees only a body that parsed, and a non-empty result of its own stops the route as
    // well.
    return refused.isEmpty() ? LocalApiRouteTable::takeNames(body, context.request.requestId) : refused;
}

constexpr int DefaultQueryWaitMs = 15000;
constexpr int MinQueryWaitMs = 1000;
constexpr int MaxQueryWaitMs = 30000;

} // namespace

QByteArray snapshot(const LocalApiRouteContext &context)
{
    const QByteArray refused = permitted(QStringLiteral("fs.read"), context);
    if (!refused.isEmpty())
        return refused;
    return LocalApiRouteTable::jsonResponse(200, "OK", context.core->lsp()->snapshotJson(),
                                            context.request.requestId);
}

QByteArray ensure(const LocalApiRouteContext &context)
{
    const QByteArray refused = permitted(QStringLiteral("fs.read"), context);
    if (!refused.isEmpty())
        return refused;
    LspManager *lsp = context.core->lsp();
    // Runs on every permitted call, with no test here for servers already running. The snapshot is
    // taken afterwards, so the answer shows the state this call left.
    lsp->restartForWorkspace();
    return LocalApiRouteTable::jsonResponse(200, "OK", lsp->snapshotJson(),
                                            context.request.requestId);
}

QByteArray request(const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray refused = permittedBody(QStringLiteral("fs.read"), context, &body);
    if (!refused.isEmpty())
        return refused;
    // The default applies when timeout_ms is missing, is text or is not a whole number; the bounds
    // apply to the rest. So 200 waits 1000 ms, 45000 waits 30000 ms, and "5000" as text waits
    // 15000 ms.
    const int waitMs = std::clamp(
        body.value(QStringLiteral("timeout_ms")).toInt(DefaultQueryWaitMs), MinQueryWaitMs,
        MaxQueryWaitMs);
    // Off the manager's thread the query starts there and only this worker waits.
    const auto cancel = context.cancel;
    // Without a cancel object the manager gets an empty std::function. Calling an empty one throws
    // std::bad_function_call, so the receiver has to test it first.
    const QJsonObject reply = context.core->lsp()->invokeRequestJson(
        body, waitMs,
        cancel ? std::function<bool()>([cancel] { return cancel->isCancelled(); })
               : std::function<bool()>());
    // The status is 200 whatever the reply holds; a client must read the reply to learn how the
    // query ended.
    return LocalApiRouteTable::jsonResponse(200, "OK", reply, context.request.requestId);
}

QByteArray sync(const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray refused = permittedBody(QStringLiteral("fs.read"), context, &body);
    if (!refused.isEmpty())
        return refused;
    const QString &id = context.request.requestId;
    // Fields that are missing or not strings read as empty: a missing op ends as an unknown one,
    // and a missing text is passed on as empty text.
    const QString op = body.value(QStringLiteral("op")).toString();
    const QString path = body.value(QStringLiteral("path")).toString();
    const QString text = body.value(QStringLiteral("text")).toString();
    // Trimming serves this test only: a path of blanks is refused, but " a.cpp" reaches the
    // manager with its space.
    if (path.trimmed().isEmpty()) {
        return LocalApiServer::jsonError(400, "Bad Request", QStringLiteral("invalid_input"),
                                         QStringLiteral("path is required"), id);
    }
    LspManager *lsp = context.core->lsp();
    // Ops match exactly, so "Open" is refused.
    if (op == QLatin1String("open")) {
        lsp->documentOpened(path, text);
    } else if (op == QLatin1String("change")) {
        lsp->documentChanged(path, text);
    } else if (op == QLatin1String("save")) {
        lsp->documentSaved(path, text);
    } else if (op == QLatin1String("close")) {
        lsp->documentClosed(path);
    } else {
        return LocalApiServer::jsonError(400, "Bad Request", QStringLiteral("invalid_input"),
                                         QStringLiteral("Unknown sync op"), id);
    }
    return LocalApiRouteTable::jsonResponse(200, "OK", QJsonObject {{QStringLiteral("ok"), true}},
                                            id);
}

QByteArray applyEdit(const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray refused = permittedBody(QStringLiteral("fs.write"), context, &body);
    if (!refused.isEmpty())
        return refused;
    // The applier refuses the whole edit unless every target lies inside a workspace root.
    int filesChanged = 0;
    QString error;
    // An edit that is missing or not an object arrives as an empty object.
    const bool ok = context.core->lsp()->applyWorkspaceEditPublic(
        body.value(QStringLiteral("edit")).toObject(), &filesChanged, &error);
    const QJsonObject answer {
        {QStringLiteral("ok"), ok},
        {QStringLiteral("files_changed"), filesChanged},
        {QStringLiteral("error"), error},
    };
    // A refused edit keeps the same three fields under status 400, so clients read one shape
    // either way.
    return ok
        ? LocalApiRouteTable::jsonResponse(200, "OK", answer, context.request.requestId)
        : LocalApiRouteTable::jsonResponse(400, "Bad Request", answer, context.request.requestId);
}

} // namespace LspRoutes
