#pragma once

#include "search/WorkspaceSearch.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/WalkDefaults.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class WorkspaceService;

// Locating and configuring the rg child program. Any thread.

// findRipgrepBinary() and ripgrepDefaultExcludeGlobs() are in workspace/WalkDefaults.h.

// The argument list of one grep run, the paths to search included.
QStringList ripgrepGrepArguments(const WorkspaceGrepQuery &query, const QStringList &searchFolders,
                                 const QString &singleFile);

// What one rg run parses into: its output buffer, the kept hits and the ignore rules met.
struct RipgrepDrainState
{
    QString root;
    QStringList roots;
    QStringList searchFolders; // cleaned; empty for a single-file search
    int limit = 200;
    IgnoreMatcher matcher;
    QSet<QString> ingested; // workspace-relative folders whose ignore files are in `matcher`
    QByteArray buffer;
    WorkspaceSearchOutcome outcome;
};

// Consumes the complete JSON lines of `state.buffer`. Each match is filtered as it is read,
// so only kept hits count toward the limit. False once a kept hit arrives beyond the limit:
// `truncated` is then set and that hit is not added.
bool drainRipgrepOutput(RipgrepDrainState &state);

// The rg route of grep. No value: rg is missing, did not start, or failed before any match;
// the caller falls back then.
std::optional<WorkspaceSearchOutcome> tryGrepWithRipgrep(WorkspaceService *service,
                                                         const WorkspaceGrepQuery &query,
                                                         const QStringList &searchFolders,
                                                         const QString &singleFile,
                                                         const std::function<bool()> &cancel);
