// The remote commands beside the connection: the remote folder picker, port forwards, the
// host's listen ports and sshfs mounts; their late answers are dropped once the connection changed.

#include "ui/workbench/MainWindow.h"

#include "ssh/SshCommand.h"
#include "ssh/SshFsMountService.h"
#include "ssh/SshPortForwardService.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"
#include "ui/ssh/DetectPortsDialog.h"
#include "ui/ssh/PortForwardDialog.h"
#include "ui/workbench/FolderOpener.h"
#include "ui/workbench/RemoteConnection.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QUrl>

namespace {

// A missing service counts as not connected, so callers need no null test of their own before
// asking.
bool sshConnected(SshSessionService *ssh)
{
    return ssh && ssh->isConnected();
}

// The host's Local API port, which no user forward may take.
quint16 reservedApiPort(SshTunnelService *tunnel)
{
    // Port 0 stands for no reserved port when there is no tunnel service.
    return tunnel ? tunnel->remotePort() : 0;
}

} // namespace

// The status menu passes an empty prefill.
void MainWindow::openRemoteFolder(const QString &uriPrefill)
{
    folderOpener->openRemoteFolder(uriPrefill);
}

// Asks for the mode and ports in a modal dialog and hands them to startPortForward. The forward's
// outcome comes later, through reportPortForward.
void MainWindow::openPortForwardDialog()
{
    if (!sshConnected(m_services.sshSessions)) {
        PlainMessageBox::information(this, tr("Forward a Port"), tr("Connect to an SSH host first."));
        return;
    }
    PortForwardDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const SshCommand::ForwardMode mode = dialog.mode();
    // A remote forward leads from the host back to a port on this machine, so it needs a real
    // local port. The other modes pass a local port of 0 on as it is. The dialog has closed by
    // now, so after the warning the user has to open it again.
    if (mode == SshCommand::ForwardMode::Remote && dialog.localPort() == 0) {
        PlainMessageBox::warning(this, tr("Forward a Port"), tr("Remote forward requires a local target port."));
        return;
    }
    startPortForward(mode, dialog.remotePort(), dialog.localPort(), false);
}

// The common path for forwards asked for in the dialog and those picked from the detected ports.
// It returns before the forward is up, and does nothing when either service is missing.
void MainWindow::startPortForward(SshCommand::ForwardMode mode, quint16 remotePort, quint16 localPort,
                                  bool autoDetected)
{
    SshSessionService *ssh = m_services.sshSessions;
    SshPortForwardService *forwards = m_services.sshPortForwards;
    if (!ssh || !forwards)
        return;
    // A SOCKS proxy has no single remote port to name, hence its own line.
    if (mode == SshCommand::ForwardMode::Dynamic)
        onRemoteSshLog(tr("Starting a SOCKS proxy…"));
    else
        onRemoteSshLog(tr("Starting the port forward for :%1…").arg(remotePort));
    // The forward's ssh comes up without the window waiting; an answer that comes after the
    // connection ended is not shown.
    const quint64 generation = remoteConnection->generation();
    forwards->startAsync(ssh->currentHost(), mode, remotePort, localPort, ssh->acceptNewHostKey(), QString(),
                         autoDetected, reservedApiPort(m_services.sshTunnels), this,
                         [this, mode, generation](const SshPortForwardResult &result) {
                             // The generation captured at the start is compared with the current
                             // one. If the forward started at generation 4 and the connection has
                             // since moved to 5, the result is dropped, with no log line and no
                             // message box for a failure.
                             if (generation == remoteConnection->generation())
                                 reportPortForward(mode, result);
                         });
}

// A failure is shown in a message box and goes no further. A success refreshes the status line,
// then logs one line worded for the mode. The ports come from the result and not from the request,
// where the local port may have been 0.
void MainWindow::reportPortForward(SshCommand::ForwardMode mode, const SshPortForwardResult &result)
{
    if (!result.ok) {
        PlainMessageBox::warning(this, tr("Forward a Port"), result.message);
        return;
    }
    updateStatusMessage();
    const quint16 remote = result.forward.remotePort;
    const quint16 local = result.forward.localPort;
    switch (mode) {
    case SshCommand::ForwardMode::Local:
        // With local port 0 there is no address to print, so the line is left out.
        if (local != 0)
            onRemoteSshLog(tr("Forwarded remote :%1 → http://127.0.0.1:%2").arg(remote).arg(local));
        break;
    case SshCommand::ForwardMode::Remote:
        onRemoteSshLog(tr("Remote forward host :%1 → laptop :%2").arg(remote).arg(local));
        break;
    case SshCommand::ForwardMode::Dynamic:
        onRemoteSshLog(tr("SOCKS proxy on 127.0.0.1:%1").arg(local));
        break;
    }
}

// The short form for a local forward, as used for detected ports.
void MainWindow::startPortForward(quint16 remotePort, quint16 localPort, bool autoDetected)
{
    startPortForward(SshCommand::ForwardMode::Local, remotePort, localPort, autoDetected);
}

