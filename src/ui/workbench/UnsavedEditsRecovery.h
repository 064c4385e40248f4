#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// Unsaved editor text the window could not ask about (the process was told to end by a
// signal, or the desktop session ended without leave to ask), kept in a file of its own
// under the application data folder until a later window of the same workspace offers it
// back. Each record is one file, written atomically, 0600 in a 0700 folder. Pure file
// logic on the calling thread; the files are small.
class UnsavedEditsRecovery
{
public:
    struct Edit
    {
        QString path;
        QString text;
    };
    struct Record
    {
        // The workspace the editors belonged to; empty outside one.
        QString workspaceUri;
        QDateTime savedAt;
        QList<Edit> edits;
        // Where the record lies; set by write() and claim().
        QString file;
    };

    // <application data>/recovery
    static QString defaultFolder();

    // Writes `record` as a new file in `folder` and sets its `file`.
    static bool write(const QString &folder, Record *record, QString *error = nullptr);
    // Takes the records of `workspaceUri` for this process, oldest first: each file is
    // renamed to a name of this process, so no other window offers it as well. Records a
    // process that has ended had taken are taken again. A file that does not parse is
    // renamed aside and left alone.
    static QList<Record> claim(const QString &folder, const QString &workspaceUri);
    // Gives a taken record back for a later window.
    static bool release(Record *record);
    static bool remove(const Record &record);
};
