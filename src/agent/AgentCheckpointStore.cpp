/*
 * Keeps, for each conversation, the content files had before agent writes, in memory and in one
 * JSON file per conversation. A turn opens a checkpoint, captures pick the checkpoint they belong
 * to, and the first snapshot of a file in it is recorded and written out. Stored checkpoints are
 * read on first use and merged with those opened meanwhile, and a save asked for before that merge
 * waits for it. One mutex guards the maps and is released before file reads and writes, while a
 * second mutex per conversation orders the writes.
 */
#include "agent/AgentCheckpointStore.h"

#include "core/AppLog.h"
#include "core/PrivateFolder.h"
#include "sessions/ConversationStore.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <atomic>

namespace {

// Null unless a test sets it. Atomic, because the pointer may be replaced while another thread is
// starting a load.
std::atomic<void (*)(const QString &)> g_fileReadObserver{nullptr};

const QString kCheckpoints = QStringLiteral("checkpoints");

// The id becomes part of a path, so an empty id, a dot name, a separator or a control character is
// refused. An id such as "a/b", for instance, would otherwise point into a subfolder "a".
bool namesNoFile(const QString &conversationId)
{
    if (conversationId.isEmpty() || conversationId == QLatin1String(".")
        || conversationId == QLatin1String(".."))
        return true;
    return std::any_of(conversationId.cbegin(), conversationId.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\')
               || c.category() == QChar::Other_Control;
    });
}

// A file that would not parse is kept under a name of its own, never written over.
QString setAside(const QString &path)
{
    // The stamp has a resolution of one second, so two files set aside within the same second need
    // the numbered suffix below.
    const QString base = path + QStringLiteral(".corrupt-")
                         + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    // Tries the plain name first, then "-1" up to "-9". An empty result means the file still sits
    // at its old path, and the caller must then not write there.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QString aside = attempt == 0 ? base : base + QStringLiteral("-%1").arg(attempt);
        if (!QFileInfo::exists(aside) && QFile::rename(path, aside))
            return aside;
    }
    return QString();
}

