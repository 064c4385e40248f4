// The explorer's file operations: every change goes through the file-operation service with
// the origin "ui". A local workspace runs them inline; a remote one runs them on the pool.

#include "ui/editor/FileExplorerWidget.h"

#include "core/AsyncWork.h"
#include "git/GitService.h"
#include "ui/editor/ExplorerFileModel.h"
#include "ui/editor/ExplorerFilterProxy.h"
#include "ui/editor/ExplorerTreeView.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/FileOperationsService.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDesktopServices>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

namespace {

const QString kOrigin = QStringLiteral("ui");

} // namespace

FileOperationsService *FileExplorerWidget::ops() const
{
    return m_services.fileOperations;
}

// A local operation has finished when this returns; a remote one may still be running. Callers
// therefore put follow-up steps into the completion and not after the call. The work may run off
// the GUI thread, so it must not touch widgets and should capture its paths by value.
void FileExplorerWidget::runFileOp(const QString &title, FileOpWork work,
                                   FileOpCompletion completion)
{
    if (!work)
        return;
    // Exactly one of two things follows a result: a failure shows its message under the given
    // title, a success runs the completion if there is one. A completion can thus rely on
    // result.ok.
    auto done = [this, title, completion](const FileOpResult &result) {
        if (!result.ok)
            showOpError(title, result.errorMessage);
        else if (completion)
            completion(result);
    };
    if (workspaceIsRemote()) {
        AsyncWork::runHostRequest(this, std::move(work), std::move(done));
        return;
    }
    done(work());
}

void FileExplorerWidget::showOpError(const QString &title, const QString &message)
{
    PlainMessageBox::warning(this, title, message, QMessageBox::Ok);
}

void FileExplorerWidget::beginCreate(CreateKind kind)
{
    if (workspaceRoot().isEmpty())
        return;
    // This clears m_createDirectory, so it must come before the new directory is stored below.
    cancelCreate();
    // An active name filter could hide the target folder's row, which is looked up and expanded at
    // the end, and later the new item too.
    m_filter->clear();
    m_createKind = kind;
    // The directory is fixed now and commitCreate() uses it as stored, so selecting another row
    // while typing a name does not redirect the new item.
    m_createDirectory = targetDirectory();
    const QString name = fileBackendName(m_createDirectory);
    // A directory path without a last name component is shown in full, so the prompt never ends in
    // a blank.
    const QString shown = name.isEmpty() ? m_createDirectory : name;
    if (kind == CreateKind::Folder) {
        m_createPrompt->setText(tr("New folder in %1").arg(shown));
        m_createEdit->setText(tr("New Folder"));
    } else {
        m_createPrompt->setText(tr("New file in %1").arg(shown));
        m_createEdit->setText(QStringLiteral("untitled"));
    }
    m_createBar->show();
    m_createEdit->setFocus(Qt::OtherFocusReason);
    // The suggested name is selected so that typing replaces it at once.
    m_createEdit->selectAll();
    const QModelIndex index = viewIndexForPath(m_createDirectory);
    if (index.isValid())
        m_tree->expand(index);
}

// Creates the item named in the bar inside the directory stored by beginCreate(). The bar closes
// only in the success completion, so after a refused name or a failed operation the text is still
// there to correct.
void FileExplorerWidget::commitCreate()
{
    const QString name = m_createEdit->text().trimmed();
    // The name is a single path component: " notes.txt " is trimmed and accepted, while "a/b" and
    // "a\b" are refused, since they would point into another folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        showOpError(tr("New File"), tr("Enter a valid name without path separators."));
        return;
    }
    FileOperationsService *service = ops();
    if (!service || m_createDirectory.isEmpty())
        return;
    const QString target = fileBackendJoin(m_createDirectory, name);
    // Kind and target are copied into the lambdas because a remote result arrives later, when the
    // members may already describe another creation.
    const bool folder = m_createKind == CreateKind::Folder;
    QPointer<FileOperationsService> guard(service);
    runFileOp(folder ? tr("New Folder") : tr("New File"),
              [guard, target, folder]() -> FileOpResult {
                  if (!guard)
                      return FileOpResult();
                  return folder ? guard->createDirectory(target, kOrigin)
                                : guard->createFile(target, kOrigin);
              },
              [this, folder](const FileOpResult &result) {
                  // The paths used here come from the result, so clearing m_createDirectory first
                  // does no harm. A new file is also opened, a new folder only selected.
                  cancelCreate();
                  selectAndReveal(result.absolutePath);
                  if (!folder)
                      emit fileActivated(result.absolutePath);
              });
}

