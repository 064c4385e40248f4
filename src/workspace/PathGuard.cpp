#include "workspace/PathGuard.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <unistd.h>

namespace {

// The kernel gives up after 40 link hops; a longer chain is a loop.
constexpr int kMaxLinkHops = 40;

QString readLinkText(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(encoded.constData(), buffer.data(), size_t(buffer.size()));
    if (n <= 0 || n >= buffer.size())
        return QString();
    buffer.truncate(n);
    return QFile::decodeName(buffer);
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
        const QFileInfo info(current);
        if (info.exists())
            return QDir::cleanPath(info.canonicalFilePath() + tail);
        const QString parent = info.path();
        if (info.isSymLink()) {
            if (hops >= kMaxLinkHops)
                return QString();
            const QString text = readLinkText(current);
            if (text.isEmpty())
                return QString();
            const QString parentCanonical = QFileInfo(parent).canonicalFilePath();
            const QString base = parentCanonical.isEmpty() ? parent : parentCanonical;
            const QString next
                = text.startsWith(QLatin1Char('/')) ? text : base + QLatin1Char('/') + text;
            return landingPath(QDir::cleanPath(next + tail), hops + 1);
        }
        if (parent == current || parent.isEmpty())
            return absolute;
        tail.prepend(QLatin1Char('/') + info.fileName());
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
    return entry.isSymLink() || entry.isJunction() || isReparsePoint(entry);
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
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return QDir::cleanPath(canonical);
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    if (absolute.isEmpty())
        return absolute;
    const QString landed = landingPath(absolute, 0);
    // A link loop has no landing place; its lexical form is all there is.
    return landed.isEmpty() ? absolute : landed;
}

QString PathGuard::linkTargetCanonical(const QFileInfo &entry)
{
    const QString junction = entry.junctionTarget();
    if (!junction.isEmpty())
        return resolveExistingCanonical(junction);
    const QString target = entry.symLinkTarget();
    if (!target.isEmpty()) {
        if (entry.exists())
            return QDir::cleanPath(entry.canonicalFilePath());
        // Dangling: judge the file a write through the link would create.
        const QString landed = landingPath(QDir::cleanPath(entry.absoluteFilePath()), 0);
        return landed.isEmpty() ? resolveExistingCanonical(target) : landed;
    }
    const QString canonical = entry.canonicalFilePath();
    if (!canonical.isEmpty())
        return QDir::cleanPath(canonical);
    return QString();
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
    QString rel = QDir(owner).relativeFilePath(p).replace(QLatin1Char('\\'), QLatin1Char('/'));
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
    if (rel.startsWith(QLatin1String("..")))
        return true;
    const QStringList parts
        = QDir::fromNativeSeparators(rel).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = root;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        current = QDir(current).filePath(parts.at(i));
        if (!testLast && i == parts.size() - 1)
            break;
        const QFileInfo entry(current);
        if (isLink(entry) && linkEscapesWorkspace(entry, root))
            return true;
    }
    return false;
}
