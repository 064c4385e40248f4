/*
 * Opens the folder that keeps an index's revisions and works on its entries through a held
 * descriptor instead of a path. Control starts in revisions(), which opens the base folder and
 * hands it to below(); that walks down one name at a time without following links. child() takes
 * the same walk from a folder already open. The object owns its descriptor and closes it when
 * destroyed; -1 means not open, and the operations on entries then fail or return nothing.
 * Listing, renaming and removing look names up relative to that descriptor, so they stay on the
 * same folder even if its path is later moved or replaced.
 */
#include "index/IndexFolder.h"

#include "core/PrivateFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

// O_DIRECTORY makes opening anything but a folder fail, and O_CLOEXEC keeps the descriptor out of
// programs started later.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Turns a root of any length into one plain name without slashes, as below() requires: the first
// 20 hex digits, which are 10 bytes of the hash.
QString remoteKey(const QString &root)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(root.toUtf8(), QCryptographicHash::Sha1).toHex().left(20));
}

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

// Where a local root keeps its revisions: inside ".git" only when that is a real folder.
QStringList localNames(const QString &root)
{
    struct stat st = {};
    const QByteArray dotGit = QFile::encodeName(QDir(root).filePath(QStringLiteral(".git")));
    // lstat() doesn't follow a link, so a linked ".git", or the plain file a git worktree has,
    // leads to ".vorlix/index/crepe" instead.
    if (::lstat(dotGit.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return {QStringLiteral(".git"), QStringLiteral("vorlix"), QStringLiteral("crepe")};
    return {QStringLiteral(".vorlix"), QStringLiteral("index"), QStringLiteral("crepe")};
}

} // namespace

IndexFolder::IndexFolder(int fd, const QString &shown)
    : m_fd(fd)
    , m_shown(shown)
{
}

IndexFolder::~IndexFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Leaves -1 in the source, so that only one of the two objects closes the descriptor.
IndexFolder::IndexFolder(IndexFolder &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_shown(std::move(other.m_shown))
    , m_refusal(std::move(other.m_refusal))
{
}

IndexFolder &IndexFolder::operator=(IndexFolder &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_shown = std::move(other.m_shown);
        m_refusal = std::move(other.m_refusal);
    }
    return *this;
}

// Only builds the path as text and opens nothing. Its names must stay the same as those
// revisions() walks, or the two would point to different folders.
QString IndexFolder::revisionsPath(const QString &root, bool remote)
{
    if (remote)
        return QDir(dataFolder()).filePath(QStringLiteral("index/") + remoteKey(root));
    return QDir(root).filePath(localNames(root).join(QLatin1Char('/')));
}

IndexFolder IndexFolder::revisions(const QString &root, bool remote, bool create)
{
    // The base is the user's choice (the root) or the program's own folder: followed as it is.
    const QString base = remote ? dataFolder() : root;
    if (base.isEmpty() || (remote && create && !PrivateFolder::make(base)))
        return IndexFolder();
    const int baseFd = ::open(QFile::encodeName(base).constData(), kFolderFlags);
    if (baseFd < 0)
        return IndexFolder();
    const QStringList names = remote ? QStringList{QStringLiteral("index"), remoteKey(root)}
                                     : localNames(root);
    // below() works on a duplicate, so the base descriptor is still ours to close here.
    IndexFolder out = below(baseFd, base, names, create);
    ::close(baseFd);
    return out;
}

IndexFolder IndexFolder::child(const QString &name, bool create) const
{
    if (m_fd < 0)
        return IndexFolder();
    return below(m_fd, m_shown, {name}, create);
}

IndexFolder IndexFolder::below(int baseFd, const QString &basePath, const QStringList &names,
                               bool create)
{
    // The duplicate lets the loop close each level's descriptor alike while the caller keeps its
    // own.
    int fd = ::fcntl(baseFd, F_DUPFD_CLOEXEC, 0);
    QString shown = basePath;
    for (const QString &name : names) {
        if (fd < 0)
            return IndexFolder();
        const QByteArray raw = QFile::encodeName(name);
        // One plain name at a time: nothing may climb out or reach across.
        if (raw.isEmpty() || raw == "." || raw == ".." || raw.contains('/')) {
            ::close(fd);
            return IndexFolder();
        }
        shown = QDir(shown).filePath(name);
        int next = ::openat(fd, raw.constData(), kFolderFlags | O_NOFOLLOW);
        // EEXIST means someone else made the entry after the first open. It is opened again under
        // the same flags, so a link put there meanwhile is still refused.
        if (next < 0 && errno == ENOENT && create) {
            // Made 0700 from the start; the mode is set again since a umask may take bits.
            if (::mkdirat(fd, raw.constData(), 0700) == 0 || errno == EEXIST) {
                next = ::openat(fd, raw.constData(), kFolderFlags | O_NOFOLLOW);
                if (next >= 0)
                    ::fchmod(next, 0700);
            }
        }
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        fd = next;
        if (fd < 0) {
            IndexFolder refused;
            // A folder only missing is no refusal; a link or another kind of entry is.
            if (error == ELOOP || error == ENOTDIR)
                refused.m_refusal = QStringLiteral("%1 is a link or not a folder").arg(shown);
            return refused;
        }
    }
    return IndexFolder(fd, shown);
}

QString IndexFolder::path() const
{
    // Leads to the open folder itself, in this process only and just while this object holds the
    // descriptor; afterwards the number may belong to another file.
    return m_fd < 0 ? QString() : QStringLiteral("/proc/self/fd/%1").arg(m_fd);
}

// Clears away whatever stands under these names without being a regular file. A link is removed
// itself, not its target, and a folder goes only if empty. Names that can't be looked up are
// skipped.
bool IndexFolder::removeForeign(const QStringList &names) const
{
    if (m_fd < 0)
        return false;
    bool ok = true;
    for (const QString &name : names) {
        const QByteArray raw = QFile::encodeName(name);
        struct stat st = {};
        if (::fstatat(m_fd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            continue;
        const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
        // unlinkat() stands before "&& ok" so that it still runs for the remaining names after one
        // has failed.
        ok = ::unlinkat(m_fd, raw.constData(), flags) == 0 && ok;
    }
    return ok;
}

// A name that is missing passes; only an entry found to be something else fails the check.
bool IndexFolder::onlyRegular(const QStringList &names) const
{
    if (m_fd < 0)
        return false;
    for (const QString &name : names) {
        struct stat st = {};
        if (::fstatat(m_fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISREG(st.st_mode))
            return false;
    }
    return true;
}

QList<IndexFolder::Entry> IndexFolder::folders(bool (*accept)(const QString &name)) const
{
    QList<Entry> out;
    if (m_fd < 0)
        return out;
    // Opened anew because closedir() closes the descriptor it was given, and a duplicate would
    // share its reading position with m_fd.
    const int listFd = ::openat(m_fd, ".", kFolderFlags);
    if (listFd < 0)
        return out;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return out;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..") || !accept(name))
            continue;
        struct stat st = {};
        // Links, whatever they lead to, are not the index's own.
        if (::fstatat(m_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        Entry found;
        found.name = name;
        // Joins seconds and nanoseconds into milliseconds: 5 s and 250000000 ns give 5250.
        found.modified = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000
                                                        + st.st_mtim.tv_nsec / 1000000);
        out.append(found);
    }
    ::closedir(dir);
    return out;
}

// RENAME_NOREPLACE makes the rename fail when the target name is already taken, so an existing
// folder is never overwritten.
bool IndexFolder::renameFolder(const QString &from, const QString &to) const
{
    if (m_fd < 0)
        return false;
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    for (const QByteArray &raw : {source, target}) {
        if (raw.isEmpty() || raw == "." || raw == ".." || raw.contains('/'))
            return false;
    }
    struct stat st = {};
    if (::fstatat(m_fd, source.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A rename moves a link as a link: what it leads to is never reached here.
    return ::renameat2(m_fd, source.constData(), m_fd, target.constData(), RENAME_NOREPLACE) == 0;
}

bool IndexFolder::removeFolder(const QString &name, bool (*isOwn)(const QString &name)) const
{
    const IndexFolder folder = child(name, false);
    if (!folder.isOpen())
        return false;
    const int listFd = ::openat(folder.m_fd, ".", kFolderFlags);
    if (listFd >= 0) {
        if (DIR *dir = ::fdopendir(listFd)) {
            // Names are gathered first and deleted after the listing ends, so the folder doesn't
            // change while it is being read.
            QList<QByteArray> own;
            while (const dirent *entry = ::readdir(dir)) {
                struct stat st = {};
                // This also passes over "." and "..", which are folders. A link with an accepted
                // name counts as own, and only the link is deleted.
                if (::fstatat(folder.m_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                    && !S_ISDIR(st.st_mode) && isOwn(QFile::decodeName(entry->d_name)))
                    own << QByteArray(entry->d_name);
            }
            ::closedir(dir);
            for (const QByteArray &entry : std::as_const(own))
                ::unlinkat(folder.m_fd, entry.constData(), 0);
        } else {
            ::close(listFd);
        }
    }
    // Anything else inside (a folder, a file of another name) keeps the folder.
    return ::unlinkat(m_fd, QFile::encodeName(name).constData(), AT_REMOVEDIR) == 0;
}
