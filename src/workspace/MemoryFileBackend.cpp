/*
 * Keeps files and folders as nodes in memory and serves each file operation by walking from the
 * root node one name at a time. A typical operation passes checkInside, normalizes its path, takes
 * m_lock and reaches its node through find or ensureDir; operations that change the tree then call
 * emitChanged. That order matters: checkInside locks m_lock itself and QMutex is not recursive, so
 * calling it with the lock held would deadlock. Node pointers are good only while the lock is
 * held, because a removal deletes nodes outright.
 */
#include "workspace/MemoryFileBackend.h"

#include <QDir>
#include <QMutexLocker>

#include <algorithm>

namespace {

const QString kRoot = QStringLiteral("/");

// A slash at index 0 means the entry sits directly under the root: "/a" has parent "/", where
// cutting at the slash would give an empty string. "/a/b" gives "/a", and "/" is its own parent.
QString posixParent(const QString &normalized)
{
    const qsizetype slash = normalized.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return kRoot;
    return normalized.left(slash);
}

// Gives "b" for "/a/b" but an empty string for "/", so callers that look up or insert by name must
// deal with the root first.
QString lastComponent(const QString &normalized)
{
    return normalized.mid(normalized.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

MemoryFileBackend::MemoryFileBackend()
    : IFileBackend(nullptr)
    , m_rootNode(new Node)
{
    // The root has to be a folder from the start, or listing "/" would answer not_a_directory.
    m_rootNode->isDir = true;
    m_rootNode->modified = QDateTime::currentDateTimeUtc();
}

MemoryFileBackend::~MemoryFileBackend()
{
    destroy(m_rootNode);
}

// Frees a node and everything below it, children first. It does not unlink the node from its
// parent's hash, so the caller must do that before, or the parent keeps a dangling pointer.
// Recursion goes as deep as the tree does.
void MemoryFileBackend::destroy(Node *node)
{
    if (!node)
        return;
    for (Node *child : std::as_const(node->children))
        destroy(child);
    delete node;
}

// Turns a path as given into the absolute form the tree is walked by. Outer whitespace is dropped,
// and relative text is hung below "/": "a/../b" becomes "/b", while an empty path or "." becomes
// "/". Where a leading climb survives cleaning, each pass of the loop cuts three characters, so
// "/../../x" goes to "/../x" and then "/x".
QString MemoryFileBackend::normalize(const QString &path)
{
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(path.trimmed()));
    if (cleaned.isEmpty() || cleaned == QLatin1String("."))
        return kRoot;
    QString normalized
        = cleaned.startsWith(QLatin1Char('/')) ? cleaned : QDir::cleanPath(QLatin1Char('/') + cleaned);
    // Cleaning keeps ".." that climbs above "/"; above the root is the root, never an entry
    // named "..".
    while (normalized == QLatin1String("/..") || normalized.startsWith(QLatin1String("/../")))
        normalized = normalized.size() == 3 ? kRoot : normalized.mid(3);
    return normalized;
}

// Skipping empty parts makes "/" split into no names at all, which is how find and ensureDir come
// to answer the root node for it.
QStringList MemoryFileBackend::split(const QString &normalized)
{
    return normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Returns null as soon as a name is missing. A path leading through a file also ends in null,
// since a file node never gets children. The result may be a file or a folder, so callers test
// isDir themselves.
MemoryFileBackend::Node *MemoryFileBackend::find(const QString &normalized) const
{
    Node *node = m_rootNode;
    for (const QString &part : split(normalized)) {
        node = node->children.value(part, nullptr);
        if (!node)
            return nullptr;
    }
    return node;
}

// Walks to a folder, creating what is missing, and returns null with code and message set on
// failure. A failed call leaves the tree unchanged: a file in the way can only be met among nodes
// that already existed, and the missing-parent refusal comes before the first insert. An existing
// folder is simply returned.
MemoryFileBackend::Node *MemoryFileBackend::ensureDir(const QString &normalized,
                                                      bool createParents, QString *code,
                                                      QString *message)
{
    Node *node = m_rootNode;
    const QStringList parts = split(normalized);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        Node *child = node->children.value(parts.at(i), nullptr);
        if (child && !child->isDir) {
            *code = QStringLiteral("is_file");
            *message = QStringLiteral("A file already exists at this path");
            return nullptr;
        }
        if (!child) {
            // Only the last name may be created without createParents. For "/a/b/c" with just "/a"
            // present, "b" is missing at i = 1 and 2 < 3 refuses it; if "b" exists, "c" at i = 2
            // gives 3 < 3, which is false, so it is created.
            if (!createParents && i + 1 < parts.size()) {
                *code = QStringLiteral("path_not_found");
                *message = QStringLiteral("Parent directory does not exist");
                return nullptr;
            }
            child = new Node;
            child->isDir = true;
            child->modified = QDateTime::currentDateTimeUtc();
            node->children.insert(parts.at(i), child);
        }
        node = child;
    }
    return node;
}

// With a null node only the path and name are filled in, which is how stat describes a missing or
// refused path. A node carries a single time, so created repeats modified, and the permissions are
// fixed text by kind rather than stored state.
FileStat MemoryFileBackend::statNode(const QString &normalized, const Node *node)
{
    FileStat s;
    s.path = normalized;
    s.name = normalized == kRoot ? QStringLiteral(".") : lastComponent(normalized);
    if (!node)
        return s;
    s.exists = true;
    s.isDir = node->isDir;
    s.isFile = !node->isDir;
    s.type = node->isDir ? 'd' : 'f';
    s.size = node->isDir ? 0 : node->content.size();
    s.modified = node->modified;
    s.created = node->modified;
    // The tree has no links, so the normalized path is already the canonical one.
    s.canonicalPath = normalized;
    s.permissions = node->isDir ? QStringLiteral("rwxr-xr-x") : QStringLiteral("rw-r--r--");
    return s;
}

FileIoResult MemoryFileBackend::fail(const QString &code, const QString &message)
{
    FileIoResult r;
    r.errorCode = code;
    r.errorMessage = message;
    return r;
}

// Compares text only and does not ask whether the path exists. The root is copied out under the
// lock and the lock released before the comparison, so callers can take m_lock themselves
// afterwards.
FileIoResult MemoryFileBackend::checkInside(const QString &path) const
{
    QString root;
    {
        QMutexLocker lock(&m_lock);
        root = m_root;
    }
    FileIoResult ok;
    ok.ok = true;
    // Without a root nothing is inside: such a backend answers for no path at all.
    if (!root.isEmpty() && filePathInsideRoot(normalize(path), root))
        return ok;
    return fail(QStringLiteral("path_outside_workspace"),
                QStringLiteral("Path escapes the workspace root"));
}

// Call this only after m_lock is released: a handler run directly from the announcement may call
// back into this backend, and would block on the lock.
void MemoryFileBackend::emitChanged(const QString &path)
{
    emitEntryChanged(normalize(path));
}

void MemoryFileBackend::setRoot(const QString &root)
{
    const QString trimmed = root.trimmed();
    QMutexLocker lock(&m_lock);
    // Blank text and "." are caught before normalize, which would turn both into "/"; here they
    // leave the backend with no root instead. Only the text is stored: no folder node is made for
    // it, so listing a new root fails until something creates it.
    m_root = trimmed.isEmpty() || trimmed == QLatin1String(".") ? QString() : normalize(trimmed);
}

QString MemoryFileBackend::root() const
{
    QMutexLocker lock(&m_lock);
    return m_root;
}

FileStat MemoryFileBackend::stat(const QString &path) const
{
    const QString normalized = normalize(path);
    const FileIoResult inside = checkInside(path);
    if (!inside.ok) {
        // A refused path is described without looking in the tree, so the answer does not reveal
        // whether an entry exists there.
        FileStat refused = statNode(normalized, nullptr);
        refused.errorCode = inside.errorCode;
        refused.errorMessage = inside.errorMessage;
        return refused;
    }
    QMutexLocker lock(&m_lock);
    return statNode(normalized, find(normalized));
}

QList<FileListEntry> MemoryFileBackend::list(const QString &dirPath,
                                             const FileListOptions &options,
                                             FileIoResult *result) const
{
    const FileIoResult inside = checkInside(dirPath);
    if (!inside.ok) {
        if (result)
            *result = inside;
        return {};
    }
    const QString dir = normalize(dirPath);
    QList<FileListEntry> entries;
    {
        QMutexLocker lock(&m_lock);
        const Node *node = find(dir);
        if (!node || !node->isDir) {
            if (result)
                *result = fail(QStringLiteral("not_a_directory"),
                               QStringLiteral("Path is not a directory"));
            return {};
        }
        // QHash hands out its keys in no fixed order, so they are sorted to keep listings stable.
        // With "b", "a" and "B" the result is "a", "B", "b": the last two tie when case is ignored
        // and fall back to the plain comparison.
        QStringList names = node->children.keys();
        std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
            const int folded = a.compare(b, Qt::CaseInsensitive);
            // Names differing only in case still come out in one fixed order.
            return folded != 0 ? folded < 0 : a < b;
        });
        for (const QString &name : std::as_const(names)) {
            const bool hidden = name.startsWith(QLatin1Char('.'));
            if (hidden && !options.includeHidden)
                continue;
            const Node *child = node->children.value(name);
            FileListEntry entry;
            entry.name = name;
            // Joining below the root yields "//name"; normalizing brings it back to "/name".
            entry.path = normalize(dir + QLatin1Char('/') + name);
            entry.canonicalPath = entry.path;
            entry.isDir = child->isDir;
            entry.isFile = !child->isDir;
            entry.type = child->isDir ? 'd' : 'f';
            entry.size = child->isDir ? 0 : child->content.size();
            entry.modified = child->modified;
            entry.hidden = hidden;
            entries.append(entry);
        }
    }
    if (result) {
        *result = FileIoResult();
        result->ok = true;
    }
    return entries;
}

