#pragma once

#include <QMetaType>
#include <QString>

// One diff to show in a diff page of the editor area, as the Source Control view builds it.
struct DiffDocument
{
    // A fixed underlying type: kinds also come through as plain ints.
    // Compare: a file against what a review would have put there; nothing to act on.
    enum Kind : int {
        AgentPending = 0,
        AgentApplied = 1,
        Working = 2,
        Staged = 3,
        Untracked = 4,
        Compare = 5
    };

    QString id;
    QString absolutePath;
    QString path;
    // Of a rename or copy: the workspace-relative path it came from, so its diff is the
    // rename's rather than a new file's.
    QString fromPath;
    QString title;
    QString oldText;
    QString newText;
    QString diffText;
    Kind kind = Working;
    bool created = false;
    bool truncated = false;
};

Q_DECLARE_METATYPE(DiffDocument)
