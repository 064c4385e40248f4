/*
 * Lists the files an agent changed, per conversation, with what each held before and what was left
 * there, and carries out keep, undo and restore. Changes arrive as captures from before and after,
 * or as signals from the store of staged writes. A review runs keepOne or undoOne on m_workers,
 * and settle then removes the entry unless a newer change came. m_mutex guards entries,
 * fingerprints and the current place, and functions ending in Locked expect it held. Disk work
 * runs without m_mutex, under a FileOperationLock for the path.
 */
#include "workspace/AgentChangeLedger.h"

#include "core/AsyncWork.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "workspace/AgentChangeReview.h"
#include "workspace/DocumentIo.h"
#include "workspace/FileOperationLock.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <optional>

namespace {

// Stands in for the text in what a reviewer sees. undoOne and putBack write the kept bytes, not
// this.
const QString kBinary = QStringLiteral("<binary>");

// A zero byte near the start marks content that is not text.
bool looksBinary(const QByteArray &bytes)
{
    return bytes.left(8192).contains('\0');
}

QString textOf(const QByteArray &bytes)
{
    return looksBinary(bytes) ? kBinary : QString::fromUtf8(bytes);
}

// How a stat tells "nothing is there" from "the path could not be looked at".
bool statAnswered(const FileStat &stat)
{
    // Other error codes leave a capture unknown. If they counted as absent, an unreadable file
    // would be recorded as one that did not exist, and an undo could delete it.
    return stat.exists || stat.errorCode.isEmpty() || stat.errorCode == QLatin1String("not_found");
}

std::shared_ptr<IFileBackend> backendOf(WorkspaceService *workspace)
{
    // Callers hold the shared pointer for their whole operation, so the backend stays alive even
    // if the workspace switches to another one meanwhile.
    return workspace ? workspace->fileBackendRef() : nullptr;
}

FileIoResult ensureParent(IFileBackend *backend, const QString &path)
{
    const QString parent = fileBackendParent(path);
    if (parent.isEmpty() || backend->isDirectory(parent)) {
        FileIoResult ok;
        ok.ok = true;
        return ok;
    }
    return backend->mkdir(parent, true);
}

QString failureText(const FileIoResult &io, const QString &fallback)
{
    return io.errorMessage.isEmpty() ? fallback : io.errorMessage;
}

// Gives a failed step a code even when the backend named none.
QString failureCode(const FileIoResult &io)
{
    return io.errorCode.isEmpty() ? QStringLiteral("io_error") : io.errorCode;
}

} // namespace

// Says that nothing is there, as a fact. That differs from a default AgentFileState, whose known
// flag is unset and which stands for a path that could not be looked at.
AgentFileState AgentFileState::absent(const QString &absolutePath, const QString &path)
{
    AgentFileState state;
    state.absolutePath = absolutePath;
    state.path = path;
    state.known = true;
    state.whole = true;
    return state;
}

