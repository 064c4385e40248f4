/*
 * Gives backends their default answers and the program its path helpers. The three yes-or-no
 * queries each rest on one stat call and so follow links as stat does, while optional operations
 * do nothing, answer false or report "unsupported" until a backend overrides them. The path
 * helpers compare and cut cleaned text: none resolves a link, so a caller that cares where a link
 * leads must pass canonical paths.
 */
#include "workspace/IFileBackend.h"

#include "workspace/MemoryFileBackend.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <sys/stat.h>

namespace {

// The in-memory backend is only ever made by its type name, so the name is known from the start.
void registerBackendTypes()
{
    qRegisterMetaType<MemoryFileBackend *>();
}

} // namespace

// Runs while the program or library is loaded, so a lookup of the type by name needs no earlier
// call.
Q_CONSTRUCTOR_FUNCTION(registerBackendTypes)

IFileBackend::IFileBackend(QObject *parent) : QObject(parent) {}

IFileBackend::~IFileBackend() = default;

void IFileBackend::setExtraRoots(const QStringList &) {}

FileIoResult IFileBackend::copySymlink(const QString &, const QString &)
{
    // `ok` keeps its default of false, so only the code and the message are set.
    FileIoResult result;
    result.errorCode = QStringLiteral("unsupported");
    result.errorMessage = QStringLiteral("Symbolic links cannot be copied on this workspace.");
    return result;
}

bool IFileBackend::isRemote() const
{
    return false;
}

bool IFileBackend::listsInParallel() const
{
    // With false, FileTreeWalk starts no helpers and lists each folder on its own thread.
    return false;
}

bool IFileBackend::exists(const QString &path) const
{
    return stat(path).exists;
}

bool IFileBackend::isDirectory(const QString &path) const
{
    // One stat answers both questions, so the entry cannot change between them.
    const FileStat s = stat(path);
    return s.exists && s.isDir;
}

bool IFileBackend::isFile(const QString &path) const
{
    const FileStat s = stat(path);
    return s.exists && s.isFile;
}

void IFileBackend::emitEntryChanged(const QString &path)
{
    if (QThread::currentThread() == thread()) {
        // Directly connected slots run before this returns; the queued path below needs the owner
        // thread's event loop to run.
        emit entryChanged(path);
        return;
    }
    // Posted to this object, so Qt drops the call when the backend goes first.
    const QString copy = path;
    QMetaObject::invokeMethod(
        this, [this, copy]() { emit entryChanged(copy); }, Qt::QueuedConnection);
}

char fileTypeLetter(unsigned int mode)
{
    // The mask drops the permission bits: 0100644 becomes 0100000, S_IFREG, and gives 'f'. 'N' and
    // 'L' never come from here, as no mode stands for them.
    switch (mode & S_IFMT) {
    case S_IFREG:
        return 'f';
    case S_IFDIR:
        return 'd';
    case S_IFLNK:
        return 'l';
    case S_IFIFO:
        return 'p';
    case S_IFSOCK:
        return 's';
    case S_IFCHR:
        return 'c';
    case S_IFBLK:
        return 'b';
    default:
        return '?';
    }
}

QString fileTypeName(char letter)
{
    switch (letter) {
    case 'f':
        return QStringLiteral("file");
    case 'd':
        return QStringLiteral("dir");
    case 'l':
        return QStringLiteral("symlink");
    case 'p':
        return QStringLiteral("fifo");
    case 's':
        return QStringLiteral("socket");
    case 'c':
        return QStringLiteral("char_device");
    case 'b':
        return QStringLiteral("block_device");
    case 'N':
        return QStringLiteral("missing");
    case 'L':
        return QStringLiteral("loop");
    default:
        return QStringLiteral("unknown");
    }
}

