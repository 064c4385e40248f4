#include "ui/workbench/MainWindow.h"

void MainWindow::handleOpenUrl(const QString &url)
{
    Q_UNUSED(url);
}

void MainWindow::refreshProductBanner() {}
void MainWindow::openProductAction(const QString &, const QString &) {}