FileIoResult MemoryFileBackend::read(const QString &path, qint64 offset, qint64 maxBytes) const
{
    const FileIoResult inside = checkInside(path);
    if (!inside.ok)
        return inside;
    const QString normalized = normalize(path);
    QMutexLocker lock(&m_lock);
    const Node *node = find(normalized);
    if (!node || node->isDir)
        return fail(QStringLiteral("io_error"), QStringLiteral("File not found"));
    FileIoResult r;
    r.ok = true;
    const qint64 size = node->content.size();
    // Starting past the end is not an error but an empty read at end of file. An offset equal to
    // the size passes this test and ends the same way below.
    if (offset > size) {
        r.eof = true;
        return r;
    }
    // A negative offset reads from the start.
    QByteArray taken = node->content.mid(qMax<qint64>(0, offset));
    // A negative maxBytes means no limit. With 10 bytes and offset 4, six remain: a limit of 3
    // returns three bytes with eof false, while a limit of 6 returns all six with eof true. A
    // limit of 0 with bytes remaining returns nothing and eof false, so a loop waiting for eof
    // must ask for more than that.
    if (maxBytes >= 0 && maxBytes < taken.size()) {
        taken.truncate(maxBytes);
        r.eof = false;
    } else {
        r.eof = true;
    }
    r.data = taken;
    return r;
}