QString fileBackendClean(const QString &path)
{
    // Walks and listings clean paths they built themselves: most have nothing to clean.
    // Hops from separator to separator; after each: no second one, and no "." or ".." name.
    const QStringView view(path);
    const qsizetype n = view.size();
    bool clean = n > 0 && view[0] == u'/' && (n == 1 || view[n - 1] != u'/');
    // In "/a/./b" the hop to index 2 finds "." followed by "/" and stops; "/a/.b" and "/a/..."
    // pass, being ordinary names. The tests on `rest` come first and keep the lookups inside the
    // text.
    for (qsizetype i = 0; clean && i >= 0; i = view.indexOf(u'/', i + 1)) {
        const qsizetype rest = n - i - 1;
        if (rest >= 1 && view[i + 1] == u'/')
            clean = false;
        else if (rest >= 1 && view[i + 1] == u'.'
                 && (rest == 1 || view[i + 2] == u'/'
                     || (view[i + 2] == u'.' && (rest == 2 || view[i + 3] == u'/'))))
            clean = false;
    }
    return clean ? path : QDir::cleanPath(path);
}

bool filePathsEqual(const QString &a, const QString &b)
{
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

QString fileBackendJoin(const QString &base, const QString &relative)
{
    // Blanks are bytes of a name, never trimmed.
    const QString &rel = relative;
    if (rel.isEmpty() || rel == QLatin1String("."))
        return QDir::cleanPath(base);
    // An absolute second path replaces the base.
    if (rel.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(rel);
    if (rel.size() >= 2 && rel.at(0).isLetter() && rel.at(1) == QLatin1Char(':'))
        return QDir::cleanPath(rel);
    QString cleanedBase = QDir::cleanPath(base);
    while (cleanedBase.size() > 1 && cleanedBase.endsWith(QLatin1Char('/')))
        cleanedBase.chop(1);
    // A base of "/" builds "//a" here, which cleaning turns into "/a". Nothing is confined: "/w"
    // and "../x" give "/x".
    return QDir::cleanPath(cleanedBase + QLatin1Char('/') + rel);
}

QString fileBackendParent(const QString &path)
{
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned.startsWith(QLatin1Char('/'))) {
        const qsizetype slash = cleaned.lastIndexOf(QLatin1Char('/'));
        // Both "/a" and "/" have the parent "/", so a loop that climbs must stop there itself.
        if (slash <= 0)
            return QStringLiteral("/");
        return cleaned.left(slash);
    }
    if (cleaned.isEmpty())
        return QString();
    // A relative path is resolved against the process's current directory.
    return QFileInfo(cleaned).absolutePath();
}

QString fileBackendName(const QString &path)
{
    const QString cleaned = fileBackendClean(path);
    if (cleaned.startsWith(QLatin1Char('/'))) {
        // The root has no last name; it answers "/" rather than an empty string.
        if (cleaned.size() == 1)
            return cleaned;
        return cleaned.mid(cleaned.lastIndexOf(QLatin1Char('/')) + 1);
    }
    const QString name = QFileInfo(cleaned).fileName();
    return name.isEmpty() ? cleaned : name;
}

bool filePathInsideRoot(const QString &path, const QString &root)
{
    if (path.isEmpty() || root.isEmpty())
        return false;
    const QString p = QDir::cleanPath(path);
    const QString r = QDir::cleanPath(root);
    if (p == r)
        return true;
    // The closing slash makes whole names count: "/work2" is not inside "/work". The root "/" has
    // its slash already, and a second one would match nothing.
    const QString prefix = r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/');
    return p.startsWith(prefix);
}

QString fileBackendRelative(const QString &root, const QString &path)
{
    const QString r = QDir::cleanPath(root);
    const QString p = QDir::cleanPath(path);
    if (r == p)
        return QString();
    const QString prefix = r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/');
    // Drive-letter roots compare the way their file systems do: without letter case.
    const Qt::CaseSensitivity cs
        = r.startsWith(QLatin1Char('/')) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (p.startsWith(prefix, cs))
        return p.mid(prefix.size());
    // A path outside the root comes back whole and cleaned, so callers cannot take the result to
    // be relative.
    return p;
}