AgentChangeLedger::AgentChangeLedger(WorkspaceService *workspace, PendingWritesStore *pendingWrites,
                                     EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_pendingWrites(pendingWrites)
    , m_bus(bus)
{
    m_workers.setObjectName(QStringLiteral("changeLedger"));
    m_workers.setMaxThreadCount(2);
    // Comes before the staged writes are read, because onStagedChanged files its entries under
    // m_place and m_roots. A write picked up here and again by the loop below finds its entry the
    // second time, so it is listed once.
    followWorkspace();
    if (m_pendingWrites) {
        connect(m_pendingWrites, &PendingWritesStore::stagedChanged, this,
                &AgentChangeLedger::onStagedChanged);
        const QList<PendingWrite> staged = m_pendingWrites->all();
        for (const PendingWrite &write : staged)
            onStagedChanged(write.absolutePath);
    }
    if (m_workspace)
        connect(m_workspace, &WorkspaceService::workspaceChanged, this,
                &AgentChangeLedger::followWorkspace);
}

AgentChangeLedger::~AgentChangeLedger()
{
    // A verdict's or a restore's job works on this object: it ends before the object does.
    m_workers.waitForDone();
    // putBack runs on threads of its callers, which waitForDone on the ledger's own pool does not
    // cover. The job count does.
    QMutexLocker lock(&m_jobMutex);
    while (m_jobs > 0)
        m_jobsDone.wait(&m_jobMutex);
}

// An early return with known unset means the state could not be established, and the recording
// functions ignore such a capture when it describes the result of a change. An absent file is
// known and whole; a directory is known but flagged, since its content is not kept.
AgentFileState AgentChangeLedger::capture(const QString &absolutePath, const QString &path) const
{
    AgentFileState state;
    state.absolutePath = absolutePath;
    state.path = path;
    const std::shared_ptr<IFileBackend> backendRef = backendOf(m_workspace);
    IFileBackend *backend = backendRef.get();
    if (!backend || absolutePath.isEmpty())
        return state;
    state.stat = backend->stat(absolutePath);
    if (!statAnswered(state.stat))
        return state;
    if (!state.stat.exists) {
        state.known = true;
        state.whole = true;
        return state;
    }
    if (state.stat.isDir) {
        state.known = true;
        state.directory = true;
        return state;
    }
    if (!state.stat.isFile)
        return state;
    // One byte more than is kept tells a file that fits from one that was cut. If the limit were
    // 10, a file of 10 bytes would read as 10 and be whole, while one of 500 would read as 11 and
    // be stored as its first 10 with whole unset.
    const FileIoResult read = backend->read(absolutePath, 0, kMaxKeptBytes + 1);
    if (!read.ok)
        return state;
    state.known = true;
    state.exists = true;
    state.whole = read.data.size() <= kMaxKeptBytes;
    state.bytes = state.whole ? read.data : read.data.left(kMaxKeptBytes);
    return state;
}

// A name that does not resolve gives a default state with an empty absolute path, which
// recordChange and recordMove both ignore.
AgentFileState AgentChangeLedger::captureByName(const QString &workspacePath) const
{
    if (!m_workspace)
        return AgentFileState();
    const PathResolveResult resolved = m_workspace->resolvePath(workspacePath);
    if (!resolved.ok)
        return AgentFileState();
    return capture(resolved.absolutePath, resolved.relativePath);
}

// The bytes are what an undo writes back and the text is what a review shows. originalWhole guards
// the bytes, since writing back a cut copy would shorten the file. originalTextWhole is separate
// because an entry that is only staged has the full text but no bytes.
void AgentChangeLedger::takeOriginal(Entry &entry, const AgentFileState &state)
{
    entry.originalExisted = state.exists;
    entry.originalWhole = state.known && state.whole;
    entry.originalBytes = state.exists ? state.bytes : QByteArray();
    entry.originalText = state.exists ? textOf(state.bytes) : QString();
    entry.originalTextWhole = entry.originalWhole;
}

// Overwrites what the agent left with the newest state; entry.left is the version undoOne compares
// the disk with before it touches anything.
void AgentChangeLedger::leaveFrom(Entry &entry, const AgentFileState &state)
{
    entry.applied = true;
    entry.leftExists = state.exists;
    entry.leftText = state.exists ? textOf(state.bytes) : QString();
    entry.leftWhole = !state.exists || state.whole;
    if (state.exists) {
        entry.left = DiskVersion::of(state.stat, state.bytes);
    } else {
        // A deleted file still gets a known version, so a later comparison can tell "should be
        // absent" from "was not looked at".
        entry.left = DiskVersion();
        entry.left.known = true;
    }
}

// The hash covers the kept bytes, which for a large file are its beginning, so whether they are
// the full content is stored beside it. An absent file has no hash.
AgentChangeLedger::Fingerprint AgentChangeLedger::fingerprintOf(const AgentFileState &state)
{
    Fingerprint fingerprint;
    fingerprint.exists = state.exists;
    fingerprint.whole = !state.exists || state.whole;
    if (state.exists)
        fingerprint.sha256 = DiskVersion::digest(state.bytes);
    return fingerprint;
}

bool AgentChangeLedger::holds(const Fingerprint &fingerprint, const AgentFileState &state)
{
    // An unknown state or a directory matches nothing, which putBack then treats as a difference.
    // Two absent files match without a hash; a cut capture can match only another cut one.
    if (!state.known || state.directory || fingerprint.exists != state.exists)
        return false;
    if (!fingerprint.exists)
        return true;
    return fingerprint.whole == state.whole
        && fingerprint.sha256 == DiskVersion::digest(state.bytes);
}

// The open workspace: its host, for a remote one, and its URI; empty while none is open.
DocumentLocation AgentChangeLedger::placeOf(const WorkspaceService *workspace)
{
    // The path part stays empty here and is filled in through at() for each file, so one place
    // serves the entries and the fingerprints of a workspace.
    if (!workspace || !workspace->isOpen())
        return DocumentLocation();
    const WorkspaceHandle handle = workspace->handle();
    return DocumentLocation{handle.isSsh() ? handle.authority : QString(), handle.uri(), QString()};
}

AgentChangeLedger::FingerprintKey AgentChangeLedger::fingerprintKeyLocked(const QString &conversationId,
                                                                          const QString &absolutePath) const
{
    // The place is part of the key, so the same absolute path on another host or in another
    // workspace has a fingerprint of its own.
    return {conversationId, m_place.at(absolutePath)};
}

void AgentChangeLedger::rememberLocked(const QString &conversationId, const AgentFileState &state)
{
    // A failed capture leaves the earlier fingerprint standing rather than replacing it with a
    // guess.
    if (state.absolutePath.isEmpty() || !state.known || state.directory)
        return;
    m_fingerprints.insert(fingerprintKeyLocked(conversationId, state.absolutePath),
                          fingerprintOf(state));
}

void AgentChangeLedger::remember(const QString &conversationId, const AgentFileState &state)
{
    QMutexLocker lock(&m_mutex);
    rememberLocked(conversationId, state);
}

bool AgentChangeLedger::insideRootsLocked(const QString &absolutePath) const
{
    return std::any_of(m_roots.cbegin(), m_roots.cend(), [&absolutePath](const QString &root) {
        return filePathInsideRoot(absolutePath, root);
    });
}

bool AgentChangeLedger::parkedLocked(const Entry &entry) const
{
    // Parked entries are hidden, not removed. An entry is parked when another workspace is open,
    // or when it was inside a root at the time it was listed and no current root holds it. One
    // recorded outside the roots is not hidden by a change of roots.
    return !entry.location.sameFolder(m_place)
        || (entry.insideRoots && !insideRootsLocked(entry.location.path));
}

qsizetype AgentChangeLedger::indexOfLocked(const QString &conversationId,
                                           const QString &absolutePath) const
{
    // The location is compared as seen from the open workspace, so an entry made in another one is
    // not found, even for an equal path. Callers rely on there being one entry per conversation
    // and location, and append only after a -1.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries.at(i);
        if (entry.location == m_place.at(absolutePath) && entry.conversationId == conversationId)
            return i;
    }
    return -1;
}

void AgentChangeLedger::touchLocked(Entry &entry)
{
    // The revision moves with each newer change, while the order given in appendLocked stays.
    // settle compares the revision; the sorting in review uses the order.
    entry.revision = m_nextRevision++;
}