FileIoResult MemoryFileBackend::write(const QString &path, const QByteArray &bytes,
                                      WriteMode mode)
{
    const FileIoResult inside = checkInside(path);
    if (!inside.ok)
        return inside;
    const QString normalized = normalize(path);
    // The root has no last component to name a file by.
    if (normalized == kRoot)
        return fail(QStringLiteral("is_directory"), QStringLiteral("Cannot write to a directory path"));
    {
        QMutexLocker lock(&m_lock);
        QString code;
        QString message;
        // Missing parent folders are created whatever the mode, so this fails only when a file
        // stands where a folder is needed.
        Node *parent = ensureDir(posixParent(normalized), true, &code, &message);
        if (!parent)
            return fail(code, message);
        const QString name = lastComponent(normalized);
        Node *node = parent->children.value(name, nullptr);
        if (node && node->isDir)
            return fail(QStringLiteral("is_directory"),
                        QStringLiteral("Cannot write to a directory path"));
        // The test and the insert below happen under one hold of the lock, so two exclusive
        // writers cannot both create the same name. Refusing after ensureDir leaves no stray
        // folders, because an existing entry means its parents existed too.
        if (node && mode == WriteMode::ExclusiveNew)
            return fail(QStringLiteral("already_exists"), QStringLiteral("Path already exists"));
        if (!node) {
            node = new Node;
            parent->children.insert(name, node);
        }
        node->content = bytes;
        node->modified = QDateTime::currentDateTimeUtc();
    }
    emitChanged(normalized);
    FileIoResult r;
    r.ok = true;
    r.bytesWritten = bytes.size();
    return r;
}

FileIoResult MemoryFileBackend::mkdir(const QString &path, bool createParents)
{
    const FileIoResult inside = checkInside(path);
    if (!inside.ok)
        return inside;
    const QString normalized = normalize(path);
    {
        QMutexLocker lock(&m_lock);
        QString code;
        QString message;
        // A folder that already exists counts as success, and is announced below just like a new
        // one.
        if (!ensureDir(normalized, createParents, &code, &message)) {
            if (code.isEmpty())
                return fail(QStringLiteral("io_error"), QStringLiteral("Could not create directory"));
            return fail(code, message);
        }
    }
    emitChanged(normalized);
    FileIoResult r;
    r.ok = true;
    return r;
}

FileIoResult MemoryFileBackend::remove(const QString &path, bool recursive)
{
    const FileIoResult inside = checkInside(path);
    if (!inside.ok)
        return inside;
    const QString normalized = normalize(path);
    if (normalized == kRoot)
        return fail(QStringLiteral("root_protected"),
                    QStringLiteral("Cannot delete the filesystem root"));
    FileIoResult r;
    r.ok = true;
    {
        QMutexLocker lock(&m_lock);
        Node *parent = find(posixParent(normalized));
        const QString name = lastComponent(normalized);
        Node *node = parent && parent->isDir ? parent->children.value(name, nullptr) : nullptr;
        // Removing something that is not there succeeds, but nothing is announced since nothing
        // changed.
        if (!node)
            return r;
        if (node->isDir && !node->children.isEmpty() && !recursive)
            return fail(QStringLiteral("io_error"), QStringLiteral("Could not remove directory"));
        // Unlinked before it is freed, so the parent never holds a pointer to a deleted node.
        parent->children.remove(name);
        destroy(node);
    }
    emitChanged(normalized);
    return r;
}

