/*
 * Presents a file backend's folder tree to Qt's views and lists a folder only when it is needed. A
 * request goes from populate() to startListing(), which works on a pool; onListed() takes the
 * result, finds the folder again by its path and passes it to finishPopulate() or mergeListing().
 * Nodes hang from m_root through their parents' child lists and serve as the internal pointers of
 * the indexes. m_generation rises with each setRootPath(), so late callbacks can tell that they
 * belong to an earlier tree. The backend has to be set before the root, since without one no root
 * is built.
 */
#include "ui/editor/WorkspaceTreeModel.h"

#include "core/AsyncWork.h"
#include "ui/documents/DocumentPool.h"
#include "workspace/FileNameBytes.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

WorkspaceTreeModel::WorkspaceTreeModel(QObject *parent)
    : QAbstractItemModel(parent)
    , m_flushTimer(new QTimer(this))
{
    m_flushTimer->setObjectName(QStringLiteral("flushTimer"));
    // Each start leads to one flushDirty() 50 ms later, and a start while the timer runs begins
    // the wait anew.
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(50);
    connect(m_flushTimer, &QTimer::timeout, this, &WorkspaceTreeModel::flushDirty);
}

WorkspaceTreeModel::~WorkspaceTreeModel()
{
    clearTree();
}

void WorkspaceTreeModel::setBackend(IFileBackend *backend)
{
    // The empty deleter leaves ownership with the caller, who must keep the backend alive while
    // listings still use it.
    setBackendRef(std::shared_ptr<IFileBackend>(backend, [](IFileBackend *) {}));
}

void WorkspaceTreeModel::setBackendRef(std::shared_ptr<IFileBackend> ref)
{
    IFileBackend *backend = ref.get();
    // The same backend under another reference keeps its connection and only the holder changes; a
    // borrowed backend can become a jointly owned one this way.
    if (backend == m_backend.data()) {
        m_backendRef = std::move(ref);
        return;
    }
    // Must come before m_backend is replaced, as the old sender is reached through it.
    if (m_backend)
        disconnect(m_backend.data(), &IFileBackend::entryChanged, this,
                   &WorkspaceTreeModel::onEntryChanged);
    // Nodes already listed stay as they are; only setRootPath() builds a new tree from the new
    // backend.
    m_backend = backend;
    m_backendRef = std::move(ref);
    // Queued, so a change reported during a backend call is handled from the event loop and cannot
    // arrive between the begin and end of a row change.
    if (m_backend)
        connect(m_backend.data(), &IFileBackend::entryChanged, this,
                &WorkspaceTreeModel::onEntryChanged, Qt::QueuedConnection);
}

IFileBackend *WorkspaceTreeModel::backend() const
{
    return m_backend.data();
}

QModelIndex WorkspaceTreeModel::setRootPath(const QString &given)
{
    // Whatever refers to the old tree goes inside the reset: its nodes, the dirty paths and the
    // pending flush. An empty path or a missing backend leaves m_root null, which gives an empty
    // model and an invalid index as the result.
    beginResetModel();
    ++m_generation;
    clearTree();
    m_dirtyPaths.clear();
    m_flushTimer->stop();
    const QString path = QDir::cleanPath(given);
    if (!path.isEmpty() && m_backend) {
        m_root = new Node;
        ++m_nodeCount;
        m_root->name = fileBackendName(path);
        m_root->path = path;
        m_root->isDir = true;
        // QFileInfo sees only this machine, so a remote root is taken for a folder. A local root
        // that does not exist keeps isDir as well.
        if (!m_backend->isRemote()) {
            // The one stat the model makes itself: a local root may be a file.
            const QFileInfo info(path);
            if (info.exists()) {
                m_root->isDir = info.isDir();
                m_root->isFile = info.isFile();
                m_root->isSymLink = info.isSymLink();
                if (m_root->isFile)
                    m_root->size = info.size();
            }
        }
    }
    endResetModel();

    // Only after endResetModel(), because the listing announces its rows with beginInsertRows(),
    // which must not happen inside a reset.
    if (m_root && m_root->isDir) {
        populate(m_root);
        const quint64 generation = m_generation;
        // Gets the root watched even while its first listing is still running; a root replaced
        // within the 60 ms is skipped.
        QTimer::singleShot(60, this, [this, generation]() {
            if (generation == m_generation && m_backend && m_root)
                m_backend->watch(m_root->path);
        });
    }
    return indexFromNode(m_root);
}

QString WorkspaceTreeModel::rootPath() const
{
    return m_root ? m_root->path : QString();
}

QString WorkspaceTreeModel::filePath(const QModelIndex &index) const
{
    const Node *node = nodeFromIndex(index);
    return node ? node->path : QString();
}

