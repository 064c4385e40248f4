#include "workspace/FileTreeWalk.h"

#include "workspace/DiskReadPool.h"
#include "workspace/IFileBackend.h"
#include "workspace/IgnoreMatcher.h"

#include <QDir>
#include <QQueue>
#include <QSet>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// The walk's folders in the order they are walked, each taken with its listing. Where the
// backend lists in parallel, helpers list the folders waiting next while the walk works
// through the one before: the walk still takes them one by one in its own order, so what
// it collects is the same. A folder no helper has begun is listed by the walk itself.
class FolderQueue
{
public:
    struct Folder
    {
        QString relativePath;
        QString path;
        QList<FileListEntry> entries;
        FileIoResult io;
    };

    FolderQueue(IFileBackend *backend, const FileListOptions &options, int maxDirs)
        : m_shared(std::make_shared<Shared>())
    {
        m_shared->backend = backend;
        m_shared->options = options;
        m_shared->maxDirs = maxDirs;
        m_helpers = backend->listsInParallel() ? DiskReadPool::helperCount() : 0;
    }

    ~FolderQueue()
    {
        // Helpers touch the backend only while listing: the walk returns once none is.
        std::unique_lock<std::mutex> locked(m_shared->lock);
        m_shared->stopped = true;
        m_shared->changed.wait(locked, [this]() { return m_shared->busy == 0; });
    }

    bool isEmpty() const { return m_size == 0; }

    void push(const QString &relativePath, const QString &path)
    {
        std::lock_guard<std::mutex> locked(m_shared->lock);
        Slot slot;
        slot.folder.relativePath = relativePath;
        slot.folder.path = path;
        m_shared->pending.push_back(std::move(slot));
        ++m_size;
        // The walk lists the next folder itself; helpers start once more are waiting.
        spawnHelpers();
    }

    // The next folder to take: its paths, and no listing yet.
    Folder peek() const
    {
        std::lock_guard<std::mutex> locked(m_shared->lock);
        const Folder &next = m_shared->pending.front().folder;
        return Folder {next.relativePath, next.path, {}, {}};
    }

    // Takes the next folder with its listing.
    Folder take()
    {
        Shared &shared = *m_shared;
        std::unique_lock<std::mutex> locked(shared.lock);
        for (;;) {
            Slot &next = shared.pending.front();
            if (next.state == Slot::Listed)
                break;
            // The next folder itself, or, while a helper lists that one, another waiting
            // folder: waiting for a helper would leave this thread idle.
            Slot *own = &next;
            if (next.state == Slot::Waiting)
                next.state = Slot::Listing;
            else
                own = claimNext(shared);
            if (!own) {
                shared.changed.wait(locked, [&]() { return next.state == Slot::Listed; });
                break;
            }
            listClaimed(shared, own, locked);
        }
        Folder folder = std::move(shared.pending.front().folder);
        shared.heldEntries -= folder.entries.size();
        shared.pending.pop_front();
        ++shared.taken;
        --m_size;
        spawnHelpers();
        return folder;
    }

private:
    struct Slot
    {
        enum State { Waiting, Listing, Listed };
        Folder folder;
        State state = Waiting;
    };
    struct Shared
    {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Slot> pending; // front: the next folder the walk takes
        IFileBackend *backend = nullptr;
        FileListOptions options;
        qsizetype taken = 0; // folders taken from the front so far
        qsizetype claimHint = 0; // no folder before this one (counted from the first) waits
        qsizetype maxDirs = 0;
        qsizetype heldEntries = 0; // in listings not taken yet
        int helpers = 0;
        int busy = 0;
        bool stopped = false;
    };

    // Helpers keep to the next folders within the walk's folder limit, so a walk that ends
    // at a limit leaves little listed for nothing, and stop while the listings not taken yet
    // hold many entries, so folders of many entries are not all held at once.
    static constexpr qsizetype kAhead = 128;
    static constexpr qsizetype kMaxHeldEntries = 50000;

    // The first waiting folder within reach, marked as being listed; null when none. Called
    // with the lock held.
    static Slot *claimNext(Shared &shared)
    {
        if (shared.heldEntries >= kMaxHeldEntries)
            return nullptr;
        const qsizetype reach = std::min({qsizetype(shared.pending.size()), kAhead,
                                          shared.maxDirs - shared.taken});
        qsizetype i = std::max<qsizetype>(shared.claimHint - shared.taken, 0);
        while (i < reach && shared.pending[size_t(i)].state != Slot::Waiting)
            ++i;
        shared.claimHint = shared.taken + i;
        if (i >= reach)
            return nullptr;
        Slot *slot = &shared.pending[size_t(i)];
        slot->state = Slot::Listing;
        return slot;
    }