// The reference points into m_entries and holds until the list is next appended to or trimmed, so
// callers finish with it before dropSettledLocked. place and origin differ just for a move.
AgentChangeLedger::Entry &AgentChangeLedger::appendLocked(const QString &conversationId,
                                                          const AgentFileState &place,
                                                          const AgentFileState &origin)
{
    Entry entry;
    entry.location = m_place.at(place.absolutePath);
    entry.insideRoots = insideRootsLocked(place.absolutePath);
    entry.order = m_nextOrder++;
    entry.conversationId = conversationId;
    entry.path = place.path;
    entry.originAbsolutePath = origin.absolutePath;
    entry.originPath = origin.path;
    touchLocked(entry);
    m_entries.append(entry);
    return m_entries.last();
}

bool AgentChangeLedger::settledLocked(const Entry &entry) const
{
    if (entry.staged)
        return false;
    // Neither staged nor applied: the staged write went away before it reached the disk, so there
    // is nothing to keep or undo.
    if (!entry.applied)
        return true;
    // The agent's changes came back to where the file started: nothing is left to review.
    if (entry.location.path != entry.originAbsolutePath || entry.leftExists != entry.originalExisted)
        return false;
    // A file the agent made and deleted again ends here: it did not exist before and does not
    // exist now.
    if (!entry.leftExists)
        return true;
    // Content that went from A to B and back to A is settled by its hash. A cut copy cannot prove
    // that, so both sides have to be whole.
    return entry.originalWhole && entry.leftWhole
        && entry.left.sha256 == DiskVersion::digest(entry.originalBytes);
}

void AgentChangeLedger::dropSettledLocked()
{
    m_entries.removeIf([this](const Entry &entry) { return settledLocked(entry); });
}

void AgentChangeLedger::notifyLocked()
{
    // Several changes before the event loop runs share one signal. The queued call also emits it
    // later, on the ledger's thread and not under the caller's lock.
    if (m_notifyPending)
        return;
    m_notifyPending = true;
    QMetaObject::invokeMethod(this, &AgentChangeLedger::emitChanged, Qt::QueuedConnection);
}

void AgentChangeLedger::emitChanged()
{
    {
        // The flag falls before the signal goes out, so a change made by a connected slot queues a
        // new one. The inner scope releases the lock, because slots may well call back into the
        // ledger to read the list.
        QMutexLocker lock(&m_mutex);
        m_notifyPending = false;
    }
    emit changed();
}

bool AgentChangeLedger::stagedBy(const QString &conversationId, const QString &absolutePath) const
{
    if (!m_pendingWrites || !m_pendingWrites->has(absolutePath))
        return false;
    return m_pendingWrites->get(absolutePath).conversationId == conversationId;
}

void AgentChangeLedger::recordChange(const QString &conversationId, const AgentFileState &before,
                                     const AgentFileState &after)
{
    if (after.absolutePath.isEmpty() || !after.known || after.directory || before.directory)
        return;
    // The store is asked before m_mutex is taken, so the two are not held together here.
    const bool staged = stagedBy(conversationId, after.absolutePath);
    QMutexLocker lock(&m_mutex);
    const qsizetype at = indexOfLocked(conversationId, after.absolutePath);
    if (at < 0) {
        Entry &entry = appendLocked(conversationId, after, after);
        takeOriginal(entry, before);
        leaveFrom(entry, after);
        entry.staged = staged;
    } else {
        // The original stays that of the first applied change and the left side follows the
        // newest. Writes from A to B and then to C are listed as A to C, and an undo brings back
        // A.
        Entry &entry = m_entries[at];
        // Only staged so far: the disk still held the original when this change came.
        if (!entry.applied)
            takeOriginal(entry, before);
        if (!after.path.isEmpty())
            entry.path = after.path;
        leaveFrom(entry, after);
        entry.staged = staged;
        touchLocked(entry);
    }
    // The fingerprint is kept even if the entry is dropped as settled on the next line, so a later
    // putBack still knows what the agent left in the file.
    rememberLocked(conversationId, after);
    dropSettledLocked();
    notifyLocked();
}

void AgentChangeLedger::recordMove(const QString &conversationId, const AgentFileState &from,
                                   const AgentFileState &to)
{
    if (from.absolutePath.isEmpty() || to.absolutePath.isEmpty() || from.directory
        || to.directory || !to.known)
        return;
    QMutexLocker lock(&m_mutex);
    // Both ends are looked up before anything changes, since the cases below depend on which of
    // them are listed. At most one branch appends, and it does so after the last use of the
    // reference to the destination's entry.
    const qsizetype source = indexOfLocked(conversationId, from.absolutePath);
    const qsizetype dest = indexOfLocked(conversationId, to.absolutePath);
    const AgentFileState gone = AgentFileState::absent(from.absolutePath, from.path);
    if (dest >= 0 && dest != source) {
        // The destination is listed already: the move is a deletion at the source and a
        // change of the destination, each undone on its own.
        Entry &target = m_entries[dest];
        leaveFrom(target, to);
        target.staged = false;
        touchLocked(target);
        if (source >= 0) {
            Entry &origin = m_entries[source];
            leaveFrom(origin, gone);
            origin.staged = false;
            touchLocked(origin);
        } else {
            // A source that was not listed becomes a deletion of its own, with the content
            // captured before the move as its original.
            Entry &entry = appendLocked(conversationId, from, from);
            takeOriginal(entry, from);
            leaveFrom(entry, gone);
        }
    } else if (source >= 0) {
        // The entry follows the file and keeps its origin, so moves from a to b and then to c are
        // listed as a to c. A move back to a with the original content makes it settled.
        Entry &entry = m_entries[source];
        entry.location.path = to.absolutePath;
        entry.path = to.path;
        entry.insideRoots = insideRootsLocked(to.absolutePath);
        leaveFrom(entry, to);
        entry.staged = false;
        touchLocked(entry);
    } else {
        Entry &entry = appendLocked(conversationId, to, from);
        takeOriginal(entry, from);
        leaveFrom(entry, to);
    }
    // A restore may later be asked for either path, so both get a fingerprint: nothing at the
    // source, the moved content at the destination.
    rememberLocked(conversationId, gone);
    rememberLocked(conversationId, to);
    dropSettledLocked();
    notifyLocked();
}

