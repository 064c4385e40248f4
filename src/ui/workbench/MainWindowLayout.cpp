#include "ui/workbench/MainWindow.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QShowEvent>

void MainWindow::applyWorkbenchMode(WorkbenchLayout::Mode, bool) {}
void MainWindow::syncWorkbenchMode() {}
void MainWindow::relocateActivityBar(bool) {}
void MainWindow::applyMobileSplitter() {}
void MainWindow::revealEditorOnMobile() {}
bool MainWindow::isMobileWorkbench() const { return false; }
void MainWindow::setPrimarySideVisible(bool) {}
void MainWindow::setAuxiliarySideVisible(bool) {}
void MainWindow::setBottomPanelVisible(bool) {}
void MainWindow::syncPanelToggleUi() {}
void MainWindow::animateSidePanel(QWidget *, QPropertyAnimation *, bool) {}

void MainWindow::persistSplitterSizes() {}
void MainWindow::persistWindowGeometry() {}
void MainWindow::restoreWindowGeometry() {}
void MainWindow::restoreWorkbenchLayout() {}
void MainWindow::schedulePersistSplitterSizes() {}
void MainWindow::minimizeWindow() {}
void MainWindow::toggleMaximizeWindow() {}
void MainWindow::syncWindowChrome() {}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    return QMainWindow::nativeEvent(eventType, message, result);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
}
