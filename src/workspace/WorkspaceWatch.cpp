#include "workspace/WorkspaceWatch.h"

#include "core/AppLog.h"
#include "core/AsyncWork.h"
#include "workspace/FileNameBytes.h"
#include "workspace/FolderRecords.h"
#include "workspace/IFileBackend.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/WalkDefaults.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The walks' own threads, apart from the global pool: a folder made under a root is watched
// while that pool is full. Never destroyed: a walk still running when the process ends must
// not hold the end (a walk touches no watch).
QThreadPool *walkPool()
{
    static QThreadPool *const threads = [] {
        auto *made = new QThreadPool;
        made->setObjectName(QStringLiteral("workspaceWatchWalks"));
        made->setMaxThreadCount(2);
        return made;
    }();
    return threads;
}

constexpr quint32 kFolderMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE
                                | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
                                | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr quint32 kFileMask = IN_ATTRIB | IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF;
// What a folder entry reports: its entries coming, going, moving or changing attributes, and
// itself changing; a write into a file there is the file's own entry's business.
// New folders up to this many are looked at again once watched.
constexpr int kRecheckMax = 512;
constexpr quint32 kFolderEntryEvents
    = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVE | IN_DELETE_SELF | IN_MOVE_SELF;

// An ignore file's rules; only a regular file is read (a pipe of that name would never end).
// Read by the path's own bytes, as a folder whose name is not UTF-8 holds it.
void addIgnoreFile(IgnoreMatcher *rules, const QString &path, const QString &base)
{
    const int fd = ::open(FileNameBytes::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= IgnoreMatcher::kMaxBackendIgnoreBytes) {
        QByteArray text(qsizetype(st.st_size), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, size_t(text.size() - got));
            if (n <= 0)
                break;
            got += n;
        }
        text.truncate(got);
        rules->addFileText(QString::fromUtf8(text), base);
    }
    ::close(fd);
}

