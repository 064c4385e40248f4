#include "ui/workbench/MainWindow.h"

// The connections among the window's own bars and panels.
void MainWindow::bindWorkbench()
{
}
