#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// One file's state before an agent write.
struct AgentFileSnapshot
{
    QString absolutePath; // identifies the file within a checkpoint
    QString relativePath; // as path resolution gave it; may be empty
    QByteArray before;    // whole content; empty when the file did not exist
    bool existed = false; // a regular file was there before the write
    // The content was over the size limit and was not kept: the file cannot be restored,
    // and no later write of it in the same checkpoint is recorded in its place.
    bool tooLarge = false;

    bool operator==(const AgentFileSnapshot &other) const = default;
};

// The files one agent task (one turn of a conversation) wrote, as they were before.
struct AgentCheckpoint
{
    QString id;             // random UUID without braces
    QString conversationId; // in memory only; the file it is stored in names it
    QString taskId;
    qint64 createdAtMs = 0;
    QList<AgentFileSnapshot> files; // in capture order, at most one per file

    bool operator==(const AgentCheckpoint &other) const = default;
};

// Puts one chosen snapshot back in place of the store writing it: true when the file is
// back (or on its way, e.g. staged for review), else false with `error` set; false with
// `error` left empty when the file was left alone on purpose (the caller asks about it).
using AgentCheckpointApply
    = std::function<bool(const AgentFileSnapshot &chosen, QString *error)>;
