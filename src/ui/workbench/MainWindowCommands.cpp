#include "ui/workbench/MainWindow.h"

void MainWindow::saveCurrentFile() {}
void MainWindow::newTerminal() {}
void MainWindow::focusTerminal() {}
void MainWindow::focusChanges() {}
void MainWindow::focusSearch() {}
void MainWindow::focusProblems() {}
void MainWindow::focusScm() {}
void MainWindow::onActivityChosen(AppSettings::Activity) {}
void MainWindow::onActivityToggledOff(AppSettings::Activity) {}
void MainWindow::newAgent() {}
void MainWindow::focusAgents() {}
void MainWindow::openChat() {}
void MainWindow::openSettings() {}
void MainWindow::openAbout() {}
void MainWindow::openWelcome() {}
