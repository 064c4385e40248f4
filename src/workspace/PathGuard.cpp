#include "workspace/PathGuard.h"

#include "workspace/FileNameBytes.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel gives up after 40 link hops; a longer chain is a loop.
constexpr int kMaxLinkHops = 40;

// Everything here reads the disk by a path's own bytes (FileNameBytes), so a name that is
// not UTF-8 is judged by the entry it names, never by a lookalike.
QByteArray bytesOf(const QString &path)
{
    return FileNameBytes::encode(path);
}

bool existsFollowing(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(bytesOf(path).constData(), &st) == 0;
}

bool isLinkItself(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(bytesOf(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The fully resolved path; empty when it does not resolve.
QString canonicalOf(const QString &path)
{
    char *resolved = ::realpath(bytesOf(path).constData(), nullptr);
    if (!resolved)
        return QString();
    const QString out = FileNameBytes::decode(resolved);
    ::free(resolved);
    return QDir::cleanPath(out);
}

QString readLinkText(const QString &path)
{
    const QByteArray encoded = bytesOf(path);
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(encoded.constData(), buffer.data(), size_t(buffer.size()));
    if (n <= 0 || n >= buffer.size())
        return QString();
    buffer.truncate(n);
    return FileNameBytes::decode(buffer);
}

// The folder part and the last name of a cleaned absolute path, as text.
QString parentText(const QString &absolute)
{
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return absolute.left(slash);
}

QString nameText(const QString &absolute)
{
    return absolute.mid(absolute.lastIndexOf(QLatin1Char('/')) + 1);
}

// Where a missing path would really land: the canonical form of its deepest existing
// ancestor with the missing rest appended, following dangling links the way the kernel
// does (a relative target counts from the link's real folder). A create through
// "root/link-to-outside/new.txt" or through a chain of dangling links therefore names the
// file it would create, not its lexical spelling. Empty for a loop or an unreadable link.
QString landingPath(const QString &absolute, int hops)
{
    QString current = absolute;
    QString tail;
    for (;;) {
        if (existsFollowing(current)) {
            const QString canonical = canonicalOf(current);
            return QDir::cleanPath((canonical.isEmpty() ? current : canonical) + tail);
        }
        const QString parent = parentText(current);
        if (isLinkItself(current)) {
            if (hops >= kMaxLinkHops)
                return QString();
            const QString text = readLinkText(current);
            if (text.isEmpty())
                return QString();
            const QString parentCanonical = canonicalOf(parent);
            const QString base = parentCanonical.isEmpty() ? parent : parentCanonical;
            const QString next
                = text.startsWith(QLatin1Char('/')) ? text : base + QLatin1Char('/') + text;
            return landingPath(QDir::cleanPath(next + tail), hops + 1);
        }
        if (parent == current || parent.isEmpty())
            return absolute;
        tail.prepend(QLatin1Char('/') + nameText(current));
        current = parent;
    }
}

} // namespace

bool PathGuard::isReparsePoint(const QFileInfo &)
{
    return false;
}

bool PathGuard::isLink(const QFileInfo &entry)
{
    return isLink(entry.absoluteFilePath()) || entry.isJunction() || isReparsePoint(entry);
}

bool PathGuard::isLink(const QString &path)
{
    return !path.isEmpty() && isLinkItself(QDir::cleanPath(path));
}

bool PathGuard::pathInsideRoot(const QString &path, const QString &root)
{
    if (path.isEmpty() || root.isEmpty())
        return false;
    if (path == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

QString PathGuard::normalizeNativePath(QString path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

QString PathGuard::resolveExistingCanonical(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (absolute.isEmpty())
        return absolute;
    const QString canonical = canonicalOf(absolute);
    if (!canonical.isEmpty())
        return canonical;
    const QString landed = landingPath(absolute, 0);
    // A link loop has no landing place; its lexical form is all there is.
    return landed.isEmpty() ? absolute : landed;
}

QString PathGuard::linkTargetCanonical(const QFileInfo &entry)
{
    const QString junction = entry.junctionTarget();
    if (!junction.isEmpty())
        return resolveExistingCanonical(junction);
    return linkTargetCanonical(entry.absoluteFilePath());
}

QString PathGuard::linkTargetCanonical(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (absolute.isEmpty())
        return QString();
    const QString target = isLinkItself(absolute) ? readLinkText(absolute) : QString();
    if (!target.isEmpty()) {
        if (existsFollowing(absolute))
            return canonicalOf(absolute);
        // Dangling: judge the file a write through the link would create. A loop lands
        // nowhere: its target's own spelling, from the link's folder, is all there is.
        const QString landed = landingPath(absolute, 0);
        if (!landed.isEmpty())
            return landed;
        return resolveExistingCanonical(target.startsWith(QLatin1Char('/'))
                                            ? target
                                            : parentText(absolute) + QLatin1Char('/') + target);
    }
    return canonicalOf(absolute);
}

bool PathGuard::linkEscapesWorkspace(const QFileInfo &entry, const QString &root)
{
    if (!isLink(entry))
        return false;
    const QString target = linkTargetCanonical(entry);
    if (target.isEmpty())
        return true;
    return !pathInsideRoot(target, root);
}

bool PathGuard::linkEscapesWorkspace(const QString &path, const QString &root)
{
    if (!isLink(path))
        return false;
    const QString target = linkTargetCanonical(path);
    if (target.isEmpty())
        return true;
    return !pathInsideRoot(target, root);
}

QString PathGuard::owningRoot(const QString &path, const QList<QString> &roots)
{
    if (path.isEmpty())
        return QString();
    for (const QString &root : roots) {
        const QString cleaned = QDir::cleanPath(root);
        if (pathInsideRoot(path, cleaned))
            return cleaned;
    }
    return QString();
}

bool PathGuard::pathInsideAnyRoot(const QString &path, const QList<QString> &roots)
{
    return !owningRoot(path, roots).isEmpty();
}

QString PathGuard::relativeUnderRoots(const QString &absolutePath, const QString &primaryRoot,
                                      const QList<QString> &roots)
{
    const QString p = QDir::cleanPath(absolutePath);
    const QList<QString> list = roots.isEmpty() ? QList<QString> {primaryRoot} : roots;
    const QString owner = owningRoot(p, list);
    if (owner.isEmpty())
        return QString();
    // A backslash is an ordinary byte of a name here, never a separator.
    QString rel = QDir(owner).relativeFilePath(p);
    if (rel == QLatin1String("."))
        rel.clear();
    const QString primary = QDir::cleanPath(primaryRoot);
    if (!primary.isEmpty() && primary == owner)
        return rel;
    const QString folder = QFileInfo(owner).fileName();
    if (rel.isEmpty())
        return QStringLiteral("@extra/%1").arg(folder);
    return QStringLiteral("@extra/%1/%2").arg(folder, rel);
}

bool PathGuard::crossesEscapingLink(const QString &path, const QString &root, bool testLast)
{
    if (root.isEmpty() || path.isEmpty())
        return false;
    const QString rel = QDir(root).relativeFilePath(path);
    // Climbing is a ".." component, not a name that begins with two dots ("..cache").
    if (rel == QLatin1String("..") || rel.startsWith(QLatin1String("../")))
        return true;
    const QStringList parts
        = QDir::fromNativeSeparators(rel).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = root;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        current = QDir(current).filePath(parts.at(i));
        if (!testLast && i == parts.size() - 1)
            break;
        if (linkEscapesWorkspace(current, root))
            return true;
    }
    return false;
}
