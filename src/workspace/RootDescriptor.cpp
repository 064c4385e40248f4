#include "workspace/RootDescriptor.h"

#include "workspace/FileNameBytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The kernel gives up after 40 link hops; so does the walk.
constexpr int kMaxLinkHops = 40;

std::atomic<bool> g_walkForced {false};
// Cleared once the kernel answers that it has no openat2.
std::atomic<bool> g_openat2Usable {true};

int openAt(int dir, const char *name, int flags, mode_t mode)
{
    const int fd = ::openat(dir, name, flags, mode);
    return fd >= 0 ? fd : -errno;
}

// The folder `dir` itself, opened anew with the caller's flags minus the creating ones.
int openSelf(int dir, int flags)
{
    return openAt(dir, ".", flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW | O_TRUNC), 0);
}

int duplicate(int fd)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 ? copy : -errno;
}

std::deque<QByteArray> components(const QByteArray &path)
{
    std::deque<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts.push_back(part);
    }
    return parts;
}

// The text of the link `name` in `dir` (or of the O_PATH link descriptor `dir` itself when
// `name` is empty); empty on failure.
QByteArray readLinkAt(int dir, const char *name)
{
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlinkat(dir, name, buffer.data(), size_t(buffer.size()));
    if (n <= 0 || n >= buffer.size())
        return QByteArray();
    buffer.truncate(n);
    return buffer;
}

// openat2 beneath `dir`: a descriptor or -errno; -ENOSYS also marks openat2 as missing.
int openBeneath(int dir, const QByteArray &path, open_how &how)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dir, path.constData(), &how, sizeof how);
        if (fd >= 0)
            return int(fd);
        if (errno == EAGAIN || errno == EINTR)
            continue; // a rename raced the ".." check: the kernel asks to try again
        if (errno == ENOSYS)
            g_openat2Usable.store(false);
        return -errno;
    }
    return -EAGAIN;
}

} // namespace

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

namespace {

// This process's descriptor folder, opened once: a look-up by number in it costs one step
// where "/proc/self/fd/N" costs three. A child made by fork gets it closed, as it names the
// parent's descriptors.
std::atomic<int> g_descriptorFolder {-1};

void forgetDescriptorFolder()
{
    const int held = g_descriptorFolder.exchange(-1);
    if (held >= 0)
        ::close(held);
}

int descriptorFolder()
{
    const int held = g_descriptorFolder.load(std::memory_order_acquire);
    if (held >= 0)
        return held;
    static const bool forgottenOnFork = ::pthread_atfork(nullptr, nullptr, forgetDescriptorFolder) == 0;
    (void)forgottenOnFork;
    const int opened = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        return -errno;
    int expected = -1;
    if (!g_descriptorFolder.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
        ::close(opened); // another thread was first
        return expected;
    }
    return opened;
}

} // namespace

qsizetype descriptorPathInto(int fd, char *buffer, size_t size)
{
    const int folder = descriptorFolder();
    if (folder < 0)
        return folder;
    char name[16];
    std::snprintf(name, sizeof name, "%d", fd);
    const ssize_t n = ::readlinkat(folder, name, buffer, size);
    if (n < 0)
        return -errno;
    return qsizetype(n);
}

QString pathOfDescriptor(int fd)
{
    if (fd < 0)
        return QString();
    QByteArray target(4096, '\0');
    const qsizetype n = descriptorPathInto(fd, target.data(), size_t(target.size()));
    target.truncate(n > 0 && n < target.size() ? n : 0);
    // A deleted folder reads " (deleted)" after its old path: it lies nowhere now.
    if (!target.startsWith('/') || target.endsWith(" (deleted)"))
        return QString();
    return FileNameBytes::decode(target);
}

