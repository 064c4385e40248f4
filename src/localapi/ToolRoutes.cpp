/*
 * Shows the tool registry to clients: its catalog with metrics, the running of one tool, and the
 * cancelling of a call by its id. Each route first obtains the registry from the core or returns a
 * ready refusal. The request id ties the last two together: invoke settles on one id for the call,
 * and cancel passes the same form of it to the registry. Tool failures are left to the shared
 * result response, so the errors built here concern the request itself.
 */
#include "localapi/ToolRoutes.h"

#include "app/ServiceCore.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolResult.h"

#include <QJsonObject>

namespace ToolRoutes {

namespace {

// Returns null and fills the refusal when there is no core or no registry, and leaves the refusal
// untouched otherwise. Callers test the pointer; a non-null one also proves that context.core can
// be used.
ToolRegistry *registryOf(const LocalApiRouteContext &context, QByteArray *refusal)
{
    ToolRegistry *tools = context.core ? context.core->tools() : nullptr;
    if (!tools)
        *refusal = LocalApiServer::jsonError(500, "Internal Server Error",
                                             QStringLiteral("unavailable"),
                                             QStringLiteral("Tool registry missing"),
                                             context.request.requestId);
    return tools;
}

} // namespace

QByteArray catalog(const LocalApiRouteContext &context)
{
    QByteArray refusal;
    ToolRegistry *tools = registryOf(context, &refusal);
    if (!tools)
        return refusal;
    return LocalApiRouteTable::jsonResponse(200, "OK",
                                            QJsonObject{{QStringLiteral("tools"), tools->catalogJson()},
                                                        {QStringLiteral("metrics"), tools->metricsJson()}},
                                            context.request.requestId);
}

QByteArray invoke(const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;
    QByteArray refusal;
    ToolRegistry *tools = registryOf(context, &refusal);
    if (!tools)
        return refusal;

    const QString name = body.value(QStringLiteral("name")).toString();
    // An input that is missing or not an object becomes an empty object, and the tool is still
    // called with it.
    QJsonObject input = body.value(QStringLiteral("input")).toObject();
    // Names that are not UTF-8 arrive as their bytes in base64 ("path_base64",
    // "paths_base64": [...]), as every answer gives them.
    const QByteArray refusedName = LocalApiRouteTable::takeNames(&input, context.request.requestId);
    if (!refusedName.isEmpty())
        return refusedName;
    // The defaults for a user's call come first, and the body's fields then override single
    // options.
    ToolInvokeOptions options = LocalApiRouteTable::userCallOptions(context);
    options.requestId = body.value(QStringLiteral("request_id")).toString().trimmed();
    // The id is trimmed here and in cancel alike, so " a1 " and "a1" name the same call. Without
    // one in the body, the HTTP request's own id is used.
    if (options.requestId.isEmpty())
        options.requestId = context.request.requestId;
    // An absent key keeps the timeout from the defaults, while a present value that is not an
    // integer is passed on as -1.
    if (body.contains(QStringLiteral("timeout_ms")))
        options.timeoutMs = body.value(QStringLiteral("timeout_ms")).toInt(-1);
    // Approval and identity are the desktop's to give: in host mode it is the only token
    // holder. Anywhere else these keys would let any local client approve its own calls.
    if (context.core->runtimeMode() == QLatin1String("host")) {
        // Compared with JSON true itself, so the string "true" or the number 1 does not count as
        // approval.
        options.hostUserApproved = body.value(QStringLiteral("host_user_approved")) == QJsonValue(true);
        options.conversationId = body.value(QStringLiteral("conversation_id")).toString();
        options.taskId = body.value(QStringLiteral("task_id")).toString();
        options.toolCallId = body.value(QStringLiteral("tool_call_id")).toString();
    }
    return LocalApiRouteTable::toolResultResponse(tools->invoke(name, input, options),
                                                  context.request);
}

QByteArray cancel(const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;
    const QString requestId = body.value(QStringLiteral("request_id")).toString().trimmed();
    // An empty id is refused before the registry is looked up, so it is never passed on as a call
    // to cancel.
    if (requestId.isEmpty())
        return LocalApiServer::jsonError(400, "Bad Request", QStringLiteral("invalid_input"),
                                         QStringLiteral("request_id is required"),
                                         context.request.requestId);
    QByteArray refusal;
    ToolRegistry *tools = registryOf(context, &refusal);
    if (!tools)
        return refusal;
    const bool found = tools->cancel(requestId);
    // Not an error object: a miss is an answer about the call, not about the request.
    const QJsonObject answer{{QStringLiteral("ok"), found}, {QStringLiteral("request_id"), requestId}};
    // The body has the same form in both cases; a miss differs by status 404 and "ok": false.
    return found ? LocalApiRouteTable::jsonResponse(200, "OK", answer, context.request.requestId)
                 : LocalApiRouteTable::jsonResponse(404, "Not Found", answer,
                                                    context.request.requestId);
}

} // namespace ToolRoutes