QString WorkspaceTreeModel::fileName(const QModelIndex &index) const
{
    const Node *node = nodeFromIndex(index);
    return node ? node->name : QString();
}

bool WorkspaceTreeModel::isDir(const QModelIndex &index) const
{
    const Node *node = nodeFromIndex(index);
    return node && node->isDir;
}

bool WorkspaceTreeModel::isDirPath(const QString &path) const
{
    // A node answers without a backend call; only paths the tree does not hold cost one.
    if (const Node *node = findNode(path))
        return node->isDir;
    return m_backend && m_backend->isDirectory(path);
}

QModelIndex WorkspaceTreeModel::indexForPath(const QString &path) const
{
    return indexFromNode(findNode(path));
}

// True means the path has a node now. populate() only starts a listing, so the call fails at the
// first unlisted folder and is to be repeated after that folder's directoryLoaded(). With only the
// root listed, asking for root/a/b finds a, starts its listing and returns false; once a is
// loaded, the next call finds b.
bool WorkspaceTreeModel::ensurePath(const QString &given)
{
    if (!m_root || given.isEmpty())
        return false;
    const QString path = QDir::cleanPath(given);
    if (filePathsEqual(path, m_root->path)) {
        const QModelIndex rootIndex = indexFromNode(m_root);
        if (canFetchMore(rootIndex))
            fetchMore(rootIndex);
        return true;
    }
    if (!filePathInsideRoot(path, m_root->path))
        return false;
    const QStringList parts
        = fileBackendRelative(m_root->path, path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Node *current = m_root;
    for (int i = 0; i < parts.size(); ++i) {
        if (!current->loaded)
            populate(current);
        current = childNamed(current, parts.at(i));
        if (!current)
            return false;
    }
    return true;
}

WorkspaceTreeModel::Node *WorkspaceTreeModel::nodeFromIndex(const QModelIndex &index) const
{
    // The model check guards the cast below: another model's internal pointer is no Node. The
    // pointer is good only as long as its node is in the tree.
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.model() != this)
        return nullptr;
    return static_cast<Node *>(index.internalPointer());
}

QModelIndex WorkspaceTreeModel::indexFromNode(const Node *node) const
{
    if (!node)
        return QModelIndex();
    // The root has no parent to be looked up in. It is row 0 under the invalid index, as index()
    // and rowCount() also assume.
    if (!node->parent)
        return createIndex(0, 0, const_cast<Node *>(node));
    // Looked up each time, because inserted and removed siblings shift the rows; the cost grows
    // with the number of siblings.
    const qsizetype row = node->parent->children.indexOf(const_cast<Node *>(node));
    if (row < 0)
        return QModelIndex();
    return createIndex(int(row), 0, const_cast<Node *>(node));
}

QList<FileListEntry> WorkspaceTreeModel::listDirectory(IFileBackend *backend, const QString &path,
                                                       FileIoResult *result)
{
    if (!backend) {
        // The error code lets the caller tell a missing backend from an empty folder, as both give
        // an empty list.
        if (result) {
            *result = FileIoResult();
            result->errorCode = QStringLiteral("unavailable");
            result->errorMessage = QStringLiteral("File backend missing");
        }
        return {};
    }
    FileListOptions options;
    // Hidden entries are listed as well and marked on their nodes, so whoever shows the tree can
    // filter by IsHiddenRole without a new listing.
    options.includeHidden = true;
    options.includeSystem = true;
    FileIoResult outcome;
    QList<FileListEntry> entries = backend->list(path, options, &outcome);
    if (result)
        *result = outcome;
    return entries;
}

QModelIndex WorkspaceTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column != 0 || !m_root)
        return QModelIndex();
    if (!parent.isValid())
        return row == 0 ? createIndex(0, 0, m_root) : QModelIndex();
    const Node *node = nodeFromIndex(parent);
    if (!node || row >= node->children.size())
        return QModelIndex();
    return createIndex(row, 0, node->children.at(row));
}

QModelIndex WorkspaceTreeModel::parent(const QModelIndex &index) const
{
    const Node *node = nodeFromIndex(index);
    if (!node || !node->parent)
        return QModelIndex();
    return indexFromNode(node->parent);
}

int WorkspaceTreeModel::rowCount(const QModelIndex &parent) const
{
    if (!m_root)
        return 0;
    if (!parent.isValid())
        return 1;
    const Node *node = nodeFromIndex(parent);
    return node ? int(node->children.size()) : 0;
}

int WorkspaceTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool WorkspaceTreeModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_root != nullptr;
    const Node *node = nodeFromIndex(parent);
    if (!node || !node->isDir)
        return false;
    // Unlisted folders show an expander until their listing says otherwise.
    return !node->loaded || !node->children.isEmpty();
}

