// When to refresh: repository files, changes in the working tree, workspace writes, the
// host poll, workspace switches, and the background fetch.
#include "core/AsyncWork.h"
#include "core/BusEvent.h"
#include "core/EventTypes.h"
#include "git/GitService.h"
#include "workspace/WorkspaceService.h"
#include "workspace/WorkspaceWatch.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

// Outside changes come in bursts (a build, a checkout, an editor's save): one refresh after
// the burst has been quiet this long, but never later than the longer wait after its first
// change, so a loop that never stops still shows.
constexpr int kOutsideQuietMs = 300;
constexpr int kOutsideLatestMs = 1200;
// As long as a repository file notice waits: a checkout in a shell writes the tree and ".git"
// together, and gives one refresh.
constexpr int kOutsideRefreshMs = 300;
// More paths than this in one burst are not asked about one by one.
constexpr int kOutsideCheckMax = 256;
constexpr int kOutsideRunMs = 10000;

} // namespace

QStringList GitService::gitWatchTargets() const
{
    if (!m_workspace || !m_workspace->isOpen())
        return {};
    const QString g = QDir(m_workspace->root()).filePath(QStringLiteral(".git"));
    const QFileInfo info(g);
    if (!info.exists())
        return {};
    if (info.isFile())
        return {g};
    QStringList targets;
    for (const char *entry : {"HEAD", "index", "refs", "refs/heads", "refs/remotes"})
        targets << g + QLatin1Char('/') + QLatin1String(entry);
    return targets;
}

QStringList GitService::watchedPaths() const
{
    return m_watch ? m_watch->entries(this) : QStringList();
}

QStringList GitService::workTreeFolders() const
{
    return m_watch ? m_watch->folders() : QStringList();
}

void GitService::unwatchAll()
{
    if (m_watch)
        m_watch->unwatchEntries(this);
}

void GitService::watchGitDir()
{
    unwatchAll();
    if (hasRemoteEndpoint()) {
        if (m_workspace && m_workspace->isOpen())
            m_remotePollTimer->start();
        else
            m_remotePollTimer->stop();
        return;
    }
    m_remotePollTimer->stop();
    if (!m_watch)
        return;
    for (const QString &target : gitWatchTargets()) {
        if (QFileInfo::exists(target))
            m_watch->watchEntry(this, target);
    }
}

void GitService::rewatchDroppedGitPaths()
{
    if (hasRemoteEndpoint() || !m_watch)
        return;
    const QStringList watched = m_watch->entries(this);
    for (const QString &target : gitWatchTargets()) {
        if (QFileInfo::exists(target) && !watched.contains(target))
            m_watch->watchEntry(this, target);
    }
}

void GitService::onWatchNotice()
{
    refreshDebounced(500);
    m_rewatchTimer->start();
}

void GitService::onBusEvent(const BusEvent &event)
{
    // On a host, its own watch reports what changed there.
    if (event.type == QLatin1String(EventTypes::WorkspaceFsChanged)) {
        const QString path = event.payload.value(QLatin1String("path")).toString();
        if (hasRemoteEndpoint() && path != QLatin1String(".git")
            && !path.startsWith(QLatin1String(".git/")))
            refreshDebounced(350);
        return;
    }
    if (event.type != QLatin1String("workspace.file_written")
        && event.type != QLatin1String("workspace.file_staged"))
        return;
    const bool fromAccept = event.payload.value(QLatin1String("from_accept")).toBool(false);
    refreshDebounced(fromAccept ? 900 : 350);
}

void GitService::onWorkspaceChanged()
{
    ++m_workspaceGeneration;
    dropJobsOfOtherFolders();
    // Watched again with the repository's own files, 120 ms on.
    m_outsideTimer->stop();
    m_outsidePaths.clear();
    m_outsideOverflow = false;
    m_outsideSinceMs = -1;
    GitSnapshot empty;
    empty.gitAvailable = true;
    empty.workspaceOpen = m_workspace && m_workspace->isOpen();
    m_autoFetchStarted = false;
    m_autoFetchTimer->stop();
    // Read by no refresh: a blocking refresh waits on past it.
    storeSnapshot(empty, 0);
    emit snapshotChanged(snapshot());
    QTimer::singleShot(120, this, [this] {
        if (m_workspace && m_workspace->isOpen())
            watchGitDir();
    });
    QTimer::singleShot(280, this, [this] {
        if (m_workspace && m_workspace->isOpen())
            refreshDebounced(50);
    });
}

