// Putting files back from checkpoints, and whether doing so would change anything.

#include "agent/AgentCheckpointStore.h"

#include "workspace/AgentChangeReview.h"
#include "workspace/FileOperationLock.h"
#include "workspace/IFileBackend.h"
#include "workspace/PathGuard.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

const QString kDeleted = QStringLiteral(" (deleted)");

// Overwrites whatever the caller's string holds, unlike noteFailure. It serves the errors that end
// a restore before a file is touched.
void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// A file's failure is told only when nothing failed before it.
void noteFailure(QString *error, const QString &message)
{
    if (error && error->isEmpty())
        *error = message;
}

// Prefers the backend's message, then its error code, then the fallback. The callers pass a
// non-empty fallback, so a failed file leaves a non-empty text in the caller's error string.
QString failureText(const FileIoResult &result, const QString &fallback)
{
    if (!result.errorMessage.isEmpty())
        return result.errorMessage;
    return result.errorCode.isEmpty() ? fallback : result.errorCode;
}

// The stored path comes from a file anyone may have edited: it must lie in a root where it
// really lands, links followed. A remote host resolves its own links and confines writes to
// its roots itself; here its paths are compared as written.
class RootCheck
{
public:
    RootCheck(const QStringList &roots, bool remote)
        : m_remote(remote)
    {
        // Roots pass through the same where() as the paths tested later. A local root reached
        // through a link would otherwise never match the resolved form of a file below it.
        for (const QString &root : roots) {
            if (!root.isEmpty())
                m_roots.append(where(root));
        }
    }

    bool admits(const QString &path) const
    {
        // Refused before anything is resolved: an embedded null character, a relative path and,
        // for want of a leading slash, an empty one.
        if (path.contains(QChar(0)) || !path.startsWith(QLatin1Char('/')))
            return false;
        const QString landing = where(path);
        return std::any_of(m_roots.cbegin(), m_roots.cend(), [&landing](const QString &root) {
            // where() may have turned a root into an empty string; such an entry admits nothing.
            return !root.isEmpty() && filePathInsideRoot(landing, root);
        });
    }

private:
    QString where(const QString &path) const
    {
        const QString cleaned = fileBackendClean(path);
        return m_remote ? cleaned : PathGuard::resolveExistingCanonical(cleaned);
    }

    bool m_remote = false;
    QStringList m_roots;
};

} // namespace

bool AgentCheckpointStore::canRestore(const QString &checkpointId) const
{
    if (checkpointId.isEmpty())
        return false;
    QMutexLocker lock(&m_mutex);
    const auto it = m_checkpoints.constFind(checkpointId);
    if (it == m_checkpoints.cend())
        return false;
    const QStringList list = m_lists.value(it->conversationId);
    const qsizetype at = list.indexOf(checkpointId);
    // A checkpoint that its conversation's list does not hold has no later ones to look at, so its
    // own files decide. restore() treats it the same way, as a chain of one.
    if (at < 0)
        return !it->files.isEmpty();
    // Later checkpoints count because a restore undoes them too. In a list A, B, C where only B
    // holds files, A and B can be restored and C cannot.
    for (qsizetype i = at; i < list.size(); ++i) {
        const auto later = m_checkpoints.constFind(list.at(i));
        if (later != m_checkpoints.cend() && !later->files.isEmpty())
            return true;
    }
    return false;
}

bool AgentCheckpointStore::canRestoreTask(const QString &taskId) const
{
    return canRestore(checkpointIdForTask(taskId));
}

bool AgentCheckpointStore::conversationHasRestorableChanges(const QString &conversationId)
{
    if (conversationId.isEmpty())
        return false;
    // Must come before the lock: loading takes m_mutex for its own table work, and a QMutex locked
    // twice by one thread deadlocks.
    ensureLoaded(conversationId);
    QMutexLocker lock(&m_mutex);
    const QStringList list = m_lists.value(conversationId);
    return std::any_of(list.cbegin(), list.cend(), [this](const QString &id) {
        const auto it = m_checkpoints.constFind(id);
        return it != m_checkpoints.cend() && !it->files.isEmpty();
    });
}