void AgentChangeLedger::onStagedChanged(const QString &absolutePath)
{
    const bool has = m_pendingWrites && m_pendingWrites->has(absolutePath);
    // The store is read before m_mutex is taken, and the copy is used throughout, so the entry is
    // built from one version of the staged write.
    const PendingWrite write = has ? m_pendingWrites->get(absolutePath) : PendingWrite();
    QMutexLocker lock(&m_mutex);
    for (Entry &entry : m_entries) {
        if (entry.location.path != absolutePath || !entry.staged)
            continue;
        if (!has) {
            // A stage that went away is no newer change: a verdict that dropped it must
            // still be able to settle the entry it read.
            entry.staged = false;
        } else if (write.conversationId != entry.conversationId) {
            // The path is now staged by another conversation. The older entry loses its flag and
            // gets a new revision, so a verdict already under way does not settle it. If it had
            // nothing applied, dropSettledLocked removes it below.
            entry.staged = false;
            touchLocked(entry);
        }
    }
    if (has) {
        // What the disk held when the agent staged its write, unless an earlier change of the
        // agent's says what it left there.
        const FingerprintKey key = fingerprintKeyLocked(write.conversationId, absolutePath);
        // A created file is known to have been absent. For an existing one an empty hash tells
        // nothing, so no fingerprint is stored. beforeSha256 has to be in the form
        // DiskVersion::digest returns, because holds compares the two directly.
        if (!m_fingerprints.contains(key) && (write.created || !write.beforeSha256.isEmpty())) {
            Fingerprint original;
            original.exists = !write.created;
            original.sha256 = write.created ? QByteArray() : write.beforeSha256.toLatin1();
            m_fingerprints.insert(key, original);
        }
        const qsizetype at = indexOfLocked(write.conversationId, absolutePath);
        if (at < 0) {
            AgentFileState place = AgentFileState::absent(absolutePath, write.path);
            Entry &entry = appendLocked(write.conversationId, place, place);
            entry.originalExisted = !write.created;
            entry.originalText = write.beforeBinary ? kBinary : write.beforeText;
            // The text is complete although no bytes are kept. That suffices for a staged entry:
            // undoing it drops the staged write and does not write the file.
            entry.originalTextWhole = true;
            entry.staged = true;
        } else {
            Entry &entry = m_entries[at];
            // Once a change has reached the disk, the original comes from its capture. The text
            // this newer write started from already contains the agent's earlier change and must
            // not replace it.
            if (!entry.applied) {
                entry.originalExisted = !write.created;
                entry.originalText = write.beforeBinary ? kBinary : write.beforeText;
                entry.originalTextWhole = true;
            }
            entry.staged = true;
            touchLocked(entry);
        }
    }
    dropSettledLocked();
    notifyLocked();
}

void AgentChangeLedger::followWorkspace()
{
    const DocumentLocation place = placeOf(m_workspace);
    // An empty folder URI also covers a null workspace, so the pointer is not used in that case.
    const QStringList roots = place.folderUri.isEmpty() ? QStringList() : m_workspace->allRoots();
    {
        QMutexLocker lock(&m_mutex);
        m_place = place;
        m_roots = roots;
        bool moved = false;
        for (Entry &entry : m_entries) {
            const bool parked = parkedLocked(entry);
            // Listeners are told only if an entry was hidden or came back.
            moved = moved || parked != entry.parked;
            entry.parked = parked;
        }
        if (moved)
            notifyLocked();
    }
    // Writes staged in a folder opened again wait for review there again.
    if (m_pendingWrites) {
        const QList<PendingWrite> staged = m_pendingWrites->all();
        // Runs after the lock is released, because onStagedChanged takes m_mutex itself. Writes
        // outside the current roots are left alone.
        for (const PendingWrite &write : staged) {
            const bool inside = std::any_of(roots.cbegin(), roots.cend(), [&write](const QString &root) {
                return filePathInsideRoot(write.absolutePath, root);
            });
            if (inside)
                onStagedChanged(write.absolutePath);
        }
    }
}

FileChangeRecord AgentChangeLedger::recordOfLocked(const Entry &entry) const
{
    FileChangeRecord record;
    // The revision makes the id differ after a newer change of the same file, so a view can tell
    // the two apart.
    record.id = QStringLiteral("%1-%2").arg(entry.revision).arg(entry.path);
    record.path = entry.path;
    record.absolutePath = entry.location.path;
    record.conversationId = entry.conversationId;
    record.before = entry.originalText;
    record.beforeTruncated = !entry.originalTextWhole;
    record.created = !entry.originalExisted;
    record.staged = entry.staged;
    // A staged entry shows the content waiting in the store at the time of the call; an applied
    // one shows what the agent left on disk. The deleted flag is likewise held back while a newer
    // write is staged.
    if (entry.staged && m_pendingWrites) {
        record.after = m_pendingWrites->contentIfStaged(entry.location.path);
    } else {
        record.after = entry.leftText;
        record.afterTruncated = !entry.leftWhole;
    }
    record.deleted = entry.applied && !entry.leftExists && !entry.staged;
    // Origin fields are filled just for a moved file; left empty, they say that the file stayed
    // where it was.
    if (entry.originAbsolutePath != entry.location.path) {
        record.originPath = entry.originPath;
        record.originAbsolutePath = entry.originAbsolutePath;
    }
    return record;
}

