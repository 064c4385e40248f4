// Git worktrees: counting and creating them, and pruning the workspace's stale ones at the
// interval the preference sets.

#include "git/GitService.h"

#include "core/AsyncWork.h"
#include "settings/PrefRuntime.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QDir>

#include <memory>

namespace {

constexpr int kCountTimeoutMs = 8000;
constexpr int kWalkFileMax = 80000;
const QString kPruneMarker = QStringLiteral(".git/vorlix-worktree-prune");

// Apparent sizes of the files under `root`, hidden entries left out; true once the sum
// passes `cap`. Stops after `kWalkFileMax` files. Links are not followed.
bool treeExceeds(IFileBackend *backend, const QString &root, qint64 cap)
{
    // Folders are taken from the front and subfolders added at the back, so the walk goes level by
    // level without recursion.
    QStringList folders{root};
    qint64 sum = 0;
    int files = 0;
    while (!folders.isEmpty()) {
        FileIoResult result;
        const QList<FileListEntry> entries =
            backend->list(folders.takeFirst(), FileListOptions(), &result);
        for (const FileListEntry &e : entries) {
            // The dot test also leaves out ".git", so the repository's history does not count
            // towards the size.
            if (e.hidden || e.name.startsWith(QLatin1Char('.')))
                continue;
            if (e.isDir) {
                if (!e.isSymlink)
                    folders << e.path;
                continue;
            }
            if (!e.isFile)
                continue;
            sum += e.size;
            // A sum equal to the cap still passes. The test comes before the file limit, so the
            // last file counted can still tip it over.
            if (sum > cap)
                return true;
            if (++files >= kWalkFileMax)
                return false;
        }
    }
    return false;
}

// Whether `root` is a repository whose marker is missing, unreadable or older than `hours`.
bool pruneDue(IFileBackend *backend, const QString &root, int hours)
{
    if (!backend->stat(QDir(root).filePath(QStringLiteral(".git"))).exists)
        return false;
    const QString marker = QDir(root).filePath(kPruneMarker);
    if (!backend->stat(marker).exists)
        return true;
    const FileIoResult r = backend->read(marker, 0, 4096);
    // Any doubt about the marker counts as due; the cost is one extra prune.
    if (!r.ok)
        return true;
    const QDateTime last = QDateTime::fromString(QString::fromUtf8(r.data).trimmed(), Qt::ISODate);
    // With `hours` at 24 the limit is 86400 seconds: a stamp 86399 seconds old is not due, one of
    // 86400 is. Widening to qint64 first keeps a large setting from overflowing int.
    return !last.isValid() || last.secsTo(QDateTime::currentDateTimeUtc()) >= qint64(hours) * 3600;
}

} // namespace

int GitService::worktreeCountBlocking()
{
    const GitRunResult r =
        runSync({QStringLiteral("worktree"), QStringLiteral("list"), QStringLiteral("--porcelain")},
                kCountTimeoutMs);
    // A failed listing counts as 0, so createWorktree does not refuse because of it.
    if (!r.ok)
        return 0;
    int count = 0;
    for (const QString &line : r.out.split(QLatin1Char('\n'))) {
        // The porcelain listing gives each worktree one line starting this way, the main one
        // included: a repository with two added worktrees counts 3.
        if (line.startsWith(QLatin1String("worktree ")))
            ++count;
    }
    return count;
}

void GitService::createWorktree(const QString &path, const QString &branch)
{
    if (!m_workspace || !m_workspace->isOpen()) {
        emit operationFinished(false, tr("Open a folder first."));
        return;
    }
    // Both limits are read here and copied into the worker; 0 or less turns that limit off.
    const int max = PrefRuntime::worktreeMaxCount();
    const int capGb = PrefRuntime::worktreesMaxSizeGb();
    const QString root = m_workspace->root();
    // The shared pointer keeps the backend alive for the worker even if the workspace closes or
    // switches meanwhile.
    const std::shared_ptr<IFileBackend> backend = m_workspace->fileBackendRef();
    // The count and the walk can take seconds: off the service's thread.
    AsyncWork::runOn(
        HostRequestPool::poolFor(backend && backend->isRemote()), this,
        [this, max, capGb, root, backend]() -> QString {
            // The single git command goes first, so a reached limit spares the walk over the tree.
            // With a limit of 3, the main worktree and two others already refuse a new one.
            if (max > 0 && worktreeCountBlocking() >= max)
                return tr("Worktree limit reached (%1).").arg(max);
            // The cap is in units of 2^30 bytes: 2 gives 2147483648, which no longer fits an int,
            // hence the cast before the shift.
            if (capGb > 0 && backend
                && treeExceeds(backend.get(), root, qint64(capGb) << 30))
                return tr("Repository is larger than the worktree size cap (%1 GB).").arg(capGb);
            // An empty string means no refusal; the callback tests for just that.
            return QString();
        },
        [this, path, branch](const QString &refusal) {
            if (!refusal.isEmpty()) {
                emit operationFinished(false, refusal);
                return;
            }
            QStringList words{QStringLiteral("worktree"), QStringLiteral("add")};
            const QString b = branch.trimmed();
            // Without -b git names the branch after the last part of the path.
            if (!b.isEmpty())
                words << QStringLiteral("-b") << b;
            words << path;
            Job job;
            job.args = quotedGitBaseArgs() + words;
            job.refreshAfter = true;
            job.successMessage = tr("Created worktree at %1.").arg(path);
            enqueue(std::move(job));
        });
}

void GitService::pruneWorktreesIfDue()
{
    const int hours = PrefRuntime::worktreeCleanupIntervalHours();
    // An interval of 0 or less turns pruning off.
    if (hours <= 0 || !m_workspace || !m_workspace->isOpen())
        return;
    const std::shared_ptr<IFileBackend> backend = m_workspace->fileBackendRef();
    if (!backend)
        return;
    const QString root = m_workspace->root();
    // The backend may be a host's: the marker is read and written off this thread.
    AsyncWork::runOn(
        HostRequestPool::poolFor(backend->isRemote()), this,
        [backend, root, hours] { return pruneDue(backend.get(), root, hours); },
        [this, backend, root](bool due) {
            // The workspace may have switched while the marker was read; the answer then concerns
            // another folder and nothing is queued.
            if (!due || !m_workspace || m_workspace->root() != root)
                return;
            const QString marker = QDir(root).filePath(kPruneMarker);
            Job job;
            job.args = quotedGitBaseArgs()
                       + QStringList{QStringLiteral("worktree"), QStringLiteral("prune")};
            job.silent = true;
            // A failed prune stamps the marker too, so the next try waits a full interval.
            job.done = [this, backend, marker](bool, const QString &, const QString &) {
                // UTC in ISO form is what pruneDue parses. The time is taken when the prune ends,
                // so the interval counts from there.
                const QByteArray stamp =
                    QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8();
                AsyncWork::runOn(
                    HostRequestPool::poolFor(backend->isRemote()), this,
                    [backend, marker, stamp] {
                        // Truncate replaces the old stamp, as pruneDue parses the marker's whole
                        // text as one date. The path was fixed when the job was made, so a later
                        // switch does not send the stamp to another folder.
                        backend->write(marker, stamp, IFileBackend::WriteMode::Truncate);
                    },
                    [] {});
            };
            enqueue(std::move(job));
        });
}
