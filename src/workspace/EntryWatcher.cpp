/*
 * Turns inotify events into changed() signals, at most one per path for each batch read. Two
 * tables must stay in step: m_paths finds the paths behind a watch descriptor, m_watches tells
 * whether a path is watched. addPath fills both, removeAll empties both, and readEvents drops
 * entries whose watch has ended, so such a path must be added again to be reported further.
 */
#include "workspace/EntryWatcher.h"

#include "workspace/FileNameBytes.h"

#include <cerrno>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a file and a folder report, as the toolkit's own watcher asks for them.
constexpr uint32_t kFileMask = IN_ATTRIB | IN_MODIFY | IN_MOVE | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kFolderMask
    = IN_ATTRIB | IN_MOVE | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

EntryWatcher::EntryWatcher(QObject *parent)
    : QObject(parent)
    , m_inotify(this, [this] { readEvents(); })
{
}

EntryWatcher::~EntryWatcher() = default;

bool EntryWatcher::addPath(const QString &path)
{
    // A path already watched answers true without a second entry in m_paths.
    if (m_inotify.fd() < 0 || path.isEmpty() || m_watches.contains(path))
        return m_watches.contains(path);
    const QByteArray bytes = FileNameBytes::encode(path);
    struct stat st
    {
    };
    if (::stat(bytes.constData(), &st) != 0)
        return false;
    const int wd = ::inotify_add_watch(m_inotify.fd(), bytes.constData(), S_ISDIR(st.st_mode) ? kFolderMask : kFileMask);
    if (wd < 0)
        return false;
    // Two hard links to one file get the same descriptor, so both paths land in one list.
    m_paths[wd].append(path);
    m_watches.insert(path, wd);
    return true;
}

bool EntryWatcher::contains(const QString &path) const
{
    return m_watches.contains(path);
}

void EntryWatcher::removeAll()
{
    for (auto it = m_paths.cbegin(); it != m_paths.cend(); ++it)
        ::inotify_rm_watch(m_inotify.fd(), it.key());
    m_paths.clear();
    m_watches.clear();
}

QStringList EntryWatcher::paths() const
{
    return m_watches.keys();
}

void EntryWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16384];
    QStringList reported;
    // Bounds one call to 64 reads of 16384 bytes, 1 MiB in all.
    for (int round = 0; round < 64; ++round) {
        const ssize_t n = ::read(m_inotify.fd(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Advanced before any `continue`, or a skipped event would loop forever; `len` counts
            // the name with its padding.
            at += ssize_t(sizeof(inotify_event) + event->len);
            const auto watched = m_paths.constFind(event->wd);
            // Events still queued for a watch already dropped end here.
            if (watched == m_paths.cend())
                continue;
            for (const QString &path : *watched) {
                if (!reported.contains(path))
                    reported.append(path);
            }
            // Gone or moved away: the kernel ends the watch; so does this list.
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                for (const QString &path : *watched)
                    m_watches.remove(path);
                // After a move the kernel still watches the inode, so the watch is removed by
                // hand.
                if (!(event->mask & IN_IGNORED))
                    ::inotify_rm_watch(m_inotify.fd(), event->wd);
                // Last, since `watched` points into this table.
                m_paths.remove(event->wd);
            }
        }
    }
    // Emitted after the state is settled: a receiver may watch again at once.
    for (const QString &path : std::as_const(reported))
        emit changed(path);
}
