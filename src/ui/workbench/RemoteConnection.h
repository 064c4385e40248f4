#pragma once

// The connection of one window to an SSH host, from the connect dialog to its end.

#include "ssh/SshHostConfig.h"
#include "ui/workbench/WindowServices.h"

#include <QObject>
#include <QString>
#include <QStringList>

class AppSettings;
class FolderOpener;
class QWidget;
class SshFsMountService;
class SshPortForwardService;
class SshRemoteFolderService;
class SshSessionService;
class SshTunnelService;
class ThemeManager;
class WorkspaceService;
struct SshExecResult;
struct SshHostInstallResult;
struct SshHostKillResult;
struct SshTunnelHandshake;

// What a window's connection uses of the application. Borrowed; any pointer may be null.
struct RemoteConnectionServices
{
    AppSettings *settings = nullptr;
    WorkspaceService *workspaceService = nullptr;
    SshSessionService *sshSessions = nullptr;
    SshTunnelService *sshTunnels = nullptr;
    SshRemoteFolderService *sshRemoteFolders = nullptr;
    SshPortForwardService *sshPortForwards = nullptr;
    SshFsMountService *sshFsMounts = nullptr;
    // The host this process was started to connect to (--connect-host), offered first.
    QString launchTarget;
    // The theme the connect dialog paints in.
    ThemeManager *themeManager = nullptr;

    static RemoteConnectionServices from(const WindowServices &w)
    {
        return {w.settings, w.workspaceService, w.sshSessions, w.sshTunnels, w.sshRemoteFolders,
                w.sshPortForwards, w.sshFsMounts, w.launch.connectHostTarget, w.themeManager};
    }
};

// One window's connection to an SSH host: the connect dialog and the host-key question, the
// road connect → host prepared → tunnel open → folder open, the host lost and brought back
// (a bounded number of tries, then a retry the user asks for), the tunnel dropping and
// reconnecting, closing the connection and killing the host. It listens to the SSH services
// itself and is the one keeper of this window's connection state; the window shows what it
// says (`changed`, `logged`, `overlayWanted`) and forwards its remote commands here. The
// remote folder to open once the host is reached, and the question about that folder's
// unsaved editors, are the folder opener's. GUI thread only.
class RemoteConnection : public QObject
{
    Q_OBJECT
public:
    // `window` parents the questions and dialogs; both outlive this object.
    RemoteConnection(const RemoteConnectionServices &services, FolderOpener &folders, QWidget &window);
    ~RemoteConnection() override;

    // The connect dialog filled with `prefill` (the last host typed when empty), then the road.
    void connectToHostFor(const QString &prefill);
    // The host keys of `target` and its jump hosts that known_hosts lacks, shown and added
    // once the user agrees; false when the connection is not to go on.
    bool confirmUnknownHost(const SshHostConfig &target, bool *acceptNewHostKeys);
    // Connecting while connected: the same host keeps its connection, another one is reached
    // only once this host's remote folder is closed (or in a new window). True when the
    // caller goes on to connect to `target`.
    bool leaveConnectedHostFor(const SshHostConfig &target, const QString &typed);
    // The connect probe; `remotePath` is the folder to open once the host is reached.
    void beginSshConnect(const SshHostConfig &target, bool acceptNewHostKeys, const QString &remotePath);
    // Brings a lost (or given up) host back: prepared again, then the tunnel and the folder.
    void retryRemoteConnection();
    // Asks about the remote folder's unsaved editors, then ends the connection; the host
    // keeps running.
    void disconnectSshHost();
    // Asks, then stops this version's host on the remote machine and ends the connection.
    void killRemoteHost();
    // The window came forward: a tunnel that is down but still stored tries again now.
    void windowActivated();
    // The window closes (its editors answered for): the forwards, sshfs mounts and remote
    // folder of this connection end with it; the host keeps running.
    void windowClosing();

    // The services' answers; connected to their signals by the constructor.
    void onSshConnectFinished(const SshExecResult &result);
    void onHostPrepareFinished(const SshHostInstallResult &result);
    void onTunnelOpenedForHost(const SshTunnelHandshake &tunnel);
    void onSshTunnelDropped();
    void onSshTunnelReconnecting(int attempt);
    void onSshTunnelReconnected(quint16 localPort);
    void onSshTunnelReconnectFailed(const QString &code, const QString &message);
    // The host behind the tunnel stopped answering: it is prepared again (reused or
    // started) and the tunnel and the open folder follow, a bounded number of times.
    void onRemoteHostLost();
    void onHostKillFinished(const SshHostKillResult &result);

