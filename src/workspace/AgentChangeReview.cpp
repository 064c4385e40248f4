/*
 * Applies or undoes one recorded change to a file. Unless forced, each path that writes or deletes
 * first reads the disk through readDisk and refuses when the content is not what the change
 * expects. For a staged change that is the base kept in the pending writes store, for a written
 * one the record's own after text. The installed services are one process-wide value behind a
 * mutex and are copied out, so no backend work runs under that lock. Failures leave through
 * refuse, which fills the message and code.
 */
#include "workspace/AgentChangeReview.h"

#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <optional>

namespace {

const QString kBackendMissing = QStringLiteral("File backend missing");

// Returns false in every case, so a caller can report and leave in one statement; a null pointer
// just skips that output.
bool refuse(QString *error, QString *errorCode, const QString &code, const QString &message)
{
    if (error)
        *error = message;
    if (errorCode)
        *errorCode = code;
    return false;
}

bool refuseChanged(QString *error, QString *errorCode)
{
    return refuse(
        error, errorCode, QStringLiteral("file_changed"),
        QStringLiteral("The file has changed on disk since the agent's change; review it again."));
}

// Guards g_services, which is empty until services are installed and again after they are removed.
QMutex g_servicesMutex;
std::optional<AgentChangeReview::Services> g_services;

// Hands out a copy so callers can go on after the lock is released. The lock covers the set of
// pointers, not the objects behind them, which must outlive the calls that use them.
std::optional<AgentChangeReview::Services> currentServices()
{
    QMutexLocker lock(&g_servicesMutex);
    return g_services;
}

// Null without a workspace too, so one null check by the caller covers both cases.
IFileBackend *backendOf(const AgentChangeReview::Services &services)
{
    return services.workspace ? services.workspace->fileBackend() : nullptr;
}

// The text as the file would hold it, a leading byte order mark allowed.
bool holdsText(const QByteArray &bytes, const QString &text)
{
    // For the text "a" both the byte 61 and the bytes EF BB BF 61 match. Everything after the mark
    // is compared exactly, so a file with CRLF line ends does not match text with LF.
    static const QByteArray bom("\xEF\xBB\xBF");
    const QByteArray utf8 = text.toUtf8();
    return bytes == utf8 || (bytes.startsWith(bom) && bytes.mid(bom.size()) == utf8);
}

// Tells three outcomes apart: a missing file (readable, not existing), a failed read (not
// readable, with code and message) and actual content.
struct DiskContent
{
    bool readable = true;
    bool exists = false;
    QByteArray bytes;
    QString code;
    QString message;
};

DiskContent readDisk(IFileBackend *backend, const QString &path)
{
    DiskContent disk;
    // A missing file is an answer, not an error: it is what holdsBase expects for a change that
    // creates the file.
    const FileStat st = backend->stat(path);
    if (!st.exists)
        return disk;
    disk.exists = true;
    const FileIoResult io = backend->read(path, 0, -1);
    if (!io.ok) {
        disk.readable = false;
        // Callers pass this code straight on, so a failure without one gets a general code here.
        disk.code = io.errorCode.isEmpty() ? QStringLiteral("io_error") : io.errorCode;
        disk.message = io.errorMessage;
        return disk;
    }
    disk.bytes = io.data;
    return disk;
}

// Whether the disk still holds the content the staged change was computed from.
bool holdsBase(const PendingWrite &entry, const DiskContent &disk)
{
    // A created file has no base text, so an empty file already at the path counts as untouched,
    // while a single byte in it does not.
    if (entry.created)
        return !disk.exists || disk.bytes.isEmpty();
    if (!disk.exists)
        return false;
    // The digest comes before the text because it also settles binary originals, whose text cannot
    // be compared.
    if (!entry.beforeSha256.isEmpty()) {
        const QByteArray digest
            = QCryptographicHash::hash(disk.bytes, QCryptographicHash::Sha256).toHex();
        // toHex gives lower case, so a stored digest in upper case or with spaces around it still
        // has to match.
        return QString::fromLatin1(digest).compare(entry.beforeSha256.trimmed(),
                                                   Qt::CaseInsensitive)
            == 0;
    }
    if (!entry.beforeBinary)
        return holdsText(disk.bytes, entry.beforeText);
    // A binary original without a digest cannot be checked.
    return false;
}

} // namespace

void AgentChangeReview::installServices(const Services &services)
{
    // Replaces the whole set under the lock, so a reader sees either the old services or the new
    // ones, never a mix.
    QMutexLocker lock(&g_servicesMutex);
    g_services = services;
}

AgentChangeReview::Services AgentChangeReview::installedServices()
{
    return currentServices().value_or(Services());
}

void AgentChangeReview::removeServices()
{
    QMutexLocker lock(&g_servicesMutex);
    g_services.reset();
}

bool AgentChangeReview::accept(const FileChangeRecord &record, QString *error, QString *errorCode)
{
    // An unstaged change has nothing left to apply, so this succeeds even while no services are
    // installed.
    if (!record.staged)
        return true;
    const std::optional<Services> services = currentServices();
    if (!services)
        return refuse(error, errorCode, QStringLiteral("unavailable"), kBackendMissing);
    return accept(*services, record, false, error, errorCode);
}