QList<FileChangeRecord> AgentChangeLedger::changes(const QString &conversationId) const
{
    QList<FileChangeRecord> out;
    QMutexLocker lock(&m_mutex);
    for (const Entry &entry : m_entries) {
        if (entry.conversationId == conversationId && !entry.parked)
            out.append(recordOfLocked(entry));
    }
    return out;
}

QList<FileChangeRecord> AgentChangeLedger::allChanges() const
{
    QList<FileChangeRecord> out;
    QMutexLocker lock(&m_mutex);
    out.reserve(m_entries.size());
    for (const Entry &entry : m_entries) {
        if (!entry.parked)
            out.append(recordOfLocked(entry));
    }
    return out;
}

bool AgentChangeLedger::find(const QString &conversationId, const QString &absolutePath,
                             FileChangeRecord *record) const
{
    QMutexLocker lock(&m_mutex);
    const qsizetype at = indexOfLocked(conversationId, absolutePath);
    // The lookup already leaves out other workspaces; the parked test also hides files whose root
    // was closed within this one.
    if (at < 0 || m_entries.at(at).parked)
        return false;
    if (record)
        *record = recordOfLocked(m_entries.at(at));
    return true;
}

// Looks by path across conversations, unlike find. onStagedChanged leaves the staged flag with one
// conversation for a path.
bool AgentChangeLedger::findStaged(const QString &absolutePath, FileChangeRecord *record) const
{
    QMutexLocker lock(&m_mutex);
    for (const Entry &entry : m_entries) {
        if (entry.staged && !entry.parked && entry.location.path == absolutePath) {
            if (record)
                *record = recordOfLocked(entry);
            return true;
        }
    }
    return false;
}

bool AgentChangeLedger::busy() const
{
    return m_busy;
}

bool AgentChangeLedger::review(Verdict verdict, const QList<FileChangeRecord> &records, bool force,
                               QObject *context, std::function<void(const Outcome &)> done)
{
    // One review runs at a time. After a false return neither the signal nor the callback follows.
    if (m_busy)
        return false;
    // Undone newest first: a file the agent moved and then replaced comes back in the order
    // it left.
    QList<FileChangeRecord> ordered = records;
    if (verdict == Verdict::Undo) {
        QHash<QString, quint64> order;
        {
            QMutexLocker lock(&m_mutex);
            for (const Entry &entry : m_entries)
                order.insert(entry.conversationId + QChar(0) + entry.location.path, entry.order);
        }
        // The zero character keeps id and path from running together in the key. A record that is
        // no longer listed gets 0.
        const auto orderOf = [&order](const FileChangeRecord &r) {
            return order.value(r.conversationId + QChar(0) + r.absolutePath, 0);
        };
        // Say the agent moved a to b and then wrote a new a. Undoing the newer entry first removes
        // the new a, and b can return to its place. The other way round, the move would find a
        // occupied and report a conflict.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [&orderOf](const FileChangeRecord &a, const FileChangeRecord &b) {
                             return orderOf(a) > orderOf(b);
                         });
    }
    m_busy = true;
    emit busyChanged(true);
    {
        QMutexLocker lock(&m_jobMutex);
        // Counted before the job is queued, so the destructor cannot miss one that has not started
        // yet.
        ++m_jobs;
    }
    AsyncWork::runOn(
        &m_workers, this,
        [this, verdict, ordered, force] {
            Outcome outcome;
            outcome.verdict = verdict;
            // A conflict is collected and the rest goes on, but a failure stops the loop. Records
            // handled before it stay handled, and those after it are not touched.
            for (const FileChangeRecord &record : ordered) {
                const StepResult step
                    = verdict == Verdict::Keep ? keepOne(record, force) : undoOne(record, force);
                if (step.step == Step::Done) {
                    outcome.done.append(record);
                } else if (step.step == Step::Conflict) {
                    outcome.conflicts.append(step.conflict);
                } else {
                    outcome.failed = true;
                    outcome.failedRecord = record;
                    outcome.errorCode = step.errorCode;
                    outcome.error = step.error;
                    break;
                }
            }
            QMutexLocker lock(&m_jobMutex);
            --m_jobs;
            m_jobsDone.wakeAll();
            return outcome;
        },
        [this, context = QPointer<QObject>(context), done](const Outcome &outcome) {
            // Cleared before the callback runs, so the callback may start the next review, for
            // instance a forced one for the conflicts.
            m_busy = false;
            emit busyChanged(false);
            // The callback needs a living context: if that object is gone, or none was given, the
            // outcome is not reported.
            if (context && done)
                done(outcome);
        });
    return true;
}

// The copy lets the slow disk work run without m_mutex, and its revision lets settle notice a
// change that came meanwhile. When nothing is listed any more, callers report the step as done.
bool AgentChangeLedger::snapshotOf(const FileChangeRecord &record, Entry *entry) const
{
    QMutexLocker lock(&m_mutex);
    const qsizetype at = indexOfLocked(record.conversationId, record.absolutePath);
    if (at < 0)
        return false;
    *entry = m_entries.at(at);
    return true;
}

void AgentChangeLedger::settle(const Entry &handled)
{
    QMutexLocker lock(&m_mutex);
    // Suppose revision 5 was read and the agent has since written again, making it 6: the verdict
    // applied to 5, so the entry stays for another look.
    const qsizetype at = indexOfLocked(handled.conversationId, handled.location.path);
    // A newer change of the file that came meanwhile stays listed.
    if (at >= 0 && m_entries.at(at).revision == handled.revision)
        m_entries.removeAt(at);
    notifyLocked();
}

