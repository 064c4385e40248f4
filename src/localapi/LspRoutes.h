#pragma once

#include <QByteArray>

struct LocalApiRouteContext;

// The host side of remote language servers: a desktop working on a host folder mirrors its
// open documents here and applies workspace edits through the host's manager.
namespace LspRoutes {

QByteArray snapshot(const LocalApiRouteContext &context); // GET /v1/lsp/snapshot
QByteArray ensure(const LocalApiRouteContext &context); // POST /v1/lsp/ensure
QByteArray sync(const LocalApiRouteContext &context); // POST /v1/lsp/sync
QByteArray request(const LocalApiRouteContext &context); // POST /v1/lsp/request
QByteArray applyEdit(const LocalApiRouteContext &context); // POST /v1/lsp/apply-edit

} // namespace LspRoutes
