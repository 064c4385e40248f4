#pragma once

#include "ssh/SshHostConfig.h"
#include "ssh/SshRemoteFolderRequest.h"
#include "ssh/SshTunnelHandshake.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class EventBus;
class GitService;
class LspManager;
class RemoteEventBridge;
class SshSessionService;
class SshTunnelService;
class TerminalSessionService;
class ToolRegistry;
class WorkspaceService;
struct FileStat;
struct LocalApiResponse;
class IFileBackend;

// Opens a folder on an SSH host as the workspace: the host's Local API is reached through
// the tunnel service, the host opens the folder, the workspace runs on a remote file
// backend, and terminals, git, language servers, tools and the workspace's tunneled endpoint
// are pointed at the tunnel; the host's events come back through one event bridge.
// Everything runs on the owning (GUI) thread; the blocking road processes events while it
// waits, the non-blocking one only runs the host request on the pool.
// The virtual members are a test seam: the window's tests put scripted stand-ins behind
// the application's accessor.
class SshRemoteFolderService : public QObject
{
    Q_OBJECT
public:
    SshRemoteFolderService(EventBus *bus, SshSessionService *sessions, SshTunnelService *tunnels,
                           WorkspaceService *workspace, TerminalSessionService *terminals,
                           GitService *git, LspManager *lsp, ToolRegistry *tools,
                           QObject *parent = nullptr);

    WorkspaceOpenResult open(const SshRemoteFolderRequest &request);
    // The outcome is emitted once through openFinished, early failures before this returns.
    virtual void openAsync(const SshRemoteFolderRequest &request);
    // Opens `uri` ("ssh+...") through a tunnel to the host's Local API on `remotePort`.
    WorkspaceOpenResult openUri(const QString &uri, int remotePort, const QString &token,
                                int localPort, bool acceptNewHostKey);
    // Restores the local backend when a remote folder is open; always clears the remote
    // endpoints, closes the tunnel and stops the bridge.
    virtual void closeRemote();
    // Moves the backend and every bound service to a re-established tunnel.
    virtual bool retargetTunneledApi(quint16 localPort, const QString &token);

    virtual bool isRemoteOpen() const;

    static QString authorityFor(const SshHostConfig &host);
    static WorkspaceHandle buildHandle(const SshHostConfig &host, const QString &path);

signals:
    void openFinished(const WorkspaceOpenResult &result);

private:
    friend class SshRemoteFolderServiceTestAccess;
    struct HostOpenReply;

    SshHostConfig resolveHost(const SshRemoteFolderRequest &request) const;
    static QJsonObject targetPayload(const SshHostConfig &host);
    void publish(const char *type, const QJsonObject &payload);
    // `hostToken` is the host's, `windowToken` that of the workspace the host keeps for this
    // window (the host's again for a host that keeps one workspace for all).
    // The workspace opens on `backend` from the folder's stat (taken with the unrooted
    // backend); the bridge starts after the host's sequence `latestSeq`.
    WorkspaceOpenResult applyOpenedFolder(const WorkspaceHandle &handle, IFileBackend *backend,
                                          const FileStat &folder, quint16 localPort,
                                          const QString &hostToken, const QString &windowToken,
                                          qint64 latestSeq);
    void bindEverything(quint16 localPort, const QString &token);
    // Ends this window's workspace on the host before the tunnel goes; waits at most a moment.
    void closeOnHost(quint16 localPort, const QString &windowToken);
    // The host started again: its workspace for this window went with it, so one is asked for.
    void reopenOnHost(quint16 localPort, const QString &hostToken);
    void bindRemoteEndpoints(quint16 localPort, const QString &token);
    void bindAgentEnvironment();
    // `after` < 0: the host's sequence is unknown, and none of its past is replayed.
    void startEventBridge(quint16 localPort, const QString &token, qint64 after);
    void resumeEventBridge(quint16 localPort, const QString &token);
    void setBridgePushActive();
    void onHostEvent(const QString &type, const QJsonObject &payload);
    void continueAsync(const SshTunnelHandshake &handshake, const SshRemoteFolderRequest &request,
                       const WorkspaceHandle &handle, const QJsonObject &opening, quint64 generation);
    void finishAsync(const HostOpenReply &reply, IFileBackend *backend, quint16 localPort,
                     const SshRemoteFolderRequest &request, const WorkspaceHandle &handle,
                     const QJsonObject &opening);
    // After a failed open: the tunnel closed when nothing else uses it; a folder open before
    // kept when its tunnel still runs, else closed. The text to add to the failure's message.
    QString settleAfterFailedOpen();
    void failAsync(const QString &code, const QString &message, const QJsonObject &opening);
    static WorkspaceOpenResult failure(const QString &code, const QString &message);
    static QJsonObject withError(QJsonObject payload, const QString &code, const QString &message);

    EventBus *m_bus = nullptr;
    SshSessionService *m_sessions = nullptr;
    SshTunnelService *m_tunnels = nullptr;
    WorkspaceService *m_workspace = nullptr;
    TerminalSessionService *m_terminals = nullptr;
    GitService *m_git = nullptr;
    LspManager *m_lsp = nullptr;
    ToolRegistry *m_tools = nullptr;
    RemoteEventBridge *m_bridge = nullptr; // child
    bool m_opening = false;
    // The token of the workspace the host keeps for this window's open folder, and the host
    // token it was asked for with; empty while none is open or the host keeps one for all.
    QString m_windowToken;
    QString m_hostToken;
    // Bumped by every open and close: an answer about an earlier state is dropped.
    quint64 m_generation = 0;
    // Raised by every openAsync and by closeRemote: an open's late answers change nothing.
    quint64 m_openGeneration = 0;
    // Raised by every start, resume and stop of the bridge: a late start does not happen.
    quint64 m_bridgeGeneration = 0;
    // The token the bridge was started with: a retarget with another one reaches a new host
    // process or workspace.
    QString m_bridgeToken;
};
