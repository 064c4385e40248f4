// The connection's wiring to the SSH services and what the window reads of it: the host
// label, the button and status texts, the remote log and the secrets it masks.

#include "ui/workbench/RemoteConnection.h"

#include "core/AppLog.h"
#include "ssh/SshConfig.h"
#include "ssh/SshCredentialStore.h"
#include "ssh/SshExecResult.h"
#include "ssh/SshHostInstall.h"
#include "ssh/SshHostInstallResult.h"
#include "ssh/SshHostKillResult.h"
#include "ssh/SshRemoteFolderService.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelHandshake.h"
#include "ssh/SshTunnelService.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

// The window is the QObject parent and so deletes this object. A service that is null is left
// unwired, and the methods below test for it again.
RemoteConnection::RemoteConnection(const RemoteConnectionServices &services, FolderOpener &folders, QWidget &window)
    : QObject(&window)
    , m_services(services)
    , m_folders(folders)
    , m_window(window)
{
    if (SshSessionService *ssh = m_services.sshSessions) {
        connect(ssh, &SshSessionService::connectFinished, this,
                [this](const SshExecResult &result) { onSshConnectFinished(result); });
        connect(ssh, &SshSessionService::hostPrepareFinished, this,
                [this](const SshHostInstallResult &result) { onHostPrepareFinished(result); });
        connect(ssh, &SshSessionService::hostKillFinished, this,
                [this](const SshHostKillResult &result) { onHostKillFinished(result); });
        connect(ssh, &SshSessionService::remoteLog, this, [this](const QString &line) { onRemoteSshLog(line); });
        // Relayed without a handler: listeners read the state again through buttonLook() and
        // statusSegment().
        connect(ssh, &SshSessionService::disconnected, this, &RemoteConnection::changed);
    }
    if (SshTunnelService *tunnels = m_services.sshTunnels) {
        connect(tunnels, &SshTunnelService::dropped, this, [this] { onSshTunnelDropped(); });
        connect(tunnels, &SshTunnelService::reconnecting, this,
                [this](int attempt) { onSshTunnelReconnecting(attempt); });
        connect(tunnels, &SshTunnelService::reconnected, this,
                [this](quint16 localPort) { onSshTunnelReconnected(localPort); });
        connect(tunnels, &SshTunnelService::reconnectFailed, this,
                [this](const QString &code, const QString &message) { onSshTunnelReconnectFailed(code, message); });
        // The signal also answers other users of the tunnel service; the handler takes it only
        // while m_awaitingHostTunnel is set.
        connect(tunnels, &SshTunnelService::openFinished, this,
                [this](const SshTunnelHandshake &tunnel) { onTunnelOpenedForHost(tunnel); });
        connect(tunnels, &SshTunnelService::hostLost, this, [this] { onRemoteHostLost(); });
    }
}

// Override cursors form an application-wide stack, so each one set needs its own restore.
RemoteConnection::~RemoteConnection()
{
    // The wait cursor of a kill still unanswered must not outlive the window.
    if (m_killPending)
        QApplication::restoreOverrideCursor();
}

// A host with no alias, user "dev" and name "rbox" gives "dev@rbox", with " via " and the jump
// label added when there is one. If the user is blank too, the label kept from beginSshConnect()
// is used, then the bare host name.
QString RemoteConnection::sshHostLabel() const
{
    SshSessionService *ssh = m_services.sshSessions;
    const SshHostConfig host = ssh ? ssh->currentHost() : SshHostConfig();
    QString label;
    if (!host.alias.trimmed().isEmpty())
        label = host.alias.trimmed();
    else if (!host.user.trimmed().isEmpty() && !host.hostName.trimmed().isEmpty())
        label = host.user.trimmed() + QLatin1Char('@') + host.hostName.trimmed();
    else
        label = m_targetLabel.isEmpty() ? host.hostName : m_targetLabel;
    const QString jump = SshConfig::jumpLabel(host);
    if (!jump.isEmpty())
        label = tr("%1 via %2").arg(label, jump);
    return label;
}

bool RemoteConnection::remoteConnectionDown() const
{
    SshSessionService *ssh = m_services.sshSessions;
    SshTunnelService *tunnel = m_services.sshTunnels;
    // Without a connected session nothing counts as down, so a first connect still under way is
    // not reported as a lost connection.
    if (!ssh || !ssh->isConnected())
        return false;
    // The attempt counter keeps this true between tries, even when the tunnel service itself
    // reports neither state.
    return m_recoveryGaveUp || m_recoveryAttempt > 0 || (tunnel && (tunnel->isHostLost() || tunnel->isReconnecting()));
}

QString RemoteConnection::remoteConnectionNotice() const
{
    if (!remoteConnectionDown())
        return QString();
    // Tested first because a connection that was given up also counts as down.
    if (m_recoveryGaveUp)
        return tr("Connection to %1 lost").arg(sshHostLabel());
    return tr("Reconnecting to %1…").arg(sshHostLabel());
}

