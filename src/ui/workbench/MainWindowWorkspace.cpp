#include "ui/workbench/MainWindow.h"

#include "ui/workbench/WindowLaunch.h"
#include "core/AppLog.h"
#include "mcp/McpManager.h"
#include "settings/AppSettings.h"
#include "ssh/SshConfig.h"
#include "ssh/SshCredentialStore.h"
#include "ssh/SshRemoteFolderService.h"
#include "ssh/SshSessionService.h"
#include "ui/editor/EditorArea.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>

namespace {

constexpr int kExtraFoldersDelayMs = 400;

bool sshConnecting(SshSessionService *ssh)
{
    return ssh && ssh->isConnecting();
}

} // namespace

void MainWindow::setRestoringOverlayVisible(bool visible, const QString &message)
{
    if (!restoreOverlay)
        return;
    if (!visible) {
        restoreOverlay->hide();
        return;
    }
    restoreLabel->setText(message.isEmpty() ? tr("Loading…") : message);
    restoreOverlay->setGeometry(0, 0, centralRoot->width(), centralRoot->height());
    restoreOverlay->show();
    restoreOverlay->raise();
}

QString MainWindow::pickLocalFolder()
{
    WorkspaceService *workspace = m_services.workspaceService;
    // With no folder open the picker starts at home, never in the folder the program was
    // started from.
    const QString start = workspace && workspace->isOpen() ? workspace->root() : QDir::homePath();
    return QFileDialog::getExistingDirectory(this, tr("Open Folder"), start,
                                             QFileDialog::ShowDirsOnly
                                                 | QFileDialog::DontResolveSymlinks);
}

void MainWindow::openFolder()
{
    if (m_services.preferRemoteFolderUi()) {
        openRemoteFolder(QString());
        return;
    }
    const QString path = pickLocalFolder();
    if (path.isEmpty())
        return;
    queueOpenStep(path);
}

// The overlay is painted before the open, which blocks the GUI thread until it is done.
void MainWindow::queueOpenStep(const QString &path)
{
    setRestoringOverlayVisible(true, tr("Opening folder…"));
    QTimer::singleShot(0, this, [this, path] { runOpenStep(path); });
}

void MainWindow::runOpenStep(const QString &path)
{
    WorkspaceService *workspace = m_services.workspaceService;
    if (!workspace) {
        setRestoringOverlayVisible(false);
        return;
    }
    const WorkspaceOpenResult result = workspace->open(path);
    if (result.ok) {
        applyOpenedWorkspace(result);
        QTimer::singleShot(0, this, [this] { setRestoringOverlayVisible(false); });
        return;
    }
    setRestoringOverlayVisible(false);
    PlainMessageBox::warning(this, tr("Open Folder"), result.errorMessage, QMessageBox::Ok);
}

void MainWindow::openLaunchFile(const QString &path)
{
    WorkspaceService *workspace = m_services.workspaceService;
    // The folder failed to open and said so; the file is not opened outside a workspace.
    if (!workspace || !workspace->isOpen() || !editorArea)
        return;
    editorArea->openFile(path);
    revealEditorOnMobile();
    updateStatusMessage();
}

void MainWindow::applyOpenedWorkspace(const WorkspaceOpenResult &result)
{
    showActivity(AppSettings::Explorer, true, true);
    AppSettings *settings = m_services.settings;
    const QString key = result.uri.isEmpty() ? result.root : result.uri;
    if (settings) {
        settings->addRecentWorkspace(key);
        const QStringList extra = settings->extraFoldersForWorkspace(result.root);
        if (!extra.isEmpty()) {
            QTimer::singleShot(kExtraFoldersDelayMs, this, [this, extra] {
                if (WorkspaceService *workspace = m_services.workspaceService)
                    workspace->replaceExtraFolders(extra);
            });
        }
    }
    AppLog::info(tr("Workspace opened: %1").arg(key));
    updateStatusMessage();
}

void MainWindow::openRecentFolder(const QString &entry)
{
    const QString trimmed = entry.trimmed();
    if (trimmed.isEmpty())
        return;
    const WorkspaceHandle handle = WorkspaceHandle::parse(trimmed);
    const bool remote = handle.isSsh() || trimmed.startsWith(QLatin1String("ssh+"));
    SshSessionService *ssh = m_services.sshSessions;

    if (remote) {
        // A folder of another host is never opened on the connected one.
        if (ssh && ssh->isConnected() && !connectedToSshHost(ssh->resolveTarget(handle.authority))
            && !leaveConnectedHostFor(ssh->resolveTarget(handle.authority), handle.authority))
            return;
        if (ssh && ssh->isConnected()) {
            openRemoteFolder(entry);
            return;
        }
        // A second connect would take over the pending one's target and folder.
        if (sshConnectPending || (ssh && ssh->isConnecting())) {
            PlainMessageBox::information(this, tr("Connect to Host"),
                                         tr("A connection is already in progress."),
                                         QMessageBox::Ok);
            return;
        }
        pendingRemotePath = handle.path;
        const SshHostConfig target = ssh ? ssh->resolveTarget(handle.authority) : SshHostConfig();
        pendingRemoteAuthority = SshConfig::connectAuthority(target);
        if (ssh && SshCredentialStore::hasPassword(target) && !ssh->sshBinary().isEmpty()) {
            bool acceptNewHostKeys = false;
            if (!confirmUnknownHost(target, &acceptNewHostKeys)) {
                pendingRemotePath.clear();
                return;
            }
            if (AppSettings *settings = m_services.settings)
                settings->setLastSshTarget(handle.authority);
            beginSshConnect(target, acceptNewHostKeys, handle.path);
            return;
        }
        openRemoteFolder(entry);
        return;
    }

    SshRemoteFolderService *folders = m_services.sshRemoteFolders;
    if (folders && folders->isRemoteOpen()) {
        if (!settleRemoteFolderEditors())
            return;
        folders->closeRemote();
        if (ssh)
            ssh->disconnectFromHost();
    }
    queueOpenStep(entry);
}

