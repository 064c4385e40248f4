#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// Outcome of every backend operation except stat.
struct FileIoResult
{
    bool ok = false;
    QString errorCode;    // snake_case; empty on success
    QString errorMessage; // English; empty on success
    QByteArray data;      // bytes returned by read
    qint64 bytesWritten = 0;
    bool eof = false; // read reached the end of the file
    // A host's backend: no answer came back at all (the connection is down), so nothing is
    // known of the file there.
    bool unreachable = false;
};

// What an entry itself is, in the letters find's "%y" prints: 'f' regular file, 'd' folder,
// 'l' symbolic link, 'p' FIFO, 's' socket, 'c' character device, 'b' block device, '?' other.
// For what a link leads to ("%Y"), also 'N' for nothing there and 'L' for a loop. 0 where
// a backend does not tell.
char fileTypeLetter(unsigned int mode);
// The word that answers carry for a type letter: "file", "dir", "symlink", "fifo",
// "socket", "char_device", "block_device", "missing", "loop"; "unknown" for anything else.
QString fileTypeName(char letter);

// A link's own facts, beside what it leads to.
struct FileLinkFacts
{
    QString text;        // the link's own text, as stored
    qint64 size = 0;     // the link itself: the length of its text
    QDateTime modified;
    QDateTime created;
    QString permissions; // "rwxrwxrwx"
};

// The fields from `exists` to `permissions` answer for what a path leads to (following a
// link); `type` and, for a link, `link` describe the entry itself.
struct FileStat
{
    bool exists = false;
    bool isFile = false;
    bool isDir = false;
    bool isSymlink = false;
    bool isJunction = false;
    qint64 size = 0;
    QDateTime modified;
    QDateTime created;
    QString name;
    QString path;          // the path asked for, cleaned
    QString canonicalPath; // empty when the entry does not exist
    QString linkTarget;
    QString permissions; // "rwxr-xr-x"
    QString errorCode;
    QString errorMessage;
    bool unreachable = false; // as for FileIoResult
    char type = 0;       // the entry itself (a dangling link is 'l' while `exists` is false)
    char targetType = 0; // for a link: what it leads to, 'N' or 'L' included
    FileLinkFacts link;  // for a link
};

struct FileListOptions
{
    bool includeHidden = false;
    bool includeSystem = false;
    // Folders' modified times are read; a caller that never shows them spares a stat each.
    bool folderTimes = true;
    // Files' modified times are given; a caller that never reads them spares turning each
    // into a local time.
    bool fileTimes = true;
};

struct FileListEntry
{
    QString name;
    QString path;
    QString canonicalPath;
    bool isDir = false;
    bool isFile = false;
    bool isSymlink = false;
    bool isJunction = false;
    bool hidden = false;
    char type = 0;       // the entry itself, as for FileStat
    char targetType = 0; // for a link: what it leads to
    qint64 size = 0;
    QDateTime modified;
};

// Values only: lists may move them as bytes.
Q_DECLARE_TYPEINFO(FileListEntry, Q_RELOCATABLE_TYPE);

// The one file-system interface of a workspace. Implementations confine every operation to
// their roots, report outcomes as records and announce changes through entryChanged, always
// on the thread that owns the backend. Operations may be called from any thread. A backend
// that confines to its roots and has none answers for no path at all: every operation on a
// path is refused with "path_outside_workspace" (a host's backend leaves its confinement to
// the host, which refuses alike).
class IFileBackend : public QObject
{
    Q_OBJECT
public:
    enum class WriteMode { Truncate = 0, ExclusiveNew = 1, Atomic = 2 };
    Q_ENUM(WriteMode)

    explicit IFileBackend(QObject *parent = nullptr);
    ~IFileBackend() override;

    virtual void setRoot(const QString &root) = 0;
    virtual QString root() const = 0;
    virtual void setExtraRoots(const QStringList &roots);
    virtual FileStat stat(const QString &path) const = 0;
    virtual QList<FileListEntry> list(const QString &dirPath, const FileListOptions &options,
                                      FileIoResult *result) const = 0;
    virtual FileIoResult read(const QString &path, qint64 offset, qint64 maxBytes) const = 0;
    virtual FileIoResult write(const QString &path, const QByteArray &bytes, WriteMode mode) = 0;
    virtual FileIoResult mkdir(const QString &path, bool createParents) = 0;
    virtual FileIoResult remove(const QString &path, bool recursive) = 0;
    virtual FileIoResult rename(const QString &source, const QString &destination) = 0;
    virtual FileIoResult copyFile(const QString &source, const QString &destination) = 0;
    virtual FileIoResult moveToTrash(const QString &path) = 0;
    // Recreates the link at `source` (its own target text, never followed) at `destination`.
    virtual FileIoResult copySymlink(const QString &source, const QString &destination);
    virtual FileIoResult watch(const QString &path) = 0;
    virtual void unwatchAll() = 0;
    virtual bool isRemote() const;
    // Whether list() may run on several threads at once and gains from it (walks then read
    // the folders ahead of them side by side).
    virtual bool listsInParallel() const;

    bool exists(const QString &path) const;
    bool isDirectory(const QString &path) const;
    bool isFile(const QString &path) const;

signals:
    void entryChanged(const QString &absolutePath);

protected:
    // Emits at once on the owner thread; from elsewhere the emission is queued there and
    // dropped if the backend is destroyed first.
    void emitEntryChanged(const QString &path);
};

// Text-only path helpers (Linux cleaning: the backslash is an ordinary character).
// QDir::cleanPath, returning an absolute path that is clean already as it is (no copy).
QString fileBackendClean(const QString &path);
bool filePathsEqual(const QString &a, const QString &b);
QString fileBackendJoin(const QString &base, const QString &relative);
QString fileBackendParent(const QString &path);
QString fileBackendName(const QString &path);
bool filePathInsideRoot(const QString &path, const QString &root);
QString fileBackendRelative(const QString &root, const QString &path);
