#pragma once

#include <QByteArray>

struct LocalApiRouteContext;

// Terminals over the Local API. A desktop working on a host's folder drives the host's
// terminals through these, so their forms are a wire contract.
namespace TerminalRoutes {

QByteArray listOrCreate(const LocalApiRouteContext &context); // GET, POST /v1/terminals
QByteArray terminal(const LocalApiRouteContext &context);     // GET, DELETE /v1/terminals/{id}
QByteArray snapshot(const LocalApiRouteContext &context);     // GET /v1/terminals/{id}/snapshot
QByteArray output(const LocalApiRouteContext &context);       // GET /v1/terminals/{id}/output
QByteArray write(const LocalApiRouteContext &context);        // POST /v1/terminals/{id}/write
QByteArray resize(const LocalApiRouteContext &context);       // POST /v1/terminals/{id}/resize
// One shell command as a "terminal" task.
QByteArray run(const LocalApiRouteContext &context); // POST /v1/terminal/run

} // namespace TerminalRoutes
