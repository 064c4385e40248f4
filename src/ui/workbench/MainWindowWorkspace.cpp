// Opening folders from the window: the restore overlay, a folder, a recent one or the last
// workspace, the start-up launch and new windows.

#include "ui/workbench/MainWindow.h"

#include "mcp/McpManager.h"
#include "settings/AppSettings.h"
#include "ui/editor/EditorArea.h"
#include "ui/workbench/FolderOpener.h"
#include "ui/workbench/PlainMessageBox.h"
#include "ui/workbench/WindowLaunch.h"
#include "workspace/WorkspaceService.h"

#include <QLabel>
#include <QTimer>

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

void MainWindow::openFolder()
{
    folderOpener->openFolder();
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

void MainWindow::openRecentFolder(const QString &entry)
{
    folderOpener->openRecentFolder(entry);
}

void MainWindow::restoreLastWorkspace()
{
    folderOpener->restoreLastWorkspace();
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
    folderOpener->openFolderInNewWindow();
}

// A new window is a process of its own; its options travel as arguments, never as a
// shell line.
void MainWindow::spawnSecondaryWindow(const WindowLaunch &launch)
{
    QString error;
    if (!WindowLaunch::startDetached(launch, &error))
        PlainMessageBox::warning(this, tr("New Window"), error, QMessageBox::Ok);
}
