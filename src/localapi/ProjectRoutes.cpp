#include "localapi/ProjectRoutes.h"

#include "app/ServiceCore.h"
#include "localapi/HostWorkspace.h"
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

    // A desktop window asks a host for a workspace of its own, so that several windows on one
    // host never work in each other's folders; the token in the answer names it from then on.
    // Asked with that token, the window's own workspace opens the folder instead.
    LocalApiServer *server = context.core->localApi();
    if (body.value(QStringLiteral("own_workspace")).toBool(false) && server
        && context.core->runtimeMode() == QLatin1String("host")
        && !server->isWindowCore(context.core)) {
        const std::shared_ptr<HostWorkspace> window = server->addWindowWorkspace();
        if (!window) {
            return LocalApiServer::jsonError(503, "Service Unavailable",
                                             QStringLiteral("not_ready"),
                                             QStringLiteral("Service core unavailable"),
                                             context.request.requestId);
        }
        const WorkspaceOpenResult opened = window->core()->workspace()->open(handle);
        if (!opened.ok) {
            server->removeWindowWorkspace(window->core());
            return refused(opened.errorCode, opened.errorMessage, context);
        }
        QJsonObject answer = window->core()->workspace()->toJson();
        answer.insert(QStringLiteral("workspace_token"), window->token());
        return LocalApiRouteTable::jsonResponse(200, "OK", answer, context.request.requestId);
    }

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
    const QByteArray answer = workspaceJson(context);
    // A window's workspace ends with its folder; the other windows' stay as they are.
    if (LocalApiServer *server = context.core->localApi())
        server->removeWindowWorkspace(context.core);
    return answer;
}

} // namespace ProjectRoutes