// The lock covers building the record but not the disk read. A file that exists but cannot be read
// is reported as existing, with empty text.
AgentChangeLedger::Conflict AgentChangeLedger::conflictOf(const Entry &entry,
                                                         IFileBackend *backend) const
{
    Conflict conflict;
    {
        QMutexLocker lock(&m_mutex);
        conflict.record = recordOfLocked(entry);
    }
    const FileStat stat = backend->stat(entry.location.path);
    if (stat.exists && stat.isFile) {
        const FileIoResult read = backend->read(entry.location.path, 0, kMaxKeptBytes);
        conflict.exists = true;
        conflict.currentText = read.ok ? textOf(read.data) : QString();
    }
    return conflict;
}

// Keeping an applied change writes nothing, it just takes the entry off the list. A staged one is
// first written through AgentChangeReview, under the path's lock.
AgentChangeLedger::StepResult AgentChangeLedger::keepOne(const FileChangeRecord &record, bool force)
{
    StepResult result;
    Entry entry;
    if (!snapshotOf(record, &entry))
        return result;
    if (entry.staged) {
        const std::shared_ptr<IFileBackend> backendRef = backendOf(m_workspace);
        FileOperationLock::Guard guard(entry.location.path);
        // The flag comes from the entry as it is now; the caller's record may have been made
        // before the write was staged.
        FileChangeRecord staged = record;
        staged.staged = true;
        QString error;
        QString code;
        const AgentChangeReview::Services services{m_workspace, m_pendingWrites, m_bus};
        if (!AgentChangeReview::accept(services, staged, force, &error, &code)) {
            // The file differs from what the write was based on, so the caller gets both sides to
            // decide on. Without a backend the current content cannot be read, and the code goes
            // out as a failure.
            if (code == QLatin1String("file_changed") && backendRef) {
                result.step = Step::Conflict;
                result.conflict = conflictOf(entry, backendRef.get());
                return result;
            }
            // The staged write went away meanwhile: what is on disk is what there is to keep.
            if (code != QLatin1String("not_staged")) {
                result.step = Step::Failed;
                result.errorCode = code;
                result.error = error;
                return result;
            }
        } else {
            // The accepted write changed the disk, so the fingerprint is taken again. Otherwise a
            // later restore would take the agent's own content for somebody else's edit.
            remember(entry.conversationId, capture(entry.location.path, entry.path));
        }
    }
    settle(entry);
    return result;
}

// Checks come first, then the staged write is dropped, then the disk is changed and the entry
// settled. A conflict or a refusal therefore leaves both the file and the staged write as they
// were, and a failed write leaves the entry listed.
AgentChangeLedger::StepResult AgentChangeLedger::undoOne(const FileChangeRecord &record, bool force)
{
    StepResult result;
    Entry entry;
    if (!snapshotOf(record, &entry))
        return result;
    const auto fail = [&result](const QString &code, const QString &message) {
        result.step = Step::Failed;
        result.errorCode = code;
        result.error = message;
        return result;
    };
    const std::shared_ptr<IFileBackend> backendRef = backendOf(m_workspace);
    IFileBackend *backend = backendRef.get();
    // An entry that is only staged needs no backend, since its undo does not touch the disk.
    if (entry.applied && !backend)
        return fail(QStringLiteral("unavailable"), QStringLiteral("File backend missing"));

    // An agent tool holds these over its read and write: an undo never lands in between.
    FileOperationLock::Guard guard(entry.location.path);
    const bool moved = entry.originAbsolutePath != entry.location.path;
    // Needed only for a moved file, where the undo works on two paths. It is declared outside the
    // condition so that the lock lasts until the function returns.
    std::optional<FileOperationLock::Guard> originGuard;
    if (moved)
        originGuard.emplace(entry.originAbsolutePath);

    bool restore = entry.applied;
    bool sameBytes = false;
    if (entry.applied) {
        DocumentIo io(entry.location.path, backendRef, false);
        DiskVersion now;
        QString error;
        // Compares the disk with what the agent left, not with the original, so an edit made
        // afterwards by someone else is noticed.
        const DiskChange change = io.compare(entry.left, &now, &error);
        if (change == DiskChange::Unreadable || change == DiskChange::Refused)
            return fail(QStringLiteral("io_error"), error);
        // Touched counts as unchanged here: the file still holds the agent's content.
        const bool holds = change == DiskChange::None || change == DiskChange::Touched;
        // The agent made the file and it is gone already: nothing is left to put back.
        const bool goneAlready
            = change == DiskChange::Removed && !entry.originalExisted && !moved;
        if (goneAlready)
            restore = false;
        if (!holds && !goneAlready && !force) {
            result.step = Step::Conflict;
            result.conflict = conflictOf(entry, backend);
            return result;
        }
        if (moved && !force && entry.originalExisted) {
            // Something new stands where the file came from, and putting the original back would
            // overwrite it, so this needs a decision or force.
            const FileStat origin = backend->stat(entry.originAbsolutePath);
            if (origin.exists) {
                result.step = Step::Conflict;
                result.conflict = conflictOf(entry, backend);
                return result;
            }
        }
        // Not even force gets past this, because the missing part of the original was not kept.
        if (restore && entry.originalExisted && !entry.originalWhole) {
            return fail(QStringLiteral("snapshot_incomplete"),
                        QStringLiteral("The file was too large to keep a copy of before the "
                                       "agent's change, so it cannot be put back."));
        }
        // When the agent moved the file without changing it, the original bytes are already at the
        // new path and a rename is enough.
        sameBytes = holds && entry.leftExists
            && entry.left.sha256 == DiskVersion::digest(entry.originalBytes);
    }

    // Another conversation may have staged the same path meanwhile; its write is left in the
    // store.
    if (entry.staged && m_pendingWrites && stagedBy(entry.conversationId, entry.location.path))
        m_pendingWrites->clear(entry.location.path);

    bool removed = false;
    bool movedBack = false;
    if (restore) {
        if (!moved) {
            // Also brings back a file the agent deleted, whose folder may be gone, which is why
            // the parent is ensured first.
            if (entry.originalExisted) {
                ensureParent(backend, entry.location.path);
                const FileIoResult io = backend->write(entry.location.path, entry.originalBytes,
                                                       IFileBackend::WriteMode::Atomic);
                if (!io.ok)
                    return fail(failureCode(io),
                                failureText(io, QStringLiteral("Short write while reverting.")));
            } else if (backend->stat(entry.location.path).exists) {
                // The original state was "no file", so undoing a creation is a removal. One that
                // has vanished already needs none.
                const FileIoResult io = backend->remove(entry.location.path, false);
                if (!io.ok)
                    return fail(failureCode(io),
                                failureText(io, QStringLiteral("Failed to delete newly created file.")));
                removed = true;
            }
        } else {
            if (entry.originalExisted) {
                ensureParent(backend, entry.originAbsolutePath);
                // The same bytes moved back keep the file's own mode and times.
                bool back = false;
                // The original path must be free, even when forced, or the rename could meet
                // another file there. If the rename fails, the write below does the job from the
                // kept bytes.
                if (sameBytes && !backend->stat(entry.originAbsolutePath).exists)
                    back = backend->rename(entry.location.path, entry.originAbsolutePath).ok;
                if (!back) {
                    const FileIoResult io = backend->write(entry.originAbsolutePath,
                                                           entry.originalBytes,
                                                           IFileBackend::WriteMode::Atomic);
                    if (!io.ok)
                        return fail(failureCode(io),
                                    failureText(io, QStringLiteral("Short write while reverting.")));
                }
                movedBack = back;
            }
            // After writing the original to its old path, the copy at the new path has to go. A
            // file the agent both created and moved skips the write and arrives here directly,
            // leaving neither path occupied.
            if (!movedBack && backend->stat(entry.location.path).exists) {
                const FileIoResult io = backend->remove(entry.location.path, false);
                if (!io.ok)
                    return fail(failureCode(io),
                                failureText(io, QStringLiteral("Failed to delete newly created file.")));
                removed = true;
            }
        }
    }
    settle(entry);
    if (restore) {
        // What the undo put there is what a later restore expects to find.
        remember(entry.conversationId, capture(entry.location.path, entry.path));
        if (moved)
            remember(entry.conversationId, capture(entry.originAbsolutePath, entry.originPath));
        publishRestored(entry, removed, movedBack);
    }
    return result;
}

