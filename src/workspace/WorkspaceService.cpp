/*
 * Holds the open workspace: its root, extra folders, handle, capabilities and the file backend
 * that reads it. Opening first checks the folder without changing anything, then commits: it gives
 * the backend its roots, stores the state, publishes an event and emits workspaceChanged; close
 * takes the same state down again. State shared between threads sits behind m_mutex and is copied
 * out before the backend, the bus or a signal is used. The waiting file changes and their timer
 * have no lock and belong to the service's own thread. resolvePath works on a snapshot of the
 * roots.
 */
#include "workspace/WorkspaceService.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "settings/PrefRuntime.h"
#include "workspace/IFileBackend.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/TrustedOutsidePaths.h"
#include "workspace/WorkspaceWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace {

// Counted from the latest change, not the first: each new change restarts the timer.
constexpr int kFsChangeDebounceMs = 120;
// Counted from the end of the path, so a long root still shows its folder name in the log.
constexpr int kLogRootChars = 120;

// Relative input is taken from the process's current folder, not from the workspace root. Links
// are not resolved; folderFacts does that. Blank input gives the null string, which folderFacts
// reports as no folder.
QString absoluteCleanPath(const QString &path)
{
    if (path.trimmed().isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

PathResolveResult resolveFailure(const QString &code, const QString &message)
{
    PathResolveResult result;
    result.errorCode = code;
    result.errorMessage = message;
    return result;
}

// The primary root is tested first, so an extra folder inside it yields root-relative paths.
QString containingRoot(const QString &path, const QString &root, const QStringList &extras)
{
    if (filePathInsideRoot(path, root))
        return root;
    // Extras are tried in list order, so of two nested extra folders the one listed first wins.
    for (const QString &folder : extras) {
        if (filePathInsideRoot(path, folder))
            return folder;
    }
    return QString();
}

// Frees a backend the service owned once its last holder lets go, on the backend's thread.
// The guard is made there when the service adopts the backend and read there, so a backend
// that was deleted meanwhile (a test's own object) is left alone.
struct BackendRelease
{
    // QPointer gives no protection between threads, which is why the guard is tested only on the
    // backend's own thread.
    QPointer<IFileBackend> guard;
    QThread *thread = nullptr;
    bool now = false; // set when the service itself lets go last, on that thread

    void operator()(IFileBackend *backend) const
    {
        // The service's destructor sets this when it holds the last reference. Deleting a null
        // guard does nothing.
        if (now) {
            delete guard.data();
            return;
        }
        // On the right thread the guard can be read directly. deleteLater leaves the freeing to
        // the event loop, so backend code still on the stack can return first.
        if (QThread::currentThread() == thread) {
            if (guard)
                guard->deleteLater();
            return;
        }
        // The last holder let go on another thread. If the application object lives on the
        // backend's thread, the test of the guard is queued there; testing it here could race with
        // a deletion over there.
        QCoreApplication *app = QCoreApplication::instance();
        if (app && app->thread() == thread) {
            QMetaObject::invokeMethod(
                app,
                [guard = guard] {
                    if (guard)
                        guard->deleteLater();
                },
                Qt::QueuedConnection);
            return;
        }
        // No application object is at hand on that thread. deleteLater may be called from any
        // thread and posts the deletion to the backend's own.
        backend->deleteLater();
    }
};

} // namespace

// The declared capabilities exist from the start, but the effective ones stay empty until
// commitFolder opens a workspace.
WorkspaceService::WorkspaceService(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_declaredCapabilities(WorkspaceCapabilities::localDefaults())
    , m_capabilities(WorkspaceCapabilities::none())
{
    // Before the backend, which is handed it.
    m_watch = new WorkspaceWatch(this, this);
    m_fileBackend = new LocalFileBackend(*m_watch, this);
    // The backend must already have this service as its parent: adoptBackend decides by the parent
    // whether the service frees it.
    m_backendRef = adoptBackend(m_fileBackend);
    m_fsChangeTimer = new QTimer(this);
    m_fsChangeTimer->setSingleShot(true);
    m_fsChangeTimer->setInterval(kFsChangeDebounceMs);
    connect(m_fsChangeTimer, &QTimer::timeout, this, &WorkspaceService::flushFsChanges);
    bindFileBackend(m_fileBackend);
}

WorkspaceService::~WorkspaceService()
{
    std::shared_ptr<IFileBackend> ref;
    {
        QMutexLocker lock(&m_mutex);
        // Taken out under the lock, so from here on the getters hand out no backend while the rest
        // is torn down.
        ref = std::move(m_backendRef);
        m_fileBackend = nullptr;
    }
    // Null when there is no backend or when it belongs to someone else: adoptBackend gave such a
    // backend another deleter, and nothing has to be freed here.
    BackendRelease *release = ref ? std::get_deleter<BackendRelease>(ref) : nullptr;
    if (!release)
        return;
    // With no other holder, the deleter runs when ref leaves scope at the end of this body. That
    // is before QObject deletes the children, m_watch among them, which the local backend was
    // handed.
    if (ref.use_count() == 1)
        release->now = true;
    else if (release->guard && release->guard->parent() == this)
        release->guard->setParent(nullptr); // a job still uses it: it outlives the service
}

// Wraps a backend according to its owner. A child of this service gets BackendRelease and is freed
// by the last holder; one with another parent gets a deleter that does nothing, so holding the
// reference does not prolong its life. Adopt an owned backend only once: a second, separate
// reference count would free it while holders of the first still use it.
std::shared_ptr<IFileBackend> WorkspaceService::adoptBackend(IFileBackend *backend)
{
    if (!backend)
        return {};
    if (backend->parent() != this)
        return std::shared_ptr<IFileBackend>(backend, [](IFileBackend *) {});
    return std::shared_ptr<IFileBackend>(backend,
                                         BackendRelease{QPointer<IFileBackend>(backend),
                                                        backend->thread()});
}

WorkspaceOpenResult WorkspaceService::fail(const QString &code, const QString &message) const
{
    WorkspaceOpenResult result;
    result.errorCode = code;
    result.errorMessage = message;
    return result;
}

WorkspaceOpenResult WorkspaceService::open(const QString &input)
{
    QString code;
    QString message;
    const WorkspaceHandle handle = WorkspaceHandle::parse(input, &code, &message);
    if (!handle.isValid()) {
        return fail(code.isEmpty() ? QStringLiteral("invalid_path") : code,
                    message.isEmpty() ? QStringLiteral("Workspace path is required") : message);
    }
    return open(handle);
}

WorkspaceOpenResult WorkspaceService::open(const WorkspaceHandle &handle)
{
    if (!handle.isValid())
        return fail(QStringLiteral("invalid_path"), QStringLiteral("Workspace path is required"));
    if (handle.isSsh()) {
        // Remote folders need the tunnel's backend, which only openSsh receives.
        return fail(QStringLiteral("tunnel_required"),
                    QStringLiteral("Remote SSH workspaces require an open tunnel and host "
                                   "connection token"));
    }
    if (handle.isLocal())
        return openLocal(handle);
    return fail(QStringLiteral("unsupported_authority"),
                QStringLiteral("Unsupported workspace authority"));
}

WorkspaceOpenResult WorkspaceService::openLocal(const WorkspaceHandle &handle)
{
    return openFolder(handle);
}

WorkspaceOpenResult WorkspaceService::openSsh(const WorkspaceHandle &handle,
                                              IFileBackend *remoteBackend)
{
    // Stays at its defaults when the backend or the handle is unusable; the overload refuses both
    // cases before it looks at the folder.
    FileStat folder;
    if (remoteBackend && handle.isValid() && handle.isSsh()) {
        // The remote backend is new to this workspace; unconfined until its root is set.
        remoteBackend->setRoot(QString());
        folder = remoteBackend->stat(handle.path);
    }
    return openSsh(handle, remoteBackend, folder);
}

// Takes a stat result the caller already has, so this call does not query the remote folder
// itself. Everything is checked before the current backend is replaced.
WorkspaceOpenResult WorkspaceService::openSsh(const WorkspaceHandle &handle,
                                              IFileBackend *remoteBackend, const FileStat &folder)
{
    // A backend that is not used is freed; the one in use and the workspace stay whole.
    const auto discard = [this, remoteBackend](const WorkspaceOpenResult &failed) {
        // Spared are the backend in use and one whose parent is another object, since that object
        // owns it.
        if (remoteBackend && remoteBackend != fileBackend()
            && (!remoteBackend->parent() || remoteBackend->parent() == this))
            remoteBackend->deleteLater();
        return failed;
    };
    if (!handle.isValid() || !handle.isSsh())
        return discard(fail(QStringLiteral("invalid_path"), QStringLiteral("SSH workspace URI is required")));
    if (!remoteBackend) {
        return fail(QStringLiteral("tunnel_required"),
                    QStringLiteral("Remote SSH workspaces require an open tunnel and host "
                                   "connection token"));
    }
    QString canonical;
    WorkspaceHandle stored;
    const WorkspaceOpenResult checked = checkFolder(handle, folder, true, &canonical, &stored);
    if (!checked.errorCode.isEmpty())
        return discard(checked);
    // The swap must come before the commit, which sets the root on whatever backend is current. In
    // between, the new backend briefly carries the previous workspace's root.
    setFileBackend(remoteBackend);
    return commitFolder(canonical, stored, true);
}

// Judges a stat result and works out the root and the handle to keep. The outputs are written only
// on success; an empty errorCode in the result is what tells the callers that the folder passed.
WorkspaceOpenResult WorkspaceService::checkFolder(const WorkspaceHandle &handle, const FileStat &target,
                                                  bool ssh, QString *canonical, WorkspaceHandle *stored)
{
    WorkspaceOpenResult result;
    const auto failed = [&result](const QString &code, const QString &message) {
        result.errorCode = code;
        result.errorMessage = message;
        return result;
    };
    // "path_outside_workspace" speaks of the root the stat was confined to, not of the folder. A
    // folder reached through a link may therefore still be opened, provided the stat also reports
    // an existing directory.
    if (!target.errorCode.isEmpty() && target.errorCode != QLatin1String("path_outside_workspace"))
        return failed(target.errorCode, target.errorMessage);
    if (!target.exists || !target.isDir)
        return failed(QStringLiteral("workspace_not_found"), QStringLiteral("Path must be an existing directory"));
    // The canonical path is preferred; without one, the cleaned path of the handle stands in.
    QString path = target.canonicalPath.isEmpty() ? QDir::cleanPath(handle.path) : target.canonicalPath;
    path = path.isEmpty() ? QString() : QDir::cleanPath(path);
    // An SSH handle is kept as the user gave it, so its URI may differ from the canonical root. A
    // local handle is rebuilt from the canonical path, so URI and root name the same folder.
    const WorkspaceHandle kept = ssh ? handle : WorkspaceHandle::fromLocalPath(path);
    if (path.isEmpty() || !kept.isValid())
        return failed(QStringLiteral("invalid_path"), QStringLiteral("Unable to resolve canonical workspace path"));
    *canonical = path;
    *stored = kept;
    return result;
}

WorkspaceOpenResult WorkspaceService::openFolder(const WorkspaceHandle &handle)
{
    // The shared backend keeps its root: tool threads may be using it right now.
    LocalFileBackend probe(*m_watch);
    // The folder is looked at from the folder that holds it (a link is judged as a link).
    // A relative path is this process's folder's, not the probe's root's.
    const QString folder = QDir::cleanPath(QFileInfo(handle.path).absoluteFilePath());
    const QString parent = fileBackendParent(folder);
    // When the folder has no parent, the probe is rooted at the folder itself.
    probe.setRoot(parent.isEmpty() ? folder : parent);
    const FileStat target = probe.stat(folder);
    QString canonical;
    WorkspaceHandle stored;
    const WorkspaceOpenResult checked = checkFolder(handle, target, false, &canonical, &stored);
    // A folder that cannot be opened leaves the open workspace and its backend as they were.
    if (!checked.errorCode.isEmpty())
        return checked;
    // Only now, with the folder accepted, is a remote backend given up for a local one. A local
    // backend already in place stays.
    restoreLocalFileBackend();
    if (!fileBackend())
        return fail(QStringLiteral("unavailable"), QStringLiteral("File backend missing"));
    return commitFolder(canonical, stored, false);
}

// The point where a checked folder becomes the open workspace. A backend must be set: openFolder
// tests for it and openSsh has just installed one.
WorkspaceOpenResult WorkspaceService::commitFolder(const QString &canonical, const WorkspaceHandle &stored,
                                                   bool ssh)
{
    IFileBackend *backend = fileBackend();
    // Done before m_root changes, so a thread that reads the new root finds the backend already
    // confined to it.
    backend->setRoot(canonical);
    WorkspaceCapabilities capabilities;
    {
        QMutexLocker lock(&m_mutex);
        m_root = canonical;
        // Extra folders belong to the workspace they were added to; the sync below passes the
        // emptied list to the backend.
        m_extraFolders.clear();
        m_handle = stored;
        // Declared capabilities apply to local folders here; an SSH workspace starts from its own
        // default set.
        m_capabilities = ssh ? WorkspaceCapabilities::sshDefaults() : m_declaredCapabilities;
        capabilities = m_capabilities;
    }
    syncFileBackendExtraRoots();

    WorkspaceOpenResult result;
    result.ok = true;
    result.root = canonical;
    result.uri = stored.uri();
    result.authority = stored.authority;
    result.scheme = stored.schemeString();
    // Published after the lock is released, so a listener that calls back into the service can
    // take it and sees the new state.
    publish(EventTypes::WorkspaceOpened, identityJson(stored, canonical, true, capabilities));
    AppLog::info(QStringLiteral("workspace.open %1 root=%2")
                     .arg(ssh ? QStringLiteral("ssh") : QStringLiteral("local"),
                          canonical.right(kLogRootChars)));
    emit workspaceChanged();
    return result;
}

// Does nothing when no workspace is open, so repeated calls publish no second event. The declared
// capabilities are kept for the next open.
void WorkspaceService::close()
{
    QString closedRoot;
    WorkspaceHandle closedHandle;
    IFileBackend *backend = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        if (m_root.isEmpty())
            return;
        // Kept for the closing event, which names the workspace that has gone.
        closedRoot = m_root;
        closedHandle = m_handle;
        // Cleared under a single lock, so no reader sees the old root beside an empty handle.
        m_root.clear();
        m_extraFolders.clear();
        m_handle = WorkspaceHandle();
        m_capabilities = WorkspaceCapabilities::none();
        m_codebaseIndexHint = CodebaseIndexHint();
        m_agentExecutionOsVersion.clear();
        m_agentExecutionShell.clear();
        backend = m_fileBackend;
    }
    // Changes still waiting belong to the workspace being closed.
    m_fsChangeTimer->stop();
    m_pendingFsChanges.clear();
    m_pendingFsChangeSet.clear();
    if (backend) {
        backend->unwatchAll();
        backend->setRoot(QString());
    }
    clearTunneledApiEndpoint();
    // A remote backend is replaced by a local one. That one gets an empty root, because m_root has
    // already been cleared.
    restoreLocalFileBackend();
    publish(EventTypes::WorkspaceClosed,
            identityJson(closedHandle, closedRoot, false, WorkspaceCapabilities::none()));
    emit workspaceChanged();
}

void WorkspaceService::publish(const char *type, const QJsonObject &payload)
{
    if (m_bus)
        m_bus->publish(QString::fromLatin1(type), QString(), payload);
}

bool WorkspaceService::isOpen() const
{
    QMutexLocker lock(&m_mutex);
    return !m_root.isEmpty();
}

QString WorkspaceService::root() const
{
    QMutexLocker lock(&m_mutex);
    return m_root;
}

QStringList WorkspaceService::extraFolders() const
{
    QMutexLocker lock(&m_mutex);
    return m_extraFolders;
}

// The primary root comes first, then the extras in list order, without blanks or repeats; with no
// workspace open the list is empty.
QStringList WorkspaceService::allRoots() const
{
    QMutexLocker lock(&m_mutex);
    QStringList roots;
    if (!m_root.isEmpty())
        roots.append(m_root);
    for (const QString &folder : m_extraFolders) {
        if (!folder.isEmpty() && !roots.contains(folder))
            roots.append(folder);
    }
    return roots;
}

WorkspaceHandle WorkspaceService::handle() const
{
    QMutexLocker lock(&m_mutex);
    return m_handle;
}

// The bare pointer does not keep the backend alive; work that may outlast a change of backend
// should hold fileBackendRef() instead.
IFileBackend *WorkspaceService::fileBackend() const
{
    QMutexLocker lock(&m_mutex);
    return m_fileBackend;
}

// For a backend the service owns, holding this reference delays its deletion, even after
// setFileBackend has put another in its place or the service has gone.
std::shared_ptr<IFileBackend> WorkspaceService::fileBackendRef() const
{
    QMutexLocker lock(&m_mutex);
    return m_backendRef;
}

WorkspaceCapabilities WorkspaceService::capabilities() const
{
    QMutexLocker lock(&m_mutex);
    return m_capabilities;
}

WorkspaceCapabilities WorkspaceService::declaredCapabilities() const
{
    QMutexLocker lock(&m_mutex);
    return m_declaredCapabilities;
}

bool WorkspaceService::hasCapability(WorkspaceCapability capability) const
{
    QMutexLocker lock(&m_mutex);
    return m_capabilities.has(capability);
}

bool WorkspaceService::hasCapability(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    return m_capabilities.has(name);
}

void WorkspaceService::setRetrievalEngine(QObject *engine)
{
    QMutexLocker lock(&m_mutex);
    m_retrievalEngine = engine;
}

QObject *WorkspaceService::retrievalEngine() const
{
    QMutexLocker lock(&m_mutex);
    return m_retrievalEngine;
}

void WorkspaceService::setCodebaseIndexHint(const CodebaseIndexHint &hint)
{
    QMutexLocker lock(&m_mutex);
    m_codebaseIndexHint = hint;
}

CodebaseIndexHint WorkspaceService::codebaseIndexHint() const
{
    QMutexLocker lock(&m_mutex);
    return m_codebaseIndexHint;
}

// Takes effect at once while a workspace is open; otherwise it waits for the next local open.
void WorkspaceService::setDeclaredCapabilities(const WorkspaceCapabilities &capabilities)
{
    QMutexLocker lock(&m_mutex);
    m_declaredCapabilities = capabilities;
    if (!m_root.isEmpty())
        m_capabilities = capabilities;
}

void WorkspaceService::setTunneledApiEndpoint(const QString &host, quint16 port,
                                              const QString &token)
{
    const QString trimmed = host.trimmed();
    QMutexLocker lock(&m_mutex);
    // A blank host means the local end of the tunnel. Port and token are stored as given.
    m_tunneledApiHost = trimmed.isEmpty() ? QStringLiteral("127.0.0.1") : trimmed;
    m_tunneledApiPort = port;
    m_tunneledApiToken = token;
}

void WorkspaceService::clearTunneledApiEndpoint()
{
    QMutexLocker lock(&m_mutex);
    m_tunneledApiHost.clear();
    m_tunneledApiPort = 0;
    m_tunneledApiToken.clear();
}

// Port and token decide. The host needs no test, because setTunneledApiEndpoint fills it whenever
// it sets a port.
bool WorkspaceService::hasTunneledApiEndpoint() const
{
    QMutexLocker lock(&m_mutex);
    return m_tunneledApiPort != 0 && !m_tunneledApiToken.isEmpty();
}

QString WorkspaceService::tunneledApiHost() const
{
    QMutexLocker lock(&m_mutex);
    return m_tunneledApiHost;
}

quint16 WorkspaceService::tunneledApiPort() const
{
    QMutexLocker lock(&m_mutex);
    return m_tunneledApiPort;
}

QString WorkspaceService::tunneledApiToken() const
{
    QMutexLocker lock(&m_mutex);
    return m_tunneledApiToken;
}

void WorkspaceService::setAgentExecutionEnvironment(const QString &osVersion, const QString &shell)
{
    QMutexLocker lock(&m_mutex);
    // Trimmed, so blank input counts as not set in hasAgentExecutionEnvironment.
    m_agentExecutionOsVersion = osVersion.trimmed();
    m_agentExecutionShell = shell.trimmed();
}

void WorkspaceService::clearAgentExecutionEnvironment()
{
    QMutexLocker lock(&m_mutex);
    m_agentExecutionOsVersion.clear();
    m_agentExecutionShell.clear();
}

bool WorkspaceService::hasAgentExecutionEnvironment() const
{
    QMutexLocker lock(&m_mutex);
    // One of the two is enough, so a caller must still expect the other to be empty.
    return !m_agentExecutionOsVersion.isEmpty() || !m_agentExecutionShell.isEmpty();
}

QString WorkspaceService::agentExecutionOsVersion() const
{
    QMutexLocker lock(&m_mutex);
    return m_agentExecutionOsVersion;
}

QString WorkspaceService::agentExecutionShell() const
{
    QMutexLocker lock(&m_mutex);
    return m_agentExecutionShell;
}

// Swaps the backend and settles ownership: one without a parent becomes the service's, one with
// another parent stays its owner's. Null leaves the service without a backend.
void WorkspaceService::setFileBackend(IFileBackend *backend)
{
    std::shared_ptr<IFileBackend> next;
    if (backend) {
        // Must precede adoptBackend, which reads the parent to choose the deleter.
        if (!backend->parent())
            backend->setParent(this);
        // Setting the current backend again reuses its reference, since a second adoption would
        // give it a second owner.
        next = backend == fileBackend() ? fileBackendRef() : adoptBackend(backend);
    }
    IFileBackend *previous = nullptr;
    std::shared_ptr<IFileBackend> previousRef;
    QString currentRoot;
    {
        QMutexLocker lock(&m_mutex);
        previous = m_fileBackend;
        // Moved out rather than overwritten, so the old backend's deleter cannot run while m_mutex
        // is held.
        previousRef = std::move(m_backendRef);
        m_fileBackend = backend;
        m_backendRef = std::move(next);
        currentRoot = m_root;
    }
    if (previous && previous != backend && previous->parent() == this) {
        // Jobs may still hold it (the explorer's listings, the index's walk, tools): it is
        // freed when the last of them lets go, and may outlive the service until then.
        disconnect(previous, nullptr, this, nullptr);
        previous->setParent(nullptr);
    }
    // Gives up the service's share only after the parent is detached. If it was the last one,
    // BackendRelease now schedules the deletion; otherwise the remaining holders do so later.
    previousRef.reset();
    if (backend) {
        backend->setRoot(currentRoot);
        bindFileBackend(backend);
    }
}

void WorkspaceService::bindFileBackend(IFileBackend *backend)
{
    if (!backend)
        return;
    // The unique connection matters when the same backend is set again: a second one would deliver
    // each change twice.
    connect(backend, &IFileBackend::entryChanged, this, &WorkspaceService::onFsEntryChanged,
            Qt::UniqueConnection);
}

// Ends whatever belonged to a tunnel. The endpoint is cleared in any case, but the backend is
// replaced only if it is remote, so threads using the shared local one are not disturbed.
void WorkspaceService::restoreLocalFileBackend()
{
    clearTunneledApiEndpoint();
    IFileBackend *backend = fileBackend();
    if (backend && backend->isRemote())
        setFileBackend(new LocalFileBackend(*m_watch, this));
}

void WorkspaceService::syncFileBackendExtraRoots()
{
    IFileBackend *backend = nullptr;
    QStringList extras;
    {
        // Copied under the lock and sent after it, so the backend's work does not hold up readers
        // of the service.
        QMutexLocker lock(&m_mutex);
        backend = m_fileBackend;
        extras = m_extraFolders;
    }
    if (backend)
        backend->setExtraRoots(extras);
}

// Tells whether a path is a directory and gives its canonical form, asking whichever side holds
// the files. It takes m_mutex itself, so callers must not hold it.
WorkspaceService::FolderFacts WorkspaceService::folderFacts(const QString &candidate) const
{
    FolderFacts facts;
    if (candidate.isEmpty())
        return facts;
    IFileBackend *backend = nullptr;
    bool sshHandle = false;
    {
        QMutexLocker lock(&m_mutex);
        backend = m_fileBackend;
        sshHandle = m_handle.isSsh();
    }
    // For a remote workspace the local disk says nothing about the path, so the backend is asked.
    if (backend && (sshHandle || backend->isRemote())) {
        const FileStat st = backend->stat(candidate);
        facts.isDir = st.exists && st.isDir;
        facts.canonicalPath = st.canonicalPath.isEmpty() ? candidate
                                                         : QDir::cleanPath(st.canonicalPath);
        return facts;
    }
    // Locally the disk is asked directly, so the answer does not depend on which roots the backend
    // is confined to.
    const QFileInfo info(candidate);
    facts.isDir = info.exists() && info.isDir();
    const QString canonical = QDir(candidate).canonicalPath();
    // Qt gives an empty canonical path when the folder does not exist; the candidate is then kept,
    // with isDir false.
    facts.canonicalPath = canonical.isEmpty() ? candidate : canonical;
    return facts;
}

bool WorkspaceService::addExtraFolder(const QString &path, QString *error)
{
    const QString candidate = absoluteCleanPath(path);
    // Looked up before the lock is taken: folderFacts locks the same mutex, and the lookup may
    // wait on a disk or a remote host.
    const FolderFacts facts = folderFacts(candidate);
    const auto refuse = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (!facts.isDir)
        return refuse(QStringLiteral("Folder does not exist"));
    {
        QMutexLocker lock(&m_mutex);
        if (m_root.isEmpty()) {
            lock.unlock();
            return refuse(QStringLiteral("Open a primary workspace first"));
        }
        // Exact comparison: paths differing only in letter case are different folders.
        if (facts.canonicalPath == m_root) {
            lock.unlock();
            return refuse(QStringLiteral("Already the primary workspace root"));
        }
        // Adding a folder twice succeeds but changes nothing, so no signal is sent.
        if (m_extraFolders.contains(facts.canonicalPath))
            return true;
        m_extraFolders.append(facts.canonicalPath);
    }
    syncFileBackendExtraRoots();
    emit workspaceChanged();
    return true;
}

bool WorkspaceService::removeExtraFolder(const QString &path)
{
    const QString cleaned = absoluteCleanPath(path);
    const FolderFacts facts = folderFacts(cleaned);
    // Both spellings are tried. The cleaned text still removes a folder that has vanished from the
    // disk, and the canonical path removes one that was named through a link.
    const QString canonical = facts.isDir ? facts.canonicalPath : QString();
    bool removed = false;
    {
        QMutexLocker lock(&m_mutex);
        removed = m_extraFolders.removeAll(cleaned) > 0;
        if (!canonical.isEmpty())
            removed = m_extraFolders.removeAll(canonical) > 0 || removed;
    }
    if (!removed)
        return false;
    syncFileBackendExtraRoots();
    emit workspaceChanged();
    return true;
}

// Sets the whole list at once, with one signal at most. Entries that are no folder, equal the root
// or repeat an earlier one are dropped silently; an empty list removes all extras.
void WorkspaceService::replaceExtraFolders(const QStringList &paths)
{
    const QString currentRoot = root();
    if (currentRoot.isEmpty())
        return;
    QStringList folders;
    for (const QString &entry : paths) {
        const FolderFacts facts = folderFacts(absoluteCleanPath(entry));
        if (!facts.isDir || facts.canonicalPath == currentRoot
            || folders.contains(facts.canonicalPath))
            continue;
        folders.append(facts.canonicalPath);
    }
    {
        QMutexLocker lock(&m_mutex);
        // Checked again, because the workspace may have been closed during the unlocked lookups.
        // The comparison includes order, so a mere reordering counts as a change.
        if (m_root.isEmpty() || folders == m_extraFolders)
            return;
        m_extraFolders = folders;
    }
    syncFileBackendExtraRoots();
    emit workspaceChanged();
}

// Shared by the opened and closed events and by toJson, so all of them carry the same fields. The
// state is passed in rather than read, which lets close describe a workspace already cleared.
QJsonObject WorkspaceService::identityJson(const WorkspaceHandle &handle, const QString &root,
                                           bool open,
                                           const WorkspaceCapabilities &capabilities) const
{
    return QJsonObject{
        {QStringLiteral("open"), open},
        {QStringLiteral("root"), root},
        {QStringLiteral("uri"), handle.isValid() ? handle.uri() : QString()},
        {QStringLiteral("authority"), handle.authority},
        {QStringLiteral("scheme"), handle.schemeString()},
        {QStringLiteral("capabilities"), capabilities.toJson()},
    };
}

QJsonObject WorkspaceService::toJson() const
{
    WorkspaceHandle currentHandle;
    QString currentRoot;
    WorkspaceCapabilities current;
    {
        QMutexLocker lock(&m_mutex);
        currentHandle = m_handle;
        currentRoot = m_root;
        current = m_capabilities;
    }
    return identityJson(currentHandle, currentRoot, !currentRoot.isEmpty(), current);
}

// Keeps the last text together with the handle, root and capabilities it was made from. Setters
// need not invalidate it: a change in any of the three fails the comparison here and the text is
// built again. A new input to identityJson must join that comparison.
QByteArray WorkspaceService::toJsonText() const
{
    KeptJsonText now;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_jsonText.text.isEmpty() && m_jsonText.handle == m_handle && m_jsonText.root == m_root
            && m_jsonText.capabilities == m_capabilities)
            return m_jsonText.text;
        now.handle = m_handle;
        now.root = m_root;
        now.capabilities = m_capabilities;
    }
    const QJsonObject json
        = identityJson(now.handle, now.root, !now.root.isEmpty(), now.capabilities);
    now.text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    // The text was built without the lock, so the state may have moved on. That does no harm,
    // since the stored inputs then no longer match and the next call rebuilds.
    QMutexLocker lock(&m_mutex);
    m_jsonText = now;
    return now.text;
}

