#pragma once

#include "workspace/PendingWritesStore.h"

#include <QString>

// One agent change as the review views show it: staged (waiting in the staged-write store,
// not on disk) or already written.
struct FileChangeRecord
{
    QString id; // empty for records built from a staged write
    QString path; // workspace-relative, as shown to the user
    QString absolutePath; // key in the staged-write store, path given to the file backend
    QString before; // "<binary>" when the old content was not text
    QString after;
    bool created = false;
    bool beforeTruncated = false; // `before` holds only the beginning of the old text
    bool afterTruncated = false; // `after` holds only the beginning of the new text
    bool staged = false;
    // What the change list knows besides: the conversation whose agent made the change, the
    // file it came from when the agent renamed or moved it (empty otherwise), and whether the
    // agent deleted it.
    QString conversationId;
    QString originPath;
    QString originAbsolutePath;
    bool deleted = false;

    static FileChangeRecord fromPendingWrite(const PendingWrite &write)
    {
        FileChangeRecord record;
        record.path = write.path;
        record.absolutePath = write.absolutePath;
        record.before = write.beforeText;
        record.after = write.stagedText;
        record.created = write.created;
        record.staged = true;
        record.conversationId = write.conversationId;
        return record;
    }
};