int openWithoutLinks(const QByteArray &path, int flags)
{
    if (!path.startsWith('/'))
        return -EINVAL;
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (!g_walkForced.load() && g_openat2Usable.load()) {
        open_how how {};
        how.flags = quint64(flags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const int fd = openBeneath(AT_FDCWD, path, how);
        if (fd != -ENOSYS)
            return fd;
    }
    // Step by step from "/", each folder opened without following.
    std::deque<QByteArray> parts = components(path);
    UniqueFd folder(openAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (!folder.valid())
        return folder.get();
    if (parts.empty())
        return openSelf(folder.get(), flags);
    while (parts.size() > 1) {
        UniqueFd step(openAt(folder.get(), parts.front().constData(),
                             O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        if (!step.valid()) {
            // A link there is opened by O_PATH | O_NOFOLLOW, refused by O_DIRECTORY.
            struct stat st
            {
            };
            if (step.get() == -ENOTDIR
                && ::fstatat(folder.get(), parts.front().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(st.st_mode))
                return -ELOOP;
            return step.get();
        }
        folder = std::move(step);
        parts.pop_front();
    }
    return openAt(folder.get(), parts.front().constData(), flags, 0);
}

QByteArray encodedFileName(QStringView path)
{
    return QtPrivate::isAscii(path) ? path.toLatin1() : FileNameBytes::encode(path);
}

void splitLastComponent(const QByteArray &relative, QByteArray *folder, QByteArray *name)
{
    const qsizetype slash = relative.lastIndexOf('/');
    *folder = slash < 0 ? QByteArray() : relative.left(slash);
    *name = slash < 0 ? relative : relative.mid(slash + 1);
}

RootDescriptor::RootDescriptor(const QString &root)
    : m_path(QDir::cleanPath(root))
{
    m_pathBytes = encodedFileName(m_path);
    m_fd = UniqueFd(::open(m_pathBytes.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    char *resolved = ::realpath(m_pathBytes.constData(), nullptr);
    const QString canonical = resolved ? FileNameBytes::decode(resolved) : QString();
    ::free(resolved);
    m_canonical = canonical.isEmpty() ? m_path : QDir::cleanPath(canonical);
    m_canonicalBytes = encodedFileName(m_canonical);
    struct stat held
    {
    };
    if (m_fd.valid() && ::fstat(m_fd.get(), &held) == 0) {
        m_device = held.st_dev;
        m_inode = held.st_ino;
    }
}

bool RootDescriptor::stillAtPath() const
{
    struct stat now
    {
    };
    return m_fd.valid() && ::stat(m_pathBytes.constData(), &now) == 0 && now.st_dev == m_device
        && now.st_ino == m_inode;
}

RootDescriptor::~RootDescriptor() = default;

void RootDescriptor::setComponentWalkForced(bool forced)
{
    g_walkForced.store(forced);
}

bool RootDescriptor::componentWalkForced()
{
    return g_walkForced.load();
}

bool RootDescriptor::relativeOf(const QString &path, QByteArray *relative,
                                qsizetype *restStart) const
{
    for (const QString *root : {&m_path, &m_canonical}) {
        if (path == *root) {
            if (relative)
                relative->clear();
            if (restStart)
                *restStart = path.size();
            return true;
        }
        // The root, then a separator (which "/" already ends in), then the rest.
        const qsizetype cut = root->endsWith(QLatin1Char('/')) ? root->size() : root->size() + 1;
        if (path.size() >= cut && path.startsWith(*root)
            && path.at(cut - 1) == QLatin1Char('/')) {
            if (relative)
                *relative = encodedFileName(QStringView(path).mid(cut));
            if (restStart)
                *restStart = cut;
            return true;
        }
    }
    return false;
}

int RootDescriptor::open(const QByteArray &relative, int flags, mode_t mode) const
{
    if (!m_fd.valid())
        return -ENOENT;
    flags |= O_CLOEXEC;
    const QByteArray path = relative.isEmpty() ? QByteArrayLiteral(".") : relative;
    if (!g_walkForced.load() && g_openat2Usable.load()) {
        open_how how {};
        how.flags = quint64(flags);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const int fd = openBeneath(m_fd.get(), path, how);
        // The kernel refuses every absolute link, even one that stays inside; the walk
        // gives the final answer for those, and where races kept the kernel from answering.
        if (fd >= 0 || (fd != -ENOSYS && fd != -EXDEV && fd != -EAGAIN))
            return fd;
    }
    return walk(path, flags, mode);
}

int RootDescriptor::openPlain(const QByteArray &relative, int flags) const
{
    if (!m_fd.valid())
        return -ENOENT;
    if (g_walkForced.load() || !g_openat2Usable.load())
        return -ENOSYS;
    open_how how {};
    how.flags = quint64(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return openBeneath(m_fd.get(), relative.isEmpty() ? QByteArrayLiteral(".") : relative, how);
}

bool RootDescriptor::belowRoot(const QByteArray &absolute, QByteArray *below) const
{
    for (const QByteArray *root : {&m_canonicalBytes, &m_pathBytes}) {
        if (absolute == *root) {
            below->clear();
            return true;
        }
        const QByteArray prefix = root->endsWith('/') ? *root : *root + '/';
        if (absolute.startsWith(prefix)) {
            *below = absolute.mid(prefix.size());
            return true;
        }
    }
    return false;
}

int RootDescriptor::walk(const QByteArray &relative, int flags, mode_t mode) const
{
    std::deque<QByteArray> pending = components(relative);
    // Folders from the root down; the root's own descriptor stays owned by this object.
    std::vector<UniqueFd> chain;
    auto current = [&]() { return chain.empty() ? m_fd.get() : chain.back().get(); };
    const bool followLast = !(flags & O_NOFOLLOW) && !((flags & O_CREAT) && (flags & O_EXCL));
    int hops = 0;

    auto takeLink = [&](const QByteArray &text) -> int {
        if (text.isEmpty())
            return -EIO;
        if (++hops > kMaxLinkHops)
            return -ELOOP;
        std::deque<QByteArray> next;
        if (text.startsWith('/')) {
            // An absolute link counts only while it names a place inside this root, spelled
            // from the root as resolved or as given.
            // Any ".." in the rest is walked like every other step, so it cannot climb out.
            QByteArray below;
            if (!belowRoot(text, &below))
                return -EXDEV;
            chain.clear();
            next = components(below);
        } else {
            next = components(text);
        }
        pending.insert(pending.begin(), next.begin(), next.end());
        return 0;
    };

    if (pending.empty())
        return openSelf(m_fd.get(), flags); // the root itself
    while (!pending.empty()) {
        const QByteArray name = pending.front();
        pending.pop_front();
        if (name == "..") {
            if (chain.empty())
                return -EXDEV;
            chain.pop_back();
            if (pending.empty())
                return openSelf(current(), flags);
            continue;
        }
        if (!pending.empty()) {
            UniqueFd step(::openat(current(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!step.valid())
                return -errno;
            struct stat st
            {
            };
            if (::fstat(step.get(), &st) != 0)
                return -errno;
            if (S_ISLNK(st.st_mode)) {
                const int taken = takeLink(readLinkAt(step.get(), ""));
                if (taken < 0)
                    return taken;
                continue;
            }
            if (!S_ISDIR(st.st_mode))
                return -ENOTDIR;
            chain.push_back(std::move(step));
            continue;
        }

        // The last component.
        if (!followLast)
            return openAt(current(), name.constData(), flags, mode);
        struct stat st
        {
        };
        const bool exists = ::fstatat(current(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && S_ISLNK(st.st_mode)) {
            const int taken = takeLink(readLinkAt(current(), name.constData()));
            if (taken < 0)
                return taken;
            if (pending.empty())
                return openSelf(current(), flags);
            continue;
        }
        const int fd = openAt(current(), name.constData(), flags | O_NOFOLLOW, mode);
        if (fd < 0)
            return fd; // ELOOP: a link appeared since the look; refused, not followed
        if (flags & O_PATH) {
            struct stat opened
            {
            };
            if (::fstat(fd, &opened) == 0 && S_ISLNK(opened.st_mode)) {
                ::close(fd);
                return -ELOOP;
            }
        }
        return fd;
    }
    return -ENOENT;
}

int RootDescriptor::openParent(const QByteArray &relative, QByteArray *name) const
{
    QByteArray folder;
    splitLastComponent(relative, &folder, name);
    if (folder.isEmpty())
        return m_fd.valid() ? duplicate(m_fd.get()) : -ENOENT;
    return open(folder, O_PATH | O_DIRECTORY);
}

int RootDescriptor::makeFolders(const QByteArray &relative, mode_t mode) const
{
    int fd = open(relative, O_PATH | O_DIRECTORY);
    if (fd != -ENOENT)
        return fd;
    // Create from the top down, each folder beneath the one before.
    QByteArray done;
    for (const QByteArray &part : components(relative)) {
        const QByteArray next = done.isEmpty() ? part : done + '/' + part;
        fd = open(next, O_PATH | O_DIRECTORY);
        if (fd == -ENOENT) {
            QByteArray name;
            UniqueFd parent(openParent(next, &name));
            if (!parent.valid())
                return parent.get();
            if (::mkdirat(parent.get(), name.constData(), mode) != 0 && errno != EEXIST)
                return -errno;
            fd = open(next, O_PATH | O_DIRECTORY);
        }
        if (fd < 0)
            return fd;
        ::close(fd);
        done = next;
    }
    return open(relative, O_PATH | O_DIRECTORY);
}
