#include "workspace/LocalFileBackend.h"

#include "agent/SkillsProvider.h"
#include "settings/PrefRuntime.h"
#include "workspace/PathGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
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

// Where an entry itself lives: its folder resolved through links, plus its own name.
QString entryLocation(const QString &cleaned)
{
    if (cleaned == QLatin1String("/"))
        return cleaned;
    const QString folder = PathGuard::resolveExistingCanonical(fileBackendParent(cleaned));
    return childPath(folder, fileBackendName(cleaned));
}

bool sameFile(const QString &a, const QString &b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    if (!ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath())
        return true;
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0
        || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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

bool isLinkEntry(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

} // namespace

LocalFileBackend::LocalFileBackend(QObject *parent)
    : IFileBackend(parent), m_watcher(new QFileSystemWatcher(this))
{
    // Every report is passed on as it comes; receivers merge bursts themselves.
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &IFileBackend::entryChanged);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &IFileBackend::entryChanged);
}

LocalFileBackend::~LocalFileBackend() = default;

void LocalFileBackend::setRoot(const QString &root)
{
    QMutexLocker locker(&m_lock);
    m_root = cleanedRoot(root);
    if (m_root.isEmpty())
        m_extraRoots.clear();
}

QString LocalFileBackend::root() const
{
    QMutexLocker locker(&m_lock);
    return m_root;
}

void LocalFileBackend::setExtraRoots(const QStringList &roots)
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
    QString root;
    QStringList extras;
    {
        QMutexLocker locker(&m_lock);
        root = m_root;
        extras = m_extraRoots;
    }
    FileIoResult ok;
    ok.ok = true;
    if (root.isEmpty())
        return ok;

    const QString cleaned = QDir::cleanPath(path);
    const bool entry = check == Check::ReadEntry || check == Check::WriteEntry;
    const QString where = entry ? entryLocation(cleaned) : PathGuard::resolveExistingCanonical(cleaned);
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
    if (reads && SkillsProvider::isTrustedSkillPath(where))
        return ok;
    return fail(kOutsideCode, kOutsideMessage);
}

FileStat LocalFileBackend::fillStat(const QString &path, const QString &location)
{
    FileStat s;
    s.path = QDir::cleanPath(path);
    s.name = fileBackendName(s.path);
    const QFileInfo info(s.path);
    s.exists = info.exists();
    s.isFile = info.isFile();
    s.isDir = info.isDir();
    s.isJunction = info.isJunction();
    s.isSymlink = isLinkEntry(info);
    if (s.isSymlink)
        s.linkTarget = PathGuard::linkTargetCanonical(info);
    s.size = (s.isDir && !s.isSymlink) ? 0 : info.size();
    s.modified = info.lastModified();
    s.created = info.birthTime();
    if (s.exists) {
        // An entry that is no link sits where its resolved folder says: no second walk.
        const QString canonical
            = (!s.isSymlink && !location.isEmpty()) ? location : info.canonicalFilePath();
        s.canonicalPath = canonical.isEmpty() ? QString() : QDir::cleanPath(canonical);
    }
    s.permissions = permissionText(info.permissions());
    return s;
}

FileStat LocalFileBackend::stat(const QString &path) const
{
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
    return fillStat(path, location);
}

QList<FileListEntry> LocalFileBackend::list(const QString &dirPath,
                                            const FileListOptions &options,
                                            FileIoResult *result) const
{
    FileIoResult outcome = checkInside(dirPath, Check::ReadContent);
    if (!outcome.ok) {
        if (result)
            *result = outcome;
        return {};
    }
    const QString folder = QDir::cleanPath(dirPath);
    const QFileInfo dirInfo(folder);
    if (!dirInfo.exists() || !dirInfo.isDir()) {
        if (result)
            *result = fail(QStringLiteral("not_a_directory"), QStringLiteral("Path is not a directory"));
        return {};
    }

    QDir::Filters filters = QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot;
    if (options.includeHidden)
        filters |= QDir::Hidden;
    if (options.includeSystem)
        filters |= QDir::System;
    // No IgnoreCase and no LocaleAware: names sort in character-code order.
    const QFileInfoList infos = QDir(folder).entryInfoList(filters, QDir::DirsFirst | QDir::Name);
    const QString folderCanonical = dirInfo.canonicalFilePath();

    QList<FileListEntry> entries;
    entries.reserve(infos.size());
    for (const QFileInfo &info : infos) {
        FileListEntry e;
        e.name = info.fileName();
        e.path = QDir::cleanPath(info.absoluteFilePath());
        e.isDir = info.isDir();
        e.isFile = info.isFile();
        e.isJunction = info.isJunction();
        e.isSymlink = isLinkEntry(info);
        // Only links need resolving; anything else lies in the resolved folder.
        const QString canonical = (e.isSymlink || folderCanonical.isEmpty())
            ? info.canonicalFilePath()
            : childPath(folderCanonical, e.name);
        e.canonicalPath = canonical.isEmpty() ? e.path : QDir::cleanPath(canonical);
        e.size = (e.isDir && !e.isSymlink) ? 0 : info.size();
        e.modified = info.lastModified();
        e.hidden = info.isHidden() || e.name.startsWith(QLatin1Char('.'));
        entries.append(e);
    }
    if (result) {
        *result = FileIoResult();
        result->ok = true;
    }
    return entries;
}

