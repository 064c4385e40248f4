// The host lost and brought back (prepared again, a bounded number of tries, then the
// user's retry), and the tunnel dropping and reconnecting on its own or as the window
// comes forward.

#include "ui/workbench/RemoteConnection.h"

#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"

#include <QMessageBox>
#include <QTimer>

#include <utility>

namespace {

constexpr int kHostRecoveryTries = 4;

} // namespace

void RemoteConnection::onRemoteHostLost()
{
    SshSessionService *ssh = m_services.sshSessions;
    if (!ssh || !ssh->isConnected() || m_killPending || ssh->isKillingHost())
        return;
    if (m_recoveryAttempt > 0 || ssh->isPreparingHost() || m_awaitingHostTunnel) {
        emit changed();
        return;
    }
    onRemoteSshLog(tr("The Vorlix host on %1 stopped; starting it again…").arg(sshHostLabel()));
    retryRemoteConnection();
}

void RemoteConnection::retryRemoteConnection()
{
    m_recoveryGaveUp = false;
    m_recoveryAttempt = 0;
    recoverRemoteHost();
}

void RemoteConnection::recoverRemoteHost()
{
    SshSessionService *ssh = m_services.sshSessions;
    if (!ssh || !ssh->isConnected()) {
        m_recoveryAttempt = 0;
        emit changed();
        return;
    }
    // One road at a time: a preparation or tunnel under way answers for this try too.
    if (ssh->isPreparingHost() || ssh->isKillingHost() || m_awaitingHostTunnel)
        return;
    ++m_recoveryAttempt;
    m_recoveryGaveUp = false;
    if (m_recoveryAttempt > 1)
        onRemoteSshLog(tr("Reconnecting to %1 (try %2 of %3)…")
                           .arg(sshHostLabel())
                           .arg(m_recoveryAttempt)
                           .arg(kHostRecoveryTries));
    m_hostTokenRotated = false;
    m_hostPrepareAskedIn = m_generation;
    ssh->prepareHostAsync(false);
    emit changed();
}

void RemoteConnection::hostRecoveryFailed(const QString &message)
{
    m_recoveryFailure = maskSshSecrets(message).section(QLatin1Char('\n'), 0, 0).trimmed();
    onRemoteSshLog(tr("Reconnecting to %1 failed: %2").arg(sshHostLabel(), maskSshSecrets(message)));
    if (m_recoveryAttempt >= kHostRecoveryTries) {
        giveUpHostRecovery();
        return;
    }
    // The next try after a pause that grows with each one; a connection ended or begun
    // meanwhile takes none.
    const quint64 generation = m_generation;
    QTimer::singleShot(1000 * m_recoveryAttempt, this, [this, generation] {
        if (generation == m_generation && m_recoveryAttempt > 0 && !m_recoveryGaveUp)
            recoverRemoteHost();
    });
    emit changed();
}

void RemoteConnection::giveUpHostRecovery()
{
    m_recoveryAttempt = 0;
    m_recoveryGaveUp = true;
    const QString label = sshHostLabel();
    onRemoteSshLog(tr("The connection to %1 could not be brought back.").arg(label));
    emit changed();
    const quint64 generation = m_generation;
    // The box says why in the host's (or the tunnel's) own words, not only that it failed.
    const QString why = std::exchange(m_recoveryFailure, QString());
    const QString text = why.isEmpty()
                             ? tr("The connection to %1 is lost and could not be brought back. Your open files keep "
                                  "their text.\n\nRetry now, or later from the remote status button.")
                                   .arg(label)
                             : tr("The connection to %1 is lost and could not be brought back: %2\n\nYour open "
                                  "files keep their text. Retry now, or later from the remote status button.")
                                   .arg(label, why);
    QMessageBox box(QMessageBox::Warning, tr("Connection Lost"), text, QMessageBox::Retry | QMessageBox::Close,
                    &m_window);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Retry);
    const int answer = box.exec();
    // The question ran an event loop: the connection may have ended or come back meanwhile.
    if (answer == QMessageBox::Retry && generation == m_generation && m_recoveryGaveUp)
        retryRemoteConnection();
}

void RemoteConnection::windowActivated()
{
    if (SshTunnelService *tunnels = m_services.sshTunnels)
        tunnels->retryIfNeeded();
}

void RemoteConnection::onSshTunnelDropped()
{
    onRemoteSshLog(tr("SSH tunnel dropped. Reconnecting…"));
    emit changed();
}

void RemoteConnection::onSshTunnelReconnecting(int)
{
    emit changed();
}

void RemoteConnection::onSshTunnelReconnected(quint16 localPort)
{
    SshTunnelService *tunnel = m_services.sshTunnels;
    const QString token = tunnel ? tunnel->connectionToken() : QString();
    rememberSshSecret(token);
    applyTunnelToOpenWorkspace(localPort, token);
    onRemoteSshLog(tr("SSH tunnel reconnected."));
    emit changed();
}

void RemoteConnection::onSshTunnelReconnectFailed(const QString &code, const QString &message)
{
    if (rotateHostTokenIfNeeded(code))
        return;
    onRemoteSshLog(tr("SSH tunnel reconnect failed: %1").arg(maskSshSecrets(message)));
    SshSessionService *ssh = m_services.sshSessions;
    // Never a silent green button: the connection is told as lost, with a retry.
    if (ssh && ssh->isConnected() && m_recoveryAttempt == 0 && !m_recoveryGaveUp) {
        m_recoveryFailure = maskSshSecrets(message).section(QLatin1Char('\n'), 0, 0).trimmed();
        giveUpHostRecovery();
        return;
    }
    emit changed();
}
