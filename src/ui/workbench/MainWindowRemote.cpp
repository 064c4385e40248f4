#include "ui/workbench/MainWindow.h"

#include "app/VorlixApp.h"
#include "ssh/SshSessionService.h"

#include <QMessageBox>
#include <QStyle>
#include <QToolButton>

// SSH connections come with the SSH services; until then the window is always local and
// the remote commands say that they cannot run.
void MainWindow::showSshUnavailable(const QString &command)
{
    QMessageBox::information(this, command, tr("SSH connections are not available yet."));
}

void MainWindow::updateRemoteStatusButton()
{
    if (!remoteStatusButton)
        return;
    remoteStatusButton->setText(tr("Local"));
    remoteStatusButton->setToolTip(tr("This window is using the local machine. Click to connect to an SSH host."));
    if (remoteStatusButton->property("sshState").toString() != QLatin1String("local")) {
        remoteStatusButton->setProperty("sshState", QStringLiteral("local"));
        remoteStatusButton->style()->unpolish(remoteStatusButton);
        remoteStatusButton->style()->polish(remoteStatusButton);
    }
}

void MainWindow::connectToHost()
{
    showSshUnavailable(tr("Connect to Host"));
}

// Nothing can connect yet, so no host key is ever taken.
bool MainWindow::confirmUnknownHost(const SshHostConfig &, bool *acceptNewHostKeys)
{
    if (acceptNewHostKeys)
        *acceptNewHostKeys = false;
    return false;
}

void MainWindow::beginSshConnect(const SshHostConfig &, bool, const QString &)
{
    pendingRemotePath.clear();
    showSshUnavailable(tr("Connect to Host"));
}

QString MainWindow::sshHostLabel() const
{
    VorlixApp *app = VorlixApp::instance();
    SshSessionService *ssh = app ? app->sshSessions() : nullptr;
    const SshHostConfig host = ssh ? ssh->currentHost() : SshHostConfig();
    if (!host.alias.trimmed().isEmpty())
        return host.alias.trimmed();
    if (!host.user.trimmed().isEmpty() && !host.hostName.trimmed().isEmpty())
        return host.user.trimmed() + QLatin1Char('@') + host.hostName.trimmed();
    return sshTargetLabel.isEmpty() ? host.hostName : sshTargetLabel;
}

void MainWindow::onSshConnectFinished(const SshExecResult &) {}
void MainWindow::onHostPrepareFinished(const SshHostInstallResult &) {}
void MainWindow::onTunnelOpenedForHost(const SshTunnelHandshake &) {}
void MainWindow::onRemoteFolderOpened(const WorkspaceOpenResult &) {}
void MainWindow::onSshTunnelDropped() {}
void MainWindow::onSshTunnelReconnecting(int) {}
void MainWindow::onSshTunnelReconnected(quint16) {}
void MainWindow::onSshTunnelReconnectFailed(const QString &, const QString &) {}
void MainWindow::onRemoteSshLog(const QString &) {}
void MainWindow::disconnectSshHost() {}

void MainWindow::killRemoteHost()
{
    showSshUnavailable(tr("Kill Remote Host"));
}

void MainWindow::onHostKillFinished(const SshHostKillResult &) {}

void MainWindow::showRemoteStatusMenu()
{
    showSshUnavailable(tr("Connect to Host"));
}
