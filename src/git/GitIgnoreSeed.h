#pragma once

#include <QString>
#include <QStringList>

// The workspace ".gitignore" block for the program's cache folders, and exact entries
// for chosen paths. Pure on text; the service does the reading and writing.
class GitIgnoreSeed
{
public:
    GitIgnoreSeed() = delete;

    static QStringList vorlixCachePatterns();
    static QString markerComment();
    // Every pattern is a whole line of `content` (blanks and one CR around it ignored).
    static bool gitignoreHasPatterns(const QString &content, const QStringList &patterns);
    // What to append to `content` so that it lists every cache pattern; empty when it does.
    static QString seedAddition(const QString &content);

    // The line that ignores exactly `path` (workspace-relative, trimmed): anchored with "/",
    // its wildcard characters and backslashes escaped.
    static QString escapedEntry(const QString &path);
    // A line equal (trimmed) to the escaped entry or to the plain path is present.
    static bool hasEntry(const QString &content, const QString &path);
    // The addition that puts `entry` on a line of its own after `content`.
    static QString entryAddition(const QString &content, const QString &entry);
};
