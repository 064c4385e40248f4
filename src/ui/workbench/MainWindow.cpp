#include "ui/workbench/MainWindow.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Vorlix"));
    resize(1200, 800);
}

void MainWindow::handleOpenUrl(const QString &url)
{
    Q_UNUSED(url);
}