// Also the normal way to close the bar after a success. An empty m_createDirectory means that no
// creation is under way, and commitCreate() then creates nothing.
void FileExplorerWidget::cancelCreate()
{
    m_createBar->hide();
    m_createDirectory.clear();
}

// Only opens the inline editor on the current row. The rename itself happens in
// ExplorerFileModel::setData() when the editor commits its text.
void FileExplorerWidget::renameCurrent()
{
    const QModelIndex index = m_tree->currentIndex();
    if (!index.isValid())
        return;
    if (filePathsEqual(pathForIndex(index), workspaceRoot()))
        return;
    m_tree->edit(index);
}

// Receives the text from the inline editor. It calls the service directly and not through
// runFileOp(), because the outcome has to be known for the return value. False means that nothing
// was renamed.
bool ExplorerFileModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !fileOps || !index.isValid())
        return false;
    const QString name = value.toString().trimmed();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // An unchanged name counts as success without a call to the service.
    if (name == fileName(index))
        return true;
    const QString oldPath = filePath(index);
    // Only the last component changes: /w/src/a.cpp renamed to b.cpp becomes /w/src/b.cpp. The
    // separator check above keeps the item in its folder.
    const QString newPath = fileBackendJoin(fileBackendParent(oldPath), name);
    return fileOps->renamePath(oldPath, newPath, kOrigin).ok;
}

void FileExplorerWidget::deleteSelected(bool permanent)
{
    // The list is taken before the question is asked, so exactly the items the user confirmed are
    // passed on, whatever happens to the selection meanwhile.
    const QStringList paths = selectedPaths();
    if (paths.isEmpty())
        return;
    FileOperationsService *service = ops();
    if (!service)
        return;
    const QString title = permanent ? tr("Delete Permanently") : tr("Delete");
    QString text;
    if (paths.size() == 1) {
        const QString name = fileBackendName(paths.first());
        text = permanent ? tr("Permanently delete \u201C%1\u201D? This cannot be undone.").arg(name)
                         : tr("Move \u201C%1\u201D to the Recycle Bin?").arg(name);
    } else {
        text = permanent ? tr("Permanently delete %1 items? This cannot be undone.").arg(paths.size())
                         : tr("Move %1 items to the Recycle Bin?").arg(paths.size());
    }
    // One question covers the whole selection. No is the default button, and closing the box with
    // anything but Yes deletes nothing.
    if (PlainMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QPointer<FileOperationsService> guard(service);
    for (const QString &path : paths) {
        // Each path is an operation of its own, so one failure shows its error and the remaining
        // paths are still tried.
        runFileOp(tr("Delete"), [guard, path, permanent]() -> FileOpResult {
            return guard ? guard->removePath(path, permanent, kOrigin) : FileOpResult();
        });
    }
}

void FileExplorerWidget::duplicateSelected()
{
    FileOperationsService *service = ops();
    if (!service)
        return;
    QPointer<FileOperationsService> guard(service);
    // The loop runs over a list made once at the start, so the selection changes made by the
    // completion do not affect which items are duplicated.
    for (const QString &path : selectedPaths()) {
        runFileOp(
            tr("Duplicate"),
            [guard, path]() -> FileOpResult {
                return guard ? guard->duplicate(path, kOrigin) : FileOpResult();
            },
            [this](const FileOpResult &result) { selectAndReveal(result.destAbsolutePath); });
    }
}

// Returns false only when the drop carries no URLs, which leaves the event to the caller. A
// refused drop returns true, because it has been dealt with by the message.
bool FileExplorerWidget::dropOnTree(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (!data || !data->hasUrls())
        return false;
    // In a remote workspace only rows of this tree may be dropped: every local path begins
    // with "/", so a desktop file would be taken for the host's file at that path.
    if (workspaceIsRemote() && event->source() != m_tree) {
        showOpError(tr("Drop"),
                    tr("Cannot drop local files into a remote folder. Copy on the host instead."));
        event->ignore();
        return true;
    }
    const QModelIndex index = m_tree->indexAt(event->position().toPoint());
    // A drop on the empty area goes to the workspace root, and a drop on a file goes to the folder
    // that holds it.
    QString target = index.isValid() ? pathForIndex(index) : workspaceRoot();
    if (!target.isEmpty() && !m_model->isDirPath(target))
        target = fileBackendParent(target);
    QList<QString> sources;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            sources.append(url.toLocalFile());
    }
    // Any one of the three signs makes it a copy: the Ctrl key, the proposed action or the current
    // drop action. Otherwise the items are moved.
    const bool copy = (event->modifiers() & Qt::ControlModifier)
                      || event->proposedAction() == Qt::CopyAction
                      || event->dropAction() == Qt::CopyAction;
    handleDrop(sources, target, copy);
    event->acceptProposedAction();
    return true;
}

