#pragma once

// Shared by the explorer's operation and menu tests: a shown explorer on a temporary
// workspace, rows selected by path, drops and context menus driven as the view gets them,
// and a remote workspace on the scripted backend.

#include "core/HostRequestPool.h"
#include "ExplorerTestKit.h"

#include "fakes/FakeFileBackend.h"
#include "ui/documents/DocumentPool.h"
#include "workspace/WorkspaceHandle.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

namespace ExplorerOpsTestKit {

using namespace EditorTestKit;
using namespace ExplorerTestKit;

// An explorer shown on the application's open workspace, its root listed.
struct Shown
{
    FileExplorerWidget explorer{editorServices()};
    Parts p{&explorer};

    Shown()
    {
        explorer.resize(320, 600);
        explorer.show();
        UiTestKit::waitExposed(&explorer);
        QApplication::setActiveWindow(&explorer);
    }

    // Expands the folders on the way and waits for their listings.
    bool list(const QString &folder)
    {
        const QModelIndex source = p.model()->indexForPath(folder);
        if (source.isValid() && p.model()->canFetchMore(source))
            p.model()->fetchMore(source);
        if (!p.waitListed(folder))
            return false;
        const QModelIndex row = p.rowOf(folder);
        if (row.isValid())
            p.tree()->expand(row);
        return true;
    }
    // Selects the rows of `paths` alone, the last one current.
    bool select(const QStringList &paths)
    {
        QItemSelectionModel *selection = p.tree()->selectionModel();
        selection->clearSelection();
        for (const QString &path : paths) {
            const QModelIndex row = p.rowOf(path);
            if (!row.isValid())
                return false;
            selection->setCurrentIndex(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        return true;
    }
    QStringList selected() const
    {
        QStringList out;
        for (const QModelIndex &row : p.tree()->selectionModel()->selectedRows(0))
            out << p.model()->filePath(p.proxy()->mapToSource(row));
        return out;
    }
    QPoint centerOf(const QString &path) const
    {
        return p.tree()->visualRect(p.rowOf(path)).center();
    }
    QPoint emptySpace() const
    {
        return QPoint(20, p.tree()->viewport()->height() - 4);
    }
    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(p.tree(), Qt::Key(key), mods);
    }
    // Drops file URLs at `at` as a drag from another program would (no source); true when
    // the tree took the drop.
    bool drop(const QStringList &paths, const QPoint &at, bool ctrl)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        // A move offers only moving, so the proposed action is a move as the tree's own is.
        QDropEvent event(QPointF(at), ctrl ? Qt::CopyAction | Qt::MoveAction : Qt::MoveAction,
                         &data, Qt::LeftButton,
                         ctrl ? Qt::ControlModifier : Qt::NoModifier);
        // Straight to the tree's drop routine: the application hands a drop only to the
        // target of a running drag, which a test cannot start offscreen.
        return p.tree()->dropHandler && p.tree()->dropHandler(&event) && event.isAccepted();
    }
    QLabel *banner() const { return explorer.findChild<QLabel *>("explorerClipboardBanner"); }
    QWidget *createBar() const { return explorer.findChild<QWidget *>("explorerCreateBar"); }
    QLabel *createPrompt() const { return createBar()->findChild<QLabel *>("mutedLabel"); }
    QLineEdit *createEdit() const { return explorer.findChild<QLineEdit *>("explorerCreateEdit"); }
    bool struck(const QString &path) const
    {
        return p.rowOf(path).data(Qt::FontRole).value<QFont>().strikeOut();
    }
};

// Opens the context menu at `at` and answers it with `entry` (an empty one closes it).
inline MenuRecord *menuAt(UiTestKit &kit, Shown &shown, const QPoint &at, const QString &entry)
{
    MenuRecord *record = kit.answerNextMenu(entry);
    shown.explorer.onCustomContextMenu(at);
    return record;
}

inline bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

inline QString trashed(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Trash/files/") + name;
}

// A remote workspace on the scripted backend, where everything but stat and read fails.
struct RemoteWorkspace
{
    FakeFileBackend backend;
    bool ok = false;

    RemoteWorkspace(const QString &uri, const QStringList &files)
    {
        const WorkspaceHandle handle = WorkspaceHandle::parse(uri);
        backend.setRemote(true);
        backend.addEntry(handle.path, true);
        for (QString name : files) {
            const bool folder = name.endsWith(QLatin1Char('/'));
            if (folder)
                name.chop(1);
            backend.addEntry(handle.path + QLatin1Char('/') + name, folder);
        }
        backend.setListing(handle.path, TreeModelTestKit::listing(handle.path, files));
        ok = workspace()->openSsh(handle, &backend).ok;
    }
    ~RemoteWorkspace()
    {
        // Listings and documents' reads hold the backend, which dies with this object.
        DocumentPool::waitForDone(5000);
        QThreadPool::globalInstance()->waitForDone(5000);
        HostRequestPool::pool()->waitForDone(5000);
        workspace()->close();
        DocumentPool::waitForDone(5000);
        QThreadPool::globalInstance()->waitForDone(5000);
        HostRequestPool::pool()->waitForDone(5000);
    }
};

// Catches the URLs handed to the desktop for "file".
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "handle"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
public slots:
    void handle(const QUrl &url) { urls << url; }
};

} // namespace ExplorerOpsTestKit
