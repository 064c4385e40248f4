/*
 * Resolves links in folder and file paths before comparing them, and lists and reads files. The
 * result of canonicalFolder is what fileInside expects as its second argument; when it is empty,
 * fileInside returns false. Neither listFiles nor readAllUtf8 checks containment, so that check is
 * a separate call.
 */
#include "agent/ContextFileGuard.h"

#include "workspace/PathGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

QString ContextFileGuard::canonicalFolder(const QString &folder)
{
    if (folder.trimmed().isEmpty())
        return QString();
    const QFileInfo info(folder);
    return info.isDir() ? info.canonicalFilePath() : QString();
}

bool ContextFileGuard::fileInside(const QString &file, const QString &canonicalFolder)
{
    if (file.isEmpty() || canonicalFolder.isEmpty())
        return false;
    const QString canonical = QFileInfo(file).canonicalFilePath();
    return !canonical.isEmpty() && canonical != canonicalFolder
           && PathGuard::pathInsideRoot(canonical, canonicalFolder);
}

QStringList ContextFileGuard::listFiles(const QString &folder, const QStringList &patterns)
{
    QDir dir(folder);
    if (!dir.exists())
        return {};
    // Left unsorted because std::sort then orders by code unit, independent of locale: "B.md"
    // comes before "a.md".
    QStringList names = dir.entryList(patterns, QDir::Files | QDir::Readable, QDir::NoSort);
    std::sort(names.begin(), names.end());
    QStringList paths;
    paths.reserve(names.size());
    for (const QString &name : names)
        paths << dir.absoluteFilePath(name);
    return paths;
}

QString ContextFileGuard::readAllUtf8(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return QString();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}
