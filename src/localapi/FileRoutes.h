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
// POST /v1/files/read, write, create, mkdir, rename, copy, move, delete: the body to `tool`.
QByteArray toolWithBody(const QString &tool, const LocalApiRouteContext &context);

// Names that are not UTF-8 travel as base64 of their bytes: a client sends "path_base64"
// (also "to_base64", "dest_base64") in place of the text, and every answer carries such a
// name as its display text with the bytes under "<key>_base64" beside it (FileNameBytes).

} // namespace FileRoutes
