#include "ui/editor/DocumentManager.h"

#include "agent/SkillsProvider.h"
#include "app/VorlixApp.h"
#include "core/AppLog.h"
#include "core/AsyncWork.h"
#include "ui/editor/EditorDocument.h"
#include "ui/workbench/UnsavedEditsRecovery.h"
#include "workspace/IFileBackend.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// A few seconds after the last keystroke: soon enough that a crash loses little, late
// enough that typing never waits for it.
constexpr int kRecoveryDelayMs = 1500;

// Record writes of this process, in the order they were asked for: a write that was asked
// for before the last one finished is not done any more.
struct RecoveryWrites
{
    std::mutex mutex;
    quint64 done = 0; // guarded by mutex
};

std::shared_ptr<RecoveryWrites> recoveryWrites()
{
    static const auto writes = std::make_shared<RecoveryWrites>();
    return writes;
}

quint64 nextRecoveryTicket()
{
    static std::atomic<quint64> ticket{0};
    return ++ticket;
}

// A local backend of the document's own; freed on its thread whoever lets go last.
std::shared_ptr<IFileBackend> ownLocalBackend(const QString &root, const QStringList &extras)
{
    auto *backend = new LocalFileBackend;
    backend->setRoot(root);
    backend->setExtraRoots(extras);
    return std::shared_ptr<IFileBackend>(backend, [](IFileBackend *b) { b->deleteLater(); });
}

struct RecoverySnapshot
{
    QHash<QString, UnsavedEditsRecovery::Record> records; // by folder URI
    QSet<QString> emptied;                                  // folders whose record goes
};

bool writeSnapshot(const RecoverySnapshot &snapshot, quint64 ticket, bool final)
{
    const std::shared_ptr<RecoveryWrites> writes = recoveryWrites();
    std::lock_guard<std::mutex> lock(writes->mutex);
    if (ticket <= writes->done)
        return true;
    writes->done = ticket;
    const QString folder = UnsavedEditsRecovery::defaultFolder();
    bool ok = true;
    for (auto it = snapshot.records.cbegin(); it != snapshot.records.cend(); ++it) {
        UnsavedEditsRecovery::Record record = it.value();
        if (!final) {
            record.pid = QCoreApplication::applicationPid();
            record.pidStart = UnsavedEditsRecovery::processStart(record.pid);
        }
        QString error;
        if (!UnsavedEditsRecovery::writeAt(UnsavedEditsRecovery::ownRecordPath(folder, it.key()), &record, &error)) {
            AppLog::error(QStringLiteral("Could not keep unsaved edits for recovery: %1").arg(error));
            ok = false;
        }
    }
    for (const QString &uri : snapshot.emptied)
        QFile::remove(UnsavedEditsRecovery::ownRecordPath(folder, uri));
    return ok;
}

} // namespace

DocumentManager *DocumentManager::instance()
{
    static QPointer<DocumentManager> manager;
    if (!manager)
        manager = new DocumentManager(QCoreApplication::instance());
    return manager;
}

DocumentManager::DocumentManager(QObject *parent)
    : QObject(parent)
{
    m_recoveryTimer = new QTimer(this);
    m_recoveryTimer->setSingleShot(true);
    m_recoveryTimer->setInterval(kRecoveryDelayMs);
    connect(m_recoveryTimer, &QTimer::timeout, this, &DocumentManager::writeRecoveryLater);
    VorlixApp *app = VorlixApp::instance();
    if (WorkspaceService *workspace = app ? app->workspaceService() : nullptr)
        connect(workspace, &WorkspaceService::workspaceChanged, this, &DocumentManager::onWorkspaceChanged);
}

int DocumentManager::recoveryDelayMs()
{
    return kRecoveryDelayMs;
}

EditorDocument *DocumentManager::open(const QString &path, QObject *owner)
{
    VorlixApp *app = VorlixApp::instance();
    WorkspaceService *workspace = app ? app->workspaceService() : nullptr;
    const std::shared_ptr<IFileBackend> current = workspace ? workspace->fileBackendRef() : nullptr;
    const bool folderOpen = workspace && workspace->isOpen();
    EditorDocument::Origin origin;
    origin.folderUri = folderOpen ? workspace->handle().uri() : QString();
    std::shared_ptr<IFileBackend> local;
    std::shared_ptr<IFileBackend> remote;
    if (current && current->isRemote()) {
        origin.remote = true;
        origin.host = workspace->handle().authority;
        remote = current;
    } else if (SkillsProvider::isTrustedSkillPath(path)) {
        origin.direct = true;
    } else if (!current) {
        // No backend to read through: the page says so and stays read-only.
    } else if (qobject_cast<LocalFileBackend *>(current.get())) {
        // This machine's disk, confined as the folder was when the file was opened; a file
        // opened outside any folder to its own folder.
        local = folderOpen ? localBackendFor(workspace->root(), workspace->extraFolders())
                           : localBackendFor(QFileInfo(path).absolutePath(), {});
    } else {
        // Another kind of backend the workspace was given: that one is the origin.
        local = current;
    }
    // A skill file inside a remote folder is the host's file like any other there.
    if (origin.remote && SkillsProvider::isTrustedSkillPath(path) && folderOpen) {
        bool inside = false;
        for (const QString &root : workspace->allRoots())
            inside = inside || filePathInsideRoot(path, root);
        if (!inside) {
            origin = EditorDocument::Origin();
            origin.folderUri = workspace->handle().uri();
            origin.direct = true;
            remote.reset();
        }
    }
    auto *document = new EditorDocument(path, origin, local, remote, owner);
    m_documents.append(document);
    bindBackend(document->backend());
    connect(document, &QObject::destroyed, this, [this] {
        m_documents.removeAll(QPointer<EditorDocument>());
        noteEdited(nullptr);
    });
    return document;
}

