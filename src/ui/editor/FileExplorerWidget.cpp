#include "ui/editor/FileExplorerWidget.h"

FileExplorerWidget::FileExplorerWidget(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void FileExplorerWidget::revealPath(const QString &) {}

void FileExplorerWidget::focusTree()
{
    setFocus(Qt::OtherFocusReason);
}

bool FileExplorerWidget::treeHasFocus() const
{
    return false;
}

void FileExplorerWidget::newFile() {}
void FileExplorerWidget::newFolder() {}
void FileExplorerWidget::collapseAllFolders() {}
void FileExplorerWidget::retranslateUi() {}
void FileExplorerWidget::refreshFromWorkspace() {}
