#include "sessions/ConversationStore.h"
#include "core/PrivateFolder.h"
#include "sessions/ConversationFileCodec.h"

#include "agent/AgentModeStore.h"
#include "agent/TodoStore.h"
#include "core/AppLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int kFileVersion = 7;
// Folder name for an empty URI. The other ids are 16 hex digits, so none can collide with it.
const QString kNoneStorageId = QStringLiteral("_none");
const QString kFileName = QStringLiteral("conversations.json");
// The closing Z is literal text, so the time must be converted to UTC before it is formatted.
const QString kAsideStamp = QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'");

// An empty function means the system clock.
std::function<QDateTime()> &asideClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// Per-file write order shared by every store and worker of the process: a snapshot older
// than what is already on disk is never renamed over it.
struct WriteOrder
{
    // The first number handed out is 1, which leaves 0 free to mean "no number" in a blob.
    quint64 lastIssued = 0;
    quint64 lastWritten = 0;
    // Numbers handed out whose write has not ended yet. nextSequence and holdForRetry raise it,
    // and the end of a write lowers it, whether it succeeded or not.
    int pending = 0;
    // Shared, so a writer can keep the mutex while the table grows and moves its entries.
    std::shared_ptr<QMutex> fileLock = std::make_shared<QMutex>();
    // The newest snapshot whose write failed, until something as new is on disk: a load of
    // the file takes it instead of the older file.
    QByteArray unwritten;
    // Stays as it is when the bytes are cleared, so an older snapshot that fails later is not
    // kept.
    quint64 unwrittenSequence = 0;
};

// Guards the table and is held only for short steps, never during file work. A writer takes it
// while holding a file's lock; nothing takes a file's lock while holding this one, and that order
// keeps them from blocking each other.
QMutex &orderMutex()
{
    static QMutex mutex;
    return mutex;
}

// To be used only under orderMutex(). A reference into the table is good only until the lock is
// released, as another path's entry may make the table grow.
QHash<QString, WriteOrder> &orderTable()
{
    static QHash<QString, WriteOrder> table;
    return table;
}

// Must be called when the content is taken, not when it is written, because the number stands for
// the age of the content. Each call also raises the pending count, so a write has to follow that
// settles it.
quint64 nextSequence(const QString &path)
{
    QMutexLocker lock(&orderMutex());
    WriteOrder &order = orderTable()[path];
    ++order.pending;
    return ++order.lastIssued;
}

// What a write puts in the file, handed to the sink piece by piece: bytes made already, or
// a snapshot made into bytes while the first pieces are on their way to the disk.
using FilePieces = std::function<bool(const ConversationFileCodec::PieceSink &)>;