    // Lists a claimed folder without the lock held. A deque keeps its other elements in
    // place as the walk takes from the front and adds at the back, and the walk waits for
    // a folder being listed before taking it.
    static void listClaimed(Shared &shared, Slot *slot, std::unique_lock<std::mutex> &locked)
    {
        ++shared.busy;
        locked.unlock();
        FileIoResult io;
        QList<FileListEntry> entries = shared.backend->list(slot->folder.path, shared.options, &io);
        locked.lock();
        shared.heldEntries += entries.size();
        slot->folder.entries = std::move(entries);
        slot->folder.io = std::move(io);
        slot->state = Slot::Listed;
        --shared.busy;
        shared.changed.notify_all();
    }

    // Starts helpers while more folders wait than are being listed. Called with the lock held.
    void spawnHelpers()
    {
        Shared &shared = *m_shared;
        if (shared.helpers >= m_helpers || shared.stopped)
            return;
        const qsizetype reach = std::min({qsizetype(shared.pending.size()), kAhead,
                                          shared.maxDirs - shared.taken});
        if (reach - std::max<qsizetype>(shared.claimHint - shared.taken, 0) < 2)
            return;
        ++shared.helpers;
        DiskReadPool::start([shared = m_shared]() { helpOut(*shared); });
    }

    static void helpOut(Shared &shared)
    {
        std::unique_lock<std::mutex> locked(shared.lock);
        while (!shared.stopped) {
            Slot *claimed = claimNext(shared);
            if (!claimed)
                break;
            listClaimed(shared, claimed, locked);
        }
        --shared.helpers;
    }

    std::shared_ptr<Shared> m_shared;
    int m_helpers = 0;
    qsizetype m_size = 0;
};

} // namespace

bool FileTreeWalk::hardSkipDirectoryName(const QString &name)
{
    static const QStringList kHardSkipDirs = {
        QStringLiteral(".git"),          QStringLiteral("node_modules"),
        QStringLiteral(".venv"),         QStringLiteral("venv"),
        QStringLiteral(".migrate_venv"), QStringLiteral("site-packages"),
        QStringLiteral("__pycache__"),   QStringLiteral(".tox"),
        QStringLiteral(".dart_tool"),    QStringLiteral(".pub-cache"),
        QStringLiteral(".vorlix"),       QStringLiteral("CMakeFiles"),
    };
    return kHardSkipDirs.contains(name, Qt::CaseInsensitive);
}