// Tells the rest of the program what the undo did on disk: a rename or move, a deletion, a write,
// or a deletion followed by a write when a moved file was put back from its bytes.
void AgentChangeLedger::publishRestored(const Entry &entry, bool removed, bool movedBack) const
{
    if (!m_bus)
        return;
    const QString review = QStringLiteral("review");
    if (movedBack) {
        // Taking "/w/b.txt" back to "/w/a.txt" is a rename. A different parent folder makes it a
        // move.
        const bool sameFolder = fileBackendParent(entry.location.path)
            == fileBackendParent(entry.originAbsolutePath);
        m_bus->publish(QString::fromLatin1(sameFolder ? EventTypes::WorkspaceFileRenamed
                                                      : EventTypes::WorkspaceFileMoved),
                       QString(),
                       QJsonObject{{QStringLiteral("ok"), true},
                                   {QStringLiteral("path"), entry.path},
                                   {QStringLiteral("absolute_path"), entry.location.path},
                                   {QStringLiteral("dest"), entry.originPath},
                                   {QStringLiteral("dest_absolute_path"), entry.originAbsolutePath},
                                   {QStringLiteral("source"), review}});
        return;
    }
    if (removed) {
        m_bus->publish(QString::fromLatin1(EventTypes::WorkspaceFileDeleted), QString(),
                       QJsonObject{{QStringLiteral("ok"), true},
                                   {QStringLiteral("path"), entry.path},
                                   {QStringLiteral("absolute_path"), entry.location.path},
                                   {QStringLiteral("source"), review}});
    }
    if (entry.originalExisted) {
        // The user's own write: no change of the agent's to review.
        m_bus->publish(QString::fromLatin1(EventTypes::WorkspaceFileWritten), QString(),
                       QJsonObject{{QStringLiteral("path"), entry.originPath},
                                   {QStringLiteral("absolute_path"), entry.originAbsolutePath},
                                   {QStringLiteral("created"), false},
                                   {QStringLiteral("staged"), false},
                                   {QStringLiteral("author"), QStringLiteral("user")},
                                   {QStringLiteral("source"), review}});
    }
}

// Forgets the records without undoing anything on disk. Staged writes among them are dropped from
// the store as well.
void AgentChangeLedger::dismiss(const QList<FileChangeRecord> &records)
{
    QStringList unstage;
    {
        QMutexLocker lock(&m_mutex);
        for (const FileChangeRecord &record : records) {
            const qsizetype at = indexOfLocked(record.conversationId, record.absolutePath);
            if (at < 0)
                continue;
            if (m_entries.at(at).staged)
                unstage.append(record.absolutePath);
            m_entries.removeAt(at);
        }
        notifyLocked();
    }
    // Done after the lock is released, because clearing may come back through onStagedChanged,
    // which takes m_mutex. The entries are gone by then, so there is no flag left to reset.
    for (const QString &path : std::as_const(unstage)) {
        if (m_pendingWrites)
            m_pendingWrites->clear(path);
    }
}

