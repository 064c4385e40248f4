#include "ui/workbench/MainWindow.h"

// The window's connections to the application services.
void MainWindow::bindServices()
{
}