// Moves the node itself from one parent's hash to the other, so a folder takes its whole subtree
// along and modification times stay as they were. Missing destination folders are created, and an
// existing destination is never replaced.
FileIoResult MemoryFileBackend::rename(const QString &source, const QString &destination)
{
    FileIoResult inside = checkInside(source);
    if (!inside.ok)
        return inside;
    inside = checkInside(destination);
    if (!inside.ok)
        return inside;
    const QString from = normalize(source);
    const QString to = normalize(destination);
    // The root has no name to move it by, and nothing can take its place.
    if (from == kRoot || to == kRoot)
        return fail(QStringLiteral("root_protected"),
                    QStringLiteral("Cannot move the filesystem root"));
    FileIoResult r;
    r.ok = true;
    // Answered before the source is looked up, so renaming a missing path to itself also succeeds.
    if (from == to)
        return r;
    {
        QMutexLocker lock(&m_lock);
        Node *fromParent = find(posixParent(from));
        const QString fromName = lastComponent(from);
        Node *node = fromParent && fromParent->isDir ? fromParent->children.value(fromName, nullptr)
                                                     : nullptr;
        if (!node)
            return fail(QStringLiteral("not_found"), QStringLiteral("Source not found"));
        // Moving "/a" to "/a/b" would hang the folder beneath itself and cut it off from the root.
        // The added slash keeps a sibling such as "/ab" allowed. This has to run before ensureDir,
        // which could otherwise create folders inside the source.
        if (node->isDir && to.startsWith(from + QLatin1Char('/')))
            return fail(QStringLiteral("invalid_destination"),
                        QStringLiteral("Cannot move a folder into itself"));
        QString code;
        QString message;
        Node *toParent = ensureDir(posixParent(to), true, &code, &message);
        if (!toParent)
            return fail(code, message);
        const QString toName = lastComponent(to);
        if (toParent->children.contains(toName))
            return fail(QStringLiteral("already_exists"),
                        QStringLiteral("Destination already exists"));
        // fromParent is still valid here although ensureDir may have added folders, because nodes
        // are allocated separately and the hashes hold only pointers to them.
        fromParent->children.remove(fromName);
        toParent->children.insert(toName, node);
    }
    emitChanged(from);
    emitChanged(to);
    return r;
}

// Copies a single file and refuses folders as sources. Unlike rename, it overwrites an existing
// destination file. The source is checked before the destination, so a missing source is reported
// even when the destination is the root.
FileIoResult MemoryFileBackend::copyFile(const QString &source, const QString &destination)
{
    FileIoResult inside = checkInside(source);
    if (!inside.ok)
        return inside;
    inside = checkInside(destination);
    if (!inside.ok)
        return inside;
    const QString from = normalize(source);
    const QString to = normalize(destination);
    {
        QMutexLocker lock(&m_lock);
        const Node *node = find(from);
        if (!node || node->isDir)
            return fail(QStringLiteral("not_found"), QStringLiteral("Source not found"));
        if (to == kRoot)
            return fail(QStringLiteral("is_directory"),
                        QStringLiteral("Cannot write to a directory path"));
        QString code;
        QString message;
        Node *toParent = ensureDir(posixParent(to), true, &code, &message);
        if (!toParent)
            return fail(code, message);
        const QString toName = lastComponent(to);
        Node *target = toParent->children.value(toName, nullptr);
        if (target && target->isDir)
            return fail(QStringLiteral("is_directory"),
                        QStringLiteral("Cannot write to a directory path"));
        if (!target) {
            target = new Node;
            toParent->children.insert(toName, target);
        }
        // Copying a file onto itself keeps its content and only renews its modification time.
        if (target != node)
            target->content = node->content;
        target->modified = QDateTime::currentDateTimeUtc();
    }
    emitChanged(to);
    FileIoResult r;
    r.ok = true;
    return r;
}

FileIoResult MemoryFileBackend::moveToTrash(const QString &path)
{
    // There is no trash to restore from: the entry is deleted for good, folders with all their
    // contents, and a missing path still succeeds as in remove.
    return remove(path, true);
}

FileIoResult MemoryFileBackend::watch(const QString &path)
{
    // Registers nothing, since changes made through this backend are announced whether or not a
    // path is watched. The answer only tells whether the path lies inside the root, not whether it
    // exists.
    return checkInside(path);
}

void MemoryFileBackend::unwatchAll() {}