// Replaces the file as a whole or not at all: QSaveFile collects the bytes in a temporary file and
// renames it on commit. Each early return leaves the previous file untouched.
bool writePrivately(const QString &path, const QByteArray &bytes)
{
    if (!PrivateFolder::make(QFileInfo(path).path()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The file holds whole workspace files, secrets included: the owner's alone.
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

} // namespace

AgentCheckpointStore *AgentCheckpointStore::instance()
{
    static AgentCheckpointStore store;
    return &store;
}

// The id "c1" gives checkpoints/c1.json under the application data root. An empty result means the
// conversation has no file: loading then reads nothing and saving writes nothing, so its
// checkpoints live in memory only.
QString AgentCheckpointStore::storagePath(const QString &conversationId)
{
    if (namesNoFile(conversationId))
        return QString();
    return ConversationStore::appDataRoot() + QLatin1Char('/') + kCheckpoints + QLatin1Char('/')
           + conversationId + QStringLiteral(".json");
}

// File content can be any bytes, while a JSON string holds Unicode text, hence Base64: the bytes
// 00 FF are stored as "AP8=".
QJsonObject AgentCheckpointStore::snapshotToJson(const AgentFileSnapshot &snapshot)
{
    QJsonObject json{
        {QStringLiteral("absolutePath"), snapshot.absolutePath},
        {QStringLiteral("relativePath"), snapshot.relativePath},
        {QStringLiteral("beforeBase64"), QString::fromLatin1(snapshot.before.toBase64())},
        {QStringLiteral("existed"), snapshot.existed},
    };
    // Written only when set. An absent key reads back as false, so the round trip still holds.
    if (snapshot.tooLarge)
        json.insert(QStringLiteral("tooLarge"), true);
    return json;
}

// Missing or mistyped keys fall back to empty strings and false and raise no error.
AgentFileSnapshot AgentCheckpointStore::snapshotFromJson(const QJsonObject &json)
{
    AgentFileSnapshot snapshot;
    snapshot.absolutePath = json.value(QLatin1String("absolutePath")).toString();
    snapshot.relativePath = json.value(QLatin1String("relativePath")).toString();
    // Lenient: characters outside the alphabet are skipped, not refused.
    snapshot.before = QByteArray::fromBase64(
        json.value(QLatin1String("beforeBase64")).toString().toLatin1());
    snapshot.existed = json.value(QLatin1String("existed")).toBool();
    snapshot.tooLarge = json.value(QLatin1String("tooLarge")).toBool();
    return snapshot;
}

// The conversation id is left out here. The loader sets it again from the conversation whose file
// it is reading.
QJsonObject AgentCheckpointStore::checkpointToJson(const AgentCheckpoint &checkpoint)
{
    QJsonArray files;
    for (const AgentFileSnapshot &snapshot : checkpoint.files)
        files.append(snapshotToJson(snapshot));
    return QJsonObject{
        {QStringLiteral("id"), checkpoint.id},
        {QStringLiteral("taskId"), checkpoint.taskId},
        {QStringLiteral("createdAtMs"), checkpoint.createdAtMs},
        {QStringLiteral("files"), files},
    };
}

AgentCheckpoint AgentCheckpointStore::checkpointFromJson(const QJsonObject &json)
{
    AgentCheckpoint checkpoint;
    checkpoint.id = json.value(QLatin1String("id")).toString();
    checkpoint.taskId = json.value(QLatin1String("taskId")).toString();
    // JSON numbers are doubles, exact for integers up to 2^53, so a current time in milliseconds
    // (13 digits) survives unchanged.
    checkpoint.createdAtMs = qint64(json.value(QLatin1String("createdAtMs")).toDouble());
    const QJsonArray files = json.value(QLatin1String("files")).toArray();
    for (const QJsonValue &file : files)
        checkpoint.files.append(snapshotFromJson(file.toObject()));
    return checkpoint;
}

void AgentCheckpointStore::ensureConversationLoaded(const QString &conversationId)
{
    ensureLoaded(conversationId);
}

// Tells whether a load has been started, not whether it has ended: an entry still marked Loading
// counts as well.
bool AgentCheckpointStore::conversationRequested(const QString &conversationId) const
{
    if (conversationId.isEmpty())
        return true; // nothing to read
    QMutexLocker lock(&m_mutex);
    return m_loaded.contains(conversationId);
}

void AgentCheckpointStore::setFileReadObserverForTesting(void (*observer)(const QString &))
{
    g_fileReadObserver.store(observer);
}

// Starts at most one load per conversation until reset() clears the marks. A caller that finds a
// load running on another thread returns at once without waiting, so the stored checkpoints may
// not be in memory yet.
void AgentCheckpointStore::ensureLoaded(const QString &conversationId)
{
    if (conversationId.isEmpty())
        return;
    {
        QMutexLocker lock(&m_mutex);
        if (m_loaded.contains(conversationId))
            return;
        // Marked first, so a second caller does not read the file again.
        m_loaded.insert(conversationId, LoadState::Loading);
    }
    // Called with the mutex released, since loading reads the disk and takes the same mutex for
    // its merge.
    loadConversation(conversationId);
}

// Works in two steps: the file is read into a local list without the lock, then the list is merged
// into the shared maps under it. Whatever happens to the file, the conversation ends up marked
// Loaded, so that waiting saves are not held back for good.
void AgentCheckpointStore::loadConversation(const QString &conversationId)
{
    if (auto *observer = g_fileReadObserver.load())
        observer(conversationId);
    QList<AgentCheckpoint> fromDisk;
    bool refuseWrites = false;
    const QString path = storagePath(conversationId);
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Writing would replace what it holds; it stays as it is and is not written.
            refuseWrites = true;
            AppLog::warn(QStringLiteral("Checkpoint file %1 could not be read; it will not be "
                                        "written")
                             .arg(path));
        } else {
            const QByteArray bytes = file.readAll();
            file.close();
            const QJsonDocument document = QJsonDocument::fromJson(bytes);
            if (!document.isObject()) {
                // Once the unreadable document has been moved away, its path is free and later
                // saves may create a new file there. If the move fails, writes are refused so that
                // the old content stays.
                const QString aside = setAside(path);
                if (aside.isEmpty()) {
                    refuseWrites = true;
                    AppLog::warn(QStringLiteral("Checkpoint file %1 could not be parsed or put "
                                                "aside; it will not be written")
                                     .arg(path));
                } else {
                    AppLog::warn(QStringLiteral("Checkpoint file %1 could not be parsed; kept "
                                                "as %2")
                                     .arg(path, aside));
                }
            } else {
                const QJsonArray items
                    = document.object().value(QLatin1String("checkpoints")).toArray();
                for (const QJsonValue &item : items) {
                    AgentCheckpoint checkpoint = checkpointFromJson(item.toObject());
                    // Checkpoints are found by id in every map, so an entry without one could not
                    // be reached.
                    if (checkpoint.id.isEmpty())
                        continue;
                    checkpoint.conversationId = conversationId;
                    fromDisk.append(checkpoint);
                }
            }
        }
    }

    bool persistNow = false;
    {
        QMutexLocker lock(&m_mutex);
        // Checkpoints opened while the file was read stay, after the stored ones.
        const QStringList inMemory = m_lists.value(conversationId);
        QStringList list;
        // If an id appears twice in the file, the later entry's content wins but the id keeps its
        // first place in the list.
        for (const AgentCheckpoint &checkpoint : std::as_const(fromDisk)) {
            m_checkpoints.insert(checkpoint.id, checkpoint);
            if (!list.contains(checkpoint.id))
                list.append(checkpoint.id);
        }
        // Example: the file holds A and B, and C was opened during the read. The list becomes A,
        // B, C, and C stays the latest one.
        QSet<QString> openedMeanwhile;
        for (const QString &id : inMemory) {
            if (!list.contains(id)) {
                list.append(id);
                openedMeanwhile.insert(id);
            }
        }
        // A task maps to its last stored checkpoint, unless one for the same task was opened
        // during the read. That one may already be taking snapshots and must stay the task's
        // target.
        for (const AgentCheckpoint &checkpoint : std::as_const(fromDisk)) {
            if (checkpoint.taskId.isEmpty())
                continue;
            const QString current = m_byTask.value(checkpoint.taskId);
            if (!openedMeanwhile.contains(current))
                m_byTask.insert(checkpoint.taskId, checkpoint.id);
        }
        m_lists.insert(conversationId, list);
        if (!openedMeanwhile.contains(m_latest.value(conversationId)) && !list.isEmpty())
            m_latest.insert(conversationId, list.constLast());
        m_loaded.insert(conversationId, LoadState::Loaded);
        if (refuseWrites)
            m_writeRefused.insert(conversationId, true);
        // Taken in the same locked section that sets Loaded. A save therefore either leaves its
        // flag before this point and is served below, or sees Loaded and writes by itself.
        persistNow = m_persistAfterLoad.take(conversationId);
    }
    if (persistNow)
        persistConversation(conversationId);
}

