#pragma once

#include <QChar>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <algorithm>

// One changed file of the repository, as the porcelain status lists it.
struct GitFileEntry
{
    QString absolutePath;
    QString path;
    QString fromPath;
    QChar indexStatus = QLatin1Char(' ');
    QChar worktreeStatus = QLatin1Char(' ');
    bool untracked = false;
    bool conflict = false;
    bool hasFromPath = false;

    QJsonObject toJson() const;
};

struct GitCommitInfo
{
    QString hash;
    QString shortHash;
    QString subject;
    QString author;
    QString when;

    QJsonObject toJson() const;
};

// The repository state as the last refresh saw it.
struct GitSnapshot
{
    bool workspaceOpen = false;
    bool gitAvailable = false;
    bool isRepo = false;
    QString branch;
    QString upstream;
    QString remote;
    QString remoteUrl;
    int ahead = 0;
    int behind = 0;
    QStringList localBranches;
    QStringList remoteBranches;
    QList<GitFileEntry> staged;
    QList<GitFileEntry> unstaged;
    QList<GitFileEntry> untracked;
    QList<GitFileEntry> conflicts;
    // How many entries git listed for each of the three lists above that keep only the first
    // few hundred: the lists may hold fewer.
    int stagedTotal = 0;
    int unstagedTotal = 0;
    int untrackedTotal = 0;
    QList<GitCommitInfo> incoming;
    QList<GitCommitInfo> outgoing;
    QList<GitCommitInfo> recent;
    QString lastError;

    // The full counts, never fewer than the entries held.
    int stagedCount() const { return std::max(stagedTotal, int(staged.size())); }
    int unstagedCount() const { return std::max(unstagedTotal, int(unstaged.size())); }
    int untrackedCount() const { return std::max(untrackedTotal, int(untracked.size())); }

    QJsonObject toJson() const;
};

Q_DECLARE_METATYPE(GitSnapshot)
