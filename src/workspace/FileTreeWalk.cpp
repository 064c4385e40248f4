#include "workspace/FileTreeWalk.h"

#include "search/IgnoreMatcher.h"
#include "workspace/IFileBackend.h"

#include <QDir>
#include <QQueue>
#include <QSet>
#include <QStringList>

bool FileTreeWalk::hardSkipDirectoryName(const QString &name)
{
    static const QStringList kHardSkipDirs = {
        QStringLiteral(".git"),          QStringLiteral("node_modules"),
        QStringLiteral(".venv"),         QStringLiteral("venv"),
        QStringLiteral(".migrate_venv"), QStringLiteral("site-packages"),
        QStringLiteral("__pycache__"),   QStringLiteral(".tox"),
        QStringLiteral(".dart_tool"),    QStringLiteral(".pub-cache"),
        QStringLiteral(".vorlix"),       QStringLiteral("CMakeFiles"),
    };
    return kHardSkipDirs.contains(name, Qt::CaseInsensitive);
}

QList<FileTreeWalk::Entry> FileTreeWalk::walk(IFileBackend *backend, const QString &root,
                                              IgnoreMatcher *matcher, const Options &options)
{
    QList<Entry> result;
    if (!backend || root.trimmed().isEmpty())
        return result;
    if (options.maxFiles <= 0 || options.maxDirs <= 0)
        return result;

    const QString r = QDir::cleanPath(root);
    const FileStat rootStat = backend->stat(r);
    const QString rootCanonical = QDir::cleanPath(
        rootStat.exists && !rootStat.canonicalPath.isEmpty() ? rootStat.canonicalPath : r);
    // Folders by canonical path: a link back into the tree is not walked twice.
    QSet<QString> visited {rootCanonical};

    FileListOptions listOptions;
    listOptions.includeHidden = options.includeHidden;
    listOptions.includeSystem = options.includeHidden;
    listOptions.folderTimes = false;

    // Links to folders wait until the real folders are walked, so a folder is named by its
    // own path rather than by a link that happens to be listed first.
    struct LinkedFolder
    {
        QString relativePath;
        QString absolutePath;
        QString canonicalPath;
    };
    QQueue<QString> queue;
    QQueue<LinkedFolder> linked;
    queue.enqueue(QString());
    int files = 0;
    int dirs = 0;
    while (files < options.maxFiles && dirs < options.maxDirs
           && (!queue.isEmpty() || !linked.isEmpty())) {
        if (queue.isEmpty()) {
            const LinkedFolder link = linked.dequeue();
            if (visited.contains(link.canonicalPath))
                continue;
            visited.insert(link.canonicalPath);
            Entry entry;
            entry.relativePath = link.relativePath;
            entry.absolutePath = link.absolutePath;
            entry.isDir = true;
            result.append(entry);
            queue.enqueue(link.relativePath);
            continue;
        }
        const QString rel = queue.dequeue();
        const QString folder = rel.isEmpty() ? r : fileBackendJoin(r, rel);
        // The folder's own ignore files count for its entries. A listing with hidden and
        // system entries tells which of them are there, so they are read after it; without
        // hidden entries they are read first.
        if (matcher && !options.includeHidden)
            matcher->ingestDirectory(backend, folder, rel);
        ++dirs;
        FileIoResult io;
        const QList<FileListEntry> entries = backend->list(folder, listOptions, &io);
        if (matcher && options.includeHidden)
            matcher->ingestDirectory(backend, folder, rel, entries);
        if (!io.ok && !io.errorCode.isEmpty() && entries.isEmpty())
            continue;

        for (const FileListEntry &e : entries) {
            if (e.name.isEmpty() || e.name == QLatin1String(".") || e.name == QLatin1String(".."))
                continue;
            QString childRel;
            if (rel.isEmpty()) {
                childRel = e.name;
            } else {
                childRel.reserve(rel.size() + 1 + e.name.size());
                childRel.append(rel).append(QLatin1Char('/')).append(e.name);
            }
            const QString childAbs = e.path.isEmpty() ? fileBackendJoin(folder, e.name) : e.path;
            // Only links and folders need their canonical path.
            QString canonical;
            if (e.isSymlink || e.isDir)
                canonical = QDir::cleanPath(e.canonicalPath.isEmpty() ? childAbs : e.canonicalPath);
            // A link counts only when it resolves inside the walk root; one that does not
            // resolve at all reports its own path and counts as outside.
            if (e.isSymlink
                && (canonical == QDir::cleanPath(childAbs)
                    || !filePathInsideRoot(canonical, rootCanonical)))
                continue;
            if (e.isDir) {
                if (hardSkipDirectoryName(e.name)
                    || (matcher && matcher->ignoresDirectory(childRel)))
                    continue;
                if (e.isSymlink) {
                    linked.enqueue({childRel, childAbs, canonical});
                    continue;
                }
                if (visited.contains(canonical))
                    continue;
                visited.insert(canonical);
                Entry entry;
                entry.relativePath = childRel;
                entry.absolutePath = childAbs;
                entry.isDir = true;
                result.append(std::move(entry));
                queue.enqueue(childRel);
            } else if (e.isFile) {
                if (matcher && matcher->ignores(childRel, false))
                    continue;
                Entry entry;
                entry.relativePath = childRel;
                entry.absolutePath = childAbs;
                entry.isFile = true;
                entry.size = e.size;
                result.append(std::move(entry));
                if (++files >= options.maxFiles)
                    return result;
            }
        }
    }
    return result;
}
