#pragma once

// Shared by the tree model tests: listings written as name lists, a model no view expands,
// and waiting for a folder's listing to be applied.

#include "ui/documents/DocumentPool.h"
#include "ui/editor/WorkspaceTreeModel.h"

#include <QAbstractItemModelTester>
#include <QDeadlineTimer>
#include <QDir>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QThreadPool>

namespace TreeModelTestKit {

// "name/" is a folder, "name" a file of `size` bytes; `modified` stamps every entry.
inline QList<FileListEntry> listing(const QString &folder, const QStringList &names,
                                    qint64 size = 1, const QDateTime &modified = QDateTime())
{
    QList<FileListEntry> entries;
    for (QString name : names) {
        FileListEntry e;
        e.isDir = name.endsWith(QLatin1Char('/'));
        if (e.isDir)
            name.chop(1);
        e.isFile = !e.isDir;
        e.name = name;
        e.path = fileBackendJoin(folder, name);
        e.canonicalPath = e.path;
        e.hidden = name.startsWith(QLatin1Char('.'));
        e.size = e.isDir ? 0 : size;
        e.modified = modified;
        entries.append(e);
    }
    return entries;
}

// The names of the rows under `parent`, in row order.
inline QStringList rowNames(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names << model.index(row, 0, parent).data().toString();
    return names;
}

// Nodes reachable from the root; equals nodeCount() when no node leaked.
inline qsizetype treeNodeCount(const WorkspaceTreeModel &model, const QModelIndex &index)
{
    qsizetype count = 1;
    for (int row = 0; row < model.rowCount(index); ++row)
        count += treeNodeCount(model, model.index(row, 0, index));
    return count;
}

// Lets every listing in flight finish and its result arrive, then hands it to the model.
inline void settleListings()
{
    DocumentPool::waitForDone(5000);
    QThreadPool::globalInstance()->waitForDone(5000);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Waits until `path` is a folder of the model's tree whose listing has been applied.
inline bool waitNodeLoaded(const WorkspaceTreeModel &model, const QString &path, int timeoutMs = 5000)
{
    for (QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QTest::qWait(10)) {
        const WorkspaceTreeModel::Node *node = model.nodeFromIndex(model.indexForPath(path));
        if (node && node->loaded)
            return true;
    }
    return false;
}

// A model as no view would expand it: only the model's own calls (setRootPath, ensurePath,
// refreshes) and explicit fetchMore start listings, so the item-model tester attached to it
// cannot start any.
class ViewlessTreeModel : public WorkspaceTreeModel
{
public:
    using WorkspaceTreeModel::WorkspaceTreeModel;
    bool canFetchMore(const QModelIndex &) const override { return false; }
};

// The model under test with the item-model tester attached in fatal mode.
template<typename Model = WorkspaceTreeModel>
struct Checked
{
    Model model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QSignalSpy loaded{&model, &WorkspaceTreeModel::directoryLoaded};

    // Declared after the backend, so this runs first: no listing may still be inside the
    // backend when it is destroyed.
    ~Checked()
    {
        DocumentPool::waitForDone(3000);
        QThreadPool::globalInstance()->waitForDone(3000);
    }

    // Sets the backend and the root and waits for the root's listing.
    bool open(IFileBackend *backend, const QString &root)
    {
        model.setBackend(backend);
        model.setRootPath(root);
        return waitLoaded(QDir::cleanPath(root));
    }

    // Starts the listing of a folder already in the tree and waits for it.
    bool expand(const QString &path)
    {
        model.fetchMore(model.indexForPath(path));
        return waitLoaded(path);
    }

    // Waits for the next directoryLoaded of `path` after the spy's current count.
    bool waitLoaded(const QString &path, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        qsizetype seen = 0;
        while (!deadline.hasExpired()) {
            for (; seen < loaded.size(); ++seen) {
                if (loaded.at(seen).at(0).toString() == path) {
                    loaded.remove(0, seen + 1);
                    return true;
                }
            }
            loaded.wait(50);
        }
        return false;
    }
};

} // namespace TreeModelTestKit
