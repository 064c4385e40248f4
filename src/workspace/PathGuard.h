#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

// Containment and link checks for paths of a local workspace. Reads the local file
// system directly; every function is stateless and callable from any thread.
// Path comparisons are exact: on Linux a differently cased path is another folder.
class PathGuard
{
public:
    PathGuard() = delete;

    static bool isReparsePoint(const QFileInfo &entry);
    static bool isLink(const QFileInfo &entry);
    // The entry at `path` itself is a symbolic link (read by the path's own bytes).
    static bool isLink(const QString &path);

    static bool pathInsideRoot(const QString &path, const QString &root);
    static QString normalizeNativePath(QString path);
    static QString resolveExistingCanonical(const QString &path);
    static QString linkTargetCanonical(const QFileInfo &entry);
    static QString linkTargetCanonical(const QString &path);
    static bool linkEscapesWorkspace(const QFileInfo &entry, const QString &root);
    static bool linkEscapesWorkspace(const QString &path, const QString &root);

    static QString owningRoot(const QString &path, const QList<QString> &roots);
    static bool pathInsideAnyRoot(const QString &path, const QList<QString> &roots);
    static QString relativeUnderRoots(const QString &absolutePath, const QString &primaryRoot,
                                      const QList<QString> &roots);

    static bool crossesEscapingLink(const QString &path, const QString &root, bool testLast);
};