std::shared_ptr<IFileBackend> DocumentManager::localBackendFor(const QString &root, const QStringList &extras)
{
    // One per folder, shared by its documents: each backend watches with an instance of
    // the system's watcher, of which a user has only so many.
    const QString key = root + QChar(0) + extras.join(QChar(0));
    std::shared_ptr<IFileBackend> backend = m_localBackends.value(key).lock();
    if (!backend) {
        backend = ownLocalBackend(root, extras);
        m_localBackends.insert(key, backend);
    }
    return backend;
}

QList<EditorDocument *> DocumentManager::documents() const
{
    QList<EditorDocument *> all;
    for (const QPointer<EditorDocument> &document : m_documents)
        if (document)
            all.append(document);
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

QList<EditorDocument *> DocumentManager::documentsOf(const QString &folderUri) const
{
    QList<EditorDocument *> found;
    for (EditorDocument *document : documents())
        if (document->origin().folderUri == folderUri)
            found.append(document);
    return found;
}

void DocumentManager::bindBackend(IFileBackend *backend)
{
    if (!backend || m_boundBackends.contains(backend))
        return;
    m_boundBackends.insert(backend);
    connect(backend, &IFileBackend::entryChanged, this,
            [this, backend](const QString &path) { onEntryChanged(backend, path); });
    connect(backend, &QObject::destroyed, this, [this, backend] { m_boundBackends.remove(backend); });
}

void DocumentManager::watch(EditorDocument *document)
{
    if (!document)
        return;
    if (IFileBackend *backend = document->backend()) {
        bindBackend(backend);
        // A host announces every change of its folder by itself.
        if (!backend->isRemote())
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
            if (!backend->isRemote())
                backend->watch(own);
        }
    }
}

void DocumentManager::onWorkspaceChanged()
{
    VorlixApp *app = VorlixApp::instance();
    WorkspaceService *workspace = app ? app->workspaceService() : nullptr;
    IFileBackend *current = workspace ? workspace->fileBackend() : nullptr;
    const QString uri = workspace && workspace->isOpen() ? workspace->handle().uri() : QString();
    QList<EditorDocument *> lost;
    for (EditorDocument *document : documents()) {
        if (!document->origin().remote || !document->hasOrigin())
            continue;
        // Its folder is no longer the one open, or is open through another backend: the
        // backend it was read through answers for nothing any more.
        if (document->origin().folderUri != uri || document->backend() != current) {
            document->dropOrigin();
            lost.append(document);
        }
    }
    if (!lost.isEmpty())
        emit originsLost(lost);
}

void DocumentManager::noteEdited(EditorDocument *document)
{
    // After the records were written for the process's end, only a new edit (not a page
    // closing on the way out) makes them records of a running window again.
    if (m_endRecordsWritten && !document)
        return;
    m_endRecordsWritten = false;
    m_recoveryTimer->start();
}

namespace {

RecoverySnapshot takeSnapshot(const QList<EditorDocument *> &dirty, const QSet<QString> &before)
{
    RecoverySnapshot snapshot;
    for (EditorDocument *document : dirty) {
        const QString uri = document->origin().folderUri;
        UnsavedEditsRecovery::Record &record = snapshot.records[uri];
        record.workspaceUri = uri;
        UnsavedEditsRecovery::Edit edit;
        edit.path = document->path();
        edit.text = document->text();
        edit.origin = uri;
        edit.host = document->origin().host;
        edit.base = document->diskVersion().toJson();
        record.edits.append(edit);
    }
    for (const QString &uri : before)
        if (!snapshot.records.contains(uri))
            snapshot.emptied.insert(uri);
    return snapshot;
}

} // namespace

void DocumentManager::writeRecoveryLater()
{
    if (m_endRecordsWritten)
        return;
    if (m_recoveryWriting) {
        m_recoveryAgain = true;
        return;
    }
    const RecoverySnapshot snapshot = takeSnapshot(dirtyDocuments(), m_recordFolders);
    m_recordFolders = QSet<QString>(snapshot.records.keyBegin(), snapshot.records.keyEnd());
    if (snapshot.records.isEmpty() && snapshot.emptied.isEmpty())
        return;
    m_recoveryWriting = true;
    const quint64 ticket = nextRecoveryTicket();
    AsyncWork::run(
        this, [snapshot, ticket] { return writeSnapshot(snapshot, ticket, false); },
        [this](bool) {
            m_recoveryWriting = false;
            if (std::exchange(m_recoveryAgain, false))
                writeRecoveryLater();
            emit recoveryWritten();
        });
}

bool DocumentManager::writeRecoveryNow()
{
    m_recoveryTimer->stop();
    const RecoverySnapshot snapshot = takeSnapshot(dirtyDocuments(), m_recordFolders);
    m_recordFolders = QSet<QString>(snapshot.records.keyBegin(), snapshot.records.keyEnd());
    m_endRecordsWritten = true;
    // Written here and now: the process is about to end, a later turn may never come.
    return writeSnapshot(snapshot, nextRecoveryTicket(), true);
}

void DocumentManager::forgetRecovery()
{
    m_recoveryTimer->stop();
    RecoverySnapshot snapshot;
    snapshot.emptied = m_recordFolders;
    m_recordFolders.clear();
    writeSnapshot(snapshot, nextRecoveryTicket(), true);
}

void DocumentManager::waitForRecoveryWrites()
{
    const std::shared_ptr<RecoveryWrites> writes = recoveryWrites();
    std::lock_guard<std::mutex> lock(writes->mutex);
}
