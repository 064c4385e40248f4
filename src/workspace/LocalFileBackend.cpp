#include "workspace/LocalFileBackend.h"

#include "settings/PrefRuntime.h"
#include "workspace/DiskReadPool.h"
#include "workspace/FileNameBytes.h"
#include "workspace/FolderRecords.h"
#include "workspace/PathGuard.h"
#include "workspace/RootDescriptor.h"
#include "workspace/TrustedOutsidePaths.h"
#include "workspace/WorkspaceWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <array>
#include <iterator>
#include <cstring>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString kOutsideCode = QStringLiteral("path_outside_workspace");
const QString kOutsideMessage = QStringLiteral("Path escapes the workspace root");
const QString kIoError = QStringLiteral("io_error");

constexpr qint64 kCopyChunk = 1 << 20;

QString cleanedRoot(const QString &root)
{
    const QString cleaned = QDir::cleanPath(root.trimmed());
    return cleaned == QLatin1String(".") ? QString() : cleaned;
}

// A name below a folder, taken literally (a name may begin with blanks or look like "C:").
QString childPath(const QString &folder, const QString &name)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

// The same for a name read from the folder itself (no "/", never "." or "..") below a
// cleaned folder: nothing is left to clean.
QString listedChildPath(const QString &folder, const QString &name)
{
    if (folder == QLatin1String("/"))
        return QLatin1Char('/') + name;
    if (folder.isEmpty() || folder == QLatin1String("."))
        return childPath(folder, name);
    // One allocation: entries of large folders each take this.
    QString path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder).append(QLatin1Char('/')).append(name);
    return path;
}

// Local time of a file time, as the file-information classes give it. Converting to local
// time reads the zone each time, so a thread keeps its recent answers; they live for a
// second at most, so a change of the system's zone still shows at once to a person.
QDateTime localFileTime(qint64 msecs)
{
    struct Recent
    {
        qint64 msecs = 0;
        qint64 second = -1; // of the thread's clock, when it was made
        QDateTime time;
    };
    constexpr quint64 kSlots = 2048;
    thread_local std::unique_ptr<Recent[]> recent;
    if (!recent)
        recent = std::make_unique<Recent[]>(kSlots);
    // The coarse clock is read without asking the hardware: a stat takes it twice.
    struct timespec now
    {
    };
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const qint64 second = qint64(now.tv_sec);
    Recent &slot = recent[quint64(msecs) % kSlots];
    if (slot.second == second && slot.msecs == msecs)
        return slot.time;
    slot.msecs = msecs;
    slot.second = second;
    slot.time = QDateTime::fromMSecsSinceEpoch(msecs);
    return slot.time;
}

// Where an entry itself lives: its folder resolved through links, plus its own name.
QString entryLocation(const QString &cleaned)
{
    if (cleaned == QLatin1String("/"))
        return cleaned;
    const QString folder = PathGuard::resolveExistingCanonical(fileBackendParent(cleaned));
    return childPath(folder, fileBackendName(cleaned));
}

QString permissionText(QFile::Permissions p)
{
    QString text(9, QLatin1Char('-'));
    const QFile::Permission bits[9] = {QFile::ReadOwner, QFile::WriteOwner, QFile::ExeOwner,
                                       QFile::ReadGroup, QFile::WriteGroup, QFile::ExeGroup,
                                       QFile::ReadOther, QFile::WriteOther, QFile::ExeOther};
    const char letters[3] = {'r', 'w', 'x'};
    for (int i = 0; i < 9; ++i) {
        if (p.testFlag(bits[i]))
            text[i] = QLatin1Char(letters[i % 3]);
    }
    return text;
}

} // namespace

LocalFileBackend::LocalFileBackend(WorkspaceWatch &watch, QObject *parent)
    : IFileBackend(parent)
    , m_watch(&watch)
{
}

LocalFileBackend::~LocalFileBackend()
{
    if (m_watchAsked && m_watch)
        m_watch->unwatchEntries(this);
}

WorkspaceWatch *LocalFileBackend::entryWatch()
{
    if (!m_watchAsked && m_watch) {
        m_watchAsked = true;
        // Every report is passed on as it comes; receivers merge bursts themselves.
        connect(m_watch, &WorkspaceWatch::entryChanged, this,
                [this](const QObject *owner, const QString &path) {
                    if (owner == this)
                        emit entryChanged(path);
                });
    }
    return m_watch;
}

void LocalFileBackend::setRoot(const QString &root)
{
    {
        QMutexLocker locker(&m_lock);
        m_root = cleanedRoot(root);
        if (m_root.isEmpty())
            m_extraRoots.clear();
    }
    refreshRootDescriptors();
}

QString LocalFileBackend::root() const
{
    QMutexLocker locker(&m_lock);
    return m_root;
}

void LocalFileBackend::setExtraRoots(const QStringList &roots)
{
    {
        QMutexLocker locker(&m_lock);
        m_extraRoots.clear();
        for (const QString &folder : roots) {
            const QString cleaned = cleanedRoot(folder);
            if (cleaned.isEmpty() || cleaned == m_root || m_extraRoots.contains(cleaned))
                continue;
            m_extraRoots.append(cleaned);
        }
    }
    refreshRootDescriptors();
}

FileIoResult LocalFileBackend::fail(const QString &code, const QString &message)
{
    FileIoResult result;
    result.errorCode = code;
    result.errorMessage = message;
    return result;
}

FileIoResult LocalFileBackend::checkInside(const QString &path, Check check,
                                           QString *location) const
{
    // The system cuts a name at a NUL byte, so "link\0x" would open "link": never judged.
    if (path.contains(QChar(0)))
        return fail(QStringLiteral("invalid_path"),
                    QStringLiteral("Path contains a NUL character"));
    QString root;
    QStringList extras;
    {
        QMutexLocker locker(&m_lock);
        root = m_root;
        extras = m_extraRoots;
    }
    FileIoResult ok;
    ok.ok = true;
    // Without a folder nothing is inside: such a backend answers for no path at all.
    if (root.isEmpty())
        return fail(kOutsideCode, kOutsideMessage);

    const QString cleaned = fileBackendClean(path);
    const bool entry = check == Check::ReadEntry || check == Check::WriteEntry;
    const QString where
        = entry ? entryLocation(cleaned) : PathGuard::resolveExistingCanonical(cleaned);
    if (location)
        *location = where;

    // Roots are resolved the same way, so a root given through a link still matches.
    if (filePathInsideRoot(where, PathGuard::resolveExistingCanonical(root)))
        return ok;
    for (const QString &extra : extras) {
        if (filePathInsideRoot(where, PathGuard::resolveExistingCanonical(extra)))
            return ok;
    }
    if (!PrefRuntime::externalFileProtection())
        return ok;
    if (PrefRuntime::isAgentRuntimePath(where, root))
        return ok;
    const bool reads = check == Check::ReadContent || check == Check::ReadEntry;
    if (reads && TrustedOutsidePaths::readable(where))
        return ok;
    return fail(kOutsideCode, kOutsideMessage);
}

