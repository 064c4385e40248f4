#pragma once

#include <QByteArray>

struct LocalApiRouteContext;

// Terminals over the Local API.
namespace TerminalRoutes {

// One shell command as a "terminal" task.
QByteArray run(const LocalApiRouteContext &context); // POST /v1/terminal/run

} // namespace TerminalRoutes