void WorkspaceService::onFsEntryChanged(const QString &absolutePath)
{
    if (!m_bus)
        return;
    // The set drops repeats quickly, the list keeps the order in which paths first changed.
    if (!m_pendingFsChangeSet.contains(absolutePath)) {
        m_pendingFsChangeSet.insert(absolutePath);
        m_pendingFsChanges.append(absolutePath);
    }
    // Starting a running timer restarts it: changes at 0, 100 and 200 ms lead to one flush at
    // about 320 ms. A steady stream of changes thus puts the flush off until it pauses.
    m_fsChangeTimer->start();
}

void WorkspaceService::flushFsChanges()
{
    // Copied and emptied before anything is published, so a change that arrives during publishing
    // starts a new batch.
    const QStringList paths = m_pendingFsChanges;
    m_pendingFsChanges.clear();
    m_pendingFsChangeSet.clear();
    const QString currentRoot = root();
    if (currentRoot.isEmpty())
        return;
    for (const QString &path : paths) {
        QString relative = fileBackendRelative(currentRoot, path);
        // The root itself is reported with an empty relative path.
        if (relative == QLatin1String("."))
            relative.clear();
        publish(EventTypes::WorkspaceFsChanged,
                QJsonObject{{QStringLiteral("path"), relative},
                            {QStringLiteral("absolute_path"), path}});
    }
}