bool AgentChangeReview::accept(const Services &services, const FileChangeRecord &record,
                               bool force, QString *error, QString *errorCode)
{
    if (!record.staged)
        return true;
    PendingWritesStore *store = services.pendingWrites;
    // Only the store holds the full staged text and the base it was computed from.
    const PendingWrite entry = store && store->has(record.absolutePath)
        ? store->get(record.absolutePath)
        : PendingWrite();
    // A default entry has a null path, so this one test covers no store, no entry for the path and
    // an entry gone between has and get. Past it, store is known to be non-null, which the clear
    // below relies on.
    if (entry.absolutePath.isNull()) {
        return refuse(error, errorCode, QStringLiteral("not_staged"),
                      QStringLiteral("This change is no longer staged."));
    }
    // This reference keeps the backend alive through the read and the write, whatever the
    // workspace does with its own meanwhile.
    const std::shared_ptr<IFileBackend> backendRef
        = services.workspace ? services.workspace->fileBackendRef() : nullptr;
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return refuse(error, errorCode, QStringLiteral("unavailable"), kBackendMissing);

    // Force skips the read as well as the comparison, so a file that cannot be read does not stop
    // a forced write.
    if (!force) {
        const DiskContent disk = readDisk(backend, record.absolutePath);
        if (!disk.readable)
            return refuse(error, errorCode, disk.code, disk.message);
        if (!holdsBase(entry, disk))
            return refuseChanged(error, errorCode);
    }

    const FileIoResult io = backend->write(record.absolutePath, entry.stagedText.toUtf8(),
                                           IFileBackend::WriteMode::Atomic);
    if (!io.ok) {
        return refuse(error, errorCode,
                      io.errorCode.isEmpty() ? QStringLiteral("io_error") : io.errorCode,
                      io.errorMessage.isEmpty() ? QStringLiteral("Write failed while applying.")
                                                : io.errorMessage);
    }
    // Cleared only after the write succeeded: a failed write leaves the change staged, so accept
    // can be tried again.
    store->clear(record.absolutePath);
    // The bus is optional. The event goes out after the clear, so a listener that looks into the
    // store no longer finds the entry accepted here.
    if (EventBus *bus = services.bus) {
        QJsonObject payload;
        payload.insert(QStringLiteral("path"), record.path);
        payload.insert(QStringLiteral("absolute_path"), record.absolutePath);
        payload.insert(QStringLiteral("created"), record.created);
        payload.insert(QStringLiteral("staged"), false);
        payload.insert(QStringLiteral("from_accept"), true);
        bus->publish(QString::fromLatin1(EventTypes::WorkspaceFileWritten), QString(), payload);
    }
    return true;
}

// A staged change never reached the disk, so dropping its entry is the whole undo and needs the
// store but no backend. A written change is undone on disk, after checks that the record is
// complete and the file still holds it.
bool AgentChangeReview::reject(const FileChangeRecord &record, QString *error, QString *errorCode)
{
    const Services services = currentServices().value_or(Services());
    if (record.staged) {
        if (!services.pendingWrites)
            return refuse(error, errorCode, QStringLiteral("unavailable"), kBackendMissing);
        services.pendingWrites->clear(record.absolutePath);
        return true;
    }
    // This marker takes the place of the content, so writing it back would fill the file with the
    // marker itself.
    if (record.before == QLatin1String("<binary>")) {
        return refuse(error, errorCode, QStringLiteral("binary_snapshot"),
                      QStringLiteral("Cannot revert a binary snapshot."));
    }
    // A cut before text would restore only part of the file, and a cut after text cannot be
    // matched against the whole file on disk.
    if (record.beforeTruncated || record.afterTruncated) {
        return refuse(error, errorCode, QStringLiteral("snapshot_truncated"),
                      QStringLiteral("This change's recorded text is incomplete, so it cannot be "
                                     "applied or reverted safely."));
    }
    IFileBackend *backend = backendOf(services);
    if (!backend)
        return refuse(error, errorCode, QStringLiteral("unavailable"), kBackendMissing);

    // Undo only while the file still holds the change; later edits are the user's.
    const DiskContent disk = readDisk(backend, record.absolutePath);
    if (!disk.readable)
        return refuse(error, errorCode, disk.code, disk.message);
    // If the change wrote "b" and the file now holds "c", or is gone, nothing is touched.
    if (!disk.exists || !holdsText(disk.bytes, record.after))
        return refuseChanged(error, errorCode);

    // Only a created file with no earlier text is deleted. A file that existed but was empty is
    // written back as empty, and a created record that does carry earlier text gets that text
    // back.
    if (record.created && record.before.isEmpty()) {
        const FileIoResult io = backend->remove(record.absolutePath, false);
        if (!io.ok) {
            return refuse(error, errorCode,
                          io.errorCode.isEmpty() ? QStringLiteral("io_error") : io.errorCode,
                          io.errorMessage.isEmpty()
                              ? QStringLiteral("Failed to delete newly created file.")
                              : io.errorMessage);
        }
    } else {
        const FileIoResult io = backend->write(record.absolutePath, record.before.toUtf8(),
                                               IFileBackend::WriteMode::Atomic);
        if (!io.ok) {
            return refuse(error, errorCode,
                          io.errorCode.isEmpty() ? QStringLiteral("io_error") : io.errorCode,
                          io.errorMessage.isEmpty() ? QStringLiteral("Short write while reverting.")
                                                    : io.errorMessage);
        }
    }
    // The disk now holds the old text: a staged write computed against the change is stale.
    if (PendingWritesStore *store = services.pendingWrites)
        store->clear(record.absolutePath);
    return true;
}