namespace {

// "rwxr-xr-x" of the owner, group and other bits.
QString modeTextOf(quint32 mode)
{
    QString text(9, QLatin1Char('-'));
    const quint32 bits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                             S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    const char letters[3] = {'r', 'w', 'x'};
    for (int i = 0; i < 9; ++i) {
        if (mode & bits[i])
            text[i] = QLatin1Char(letters[i % 3]);
    }
    return text;
}

// The same, shared: there are only 512 of them.
QString modeText(quint32 mode)
{
    static const std::array<QString, 512> texts = []() {
        std::array<QString, 512> made;
        for (quint32 bits = 0; bits < 512; ++bits)
            made[bits] = modeTextOf(bits);
        return made;
    }();
    return texts[mode & 0777];
}

// A file time as the file-information classes read it: none for a zero time.
QDateTime statxTime(const struct statx_timestamp &time)
{
    const qint64 msecs = qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
    return msecs ? localFileTime(msecs) : QDateTime();
}

// An entry that is no link, read with one call: true when `own` answered it.
bool statxAnswers(const struct statx &own)
{
    return (own.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS && !S_ISLNK(own.stx_mode);
}

// `location` is taken as clean when `clean` says so.
void fillFromStatx(FileStat &s, const struct statx &own, const QString &location,
                   bool clean = false)
{
    s.exists = true;
    s.type = fileTypeLetter(own.stx_mode);
    s.isFile = S_ISREG(own.stx_mode);
    s.isDir = S_ISDIR(own.stx_mode);
    s.size = s.isDir ? 0 : qint64(own.stx_size);
    s.modified = statxTime(own.stx_mtime);
    if (own.stx_mask & STATX_BTIME)
        s.created = statxTime(own.stx_btime);
    s.canonicalPath = clean ? location : fileBackendClean(location);
    s.permissions = modeText(own.stx_mode);
}

} // namespace

namespace {

// The fully resolved path, read by the path's own bytes; empty when it does not resolve.
QString canonicalOf(const QString &path)
{
    char *resolved = ::realpath(encodedFileName(path).constData(), nullptr);
    if (!resolved)
        return QString();
    QString out = QDir::cleanPath(FileNameBytes::decode(resolved));
    ::free(resolved);
    return out;
}

// A link's text read from the link's own descriptor (or its name in `folder`).
QString linkText(int folder, const char *name)
{
    QByteArray buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(folder, name, buffer.data(), size_t(buffer.size()));
    if (n <= 0 || n >= buffer.size())
        return QString();
    buffer.truncate(n);
    return FileNameBytes::decode(buffer);
}

// The facts of a link: its own from `own`, and what it leads to from one descriptor opened
// through it, so the facts and the place they were read at belong together. `link` is the
// link's own O_PATH descriptor, or -1 to read its text by `bytes`.
void fillLink(FileStat &s, const QByteArray &bytes, int link, const struct statx &own)
{
    s.type = 'l';
    s.isSymlink = true;
    s.link.size = qint64(own.stx_size);
    s.link.modified = statxTime(own.stx_mtime);
    if (own.stx_mask & STATX_BTIME)
        s.link.created = statxTime(own.stx_btime);
    s.link.permissions = modeText(own.stx_mode);
    s.link.text = link >= 0 ? linkText(link, "") : linkText(AT_FDCWD, bytes.constData());

    const UniqueFd target(::open(bytes.constData(), O_PATH | O_CLOEXEC));
    struct statx led
    {
    };
    if (!target.valid()
        || ::statx(target.get(), "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT,
                   STATX_BASIC_STATS | STATX_BTIME, &led)
            != 0) {
        // Nothing there (or a loop): nothing is told of what it leads to; the link's own
        // facts are in `link`.
        s.targetType = errno == ENOENT || errno == ENOTDIR ? 'N' : errno == ELOOP ? 'L' : '?';
        s.permissions = permissionText(QFile::Permissions());
        s.linkTarget = PathGuard::linkTargetCanonical(s.path);
        return;
    }
    s.targetType = fileTypeLetter(led.stx_mode);
    s.exists = true;
    s.isFile = S_ISREG(led.stx_mode);
    s.isDir = S_ISDIR(led.stx_mode);
    s.size = qint64(led.stx_size);
    s.modified = statxTime(led.stx_mtime);
    if (led.stx_mask & STATX_BTIME)
        s.created = statxTime(led.stx_btime);
    s.permissions = modeText(led.stx_mode);
    const QString canonical = pathOfDescriptor(target.get());
    s.canonicalPath = canonical.isEmpty() ? QString() : QDir::cleanPath(canonical);
    s.linkTarget = s.canonicalPath;
}

} // namespace

int LocalFileBackend::openPlainBelowRoot(const QString &path, int flags, bool rootItself,
                                         QString *location, bool namedAfter) const
{
    if (path.contains(QChar(0)))
        return -ENOSYS;
    int firstFailure = -ENOSYS;
    for (const auto &root : rootDescriptors()) {
        qsizetype restStart = 0;
        if (!root->relativeOf(path, nullptr, &restStart))
            continue;
        const bool itself = restStart >= path.size();
        if (itself && !rootItself)
            continue;
        QByteArray relative;
        root->relativeOf(path, &relative);
        const bool trusted = namedAfter && !itself && root->givenIsCanonical();
        const int fd = trusted || root->stillAtPath() ? root->openPlain(relative, flags) : -ESTALE;
        if (fd == -ENOSYS)
            return fd;
        if (fd < 0) {
            // A link or a missing step: another root, or the general way.
            if (firstFailure == -ENOSYS)
                firstFailure = fd;
            continue;
        }
        // The root as resolved, then the rest of the path; a path spelled from the root as
        // resolved is that already.
        const QString base = root->canonicalPath();
        const QStringView rest = QStringView(path).mid(restStart);
        if (rest.isEmpty())
            *location = base;
        else if (restStart > 0 && QStringView(path).left(restStart - 1) == base)
            *location = path;
        else {
            QString joined;
            joined.reserve(base.size() + 1 + rest.size());
            joined.append(base);
            if (base != QLatin1String("/"))
                joined.append(QLatin1Char('/'));
            joined.append(rest);
            *location = std::move(joined);
        }
        return fd;
    }
    return firstFailure;
}

namespace {

enum class Named { Yes, No, Unknown };

// Whether the kernel names the open entry, right now, by exactly `location`: an entry whose
// folder went elsewhere names its new place, a removed one is marked deleted. Unknown where
// no /proc tells.
Named namedAt(int fd, const QString &location)
{
    char buffer[PATH_MAX + 1];
    const qsizetype n = descriptorPathInto(fd, buffer, sizeof buffer);
    if (n < 0)
        return n == -ENOENT || n == -EACCES ? Named::Unknown : Named::No;
    if (QtPrivate::isAscii(location)) {
        // Most paths: compared unit by unit, without encoding them first.
        if (n != location.size())
            return Named::No;
        const QChar *units = location.constData();
        for (qsizetype i = 0; i < n; ++i) {
            if (units[i].unicode() != static_cast<unsigned char>(buffer[i]))
                return Named::No;
        }
        return Named::Yes;
    }
    const QByteArray want = encodedFileName(location);
    return n == want.size() && std::memcmp(buffer, want.constData(), size_t(n)) == 0 ? Named::Yes
                                                                                        : Named::No;
}

} // namespace

FileStat LocalFileBackend::stat(const QString &path) const
{
    // Most entries are reached below a root without any link: one open beneath the root's
    // descriptor then stands for resolving the entry's folder and the root by name. A walk
    // of the path is not one step, though: a folder on the way can leave the root while it
    // is walked, so the entry is answered for only when, after its stat, the kernel names it
    // by its place below the root (check, use, check). (No folder is held between stats:
    // nothing short of resolving the path again tells that a held folder did not leave the
    // root and come back while it was read, and a look at where it is costs as much.)
    {
        const QString cleaned = fileBackendClean(path);
        QString location;
        const UniqueFd fd(
            openPlainBelowRoot(cleaned, O_PATH | O_NOFOLLOW, false, &location, true));
        if (fd.valid()) {
            struct statx own
            {
            };
            if (::statx(fd.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                        STATX_BASIC_STATS | STATX_BTIME, &own)
                    == 0
                && statxAnswers(own) && namedAt(fd.get(), location) == Named::Yes) {
                FileStat s;
                s.path = cleaned;
                // Below a root: an absolute path with a name after its last separator.
                s.name = cleaned.sliced(cleaned.lastIndexOf(QLatin1Char('/')) + 1);
                // Where a plain open found it: the root as resolved and the cleaned rest.
                fillFromStatx(s, own, location, true);
                return s;
            }
            // A link itself, judged where it lies.
            if (own.stx_mask != 0 && S_ISLNK(own.stx_mode) && namedAt(fd.get(), location) == Named::Yes) {
                FileStat s;
                s.path = cleaned;
                s.name = cleaned.sliced(cleaned.lastIndexOf(QLatin1Char('/')) + 1);
                fillLink(s, encodedFileName(location), fd.get(), own);
                return s;
            }
        }
    }
    QString location;
    const FileIoResult inside = checkInside(path, Check::ReadEntry, &location);
    if (!inside.ok) {
        FileStat refused;
        refused.path = QDir::cleanPath(path);
        refused.name = fileBackendName(refused.path);
        refused.errorCode = inside.errorCode;
        refused.errorMessage = inside.errorMessage;
        return refused;
    }
    // What was judged inside is read by where it was judged to be, without following any
    // link (that place is resolved, so a link on the way appeared since), and answered for
    // only while the kernel names it there: a folder on the way that left meanwhile is not
    // read. Whatever cannot be confirmed so is never read by name instead.
    FileStat s;
    s.path = fileBackendClean(path);
    s.name = fileBackendName(s.path);
    const auto changed = [&s]() {
        s.errorCode = kOutsideCode;
        s.errorMessage = QStringLiteral("The path changed while it was read.");
        return s;
    };
    const auto missing = [&s]() {
        s.permissions = permissionText(QFile::Permissions()); // not there (now)
        return s;
    };
    if (location.isEmpty())
        return changed();
    const QByteArray place = encodedFileName(location);
    const UniqueFd reached(openWithoutLinks(place, O_PATH));
    if (!reached.valid()) {
        if (reached.get() == -ENOENT || reached.get() == -ENOTDIR)
            return missing();
        // A link on the way (a loop keeps its own spelling), or a folder that cannot be
        // searched: where the path leads nowhere either, nothing is there.
        struct statx led
        {
        };
        if (::statx(AT_FDCWD, encodedFileName(s.path).constData(),
                    AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &led) != 0)
            return missing();
        return changed();
    }
    struct statx own
    {
    };
    if (::statx(reached.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_BASIC_STATS | STATX_BTIME, &own)
            != 0
        || (own.stx_mask & STATX_BASIC_STATS) != STATX_BASIC_STATS
        || namedAt(reached.get(), location) != Named::Yes)
        return changed();
    if (S_ISLNK(own.stx_mode))
        fillLink(s, place, reached.get(), own);
    else
        fillFromStatx(s, own, location);
    return s;
}

namespace {

// Where one operation reaches the disk: below a root through its descriptor, or, for a path
// admitted outside every root, by its name.
struct Target
{
    std::shared_ptr<const RootDescriptor> root;
    QByteArray relative; // below the root
    QByteArray absolute; // the name, for a target outside every root
};

// Which spelling of a path names the place to reach: the path as given (its last component
// taken as it is) or the place it was judged to resolve to.
enum class Prefer { Given, Resolved };

Target targetOf(const std::vector<std::shared_ptr<const RootDescriptor>> &roots,
                const QString &path, const QString &location, Prefer prefer)
{
    Target target;
    const QString &first = prefer == Prefer::Resolved && !location.isEmpty() ? location : path;
    const QString &second = &first == &path ? location : path;
    // Judged outside every root yet admitted (protection off, agent or skill files): that
    // place is reached by name, as it was judged.
    if (!location.isEmpty() && std::none_of(roots.cbegin(), roots.cend(), [&](const auto &root) {
            QByteArray below;
            return root->relativeOf(location, &below);
        })) {
        target.absolute = encodedFileName(first);
        return target;
    }
    for (const QString *candidate : {&first, &second}) {
        if (candidate->isEmpty())
            continue;
        for (const auto &root : roots) {
            if (root->relativeOf(*candidate, &target.relative)) {
                target.root = root;
                return target;
            }
        }
    }
    target.absolute = encodedFileName(first);
    return target;
}

int openTarget(const Target &target, int flags, mode_t mode = 0)
{
    if (target.root)
        return target.root->open(target.relative, flags, mode);
    const int fd = ::open(target.absolute.constData(), flags | O_CLOEXEC, mode);
    return fd >= 0 ? fd : -errno;
}

// The folder holding the target (O_PATH) and the target's own name in it; with
// `create`, missing folders above it are made first.
int openTargetFolder(const Target &target, QByteArray *name, bool create)
{
    if (target.root) {
        if (!create)
            return target.root->openParent(target.relative, name);
        QByteArray folder;
        splitLastComponent(target.relative, &folder, name);
        return target.root->makeFolders(folder);
    }
    QByteArray folder;
    splitLastComponent(target.absolute, &folder, name);
    if (folder.isEmpty())
        folder = "/";
    if (create) {
        // Each missing folder from the top down, by its own bytes.
        qsizetype at = 0;
        while ((at = folder.indexOf('/', at + 1)) > 0)
            ::mkdir(folder.left(at).constData(), 0777);
        ::mkdir(folder.constData(), 0777);
    }
    const int fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

FileIoResult failWith(const QString &code, const QString &message)
{
    FileIoResult result;
    result.errorCode = code;
    result.errorMessage = message;
    return result;
}

// A descriptor failure (-errno): a step out of the root is the usual refusal, anything
// else the given text, or the system's own when none is given.
FileIoResult failErrno(int negativeErrno, const QString &message = QString())
{
    if (negativeErrno == -EXDEV)
        return failWith(kOutsideCode, kOutsideMessage);
    return failWith(kIoError, message.isEmpty() ? qt_error_string(-negativeErrno) : message);
}

// The folder a new entry goes into, made with every missing folder above it; on failure
// `refused` says why.
UniqueFd folderForNewEntry(const Target &target, QByteArray *name, FileIoResult *refused)
{
    UniqueFd folder(openTargetFolder(target, name, true));
    if (!folder.valid()) {
        *refused = folder.get() == -EXDEV
            ? failErrno(-EXDEV)
            : failWith(kIoError, QStringLiteral("Could not create parent directory"));
    }
    return folder;
}

FileIoResult failNotRegular(const QString &path)
{
    return failWith(QStringLiteral("not_regular_file"),
                    QStringLiteral("'%1' is not a regular file").arg(path));
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(qMin<qint64>(size, kCopyChunk)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Fills a new file through `fill`, then puts it in place of `name` in `folder` with one
// rename: the old file (and any other name of its bytes) is never written to. `keepMode`
// is the mode to give the new file, or -1 to leave the creation mode.
FileIoResult replaceFile(int folder, const QByteArray &name, int keepMode, bool sync,
                         const std::function<QString(int fd)> &fill)
{
    QByteArray temporary;
    UniqueFd out;
    for (int attempt = 0; attempt < 16 && !out.valid(); ++attempt) {
        temporary = ".vorlix-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36)
            + ".tmp";
        out = UniqueFd(::openat(folder, temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out.valid() && errno != EEXIST)
            return failErrno(-errno);
    }
    if (!out.valid())
        return failErrno(-EEXIST);
    QString error = fill(out.get());
    if (error.isEmpty() && keepMode >= 0 && ::fchmod(out.get(), mode_t(keepMode)) != 0)
        error = qt_error_string(errno);
    if (error.isEmpty() && sync && ::fsync(out.get()) != 0)
        error = qt_error_string(errno);
    if (error.isEmpty() && ::close(out.release()) != 0)
        error = qt_error_string(errno);
    if (error.isEmpty() && ::renameat(folder, temporary.constData(), folder, name.constData()) != 0)
        error = qt_error_string(errno);
    if (!error.isEmpty()) {
        ::unlinkat(folder, temporary.constData(), 0);
        return failWith(kIoError, error);
    }
    FileIoResult ok;
    ok.ok = true;
    return ok;
}

// Removes `name` in `folder` with everything below it; folders are opened without
// following links, so a link met on the way is removed as a link, never entered.
bool removeTreeAt(int folder, const QByteArray &name, int depth)
{
    if (depth > 4096)
        return false;
    const int fd
        = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return (errno == ENOTDIR || errno == ELOOP) && ::unlinkat(folder, name.constData(), 0) == 0;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (struct dirent *entry = ::readdir(dir)) {
        const QByteArray child(entry->d_name);
        if (child == "." || child == "..")
            continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st
            {
            };
            isDir = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(st.st_mode);
        }
        if (isDir ? !removeTreeAt(::dirfd(dir), child, depth + 1)
                  : ::unlinkat(::dirfd(dir), entry->d_name, 0) != 0)
            ok = false;
    }
    ::closedir(dir);
    return ok && ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0;
}

// A name read from a folder, its bytes kept (FileNameBytes); plain ASCII needs no decoder.
QString decodedName(const char *raw)
{
    const size_t length = std::strlen(raw);
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(raw[i]) >= 0x80)
            return FileNameBytes::decode(QByteArrayView(raw, qsizetype(length)));
    }
    return QString::fromLatin1(raw, qsizetype(length));
}

// A listed entry's place in the listing's order, with the first eight units of its name
// packed so that most comparisons read no name; folders sort first.
struct SortKey
{
    quint64 head[2] = {0, 0};
    bool dir = false;
    bool packed = false; // the first eight units all lie below the surrogates
    const QString *name = nullptr;
    size_t index = 0; // of the entry being placed
    qint64 msecs = 0; // its modification time, carried along for reading in order

    static SortKey of(const QString &name, bool dir, size_t index)
    {
        SortKey key;
        key.name = &name;
        key.index = index;
        key.dir = dir;
        key.packed = true;
        const qsizetype n = std::min<qsizetype>(name.size(), 8);
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t unit = name.at(i).unicode();
            if (unit >= 0xD800)
                key.packed = false;
            key.head[i / 4] |= quint64(unit) << (48 - 16 * (i % 4));
        }
        return key;
    }

    bool operator<(const SortKey &other) const
    {
        if (dir != other.dir)
            return dir;
        // Below the surrogates unit order is character-code order, however names compare;
        // a name cut short packs zeros, which no name holds, so it still sorts first.
        if (packed && other.packed) {
            if (head[0] != other.head[0])
                return head[0] < other.head[0];
            if (head[1] != other.head[1])
                return head[1] < other.head[1];
        }
        return *name < *other.name;
    }
};

qint64 fileMsecs(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

} // namespace

std::vector<std::shared_ptr<const RootDescriptor>> LocalFileBackend::rootDescriptors() const
{
    std::vector<std::shared_ptr<const RootDescriptor>> roots;
    {
        QMutexLocker locker(&m_lock);
        roots = m_rootFds;
    }
    // A root that did not exist when it was set is opened once it does.
    bool reopened = false;
    for (auto &root : roots) {
        if (!root->isOpen()) {
            auto fresh = std::make_shared<const RootDescriptor>(root->path());
            if (fresh->isOpen()) {
                root = fresh;
                reopened = true;
            }
        }
    }
    if (reopened) {
        QMutexLocker locker(&m_lock);
        if (m_rootFds.size() == roots.size()) {
            for (size_t i = 0; i < roots.size(); ++i) {
                if (m_rootFds[i]->path() == roots[i]->path())
                    m_rootFds[i] = roots[i];
            }
        }
    }
    return roots;
}

void LocalFileBackend::refreshRootDescriptors()
{
    QStringList folders;
    {
        QMutexLocker locker(&m_lock);
        if (!m_root.isEmpty())
            folders = QStringList {m_root} + m_extraRoots;
    }
    // Opened without the lock held: the lock never waits on the disk.
    std::vector<std::shared_ptr<const RootDescriptor>> made;
    for (const QString &folder : folders)
        made.push_back(std::make_shared<const RootDescriptor>(folder));
    QMutexLocker locker(&m_lock);
    const QStringList now = m_root.isEmpty() ? QStringList() : QStringList {m_root} + m_extraRoots;
    if (now == folders)
        m_rootFds = std::move(made);
}

QList<FileListEntry> LocalFileBackend::list(const QString &dirPath, const FileListOptions &options,
                                            FileIoResult *result) const
{
    bool moved = false;
    QList<FileListEntry> entries = listFolder(dirPath, options, result, false, &moved);
    if (moved)
        entries = listFolder(dirPath, options, result, true, &moved);
    if (moved && result)
        *result = fail(kOutsideCode, QStringLiteral("The path changed while it was read."));
    return entries;
}

QList<FileListEntry> LocalFileBackend::listFolder(const QString &dirPath,
                                                  const FileListOptions &options,
                                                  FileIoResult *result, bool judged,
                                                  bool *moved) const
{
    *moved = false;
    const QString folder = fileBackendClean(dirPath);
    QString location;
    // A folder reached below a root without any link is opened at once; any other is
    // judged by where it leads first. A folder that is not where it was opened once its
    // records are read (a folder on the way moved meanwhile) is judged again the general way.
    const bool plainFirst = !judged;
    int opened = plainFirst ? openPlainBelowRoot(folder, O_RDONLY | O_DIRECTORY, true, &location)
                            : -ENOSYS;
    if (opened < 0) {
        FileIoResult outcome = checkInside(dirPath, Check::ReadContent, &location);
        if (!outcome.ok) {
            if (result)
                *result = outcome;
            return {};
        }
        // The folder is opened beneath its root and read through that descriptor: a folder
        // swapped for a link after the check is refused, never listed.
        opened = openTarget(targetOf(rootDescriptors(), folder, location, Prefer::Given),
                            O_RDONLY | O_DIRECTORY);
    }
    if (opened < 0) {
        if (result) {
            *result = opened == -EXDEV ? fail(kOutsideCode, kOutsideMessage)
                                       : fail(QStringLiteral("not_a_directory"),
                                              QStringLiteral("Path is not a directory"));
            if (opened == -EACCES) {
                // An unreadable folder lists as empty, as it always has.
                *result = FileIoResult();
                result->ok = true;
            }
        }
        return {};
    }
    const UniqueFd folderFd(opened);
    // Where the folder was judged to be; it is answered for only while the kernel names it
    // there once its records are read.
    const bool placed = !location.isEmpty();
    QString folderCanonical = location;
    if (folderCanonical.isEmpty()) {
        // Unconfined: nothing resolved the folder yet.
        folderCanonical = canonicalOf(folder);
        if (folderCanonical.isEmpty())
            folderCanonical = folder;
    }

    const bool sameFolder = folderCanonical == folder;
    const int fd = folderFd.get();
    // The names wanted are kept.
    struct Record
    {
        quint32 name; // offset in `names`, NUL-terminated there
        unsigned char type;
    };
    std::vector<Record> wanted;
    std::vector<char> names;
    // A folder that fails to read further lists what was read, as it always has.
    FolderRecords::read(fd, [&](const char *raw, unsigned char type) {
        if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
            return;
        if (raw[0] == '.' && !options.includeHidden)
            return;
        wanted.push_back({quint32(names.size()), type});
        names.insert(names.end(), raw, raw + std::strlen(raw) + 1);
    });

    // Each record takes a stat by name on the folder's descriptor; in large folders those
    // run on a few threads side by side, each reading its own run of records, and the runs
    // are joined in record order. The entries are made only once their order is known, so a
    // caller going through a large listing reads their paths from memory in that order.
    // Modification times are left to the caller as milliseconds (kNoTime for none): turning
    // them into local times shares the zone's lock, and each distinct time is turned once.
    constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();
    struct Seen
    {
        QString name;
        qint64 size = 0;
        qint64 msecs = kNoTime;
        bool isDir = false;
        bool isFile = false;
        bool link = false;
        bool hidden = false;
        char type = 0;
        char targetType = 0;
    };
    const auto readRecords = [&](size_t from, size_t to, std::vector<Seen> *seen) {
        seen->reserve(to - from);
        for (size_t k = from; k < to; ++k) {
            const char *raw = names.data() + wanted[k].name;
            struct stat own
            {
            };
            struct stat seenStat
            {
            };
            bool link = false;
            bool isDir = false;
            bool isFile = false;
            char type = 'd';
            char targetType = 0;
            if (wanted[k].type == DT_DIR && !options.folderTimes) {
                // The record's type answers for a folder that is no link; nothing else of it
                // is asked for.
                isDir = true;
            } else {
                if (::fstatat(fd, raw, &own, AT_SYMLINK_NOFOLLOW) != 0)
                    continue; // gone since the folder was read
                link = S_ISLNK(own.st_mode);
                type = fileTypeLetter(own.st_mode);
                seenStat = own;
                const bool resolves = !link || ::fstatat(fd, raw, &seenStat, 0) == 0;
                if (!resolves) {
                    targetType = errno == ENOENT || errno == ENOTDIR ? 'N' : errno == ELOOP ? 'L' : '?';
                    seenStat = own;
                } else if (link) {
                    targetType = fileTypeLetter(seenStat.st_mode);
                }
                isDir = resolves && S_ISDIR(seenStat.st_mode);
                isFile = resolves && S_ISREG(seenStat.st_mode);
            }
            // Sockets, FIFOs, devices and dangling links only when system entries are asked for.
            if (!isDir && !isFile && !options.includeSystem)
                continue;
            Seen one;
            one.name = decodedName(raw);
            one.isDir = isDir;
            one.isFile = isFile;
            one.link = link;
            one.type = type;
            one.targetType = targetType;
            one.hidden = raw[0] == '.';
            one.size = (isDir && !link) ? 0 : qint64(seenStat.st_size);
            const bool timed = isDir ? options.folderTimes : options.fileTimes;
            one.msecs = timed ? fileMsecs(seenStat.st_mtim) : kNoTime;
            seen->push_back(std::move(one));
        }
    };
    constexpr size_t kRun = 1024;
    const bool sideBySide = wanted.size() >= 2 * kRun && DiskReadPool::helperCount() > 0;
    std::vector<Seen> seen;
    if (!sideBySide) {
        readRecords(0, wanted.size(), &seen);
    } else {
        std::vector<std::vector<Seen>> runs((wanted.size() + kRun - 1) / kRun);
        DiskReadPool::forEach(int(runs.size()), DiskReadPool::helperCount(), [&](int run) {
            const size_t from = size_t(run) * kRun;
            readRecords(from, std::min(from + kRun, wanted.size()), &runs[size_t(run)]);
        });
        size_t total = 0;
        for (const std::vector<Seen> &run : runs)
            total += run.size();
        seen.reserve(total);
        for (std::vector<Seen> &run : runs)
            std::move(run.begin(), run.end(), std::back_inserter(seen));
    }
    if (placed && namedAt(fd, folderCanonical) == Named::No) {
        *moved = true;
        return {};
    }

    // Folders (and links to folders) first, then names in character-code order.
    std::vector<SortKey> order;
    order.reserve(seen.size());
    for (size_t k = 0; k < seen.size(); ++k) {
        order.push_back(SortKey::of(seen[k].name, seen[k].isDir, k));
        order.back().msecs = seen[k].msecs;
    }
    std::sort(order.begin(), order.end());

    const auto makeEntries = [&](size_t from, size_t to, QList<FileListEntry> *made) {
        made->reserve(qsizetype(to - from));
        for (size_t k = from; k < to; ++k) {
            Seen &one = seen[order[k].index];
            FileListEntry e;
            e.name = std::move(one.name);
            e.path = listedChildPath(folder, e.name);
            e.isDir = one.isDir;
            e.isFile = one.isFile;
            e.isSymlink = one.link;
            e.type = one.type;
            e.targetType = one.targetType;
            // Only links need resolving; anything else lies in the resolved folder.
            if (one.link) {
                const QString canonical = canonicalOf(e.path);
                e.canonicalPath = canonical.isEmpty() ? e.path : canonical;
            } else {
                // Most folders are their own canonical path: the same text is then shared.
                e.canonicalPath = sameFolder ? e.path : listedChildPath(folderCanonical, e.name);
            }
            e.size = one.size;
            e.hidden = one.hidden;
            made->append(std::move(e));
        }
    };
    // Files of one folder often share their times (a checkout, an unpacked archive), listed
    // in no order of time.
    QHash<qint64, QDateTime> turned;
    const auto setTimes = [&](QList<FileListEntry> &made, size_t from) {
        for (qsizetype k = 0; k < made.size(); ++k) {
            const qint64 msecs = order[from + size_t(k)].msecs;
            if (msecs == kNoTime)
                continue;
            auto known = turned.constFind(msecs);
            if (known == turned.constEnd())
                known = turned.insert(msecs, localFileTime(msecs));
            made[k].modified = *known;
        }
    };
    QList<FileListEntry> entries;
    if (!sideBySide) {
        makeEntries(0, order.size(), &entries);
        setTimes(entries, 0);
    } else {
        std::vector<QList<FileListEntry>> runs((order.size() + kRun - 1) / kRun);
        DiskReadPool::forEach(int(runs.size()), DiskReadPool::helperCount(), [&](int run) {
            const size_t from = size_t(run) * kRun;
            makeEntries(from, std::min(from + kRun, order.size()), &runs[size_t(run)]);
        });
        entries.reserve(qsizetype(order.size()));
        for (size_t run = 0; run < runs.size(); ++run) {
            setTimes(runs[run], run * kRun);
            entries.append(std::move(runs[run]));
        }
    }
    if (result) {
        *result = FileIoResult();
        result->ok = true;
    }
    return entries;
}

bool LocalFileBackend::listsInParallel() const
{
    return DiskReadPool::helperCount() > 0;
}

FileIoResult LocalFileBackend::read(const QString &given, qint64 offset, qint64 maxBytes) const
{
    const QString path = fileBackendClean(given);
    // Non-blocking, so a FIFO or a device answers at once instead of hanging the read.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    QString plainLocation;
    UniqueFd plain(openPlainBelowRoot(path, flags, true, &plainLocation));
    // A step missing before any link is missing wherever the path leads.
    if (plain.get() == -ENOENT)
        return failErrno(-ENOENT);
    const auto roots = plain.valid() ? decltype(rootDescriptors())() : rootDescriptors();
    // Beneath a root the path is first opened as it is: what is missing there is missing
    // wherever the path is judged to lead, so it is answered without resolving the path
    // (walks ask for several ignore files in every folder).
    std::shared_ptr<const RootDescriptor> probedRoot;
    QByteArray probedRelative;
    UniqueFd probe;
    if (!plain.valid() && !path.contains(QChar(0))) {
        for (const auto &rootFd : roots) {
            if (!rootFd->relativeOf(path, &probedRelative))
                continue;
            probe = UniqueFd(rootFd->open(probedRelative, flags));
            if (probe.get() == -ENOENT)
                return failErrno(-ENOENT);
            probedRoot = rootFd;
            break;
        }
    }
    FileIoResult result;
    UniqueFd fd;
    if (plain.valid()) {
        // Below a root without any link: inside, and already open.
        result.ok = true;
        fd = std::move(plain);
    } else {
        QString location;
        result = checkInside(path, Check::ReadContent, &location);
        if (!result.ok)
            return result;
        const Target target = targetOf(roots, path, location, Prefer::Given);
        fd = UniqueFd(probe.valid() && target.root == probedRoot
                              && target.relative == probedRelative
                          ? probe.release()
                          : openTarget(target, flags));
    }
    if (!fd.valid())
        return failErrno(fd.get());
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0)
        return failErrno(-errno);
    if (S_ISDIR(st.st_mode))
        return failErrno(-EISDIR);
    if (!S_ISREG(st.st_mode))
        return failNotRegular(given);
    const qint64 start = qMax<qint64>(offset, 0);
    if (start > 0 && ::lseek(fd.get(), start, SEEK_SET) < 0)
        return fail(QStringLiteral("invalid_range"), QStringLiteral("Unable to seek to start"));
    const qint64 size = qint64(st.st_size);
    qint64 wanted = maxBytes < 0 ? qMax<qint64>(size - start, 0) : maxBytes;
    QByteArray data;
    data.resize(qsizetype(qMin<qint64>(wanted, qMax<qint64>(size - start, 0))));
    qint64 got = 0;
    // A whole-file read keeps going past the size seen, for a file that grows meanwhile.
    for (;;) {
        if (maxBytes >= 0 && got >= maxBytes)
            break;
        if (got >= data.size()) {
            if (maxBytes >= 0 && data.size() >= maxBytes)
                break;
            const qint64 grow
                = maxBytes < 0 ? kCopyChunk : qMin<qint64>(kCopyChunk, maxBytes - got);
            if (grow <= 0)
                break;
            data.resize(data.size() + qsizetype(grow));
        }
        const ssize_t n = ::read(fd.get(), data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failErrno(-errno);
        if (n == 0)
            break;
        got += n;
    }
    data.truncate(qsizetype(got));
    result.data = std::move(data);
    result.eof = maxBytes < 0 || start + got >= size;
    return result;
}

FileIoResult LocalFileBackend::write(const QString &given, const QByteArray &bytes, WriteMode mode)
{
    const QString path = QDir::cleanPath(given);
    QString location;
    FileIoResult result = checkInside(path, Check::WriteContent, &location);
    if (!result.ok)
        return result;
    // A replacing write goes to the place the path resolves to, so a write through a link
    // inside changes its target; a new file is made at the name itself, never through a link.
    const bool exclusive = mode == WriteMode::ExclusiveNew;
    const Target target = exclusive ? targetOf(rootDescriptors(), path, location, Prefer::Given)
                                    : targetOf(rootDescriptors(), path, location, Prefer::Resolved);
    QByteArray name;
    FileIoResult refused;
    UniqueFd folder(folderForNewEntry(target, &name, &refused));
    if (!folder.valid())
        return refused;
    if (name.isEmpty())
        return failErrno(-EISDIR);

    struct stat st
    {
    };
    const bool exists = ::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exclusive) {
        // A dangling link is no file that exists; the exclusive open below refuses it.
        struct stat resolved
        {
        };
        if (exists
            && (!S_ISLNK(st.st_mode)
                || ::fstatat(folder.get(), name.constData(), &resolved, 0) == 0))
            return fail(QStringLiteral("already_exists"), QStringLiteral("Path already exists"));
        UniqueFd out(::openat(folder.get(), name.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out.valid())
            return failErrno(-errno);
        if (!writeAll(out.get(), bytes.constData(), bytes.size()))
            return fail(kIoError, QStringLiteral("Short write"));
        if (::close(out.release()) != 0)
            return failErrno(-errno);
    } else {
        if (exists && S_ISDIR(st.st_mode))
            return failErrno(-EISDIR);
        if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return failNotRegular(given);
        const int keepMode = exists && S_ISREG(st.st_mode) ? int(st.st_mode & 07777) : -1;
        const FileIoResult replaced
            = replaceFile(folder.get(), name, keepMode, mode == WriteMode::Atomic, [&](int fd) {
                  return writeAll(fd, bytes.constData(), bytes.size())
                      ? QString()
                      : QStringLiteral("Short write");
              });
        if (!replaced.ok)
            return replaced;
    }
    emitEntryChanged(given);
    result.bytesWritten = bytes.size();
    return result;
}

FileIoResult LocalFileBackend::mkdir(const QString &given, bool createParents)
{
    const QString path = QDir::cleanPath(given);
    QString location;
    FileIoResult result = checkInside(path, Check::WriteContent, &location);
    if (!result.ok)
        return result;
    const Target target = targetOf(rootDescriptors(), path, location, Prefer::Resolved);
    UniqueFd existing(openTarget(target, O_PATH | O_DIRECTORY));
    if (existing.valid())
        return result;
    if (existing.get() == -EXDEV)
        return failErrno(-EXDEV);
    QByteArray name;
    UniqueFd folder(openTargetFolder(target, &name, createParents));
    if (!folder.valid())
        return folder.get() == -EXDEV
            ? failErrno(-EXDEV)
            : fail(kIoError, QStringLiteral("Could not create directory"));
    if (::mkdirat(folder.get(), name.constData(), 0777) != 0) {
        const int error = errno;
        UniqueFd made(openTarget(target, O_PATH | O_DIRECTORY));
        if (error != EEXIST || !made.valid())
            return fail(kIoError, QStringLiteral("Could not create directory"));
    }
    emitEntryChanged(given);
    return result;
}

FileIoResult LocalFileBackend::remove(const QString &given, bool recursive)
{
    const QString path = QDir::cleanPath(given);
    QString location;
    FileIoResult result = checkInside(path, Check::WriteEntry, &location);
    if (!result.ok)
        return result;
    QByteArray name;
    UniqueFd folder(openTargetFolder(targetOf(rootDescriptors(), path, location, Prefer::Resolved),
                                     &name, false));
    if (!folder.valid()) {
        if (folder.get() == -ENOENT || folder.get() == -ENOTDIR)
            return result; // nothing there to remove
        return failErrno(folder.get());
    }
    if (name.isEmpty())
        return fail(kIoError, QStringLiteral("Could not remove directory"));
    struct stat st
    {
    };
    // A dangling link is still an entry: removing it must not report success and keep it.
    if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return result;

    if (!S_ISDIR(st.st_mode)) {
        // Links, whatever they point to, go as links.
        if (::unlinkat(folder.get(), name.constData(), 0) != 0) {
            const QString error = qt_error_string(errno);
            return fail(kIoError,
                        error.isEmpty() ? QStringLiteral("Could not remove file") : error);
        }
    } else if (recursive) {
        if (!removeTreeAt(folder.get(), name, 0))
            return fail(kIoError, QStringLiteral("Could not remove directory"));
    } else if (::unlinkat(folder.get(), name.constData(), AT_REMOVEDIR) != 0) {
        return fail(kIoError, QStringLiteral("Could not remove directory"));
    }
    emitEntryChanged(given);
    return result;
}

FileIoResult LocalFileBackend::rename(const QString &givenSource, const QString &givenDestination)
{
    const QString source = QDir::cleanPath(givenSource);
    const QString destination = QDir::cleanPath(givenDestination);
    QString sourceLocation;
    QString destinationLocation;
    FileIoResult result = checkInside(source, Check::WriteEntry, &sourceLocation);
    if (!result.ok)
        return result;
    result = checkInside(destination, Check::WriteEntry, &destinationLocation);
    if (!result.ok)
        return result;
    const auto roots = rootDescriptors();
    QByteArray destinationName;
    FileIoResult refused;
    UniqueFd destinationFolder(
        folderForNewEntry(targetOf(roots, destination, destinationLocation, Prefer::Resolved),
                          &destinationName, &refused));
    if (!destinationFolder.valid())
        return refused;
    const QString moveFailed = QStringLiteral("Could not move path");
    QByteArray sourceName;
    UniqueFd sourceFolder(openTargetFolder(
        targetOf(roots, source, sourceLocation, Prefer::Resolved), &sourceName, false));
    if (!sourceFolder.valid())
        return sourceFolder.get() == -EXDEV ? failErrno(-EXDEV) : fail(kIoError, moveFailed);
    if (sourceName.isEmpty() || destinationName.isEmpty() || filePathsEqual(source, destination))
        return fail(kIoError, moveFailed);
    // Never over an existing entry, decided by the kernel in the same step as the move.
    if (::renameat2(sourceFolder.get(), sourceName.constData(), destinationFolder.get(),
                    destinationName.constData(), RENAME_NOREPLACE)
        != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            return fail(kIoError, moveFailed);
        struct stat st
        {
        };
        if (::fstatat(destinationFolder.get(), destinationName.constData(), &st,
                      AT_SYMLINK_NOFOLLOW)
                == 0
            || ::renameat(sourceFolder.get(), sourceName.constData(), destinationFolder.get(),
                          destinationName.constData())
                != 0)
            return fail(kIoError, moveFailed);
    }
    emitEntryChanged(givenSource);
    emitEntryChanged(givenDestination);
    return result;
}

FileIoResult LocalFileBackend::copyFile(const QString &givenSource, const QString &givenDestination)
{
    const QString source = QDir::cleanPath(givenSource);
    const QString destination = QDir::cleanPath(givenDestination);
    QString sourceLocation;
    QString destinationLocation;
    FileIoResult result = checkInside(source, Check::WriteContent, &sourceLocation);
    if (!result.ok)
        return result;
    result = checkInside(destination, Check::WriteContent, &destinationLocation);
    if (!result.ok)
        return result;
    const auto roots = rootDescriptors();
    QByteArray name;
    FileIoResult refused;
    UniqueFd folder(folderForNewEntry(
        targetOf(roots, destination, destinationLocation, Prefer::Resolved), &name, &refused));
    if (!folder.valid())
        return refused;
    const QString copyFailed = QStringLiteral("Could not copy file");
    UniqueFd in(openTarget(targetOf(roots, source, sourceLocation, Prefer::Given),
                           O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!in.valid())
        return in.get() == -EXDEV ? failErrno(-EXDEV) : fail(kIoError, copyFailed);
    struct stat from
    {
    };
    if (name.isEmpty() || ::fstat(in.get(), &from) != 0 || !S_ISREG(from.st_mode))
        return fail(kIoError, copyFailed);
    struct stat to
    {
    };
    if (::fstatat(folder.get(), name.constData(), &to, 0) == 0) {
        // Copying a file onto itself (by any of its names) would destroy it.
        if (to.st_dev == from.st_dev && to.st_ino == from.st_ino)
            return fail(kIoError, QStringLiteral("Source and destination are the same file"));
        if (S_ISDIR(to.st_mode))
            return fail(kIoError, copyFailed);
    }
    // The old destination stays in place until the complete copy replaces it.
    const FileIoResult replaced
        = replaceFile(folder.get(), name, int(from.st_mode & 07777), true, [&](int fd) {
              QByteArray chunk(kCopyChunk, Qt::Uninitialized);
              for (;;) {
                  const ssize_t n = ::read(in.get(), chunk.data(), size_t(chunk.size()));
                  if (n < 0 && errno == EINTR)
                      continue;
                  if (n < 0)
                      return copyFailed;
                  if (n == 0)
                      return QString();
                  if (!writeAll(fd, chunk.constData(), n))
                      return copyFailed;
              }
          });
    if (!replaced.ok)
        return fail(kIoError, copyFailed);
    emitEntryChanged(givenDestination);
    return result;
}

namespace {

bool writableFolder(const QString &path)
{
    return QFileInfo(path).isDir()
        && ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

// Qt sets the user's trash up under the data folder; when it cannot, it moves the entry
// into the current working folder and still reports success. So the trash must be a
// usable folder, or creatable under the nearest existing folder, before anything moves.
bool userTrashUsable()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        return false;
    QString folder = QDir::cleanPath(dataHome + QStringLiteral("/Trash"));
    while (!QFileInfo(folder).exists() && !QFileInfo(folder).isSymLink()) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return false;
        folder = parent;
    }
    return writableFolder(folder);
}

// Moves `name` in `folder` into the user's trash (files/ plus an info record) by one
// rename from the held folder. False with EXDEV in errno when the trash is on another
// file system.
bool trashAt(int folder, const QByteArray &name, const QString &originalPath)
{
    const QString trash
        = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                          + QStringLiteral("/Trash"));
    const QFile::Permissions privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const char *sub : {"/files", "/info"}) {
        const QString made = trash + QLatin1String(sub);
        if (!QFileInfo(made).isDir() && !QDir().mkpath(made))
            return false;
        QFile::setPermissions(trash, privateFolder);
        QFile::setPermissions(made, privateFolder);
    }
    UniqueFd files(::open(QFile::encodeName(trash + QStringLiteral("/files")).constData(),
                          O_PATH | O_DIRECTORY | O_CLOEXEC));
    UniqueFd info(::open(QFile::encodeName(trash + QStringLiteral("/info")).constData(),
                         O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!files.valid() || !info.valid())
        return false;
    // The path's own bytes, percent-encoded: a byte that is not UTF-8 restores as itself.
    const QByteArray record = "[Trash Info]\nPath=" + FileNameBytes::encode(originalPath).toPercentEncoding("/")
        + "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const QByteArray entry = n == 1 ? name : name + '.' + QByteArray::number(n);
        const QByteArray infoName = entry + ".trashinfo";
        UniqueFd out(::openat(info.get(), infoName.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid()) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = writeAll(out.get(), record.constData(), record.size());
        ::close(out.release());
        if (written
            && ::renameat2(folder, name.constData(), files.get(), entry.constData(),
                           RENAME_NOREPLACE)
                == 0)
            return true;
        const int error = errno;
        ::unlinkat(info.get(), infoName.constData(), 0);
        if (!written || error != EEXIST) {
            errno = error;
            return false;
        }
    }
    return false;
}

} // namespace

FileIoResult LocalFileBackend::moveToTrash(const QString &given)
{
    const QString path = QDir::cleanPath(given);
    QString location;
    FileIoResult result = checkInside(path, Check::WriteEntry, &location);
    if (!result.ok)
        return result;
    if (!userTrashUsable())
        return fail(kIoError, QStringLiteral("Trash folder is not usable"));
    const QString unavailable = QStringLiteral("Trash is not available on this platform");
    QByteArray name;
    UniqueFd folder(openTargetFolder(targetOf(rootDescriptors(), path, location, Prefer::Resolved),
                                     &name, false));
    if (!folder.valid())
        return folder.get() == -EXDEV ? failErrno(-EXDEV) : fail(kIoError, unavailable);
    struct stat st
    {
    };
    if (name.isEmpty() || ::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(kIoError, unavailable);
    if (trashAt(folder.get(), name, location.isEmpty() ? path : location))
        return result;
    // A trash on another file system cannot take the entry by a rename; the system's own
    // trash finds the trash of the entry's file system instead.
    if (errno != EXDEV || !QFile::moveToTrash(location.isEmpty() ? path : location))
        return fail(kIoError, unavailable);
    return result;
}

FileIoResult LocalFileBackend::copySymlink(const QString &givenSource,
                                           const QString &givenDestination)
{
    const QString source = QDir::cleanPath(givenSource);
    const QString destination = QDir::cleanPath(givenDestination);
    QString sourceLocation;
    QString destinationLocation;
    FileIoResult result = checkInside(source, Check::ReadEntry, &sourceLocation);
    if (!result.ok)
        return result;
    result = checkInside(destination, Check::WriteEntry, &destinationLocation);
    if (!result.ok)
        return result;
    const auto roots = rootDescriptors();

    // The link's own text, relative or absolute, exactly as stored.
    QByteArray sourceName;
    UniqueFd sourceFolder(openTargetFolder(
        targetOf(roots, source, sourceLocation, Prefer::Resolved), &sourceName, false));
    if (!sourceFolder.valid())
        return failErrno(sourceFolder.get());
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(sourceFolder.get(), sourceName.constData(), target.data(),
                                        size_t(target.size()));
    if (length < 0)
        return fail(kIoError, qt_error_string(errno));
    if (length >= target.size())
        return fail(kIoError, QStringLiteral("Link target is too long"));
    target.truncate(length);

    // A relative link means something else at another depth: one that leads inside where
    // it is must still lead inside from its new place. (A link that already leads outside is
    // copied as it is: that opens no new way out.)
    if (!roots.empty()) {
        const QString text = FileNameBytes::decode(target);
        const auto landsInside = [&](const QString &linkPath) {
            const QString lands = PathGuard::resolveExistingCanonical(
                text.startsWith(QLatin1Char('/'))
                    ? text
                    : fileBackendParent(linkPath) + QLatin1Char('/') + text);
            return std::any_of(roots.cbegin(), roots.cend(), [&](const auto &root) {
                return filePathInsideRoot(lands, root->canonicalPath());
            });
        };
        const QString to = destinationLocation.isEmpty() ? destination : destinationLocation;
        const QString from = sourceLocation.isEmpty() ? source : sourceLocation;
        if (!landsInside(to) && landsInside(from))
            return fail(kOutsideCode, kOutsideMessage);
    }

    QByteArray name;
    FileIoResult refused;
    UniqueFd folder(folderForNewEntry(
        targetOf(roots, destination, destinationLocation, Prefer::Resolved), &name, &refused));
    if (!folder.valid())
        return refused;
    if (::symlinkat(target.constData(), folder.get(), name.constData()) != 0)
        return fail(kIoError, qt_error_string(errno));
    emitEntryChanged(givenDestination);
    return result;
}

void LocalFileBackend::onOwnerThread(std::function<void()> work)
{
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    // Posted to this object: dropped if the backend is gone before it runs.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

FileIoResult LocalFileBackend::watch(const QString &given)
{
    const QString path = QDir::cleanPath(given);
    FileIoResult result = checkInside(path, Check::ReadContent);
    if (!result.ok)
        return result;
    // A missing entry's creation shows up as a change of its folder. The entry itself is
    // watched by its own bytes, whatever its name.
    QString target = path;
    struct stat st
    {
    };
    if (::stat(encodedFileName(target).constData(), &st) != 0)
        target = fileBackendParent(path);
    if (target.isEmpty())
        return fail(QStringLiteral("invalid_path"), QStringLiteral("Nothing to watch"));
    onOwnerThread([this, target]() {
        if (WorkspaceWatch *watch = entryWatch())
            watch->watchEntry(this, target);
    });
    return result;
}

void LocalFileBackend::unwatchAll()
{
    onOwnerThread([this]() {
        if (m_watchAsked && m_watch)
            m_watch->unwatchEntries(this);
    });
}
