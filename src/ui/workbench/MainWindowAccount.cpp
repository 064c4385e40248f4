#include "ui/workbench/MainWindow.h"

void MainWindow::onAuthStateChanged(bool) {}
void MainWindow::onAuthBusyChanged(bool) {}
void MainWindow::onAuthError(const QString &) {}
void MainWindow::onAuthSucceeded() {}
void MainWindow::openLogin() {}
void MainWindow::openRegister() {}
void MainWindow::logout() {}
void MainWindow::maybeShowSignInPrompt() {}
void MainWindow::hideSignInPrompt() {}
void MainWindow::skipSignInPrompt() {}
void MainWindow::ensureAuthDialog() {}
