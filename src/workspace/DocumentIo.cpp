/*
 * Reads, writes and checks one path, either through a backend or, when there is none and direct
 * access is allowed, through Qt's own file classes. With neither, each operation reports
 * "unavailable". compare ties the parts together: it takes a fresh stat, settles what that alone
 * can decide, and only then rereads and hashes the part of the file that the known version covers.
 */
#include "workspace/DocumentIo.h"

#include "core/FileReadLimits.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// A compare hashes a big file a piece at a time, never holding all of it.
constexpr qint64 kHashChunkBytes = FileReadLimits::kEditorOpenBytes;

FileIoResult missingBackend()
{
    FileIoResult result;
    result.errorCode = QStringLiteral("unavailable");
    result.errorMessage = QStringLiteral("File backend missing");
    return result;
}

} // namespace

// The backend wins when both are given; direct matters only without one.
DocumentIo::DocumentIo(const QString &path, std::shared_ptr<IFileBackend> backend, bool direct)
    : m_path(path)
    , m_backend(std::move(backend))
    , m_direct(direct)
{
}

FileStat DocumentIo::stat() const
{
    if (m_backend)
        return m_backend->stat(m_path);
    FileStat stat;
    stat.path = m_path;
    if (!m_direct) {
        stat.errorCode = QStringLiteral("unavailable");
        stat.errorMessage = QStringLiteral("File backend missing");
        return stat;
    }
    const QFileInfo info(m_path);
    // Qt follows links for exists, so a link whose target is gone gives isSymlink true and exists
    // false.
    stat.isSymlink = info.isSymLink();
    stat.exists = info.exists();
    stat.isFile = info.isFile();
    stat.isDir = info.isDir();
    stat.size = stat.exists ? info.size() : 0;
    stat.modified = info.lastModified();
    return stat;
}

FileIoResult DocumentIo::read(qint64 maxBytes) const
{
    return readAt(0, maxBytes);
}

FileIoResult DocumentIo::readAt(qint64 offset, qint64 maxBytes) const
{
    if (m_backend)
        return m_backend->read(m_path, offset, maxBytes);
    if (!m_direct)
        return missingBackend();
    FileIoResult result;
    QFile file(m_path);
    // A failed seek counts as a failed open; otherwise bytes from the wrong offset would be
    // returned as good.
    if (!file.open(QIODevice::ReadOnly) || (offset > 0 && !file.seek(offset))) {
        result.errorCode = QStringLiteral("io_error");
        result.errorMessage = file.errorString();
        return result;
    }
    // A negative limit means the rest of the file from the offset.
    result.data = maxBytes < 0 ? file.readAll() : file.read(maxBytes);
    result.eof = file.atEnd();
    result.ok = true;
    return result;
}

FileIoResult DocumentIo::write(const QByteArray &bytes) const
{
    if (m_backend)
        return m_backend->write(m_path, bytes, IFileBackend::WriteMode::Atomic);
    if (!m_direct)
        return missingBackend();
    FileIoResult result;
    // QSaveFile writes to a temporary file and replaces the target only in commit, so leaving
    // early on an error keeps the old content.
    QSaveFile file(m_path);
    // Set in advance for the three failure branches; only success clears it.
    result.errorCode = QStringLiteral("io_error");
    if (!file.open(QIODevice::WriteOnly)) {
        result.errorMessage = file.errorString();
    } else if (file.write(bytes) < bytes.size()) {
        result.errorMessage = file.errorString().isEmpty() ? QStringLiteral("Short write") : file.errorString();
    } else if (!file.commit()) {
        result.errorMessage = file.errorString().isEmpty() ? QStringLiteral("Commit failed") : file.errorString();
    } else {
        result.ok = true;
        result.errorCode.clear();
        result.bytesWritten = bytes.size();
    }
    return result;
}

// The -1 for no limit fits read, where a negative count reads everything.
qint64 DocumentIo::readLimit() const
{
    return m_backend && m_backend->isRemote() ? FileReadLimits::kEditorOpenBytes : -1;
}

DiskVersion DocumentIo::versionOf(const FileStat &stat, const QByteArray &bytes) const
{
    const qint64 limit = readLimit();
    if (limit < 0 || bytes.size() <= limit)
        return DiskVersion::of(stat, bytes);
    // Only the part that can be read back is hashed, so that compare can later hash the same
    // bytes.
    return DiskVersion::of(stat, bytes.first(limit));
}

// The out pointers may be null. A failed stat returns before anything is known of the file and
// leaves now unset; every later return goes through done and fills it.
DiskChange DocumentIo::compare(const DiskVersion &known, DiskVersion *now, QString *error, bool *unreachable) const
{
    const FileStat stat = this->stat();
    if (!stat.errorCode.isEmpty()) {
        if (error)
            *error = stat.errorMessage;
        if (unreachable)
            *unreachable = stat.unreachable;
        // Refused is not gone: the file may be there, past a link that leads outside.
        return stat.errorCode == QLatin1String("path_outside_workspace") ? DiskChange::Refused
                                                                         : DiskChange::Unreadable;
    }
    DiskVersion current = DiskVersion::ofStat(stat);
    // Captures current by reference, so now gets the digest only if the hashing ran to its end.
    const auto done = [&](DiskChange change) {
        if (now)
            *now = current;
        return change;
    };
    // With nothing recorded there is nothing to differ from, yet now still receives the present
    // state.
    if (!known.known)
        return done(DiskChange::None);
    if (!stat.exists)
        return done(known.exists ? DiskChange::Removed : DiskChange::None);
    if (!known.exists)
        return done(DiskChange::Changed);
    // A path that was already a link is compared by content like a plain file.
    if (stat.isSymlink && !known.link)
        return done(DiskChange::Link);
    // A different size proves other bytes, so no read is needed.
    if (!stat.isFile || stat.size != known.size)
        return done(DiskChange::Changed);
    // The same size: only the bytes tell, the same part of them the version hashed.
    const qint64 part = qBound<qint64>(0, known.hashed, stat.size);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 offset = 0;
    while (offset < part) {
        // A read may return less than asked, so the offset moves by what arrived, not by the piece
        // size.
        const FileIoResult piece = readAt(offset, qMin(kHashChunkBytes, part - offset));
        if (!piece.ok) {
            if (error)
                *error = piece.errorMessage;
            if (unreachable)
                *unreachable = piece.unreachable;
            return done(DiskChange::Unreadable);
        }
        // Without this, an empty read would leave the offset in place and the loop would never
        // end.
        if (piece.data.isEmpty())
            return done(DiskChange::Changed); // shorter than it said: written meanwhile
        hash.addData(piece.data);
        offset += piece.data.size();
    }
    current.sha256 = hash.result().toHex();
    current.hashed = part;
    // A version recorded without reading bytes has an empty digest, which no hash equals, so it
    // counts as changed here.
    if (current.sha256 != known.sha256)
        return done(DiskChange::Changed);
    // When only a part was hashed, an equal time stands for the rest: 100 matching bytes of 250
    // give None with the old time and Changed with a new one.
    if (current.modified == known.modified)
        return done(DiskChange::None);
    // A new time over a part that was never hashed may be new bytes there.
    return done(part < stat.size ? DiskChange::Changed : DiskChange::Touched);
}
