// What the explorer's commands apply to, and its explorer clipboard. The context menu and
// the clipboard commands are not built yet: they do nothing, so the clipboard stays empty
// and its banner hidden.

#include "ui/editor/FileExplorerWidget.h"

#include "ui/editor/ExplorerFileModel.h"
#include "ui/editor/ExplorerFilterProxy.h"
#include "ui/editor/ExplorerTreeView.h"
#include "workspace/IFileBackend.h"

#include <QItemSelectionModel>
#include <QLabel>

// Asks for column 0 so that each selected row counts once. Empty and repeated paths are left out,
// and the order is that of the selection model.
QStringList FileExplorerWidget::selectedPaths() const
{
    QStringList paths;
    for (const QModelIndex &index : m_tree->selectionModel()->selectedRows(0)) {
        const QString path = pathForIndex(index);
        if (!path.isEmpty() && !paths.contains(path))
            paths.append(path);
    }
    return paths;
}

// With several rows selected the last path in the list wins. With none it is the root, which is
// itself empty when no folder is open.
QString FileExplorerWidget::currentPath() const
{
    const QStringList paths = selectedPaths();
    return paths.isEmpty() ? workspaceRoot() : paths.last();
}

// A folder stands for itself and a file for its parent: with src/a.cpp selected, the target is
// src.
QString FileExplorerWidget::targetDirectory() const
{
    const QString path = currentPath();
    if (path.isEmpty())
        return workspaceRoot();
    return m_model->isDirPath(path) ? path : fileBackendParent(path);
}

void FileExplorerWidget::setClipboard(const QList<QString> &, bool) {}

// The proxy is told of the cut paths separately, so it has to be emptied along with the fields.
// The banner comes last because it reads them.
void FileExplorerWidget::clearClipboard()
{
    m_clipboardPaths.clear();
    m_clipboardCut = false;
    m_proxy->setCutPaths({});
    updateClipboardBanner();
}

void FileExplorerWidget::copySelected(bool) {}

void FileExplorerWidget::updateClipboardBanner()
{
    // One path is shown by name, several by their count. Also called by retranslateUi, to rebuild
    // the text in the new language.
    if (m_clipboardPaths.isEmpty()) {
        m_clipboardBanner->hide();
        return;
    }
    const QString verb = m_clipboardCut ? tr("Cut") : tr("Copied");
    if (m_clipboardPaths.size() == 1)
        m_clipboardBanner->setText(tr("%1 %2 \u2014 Ctrl+V to paste \u00B7 Esc to clear")
                                       .arg(verb, fileBackendName(m_clipboardPaths.first())));
    else
        m_clipboardBanner->setText(tr("%1 %2 items \u2014 Ctrl+V to paste \u00B7 Esc to clear")
                                       .arg(verb)
                                       .arg(m_clipboardPaths.size()));
    m_clipboardBanner->show();
}

void FileExplorerWidget::pasteIntoTarget() {}

void FileExplorerWidget::copyPathSelected(bool) {}

void FileExplorerWidget::onCustomContextMenu(const QPoint &) {}
