// The explorer's file operations. Not built yet: each command does nothing, so the name bar
// never opens and the tree takes no drops.

#include "ui/editor/FileExplorerWidget.h"

#include "app/VorlixApp.h"
#include "workspace/FileOperationsService.h"

#include <QMessageBox>

// Null when there is no application object, so a caller must check the result before using it.
FileOperationsService *FileExplorerWidget::ops() const
{
    VorlixApp *app = VorlixApp::instance();
    return app ? app->fileOperations() : nullptr;
}

void FileExplorerWidget::runFileOp(const QString &, FileOpWork, FileOpCompletion) {}

// The static warning box is modal: this returns after the user has closed it.
void FileExplorerWidget::showOpError(const QString &title, const QString &message)
{
    QMessageBox::warning(this, title, message, QMessageBox::Ok);
}

void FileExplorerWidget::beginCreate(CreateKind) {}

void FileExplorerWidget::commitCreate() {}

// Hides the bar for reuse and forgets its target folder. It does no harm when the bar is already
// closed, so a workspace change and the layout switch call it without asking.
void FileExplorerWidget::cancelCreate()
{
    m_createBar->hide();
    m_createDirectory.clear();
}

void FileExplorerWidget::renameCurrent() {}

void FileExplorerWidget::deleteSelected(bool) {}

void FileExplorerWidget::duplicateSelected() {}

// This answer goes back through the tree's dropHandler, set in buildUi.
bool FileExplorerWidget::dropOnTree(QDropEvent *)
{
    return false;
}

void FileExplorerWidget::handleDrop(const QList<QString> &, const QString &, bool) {}

void FileExplorerWidget::openExternally(const QString &) {}

void FileExplorerWidget::revealInOs(const QString &) {}

void FileExplorerWidget::addSelectedToGitignore() {}