// Copies the conversation's checkpoints and draws a generation number under the main mutex, then
// writes under the writer's own mutex, so a slow disk does not block captures. Must be called
// without m_mutex held.
void AgentCheckpointStore::persistConversation(const QString &conversationId)
{
    if (conversationId.isEmpty())
        return;
    QJsonArray items;
    quint64 generation = 0;
    std::shared_ptr<FileWriter> writer;
    bool loadFirst = false;
    {
        QMutexLocker lock(&m_mutex);
        const auto state = m_loaded.constFind(conversationId);
        if (state == m_loaded.cend() || state.value() == LoadState::Loading) {
            // Written once the stored checkpoints are in: never a file without them.
            m_persistAfterLoad.insert(conversationId, true);
            // No load has begun, so this call has to start one. If one is running already, its end
            // picks up the flag.
            loadFirst = state == m_loaded.cend();
        } else {
            if (m_writeRefused.value(conversationId))
                return;
            for (const QString &id : m_lists.value(conversationId)) {
                const auto it = m_checkpoints.constFind(id);
                if (it != m_checkpoints.cend())
                    items.append(checkpointToJson(it.value()));
            }
            // Drawn under the same lock as the copy of the items, so a higher number always means
            // a state at least as new.
            generation = ++m_generation[conversationId];
            std::shared_ptr<FileWriter> &slot = m_writers[conversationId];
            if (!slot)
                slot = std::make_shared<FileWriter>();
            // The shared pointer keeps the writer alive for this call even if reset() empties the
            // map meanwhile.
            writer = slot;
        }
    }
    if (loadFirst)
        ensureLoaded(conversationId);
    // Still empty when the save was handed to the load, which calls this method again once it has
    // merged the file.
    if (!writer)
        return;
    const QString path = storagePath(conversationId);
    if (path.isEmpty())
        return;
    const QByteArray bytes
        = QJsonDocument(QJsonObject{{QStringLiteral("checkpoints"), items}})
              .toJson(QJsonDocument::Compact);
    // Example: saves 5 and 6 are both ready and 6 gets the mutex first. It sets written to 6, and
    // save 5 then finds 5 <= 6 and drops out. A failed write leaves written as it was, so the next
    // save is still let through.
    QMutexLocker writing(&writer->mutex);
    // A newer document is on disk already: this older one must not replace it.
    if (generation <= writer->written)
        return;
    if (writePrivately(path, bytes))
        writer->written = generation;
    else
        AppLog::warn(QStringLiteral("Checkpoint file %1 could not be written").arg(path));
}