void MainWindow::restoreLastWorkspace()
{
    WorkspaceService *workspace = m_services.workspaceService;
    if ((workspace && workspace->isOpen()) || sshConnectPending || sshConnecting(m_services.sshSessions))
        return;
    AppSettings *settings = m_services.settings;
    const QStringList recent = settings ? settings->recentWorkspaces() : QStringList();
    if (recent.isEmpty())
        return;
    const WorkspaceHandle handle = WorkspaceHandle::parse(recent.first());
    if (!handle.isValid())
        return;

    if (handle.isLocal()) {
        if (QFileInfo(handle.path).isDir())
            openRecentFolder(handle.uri());
        else
            onRemoteSshLog(tr("Last folder is no longer on this computer: %1").arg(handle.path));
        return;
    }

    SshSessionService *ssh = m_services.sshSessions;
    if (!ssh)
        return;
    restoringLastRemote = true;
    const SshHostConfig target = ssh->resolveTarget(handle.authority);
    const bool namesHost = !target.alias.trimmed().isEmpty() || !target.hostName.trimmed().isEmpty();
    if (!namesHost || !SshCredentialStore::hasPassword(target) || ssh->sshBinary().isEmpty()) {
        restoringLastRemote = false;
        return;
    }
    bool acceptNewHostKeys = false;
    if (!confirmUnknownHost(target, &acceptNewHostKeys)) {
        restoringLastRemote = false;
        return;
    }
    onRemoteSshLog(tr("Reopening last remote folder on %1…").arg(handle.authority));
    beginSshConnect(target, acceptNewHostKeys, handle.path);
}

void MainWindow::applyStartupLaunch()
{
    setRestoringOverlayVisible(true, tr("Restoring workspace…"));
    const WindowLaunch launch = m_services.launch;
    AppSettings *settings = m_services.settings;
    if (!launch.openFolder.trimmed().isEmpty()) {
        openRecentFolder(launch.openFolder);
        // Queued after the folder's open step, so the file opens in the workspace it is in.
        if (!launch.openFile.isEmpty())
            QTimer::singleShot(0, this, [this, file = launch.openFile] { openLaunchFile(file); });
    } else if (launch.connectHost) {
        connectToHost();
    } else if (!launch.skipRestoreLastWorkspace()
               && !(settings
                    && settings->stringPref(QStringLiteral("window_restoration"))
                           == QLatin1String("empty"))) {
        restoreLastWorkspace();
    }
    if (editorArea)
        editorArea->restoreOpenAgentTabs();
    if (McpManager *mcp = m_services.mcpManager)
        mcp->ensureLoaded();
    QTimer::singleShot(0, this, [this] {
        setRestoringOverlayVisible(false);
        maybeShowSignInPrompt();
    });
}

void MainWindow::newWindow()
{
    WindowLaunch launch;
    launch.newWindow = true;
    spawnSecondaryWindow(launch);
}

void MainWindow::connectToHostInNewWindow()
{
    WindowLaunch launch;
    launch.newWindow = true;
    launch.connectHost = true;
    spawnSecondaryWindow(launch);
}

void MainWindow::openFolderInNewWindow()
{
    WindowLaunch launch;
    launch.newWindow = true;
    if (m_services.preferRemoteFolderUi()) {
        QString path = pickRemoteFolderPath(QString());
        if (path.isEmpty())
            return;
        SshSessionService *ssh = m_services.sshSessions;
        const WorkspaceHandle handle
            = ssh ? SshRemoteFolderService::buildHandle(ssh->currentHost(), path) : WorkspaceHandle();
        if (!handle.isValid()) {
            PlainMessageBox::warning(this, tr("Open Folder"),
                                     tr("Could not build a remote workspace URI for %1.").arg(path),
                                     QMessageBox::Ok);
            return;
        }
        launch.openFolder = handle.uri();
    } else {
        const QString folder = pickLocalFolder();
        if (folder.isEmpty())
            return;
        launch.openFolder = folder;
    }
    spawnSecondaryWindow(launch);
}

// A new window is a process of its own; its options travel as arguments, never as a
// shell line.
void MainWindow::spawnSecondaryWindow(const WindowLaunch &launch)
{
    QString error;
    if (!WindowLaunch::startDetached(launch, &error))
        PlainMessageBox::warning(this, tr("New Window"), error, QMessageBox::Ok);
}
