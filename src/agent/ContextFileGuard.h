#pragma once

#include <QString>
#include <QStringList>

// Keeps instruction, skill and agent files that a repository links to from outside its own
// folder out of the prompt. Stateless; any thread.
class ContextFileGuard
{
public:
    ContextFileGuard() = delete;

    // The canonical form of a folder; empty when it does not exist.
    static QString canonicalFolder(const QString &folder);
    // True when the file exists and its canonical path lies inside `canonicalFolder`.
    // A missing file or a dangling link is not inside.
    static bool fileInside(const QString &file, const QString &canonicalFolder);
    // Non-hidden readable files directly in `folder` whose names match `patterns` in any
    // letter case, as absolute paths sorted by name (code units).
    // The whole file decoded as UTF-8; empty when it is not a readable regular file (a pipe
    // named like an instruction file would block the reader).
    static QString readAllUtf8(const QString &path);
    static QStringList listFiles(const QString &folder, const QStringList &patterns);
};
