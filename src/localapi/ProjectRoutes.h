#pragma once

#include <QByteArray>

struct LocalApiRouteContext;

// Opening, reporting and closing the workspace over the Local API.
namespace ProjectRoutes {

QByteArray open(const LocalApiRouteContext &context);    // POST /v1/projects/open
QByteArray current(const LocalApiRouteContext &context); // GET /v1/projects/current
QByteArray close(const LocalApiRouteContext &context);   // POST /v1/projects/close

} // namespace ProjectRoutes