QVariant WorkspaceTreeModel::data(const QModelIndex &index, int role) const
{
    const Node *node = nodeFromIndex(index);
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        // A name's bytes that are not UTF-8 show as U+FFFD and its invisible characters as
        // escapes; the name itself stays as it is.
        return FileNameBytes::shown(node->name);
    // Editing starts from the real name; the shown form may contain escapes that would otherwise
    // end up in a rename.
    case Qt::EditRole:
        return node->name;
    case Qt::ToolTipRole:
        return FileNameBytes::shownPath(node->path);
    case PathRole:
        return node->path;
    case IsDirRole:
        return node->isDir;
    case IsFileRole:
        return node->isFile;
    case IsSymLinkRole:
        return node->isSymLink;
    case IsHiddenRole:
        return node->isHidden;
    case SizeRole:
        return node->size;
    default:
        return QVariant();
    }
}

QStringList WorkspaceTreeModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData *WorkspaceTreeModel::mimeData(const QModelIndexList &indexes) const
{
    QList<QUrl> urls;
    urls.reserve(indexes.size());
    for (const QModelIndex &index : indexes) {
        const QString path = filePath(index);
        if (!path.isEmpty())
            urls.append(QUrl::fromLocalFile(path));
    }
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

void WorkspaceTreeModel::fetchMore(const QModelIndex &parent)
{
    if (Node *node = nodeFromIndex(parent))
        populate(node);
}

bool WorkspaceTreeModel::canFetchMore(const QModelIndex &parent) const
{
    const Node *node = nodeFromIndex(parent);
    // `loading` keeps a view that asks again during a listing from starting a second one.
    return node && node->isDir && !node->loaded && !node->loading && m_backend;
}

Qt::ItemFlags WorkspaceTreeModel::flags(const QModelIndex &index) const
{
    const Node *node = nodeFromIndex(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // Every row but the root can be edited in place.
    if (node->parent)
        flags |= Qt::ItemIsEditable;
    if (node->isDir)
        flags |= Qt::ItemIsDropEnabled;
    return flags;
}

void WorkspaceTreeModel::populate(Node *node)
{
    if (!node || !node->isDir || node->loaded || node->loading || !m_backend)
        return;
    startListing(node, ListingKind::FirstLoad);
}

void WorkspaceTreeModel::startListing(Node *node, ListingKind kind)
{
    node->loading = true;
    // The reference travels with the work, so an owned backend that setBackendRef() replaces
    // meanwhile lives until the listing ends. If the backend is gone, null is passed on and
    // listDirectory() reports it as unavailable.
    const std::shared_ptr<IFileBackend> backend = m_backend ? m_backendRef : nullptr;
    // The path is captured, not the node, which may be deleted before the result arrives.
    const QString path = node->path;
    const quint64 generation = m_generation;
    // Beside the documents' file work: a host that stalls holds no listing of this machine's.
    AsyncWork::runOn(
        DocumentPool::poolFor(backend.get()), this,
        [backend, path]() {
            Listing listing;
            listing.entries = listDirectory(backend.get(), path, &listing.result);
            return listing;
        },
        [this, path, generation, kind](Listing listing) {
            onListed(path, generation, kind, listing);
        });
}

void WorkspaceTreeModel::onListed(const QString &path, quint64 generation, ListingKind kind,
                                  const Listing &listing)
{
    // Checked before the path: setting the same root again creates new nodes under the same paths,
    // and a path match alone would let an old listing fill them.
    if (generation != m_generation)
        return;
    // The folder may have left the tree while it was listed.
    Node *node = findNode(path);
    if (!node)
        return;
    if (kind == ListingKind::FirstLoad) {
        // Counts only while this node waits for its first listing. A folder removed and created
        // again is a new node that has not asked, so the old result is dropped.
        if (node->loaded || !node->loading)
            return;
        finishPopulate(node, listing.entries);
        return;
    }
    // A later listing is merged into children that are already there, which an unlisted folder
    // does not have.
    if (!node->loaded)
        return;
    mergeListing(node, listing);
}

void WorkspaceTreeModel::finishPopulate(Node *node, const QList<FileListEntry> &entries)
{
    if (!node || node->loaded)
        return;
    // Set before the rows are announced: views may call hasChildren() and canFetchMore() during
    // the insertion and must find the folder finished.
    node->loaded = true;
    node->loading = false;
    // The announced range includes its last row: 5 entries give 0 to 4. An empty folder would give
    // 0 to -1, so it skips the insertion.
    if (!entries.isEmpty()) {
        beginInsertRows(indexFromNode(node), 0, int(entries.size()) - 1);
        node->children.reserve(entries.size());
        for (const FileListEntry &entry : entries)
            node->children.append(createNode(entry, node));
        endInsertRows();
    }
    // Copied, so the string handed to the slots survives a slot that resets the tree and deletes
    // the node.
    const QString path = node->path;
    watchLater(path);
    emit directoryLoaded(path);
}

void WorkspaceTreeModel::watchLater(const QString &path)
{
    if (!m_backend)
        return;
    const quint64 generation = m_generation;
    // Runs from the event loop, after the directoryLoaded() slots; the generation is compared
    // again because one of them may have set another root.
    QTimer::singleShot(0, this, [this, path, generation]() {
        if (generation == m_generation && m_backend)
            m_backend->watch(path);
    });
}

// Unlike ensurePath() this starts no listing. A folder not listed yet has no children, so anything
// below it gives null.
WorkspaceTreeModel::Node *WorkspaceTreeModel::findNode(const QString &given) const
{
    if (!m_root || given.isEmpty())
        return nullptr;
    const QString path = QDir::cleanPath(given);
    if (filePathsEqual(path, m_root->path))
        return m_root;
    if (!filePathInsideRoot(path, m_root->path))
        return nullptr;
    const QStringList parts
        = fileBackendRelative(m_root->path, path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Node *current = m_root;
    for (const QString &part : parts) {
        current = childNamed(current, part);
        if (!current)
            return nullptr;
    }
    return current;
}

// Gives the deepest listed folder on the way to the path, the path itself included. With root and
// root/a listed but root/a/b not, root/a/b/c gives a: the step to b keeps a as the answer, and the
// next step stops because b is unlisted. A name without a node gives the folder it was looked for
// in.
WorkspaceTreeModel::Node *WorkspaceTreeModel::findLoadedAncestor(const QString &given) const
{
    if (!m_root)
        return nullptr;
    Node *const rootAnswer = m_root->loaded ? m_root : nullptr;
    const QString path = QDir::cleanPath(given);
    // Paths outside the root get the same answer as the root itself: the root, or null while it is
    // unlisted.
    if (filePathsEqual(path, m_root->path) || !filePathInsideRoot(path, m_root->path))
        return rootAnswer;
    const QStringList parts
        = fileBackendRelative(m_root->path, path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Node *answer = rootAnswer;
    Node *current = m_root;
    for (const QString &part : parts) {
        if (!current->loaded)
            break;
        Node *child = childNamed(current, part);
        if (!child) {
            answer = current;
            break;
        }
        answer = child->loaded ? child : current;
        current = child;
    }
    return answer;
}

WorkspaceTreeModel::Node *WorkspaceTreeModel::createNode(const FileListEntry &entry,
                                                         Node *parent) const
{
    auto *node = new Node;
    ++m_nodeCount;
    applyEntry(node, entry);
    // Sets only the upward link; the caller appends the node to the parent's children within an
    // announced insertion.
    node->parent = parent;
    return node;
}

// Leaves parent, children and the listing state alone, so it can also refresh a node that is
// already in the tree.
void WorkspaceTreeModel::applyEntry(Node *node, const FileListEntry &entry) const
{
    node->name = entry.name;
    node->path = entry.path;
    node->isDir = entry.isDir;
    node->isFile = entry.isFile;
    node->isSymLink = entry.isSymlink || entry.isJunction;
    node->isHidden = entry.hidden;
    node->size = entry.size;
    node->modified = entry.modified;
}

// Deletes the node and everything below it but does not take it out of its parent's list; the
// caller has to do that, or a dangling pointer stays there.
void WorkspaceTreeModel::destroyNode(Node *node)
{
    if (!node)
        return;
    // Iterative, so a deep tree cannot exhaust the stack.
    QList<Node *> pending{node};
    while (!pending.isEmpty()) {
        Node *current = pending.takeLast();
        // Taken over before the delete, since the child list goes with its node.
        pending.append(current->children);
        delete current;
        --m_nodeCount;
    }
}

void WorkspaceTreeModel::clearTree()
{
    destroyNode(m_root);
    m_root = nullptr;
}

WorkspaceTreeModel::Node *WorkspaceTreeModel::childNamed(const Node *node,
                                                         const QString &name) const
{
    const Qt::CaseSensitivity cs = nameCase();
    for (Node *child : node->children) {
        // The first match wins. Where letter case is ignored, "SRC" finds a child named "src".
        if (child->name.compare(name, cs) == 0)
            return child;
    }
    return nullptr;
}

// "/srv/work" compares names exactly, "C:/work" does not. A missing root also falls into the
// second case, because the null test is part of the condition.
Qt::CaseSensitivity WorkspaceTreeModel::nameCase() const
{
    // Roots written with a drive letter name file systems that ignore letter case.
    return m_root && m_root->path.startsWith(QLatin1Char('/')) ? Qt::CaseSensitive
                                                                : Qt::CaseInsensitive;
}
