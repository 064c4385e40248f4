#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Owns one open file descriptor; closes it when it goes.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd &&other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd();

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();

private:
    int m_fd = -1;
};

// A held O_PATH descriptor of one workspace root. Every path below it is opened relative to
// that descriptor and resolved so that no step (a link, "..") leaves the root: by the kernel
// where it can, otherwise component by component with O_NOFOLLOW, following links inside
// the root ourselves. A folder swapped for a link between a check and an open can therefore
// never carry the open outside. Opens return a descriptor, or -errno (-EXDEV when a step
// would leave the root). Immutable once made; callable from any thread.
class RootDescriptor
{
public:
    explicit RootDescriptor(const QString &root);
    ~RootDescriptor();
    RootDescriptor(const RootDescriptor &) = delete;
    RootDescriptor &operator=(const RootDescriptor &) = delete;

    bool isOpen() const { return m_fd.valid(); }
    QString path() const { return m_path; }
    QString canonicalPath() const { return m_canonical; }

    // The part of the cleaned absolute `path` below this root ("" for the root itself),
    // judged on its text against the root as given and as resolved. False when outside.
    // `relative` may be null when only the answer is wanted; `restStart`, when given,
    // receives where that part starts in `path`.
    bool relativeOf(const QString &path, QByteArray *relative,
                    qsizetype *restStart = nullptr) const;

    // Opens `relative` (no leading '/') beneath the root; a trailing link is followed unless
    // `flags` holds O_NOFOLLOW or O_EXCL.
    int open(const QByteArray &relative, int flags, mode_t mode = 0) const;
    // Opens `relative` beneath the root only when no step of it is a link (a trailing link
    // is opened itself with O_PATH | O_NOFOLLOW): the entry then lies where its text says,
    // below the root as resolved. -ENOSYS where the kernel cannot vouch for that (or the
    // component walk is forced); -ELOOP or -EXDEV when a link or ".." is on the way.
    int openPlain(const QByteArray &relative, int flags) const;
    // Whether the root's path still leads to the folder held: a root moved or replaced since
    // it was opened is judged by its name again.
    bool stillAtPath() const;
    // Whether the root's path, as given, holds no link (it is its own canonical path).
    bool givenIsCanonical() const { return m_path == m_canonical; }
    // The file system of the folder held (0 when none is).
    dev_t device() const { return m_device; }
    // Opens the folder that holds the last component (O_PATH) and gives that component in
    // `name`; for the root itself `name` is empty and the descriptor is the root's own.
    int openParent(const QByteArray &relative, QByteArray *name) const;
    // Creates the folder `relative` and every missing one above it, beneath the root, and
    // returns an O_PATH descriptor of it.
    int makeFolders(const QByteArray &relative, mode_t mode = 0777) const;

    // Test seam: resolve every path component by component, as kernels without openat2 do.
    static void setComponentWalkForced(bool forced);
    static bool componentWalkForced();

private:
    int walk(const QByteArray &relative, int flags, mode_t mode) const;
    bool belowRoot(const QByteArray &absolute, QByteArray *below) const;

    QString m_path;
    QString m_canonical;
    QByteArray m_canonicalBytes;
    QByteArray m_pathBytes;
    UniqueFd m_fd;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// Where the open descriptor `fd` lies now, as the kernel resolved it when it was opened;
// empty when that cannot be told. Unlike a path, it cannot be swapped afterwards.
QString pathOfDescriptor(int fd);
// The kernel's text for where `fd` lies now (as /proc tells it, " (deleted)" after a removed
// entry's old path), read into `buffer`: its length, or -errno (-ENOENT or -EACCES where no
// /proc tells). One short lookup in this process's descriptor folder, which stays open.
qsizetype descriptorPathInto(int fd, char *buffer, size_t size);

// Opens the absolute `path` only when no step of it is a link, with `flags` plus O_NOFOLLOW
// (so a trailing link is opened itself with O_PATH): for a place resolved earlier, a link
// on the way is one that appeared since. A descriptor, or -errno (-ELOOP for such a link).
int openWithoutLinks(const QByteArray &path, int flags);

// A path's bytes on disk (FileNameBytes: bytes that are not UTF-8 kept as they are); plain
// ASCII needs no encoder.
QByteArray encodedFileName(QStringView path);

// Splits a cleaned relative path into its folder part and its last component.
void splitLastComponent(const QByteArray &relative, QByteArray *folder, QByteArray *name);
