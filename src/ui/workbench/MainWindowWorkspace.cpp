#include "ui/workbench/MainWindow.h"

void MainWindow::openFolder() {}
void MainWindow::openFolderInNewWindow() {}
void MainWindow::newWindow() {}
void MainWindow::connectToHostInNewWindow() {}
void MainWindow::openRecentFolder(const QString &) {}
void MainWindow::restoreLastWorkspace() {}
void MainWindow::applyStartupLaunch() {}
void MainWindow::setRestoringOverlayVisible(bool, const QString &) {}
