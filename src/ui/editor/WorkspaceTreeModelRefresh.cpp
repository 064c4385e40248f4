// Keeping loaded folders in step with the backend's change reports.

#include "ui/editor/WorkspaceTreeModel.h"

#include <QDir>
#include <QHash>
#include <QTimer>

#include <utility>
#include <vector>

void WorkspaceTreeModel::onEntryChanged(const QString &path)
{
    if (!m_root || path.isEmpty())
        return;
    m_dirtyPaths.insert(QDir::cleanPath(path));
    // Restarting drops the pending shot, so a burst is flushed once after its last report.
    m_flushTimer->start(m_dirtyPaths.size() < 8 ? 50 : 200);
}

void WorkspaceTreeModel::flushDirty()
{
    const QSet<QString> paths = std::exchange(m_dirtyPaths, QSet<QString>());
    QSet<Node *> refreshed;
    for (const QString &path : paths) {
        Node *target = nullptr;
        Node *node = findNode(path);
        if (node && node->isDir && node->loaded)
            target = node;
        else if (node && node->parent && node->parent->loaded)
            target = node->parent;
        else
            target = findLoadedAncestor(path);
        if (!target || refreshed.contains(target))
            continue;
        refreshed.insert(target);
        refreshNode(target);
    }
}

void WorkspaceTreeModel::refreshNode(Node *node)
{
    if (!node || !node->isDir || !node->loaded || node->loading || !m_backend)
        return;
    startListing(node, ListingKind::Refresh);
}

namespace {

bool entryDiffers(const WorkspaceTreeModel::Node *node, const FileListEntry &entry)
{
    return node->path != entry.path || node->isFile != entry.isFile
        || node->isSymLink != (entry.isSymlink || entry.isJunction)
        || node->isHidden != entry.hidden || node->size != entry.size
        || node->modified != entry.modified;
}

} // namespace

// Announces only what changed: vanished names leave per contiguous run, new names enter at
// their place, kept names keep their rows, nodes and persistent indexes. Kept names coming
// back in another order rebuild the folder's rows.
void WorkspaceTreeModel::mergeListing(Node *folder, const Listing &listing)
{
    folder->loading = false;
    const QString folderPath = folder->path;
    const QList<FileListEntry> &entries = listing.entries;
    const bool gone = listing.result.errorCode == QLatin1String("not_a_directory");
    if (!listing.result.ok && !gone && entries.isEmpty()) {
        // A failure of the moment (a dropped connection, a busy disk) is not an empty folder:
        // what is shown stays until a listing succeeds.
        watchLater(folderPath);
        emit directoryLoaded(folderPath);
        return;
    }

    const QList<Node *> old = folder->children;
    const int oldCount = int(old.size());

    // Name to the first unclaimed old row of that name; equal names chain in row order, so
    // each old node is claimed by at most one entry and every unclaimed one is freed.
    QHash<QString, int> firstRow;
    firstRow.reserve(oldCount);
    std::vector<int> nextRow(size_t(oldCount), -1);
    for (int row = oldCount - 1; row >= 0; --row) {
        auto it = firstRow.find(old.at(row)->name);
        if (it == firstRow.end()) {
            firstRow.insert(old.at(row)->name, row);
        } else {
            nextRow[size_t(row)] = it.value();
            it.value() = row;
        }
    }

    std::vector<char> kept(size_t(oldCount), 0);
    QList<Node *> fresh;
    fresh.reserve(entries.size());
    std::vector<int> from; // old row of each new child; -1 for a new node
    from.reserve(size_t(entries.size()));
    bool inOrder = true;
    int lastKept = -1;
    for (const FileListEntry &entry : entries) {
        int row = -1;
        auto it = firstRow.find(entry.name);
        if (it != firstRow.end() && it.value() >= 0) {
            const int candidate = it.value();
            // A folder that became a file (or the reverse) is a different entry: its loaded
            // rows must not hang under a file.
            if (old.at(candidate)->isDir == entry.isDir) {
                row = candidate;
                it.value() = nextRow[size_t(candidate)];
            }
        }
        if (row >= 0) {
            kept[size_t(row)] = 1;
            if (row < lastKept)
                inOrder = false;
            lastKept = row;
            fresh.append(old.at(row));
        } else {
            fresh.append(createNode(entry, folder));
        }
        from.push_back(row);
    }

    const QModelIndex folderIndex = indexFromNode(folder);
    const int freshCount = int(fresh.size());
    bool identical = freshCount == oldCount;
    for (int i = 0; identical && i < freshCount; ++i)
        identical = from[size_t(i)] == i;

    if (identical) {
        for (int i = 0; i < freshCount; ++i)
            applyEntry(fresh.at(i), entries.at(i));
        if (freshCount > 0)
            emit dataChanged(index(0, 0, folderIndex), index(freshCount - 1, 0, folderIndex), {});
    } else if (!inOrder) {
        for (int i = 0; i < freshCount; ++i) {
            if (from[size_t(i)] >= 0)
                applyEntry(fresh.at(i), entries.at(i));
        }
        if (oldCount > 0) {
            beginRemoveRows(folderIndex, 0, oldCount - 1);
            folder->children.clear();
            endRemoveRows();
        }
        for (int row = 0; row < oldCount; ++row) {
            if (!kept[size_t(row)])
                destroyNode(old.at(row));
        }
        if (freshCount > 0) {
            beginInsertRows(folderIndex, 0, freshCount - 1);
            folder->children = fresh;
            endInsertRows();
        }
    } else {
        // Vanished names, from the last run back, so earlier rows keep their numbers.
        int row = oldCount - 1;
        while (row >= 0) {
            if (kept[size_t(row)]) {
                --row;
                continue;
            }
            const int last = row;
            while (row >= 0 && !kept[size_t(row)])
                --row;
            const int first = row + 1;
            const QList<Node *> leaving = folder->children.mid(first, last - first + 1);
            beginRemoveRows(folderIndex, first, last);
            folder->children.remove(first, last - first + 1);
            endRemoveRows();
            for (Node *node : leaving)
                destroyNode(node);
        }
        // The children are now the kept nodes in listing order; new runs go in front to back.
        int i = 0;
        while (i < freshCount) {
            if (from[size_t(i)] >= 0) {
                ++i;
                continue;
            }
            int end = i;
            while (end < freshCount && from[size_t(end)] < 0)
                ++end;
            beginInsertRows(folderIndex, i, end - 1);
            QList<Node *> children;
            children.reserve(folder->children.size() + (end - i));
            children.append(folder->children.first(i));
            children.append(fresh.mid(i, end - i));
            children.append(folder->children.sliced(i));
            folder->children = std::move(children);
            endInsertRows();
            i = end;
        }
        // Kept rows whose entry changed, one signal per contiguous run.
        i = 0;
        while (i < freshCount) {
            if (from[size_t(i)] < 0 || !entryDiffers(fresh.at(i), entries.at(i))) {
                ++i;
                continue;
            }
            int end = i;
            while (end < freshCount && from[size_t(end)] >= 0
                   && entryDiffers(fresh.at(end), entries.at(end))) {
                applyEntry(fresh.at(end), entries.at(end));
                ++end;
            }
            emit dataChanged(index(i, 0, folderIndex), index(end - 1, 0, folderIndex), {});
            i = end;
        }
    }

    watchLater(folderPath);
    emit directoryLoaded(folderPath);
}
