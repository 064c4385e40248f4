/*
 * Keeps texts as one growing run of bytes, in an unlinked file or in a byte array, and gives each
 * back by offset and length. The first append decides which, through ensureOpen(), and that choice
 * stands for the store's life. append() puts the bytes past m_size and raises m_size last, so
 * read(), which refuses ranges beyond it, sees no half-written text. Appends must not run beside
 * each other, as each takes its offset from m_size.
 */
#include "index/ChunkTextStore.h"

#include "core/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file open for reading and writing that no folder lists: gone with its descriptor.
int openUnlinked(const QString &folder)
{
    if (folder.isEmpty() || !PrivateFolder::make(folder))
        return -1;
    const QByteArray dir = QFile::encodeName(folder);
#ifdef O_TMPFILE
    const int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // File systems without O_TMPFILE: a named file, unlinked at once.
    QByteArray name = dir + "/chunk-texts-XXXXXX";
    // mkostemp() fills in the X's in place, so `name` then holds the path that unlink() needs.
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0)
        return -1;
    ::unlink(name.constData());
    return named;
}

} // namespace

ChunkTextStore::ChunkTextStore() = default;

ChunkTextStore::~ChunkTextStore()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ChunkTextStore::ensureOpen()
{
    if (m_tried)
        return m_fd >= 0;
    // Set before the attempts, so a failure is not retried: later texts would otherwise go to a
    // file while earlier ones sit in m_memory.
    m_tried = true;
    QStringList folders;
    // The cache folder is on a disk where the temporary one may be memory.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty())
        folders << QDir(cache).filePath(QStringLiteral("index"));
    folders << QDir::tempPath();
    for (const QString &folder : std::as_const(folders)) {
        m_fd = openUnlinked(folder);
        if (m_fd >= 0)
            break;
    }
    return m_fd >= 0;
}

ChunkTextStore::Ref ChunkTextStore::append(const QByteArray &utf8)
{
    Ref ref;
    const qint64 at = m_size.load();
    if (ensureOpen()) {
        qint64 done = 0;
        while (done < utf8.size()) {
            const ssize_t n = ::pwrite(m_fd, utf8.constData() + done, size_t(utf8.size() - done),
                                       off_t(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            // m_size has not moved yet, so the next append writes over whatever part got out.
            if (n <= 0)
                return ref;
            done += n;
        }
    } else {
        QMutexLocker guard(&m_memoryMutex);
        m_memory.append(utf8);
    }
    ref.at = at;
    ref.bytes = utf8.size();
    m_size.store(at + utf8.size());
    return ref;
}

bool ChunkTextStore::read(qint64 at, qint64 bytes, QByteArray *out) const
{
    if (at < 0 || bytes < 0 || at + bytes > m_size.load())
        return false;
    out->resize(bytes);
    if (m_fd < 0) {
        QMutexLocker guard(&m_memoryMutex);
        if (at + bytes > m_memory.size())
            return false;
        std::memcpy(out->data(), m_memory.constData() + at, size_t(bytes));
        return true;
    }
    qint64 done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(m_fd, out->data() + done, size_t(bytes - done), off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 means the file ends before the range does; `out` then holds only `done`
        // bytes of the text, so callers must drop it on false.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString ChunkTextStore::text(const Ref &ref) const
{
    QByteArray bytes;
    if (ref.isNull() || !read(ref.at, ref.bytes, &bytes))
        return QString();
    return QString::fromUtf8(bytes);
}

void ChunkTextStore::clear()
{
    // The descriptor stays open and m_tried stays set, so the next append starts again at offset 0
    // of the same file.
    if (m_fd >= 0)
        (void)::ftruncate(m_fd, 0);
    {
        QMutexLocker guard(&m_memoryMutex);
        m_memory = QByteArray();
    }
    m_size.store(0);
    m_released.store(0);
}
