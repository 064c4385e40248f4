#pragma once

#include <QByteArray>

struct LocalApiRouteContext;

// The open workspace's files for a Local API client: the host side of a remote workspace's
// file backend. Most routes hand their request to an "fs." tool, so a client meets the same
// path rules, permissions, staging and events as the agent.
namespace FileRoutes {

QByteArray list(const LocalApiRouteContext &context); // GET /v1/files
QByteArray tree(const LocalApiRouteContext &context); // GET /v1/files/tree
QByteArray stat(const LocalApiRouteContext &context); // GET or POST /v1/files/stat
QByteArray watch(const LocalApiRouteContext &context); // POST /v1/files/watch
QByteArray unwatchAll(const LocalApiRouteContext &context); // POST /v1/files/unwatch-all

} // namespace FileRoutes