// The caller must hold m_mutex. With an empty conversation id the checkpoint can be reached by its
// own id or its task, but it enters no list and is not saved.
QString AgentCheckpointStore::openCheckpointLocked(const QString &conversationId,
                                                   const QString &taskId)
{
    AgentCheckpoint checkpoint;
    checkpoint.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    checkpoint.conversationId = conversationId;
    checkpoint.taskId = taskId;
    checkpoint.createdAtMs = QDateTime::currentMSecsSinceEpoch();
    m_checkpoints.insert(checkpoint.id, checkpoint);
    if (!conversationId.isEmpty()) {
        m_latest.insert(conversationId, checkpoint.id);
        m_lists[conversationId].append(checkpoint.id);
    }
    if (!taskId.isEmpty())
        m_byTask.insert(taskId, checkpoint.id);
    return checkpoint.id;
}

// Calling it again for the same task returns the checkpoint already open and makes it the
// conversation's latest, so one turn does not split into several. Loading comes first because it
// takes the mutex itself and may bring in the task's stored checkpoint.
QString AgentCheckpointStore::beginTurn(const QString &conversationId, const QString &taskId)
{
    ensureLoaded(conversationId);
    QMutexLocker lock(&m_mutex);
    if (!taskId.isEmpty()) {
        const auto it = m_byTask.constFind(taskId);
        if (it != m_byTask.cend() && m_checkpoints.contains(it.value())) {
            if (!conversationId.isEmpty())
                m_latest.insert(conversationId, it.value());
            return it.value();
        }
    }
    // Reaches the file with the next snapshot of its conversation.
    return openCheckpointLocked(conversationId, taskId);
}