// The folders (no links) right below `folder`, by their own bytes, in name order. `folder`
// itself may be a link only where `followLink` says (a root the user chose).
QStringList subfolderNames(const QString &folder, bool followLink = false)
{
    QStringList names;
    const int fd = ::open(FileNameBytes::encode(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return names;
    FolderRecords::read(fd, [&](const char *raw, unsigned char type) {
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            return;
        if (type == DT_UNKNOWN) {
            struct stat st
            {
            };
            if (::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            type = IFTODT(st.st_mode);
        }
        if (type == DT_DIR)
            names << FileNameBytes::decode(raw);
    });
    ::close(fd);
    names.sort();
    return names;
}

bool lexists(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(FileNameBytes::encode(path).constData(), &st) == 0;
}

bool isRealFolder(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(FileNameBytes::encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString joinRelative(const QString &relative, const QString &name)
{
    return relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
}

// Walks parts of one root under its rules. The rules of a folder are read before any folder
// below it is judged, and the subtrees of one round never hold one another, so rules keep
// git's order (a deeper file's lines come after its parents').
class TreeWalker
{
public:
    explicit TreeWalker(const QString &root)
        : m_root(QDir::cleanPath(root))
    {
        const QString dotGit = m_root + QStringLiteral("/.git");
        m_repo = lexists(dotGit);
        if (isRealFolder(dotGit))
            addIgnoreFile(&m_rules, dotGit + QStringLiteral("/info/exclude"), QString());
        if (!m_repo)
            m_skipNames = WalkDefaults::skipDirectoryNames();
    }

    // The folders of the subtree at `relative` ("" for the whole root), parents first; empty
    // when that folder is gone or not part of the tree.
    QStringList walk(const QString &relative, int max)
    {
        if (!relative.isEmpty()) {
            const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
            const QString parent = slash < 0 ? QString() : relative.left(slash);
            readRulesDownTo(parent);
            if (!admits(parent, relative.mid(slash + 1)) || !isRealFolder(absolute(relative)))
                return {};
        }
        QStringList out;
        QStringList queue{relative};
        while (!queue.isEmpty() && out.size() < max) {
            const QString current = queue.takeFirst();
            const QString folder = absolute(current);
            out << folder;
            ++m_listed;
            readRules(current);
            for (const QString &name : subfolderNames(folder, current.isEmpty())) {
                if (admits(current, name))
                    queue << joinRelative(current, name);
            }
        }
        return out;
    }

    quint64 listed() const { return m_listed; }

private:
    QString absolute(const QString &relative) const
    {
        return relative.isEmpty() ? m_root : m_root + QLatin1Char('/') + relative;
    }

    void readRules(const QString &relative)
    {
        if (m_rulesRead.contains(relative))
            return;
        m_rulesRead.insert(relative);
        addIgnoreFile(&m_rules, absolute(relative) + QStringLiteral("/.gitignore"), relative);
    }

    void readRulesDownTo(const QString &relative)
    {
        readRules(QString());
        if (relative.isEmpty())
            return;
        const QStringList parts = relative.split(QLatin1Char('/'));
        QString at;
        for (const QString &part : parts) {
            at = joinRelative(at, part);
            readRules(at);
        }
    }

    bool admits(const QString &parent, const QString &name) const
    {
        if (parent.isEmpty() && name == QLatin1String(".git"))
            return false;
        if (m_skipNames.contains(name))
            return false;
        const QString child = joinRelative(parent, name);
        // A repository of its own (a submodule, a nested clone) is not this one's tree.
        if (lexists(absolute(child) + QStringLiteral("/.git")))
            return false;
        return !m_rules.ignores(child, true);
    }

    QString m_root;
    bool m_repo = false;
    IgnoreMatcher m_rules;
    QStringList m_skipNames;
    QSet<QString> m_rulesRead;
    quint64 m_listed = 0;
};

// The user's inotify watch limit; 0 when it cannot be read.
int userWatchLimit()
{
    QFile f(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const int limit = f.readAll().trimmed().toInt(&ok);
    return ok && limit > 0 ? limit : 0;
}

// The inotify watches the user's processes hold now, as their descriptors' fdinfo lists them
// (one "inotify wd:" line a watch); -1 when /proc cannot be read.
int userWatchesInUse()
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return -1;
    const uid_t me = ::geteuid();
    int count = 0;
    while (const dirent *entry = ::readdir(proc)) {
        const char *pid = entry->d_name;
        if (*pid < '1' || *pid > '9')
            continue;
        struct stat st
        {
        };
        if (::fstatat(::dirfd(proc), pid, &st, 0) != 0 || st.st_uid != me)
            continue;
        const QByteArray fds = QByteArray("/proc/") + pid + "/fd";
        DIR *fdDir = ::opendir(fds.constData());
        if (!fdDir)
            continue;
        while (const dirent *fd = ::readdir(fdDir)) {
            if (fd->d_name[0] < '0' || fd->d_name[0] > '9')
                continue;
            char target[64] = {};
            const ssize_t n = ::readlinkat(::dirfd(fdDir), fd->d_name, target, sizeof target - 1);
            if (n <= 0 || std::strncmp(target, "anon_inode:inotify", size_t(n)) != 0)
                continue;
            QFile info(QString::fromLatin1(QByteArray("/proc/") + pid + "/fdinfo/" + fd->d_name));
            if (!info.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : info.readAll().split('\n'))
                count += line.startsWith("inotify wd:") ? 1 : 0;
        }
        ::closedir(fdDir);
    }
    ::closedir(proc);
    return count;
}

QString rootOf(const QStringList &roots, const QString &folder)
{
    QString best;
    for (const QString &root : roots) {
        if ((folder == root || folder.startsWith(root + QLatin1Char('/'))) && root.size() > best.size())
            best = root;
    }
    return best;
}

} // namespace

struct WorkspaceWatch::WalkResult
{
    struct Subtree
    {
        QString start;
        QStringList folders;
    };
    quint64 generation = 0;
    bool quiet = false;
    QList<Subtree> subtrees;
    quint64 listed = 0;
};

WorkspaceWatch::WorkspaceWatch(WorkspaceService *workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &WorkspaceWatch::readEvents);
    }
    m_walkTimer = new QTimer(this);
    m_walkTimer->setSingleShot(true);
    connect(m_walkTimer, &QTimer::timeout, this, &WorkspaceWatch::startWalk);
    if (m_workspace) {
        connect(m_workspace, &WorkspaceService::workspaceChanged, this, &WorkspaceWatch::followWorkspace);
        followWorkspace();
    }
}

WorkspaceWatch::~WorkspaceWatch()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void WorkspaceWatch::followWorkspace()
{
    QStringList roots;
    if (m_workspace && m_workspace->isOpen()) {
        const IFileBackend *backend = m_workspace->fileBackend();
        const bool remote = (backend && backend->isRemote()) || m_workspace->handle().isSsh();
        if (!remote)
            roots = m_workspace->allRoots();
    }
    setRoots(roots);
}

void WorkspaceWatch::setRoots(const QStringList &given)
{
    QStringList roots;
    for (const QString &root : given) {
        const QString clean = QDir::cleanPath(root);
        if (!clean.isEmpty() && !roots.contains(clean))
            roots << clean;
    }
    if (roots == m_roots)
        return;
    ++m_generation;
    untreeBelow(QString(), true);
    m_roots = roots;
    m_walkQueue.clear();
    m_walkTimer->stop();
    // A new tree may be told of once more; the others' watches are counted again.
    m_unwatched.clear();
    m_cutSubtrees.clear();
    m_partialLogged = false;
    m_othersInUse = -1;
    notePartial();
    if (m_fd < 0 || m_roots.isEmpty())
        return;
    for (const QString &root : std::as_const(m_roots))
        m_walkQueue.insert(root);
    m_fullWalk = true;
    // The first walk of new roots waits for nothing.
    m_sinceWalk.invalidate();
    if (!m_walkRunning)
        startWalk();
}

QStringList WorkspaceWatch::folders() const
{
    QStringList out;
    out.reserve(qsizetype(m_treeFolders.size()));
    for (const auto &[folder, wd] : m_treeFolders)
        out << folder;
    return out;
}

bool WorkspaceWatch::isRoot(const QString &folder) const
{
    return m_roots.contains(folder);
}

int WorkspaceWatch::addKernelWatch(const QString &path, bool folder, bool followLinks)
{
    const quint32 mask = (folder ? kFolderMask : kFileMask) | (followLinks ? 0 : IN_DONT_FOLLOW);
    // By the entry's own bytes: a name that is not UTF-8 names its own entry.
    const int wd = ::inotify_add_watch(m_fd, FileNameBytes::encode(path).constData(), mask);
    if (wd >= 0 && !m_watches.contains(wd)) {
        Watch watch;
        watch.path = path;
        watch.folder = folder;
        m_watches.insert(wd, watch);
    }
    return wd;
}

void WorkspaceWatch::dropWatch(int wd, bool kernelAlreadyDropped)
{
    const auto it = m_watches.find(wd);
    if (it == m_watches.end())
        return;
    if (it->tree)
        m_treeFolders.erase(it->path);
    for (const auto &[owner, path] : std::as_const(it->entries))
        m_entryWatches.remove(path);
    m_watches.erase(it);
    if (!kernelAlreadyDropped)
        ::inotify_rm_watch(m_fd, wd);
}

void WorkspaceWatch::dropEntriesOf(int wd, bool kernelAlreadyDropped,
                                   QList<std::pair<const QObject *, QString>> *ended)
{
    const auto it = m_watches.find(wd);
    if (it == m_watches.end() || it->entries.isEmpty())
        return;
    for (const auto &entry : std::as_const(it->entries)) {
        m_entryWatches.remove(entry.second);
        if (ended && !ended->contains(entry))
            ended->append(entry);
    }
    it->entries.clear();
    if (!it->tree)
        dropWatch(wd, kernelAlreadyDropped);
}

void WorkspaceWatch::untreeBelow(const QString &folder, bool includingItself)
{
    QList<int> gone;
    if (folder.isEmpty()) {
        for (const auto &[path, wd] : m_treeFolders)
            gone << wd;
    } else {
        // Folders that went are no longer wanted either.
        if (includingItself) {
            m_unwatched.erase(folder);
            m_cutSubtrees.remove(folder);
        }
        m_unwatched.erase(m_unwatched.lower_bound(folder + QLatin1Char('/')),
                          m_unwatched.lower_bound(folder + QLatin1Char('0')));
        m_cutSubtrees.removeIf([&folder](const QString &cut) {
            return cut.startsWith(folder + QLatin1Char('/'));
        });
        if (includingItself) {
            const auto self = m_treeFolders.find(folder);
            if (self != m_treeFolders.end())
                gone << self->second;
        }
        // "/" + 1 is "0": the folder's subtree is the range between the two.
        const QString from = folder + QLatin1Char('/');
        const QString to = folder + QLatin1Char('0');
        for (auto it = m_treeFolders.lower_bound(from); it != m_treeFolders.end() && it->first < to; ++it)
            gone << it->second;
    }
    for (const int wd : std::as_const(gone)) {
        const auto it = m_watches.find(wd);
        if (it == m_watches.end())
            continue;
        m_treeFolders.erase(it->path);
        it->tree = false;
        if (it->entries.isEmpty())
            dropWatch(wd, false);
    }
}

bool WorkspaceWatch::watchEntry(const QObject *owner, const QString &given)
{
    const QString path = QDir::cleanPath(given);
    if (m_fd < 0 || given.isEmpty())
        return false;
    const auto known = m_entryWatches.constFind(path);
    if (known != m_entryWatches.cend()) {
        Watch &watch = m_watches[*known];
        const std::pair<const QObject *, QString> entry{owner, path};
        if (!watch.entries.contains(entry))
            watch.entries.append(entry);
        return true;
    }
    // An entry was named by its owner, who judged where it leads: a link is followed to it.
    struct stat st
    {
    };
    if (::stat(FileNameBytes::encode(path).constData(), &st) != 0)
        return false;
    const bool folder = S_ISDIR(st.st_mode);
    // A folder asked for takes a watch of its own only while the user's other programs keep
    // their share; a single file always may (an open document).
    const bool roomy = !folder || systemRoom(false) > 0;
    const qsizetype held = m_watches.size();
    const int wd = addKernelWatch(path, folder, true);
    if (wd < 0)
        return false;
    if (!roomy && m_watches.size() > held) {
        dropWatch(wd, false);
        return false;
    }
    m_watches[wd].entries.append({owner, path});
    m_entryWatches.insert(path, wd);
    return true;
}

void WorkspaceWatch::unwatchEntry(const QObject *owner, const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const auto known = m_entryWatches.constFind(clean);
    if (known == m_entryWatches.cend())
        return;
    const int wd = *known;
    Watch &watch = m_watches[wd];
    watch.entries.removeAll(std::pair<const QObject *, QString>{owner, clean});
    const bool held = std::any_of(watch.entries.cbegin(), watch.entries.cend(),
                                  [&](const auto &entry) { return entry.second == clean; });
    if (!held)
        m_entryWatches.remove(clean);
    if (watch.entries.isEmpty() && !watch.tree)
        dropWatch(wd, false);
}

void WorkspaceWatch::unwatchEntries(const QObject *owner)
{
    dropEntries([&](const QObject *who, const QString &) { return who == owner; });
}

void WorkspaceWatch::dropEntries(const std::function<bool(const QObject *, const QString &)> &matches)
{
    QList<int> emptied;
    QSet<QString> touched;
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        const qsizetype before = it->entries.size();
        it->entries.removeIf([&](const auto &entry) {
            if (!matches(entry.first, entry.second))
                return false;
            touched.insert(entry.second);
            return true;
        });
        if (it->entries.size() != before && it->entries.isEmpty() && !it->tree)
            emptied << it.key();
    }
    // Paths no owner holds any more.
    for (const QString &path : std::as_const(touched)) {
        const auto known = m_entryWatches.constFind(path);
        if (known == m_entryWatches.cend())
            continue;
        const Watch &watch = m_watches[*known];
        const bool held = std::any_of(watch.entries.cbegin(), watch.entries.cend(),
                                      [&](const auto &entry) { return entry.second == path; });
        if (!held)
            m_entryWatches.remove(path);
    }
    for (const int wd : std::as_const(emptied))
        dropWatch(wd, false);
}

QStringList WorkspaceWatch::entries(const QObject *owner) const
{
    QStringList out;
    for (const Watch &watch : m_watches) {
        for (const auto &[who, path] : watch.entries) {
            if (who == owner)
                out << path;
        }
    }
    out.sort();
    return out;
}

void WorkspaceWatch::readEvents()
{
    QStringList paths;
    QSet<QString> seen;
    bool foldersChanged = false;
    bool overflow = false;
    QList<std::pair<const QObject *, QString>> reports;
    const auto report = [&reports](const QList<std::pair<const QObject *, QString>> &entries) {
        for (const auto &entry : entries) {
            if (!reports.contains(entry))
                reports.append(entry);
        }
    };
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (int round = 0; round < 64; ++round) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            const quint32 mask = event->mask;
            if (mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            const auto it = m_watches.constFind(event->wd);
            if (it == m_watches.cend())
                continue;
            // A copy: the handling below may drop the record.
            const Watch watch = *it;
            if (mask & IN_IGNORED) {
                report(watch.entries);
                if (watch.tree)
                    foldersChanged = true;
                dropWatch(event->wd, true);
                continue;
            }
            if (watch.folder && watch.tree) {
                QString path = watch.path;
                QString name;
                if (event->len > 0 && event->name[0] != '\0') {
                    name = FileNameBytes::decode(QByteArrayView(event->name, qsizetype(std::strlen(event->name))));
                    path += QLatin1Char('/') + name;
                }
                if (!seen.contains(path)) {
                    seen.insert(path);
                    paths << path;
                }
                const bool isFolder = mask & IN_ISDIR;
                if (isFolder && (mask & (IN_CREATE | IN_MOVED_TO))) {
                    foldersChanged = true;
                    queueWalk(path);
                }
                if (isFolder && (mask & (IN_DELETE | IN_MOVED_FROM))) {
                    foldersChanged = true;
                    untreeBelow(path, true);
                }
                if (mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                    foldersChanged = true;
                // Other rules leave other folders to watch below this one.
                if (name == QLatin1String(".gitignore"))
                    queueWalk(watch.path);
                // A repository came or went: its rules with it.
                if (name == QLatin1String(".git") && isRoot(watch.path)
                    && (mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)))
                    queueWalk(watch.path);
            }
            if (!watch.entries.isEmpty() && (mask & (watch.folder ? kFolderEntryEvents : kFileMask)))
                report(watch.entries);
            // Gone or moved away: an entry's watch ends here, as a single file's does.
            if (mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                dropEntriesOf(event->wd, false, nullptr);
        }
    }
    if (foldersChanged)
        notePartial();
    // Emitted after the state is settled: a receiver may watch again at once.
    if (!paths.isEmpty() || overflow)
        emit changed(paths, foldersChanged, overflow);
    for (const auto &[owner, path] : std::as_const(reports))
        emit entryChanged(owner, path);
}

void WorkspaceWatch::queueWalk(const QString &folder)
{
    m_walkQueue.insert(folder);
    if (m_walkRunning || m_walkTimer->isActive())
        return;
    m_walkTimer->start(walkDelay());
}

int WorkspaceWatch::walkDelay() const
{
    qint64 wait = kWalkQuietMs;
    if (m_sinceWalk.isValid())
        wait = std::max<qint64>(wait, kWalkEveryMs - m_sinceWalk.elapsed());
    return int(wait);
}

void WorkspaceWatch::startWalk()
{
    if (m_walkRunning || m_walkQueue.isEmpty())
        return;
    QStringList queued(m_walkQueue.cbegin(), m_walkQueue.cend());
    m_walkQueue.clear();
    // Parents first: a folder whose parent is walked too is walked with it.
    std::sort(queued.begin(), queued.end());
    QHash<QString, QStringList> byRoot;
    QStringList kept;
    for (const QString &folder : std::as_const(queued)) {
        if (!kept.isEmpty() && folder.startsWith(kept.last() + QLatin1Char('/')))
            continue;
        const QString root = rootOf(m_roots, folder);
        if (root.isEmpty())
            continue;
        kept << folder;
        byRoot[root] << (folder == root ? QString() : folder.mid(root.size() + 1));
    }
    if (byRoot.isEmpty())
        return;
    m_walkRunning = true;
    m_sinceWalk.restart();
    const quint64 generation = m_generation;
    const bool quiet = std::exchange(m_fullWalk, false);
    // One folder past the budget tells a subtree the budget cuts.
    const int limit = (m_budget > 0 ? std::min(m_budget, kMaxFolders) : kMaxFolders) + 1;
    AsyncWork::runOn(
        walkPool(), this,
        [byRoot, generation, quiet, limit] {
            WalkResult result;
            result.generation = generation;
            result.quiet = quiet;
            for (auto it = byRoot.cbegin(); it != byRoot.cend(); ++it) {
                TreeWalker walker(it.key());
                for (const QString &relative : it.value()) {
                    WalkResult::Subtree subtree;
                    subtree.start = relative.isEmpty() ? it.key() : it.key() + QLatin1Char('/') + relative;
                    subtree.folders = walker.walk(relative, limit);
                    result.subtrees << subtree;
                }
                result.listed += walker.listed();
            }
            return result;
        },
        [this](const WalkResult &result) { applyWalk(result); });
}

void WorkspaceWatch::applyWalk(const WalkResult &result)
{
    m_walkRunning = false;
    m_foldersWalked += result.listed;
    if (result.generation == m_generation) {
        const int walkCap = m_budget > 0 ? std::min(m_budget, kMaxFolders) : kMaxFolders;
        QStringList added;
        QSet<QString> walkedNow;
        bool outOfWatches = false;
        for (const WalkResult::Subtree &subtree : result.subtrees) {
            QStringList folders = subtree.folders;
            if (folders.size() > walkCap) {
                folders.resize(walkCap);
                m_cutSubtrees.insert(subtree.start);
            } else {
                m_cutSubtrees.remove(subtree.start);
            }
            const QSet<QString> wanted(folders.cbegin(), folders.cend());
            walkedNow.unite(wanted);
            // What the rules now leave out, or what went meanwhile.
            QStringList stale;
            if (!wanted.contains(subtree.start) && m_treeFolders.count(subtree.start))
                stale << subtree.start;
            const QString from = subtree.start + QLatin1Char('/');
            const QString to = subtree.start + QLatin1Char('0');
            for (auto it = m_treeFolders.lower_bound(from); it != m_treeFolders.end() && it->first < to; ++it) {
                if (!wanted.contains(it->first))
                    stale << it->first;
            }
            for (const QString &folder : std::as_const(stale))
                untreeBelow(folder, true);
            m_unwatched.erase(m_unwatched.lower_bound(from), m_unwatched.lower_bound(to));
            qsizetype fresh = 0;
            for (const QString &folder : std::as_const(folders))
                fresh += m_treeFolders.count(folder) ? 0 : 1;
            // The others' watches are counted again only when this walk would reach the share
            // known to be left, and not more than every few seconds.
            int room = systemRoom(false);
            if (room < fresh && (!m_sinceCount.isValid() || m_sinceCount.elapsed() > 2000))
                room = systemRoom(true);
            int cap = std::min<qint64>(walkCap, qint64(m_treeFolders.size()) + std::max(0, room));
            for (const QString &folder : std::as_const(folders)) {
                if (m_treeFolders.count(folder))
                    continue;
                if (outOfWatches || int(m_treeFolders.size()) >= cap) {
                    m_unwatched.insert(folder);
                    continue;
                }
                const int wd = addKernelWatch(folder, true, isRoot(folder));
                if (wd < 0) {
                    // The user's last watch is gone: the newest of ours go back, so other
                    // programs keep a share; the rest stays unwatched rather than failing.
                    if (errno == ENOSPC) {
                        outOfWatches = true;
                        const int spared = m_userLimit > 0
                            ? (m_userLimit * kSparedPercent + 99) / 100
                            : int(m_watches.size()) / 10 + 1;
                        if (m_userLimit > 0)
                            m_othersInUse = std::max(0, m_userLimit - int(m_watches.size()));
                        for (int i = 0; i < spared && !added.isEmpty(); ++i) {
                            const QString back = added.takeLast();
                            untreeBelow(back, true);
                            m_unwatched.insert(back);
                        }
                        m_unwatched.insert(folder);
                    } else {
                        m_unwatched.insert(folder);
                    }
                    continue;
                }
                Watch &watch = m_watches[wd];
                // Two names of one folder share a descriptor.
                if (watch.tree)
                    continue;
                watch.tree = true;
                watch.path = folder;
                m_treeFolders[folder] = wd;
                m_unwatched.erase(folder);
                added << folder;
            }
        }
        // A folder made inside a new one after the walk read it and before its watch began
        // gave no event: it is walked in the next round. The first walk of a tree too: the
        // folder may have been opened a moment before it was filled.
        if (!added.isEmpty() && added.size() <= kRecheckMax) {
            for (const QString &folder : std::as_const(added)) {
                for (const QString &name : subfolderNames(folder)) {
                    const QString child = folder + QLatin1Char('/') + name;
                    if (!m_treeFolders.count(child) && !walkedNow.contains(child))
                        queueWalk(child);
                }
            }
        }
        if (!result.quiet && !added.isEmpty())
            emit changed(added, true, false);
        notePartial();
        emit walked();
    }
    if (!m_walkQueue.isEmpty() && !m_walkTimer->isActive())
        m_walkTimer->start(walkDelay());
}

void WorkspaceWatch::setFolderBudget(int folders)
{
    m_budget = std::max(0, folders);
}

int WorkspaceWatch::systemRoom(bool recount)
{
    if (m_userLimit <= 0)
        m_userLimit = userWatchLimit();
    if (m_userLimit <= 0)
        return INT_MAX;
    if (recount || m_othersInUse < 0) {
        const int inUse = userWatchesInUse();
        m_sinceCount.restart();
        if (inUse >= 0)
            m_othersInUse = std::max(0, inUse - int(m_watches.size()));
    }
    // Unknown: the system's own refusal (ENOSPC) is the guard left.
    if (m_othersInUse < 0)
        return INT_MAX;
    const int spared = (m_userLimit * kSparedPercent + 99) / 100;
    return std::max(0, m_userLimit - spared - m_othersInUse - int(m_watches.size()));
}

void WorkspaceWatch::notePartial()
{
    const bool now = !m_unwatched.empty() || !m_cutSubtrees.isEmpty();
    if (now && !m_partialLogged) {
        m_partialLogged = true;
        AppLog::warn(QStringLiteral("The workspace is watched in part: %1 of its folders are watched "
                                    "(the budget, the cap of %2 or the system's watches, shared "
                                    "with other programs, allow no more); changes in the others "
                                    "are found by the next rebuild or search.")
                         .arg(m_treeFolders.size())
                         .arg(kMaxFolders));
    }
    if (m_partial.exchange(now) != now)
        emit partialChanged(now);
}

QStringList WorkspaceWatch::walkFolders(const QString &root, int max)
{
    TreeWalker walker(root);
    return walker.walk(QString(), max);
}
