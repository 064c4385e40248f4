// Ending a connection: closing it (the host keeps running for a later connect), killing
// this version's host on the remote machine, and the window closing.

#include "ui/workbench/RemoteConnection.h"

#include "ssh/SshFsMountService.h"
#include "ssh/SshHostKillResult.h"
#include "ssh/SshPortForwardService.h"
#include "ssh/SshRemoteFolderService.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"
#include "ui/workbench/FolderOpener.h"
#include "ui/workbench/PlainMessageBox.h"

#include <QApplication>
#include <QMessageBox>

void RemoteConnection::disconnectSshHost()
{
    // Cancel keeps the connection and the folder as they are.
    if (!m_folders.settleRemoteFolderEditors())
        return;
    closeSshConnection();
}

void RemoteConnection::closeSshConnection()
{
    if (SshFsMountService *mounts = m_services.sshFsMounts)
        mounts->unmountAll();
    endSshConnection();
    onRemoteSshLog(tr("Disconnected. The remote Vorlix host was left running."));
    emit changed();
}

void RemoteConnection::stopForwardsAndFolder()
{
    if (SshPortForwardService *forwards = m_services.sshPortForwards)
        forwards->stopAll();
    if (SshRemoteFolderService *folders = m_services.sshRemoteFolders)
        folders->closeRemote();
}

void RemoteConnection::endSshConnection()
{
    stopForwardsAndFolder();
    if (SshTunnelService *tunnel = m_services.sshTunnels)
        tunnel->closeTunnel();
    if (SshSessionService *ssh = m_services.sshSessions)
        ssh->disconnectFromHost();
    m_hostTokenRotated = false;
    m_recoveryAttempt = 0;
    m_recoveryGaveUp = false;
    // An install, tunnel or open still on its way belongs to the closed connection: its
    // answer is not taken.
    ++m_generation;
    m_connectPending = false;
    if (m_awaitingHostTunnel || m_folders.awaitingRemoteOpen()) {
        m_awaitingHostTunnel = false;
        m_folders.stopAwaitingRemoteOpen();
        hideOverlay();
    }
    if (m_killPending) {
        m_killPending = false;
        QApplication::restoreOverrideCursor();
    }
    m_folders.forgetWantedRemoteFolder();
    // The typed password goes with the connection; tokens stay masked for the run.
    m_typedPassword.clear();
}

void RemoteConnection::windowClosing()
{
    if (SshFsMountService *mounts = m_services.sshFsMounts)
        mounts->unmountAll();
    stopForwardsAndFolder();
}

void RemoteConnection::killRemoteHost()
{
    SshSessionService *ssh = m_services.sshSessions;
    if (!ssh || !ssh->isConnected()) {
        PlainMessageBox::information(&m_window, tr("Kill Remote Host"), tr("Connect to an SSH host first."),
                                     QMessageBox::Ok);
        return;
    }
    if (m_killPending || ssh->isKillingHost() || ssh->isPreparingHost())
        return;
    const QMessageBox::StandardButton answer = PlainMessageBox::question(
        &m_window, tr("Kill Remote Host"),
        tr("Stop the Vorlix host process on %1?\n\nClose Remote Connection leaves the host running so you can "
           "reconnect. Kill Remote Host ends the leftover server on the remote machine.")
            .arg(sshHostLabel()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The question ran an event loop: the connection may have changed meanwhile.
    if (!ssh->isConnected() || ssh->isKillingHost() || ssh->isPreparingHost())
        return;
    // Saved to the host while it still runs; Cancel keeps everything.
    if (!m_folders.settleRemoteFolderEditors())
        return;
    if (!ssh->isConnected() || ssh->isKillingHost() || ssh->isPreparingHost()) {
        m_folders.forgetSettledFolder();
        return;
    }
    m_killPending = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ssh->killRemoteHostAsync();
    emit changed();
}

void RemoteConnection::onHostKillFinished(const SshHostKillResult &result)
{
    if (!m_killPending)
        return;
    m_killPending = false;
    QApplication::restoreOverrideCursor();
    if (!result.ok) {
        const QString text = result.message.isEmpty() ? tr("Unable to stop the remote Vorlix host.")
                                                      : maskSshSecrets(result.message);
        PlainMessageBox::warning(&m_window, tr("Kill Remote Host"), text, QMessageBox::Ok);
        // The folder stays open; a later close asks again.
        m_folders.forgetSettledFolder();
        emit changed();
        return;
    }
    endSshConnection();
    if (result.keptHosts.isEmpty()) {
        onRemoteSshLog(tr("Remote Vorlix host was killed. Leftover versions were removed."));
        emit changed();
        return;
    }
    // Only this desktop's own host is stopped; the others are told of, not touched.
    const QString kept = tr("The Vorlix host of this version was stopped. Vorlix hosts that serve other desktops "
                            "(%1) were left running, with their folders.")
                             .arg(result.keptHosts.join(QStringLiteral(", ")));
    onRemoteSshLog(kept);
    emit changed();
    PlainMessageBox::information(&m_window, tr("Kill Remote Host"), kept, QMessageBox::Ok);
}