// Resolves in four steps: pick the base folder, clean the text, follow links through the backend,
// then decide which root holds the result. Containment is tested before and after links are
// followed, since each test catches what the other cannot: ".." in the text, and links leading
// out.
PathResolveResult WorkspaceService::resolvePath(const QString &input) const
{
    QString primary;
    QStringList extras;
    IFileBackend *backend = nullptr;
    {
        // One snapshot for the whole call, so a folder added or removed meanwhile cannot mix two
        // states.
        QMutexLocker lock(&m_mutex);
        primary = m_root;
        extras = m_extraFolders;
        backend = m_fileBackend;
    }
    if (primary.isEmpty()) {
        return resolveFailure(QStringLiteral("workspace_required"),
                              QStringLiteral("Open a workspace first via POST /v1/projects/open"));
    }
    if (!backend)
        return resolveFailure(QStringLiteral("unavailable"), QStringLiteral("File backend missing"));

    // The system cuts a name at a NUL byte: "link\0x" is judged as one name but opens
    // another. Refused before anything is resolved.
    if (input.contains(QChar(0)))
        return resolveFailure(QStringLiteral("invalid_path"),
                              QStringLiteral("Path contains a NUL character"));

    // Blanks are bytes of a name: " a" and "a" are two files.
    QString text = input;
    // A lone "/" means the workspace root here, not the root of the file system.
    if (text.isEmpty() || text == QLatin1String("/"))
        text = QStringLiteral(".");

    QString candidate;
    static const QString extraPrefix = QStringLiteral("@extra/");
    if (text.startsWith(extraPrefix)) {
        // For "@extra/lib/src/a.h" the name is "lib" and the rest "src/a.h". The name is compared
        // with the last component of each extra folder, ignoring case, and the first match is
        // taken.
        const QString after = text.mid(extraPrefix.size());
        const qsizetype slash = after.indexOf(QLatin1Char('/'));
        const QString name = slash < 0 ? after : after.left(slash);
        const QString rest = slash < 0 ? QString() : after.mid(slash + 1);
        QString folder;
        for (const QString &extra : extras) {
            if (QFileInfo(extra).fileName().compare(name, Qt::CaseInsensitive) == 0) {
                folder = extra;
                break;
            }
        }
        if (folder.isEmpty()) {
            return resolveFailure(QStringLiteral("path_outside_workspace"),
                                  QStringLiteral("Unknown @extra folder"));
        }
        // The rest may still contain ".."; the containment test below judges it like any other
        // path.
        candidate = rest.isEmpty() ? folder : fileBackendJoin(folder, rest);
    } else if (!QFileInfo(text).isRelative() || text.startsWith(QLatin1Char('/'))) {
        // Absolute input is taken as it stands; whether it is allowed is decided further down.
        candidate = text;
    } else {
        candidate = fileBackendJoin(primary, text);
    }

    // A trailing "/" (or "/.") names a folder, as it does to the system: cleaning drops it,
    // so a file of that name is refused here rather than taken in the folder's place.
    const bool namesFolder = text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1String("/."));
    const auto notAFolder = [] {
        return resolveFailure(QStringLiteral("not_a_directory"), QStringLiteral("Path is not a directory"));
    };

    // Removes "." and ".." from the text first, because containingRoot would otherwise judge a
    // path that climbs out again by its beginning.
    QString path = QDir::cleanPath(candidate);
    QString container = containingRoot(path, primary, extras);
    if (!container.isEmpty()) {
        const FileStat st = backend->stat(path);
        if (st.exists) {
            if (st.canonicalPath.isEmpty()) {
                return resolveFailure(QStringLiteral("invalid_path"),
                                      QStringLiteral("Unable to resolve path"));
            }
            if (namesFolder && !st.isDir)
                return notAFolder();
            // From here on the path is the link's target, no longer the name that was asked for.
            path = QDir::cleanPath(st.canonicalPath);
        } else {
            if (st.errorCode == QLatin1String("path_outside_workspace"))
                return resolveFailure(st.errorCode, st.errorMessage);
            // A missing target may be a file about to be created, so its parent must exist and is
            // resolved in its place. With "docs" linking to "/ws/d2", "docs/new.txt" becomes
            // "/ws/d2/new.txt".
            const FileStat parent = backend->stat(fileBackendParent(path));
            if (!parent.exists) {
                if (parent.errorCode == QLatin1String("path_outside_workspace"))
                    return resolveFailure(parent.errorCode, parent.errorMessage);
                return resolveFailure(QStringLiteral("path_not_found"),
                                      QStringLiteral("Parent directory does not exist"));
            }
            const QString parentPath = parent.canonicalPath.isEmpty() ? fileBackendParent(path)
                                                                       : parent.canonicalPath;
            if (parentPath.isEmpty()) {
                return resolveFailure(QStringLiteral("invalid_path"),
                                      QStringLiteral("Unable to resolve parent path"));
            }
            path = QDir::cleanPath(fileBackendJoin(parentPath, fileBackendName(path)));
        }
        // Tested again on the resolved path: a link inside a root may lead out of it, or into
        // another root that then supplies the relative name.
        container = containingRoot(path, primary, extras);
    }

    PathResolveResult result;
    if (container.isEmpty()) {
        // Outside every root: only agent-owned files, trusted skills, or any absolute path
        // once the user has switched protection off.
        const bool admitted = TrustedOutsidePaths::readable(path)
                              || PrefRuntime::isAgentRuntimePath(path, primary)
                              || (!PrefRuntime::externalFileProtection()
                                  && path.startsWith(QLatin1Char('/')));
        if (!admitted) {
            return resolveFailure(QStringLiteral("path_outside_workspace"),
                                  QStringLiteral("Path escapes the workspace root"));
        }
        if (namesFolder) {
            // For a local backend the disk is asked as well, so a plain file outside the roots is
            // refused even if the backend does not report it.
            const FileStat st = backend->stat(path);
            const QFileInfo local(path);
            if ((st.exists && !st.isDir) || (!backend->isRemote() && local.exists() && !local.isDir()))
                return notAFolder();
        }
        result.ok = true;
        result.absolutePath = path;
        // The prefix marks a path under no root. The absolute path follows whole, so "/tmp/a"
        // gives "@external//tmp/a".
        result.relativePath = QStringLiteral("@external/%1").arg(path);
        return result;
    }

    QString relative = fileBackendRelative(container, path);
    if (relative == QLatin1String("."))
        relative.clear();
    // Yields the form this method accepts as input: "src/a.h" in the extra folder "/srv/lib"
    // becomes "@extra/lib/src/a.h". Passing both values to one arg call keeps a "%2" inside the
    // folder name from being replaced.
    if (container != primary)
        relative = QStringLiteral("@extra/%1/%2").arg(QFileInfo(container).fileName(), relative);
    result.ok = true;
    result.absolutePath = path;
    result.relativePath = relative;
    return result;
}
