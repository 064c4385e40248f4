#pragma once

#include "workspace/CodebaseIndexHint.h"
#include "workspace/WorkspaceCapabilities.h"
#include "workspace/WorkspaceHandle.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class EventBus;
class IFileBackend;
class QTimer;
class WorkspaceWatch;
struct FileStat;

// Outcome of opening a workspace.
struct WorkspaceOpenResult
{
    bool ok = false;
    QString root;
    QString uri;
    QString authority;
    QString scheme;
    QString errorCode;
    QString errorMessage;
};

// A user or tool path turned into a workspace path. A failed result carries no paths.
struct PathResolveResult
{
    bool ok = false;
    QString absolutePath;
    QString relativePath; // root-relative, "@extra/<name>/<path>" or "@external/<absolute>"
    QString errorCode;
    QString errorMessage;
};

// The open workspace of the process: primary root, extra folders, handle, file backend and
// capabilities. Lives on the GUI thread; the accessors and resolvePath are also called from
// worker threads, so every member sits behind the one mutex and accessors return copies.
class WorkspaceService : public QObject
{
    Q_OBJECT
public:
    explicit WorkspaceService(EventBus *bus, QObject *parent = nullptr);
    ~WorkspaceService() override;

    WorkspaceOpenResult open(const QString &input);
    WorkspaceOpenResult open(const WorkspaceHandle &handle);
    WorkspaceOpenResult openLocal(const WorkspaceHandle &handle);
    // Takes a backend without a parent (or one parented to the service). The workspace open
    // before stays as it was until the folder is known to exist there; a failed open frees
    // the backend unused. The stat of the folder blocks; the overload below takes one made
    // elsewhere (off this thread) with the unrooted backend.
    WorkspaceOpenResult openSsh(const WorkspaceHandle &handle, IFileBackend *remoteBackend);
    WorkspaceOpenResult openSsh(const WorkspaceHandle &handle, IFileBackend *remoteBackend,
                                const FileStat &folder);
    void close();

    bool isOpen() const;
    QString root() const;
    QStringList extraFolders() const;
    QStringList allRoots() const;
    WorkspaceHandle handle() const;
    // For calls made and finished on the service's thread while the backend is current.
    IFileBackend *fileBackend() const;
    // For jobs: keeps the backend alive until the job lets go, even once it is swapped out.
    // A backend the service does not own (one with another parent) is not kept alive.
    std::shared_ptr<IFileBackend> fileBackendRef() const;
    WorkspaceCapabilities capabilities() const;
    WorkspaceCapabilities declaredCapabilities() const;
    bool hasCapability(WorkspaceCapability capability) const;
    bool hasCapability(const QString &name) const;

    // The code index of this workspace (index/RetrievalEngine), for the readers above;
    // not owned, may be null. A plain QObject here, as the index stands above the
    // workspace: each reader casts it to what it uses (the engine, or lsp's
    // IWorkspaceSymbolIndex).
    void setRetrievalEngine(QObject *engine);
    QObject *retrievalEngine() const;
    void setCodebaseIndexHint(const CodebaseIndexHint &hint);
    CodebaseIndexHint codebaseIndexHint() const;

    void setDeclaredCapabilities(const WorkspaceCapabilities &capabilities);

    void setTunneledApiEndpoint(const QString &host, quint16 port, const QString &token);
    void clearTunneledApiEndpoint();
    bool hasTunneledApiEndpoint() const;
    QString tunneledApiHost() const;
    quint16 tunneledApiPort() const;
    QString tunneledApiToken() const;

    void setAgentExecutionEnvironment(const QString &osVersion, const QString &shell);
    void clearAgentExecutionEnvironment();
    bool hasAgentExecutionEnvironment() const;
    QString agentExecutionOsVersion() const;
    QString agentExecutionShell() const;

    // The one watch of the workspace's files (made with the service, on its thread; never
    // null): its local backends serve watch() from it, and every other watcher of these files
    // is handed it, so the process holds one inotify descriptor.
    WorkspaceWatch *workspaceWatch() const { return m_watch; }

    void setFileBackend(IFileBackend *backend);
    void bindFileBackend(IFileBackend *backend);
    void restoreLocalFileBackend();
    void syncFileBackendExtraRoots();

    bool addExtraFolder(const QString &path, QString *error = nullptr);
    bool removeExtraFolder(const QString &path);
    void replaceExtraFolders(const QStringList &paths);

    QJsonObject identityJson(const WorkspaceHandle &handle, const QString &root, bool open,
                             const WorkspaceCapabilities &capabilities) const;
    QJsonObject toJson() const;
    // Its compact JSON text, kept for the handle, root and capabilities it was written for.
    QByteArray toJsonText() const;

    PathResolveResult resolvePath(const QString &input) const;

signals:
    void workspaceChanged();

private:
    struct FolderFacts
    {
        bool isDir = false;
        QString canonicalPath;
    };

    WorkspaceOpenResult fail(const QString &code, const QString &message) const;
    WorkspaceOpenResult openFolder(const WorkspaceHandle &handle);
    // The folder's checks on its stat; an empty code when it can be opened.
    static WorkspaceOpenResult checkFolder(const WorkspaceHandle &handle, const FileStat &target,
                                           bool ssh, QString *canonical, WorkspaceHandle *stored);
    WorkspaceOpenResult commitFolder(const QString &canonical, const WorkspaceHandle &stored, bool ssh);
    void publish(const char *type, const QJsonObject &payload);
    // Existence and canonical form of an extra-folder candidate: the local disk for a local
    // workspace, the backend for a remote one.
    FolderFacts folderFacts(const QString &candidate) const;
    void onFsEntryChanged(const QString &absolutePath);
    void flushFsChanges();

    // Takes the service's reference on a backend it is given (see fileBackendRef).
    std::shared_ptr<IFileBackend> adoptBackend(IFileBackend *backend);

    EventBus *m_bus = nullptr;
    IFileBackend *m_fileBackend = nullptr;    // guarded by m_mutex
    std::shared_ptr<IFileBackend> m_backendRef; // guarded by m_mutex; holds m_fileBackend
    WorkspaceWatch *m_watch = nullptr; // a child
    QPointer<QObject> m_retrievalEngine; // tests destroy engines before the workspace
    CodebaseIndexHint m_codebaseIndexHint;
    mutable QMutex m_mutex;
    QString m_root;
    QStringList m_extraFolders;
    WorkspaceHandle m_handle;
    WorkspaceCapabilities m_declaredCapabilities;
    WorkspaceCapabilities m_capabilities;
    QString m_tunneledApiHost;
    quint16 m_tunneledApiPort = 0;
    QString m_tunneledApiToken;
    QString m_agentExecutionOsVersion;
    QString m_agentExecutionShell;
    struct KeptJsonText
    {
        WorkspaceHandle handle;
        QString root;
        WorkspaceCapabilities capabilities;
        QByteArray text; // empty until first written
    };
    mutable KeptJsonText m_jsonText; // guarded by m_mutex
    QTimer *m_fsChangeTimer = nullptr;
    // Distinct changed paths in order of first arrival; touched only on the service's thread.
    QStringList m_pendingFsChanges;
    QSet<QString> m_pendingFsChangeSet;
};
