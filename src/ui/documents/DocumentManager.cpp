// The window's open documents: where a file opened now is read from, one document per file,
// the changes of each document's file fed to it, and a closed folder's documents let go of it
// and taken back when it opens again.

#include "ui/documents/DocumentManager.h"

#include "agent/SkillsProvider.h"
#include "ui/documents/EditorDocument.h"
#include "ui/documents/RecoveryWriter.h"
#include "ui/editor/CodeSyntaxHighlighter.h"
#include "ui/workbench/ThemeManager.h"
#include "workspace/IFileBackend.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceWatch.h"
#include "workspace/RemoteFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QFileInfo>

#include <memory>
#include <utility>

namespace {

// A local backend of the documents' own, watching through the workspace's watch; freed on its
// thread whoever lets go last.
std::shared_ptr<IFileBackend> ownLocalBackend(WorkspaceWatch &watch, const QString &root,
                                              const QStringList &extras)
{
    auto *backend = new LocalFileBackend(watch);
    backend->setRoot(root);
    backend->setExtraRoots(extras);
    return std::shared_ptr<IFileBackend>(backend, [](IFileBackend *b) { b->deleteLater(); });
}

} // namespace

DocumentManager::DocumentManager(WorkspaceService *workspace, WorkspaceWatch &watch,
                                 ThemeManager *theme, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_watch(&watch)
    , m_theme(theme)
{
    m_recovery = new RecoveryWriter([this] { return dirtyDocuments(); }, this);
    connect(m_recovery, &RecoveryWriter::written, this, &DocumentManager::recoveryWritten);
    if (workspace)
        connect(workspace, &WorkspaceService::workspaceChanged, this, &DocumentManager::onWorkspaceChanged);
    if (theme) {
        // Every document's colouring follows the theme, also of a buffer read off the GUI thread.
        connect(theme, &ThemeManager::effectiveThemeChanged, this, [this, theme] {
            for (const Entry &entry : std::as_const(m_entries))
                if (entry.document && entry.document->highlighter())
                    entry.document->highlighter()->applyPalette(theme);
        });
    }
}

DocumentManager::Placement DocumentManager::placementFor(const QString &path)
{
    WorkspaceService *workspace = m_workspace;
    const std::shared_ptr<IFileBackend> current = workspace ? workspace->fileBackendRef() : nullptr;
    const bool folderOpen = workspace && workspace->isOpen();
    const QStringList roots = folderOpen ? workspace->allRoots() : QStringList();
    const auto inFolder = [&roots](const QString &file) {
        for (const QString &root : roots)
            if (filePathInsideRoot(file, root))
                return true;
        return false;
    };
    Placement placement;
    DocumentLocation &location = placement.location;
    location.path = fileBackendClean(path);
    location.folderUri = folderOpen ? workspace->handle().uri() : QString();
    if (current && current->isRemote() && !(SkillsProvider::isTrustedSkillPath(path) && !inFolder(path))) {
        // A skill file inside a remote folder is the host's file like any other there.
        location.host = workspace->handle().authority;
        placement.remote = current;
    } else if (SkillsProvider::isTrustedSkillPath(path)) {
        placement.direct = true;
    } else if (!current) {
        // No backend to read through: the page says so and stays read-only.
    } else if (qobject_cast<LocalFileBackend *>(current.get())) {
        // This machine's disk, confined as the folder was when the file was opened; a file
        // outside the folder (or opened with none open) to its own folder: it is opened by
        // its own path, and belongs to no folder.
        if (folderOpen && inFolder(path)) {
            placement.local = localBackendFor(workspace->root(), workspace->extraFolders());
        } else {
            location.folderUri.clear();
            placement.local = localBackendFor(QFileInfo(path).absolutePath(), {});
        }
    } else {
        // Another kind of backend the workspace was given: that one is the origin.
        placement.local = current;
    }
    return placement;
}

EditorDocument *DocumentManager::open(const QString &path, QObject *owner)
{
    const Placement placement = placementFor(path);
    const DocumentLocation file = placement.location.whichFile();
    EditorDocument *document = nullptr;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.document && entry.document->location().whichFile() == file) {
            document = entry.document;
            break;
        }
    }
    if (!document) {
        document = new EditorDocument(placement.location, placement.direct, placement.local, placement.remote,
                                      m_theme, this);
        m_entries.append(Entry{document, {}});
        bindBackend(document->backend());
        // Every document's file is watched once it was read, and its unsaved text kept.
        connect(document, &EditorDocument::loaded, this, [this, document] {
            if (document->diskVersion().known)
                watch(document);
        });
        connect(document, &EditorDocument::edited, this, [this] { m_recovery->noteEdited(false); });
        connect(document, &EditorDocument::dirtyChanged, this, [this] { m_recovery->noteEdited(false); });
        connect(document, &EditorDocument::saved, this, [this] { m_recovery->noteEdited(false); });
    }
    for (Entry &entry : m_entries) {
        if (entry.document == document && owner && !entry.holders.contains(owner)) {
            entry.holders.insert(owner);
            connect(owner, &QObject::destroyed, this, [this, document, owner] { release(document, owner); });
        }
    }
    return document;
}

