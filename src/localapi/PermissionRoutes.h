#pragma once

#include <QByteArray>

struct LocalApiRouteContext;

// Session permissions and the answers to pending permission asks over the Local API.
namespace PermissionRoutes {

QByteArray list(const LocalApiRouteContext &context);    // GET /v1/permissions
QByteArray grant(const LocalApiRouteContext &context);   // POST /v1/permissions/grant
QByteArray pending(const LocalApiRouteContext &context); // GET /v1/permissions/pending
QByteArray resolve(const LocalApiRouteContext &context); // POST /v1/permissions/resolve
QByteArray revoke(const LocalApiRouteContext &context);  // POST /v1/permissions/revoke

} // namespace PermissionRoutes