// Must run before the file is written, because it reads the content from the workspace at the
// moment of the call.
void AgentCheckpointStore::capturePath(const QString &conversationId, WorkspaceService *workspace,
                                       const QString &path, const QString &taskId)
{
    if (!workspace || path.trimmed().isEmpty())
        return;
    const PathResolveResult resolved = workspace->resolvePath(path);
    if (!resolved.ok)
        return;
    // Without a backend, or when stat or read fails, nothing is known of the file: recording
    // it as missing or empty would let a restore delete or empty it.
    const std::shared_ptr<IFileBackend> backendRef = workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return;
    // A missing file without an error code is a real finding: it is recorded with existed false
    // and no content, so a restore can tell that the write created it.
    const FileStat st = backend->stat(resolved.absolutePath);
    if (!st.exists && !st.errorCode.isEmpty())
        return;
    const bool existed = st.exists && st.isFile;
    if (existed && st.size > kMaxSnapshotBytes) {
        // Too large to keep: not read at all, a marker stands in.
        captureSnapshot(conversationId, taskId,
                        {resolved.absolutePath, resolved.relativePath, {}, true, true});
        return;
    }
    QByteArray bytes;
    if (existed) {
        const FileIoResult read = backend->read(resolved.absolutePath, 0, -1);
        if (!read.ok)
            return;
        bytes = read.data;
    }
    captureResolvedContent(conversationId, taskId, resolved.absolutePath, resolved.relativePath,
                           bytes, existed);
}

// Feeds two places: a bounded log of recent captures, kept only for named conversations, and the
// checkpoint itself. The log's lock ends with its block, because captureSnapshot takes the same
// mutex.
void AgentCheckpointStore::captureResolvedContent(const QString &conversationId,
                                                  const QString &taskId,
                                                  const QString &absolutePath,
                                                  const QString &workspacePath,
                                                  const QByteArray &bytes, bool existed)
{
    if (absolutePath.isEmpty())
        return;
    if (!conversationId.isEmpty()) {
        AgentCheckpointCapture capture;
        capture.conversationId = conversationId;
        capture.taskId = taskId;
        capture.absolutePath = absolutePath;
        capture.workspacePath = workspacePath;
        // Oversized content is left out of the log entry, which then has empty bytes although
        // existed may be true.
        if (bytes.size() <= kMaxSnapshotBytes)
            capture.bytes = bytes;
        capture.existed = existed;
        QMutexLocker lock(&m_mutex);
        m_captureBytes += capture.bytes.size();
        m_captures.append(capture);
        // Drops the oldest entries until both limits hold. The newest entry stays even if it
        // exceeds the byte limit alone, and the byte total is lowered before its entry goes.
        while (m_captures.size() > kMaxCaptures || (m_captureBytes > kMaxCaptureBytes && m_captures.size() > 1)) {
            m_captureBytes -= m_captures.first().bytes.size();
            m_captures.removeFirst();
        }
    }
    captureSnapshot(conversationId, taskId, {absolutePath, workspacePath, bytes, existed, false});
}

// Chooses the task's own checkpoint first, then the conversation's latest, and opens a new one
// only if neither exists. With no conversation and no known task there is nowhere to record, and
// the snapshot is dropped.
void AgentCheckpointStore::captureSnapshot(const QString &conversationId, const QString &taskId,
                                           const AgentFileSnapshot &snapshot)
{
    if (snapshot.absolutePath.isEmpty())
        return;
    ensureLoaded(conversationId);
    QString checkpointId;
    {
        QMutexLocker lock(&m_mutex);
        const QString forTask = taskId.isEmpty() ? QString() : m_byTask.value(taskId);
        const QString latest = m_latest.value(conversationId);
        if (!forTask.isEmpty() && m_checkpoints.contains(forTask))
            checkpointId = forTask;
        else if (!latest.isEmpty() && m_checkpoints.contains(latest))
            checkpointId = latest;
        else if (!conversationId.isEmpty())
            checkpointId = openCheckpointLocked(conversationId, taskId);
    }
    if (!checkpointId.isEmpty())
        recordSnapshot(checkpointId, snapshot);
}

