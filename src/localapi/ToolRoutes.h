#pragma once

#include <QByteArray>

struct LocalApiRouteContext;

// The agent tool layer over the Local API: the catalog, one call, and its cancellation.
// A desktop working on a host's folder runs its tool calls through these.
namespace ToolRoutes {

QByteArray catalog(const LocalApiRouteContext &context); // GET /v1/tools
QByteArray invoke(const LocalApiRouteContext &context);  // POST /v1/tools/invoke
QByteArray cancel(const LocalApiRouteContext &context);  // POST /v1/tools/cancel

} // namespace ToolRoutes