// Asks the host for its listen ports in the background and leaves the answer to
// offerDetectedPorts. detectingPorts is set from the start of the listing until its answer, so one
// listing runs at a time in this window.
void MainWindow::detectRemoteListenPorts()
{
    SshSessionService *ssh = m_services.sshSessions;
    SshPortForwardService *forwards = m_services.sshPortForwards;
    if (!ssh || !ssh->isConnected() || !forwards) {
        PlainMessageBox::information(this, tr("Detect Listen Ports"), tr("Connect to an SSH host first."));
        return;
    }
    if (detectingPorts)
        return;
    // The listing runs over ssh on the pool; the busy cursor shows until it answers.
    detectingPorts = true;
    // Override cursors form a stack: each one set needs exactly one restore. The detectingPorts
    // test above keeps a second click from adding another, and the callback takes this one off.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    onRemoteSshLog(tr("Listing the host's listen ports…"));
    const quint64 generation = remoteConnection->generation();
    forwards->detectRemotePortsAsync(ssh->currentHost(), ssh->acceptNewHostKey(), reservedApiPort(m_services.sshTunnels), this,
                                     [this, generation](const QList<quint16> &ports, const QString &error) {
                                         // The flag and the cursor are reset before the generation
                                         // is compared. An answer dropped because the connection
                                         // changed must still give the cursor back and let the
                                         // next listing start.
                                         detectingPorts = false;
                                         QGuiApplication::restoreOverrideCursor();
                                         if (generation == remoteConnection->generation())
                                             offerDetectedPorts(ports, error);
                                     });
}

// An empty list means either a failed listing or a host with nothing to offer; the error text,
// when it is not blank, tells them apart. When there are ports, the error is not shown.
void MainWindow::offerDetectedPorts(const QList<quint16> &ports, const QString &error)
{
    if (ports.isEmpty()) {
        PlainMessageBox::information(
            this, tr("Detect Listen Ports"),
            error.trimmed().isEmpty() ? tr("No forwardable listen ports were found on the remote host.") : error);
        return;
    }
    DetectPortsDialog dialog(ports, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Each picked port starts its own forward, with local port 0 and marked as detected. The
    // starts do not wait for each other and report one by one, so three picks can end in two log
    // lines and one warning.
    for (const quint16 port : dialog.selectedPorts())
        startPortForward(port, 0, true);
}

// Opens plain HTTP on the loopback address, which is where a local forward listens. Port 0 is no
// address and is ignored.
void MainWindow::openForwardedInBrowser(quint16 localPort)
{
    if (localPort == 0)
        return;
    QDesktopServices::openUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(localPort)));
}

// Checks the connection first, then the sshfs program, and only then asks for a folder, so nobody
// picks a mount point for a mount that could not start.
void MainWindow::mountRemoteWithSshfs()
{
    SshSessionService *ssh = m_services.sshSessions;
    SshFsMountService *mounts = m_services.sshFsMounts;
    if (!ssh || !ssh->isConnected() || !mounts) {
        PlainMessageBox::information(this, tr("Mount with SSHFS"), tr("Connect to an SSH host first."));
        return;
    }
    if (!SshFsMountService::isAvailable()) {
        PlainMessageBox::information(
            this, tr("Mount with SSHFS"),
            tr("SSHFS was not found. Install sshfs or set VORLIX_SSHFS_BINARY.\n\nThe Vorlix remote workbench "
               "does not require SSHFS — explorer, terminal, and Git still run through the host Local API."));
        return;
    }
    // The fallback when the open workspace gives no remote path. An open SSH workspace at /srv/app
    // mounts /srv/app instead; a local workspace, or none, leaves /home.
    QString remotePath = QStringLiteral("/home");
    if (WorkspaceService *workspace = m_services.workspaceService; workspace && workspace->isOpen()) {
        const WorkspaceHandle handle = workspace->handle();
        if (handle.isSsh() && !handle.path.isEmpty())
            remotePath = handle.path;
    }
    // Only where the folder dialog starts. The user may choose another directory, and an empty
    // answer means the dialog was cancelled.
    const QString start = QDir(QDir::homePath()).filePath(QStringLiteral("mnt"));
    const QString mountPoint = QFileDialog::getExistingDirectory(
        this, tr("Choose mount point"), start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (mountPoint.isEmpty())
        return;
    // sshfs starts without the window waiting; its answer after the connection ended is not shown.
    onRemoteSshLog(tr("Mounting %1 with SSHFS…").arg(remotePath));
    const quint64 generation = remoteConnection->generation();
    mounts->mountAsync(ssh->currentHost(), remotePath, mountPoint, ssh->acceptNewHostKey(), this,
                       [this, generation](const SshFsMountResult &result) {
                           // This test comes before the one for success, so a late failure is
                           // dropped as quietly as a late success.
                           if (generation != remoteConnection->generation())
                               return;
                           if (!result.ok) {
                               PlainMessageBox::warning(this, tr("Mount with SSHFS"), result.message);
                               return;
                           }
                           onRemoteSshLog(tr("SSHFS mounted %1 at %2 (optional side mount; workbench still uses host API)")
                                              .arg(result.mount.remotePath, result.mount.mountPoint));
                       });
}
