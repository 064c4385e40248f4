#pragma once

#include "search/SearchInternal.h"
#include "search/WorkspaceSearch.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/WalkDefaults.h"

#include <QByteArray>
#include <QJsonObject>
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
    // The hits kept so far; `outcome.hits` holds them in order after each drain.
    std::optional<SearchInternal::OrderedHits> hits;
    // The file whose lines come now is left out (ignored, or wholly past the cut), its
    // matches are not read.
    bool skippingFile = false;
    bool skippedFileCuts = false; // and its matches would have been hits
};

// Consumes the complete JSON lines of `state.buffer`. Each file's matches are filtered as a
// whole when its first line arrives, so only kept hits count toward the limit, and the
// first `limit` of them in path and line order are kept whatever order rg finds them in.
// Always true: rg runs to its end.
bool drainRipgrepOutput(RipgrepDrainState &state);

// The rg route of grep. No value: rg is missing, did not start, or failed before any match;
// the caller falls back then.
std::optional<WorkspaceSearchOutcome> tryGrepWithRipgrep(WorkspaceService *service,
                                                         const WorkspaceGrepQuery &query,
                                                         const QStringList &searchFolders,
                                                         const QString &singleFile,
                                                         const std::function<bool()> &cancel);
