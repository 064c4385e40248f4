#pragma once

#include <QByteArray>

struct LocalApiRouteContext;

// The runtime status, the polled event log and the task routes of the Local API.
namespace StatusRoutes {

QByteArray status(const LocalApiRouteContext &context);     // GET, HEAD /v1/status
QByteArray events(const LocalApiRouteContext &context);     // GET /v1/events
QByteArray tasks(const LocalApiRouteContext &context);      // GET, POST /v1/tasks
QByteArray cancelTask(const LocalApiRouteContext &context); // POST /v1/tasks/{id}/cancel
QByteArray task(const LocalApiRouteContext &context);       // GET /v1/tasks/{id}

} // namespace StatusRoutes
