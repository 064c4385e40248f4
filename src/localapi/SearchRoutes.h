#pragma once

#include <QByteArray>

struct LocalApiRouteContext;

// Text and file-name search of the open workspace for a Local API client: the host side of
// a remote workspace's search.
namespace SearchRoutes {

QByteArray grep(const LocalApiRouteContext &context);  // POST /v1/search/grep
QByteArray files(const LocalApiRouteContext &context); // POST /v1/search/files

} // namespace SearchRoutes
