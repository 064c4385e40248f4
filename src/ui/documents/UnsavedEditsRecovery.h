#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "workspace/DocumentLocation.h"

// Unsaved editor text kept in files of their own under the application data folder until a
// later window of the same folder offers it back: written a few seconds after the last edit
// while the window runs (a record of a running window is its own and offered to nobody),
// and once more, for good, when the process is told to end or the desktop session ends
// without leave to ask. Each record is one file, 0600 in a 0700 folder, created under a name
// of its own (never through a link) and moved into place. Records older than 14 days (by
// their own time, else their file's) are dropped. Pure file logic on the calling thread; the
// files are small.
class UnsavedEditsRecovery
{
public:
    struct Edit
    {
        Edit() = default;
        // A file's unsaved text alone, as records before the file's host and folder had it.
        Edit(const QString &filePath, const QString &unsavedText)
            : text(unsavedText)
        {
            location.path = filePath;
        }
        Edit(const DocumentLocation &file, const QString &unsavedText, const QJsonObject &baseVersion)
            : location(file), text(unsavedText), base(baseVersion)
        {
        }

        // The file: its host (empty on this machine), the folder it was opened in (empty in
        // records before folders were named) and its path; in the record "host", "origin"
        // and "path".
        DocumentLocation location;
        QString text;
        // What the file held when the text was typed on it.
        QJsonObject base;
    };
    struct Record
    {
        // The folder the editors belonged to; empty outside one.
        QString workspaceUri;
        QDateTime savedAt;
        QList<Edit> edits;
        // Where the record lies; set by write() and claim().
        QString file;
        // The running process whose record this is (0: nobody's, free to be offered), and
        // its start time, so a later process that got the same number is not taken for it.
        qint64 pid = 0;
        qint64 pidStart = 0;
    };

    static constexpr int kExpiryDays = 14;

    // <application data>/recovery
    static QString defaultFolder();
    // The name of this process's record of the folder `workspaceUri` in `folder`.
    static QString ownRecordPath(const QString &folder, const QString &workspaceUri);
    // This process's start time as the system counts it (for Record::pidStart).
    static qint64 processStart(qint64 pid);

    // Writes `record` as a new file in `folder` and sets its `file`.
    static bool write(const QString &folder, Record *record, QString *error = nullptr);
    // Writes `record` at `path`, replacing what is there (a link there is replaced, never
    // followed).
    static bool writeAt(const QString &path, Record *record, QString *error = nullptr);
    // Takes the records of `workspaceUri` for this process, oldest first: each file is
    // renamed to a name of this process, so no other window offers it as well. Records a
    // process that has ended had taken are taken again; records of a window that still runs
    // (the same process number and start) are left to it. A file that does not parse is
    // renamed aside and left alone; records older than 14 days are removed.
    static QList<Record> claim(const QString &folder, const QString &workspaceUri);
    // Gives a taken record back for a later window, under a name of its own.
    static bool release(Record *record);
    static bool remove(const Record &record);
};