void DocumentManager::follow(EditorDocument *document, const QString &path)
{
    const QString moved = fileBackendClean(path);
    if (!document || moved.isEmpty() || moved == document->path())
        return;
    const Placement placement = placementFor(moved);
    // A file of this machine takes the origin of its new place: a file opened by its own
    // path, moved into the folder or elsewhere, saves there (its old backend was confined to
    // the folder it was in). A host's file stays its folder's.
    const bool local = !document->location().isRemote() && !placement.location.isRemote()
                       && (placement.local || placement.direct);
    if (local)
        document->moveTo(placement.location, placement.direct, placement.local);
    else
        document->setPath(moved);
    watch(document);
}

void DocumentManager::release(EditorDocument *document, QObject *owner)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        if (entry.document != document)
            continue;
        entry.holders.remove(owner);
        if (!entry.holders.isEmpty())
            return;
        // No view shows it any more: it goes (after the views that showed its buffer), and a
        // later open of the file reads it anew.
        m_entries.removeAt(i);
        if (document)
            document->deleteLater();
        m_recovery->noteEdited(true);
        return;
    }
}

std::shared_ptr<IFileBackend> DocumentManager::localBackendFor(const QString &root, const QStringList &extras)
{
    // One per folder, shared by its documents; every one watches through the workspace's
    // watch, so the process holds one inotify descriptor however many folders' files are open.
    const QString key = root + QChar(0) + extras.join(QChar(0));
    std::shared_ptr<IFileBackend> backend = m_localBackends.value(key).lock();
    if (!backend && m_watch) {
        backend = ownLocalBackend(*m_watch, root, extras);
        m_localBackends.insert(key, backend);
    }
    return backend;
}

QList<EditorDocument *> DocumentManager::documents() const
{
    QList<EditorDocument *> all;
    for (const Entry &entry : m_entries)
        if (entry.document)
            all.append(entry.document);
    return all;
}

QList<EditorDocument *> DocumentManager::dirtyDocuments() const
{
    QList<EditorDocument *> dirty;
    for (EditorDocument *document : documents())
        if (document->isDirty())
            dirty.append(document);
    return dirty;
}

void DocumentManager::bindBackend(IFileBackend *backend)
{
    if (!backend || m_boundBackends.contains(backend))
        return;
    m_boundBackends.insert(backend);
    connect(backend, &IFileBackend::entryChanged, this,
            [this, backend](const QString &path) { onEntryChanged(backend, path); });
    // A host watches from its answer on: what changed between the read and then is found by
    // one more look.
    if (auto *remote = qobject_cast<RemoteFileBackend *>(backend)) {
        connect(remote, &RemoteFileBackend::watchAnswered, this, [this, backend](const QString &path) {
            for (EditorDocument *document : documents())
                if (document->backend() == backend && document->path() == fileBackendClean(path))
                    document->checkDisk();
        });
    }
    connect(backend, &QObject::destroyed, this, [this, backend] { m_boundBackends.remove(backend); });
}

void DocumentManager::watch(EditorDocument *document)
{
    if (!document)
        return;
    // A host reports the changes of the paths it was asked to watch, like this machine's
    // watcher: both feed the documents through entryChanged.
    if (IFileBackend *backend = document->backend()) {
        bindBackend(backend);
        backend->watch(document->path());
    }
}

void DocumentManager::onEntryChanged(IFileBackend *backend, const QString &path)
{
    const QString changed = fileBackendClean(path);
    for (EditorDocument *document : documents()) {
        if (document->backend() != backend)
            continue;
        const QString own = document->path();
        // A folder's change may be its file's creation, removal or replacement.
        if (changed.isEmpty() || own == changed || filePathInsideRoot(own, changed)
            || fileBackendParent(own) == changed) {
            document->checkDisk();
            // The watch of a replaced file went with its old copy.
            backend->watch(own);
        }
    }
}

void DocumentManager::onWorkspaceChanged()
{
    WorkspaceService *workspace = m_workspace;
    const std::shared_ptr<IFileBackend> current = workspace ? workspace->fileBackendRef() : nullptr;
    const QString uri = workspace && workspace->isOpen() ? workspace->handle().uri() : QString();
    QList<EditorDocument *> lost;
    for (EditorDocument *document : documents()) {
        if (!document->location().isRemote())
            continue;
        const bool sameFolder = !uri.isEmpty() && document->location().folderUri == uri;
        if (!document->originDropped()) {
            // Its folder is no longer the one open, or is open through another backend (or
            // its backend is gone already): the one it was read through answers for nothing.
            if (!sameFolder || document->backend() != current.get()) {
                document->dropOrigin();
                lost.append(document);
            }
        }
        // The same folder open again (perhaps at once, through a new connection): its files
        // are read and written there again.
        if (!document->hasOrigin() && sameFolder && current && current->isRemote()) {
            document->restoreOrigin(current);
            bindBackend(current.get());
            if (document->diskVersion().known)
                watch(document);
            lost.removeAll(document);
        }
    }
    if (!lost.isEmpty())
        emit originsLost(lost);
}

bool DocumentManager::writeRecoveryNow()
{
    return m_recovery->writeNow();
}

void DocumentManager::forgetRecovery()
{
    m_recovery->forget();
}
