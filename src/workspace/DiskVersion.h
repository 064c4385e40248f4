#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>

struct FileStat;

// What a file held when it was read or written: enough to tell later whether anyone else
// changed it meanwhile. The digest covers the first `hashed` bytes: all of them, or the part
// a backend can read back (a host reads no further than its read limit); a later compare
// reads exactly that part again.
struct DiskVersion
{
    bool known = false;  // nothing was recorded yet
    bool exists = false;
    bool link = false;   // the path itself was a symbolic link
    qint64 size = 0;
    QDateTime modified;
    QByteArray sha256;   // hex digest of the first `hashed` bytes; empty when they were not read
    qint64 hashed = 0;

    // The version of a file that holds `bytes` (all of it, or its first part).
    static DiskVersion of(const FileStat &stat, const QByteArray &bytes);
    // What a stat tells of it alone, with no bytes read.
    static DiskVersion ofStat(const FileStat &stat);
    static QByteArray digest(const QByteArray &bytes);
    bool wholeFileHashed() const { return hashed >= size; }
    QJsonObject toJson() const;
    static DiskVersion fromJson(const QJsonObject &object);
};

// How the file on disk differs from a known version.
enum class DiskChange {
    None,       // the same bytes
    Touched,    // the same bytes with a new time
    Changed,    // other bytes (or created since)
    Removed,    // gone
    Link,       // now a symbolic link where a file was
    Unreadable, // the check itself failed; the error says why
    Refused,    // the backend refuses the path now (a folder on the way leads outside it)
};
