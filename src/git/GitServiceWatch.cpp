// When to refresh: repository files, workspace writes, the host poll, workspace
// switches, and the background fetch.
#include "core/BusEvent.h"
#include "git/GitService.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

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
    return m_watcher->files() + m_watcher->directories();
}

void GitService::unwatchAll()
{
    const QStringList files = m_watcher->files();
    if (!files.isEmpty())
        m_watcher->removePaths(files);
    const QStringList dirs = m_watcher->directories();
    if (!dirs.isEmpty())
        m_watcher->removePaths(dirs);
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
    for (const QString &target : gitWatchTargets()) {
        if (QFileInfo::exists(target))
            m_watcher->addPath(target);
    }
}

void GitService::rewatchDroppedGitPaths()
{
    if (hasRemoteEndpoint())
        return;
    const QStringList files = m_watcher->files();
    const QStringList dirs = m_watcher->directories();
    for (const QString &target : gitWatchTargets()) {
        if (QFileInfo::exists(target) && !files.contains(target) && !dirs.contains(target))
            m_watcher->addPath(target);
    }
}

void GitService::onWatchNotice()
{
    refreshDebounced(500);
    m_rewatchTimer->start();
}

void GitService::onBusEvent(const BusEvent &event)
{
    if (event.type != QLatin1String("workspace.file_written")
        && event.type != QLatin1String("workspace.file_staged"))
        return;
    const bool fromAccept = event.payload.value(QLatin1String("from_accept")).toBool(false);
    refreshDebounced(fromAccept ? 900 : 350);
}

void GitService::onWorkspaceChanged()
{
    ++m_workspaceGeneration;
    GitSnapshot empty;
    empty.gitAvailable = true;
    empty.workspaceOpen = m_workspace && m_workspace->isOpen();
    m_autoFetchStarted = false;
    m_autoFetchTimer->stop();
    storeSnapshot(empty);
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