void GitService::maybeAutoFetch()
{
    const GitSnapshot s = snapshot();
    if (s.isRepo && !s.upstream.trimmed().isEmpty()) {
        if (!m_autoFetchTimer->isActive())
            m_autoFetchTimer->start();
        if (!m_autoFetchStarted) {
            m_autoFetchStarted = true;
            fetchSilent();
        }
        return;
    }
    m_autoFetchTimer->stop();
}

void GitService::onAutoFetchTick()
{
    const GitSnapshot s = snapshot();
    if (s.isRepo && !s.upstream.trimmed().isEmpty() && !m_busy && !m_awaitingCredentials)
        fetchSilent();
}

void GitService::fetchSilent()
{
    Job job;
    // The fetch runs unattended: no program the folder's config names, no ext transport.
    job.args = refreshBaseArgs() << QStringLiteral("-c") << QStringLiteral("protocol.ext.allow=never")
                                 << QStringLiteral("fetch") << QStringLiteral("--prune");
    job.timeoutMs = 120000;
    job.refreshAfter = true;
    job.silent = true;
    enqueue(std::move(job));
}

// ---- Changes in the working tree

void GitService::onWorkTreeChanged(const QStringList &paths, bool foldersChanged, bool overflow)
{
    Q_UNUSED(foldersChanged)
    if (!m_workspace || !m_workspace->isOpen() || hasRemoteEndpoint())
        return;
    const QDir root(m_workspace->root());
    for (const QString &path : paths) {
        const QString relative = root.relativeFilePath(path);
        // A repository appeared or went: everything is to be read again.
        if (relative == QLatin1String(".git")) {
            overflow = true;
            continue;
        }
        // git's own files have a watch of their own.
        if (relative.startsWith(QLatin1String(".git/")) || relative.startsWith(QLatin1String("..")))
            continue;
        if (m_outsidePaths.size() >= kOutsideCheckMax) {
            m_outsideOverflow = true;
            break;
        }
        if (!m_outsidePaths.contains(relative))
            m_outsidePaths << relative;
    }
    m_outsideOverflow = m_outsideOverflow || overflow;
    if (m_outsidePaths.isEmpty() && !m_outsideOverflow)
        return;
    m_outsideSeenAt = m_refreshesBegun.load();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_outsideSinceMs < 0)
        m_outsideSinceMs = now;
    const qint64 latest = m_outsideSinceMs + kOutsideLatestMs - now;
    m_outsideTimer->start(int(std::clamp<qint64>(latest, 0, kOutsideQuietMs)));
}

void GitService::checkOutsideChanges()
{
    const QStringList paths = std::exchange(m_outsidePaths, QStringList());
    const bool overflow = std::exchange(m_outsideOverflow, false);
    m_outsideSinceMs = -1;
    if (!m_workspace || !m_workspace->isOpen() || hasRemoteEndpoint())
        return;
    // A refresh that began after the last of them (asked for by the program's own save, or by
    // git's files changing with them) has read them already.
    const quint64 seenAt = m_outsideSeenAt;
    if (m_refreshesBegun.load() > seenAt)
        return;
    if (overflow) {
        refreshDebounced(kOutsideRefreshMs);
        return;
    }
    if (paths.isEmpty())
        return;
    // What git ignores (build output, editor swap files, the temporaries of a save) changes
    // nothing the view shows; asking costs one small git run, a refresh reads the whole tree.
    QByteArray input;
    for (const QString &path : paths)
        input += path.toUtf8() + '\0';
    const QString root = m_workspace->root();
    const QProcessEnvironment env = gitEnvironment(false);
    const QStringList args = refreshBaseArgs()
                             << QStringLiteral("check-ignore") << QStringLiteral("-z")
                             << QStringLiteral("--stdin");
    const quint64 generation = m_workspaceGeneration;
    const int asked = int(paths.size());
    AsyncWork::run(
        this,
        [root, env, args, input] { return GitService::runAt(root, env, args, input, kOutsideRunMs); },
        [this, generation, asked, seenAt](const GitRunResult &run) {
            if (generation != m_workspaceGeneration || m_refreshesBegun.load() > seenAt)
                return;
            // Exit 1: none is ignored. Exit 0: the ignored ones are listed. Else git could not
            // tell (no repository any more, say): refresh and let the status say.
            const int ignored = run.exitCode == 0
                ? int(run.out.split(QLatin1Char('\0'), Qt::SkipEmptyParts).size())
                : 0;
            if (run.exitCode == 0 && ignored >= asked)
                return;
            refreshDebounced(kOutsideRefreshMs);
        });
}
