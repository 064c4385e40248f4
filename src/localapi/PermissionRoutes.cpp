/*
 * Lets a client see the permissions, grant or revoke them, and answer pending asks, all through
 * the PermissionEngine of the context's core. The handlers that change something parse the body
 * first and return a parse error unchanged. They then act and read the engine's state afterwards,
 * so a successful answer already reflects the change.
 */
#include "localapi/PermissionRoutes.h"

#include "agent/PermissionEngine.h"
#include "app/ServiceCore.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"

#include <QJsonArray>
#include <QJsonObject>

namespace PermissionRoutes {

namespace {

// Passed with every grant made here; the request body has no say in it.
const QString kSession = QStringLiteral("session");

QByteArray ok(const QJsonObject &body, const LocalApiRouteContext &context)
{
    return LocalApiRouteTable::jsonResponse(200, "OK", body, context.request.requestId);
}

// Shared by list, grant and revoke, so a client can replace its whole view from any of the three
// answers.
QByteArray snapshotAnswer(const LocalApiRouteContext &context)
{
    return ok(QJsonObject{{QStringLiteral("permissions"), context.core->permissions()->snapshot()}},
              context);
}

} // namespace

QByteArray list(const LocalApiRouteContext &context)
{
    return snapshotAnswer(context);
}

QByteArray grant(const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;
    // Ids are matched exactly: "FS.READ" is no id.
    const QString permission = body.value(QStringLiteral("permission")).toString();
    // A missing or non-string id reads as an empty string and goes to the engine like any other; a
    // false result becomes the 400.
    if (!context.core->permissions()->grant(permission, kSession))
        return LocalApiServer::jsonError(400, "Bad Request", QStringLiteral("unknown_permission"),
                                         QStringLiteral("Unknown permission id"),
                                         context.request.requestId);
    return snapshotAnswer(context);
}

QByteArray pending(const LocalApiRouteContext &context)
{
    return ok(QJsonObject{{QStringLiteral("pending"), context.core->permissions()->pendingAsksJson()}},
              context);
}

QByteArray resolve(const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;
    // The trimmed id is the one looked up and echoed back: " a1 " is resolved and answered as
    // "a1", and blanks alone count as missing.
    const QString askId = body.value(QStringLiteral("ask_id")).toString().trimmed();
    if (askId.isEmpty())
        return LocalApiServer::jsonError(400, "Bad Request", QStringLiteral("ask_id_required"),
                                         QStringLiteral("ask_id is required"),
                                         context.request.requestId);
    // Only the JSON value true allows; "true" as text denies.
    const bool allow = body.value(QStringLiteral("allow")).toBool(false);
    PermissionEngine *permissions = context.core->permissions();
    QString code;
    QString message;
    // The engine supplies the error code and message; whatever its reason, the status is 404.
    if (!permissions->resolveAsk(askId, allow, &code, &message, QJsonObject()))
        return LocalApiServer::jsonError(404, "Not Found", code, message, context.request.requestId);
    // Denying is a success too: it answers 200 with allowed false. Both lists are read after the
    // ask is resolved.
    return ok(QJsonObject{{QStringLiteral("ask_id"), askId},
                          {QStringLiteral("allowed"), allow},
                          {QStringLiteral("pending"), permissions->pendingAsksJson()},
                          {QStringLiteral("permissions"), permissions->snapshot()}},
              context);
}

QByteArray revoke(const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;
    // Unlike grant, no result is checked: an unknown or missing id still gets 200 and the current
    // snapshot.
    context.core->permissions()->revoke(body.value(QStringLiteral("permission")).toString());
    return snapshotAnswer(context);
}

} // namespace PermissionRoutes