    // A connect this window started has not answered yet.
    bool connectPending() const { return m_connectPending; }
    // The tries to bring the host back were given up; the user may retry.
    bool hostRecoveryGaveUp() const { return m_recoveryGaveUp; }
    // The connection to the host is down or being brought back (the host lost, the tunnel
    // reconnecting, or given up).
    bool remoteConnectionDown() const;
    // What the window says of a connection that is down ("Reconnecting to rbox…"); empty
    // while it is up.
    QString remoteConnectionNotice() const;
    bool connectedToSshHost(const SshHostConfig &target) const;
    // The host as every text of the window names it ("rbox", "dev@rbox via jump").
    QString sshHostLabel() const;
    // Raised when a connection begins or ends: an answer asked for in an older connection
    // (an install, a tunnel, a folder open, a forward) compares its own and is dropped.
    quint64 generation() const { return m_generation; }

    // The remote status button: its `sshState` ("local", "connecting", "lost",
    // "connected"), text and tooltip.
    struct ButtonLook
    {
        QString state;
        QString text;
        QString tip;
    };
    ButtonLook buttonLook() const;
    // What the status line says of the connection while no folder is open; empty when the
    // window is local.
    QString statusSegment() const;

    // A line of the remote log, its secrets masked; blank lines are dropped.
    void onRemoteSshLog(const QString &line);
    // `text` with this connection's tokens and typed password masked.
    QString maskSshSecrets(const QString &text) const;
    // A stale token seen by a folder open or the tunnel: the host is prepared again once per
    // connection (its token read anew). True when that began.
    bool rotateHostTokenIfNeeded(const QString &errorCode);

signals:
    // The connection's state changed: the status line and the button are shown again.
    void changed();
    // The window's overlay over the workbench, with its text.
    void overlayWanted(bool visible, const QString &text);
    // A masked remote log line for the Remote SSH tab.
    void logged(const QString &line);
    // Connecting elsewhere in a new window (the user chose it over leaving this host).
    void newWindowWanted(const WindowLaunch &launch);

private:
    enum class HostLeave { Stay, NothingToLeave, Leave };
    // Its questions alone (the open remote folder, then its unsaved editors), so that a
    // connection can still be cancelled before anything is learned for the new host; the
    // leaving itself is closeSshConnection().
    HostLeave askToLeaveConnectedHost(const SshHostConfig &target, const QString &typed);
    // Ends the connection once its folder's editors were answered for.
    void closeSshConnection();
    // What closing the connection and a killed host share; sshfs mounts are the caller's.
    void endSshConnection();
    // The port forwards stop and the remote folder closes; the tunnel and session stay.
    void stopForwardsAndFolder();
    void reuseSshConnection();
    void recoverRemoteHost();
    void hostRecoveryFailed(const QString &message);
    void giveUpHostRecovery();
    // The open remote folder was opened on the host this window is connected to now.
    bool remoteFolderOnConnectedHost() const;
    void forgetSshPassword(const SshHostConfig &target);
    void applyTunnelToOpenWorkspace(quint16 localPort, const QString &token);
    // Remembers a secret of this connection so remote log lines never show it.
    void rememberSshSecret(const QString &secret);
    void showOverlay(const QString &text) { emit overlayWanted(true, text); }
    void hideOverlay() { emit overlayWanted(false, QString()); }

    const RemoteConnectionServices m_services;
    FolderOpener &m_folders;
    QWidget &m_window;

    SshHostConfig m_target;
    QString m_targetLabel;
    bool m_connectPending = false;
    bool m_hostTokenRotated = false;
    bool m_awaitingHostTunnel = false;
    quint64 m_generation = 0;
    quint64 m_hostPrepareAskedIn = 0;
    // Tries made to bring a lost host back (0: none under way), and whether they were given
    // up (the user may retry).
    int m_recoveryAttempt = 0;
    bool m_recoveryGaveUp = false;
    // Why the last try failed, as the host or the tunnel said it (one line).
    QString m_recoveryFailure;
    // A host kill asked for by this window has not answered; the wait cursor is set.
    bool m_killPending = false;
    // The host-key question shows (its event loop runs): another one waits for none.
    bool m_hostKeyQuestion = false;
    // Tokens of this connection and the password typed for it, masked in the remote log;
    // the password is forgotten when the connection ends, tokens stay masked for the run.
    QStringList m_secrets;
    QString m_typedPassword;
};