FileIoResult LocalFileBackend::read(const QString &given, qint64 offset, qint64 maxBytes) const
{
    const QString path = QDir::cleanPath(given);
    FileIoResult result = checkInside(path, Check::ReadContent);
    if (!result.ok)
        return result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(kIoError, file.errorString());
    if (offset > 0 && !file.seek(offset))
        return fail(QStringLiteral("invalid_range"), QStringLiteral("Unable to seek to start"));
    result.data = maxBytes < 0 ? file.readAll() : file.read(maxBytes);
    result.eof = file.atEnd();
    return result;
}

FileIoResult LocalFileBackend::write(const QString &given, const QByteArray &bytes, WriteMode mode)
{
    const QString path = QDir::cleanPath(given);
    FileIoResult result = checkInside(path, Check::WriteContent);
    if (!result.ok)
        return result;
    const QString parent = fileBackendParent(path);
    if (!parent.isEmpty() && !QDir().mkpath(parent))
        return fail(kIoError, QStringLiteral("Could not create parent directory"));

    if (mode == WriteMode::Atomic) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return fail(kIoError, file.errorString());
        if (file.write(bytes) != bytes.size()) {
            file.cancelWriting();
            return fail(kIoError, QStringLiteral("Short write"));
        }
        if (!file.flush()) {
            const QString error = file.errorString();
            file.cancelWriting();
            return fail(kIoError, error);
        }
        if (!file.commit())
            return fail(kIoError, file.errorString());
    } else {
        QFile file(path);
        if (mode == WriteMode::ExclusiveNew) {
            if (QFileInfo::exists(path))
                return fail(QStringLiteral("already_exists"), QStringLiteral("Path already exists"));
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return fail(kIoError, file.errorString());
        } else if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return fail(kIoError, file.errorString());
        }
        if (file.write(bytes) != bytes.size())
            return fail(kIoError, QStringLiteral("Short write"));
        // The bytes are buffered: a disk that refuses them says so only here.
        if (!file.flush())
            return fail(kIoError, file.errorString());
        file.close();
    }
    emitEntryChanged(given);
    result.bytesWritten = bytes.size();
    return result;
}

FileIoResult LocalFileBackend::mkdir(const QString &given, bool createParents)
{
    const QString path = QDir::cleanPath(given);
    FileIoResult result = checkInside(path, Check::WriteContent);
    if (!result.ok)
        return result;
    const bool existed = QFileInfo(path).isDir();
    const bool made = createParents ? QDir().mkpath(path) : QDir().mkdir(path);
    if (!made && !QFileInfo(path).isDir())
        return fail(kIoError, QStringLiteral("Could not create directory"));
    if (!existed)
        emitEntryChanged(given);
    return result;
}

FileIoResult LocalFileBackend::remove(const QString &given, bool recursive)
{
    const QString path = QDir::cleanPath(given);
    FileIoResult result = checkInside(path, Check::WriteEntry);
    if (!result.ok)
        return result;
    const QFileInfo info(path);
    // A dangling link is still an entry: removing it must not report success and keep it.
    if (!info.exists() && !isLinkEntry(info))
        return result;

    if (isLinkEntry(info) || !info.isDir()) {
        QFile file(path);
        if (!file.remove()) {
            const QString error = file.errorString();
            return fail(kIoError, error.isEmpty() ? QStringLiteral("Could not remove file") : error);
        }
    } else if (recursive) {
        // Links inside are removed as links; their targets are never entered.
        if (!QDir(path).removeRecursively())
            return fail(kIoError, QStringLiteral("Could not remove directory"));
    } else if (!QDir().rmdir(path)) {
        return fail(kIoError, QStringLiteral("Could not remove directory"));
    }
    emitEntryChanged(given);
    return result;
}