QList<FileTreeWalk::Entry> FileTreeWalk::walk(IFileBackend *backend, const QString &root,
                                              IgnoreMatcher *matcher, const Options &options)
{
    QList<Entry> result;
    if (!backend || root.trimmed().isEmpty())
        return result;
    if (options.maxFiles <= 0 || options.maxDirs <= 0)
        return result;

    const QString r = QDir::cleanPath(root);
    const FileStat rootStat = backend->stat(r);
    const QString rootCanonical = QDir::cleanPath(
        rootStat.exists && !rootStat.canonicalPath.isEmpty() ? rootStat.canonicalPath : r);
    // Folders by canonical path: a link back into the tree is not walked twice.
    QSet<QString> visited {rootCanonical};

    FileListOptions listOptions;
    listOptions.includeHidden = options.includeHidden;
    listOptions.includeSystem = options.includeHidden || options.linksAsEntries;
    listOptions.folderTimes = false;
    listOptions.fileTimes = false;

    // Links to folders wait until the real folders are walked, so a folder is named by its
    // own path rather than by a link that happens to be listed first.
    struct LinkedFolder
    {
        QString relativePath;
        QString absolutePath;
        QString canonicalPath;
    };
    FolderQueue queue(backend, listOptions, options.maxDirs);
    QQueue<LinkedFolder> linked;
    queue.push(QString(), r);
    int files = 0;
    int dirs = 0;
    while (files < options.maxFiles && dirs < options.maxDirs
           && (!queue.isEmpty() || !linked.isEmpty())
           && !(options.cancelled && options.cancelled())) {
        if (queue.isEmpty()) {
            const LinkedFolder link = linked.dequeue();
            if (visited.contains(link.canonicalPath))
                continue;
            visited.insert(link.canonicalPath);
            Entry entry;
            entry.relativePath = link.relativePath;
            entry.absolutePath = link.absolutePath;
            entry.isDir = true;
            entry.type = 'l';
            entry.targetType = 'd';
            result.append(entry);
            queue.push(link.relativePath, link.absolutePath);
            continue;
        }
        // The folder's own ignore files count for its entries. A listing with hidden and
        // system entries tells which of them are there, so they are read after it; without
        // hidden entries they are read first.
        if (matcher && !options.includeHidden) {
            const FolderQueue::Folder coming = queue.peek();
            matcher->ingestDirectory(backend, coming.path, coming.relativePath);
        }
        const FolderQueue::Folder next = queue.take();
        const QString &rel = next.relativePath;
        const QString &folder = next.path;
        ++dirs;
        const FileIoResult &io = next.io;
        const QList<FileListEntry> &entries = next.entries;
        if (matcher && options.includeHidden)
            matcher->ingestDirectory(backend, folder, rel, entries);
        if (!io.ok && !io.errorCode.isEmpty() && entries.isEmpty())
            continue;

        for (const FileListEntry &e : entries) {
            if (e.name.isEmpty() || e.name == QLatin1String(".") || e.name == QLatin1String(".."))
                continue;
            QString childRel;
            if (rel.isEmpty()) {
                childRel = e.name;
            } else {
                childRel.reserve(rel.size() + 1 + e.name.size());
                childRel.append(rel).append(QLatin1Char('/')).append(e.name);
            }
            // A name is taken as it is: a join that trims would lose its leading or
            // trailing blanks.
            const QString childAbs
                = e.path.isEmpty() ? QDir::cleanPath(folder + u'/' + e.name) : e.path;
            if (options.linksAsEntries && (e.isSymlink || (!e.isDir && !e.isFile))) {
                // The entry itself, never what it leads to. Links to folders are judged by
                // the rules for folders, everything else by those for files.
                if (e.isDir && (hardSkipDirectoryName(e.name)
                                || (matcher && matcher->ignoresDirectory(childRel))))
                    continue;
                if (!e.isDir && matcher && matcher->ignores(childRel, false))
                    continue;
                Entry entry;
                entry.relativePath = childRel;
                entry.absolutePath = childAbs;
                entry.type = e.type ? e.type : 'l';
                entry.targetType = e.targetType;
                entry.size = e.size;
                result.append(std::move(entry));
                if (++files >= options.maxFiles)
                    return result;
                continue;
            }
            // Only links and folders need their canonical path.
            QString canonical;
            if (e.isSymlink || e.isDir)
                canonical = QDir::cleanPath(e.canonicalPath.isEmpty() ? childAbs : e.canonicalPath);
            // A link counts only when it resolves inside the walk root; one that does not
            // resolve at all reports its own path and counts as outside.
            if (e.isSymlink
                && (canonical == QDir::cleanPath(childAbs)
                    || !filePathInsideRoot(canonical, rootCanonical)))
                continue;
            if (e.isDir) {
                if (hardSkipDirectoryName(e.name)
                    || (matcher && matcher->ignoresDirectory(childRel)))
                    continue;
                if (e.isSymlink) {
                    linked.enqueue({childRel, childAbs, canonical});
                    continue;
                }
                if (visited.contains(canonical))
                    continue;
                visited.insert(canonical);
                Entry entry;
                entry.relativePath = childRel;
                entry.absolutePath = childAbs;
                entry.isDir = true;
                entry.type = 'd';
                result.append(std::move(entry));
                // The folder by the path it was listed under: joining the relative path
                // again would trim a name that begins or ends with a blank.
                queue.push(childRel, childAbs);
            } else if (e.isFile) {
                if (matcher && matcher->ignores(childRel, false))
                    continue;
                Entry entry;
                entry.relativePath = childRel;
                entry.absolutePath = childAbs;
                entry.isFile = true;
                entry.type = e.isSymlink ? 'l' : 'f';
                entry.targetType = e.targetType;
                entry.size = e.size;
                result.append(std::move(entry));
                if (++files >= options.maxFiles)
                    return result;
            }
        }
    }
    return result;
}
