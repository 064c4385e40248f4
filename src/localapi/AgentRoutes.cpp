/*
 * Answers HTTP requests that start tasks or that read and change the AI settings, with each result
 * a finished response in bytes. An agent request gets its fixed type, has its body parsed and goes
 * to the task manager, whose result is then mapped to a status. The settings route creates no task
 * and works on the settings object directly. No state is kept here between calls.
 */
#include "localapi/AgentRoutes.h"

#include "app/ServiceCore.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"

#include <QJsonObject>

namespace AgentRoutes {

QByteArray taskAnswer(const TaskCreateResult &created, const LocalApiRouteContext &context)
{
    const QString &requestId = context.request.requestId;
    if (!created.ok) {
        // Matched by prefix, so a code like "permission_x" gives 403 without being listed here;
        // renaming such codes changes the status clients see.
        if (created.errorCode.startsWith(QLatin1String("permission_")))
            return LocalApiServer::jsonError(403, "Forbidden", created.errorCode, created.message,
                                             requestId);
        return LocalApiServer::jsonError(400, "Bad Request", created.errorCode, created.message,
                                         requestId);
    }
    QJsonObject task = created.task.toJson();
    // Added after toJson(), so it replaces a key of that name in the task's own JSON.
    task.insert(QStringLiteral("replayed"), created.replayed);
    return created.replayed ? LocalApiRouteTable::jsonResponse(200, "OK", task, requestId)
                            : LocalApiRouteTable::jsonResponse(202, "Accepted", task, requestId);
}

QByteArray createTaskFromBody(const QString &type, const LocalApiRouteContext &context)
{
    QJsonObject body;
    // An empty result means the body parsed; anything else is already the error response, returned
    // before a task is created.
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;
    TaskCreateRequest request;
    request.type = type;
    request.input = body;
    request.requestId = context.request.requestId;
    // Only the header names a repeat; a body "idempotency_key" is input like any other key.
    request.idempotencyKey =
        QString::fromUtf8(context.request.headers.value(QStringLiteral("idempotency-key")));
    return taskAnswer(context.core->tasks()->createTask(request), context);
}

QByteArray agentTasks(const LocalApiRouteContext &context)
{
    return createTaskFromBody(QStringLiteral("agent"), context);
}

QByteArray aiConfig(const LocalApiRouteContext &context)
{
    AppSettings *settings = context.core->settings();
    const QString &requestId = context.request.requestId;
    // Every method but GET falls through to the patch below.
    if (context.request.method == QLatin1String("GET"))
        return LocalApiRouteTable::jsonResponse(200, "OK", settings->aiConfigJson(), requestId);
    QJsonObject patch;
    const QByteArray invalid = context.parseBody(&patch);
    if (!invalid.isEmpty())
        return invalid;
    QString code;
    QString message;
    if (!settings->applyAiConfig(patch, &code, &message))
        return LocalApiServer::jsonError(400, "Bad Request", code, message, requestId);
    // Read again after the patch, so the client gets the settings as they now stand rather than an
    // echo of its body.
    return LocalApiRouteTable::jsonResponse(200, "OK", settings->aiConfigJson(), requestId);
}

} // namespace AgentRoutes