// The first match wins, and the order matters because the session stays connected while its host
// is installed or brought back. The plain connected look therefore comes after the busy and lost
// ones.
RemoteConnection::ButtonLook RemoteConnection::buttonLook() const
{
    SshSessionService *ssh = m_services.sshSessions;
    SshTunnelService *tunnel = m_services.sshTunnels;
    const QString connecting = QStringLiteral("connecting");
    // m_connectPending is set before the session service is asked to connect, so the button
    // changes at once.
    if (m_connectPending || (ssh && ssh->isConnecting()))
        return {connecting, tr("SSH: connecting…"), tr("Authenticating to the SSH host…")};
    if (ssh && ssh->isKillingHost())
        return {connecting, tr("SSH: stopping host…"), tr("Stopping the Vorlix host process on the remote machine.")};
    if (ssh && ssh->isConnected() && m_recoveryGaveUp) {
        const QString label = sshHostLabel();
        return {QStringLiteral("lost"), tr("SSH: %1 (lost)").arg(label),
                tr("The connection to %1 is lost. Click to retry.").arg(label)};
    }
    // Bringing a host back prepares it again, so this precedes the install case: at try 1 the
    // button says reconnecting, not installing.
    if (ssh && ssh->isConnected() && (m_recoveryAttempt > 0 || (tunnel && tunnel->isHostLost())))
        return {connecting, tr("SSH: reconnecting…"),
                tr("The Vorlix host on %1 stopped; starting it again…").arg(sshHostLabel())};
    if (ssh && ssh->isPreparingHost())
        return {connecting, tr("SSH: installing host…"),
                tr("Installing and starting Vorlix host on the remote machine. Details are in Remote SSH.")};
    // A single arg() call fills both places marked %1.
    if (tunnel && tunnel->isReconnecting())
        return {connecting, tr("SSH: reconnecting…"),
                tr("The connection to %1 dropped. Reconnecting to %1…").arg(sshHostLabel())};
    if (ssh && ssh->isConnected()) {
        const QString label = sshHostLabel();
        return {QStringLiteral("connected"), tr("SSH: %1").arg(label),
                tr("Connected to %1. Click for remote commands.").arg(label)};
    }
    return {QStringLiteral("local"), tr("Local"),
            tr("This window is using the local machine. Click to connect to an SSH host.")};
}

// Follows the order of buttonLook(), but a lost or recovering connection shows just the host label
// here.
QString RemoteConnection::statusSegment() const
{
    SshSessionService *ssh = m_services.sshSessions;
    SshTunnelService *tunnels = m_services.sshTunnels;
    if (m_connectPending || (ssh && ssh->isConnecting()))
        return tr("Connecting to SSH host…");
    if (ssh && ssh->isKillingHost())
        return tr("Stopping remote Vorlix host…");
    // Down: what happens is told by the notice.
    if (ssh && ssh->isConnected() && remoteConnectionDown())
        return tr("SSH: %1").arg(sshHostLabel());
    if (ssh && ssh->isPreparingHost())
        return tr("Installing Vorlix host…");
    if (tunnels && tunnels->isReconnecting())
        return tr("SSH: reconnecting…");
    if (ssh && ssh->isConnected())
        return tr("SSH: %1").arg(sshHostLabel());
    return QString();
}

void RemoteConnection::onRemoteSshLog(const QString &line)
{
    // Masking comes before both the application log and the signal, so neither receives the raw
    // line. A secret has to be remembered before a line that holds it arrives.
    const QString masked = maskSshSecrets(line);
    if (masked.trimmed().isEmpty())
        return;
    AppLog::info(QStringLiteral("Remote SSH: %1").arg(masked));
    emit logged(masked);
}

void RemoteConnection::rememberSshSecret(const QString &secret)
{
    // A blank entry would do harm in maskSshSecrets(): replacing a space would mask every space in
    // a line. The duplicate test keeps the list from growing when a host is prepared again with
    // the same token.
    if (secret.trimmed().isEmpty() || m_secrets.contains(secret))
        return;
    m_secrets.append(secret);
}

QString RemoteConnection::maskSshSecrets(const QString &text) const
{
    QString masked = SshHostInstall::redactSecrets(text);
    // The longest first, so a secret that holds another is masked whole.
    QStringList secrets = m_secrets;
    // The password is added to the copy and not to m_secrets, so forgetSshPassword() can drop it
    // while the tokens stay masked.
    if (!m_typedPassword.isEmpty())
        secrets.append(m_typedPassword);
    // With secrets "abc" and "abcdef", the text "abcdef" becomes "[redacted]"; the shorter one
    // first would leave "[redacted]def".
    std::sort(secrets.begin(), secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : std::as_const(secrets))
        masked.replace(secret, QStringLiteral("[redacted]"));
    return masked;
}

// Clears the stored password, the session secret and the typed copy together, so a rejected
// password is not offered again. The identity is derived as in connectToHostFor(), which is how
// the stored entry is found. Later log lines are no longer masked for this password.
void RemoteConnection::forgetSshPassword(const SshHostConfig &target)
{
    SshCredentialStore::removePassword(SshCredentialStore::identityFor(target));
    SshCredentialStore::clearSessionSecret();
    m_typedPassword.clear();
}

// Points the open remote folder at a new tunnel port and token without closing it. It does not
// check whose folder that is; onTunnelOpenedForHost() first makes sure it belongs to the connected
// host.
void RemoteConnection::applyTunnelToOpenWorkspace(quint16 localPort, const QString &token)
{
    // Port 0 or a blank token is no usable endpoint, so the folder keeps the one it has.
    if (localPort == 0 || token.trimmed().isEmpty())
        return;
    if (SshRemoteFolderService *folders = m_services.sshRemoteFolders)
        folders->retargetTunneledApi(localPort, token);
}