QString AgentCheckpointStore::resolveChainStartId(const QString &conversationId,
                                                  const QString &taskId)
{
    if (conversationId.isEmpty() || taskId.isEmpty())
        return QString();
    ensureLoaded(conversationId);
    QMutexLocker lock(&m_mutex);
    const QString id = m_byTask.value(taskId);
    const auto it = m_checkpoints.constFind(id);
    if (id.isEmpty() || it == m_checkpoints.cend())
        return QString();
    // A checkpoint without a conversation id passes this test; whether the conversation's list
    // holds it then decides.
    if (!it->conversationId.isEmpty() && it->conversationId != conversationId)
        return QString();
    return m_lists.value(conversationId).contains(id) ? id : QString();
}

QStringList AgentCheckpointStore::restore(const QString &checkpointId,
                                          WorkspaceService *workspace, QString *error,
                                          const AgentCheckpointApply &apply)
{
    QString conversationId;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_checkpoints.constFind(checkpointId);
        if (checkpointId.isEmpty() || it == m_checkpoints.cend()) {
            setError(error, QStringLiteral("Checkpoint not found"));
            return {};
        }
        // Copied out so that the lock can go before the conversation is loaded; the iterator must
        // not be used after that.
        conversationId = it->conversationId;
    }
    // A checkpoint can be in the tables before its conversation's file was read. The list is
    // fetched only after the load, so that the chain includes what the file adds.
    ensureLoaded(conversationId);
    QStringList list;
    {
        QMutexLocker lock(&m_mutex);
        list = m_lists.value(conversationId);
    }
    const qsizetype at = list.indexOf(checkpointId);
    if (at >= 0)
        return restoreRange(list, at, workspace, error, apply);
    return restoreRange(QStringList{checkpointId}, 0, workspace, error, apply);
}

QStringList AgentCheckpointStore::restoreLatest(const QString &conversationId,
                                                WorkspaceService *workspace, QString *error,
                                                const AgentCheckpointApply &apply)
{
    ensureLoaded(conversationId);
    QStringList list;
    {
        QMutexLocker lock(&m_mutex);
        list = m_lists.value(conversationId);
    }
    // canRestore also looks at later checkpoints, but going backwards those have already failed,
    // so the first hit holds files itself. With files in A and B and none in C, C is passed over
    // and only B is undone. No lock is held here because canRestore takes it.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        if (canRestore(list.at(i)))
            return restore(list.at(i), workspace, error, apply);
    }
    setError(error, QStringLiteral("No checkpoint to restore"));
    return {};
}

QStringList AgentCheckpointStore::restoreAll(const QString &conversationId,
                                             WorkspaceService *workspace, QString *error,
                                             const QSet<QString> &leaveAlone,
                                             const AgentCheckpointApply &apply)
{
    ensureLoaded(conversationId);
    QStringList list;
    {
        QMutexLocker lock(&m_mutex);
        list = m_lists.value(conversationId);
    }
    // Since canRestore covers the later checkpoints as well, the first one the store knows answers
    // for the whole conversation. With files only in the third of three, the range still starts at
    // the first.
    for (qsizetype at = 0; at < list.size(); ++at) {
        if (canRestore(list.at(at)))
            return restoreRange(list, at, workspace, error, apply, leaveAlone);
    }
    setError(error, QStringLiteral("No checkpoint to restore"));
    return {};
}

