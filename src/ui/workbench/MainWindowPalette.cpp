#include "ui/workbench/MainWindow.h"

void MainWindow::openCommandPalette() {}
