#include "git/GitWorkTreeWatch.h"

#include "workspace/IgnoreMatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr quint32 kMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE
                          | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
                          | IN_ONLYDIR | IN_EXCL_UNLINK;

} // namespace

GitWorkTreeWatch::GitWorkTreeWatch(QObject *parent)
    : QObject(parent)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &GitWorkTreeWatch::readEvents);
}

GitWorkTreeWatch::~GitWorkTreeWatch()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
}

int GitWorkTreeWatch::setFolders(const QStringList &folders)
{
    if (m_fd < 0)
        return 0;
    QSet<QString> wanted;
    for (const QString &folder : folders) {
        if (wanted.size() >= kMaxFolders)
            break;
        wanted.insert(QDir::cleanPath(folder));
    }
    const QStringList watched = m_watchOf.keys();
    for (const QString &folder : watched) {
        if (!wanted.contains(folder))
            unwatch(m_watchOf.value(folder));
    }
    for (const QString &folder : std::as_const(wanted)) {
        if (m_watchOf.contains(folder))
            continue;
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kMask);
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
    ::inotify_rm_watch(m_fd, wd);
    m_watchOf.remove(m_folderOf.take(wd));
}

void GitWorkTreeWatch::readEvents()
{
    QStringList paths;
    QSet<QString> seen;
    bool foldersChanged = false;
    bool overflow = false;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            const QString folder = m_folderOf.value(event->wd);
            if (folder.isEmpty())
                continue;
            if (event->mask & IN_IGNORED) {
                m_watchOf.remove(m_folderOf.take(event->wd));
                foldersChanged = true;
                continue;
            }
            QString path = folder;
            if (event->len > 0 && event->name[0] != '\0')
                path += QLatin1Char('/') + QFile::decodeName(event->name);
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                foldersChanged = true;
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)))
                foldersChanged = true;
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
void addIgnoreFile(IgnoreMatcher *rules, const QString &path, const QString &base)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() > IgnoreMatcher::kMaxBackendIgnoreBytes)
        return;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        rules->addFileText(QString::fromUtf8(file.read(IgnoreMatcher::kMaxBackendIgnoreBytes)), base);
}

} // namespace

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
        addIgnoreFile(&rules, folder + QStringLiteral("/.gitignore"), relative);
        const QStringList names = QDir(folder).entryList(
            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
        for (const QString &name : names) {
            if (relative.isEmpty() && name == QLatin1String(".git"))
                continue;
            const QString child = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            // A repository of its own (a submodule, a nested clone) is not this one's tree.
            if (QFileInfo::exists(folder + QLatin1Char('/') + name + QStringLiteral("/.git")))
                continue;
            if (!rules.ignores(child, true))
                queue << child;
        }
    }
    return out;
}
