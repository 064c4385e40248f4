#include "ui/workbench/MainWindow.h"

void MainWindow::openRemoteFolder(const QString &)
{
    showSshUnavailable(tr("Open Remote Folder"));
}

void MainWindow::openPortForwardDialog()
{
    showSshUnavailable(tr("Forward a Port"));
}

void MainWindow::detectRemoteListenPorts()
{
    showSshUnavailable(tr("Detect Listen Ports"));
}

QString MainWindow::pickRemoteFolderPath(const QString &)
{
    showSshUnavailable(tr("Open Remote Folder"));
    return QString();
}

void MainWindow::openRemoteFolderFromPicker(const QString &)
{
    pendingRemotePath.clear();
    showSshUnavailable(tr("Open Remote Folder"));
}

void MainWindow::mountRemoteWithSshfs()
{
    showSshUnavailable(tr("Mount with SSHFS"));
}

void MainWindow::openForwardedInBrowser(quint16)
{
    showSshUnavailable(tr("Open in Browser"));
}