FileIoResult LocalFileBackend::rename(const QString &givenSource, const QString &givenDestination)
{
    const QString source = QDir::cleanPath(givenSource);
    const QString destination = QDir::cleanPath(givenDestination);
    FileIoResult result = checkInside(source, Check::WriteEntry);
    if (!result.ok)
        return result;
    result = checkInside(destination, Check::WriteEntry);
    if (!result.ok)
        return result;
    const QString parent = fileBackendParent(destination);
    if (!parent.isEmpty() && !QDir().mkpath(parent))
        return fail(kIoError, QStringLiteral("Could not create parent directory"));
    const QFileInfo target(destination);
    if (target.exists() || isLinkEntry(target) || filePathsEqual(source, destination)
        || !QFile::rename(source, destination))
        return fail(kIoError, QStringLiteral("Could not move path"));
    emitEntryChanged(givenSource);
    emitEntryChanged(givenDestination);
    return result;
}

FileIoResult LocalFileBackend::copyFile(const QString &givenSource, const QString &givenDestination)
{
    const QString source = QDir::cleanPath(givenSource);
    const QString destination = QDir::cleanPath(givenDestination);
    FileIoResult result = checkInside(source, Check::WriteContent);
    if (!result.ok)
        return result;
    result = checkInside(destination, Check::WriteContent);
    if (!result.ok)
        return result;
    const QString parent = fileBackendParent(destination);
    if (!parent.isEmpty() && !QDir().mkpath(parent))
        return fail(kIoError, QStringLiteral("Could not create parent directory"));
    // Copying a file onto itself (by any of its names) would destroy it.
    if (QFileInfo::exists(destination) && sameFile(source, destination))
        return fail(kIoError, QStringLiteral("Source and destination are the same file"));

    const QString copyFailed = QStringLiteral("Could not copy file");
    if (!QFileInfo(source).isFile() || QFileInfo(destination).isDir())
        return fail(kIoError, copyFailed);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(kIoError, copyFailed);
    // The old destination stays in place until the complete copy replaces it.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return fail(kIoError, copyFailed);
    for (;;) {
        const QByteArray chunk = in.read(kCopyChunk);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError) {
                out.cancelWriting();
                return fail(kIoError, copyFailed);
            }
            break;
        }
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return fail(kIoError, copyFailed);
        }
    }
    if (!out.setPermissions(in.permissions()) || !out.commit()) {
        out.cancelWriting();
        return fail(kIoError, copyFailed);
    }
    emitEntryChanged(givenDestination);
    return result;
}

namespace {

bool writableFolder(const QString &path)
{
    return QFileInfo(path).isDir() && ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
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

} // namespace

FileIoResult LocalFileBackend::moveToTrash(const QString &given)
{
    const QString path = QDir::cleanPath(given);
    FileIoResult result = checkInside(path, Check::WriteEntry);
    if (!result.ok)
        return result;
    if (!userTrashUsable())
        return fail(kIoError, QStringLiteral("Trash folder is not usable"));
    if (!QFile::moveToTrash(path))
        return fail(kIoError, QStringLiteral("Trash is not available on this platform"));
    return result;
}

FileIoResult LocalFileBackend::copySymlink(const QString &givenSource,
                                          const QString &givenDestination)
{
    const QString source = QDir::cleanPath(givenSource);
    const QString destination = QDir::cleanPath(givenDestination);
    FileIoResult result = checkInside(source, Check::ReadEntry);
    if (!result.ok)
        return result;
    result = checkInside(destination, Check::WriteEntry);
    if (!result.ok)
        return result;

    // The link's own text, relative or absolute, exactly as stored.
    const QByteArray sourceName = QFile::encodeName(source);
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(sourceName.constData(), target.data(), target.size());
    if (length < 0)
        return fail(kIoError, qt_error_string(errno));
    if (length >= target.size())
        return fail(kIoError, QStringLiteral("Link target is too long"));
    target.truncate(length);

    const QString parent = fileBackendParent(destination);
    if (!parent.isEmpty() && !QDir().mkpath(parent))
        return fail(kIoError, QStringLiteral("Could not create parent directory"));
    if (::symlink(target.constData(), QFile::encodeName(destination).constData()) != 0)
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
    const QFileInfo info(path);
    // A missing entry's creation shows up as a change of its folder.
    const QString target = info.exists() ? info.absoluteFilePath() : fileBackendParent(path);
    if (target.isEmpty())
        return fail(QStringLiteral("invalid_path"), QStringLiteral("Nothing to watch"));
    onOwnerThread([this, target]() {
        if (m_watcher->files().contains(target) || m_watcher->directories().contains(target))
            return;
        m_watcher->addPath(target);
    });
    return result;
}

void LocalFileBackend::unwatchAll()
{
    onOwnerThread([this]() {
        const QStringList files = m_watcher->files();
        if (!files.isEmpty())
            m_watcher->removePaths(files);
        const QStringList folders = m_watcher->directories();
        if (!folders.isEmpty())
            m_watcher->removePaths(folders);
    });
}
