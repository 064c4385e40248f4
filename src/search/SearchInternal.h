#pragma once

// Helpers the search routes share; tests reach them without a service.

#include "search/WorkspaceSearch.h"
#include "workspace/WorkspaceService.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

#include "search/IgnoreMatcher.h"

namespace SearchInternal {

bool isDefaultSearchPath(const QString &path);
PathResolveResult resolveSearchRoot(const WorkspaceService *service, const QString &path);
bool rootEscapesOwning(const PathResolveResult &result, const QStringList &roots);
QString posixRelative(const QString &path);
QString snippetOf(const QString &line);
QRegularExpression globRegex(const QString &glob);
WorkspaceSearchOutcome runRemoteSearch(const WorkspaceService *service, const QString &routePath,
                                       const QJsonObject &body, int timeoutMs);
bool shouldSkipDirName(const QString &name);
// The rules a search starts with: the index's copy when its n-gram index is ready, else the
// workspace's ignore files read now.
IgnoreMatcher searchIgnoreMatcher(WorkspaceService *service);

// Gets a file (or a link of any kind) and its path below the search folder; true stops.
using SearchVisitor = std::function<bool(const QFileInfo &entry, const QString &relative)>;

void walkSearchRoots(const QStringList &searchFolders, const QString &root,
                     const QStringList &roots, IgnoreMatcher &matcher,
                     const std::function<bool()> &cancel, const SearchVisitor &visitor,
                     WorkspaceSearchOutcome &outcome);

} // namespace SearchInternal
