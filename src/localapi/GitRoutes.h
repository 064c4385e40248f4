#pragma once

#include <QByteArray>

class QJsonObject;
struct LocalApiRouteContext;

// The workspace repository for a Local API client: status, log and diff through the agent's
// git tools, and the host side of remote git, which runs a checked argument list.
namespace GitRoutes {

QByteArray status(const LocalApiRouteContext &context); // GET /v1/git/status
QByteArray log(const LocalApiRouteContext &context); // GET or POST /v1/git/log
QByteArray diff(const LocalApiRouteContext &context); // GET or POST /v1/git/diff
QByteArray run(const LocalApiRouteContext &context); // POST /v1/git/run

// The run's time limit from its body: "timeout_ms", 30000 when absent or not a number,
// within 1000..120000.
int runTimeoutMs(const QJsonObject &body);

} // namespace GitRoutes
