#pragma once

#include <QString>

// What the code index last told the workspace about itself.
struct CodebaseIndexHint
{
    bool published = false;
    bool ready = false;
    bool building = false; // a rebuild is running
    bool off = false;      // indexing is switched off, or a team pattern blocks the repository
    int indexedFiles = 0;  // while building, those of the index that still answers
    int done = 0;          // while building: files looked at so far, of `total`
    int total = 0;
    int rebuilds = 0;      // rebuilds begun so far
    bool watchedInPart = false; // the tree's watch took fewer folders than it holds

    // "none" (nothing published, no workspace), "off", "building", "ready" or "empty".
    QString state() const
    {
        if (!published)
            return QStringLiteral("none");
        if (off)
            return QStringLiteral("off");
        if (building)
            return QStringLiteral("building");
        return ready ? QStringLiteral("ready") : QStringLiteral("empty");
    }
};