void AgentCheckpointStore::recordBeforeWrite(const QString &checkpointId,
                                             const QString &absolutePath,
                                             const QString &relativePath,
                                             const QByteArray &content, bool existed)
{
    recordSnapshot(checkpointId, {absolutePath, relativePath, content, existed, false});
}

// Takes the snapshot by value because it may be turned into a marker. An unknown checkpoint id is
// ignored.
void AgentCheckpointStore::recordSnapshot(const QString &checkpointId, AgentFileSnapshot snapshot)
{
    if (checkpointId.isEmpty() || snapshot.absolutePath.isEmpty())
        return;
    QString conversationId;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_checkpoints.find(checkpointId);
        if (it == m_checkpoints.end())
            return;
        // The first snapshot of a file in a checkpoint stays (a marker counts as one).
        const bool seen = std::any_of(
            it->files.cbegin(), it->files.cend(), [&snapshot](const AgentFileSnapshot &kept) {
                // Either path is enough for a match, so a file reached by two absolute paths but
                // the same relative one is kept once. Empty relative paths are not compared, or
                // unrelated files would count as the same.
                return kept.absolutePath == snapshot.absolutePath
                       || (!snapshot.relativePath.isEmpty()
                           && kept.relativePath == snapshot.relativePath);
            });
        if (seen)
            return;
        if (snapshot.before.size() > kMaxSnapshotBytes) {
            // Kept as a marker: a later, smaller write holds the agent's own content, which
            // must never be put back as if it were the file's earlier state.
            snapshot.before.clear();
            snapshot.tooLarge = true;
        }
        it->files.append(snapshot);
        // Copied out because the iterator must not be used after unlocking, and the save below
        // locks the mutex again.
        conversationId = it->conversationId;
    }
    if (!conversationId.isEmpty())
        persistConversation(conversationId);
}

// Looks in memory only. A task stored on disk is found once its conversation has been loaded.
QString AgentCheckpointStore::checkpointIdForTask(const QString &taskId) const
{
    if (taskId.isEmpty())
        return QString();
    QMutexLocker lock(&m_mutex);
    const QString id = m_byTask.value(taskId);
    return m_checkpoints.contains(id) ? id : QString();
}

QString AgentCheckpointStore::latestCheckpointId(const QString &conversationId)
{
    if (conversationId.isEmpty())
        return QString();
    ensureLoaded(conversationId);
    QMutexLocker lock(&m_mutex);
    return m_latest.value(conversationId);
}

QList<AgentCheckpoint> AgentCheckpointStore::checkpointsForConversation(
    const QString &conversationId)
{
    if (conversationId.isEmpty())
        return {};
    ensureLoaded(conversationId);
    QMutexLocker lock(&m_mutex);
    QList<AgentCheckpoint> checkpoints;
    // Stored checkpoints come first, then those opened since, in order of opening. The result
    // holds copies, so later captures do not change it.
    for (const QString &id : m_lists.value(conversationId)) {
        const auto it = m_checkpoints.constFind(id);
        if (it != m_checkpoints.cend())
            checkpoints.append(it.value());
    }
    return checkpoints;
}

QList<AgentCheckpointCapture> AgentCheckpointStore::captures() const
{
    QMutexLocker lock(&m_mutex);
    return m_captures;
}

// Forgets the memory state only; the files stay. As the load marks go too, the next use of a
// conversation reads its file again.
void AgentCheckpointStore::reset()
{
    QMutexLocker lock(&m_mutex);
    m_captures.clear();
    m_captureBytes = 0;
    m_checkpoints.clear();
    m_latest.clear();
    m_byTask.clear();
    m_lists.clear();
    m_loaded.clear();
    m_persistAfterLoad.clear();
    m_writeRefused.clear();
    m_generation.clear();
    m_writers.clear();
}