QStringList AgentCheckpointStore::restoreRange(const QStringList &checkpointIds,
                                               qsizetype startIndex, WorkspaceService *workspace,
                                               QString *error, const AgentCheckpointApply &apply,
                                               const QSet<QString> &leaveAlone)
{
    // The shared reference keeps this backend alive until the restore ends, whatever the workspace
    // does with its own meanwhile.
    const std::shared_ptr<IFileBackend> backendRef =
        workspace ? workspace->fileBackendRef() : nullptr;
    IFileBackend *backend = backendRef.get();
    if (!backend) {
        setError(error, QStringLiteral("Workspace unavailable"));
        return {};
    }
    if (startIndex < 0 || startIndex >= checkpointIds.size()) {
        setError(error, QStringLiteral("Checkpoint not found"));
        return {};
    }

    // Newest first, so the snapshot that stays chosen for a file is that of the oldest
    // checkpoint holding it: its state before the chain first wrote it.
    QStringList order;
    // Keyed by absolute path, with order holding each path once, as first met. For c1 {a: "1"} and
    // c2 {a: "2", b: "x"} the walk meets b, a, then c1's a: order is b, a, and the content chosen
    // for a ends as "1".
    QHash<QString, AgentFileSnapshot> chosen;
    for (qsizetype i = checkpointIds.size() - 1; i >= startIndex; --i) {
        AgentCheckpoint checkpoint;
        {
            QMutexLocker lock(&m_mutex);
            const auto it = m_checkpoints.constFind(checkpointIds.at(i));
            if (it == m_checkpoints.cend())
                continue;
            // A copy, so the files can be walked without the lock while other threads add
            // snapshots.
            checkpoint = it.value();
        }
        for (qsizetype j = checkpoint.files.size() - 1; j >= 0; --j) {
            const AgentFileSnapshot &snapshot = checkpoint.files.at(j);
            if (snapshot.absolutePath.isEmpty())
                continue;
            if (!chosen.contains(snapshot.absolutePath))
                order.append(snapshot.absolutePath);
            chosen.insert(snapshot.absolutePath, snapshot);
        }
    }

    const RootCheck roots(workspace->allRoots(), backend->isRemote());
    PendingWritesStore *pending = AgentChangeReview::installedServices().pendingWrites;
    QStringList entries;
    for (const QString &path : std::as_const(order)) {
        // Compared with the stored path character for character; another spelling of the same file
        // does not match.
        if (leaveAlone.contains(path))
            continue;
        const AgentFileSnapshot snapshot = chosen.value(path);
        const QString entry
            = snapshot.relativePath.isEmpty() ? snapshot.absolutePath : snapshot.relativePath;
        const QString listed = snapshot.existed ? entry : entry + kDeleted;
        // Tested before the callback as well as before the disk work, so apply is not handed a
        // path outside the roots.
        if (!roots.admits(path)) {
            noteFailure(error, QStringLiteral("Path escapes the workspace root"));
            continue;
        }
        // The content was not kept, so writing the snapshot's bytes would empty the file.
        if (snapshot.tooLarge) {
            noteFailure(error, QStringLiteral("File too large to restore: %1").arg(entry));
            continue;
        }
        // With a callback, neither the file lock is taken nor the staged change cleared here. A
        // file it turns down without a message is left out of the result and reports no error.
        if (apply) {
            QString failure;
            if (apply(snapshot, &failure))
                entries.append(listed);
            else if (!failure.isEmpty())
                noteFailure(error, failure);
            continue;
        }
        // An agent tool holds this lock over its read and write: a restore never lands
        // between them.
        const FileOperationLock::Guard guard(path);
        if (snapshot.existed) {
            // The folder may have gone since the snapshot. The result of mkdir is not looked at,
            // as the write that follows reports its own failure.
            const QString parent = fileBackendParent(path);
            if (!parent.isEmpty())
                backend->mkdir(parent, true);
            const FileIoResult written
                = backend->write(path, snapshot.before, IFileBackend::WriteMode::Truncate);
            if (!written.ok) {
                noteFailure(error, failureText(written, QStringLiteral("Could not write file")));
                continue;
            }
        } else {
            const FileIoResult removed = backend->remove(path, false);
            if (!removed.ok) {
                // Gone already is what the restore wants; a file still there is a failure.
                const FileStat st = backend->stat(path);
                // An error from stat means the file's absence is not established, so that counts
                // as a failure too.
                if (st.exists || !st.errorCode.isEmpty()) {
                    noteFailure(error,
                                failureText(removed, QStringLiteral("Could not remove file")));
                    continue;
                }
            }
        }
        // What a staged change was computed against is gone from disk.
        if (pending)
            pending->clear(path);
        // Also reached when a file to be removed was gone already, which is then listed as
        // deleted.
        entries.append(listed);
    }
    return entries;
}
