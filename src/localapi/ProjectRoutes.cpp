#include "localapi/ProjectRoutes.h"

#include "app/ServiceCore.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

namespace ProjectRoutes {

namespace {

QByteArray workspaceJson(const LocalApiRouteContext &context)
{
    return LocalApiRouteTable::jsonResponse(200, "OK", context.core->workspace()->toJson(),
                                            context.request.requestId);
}

QByteArray refused(const QString &code, const QString &message,
                   const LocalApiRouteContext &context)
{
    return LocalApiServer::jsonError(400, "Bad Request", code, message,
                                     context.request.requestId);
}

} // namespace

QByteArray open(const LocalApiRouteContext &context)
{
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;

    WorkspaceHandle handle;
    QString code;
    QString message;
    if (!WorkspaceHandle::resolveOpenInput(body.value(QStringLiteral("uri")).toString(),
                                           body.value(QStringLiteral("path")).toString(), &handle,
                                           &code, &message))
        return refused(code, message, context);

    const WorkspaceOpenResult opened = context.core->workspace()->open(handle);
    if (!opened.ok)
        return refused(opened.errorCode, opened.errorMessage, context);
    return workspaceJson(context);
}

QByteArray current(const LocalApiRouteContext &context)
{
    return workspaceJson(context);
}

QByteArray close(const LocalApiRouteContext &context)
{
    context.core->workspace()->close();
    return workspaceJson(context);
}

} // namespace ProjectRoutes
