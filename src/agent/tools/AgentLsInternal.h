#pragma once

// The pieces of AgentLs that tests reach for.

#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>

namespace AgentLs::Internal {

struct FileNode
{
    QString name;
};

struct DirNode
{
    QString path;
    QString name;
    bool complete = true;
    QList<FileNode> files;
    QList<DirNode> subdirs;
    QMap<QString, int> extCounts; // "" for no extension
    int fileCount = 0;
};

// Anchored and case-sensitive: "**/", "**", "*" and "?"; everything else literal.
QRegularExpression globToRegex(const QString &glob);
// The extension a file counts under: from the last dot, kept with its case; "" when the
// name has none, only a leading one or a trailing one.
QString extensionOf(const QString &name);
QString extensionSummary(const DirNode &node);
QString formatTree(const DirNode &root, bool withSummaries, int childLimit, bool *summaryShown);

} // namespace AgentLs::Internal
