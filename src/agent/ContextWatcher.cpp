/*
 * Emits contextChanged when something changes at the watched places of the workspace or in the
 * skill folders of the home folder. Local paths are heard through WorkspaceWatch, those of a
 * remote workspace through its backend's feed, and both meet in onPathChanged. The watches are
 * never patched one by one: refreshWatches drops them and arms the whole set again, on a new
 * workspace and after a change.
 */
#include "agent/ContextWatcher.h"

#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"
#include "workspace/WorkspaceWatch.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

namespace {

// Below the workspace root, in arming order.
const char *const kWorkspaceRows[] = {
    ".vorlix",        ".vorlix/rules",   ".vorlix/skills", ".vorlix/workspace-model.md",
    ".vorlix/AGENTS.md", ".agents",      ".agents/rules",  ".agents/skills",
    "AGENTS.md",      ".agentrules",     ".agents/AGENTS.md",
};
// Folders whose whole contents count for a remote workspace.
const char *const kRemoteFolders[] = {".vorlix/rules", ".vorlix/skills", ".agents/rules",
                                      ".agents/skills"};

QString joined(const QString &folder, const char *relative)
{
    return QDir(folder).filePath(QString::fromLatin1(relative));
}

// The handle counts as well, so an SSH workspace without a backend is still remote. refreshWatches
// then arms nothing for it, instead of looking up the remote paths on the local disk.
bool isRemote(WorkspaceService *workspace)
{
    const IFileBackend *backend = workspace->fileBackend();
    return (backend && backend->isRemote()) || workspace->handle().isSsh();
}

} // namespace

ContextWatcher::ContextWatcher(WorkspaceWatch &watch, QObject *parent)
    : QObject(parent)
    , m_watch(&watch)
{
    connect(&watch, &WorkspaceWatch::entryChanged, this, &ContextWatcher::onEntryChanged);
}

ContextWatcher::~ContextWatcher()
{
    if (m_watch)
        m_watch->unwatchEntries(this);
}

void ContextWatcher::setWorkspace(WorkspaceService *workspace)
{
    if (m_workspace == workspace)
        return;
    if (m_workspace)
        disconnect(m_workspace, nullptr, this, nullptr);
    m_workspace = workspace;
    if (m_workspace) {
        connect(m_workspace, &WorkspaceService::workspaceChanged, this,
                &ContextWatcher::onWorkspaceChanged);
    }
    // Runs for a null workspace too, which leaves just the home folders watched.
    refreshWatches();
}

void ContextWatcher::refreshWatches()
{
    clearWatches();
    const QString root = m_workspace ? m_workspace->root() : QString();
    if (!root.isEmpty()) {
        if (isRemote(m_workspace)) {
            IFileBackend *backend = m_workspace->fileBackend();
            if (backend) {
                // Kept in cleaned form because isRemoteContextPath compares cleaned paths with it
                // as plain text.
                m_remoteRoot = QDir::cleanPath(root);
                m_remoteBackend = backend;
                m_remoteConnection = connect(backend, &IFileBackend::entryChanged, this,
                                             &ContextWatcher::onRemoteEntryChanged);
                // The host watches each row (a missing one through its folder) and reports
                // through the backend's feed; the calls do not wait for its answer.
                for (const char *row : kWorkspaceRows)
                    backend->watch(joined(m_remoteRoot, row));
            }
        } else {
            for (const char *row : kWorkspaceRows)
                addPath(joined(root, row));
        }
    }
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    if (!home.isEmpty()) {
        addPath(joined(home, ".vorlix/skills"));
        addPath(joined(home, ".agents/skills"));
    }
}

void ContextWatcher::clearWatches()
{
    if (m_watch)
        m_watch->unwatchEntries(this);
    m_watchedPaths.clear();
    if (m_remoteConnection)
        disconnect(m_remoteConnection);
    m_remoteConnection = {};
    m_remoteBackend.clear();
    m_remoteRoot.clear();
}

void ContextWatcher::addPath(const QString &path)
{
    if (path.trimmed().isEmpty() || m_watchedPaths.contains(path))
        return;
    const QFileInfo info(path);
    // A missing path is heard through its folder; only the immediate parent is tried.
    const QString target = info.exists() ? info.absoluteFilePath() : info.absolutePath();
    // With no .vorlix folder, the row ".vorlix" watches the root, ".vorlix/rules" is skipped
    // because its parent is missing too, and a missing "AGENTS.md" finds the root already watched.
    // Once .vorlix appears, the next refresh reaches the deeper rows.
    if (target.isEmpty() || m_watchedPaths.contains(target) || !QFileInfo::exists(target))
        return;
    if (m_watch && m_watch->watchEntry(this, target))
        m_watchedPaths << target;
}

void ContextWatcher::onWorkspaceChanged()
{
    // The watches are renewed before the signal goes out, so receivers find them already set for
    // the new root. Passing this as context drops the call if the watcher is destroyed first.
    QTimer::singleShot(200, this, [this] {
        refreshWatches();
        emit contextChanged(QStringLiteral("workspace"));
    });
}

void ContextWatcher::onPathChanged(const QString &path)
{
    // Put off to the event loop so that watches are not torn down while their own signal is still
    // being delivered. It is needed because a path that was just created or removed may now want a
    // different target.
    QTimer::singleShot(0, this, &ContextWatcher::refreshWatches);
    emit contextChanged(path);
}

void ContextWatcher::onEntryChanged(const QObject *owner, const QString &path)
{
    // The watch reports the entries of all its owners through one signal.
    if (owner == this)
        onPathChanged(path);
}

void ContextWatcher::onRemoteEntryChanged(const QString &path)
{
    // Ignores a signal that was still queued from an earlier backend, and the paths in the feed
    // that are not context files.
    if (sender() != m_remoteBackend || !isRemoteContextPath(path))
        return;
    onPathChanged(path);
}

bool ContextWatcher::isRemoteContextPath(const QString &path) const
{
    if (m_remoteRoot.isEmpty() || path.isEmpty())
        return false;
    const QString cleaned = QDir::cleanPath(path);
    for (const char *row : kWorkspaceRows) {
        if (cleaned == joined(m_remoteRoot, row))
            return true;
    }
    for (const char *folder : kRemoteFolders) {
        // The added slash limits the match to contents: below the root, ".vorlix/rules/a/b.md"
        // counts and ".vorlix/rules-old/b.md" does not.
        if (cleaned.startsWith(joined(m_remoteRoot, folder) + u'/'))
            return true;
    }
    return false;
}