// A moved file matches by either of its paths, so restoring the old path also takes the move off
// the list. Entries of other workspaces stay, even with an equal path.
void AgentChangeLedger::settleRestored(const QString &conversationId,
                                       const QStringList &absolutePaths)
{
    QMutexLocker lock(&m_mutex);
    const qsizetype removed = m_entries.removeIf([&](const Entry &entry) {
        return entry.conversationId == conversationId && entry.location.sameFolder(m_place)
            && (absolutePaths.contains(entry.location.path)
                || absolutePaths.contains(entry.originAbsolutePath));
    });
    if (removed > 0)
        notifyLocked();
}

void AgentChangeLedger::clear()
{
    QMutexLocker lock(&m_mutex);
    // Without fingerprints putBack has nothing to expect of a file, so it no longer reports
    // conflicts for changes made before this call.
    m_fingerprints.clear();
    if (m_entries.isEmpty())
        return;
    m_entries.clear();
    notifyLocked();
}

AgentChangeLedger::PutBack AgentChangeLedger::putBack(const QString &conversationId,
                                                      const QString &absolutePath,
                                                      const QString &path, const QByteArray &bytes,
                                                      bool existed, bool force)
{
    // Runs on a pool thread of its caller's: the ledger outlives it (see the destructor).
    {
        QMutexLocker lock(&m_jobMutex);
        ++m_jobs;
    }
    // Covers each way out of the function. Being declared before the file lock it runs after that
    // lock is released, as the last use of the ledger, so the destructor may go on once the count
    // is zero.
    const auto jobDone = qScopeGuard([this] {
        QMutexLocker lock(&m_jobMutex);
        --m_jobs;
        m_jobsDone.wakeAll();
    });
    PutBack result;
    const auto fail = [&result](const QString &message) {
        result.result = PutBack::Result::Failed;
        result.error = message;
        return result;
    };
    const std::shared_ptr<IFileBackend> backendRef = backendOf(m_workspace);
    IFileBackend *backend = backendRef.get();
    if (!backend || absolutePath.isEmpty())
        return fail(QStringLiteral("Workspace unavailable"));

    // An agent tool holds this over its read and write: a restore never lands in between.
    const FileOperationLock::Guard guard(absolutePath);
    // The state is read under the file lock, so what is compared below is still there when the
    // write follows.
    const AgentFileState now = capture(absolutePath, path);
    if (!now.known)
        return fail(now.stat.errorMessage.isEmpty() ? QStringLiteral("Could not read file")
                                                    : now.stat.errorMessage);
    if (now.directory)
        return fail(QStringLiteral("Not a regular file: %1").arg(path.isEmpty() ? absolutePath : path));

    // A file that already is as wanted is not written again and keeps its times. The bookkeeping
    // at the end still runs for it.
    const bool there = existed ? now.exists && now.whole && now.bytes == bytes : !now.exists;
    if (!there) {
        if (!force) {
            bool known = false;
            Fingerprint expected;
            FileChangeRecord record;
            {
                QMutexLocker lock(&m_mutex);
                const auto it = m_fingerprints.constFind(fingerprintKeyLocked(conversationId, absolutePath));
                known = it != m_fingerprints.cend();
                if (known)
                    expected = it.value();
                // A listed entry lends the record its remaining fields; the ones set below then
                // describe this restore. If none is listed, the record starts out empty.
                const qsizetype at = indexOfLocked(conversationId, absolutePath);
                if (at >= 0)
                    record = recordOfLocked(m_entries.at(at));
            }
            // If the fingerprint stands for B and the disk holds C, someone else edited the file
            // and the caller has to decide. With no fingerprint there is nothing to compare with,
            // and the restore goes ahead.
            if (known && !holds(expected, now)) {
                // What the restore would write, against the file as it is now.
                record.conversationId = conversationId;
                record.absolutePath = absolutePath;
                record.path = path;
                record.before = existed ? textOf(bytes) : QString();
                record.beforeTruncated = false;
                record.created = !existed;
                result.result = PutBack::Result::Conflict;
                result.conflict.record = record;
                result.conflict.exists = now.exists;
                result.conflict.currentText = now.exists ? textOf(now.bytes) : QString();
                return result;
            }
        }
        if (existed) {
            ensureParent(backend, absolutePath);
            const FileIoResult io = backend->write(absolutePath, bytes, IFileBackend::WriteMode::Atomic);
            if (!io.ok)
                return fail(failureText(io, QStringLiteral("Could not write file")));
        } else {
            const FileIoResult io = backend->remove(absolutePath, false);
            // A removal that reports an error is still good if the file is gone, for instance
            // because it was deleted in between.
            if (!io.ok && backend->stat(absolutePath).exists)
                return fail(failureText(io, QStringLiteral("Could not remove file")));
        }
    }

    // Built from the bytes just restored instead of reading the file again. It is cut at the same
    // limit as in capture, so its fingerprint matches a later capture of the unchanged file.
    AgentFileState left = AgentFileState::absent(absolutePath, path);
    if (existed) {
        left.exists = true;
        left.whole = bytes.size() <= kMaxKeptBytes;
        left.bytes = left.whole ? bytes : bytes.left(kMaxKeptBytes);
    }
    {
        QMutexLocker lock(&m_mutex);
        rememberLocked(conversationId, left);
        // The restore overrules the agent's changes of this path, so entries that ended or began
        // there leave the list.
        const qsizetype removed = m_entries.removeIf([&](const Entry &entry) {
            return entry.conversationId == conversationId && entry.location.sameFolder(m_place)
                && (entry.location.path == absolutePath || entry.originAbsolutePath == absolutePath);
        });
        if (removed > 0)
            notifyLocked();
    }
    // What a staged change was computed against is gone from disk.
    if (m_pendingWrites)
        m_pendingWrites->clear(absolutePath);
    return result;
}