// Replaces the file as a whole or leaves it alone: QSaveFile writes to a temporary file and
// renames it in commit(). Any return before that drops the temporary file and the old history
// stays.
bool writeFileNow(const QString &folder, const QString &path, const FilePieces &pieces)
{
    if (!folder.isEmpty() && !PrivateFolder::make(folder))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A new file would otherwise take the umask's mode; the history is the user's alone.
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        return false;
    // Written in slices, each handed to the disk once it is in the page cache: the disk works
    // while the rest is copied (or still being made), and the sync of the commit waits for less.
    static constexpr qsizetype kSlice = qsizetype(4) << 20;
    // Offset in the file of the next slice, running on across pieces. A first piece of 10 MiB goes
    // out as 4, 4 and 2 MiB, with this at 0, 4 and 8 MiB and then 10 MiB for the next piece.
    qint64 at = 0;
    const bool written = pieces([&file, &at](const QByteArray &piece) {
        for (qsizetype from = 0; from < piece.size(); from += kSlice) {
            const qsizetype count = std::min(kSlice, piece.size() - from);
            // The flush moves the slice out of Qt's buffer into the kernel; before that there
            // would be nothing for sync_file_range to start on.
            if (file.write(piece.constData() + from, count) != count || !file.flush())
                return false;
            // Only a head start for the disk, so its result is not looked at. The commit decides
            // whether the write succeeded.
            if (file.handle() >= 0)
                ::sync_file_range(file.handle(), at, count, SYNC_FILE_RANGE_WRITE);
            at += count;
        }
        return true;
    });
    // Reached when the disk refused a slice or the maker stopped early. A partly written text must
    // not be renamed over the whole one.
    if (!written) {
        file.cancelWriting();
        return false;
    }
    // The file being replaced is held open across the rename, so freeing its blocks waits
    // for the close on another thread instead of the rename; a long history frees many.
    const int previous = ::open(QFile::encodeName(path).constData(),
                                O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const bool committed = file.commit();
    // On a first save there is no earlier file, the open gives -1 and nothing needs closing.
    if (previous >= 0) {
        // Past the end of the program the pool is gone: the close is then made here.
        if (QThreadPool *pool = QThreadPool::globalInstance())
            pool->start([previous] { ::close(previous); });
        else
            ::close(previous);
    }
    return committed;
}

// Keeps a reference only, so the bytes must outlive the returned function. Its caller runs it to
// the end before the bytes go away.
FilePieces piecesOf(const QByteArray &bytes)
{
    return [&bytes](const ConversationFileCodec::PieceSink &sink) { return sink(bytes); };
}

// `retained` gives the bytes kept for a later try when this write fails.
bool writeOrdered(const QString &folder, const QString &path, const FilePieces &pieces,
                  const std::function<QByteArray()> &retained, quint64 sequence)
{
    // The pointer is copied under the table's lock and the mutex taken after it is released, so
    // waiting for one slow file does not hold up the others.
    std::shared_ptr<QMutex> fileLock;
    {
        QMutexLocker lock(&orderMutex());
        fileLock = orderTable()[path].fileLock;
    }
    bool ok = true;
    {
        // Held from the age check to the end of the write. Otherwise two writers of one path could
        // both pass the check and the older one could rename last.
        QMutexLocker hold(fileLock.get());
        bool stale;
        {
            QMutexLocker lock(&orderMutex());
            // Strictly less, so a retry with the same number is written again. If 6 is on disk and
            // 5 arrives late, 5 is skipped and reported as success; 6 arriving twice is written
            // twice.
            stale = sequence < orderTable()[path].lastWritten;
        }
        // Newer content is already on disk: leaving it is the success.
        if (!stale) {
            ok = writeFileNow(folder, path, pieces);
            bool keep = false;
            {
                QMutexLocker lock(&orderMutex());
                WriteOrder &order = orderTable()[path];
                if (ok) {
                    order.lastWritten = qMax(order.lastWritten, sequence);
                    // If 7 failed and 8 is now on disk, the bytes kept for 7 are out of date and
                    // are dropped. Had 6 been written instead, they would stay.
                    if (order.lastWritten >= order.unwrittenSequence)
                        order.unwritten.clear();
                } else {
                    // Only a snapshot newer than the one already kept is worth keeping. A failed
                    // retry of 7 finds 7 there and skips making the bytes again.
                    keep = sequence > order.unwrittenSequence;
                }
            }
            if (keep) {
                // Made outside the table's lock: it may be a whole history.
                const QByteArray bytes = retained();
                QMutexLocker lock(&orderMutex());
                WriteOrder &order = orderTable()[path];
                if (sequence > order.unwrittenSequence) {
                    order.unwritten = bytes;
                    order.unwrittenSequence = sequence;
                }
            }
        }
    }
    QMutexLocker lock(&orderMutex());
    // Settles the number on every path through here: written, failed or skipped as stale.
    --orderTable()[path].pending;
    return ok;
}

bool writeOrdered(const QString &folder, const QString &path, const QByteArray &bytes,
                  quint64 sequence)
{
    return writeOrdered(folder, path, piecesOf(bytes), [&bytes] { return bytes; }, sequence);
}

// Empty when nothing is waiting. Looks up with constFind, so asking about a path does not add an
// entry for it.
QByteArray unwrittenSnapshot(const QString &path)
{
    QMutexLocker lock(&orderMutex());
    const auto it = orderTable().constFind(path);
    return it == orderTable().constEnd() ? QByteArray() : it->unwritten;
}

// Compares with links resolved. A missing file has an empty canonical path, and without the first
// test two missing files would count as the same one.
bool sameFile(const QString &a, const QString &b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

QString ConversationStore::nowIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString ConversationStore::freshId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString ConversationStore::appDataRoot()
{
    const QString root = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    PrivateFolder::make(root);
    return root;
}

QString ConversationStore::storageIdForUri(const QString &uri)
{
    const QString trimmed = uri.trimmed();
    if (trimmed.isEmpty())
        return kNoneStorageId;
    return QString::fromLatin1(
               QCryptographicHash::hash(trimmed.toUtf8(), QCryptographicHash::Sha256).toHex())
        .left(16);
}

QString ConversationStore::noneFilePath()
{
    return appDataRoot() + QStringLiteral("/workspaces/") + kNoneStorageId + QLatin1Char('/')
           + kFileName;
}

// Tried in this order by importLegacyGlobalIfEmpty, which stops at the first one that holds
// conversations.
QStringList ConversationStore::legacyCandidatePaths()
{
    const QString root = appDataRoot();
    return {root + QStringLiteral("/chat_history.json"),
            QDir::cleanPath(root + QStringLiteral("/../chat_history.json")),
            QDir::cleanPath(root + QStringLiteral("/../vorlix/chat_history.json"))};
}

QString ConversationStore::directoryPath() const
{
    return appDataRoot() + QStringLiteral("/workspaces/") + m_storageId;
}

QString ConversationStore::filePath() const
{
    return directoryPath() + QLatin1Char('/') + kFileName;
}

// A missing file also counts as loaded, so callers test for existence or for an empty list
// themselves.
bool ConversationStore::loadFromFile(const QString &path)
{
    return loadFile(path) == LoadResult::Ok;
}

// Replaces the conversations and id lists but not the workspace the store belongs to, which lets a
// file from another place be read into it. A missing file is Ok and leaves the store empty, as for
// a new workspace.
ConversationStore::LoadResult ConversationStore::loadFile(const QString &path)
{
    m_conversations.clear();
    m_activeId.clear();
    m_openIds.clear();
    m_interruptedIds.clear();
    if (!QFileInfo::exists(path))
        return LoadResult::Ok;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return LoadResult::Unreadable;
    return loadBytes(file.readAll());
}

ConversationStore::LoadResult ConversationStore::loadBytes(const QByteArray &bytes)
{
    m_conversations.clear();
    m_activeId.clear();
    m_openIds.clear();
    m_interruptedIds.clear();
    ConversationFileCodec::Contents contents = ConversationFileCodec::read(bytes);
    using Form = ConversationFileCodec::Contents::Form;
    if (contents.form == Form::Corrupt)
        return LoadResult::Corrupt;

    if (contents.form == Form::Conversations) {
        for (ConversationRecord &record : contents.conversations) {
            // Ids are repaired before the open and active ids below are looked up among the
            // records.
            if (record.id.isEmpty())
                record.id = freshId();
            if (record.title.isEmpty())
                record.title = QString::fromLatin1(kDefaultTitle);
        }
        m_conversations = std::move(contents.conversations);
        m_activeId = contents.activeId;
        // Open ids must name a loaded conversation, while interrupted ids are kept even when none
        // matches. With only "a" loaded, the list "a", "", "x" becomes "a" for open and "a", "x"
        // for interrupted.
        for (const QString &id : std::as_const(contents.openIds)) {
            if (!id.isEmpty() && conversation(id))
                m_openIds.append(id);
        }
        for (const QString &id : std::as_const(contents.interruptedIds)) {
            if (!id.isEmpty())
                m_interruptedIds.append(id);
        }
    } else {
        // The flat form of older versions: one conversation held directly.
        ConversationRecord record;
        record.id = freshId();
        record.title = QString::fromLatin1(kLegacyTitle);
        record.updatedAt = contents.updatedAt;
        record.messages = std::move(contents.messages);
        // A flat file without messages leaves the store empty instead of adding a blank
        // conversation, so the imports that look for an empty store can still run.
        if (!record.messages.isEmpty()) {
            m_conversations.append(record);
            m_activeId = record.id;
        }
    }
    // An active id that names nothing falls back to the first conversation. An empty one is left
    // empty.
    if (!m_activeId.isEmpty() && !conversation(m_activeId) && !m_conversations.isEmpty())
        m_activeId = m_conversations.first().id;
    healMistaggedSubagents();
    return LoadResult::Ok;
}

// Everything a worker needs to make the file's text without touching the store, which may change
// meanwhile.
struct ConversationStore::Snapshot
{
    QString workspaceUri;
    QString updatedAt;
    QString activeId;
    QStringList openIds;
    QStringList interruptedIds;
    QList<ConversationRecord> conversations;
};

ConversationStore::Snapshot ConversationStore::snapshot() const
{
    // A list of its own: records are changed in place through conversation(), which must
    // neither reach a snapshot being serialised nor move records that pointers refer to.
    // Each record's messages and texts stay shared until changed.
    return Snapshot{m_workspaceUri,
                    nowIso(),
                    m_activeId,
                    m_openIds,
                    m_interruptedIds,
                    QList<ConversationRecord>(m_conversations.cbegin(), m_conversations.cend())};
}

ConversationFileCodec::Header ConversationStore::headerOf(const Snapshot &snapshot)
{
    ConversationFileCodec::Header header;
    header.version = kFileVersion;
    header.workspaceUri = snapshot.workspaceUri;
    header.updatedAt = snapshot.updatedAt;
    header.activeId = snapshot.activeId;
    header.openIds = snapshot.openIds;
    header.interruptedIds = snapshot.interruptedIds;
    return header;
}

QByteArray ConversationStore::serialise(const Snapshot &snapshot)
{
    return ConversationFileCodec::write(headerOf(snapshot), snapshot.conversations);
}

QByteArray ConversationStore::serialise() const
{
    return serialise(snapshot());
}

void ConversationStore::beginAsyncSwitch(const QString &uri)
{
    const QString id = storageIdForUri(uri);
    // The same workspace, perhaps with other white space around its URI: the loaded conversations
    // stay and no load is awaited.
    if (!id.isEmpty() && id == m_storageId) {
        m_workspaceUri = uri.trimmed();
        return;
    }
    m_workspaceUri = uri.trimmed();
    m_storageId = id;
    m_conversations.clear();
    m_activeId.clear();
    m_openIds.clear();
    m_interruptedIds.clear();
    // The flag goes with the content it spoke of. Changes that are to be kept must be saved or
    // taken as a blob before the switch.
    m_dirty = false;
    // Until adoptLoadedStore clears this, save() writes nothing and still answers true, so the
    // emptied store cannot replace the new workspace's file.
    m_switchPending = true;
}

bool ConversationStore::loadWorkspaceInto(ConversationStore *store, const QString &uri)
{
    if (!store)
        return false;
    store->m_workspaceUri = uri.trimmed();
    store->m_storageId = storageIdForUri(uri);
    store->m_dirty = false;
    store->m_writeRefused = false;
    const QString path = store->filePath();
    // Changes of this process that never reached the file are newer than it: they stay the
    // truth and are written again.
    const QByteArray unwritten = unwrittenSnapshot(path);
    if (!unwritten.isEmpty() && store->loadBytes(unwritten) == LoadResult::Ok) {
        // The file is still behind these bytes, so the next flushIfDirty has to write them.
        store->m_dirty = true;
        return true;
    }
    const LoadResult result = store->loadFile(path);
    if (result == LoadResult::Ok)
        return true;

    // Never let an empty store be saved over a file we could not read: put it aside first.
    const std::function<QDateTime()> &clock = asideClock();
    const QDateTime now = clock ? clock() : QDateTime::currentDateTimeUtc();
    const QString aside = path
                          + (result == LoadResult::Corrupt ? QStringLiteral(".corrupt-")
                                                           : QStringLiteral(".unreadable-"))
                          + now.toUTC().toString(kAsideStamp);
    // Once renamed, the path is free and a later save starts a new file there. If the rename fails
    // the old file is still in place, and the refusal below keeps saves from replacing it.
    if (QFile::rename(path, aside)) {
        AppLog::warn(QStringLiteral("Conversations file could not be %1; kept as %2")
                         .arg(result == LoadResult::Corrupt ? QStringLiteral("parsed")
                                                            : QStringLiteral("read"),
                              aside));
    } else {
        store->m_writeRefused = true;
        AppLog::warn(QStringLiteral("Conversations file %1 could not be read or put aside; "
                                    "it will not be written")
                         .arg(path));
    }
    return false;
}

// The order of the steps matters. Live sidecars are captured before the end of this method clears
// them, the imports run while only loaded conversations count, and the ones made meanwhile join
// after that. The loaded store is left empty.
void ConversationStore::adoptLoadedStore(ConversationStore &loaded)
{
    // Conversations made while the load ran belong to the same workspace: they join it.
    const bool sameWorkspace = m_storageId == loaded.m_storageId;
    QList<ConversationRecord> madeMeanwhile;
    QStringList openMeanwhile;
    QString activeMeanwhile;
    if (sameWorkspace && !m_conversations.isEmpty()) {
        // hydrateSidecars clears both singletons at the end, so what they hold for these
        // conversations must be in the records by then.
        captureSidecars();
        madeMeanwhile = std::exchange(m_conversations, {});
        openMeanwhile = m_openIds;
        activeMeanwhile = m_activeId;
    }
    m_workspaceUri = std::exchange(loaded.m_workspaceUri, QString());
    m_storageId = std::exchange(loaded.m_storageId, QString());
    m_activeId = std::exchange(loaded.m_activeId, QString());
    m_openIds = std::exchange(loaded.m_openIds, QStringList());
    m_interruptedIds = std::exchange(loaded.m_interruptedIds, QStringList());
    m_conversations = std::exchange(loaded.m_conversations, QList<ConversationRecord>());
    m_dirty = std::exchange(loaded.m_dirty, false);
    m_writeRefused = std::exchange(loaded.m_writeRefused, false);
    // Cleared before the imports below, whose save() would otherwise answer true without writing.
    m_switchPending = false;
    healMistaggedSubagents();
    importLegacyGlobalIfEmpty();
    adoptFromNoneIfEmpty();
    // Comes after the imports because they act only on an empty store, and a conversation made
    // during the load would have stopped them.
    mergeInFront(madeMeanwhile, openMeanwhile, activeMeanwhile);
    hydrateSidecars();
}

// Puts `made` first and drops stored records with the same id, so the newer version wins. With c
// made and a, b and an older c stored, the result is c, a, b. Open ids are joined in the same way,
// without duplicates.
void ConversationStore::mergeInFront(const QList<ConversationRecord> &made,
                                     const QStringList &openIds, const QString &activeId)
{
    if (made.isEmpty())
        return;
    QList<ConversationRecord> merged = made;
    for (const ConversationRecord &r : std::as_const(m_conversations)) {
        bool known = false;
        for (const ConversationRecord &m : made)
            known = known || m.id == r.id;
        if (!known)
            merged.append(r);
    }
    m_conversations = std::move(merged);
    QStringList open = openIds;
    for (const QString &id : std::as_const(m_openIds))
        if (!open.contains(id))
            open.append(id);
    m_openIds = open;
    // The conversation the user was in during the load stays active; without one, the file's
    // choice stands.
    if (!activeId.isEmpty() && conversation(activeId))
        m_activeId = activeId;
    pruneSparing(m_activeId);
    m_dirty = true;
}

// Takes a place in the write order before the content exists. The caller has to pass the number on
// to a blob that gets written, or the path's pending count never comes down.
quint64 ConversationStore::reserveSnapshot(const QString &path)
{
    return nextSequence(path);
}

// Adds conversations to a workspace that is not the one shown: reads its file into a temporary
// store, merges, and returns the result for writePersistBlob. Nothing is written here except that
// an unusable file may be renamed aside.
ConversationStore::PersistBlob ConversationStore::mergedIntoFile(
    const QString &uri, const QList<ConversationRecord> &made, const QStringList &openIds,
    const QString &activeId, quint64 sequence)
{
    ConversationStore store;
    loadWorkspaceInto(&store, uri);
    PersistBlob blob;
    blob.folderPath = store.directoryPath();
    blob.filePath = store.filePath();
    blob.sequence = sequence;
    if (store.m_writeRefused) {
        AppLog::warn(QStringLiteral("Conversations made while %1 loaded could not be added to it")
                         .arg(blob.filePath));
        return blob; // no bytes: the write settles its place and fails
    }
    store.mergeInFront(made, openIds, activeId);
    // Serialised without captureSidecars, as the singletons may by now hold another workspace's
    // values. The records in `made` must already carry their own.
    blob.bytes = store.serialise();
    return blob;
}

void ConversationStore::importLegacyGlobalIfEmpty()
{
    if (!m_conversations.isEmpty() || m_writeRefused)
        return;
    for (const QString &source : legacyCandidatePaths()) {
        // Each attempt replaces the store's content, and one that fails or finds nothing leaves it
        // empty for the next candidate.
        if (!QFileInfo::exists(source) || !loadFromFile(source) || m_conversations.isEmpty())
            continue;
        save();
        const QString migrated = source + QStringLiteral(".migrated");
        QFile::remove(migrated);
        QFile::rename(source, migrated);
        return;
    }
}

// Gives an empty workspace the conversations that were made while no workspace was open.
void ConversationStore::adoptFromNoneIfEmpty()
{
    if (!m_conversations.isEmpty() || m_storageId == kNoneStorageId || m_writeRefused)
        return;
    const QString none = noneFilePath();
    // The two paths can lead to one file through a link. Going on would then move this workspace's
    // own file away.
    if (!QFileInfo::exists(none) || sameFile(none, filePath()))
        return;
    if (!loadFromFile(none) || m_conversations.isEmpty())
        return;
    save();
    const QString moved = none + QStringLiteral(".moved");
    QFile::remove(moved);
    QFile::rename(none, moved);
    hydrateSidecars();
}

// A subagent run is either archived or has a parent. A flagged record with neither is an ordinary
// conversation, and the store is marked dirty so that the correction reaches the file.
void ConversationStore::healMistaggedSubagents()
{
    for (ConversationRecord &r : m_conversations) {
        if (r.isSubagent && !r.archived && r.parentConversationId.isEmpty()) {
            r.isSubagent = false;
            m_dirty = true;
        }
    }
}

// The singletons hold one workspace at a time, so they are emptied first and entries of the one
// before do not linger.
void ConversationStore::hydrateSidecars()
{
    TodoStore::instance()->clearAll();
    AgentModeStore::instance()->clearAll();
    for (const ConversationRecord &r : std::as_const(m_conversations))
        seedSidecars(r);
}

// Empty values are skipped.
void ConversationStore::seedSidecars(const ConversationRecord &r)
{
    TodoStore *todos = TodoStore::instance();
    AgentModeStore *modes = AgentModeStore::instance();
    if (!r.todos.isEmpty())
        todos->write(r.id, r.todos, false);
    if (!r.mode.isEmpty())
        modes->setMode(r.id, r.mode);
    if (!r.planPath.trimmed().isEmpty())
        modes->setLatestPlanPath(r.id, r.planPath);
    if (!r.filesTouched.isEmpty())
        modes->setFilesTouched(r.id, r.filesTouched);
}

// Overwrites the records' snapshots with the live values, empty ones included, so a list cleared
// while working is also cleared in the file.
void ConversationStore::captureSidecars()
{
    TodoStore *todos = TodoStore::instance();
    AgentModeStore *modes = AgentModeStore::instance();
    for (ConversationRecord &r : m_conversations) {
        r.todos = todos->todos(r.id);
        r.mode = modes->mode(r.id);
        r.planPath = modes->latestPlanPath(r.id);
        r.filesTouched = modes->filesTouched(r.id);
    }
}

// Takes what a save needs on the store's thread, so that writePersistBlob can run on a worker.
// While saving is refused or a switch is pending the blob has no path, which the write treats as
// nothing to do.
ConversationStore::PersistBlob ConversationStore::takePersistBlob()
{
    if (writeRefusedOrPending())
        return PersistBlob();
    captureSidecars();
    PersistBlob blob;
    blob.folderPath = directoryPath();
    blob.filePath = filePath();
    // Number and snapshot are taken in one go, so a higher number means newer content whatever
    // order the workers run in.
    blob.sequence = nextSequence(blob.filePath);
    // The worker serialises: at a large history that is the long part of a save.
    blob.snapshot = std::make_shared<const Snapshot>(snapshot());
    // Cleared before the write has happened, so changes made from now on set it anew. A failed
    // write does not set it again; its bytes wait in the order table.
    m_dirty = false;
    return blob;
}

// Ready-made bytes win over the snapshot. With neither, the result is empty, and writePersistBlob
// takes that as a failure.
QByteArray ConversationStore::bytesOf(const PersistBlob &blob)
{
    if (!blob.bytes.isEmpty() || !blob.snapshot)
        return blob.bytes;
    return serialise(*blob.snapshot);
}

bool ConversationStore::writePersistBlob(const PersistBlob &blob)
{
    if (blob.filePath.isEmpty())
        return true;
    if (blob.bytes.isEmpty() && blob.snapshot) {
        // Made while it is written: the first pieces reach the disk while the rest are made.
        const quint64 sequence = blob.sequence ? blob.sequence : nextSequence(blob.filePath);
        // References are enough here: the blob keeps the snapshot alive, and writeOrdered returns
        // only after it is done with both functions.
        const Snapshot &snapshot = *blob.snapshot;
        const ConversationFileCodec::Header header = headerOf(snapshot);
        return writeOrdered(
            blob.folderPath, blob.filePath,
            [&](const ConversationFileCodec::PieceSink &sink) {
                return ConversationFileCodec::writePieces(header, snapshot.conversations, sink);
            },
            [&snapshot] { return serialise(snapshot); }, sequence);
    }
    const QByteArray bytes = bytesOf(blob);
    if (bytes.isEmpty()) {
        // No write will follow for this number, so its pending count is settled here. A refused
        // merge from mergedIntoFile ends this way.
        if (blob.sequence) {
            QMutexLocker lock(&orderMutex());
            --orderTable()[blob.filePath].pending;
        }
        return false;
    }
    // A blob made by hand carries no number; it is ordered as taken now.
    const quint64 sequence = blob.sequence ? blob.sequence : nextSequence(blob.filePath);
    return writeOrdered(blob.folderPath, blob.filePath, bytes, sequence);
}

// Captures and writes on the calling thread. A pending switch answers true, since there is nothing
// of this workspace to save yet; a refused file answers false.
bool ConversationStore::save()
{
    if (m_switchPending)
        return true;
    if (m_writeRefused)
        return false;
    captureSidecars();
    m_dirty = false;
    return writeCompact();
}

// Writes the records as they stand, without capturing live values or clearing the dirty flag as
// save() does.
bool ConversationStore::writeCompact()
{
    if (m_switchPending)
        return true;
    if (m_writeRefused)
        return false;
    const QString path = filePath();
    const quint64 sequence = nextSequence(path);
    return writeOrdered(directoryPath(), path, serialise(), sequence);
}

bool ConversationStore::flushIfDirty()
{
    return m_dirty ? save() : true;
}

// Zero for a path this process has not numbered yet.
int ConversationStore::pendingWrites(const QString &path)
{
    QMutexLocker lock(&orderMutex());
    const auto it = orderTable().constFind(path);
    return it == orderTable().constEnd() ? 0 : it->pending;
}

quint64 ConversationStore::snapshotsTaken(const QString &path)
{
    QMutexLocker lock(&orderMutex());
    const auto it = orderTable().constFind(path);
    return it == orderTable().constEnd() ? 0 : it->lastIssued;
}

// Call before writing a failed blob again. The failed write has already settled the number, so the
// count goes 1, 0, back to 1 here, and to 0 after the retry; without this it would end at -1. The
// blob keeps its number, so a retry overtaken by newer content is skipped.
void ConversationStore::holdForRetry(const PersistBlob &blob)
{
    if (blob.filePath.isEmpty() || !blob.sequence)
        return;
    QMutexLocker lock(&orderMutex());
    ++orderTable()[blob.filePath].pending;
}

void ConversationStore::setPruneProtection(std::function<bool(const QString &)> isProtected)
{
    m_pruneProtection = std::move(isProtected);
}

// Any one of these reasons keeps a conversation from being pruned. The callback is asked last, and
// only if one is set.
bool ConversationStore::isProtected(const ConversationRecord &r) const
{
    return r.archived || r.pinned || r.id == m_activeId || m_openIds.contains(r.id)
           || m_interruptedIds.contains(r.id) || (m_pruneProtection && m_pruneProtection(r.id));
}

void ConversationStore::removeAt(qsizetype index)
{
    // Copied, because a reference would point into the record that the next line removes.
    const QString id = m_conversations.at(index).id;
    m_conversations.removeAt(index);
    TodoStore::instance()->remove(id);
    AgentModeStore::instance()->remove(id);
    m_openIds.removeAll(id);
}

void ConversationStore::pruneOverflow()
{
    pruneSparing(QString());
}

// Removes one conversation at a time until the limit is met, searching from the end of the list.
// The last one without messages goes first, and only when there is none the last removable one.
// With a limit of 3 and a, b, c, d, where only b is empty, b goes; if b is pinned, d goes.
void ConversationStore::pruneSparing(const QString &spareId)
{
    const auto removable = [&](const ConversationRecord &r) {
        return r.id != spareId && !isProtected(r);
    };
    while (m_conversations.size() > kMaxConversations) {
        qsizetype victim = -1;
        for (qsizetype i = m_conversations.size() - 1; i >= 0 && victim < 0; --i) {
            if (m_conversations.at(i).messages.isEmpty() && removable(m_conversations.at(i)))
                victim = i;
        }
        for (qsizetype i = m_conversations.size() - 1; i >= 0 && victim < 0; --i) {
            if (removable(m_conversations.at(i)))
                victim = i;
        }
        // Everything left is protected, so the list stays above the limit.
        if (victim < 0)
            return;
        removeAt(victim);
    }
}

// Empty for an unknown id. Messages of roles other than user and agent go in without a label.
QString ConversationStore::transcriptText(const QString &conversationId) const
{
    const ConversationRecord *r = conversation(conversationId);
    if (!r)
        return QString();
    QString text;
    for (const ChatHistoryMessage &m : r->messages) {
        if (m.role == QLatin1String("user"))
            text += QStringLiteral("You: ") + m.content + QLatin1Char('\n');
        else if (m.role == QLatin1String("agent"))
            text += QStringLiteral("Agent: ") + m.content + QLatin1Char('\n');
        else
            text += m.content + QLatin1Char('\n');
    }
    return text.trimmed();
}

// True as soon as one user message carries one of the three tags in its "model_content" extra. The
// visible content is not searched, so a user typing such a tag there does not count.
bool ConversationStore::conversationHasFullModelContext(const QString &conversationId) const
{
    const ConversationRecord *r = conversation(conversationId);
    if (!r)
        return false;
    for (const ChatHistoryMessage &m : r->messages) {
        if (m.role != QLatin1String("user"))
            continue;
        const QString content = m.extra.value(QLatin1String("model_content")).toString();
        if (content.contains(QLatin1String("<rules>"))
            || content.contains(QLatin1String("<agent_skills>"))
            || content.contains(QLatin1String("<mcp_instructions>")))
            return true;
    }
    return false;
}

// Applies to the names of files put aside from then on, in every store of the process. An empty
// function brings back the system clock.
void ConversationStore::setAsideClock(std::function<QDateTime()> clock)
{
    asideClock() = std::move(clock);
}
