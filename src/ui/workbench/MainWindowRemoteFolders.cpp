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