// Shared by dropOnTree() and by pasteIntoTarget() for files from the system clipboard. No
// completion is passed, so the results are not selected in the tree.
void FileExplorerWidget::handleDrop(const QList<QString> &sources, const QString &targetDirectory,
                                    bool copy)
{
    FileOperationsService *service = ops();
    if (!service || targetDirectory.isEmpty() || sources.isEmpty())
        return;
    const bool remote = workspaceIsRemote();
    QPointer<FileOperationsService> guard(service);
    for (const QString &source : sources) {
        if (source.isEmpty())
            continue;
        // Host paths start with "/", so a source such as C:/x/a.txt that exists on this machine is
        // a local file. It ends the whole loop, but operations begun for earlier sources are not
        // undone.
        if (remote && QFileInfo::exists(source) && !source.startsWith(QLatin1Char('/'))) {
            showOpError(tr("Drop"),
                        tr("Cannot drop local files into a remote folder. Copy on the host instead."));
            return;
        }
        const QString destination = fileBackendJoin(targetDirectory, fileBackendName(source));
        // Dropping an item where it already lies would move it onto itself, so it is skipped; a
        // copy goes ahead.
        if (!copy && filePathsEqual(destination, source))
            continue;
        runFileOp(copy ? tr("Copy") : tr("Move"),
                  [guard, source, destination, copy]() -> FileOpResult {
                      if (!guard)
                          return FileOpResult();
                      return copy ? guard->copyPath(source, destination,
                                                    FileOperationsService::Unique, kOrigin)
                                  : guard->movePath(source, destination,
                                                    FileOperationsService::Unique, kOrigin);
                  });
    }
}

// The desktop can open only files of this machine. In a remote workspace the path belongs to the
// host, so nothing is opened.
void FileExplorerWidget::openExternally(const QString &path)
{
    if (path.isEmpty() || workspaceIsRemote())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void FileExplorerWidget::revealInOs(const QString &path)
{
    if (path.isEmpty() || workspaceIsRemote())
        return;
    // Opens the containing folder of a file, not the file itself: for /w/src/a.cpp that is /w/src.
    // A folder is opened directly.
    const QString folder = m_model->isDirPath(path) ? path : fileBackendParent(path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void FileExplorerWidget::addSelectedToGitignore()
{
    WorkspaceService *workspace = m_services.workspaceService;
    if (!workspace || !m_services.gitService || !workspace->isOpen())
        return;
    const QString root = workspace->root();
    // The paths are handed over relative to the workspace root, so /w/build/out.log in workspace
    // /w is passed as build/out.log.
    for (const QString &path : selectedPaths())
        m_services.gitService->ignorePath(fileBackendRelative(root, path));
}
