/*
 * Reaches into a FileExplorerWidget so that tests can drive its widgets and read its tree. The
 * lookups search the explorer's children afresh at each call, so no found pointer is kept between
 * calls. Paths go through the source model first and then the filter proxy, which gives the rows
 * the tree shows. Waiting for a listing works on the source model instead.
 */
#pragma once

// Shared by the explorer tests: the explorer's parts by object name and role, and waiting
// for the tree's listings.

#include "EditorTestKit.h"
#include "TreeModelTestKit.h"

#include "ui/editor/ExplorerFileModel.h"
#include "ui/editor/ExplorerFilterProxy.h"
#include "ui/editor/ExplorerTreeView.h"
#include "ui/editor/FileExplorerWidget.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

namespace ExplorerTestKit {

struct Parts
{
    // Not owned: the explorer must outlive this object.
    FileExplorerWidget *explorer = nullptr;

    explicit Parts(FileExplorerWidget *e) : explorer(e) {}

    ExplorerTreeView *tree() const
    {
        return explorer->findChild<ExplorerTreeView *>(QStringLiteral("fileExplorerTree"));
    }
    ExplorerFileModel *model() const { return explorer->findChild<ExplorerFileModel *>(); }
    ExplorerFilterProxy *proxy() const { return explorer->findChild<ExplorerFilterProxy *>(); }
    QLineEdit *filter() const
    {
        return explorer->findChild<QLineEdit *>(QStringLiteral("explorerFilter"));
    }
    QLabel *message() const
    {
        // Searched inside the empty state only, because the create bar also has a label named
        // mutedLabel.
        return emptyState()->findChild<QLabel *>(QStringLiteral("mutedLabel"));
    }
    QPushButton *openButton() const
    {
        return explorer->findChild<QPushButton *>(QStringLiteral("primaryButton"));
    }
    QPushButton *changeFolderButton() const
    {
        return explorer->findChild<QPushButton *>(QStringLiteral("ghostButton"));
    }
    QLabel *folderName() const
    {
        return explorer->findChild<QLabel *>(QStringLiteral("sidePanelSubtitle"));
    }
    QListWidget *recent() const
    {
        return explorer->findChild<QListWidget *>(QStringLiteral("recentList"));
    }
    QLabel *recentHeading() const
    {
        // Several labels can share this name; one placed directly in the explorer is passed over,
        // and null means no nested one exists.
        for (QLabel *label : explorer->findChildren<QLabel *>(QStringLiteral("sidePanelTitle"))) {
            if (label->parentWidget() != explorer)
                return label;
        }
        return nullptr;
    }
    QList<QToolButton *> headerButtons() const
    {
        return explorer->findChildren<QToolButton *>(QStringLiteral("sidePanelIconButton"));
    }
    // Found through the open button, which must therefore exist, also for message().
    QWidget *emptyState() const { return openButton()->parentWidget(); }
    QStringList recentTexts() const
    {
        QStringList out;
        for (int i = 0; i < recent()->count(); ++i)
            out << recent()->item(i)->text();
        return out;
    }
    QModelIndex rowOf(const QString &path) const
    {
        // The result is a proxy index, fit for the tree view; the source model's filePath() needs
        // it mapped back with mapToSource() first.
        return proxy()->mapFromSource(model()->indexForPath(path));
    }
    // The names the tree lists under a folder, as the filter leaves them.
    QStringList shown(const QString &folder) const
    {
        return TreeModelTestKit::rowNames(*proxy(), rowOf(folder));
    }
    // Waits until the tree's model has listed `path`.
    bool waitListed(const QString &path) const
    {
        return TreeModelTestKit::waitNodeLoaded(*model(), path);
    }
};

// Lets the explorer's queued rebinding after a workspace change run.
inline void settle()
{
    // Handles what is already pending, with a second pass for events the first leaves queued;
    // neither waits for work still running on other threads.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace ExplorerTestKit
