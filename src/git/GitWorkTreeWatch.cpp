/*
 * Keeps one inotify watch for each folder and reports a batch of raw events as one signal.
 * setFolders compares the wanted folders with two maps, folder to descriptor and back, which have
 * to change together; readEvents uses them to turn events into paths again. walkFolders touches no
 * object state: it reads ignore files and folder entries from disk to choose folders that a caller
 * can pass to setFolders.
 */
#include "git/GitWorkTreeWatch.h"

#include "workspace/FileNameBytes.h"
#include "workspace/FolderRecords.h"
#include "workspace/IgnoreMatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// IN_ONLYDIR makes adding a watch fail when the path is not a folder; IN_EXCL_UNLINK stops events
// from files already deleted from the folder but still held open.
constexpr quint32 kMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE
                          | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
                          | IN_ONLYDIR | IN_EXCL_UNLINK;

} // namespace

GitWorkTreeWatch::GitWorkTreeWatch(QObject *parent)
    : QObject(parent)
    , m_inotify(this, [this] { readEvents(); })
{
}

GitWorkTreeWatch::~GitWorkTreeWatch() = default;

int GitWorkTreeWatch::setFolders(const QStringList &folders)
{
    if (m_inotify.fd() < 0)
        return 0;
    QSet<QString> wanted;
    for (const QString &folder : folders) {
        // Counted after cleaning and merging, so two spellings of one path take one place; past
        // the limit, the earliest entries of the list win.
        if (wanted.size() >= kMaxFolders)
            break;
        wanted.insert(QDir::cleanPath(folder));
    }
    // A copy of the keys, since unwatch removes from the map while the loop runs. Old watches go
    // first, which frees room under the system's limit for new ones.
    const QStringList watched = m_watchOf.keys();
    for (const QString &folder : watched) {
        if (!wanted.contains(folder))
            unwatch(m_watchOf.value(folder));
    }
    for (const QString &folder : std::as_const(wanted)) {
        if (m_watchOf.contains(folder))
            continue;
        // By the folder's own bytes: a name that is not UTF-8 names its own folder.
        const int wd = ::inotify_add_watch(m_inotify.fd(), FileNameBytes::encode(folder).constData(), kMask);
        if (wd < 0) {
            // Out of watches: the rest stays unwatched rather than failing the others.
            if (errno == ENOSPC)
                break;
            continue;
        }
        // Two names of one folder share a descriptor.
        if (m_folderOf.contains(wd))
            continue;
        m_folderOf.insert(wd, folder);
        m_watchOf.insert(folder, wd);
    }
    return int(m_watchOf.size());
}

void GitWorkTreeWatch::clear()
{
    setFolders({});
}

QStringList GitWorkTreeWatch::folders() const
{
    return m_watchOf.keys();
}

void GitWorkTreeWatch::unwatch(int wd)
{
    ::inotify_rm_watch(m_inotify.fd(), wd);
    // Removing a watch makes the kernel queue an IN_IGNORED event for it; with the descriptor
    // already gone from both maps, readEvents finds no folder and skips it.
    m_watchOf.remove(m_folderOf.take(wd));
}

void GitWorkTreeWatch::readEvents()
{
    QStringList paths;
    QSet<QString> seen;
    bool foldersChanged = false;
    bool overflow = false;
    // Room for sixteen events with the longest names; a read into a buffer too small for the next
    // event would fail. The cast to inotify_event needs the alignment.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t n = ::read(m_inotify.fd(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            // An overflow event belongs to no watch, so it has to be handled before the folder
            // lookup.
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            const QString folder = m_folderOf.value(event->wd);
            if (folder.isEmpty())
                continue;
            // The kernel dropped the watch itself, for instance because the folder was deleted.
            // Forgetting it here lets a later setFolders watch a new folder of that name.
            if (event->mask & IN_IGNORED) {
                m_watchOf.remove(m_folderOf.take(event->wd));
                foldersChanged = true;
                continue;
            }
            QString path = folder;
            if (event->len > 0 && event->name[0] != '\0')
                path += QLatin1Char('/') + FileNameBytes::decode(QByteArrayView(event->name, qsizetype(std::strlen(event->name))));
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                foldersChanged = true;
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)))
                foldersChanged = true;
            // One write can give IN_MODIFY and then IN_CLOSE_WRITE; the path is still listed once,
            // in the order first seen.
            if (!seen.contains(path)) {
                seen.insert(path);
                paths << path;
            }
        }
    }
    if (!paths.isEmpty() || overflow)
        emit changed(paths, foldersChanged, overflow);
}

namespace {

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

// The folders (no links) right below `folder`, by their own bytes (FileNameBytes), in name
// order.
QStringList subfolderNames(const QString &folder)
{
    QStringList names;
    const int fd = ::open(FileNameBytes::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    FolderRecords::read(fd, [&](const char *raw, unsigned char type) {
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            return;
        // Some file systems give no type with the entry. The lookup does not follow links, so a
        // link to a folder is left out here too.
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

} // namespace

// Goes breadth first: with max 3, a root holding a and b, where a holds x, gives the root, a and
// b, so the limit cuts a/x and not a shallower folder.
QStringList GitWorkTreeWatch::walkFolders(const QString &root, int max)
{
    const QString base = QDir::cleanPath(root);
    QStringList out{base};
    const QFileInfo dotGit(base + QStringLiteral("/.git"));
    if (!dotGit.exists())
        return out;
    IgnoreMatcher rules;
    if (dotGit.isDir())
        addIgnoreFile(&rules, base + QStringLiteral("/.git/info/exclude"), QString());
    QStringList queue{QString()};
    out.clear();
    while (!queue.isEmpty() && out.size() < max) {
        const QString relative = queue.takeFirst();
        const QString folder = relative.isEmpty() ? base : base + QLatin1Char('/') + relative;
        out << folder;
        // Has to come before the children are judged below. The rules of the folders above are in
        // already, as a folder is queued only while its parent is being handled.
        addIgnoreFile(&rules, folder + QStringLiteral("/.gitignore"), relative);
        for (const QString &name : subfolderNames(folder)) {
            // Deeper down no such test is needed: a folder holding a .git is skipped whole as a
            // nested repository.
            if (relative.isEmpty() && name == QLatin1String(".git"))
                continue;
            const QString child = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            // A repository of its own (a submodule, a nested clone) is not this one's tree.
            struct stat nested
            {
            };
            if (::lstat(FileNameBytes::encode(folder + QLatin1Char('/') + name + QStringLiteral("/.git")).constData(),
                        &nested)
                == 0)
                continue;
            if (!rules.ignores(child, true))
                queue << child;
        }
    }
    return out;
}
