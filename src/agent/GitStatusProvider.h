#pragma once

#include "git/GitSnapshot.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

class GitService;
class WorkspaceService;

// The "git_status" prompt section and the repository facts of the agent environment, read
// from the source control service's latest snapshot; runs no git itself. The setters run on
// the GUI thread and the readers on assembly workers and the engine's thread, so the two
// pointers sit behind the provider's own mutex, held only to copy or store them.
class GitStatusProvider
{
public:
    static constexpr int kMaxStatusBytes = 10240;
    static constexpr int kMaxCommits = 20;

    explicit GitStatusProvider(GitService *git = nullptr, WorkspaceService *workspace = nullptr);

    void setGitService(GitService *git);
    void setWorkspace(WorkspaceService *workspace);

    // The short status with its branch line; empty outside an open repository.
    QString statusText() const;
    // The same for one snapshot value. A null letter is unset; " " renders as itself.
    static QString statusText(const GitSnapshot &snapshot);
    // At most kMaxStatusBytes of UTF-8, cut on a character boundary, then the marker.
    static QString truncateStatus(const QString &text);
    // "- <short hash> <subject>" for the first kMaxCommits commits.
    static QStringList recentCommitLines(const QList<GitCommitInfo> &commits);

    // "path", "status", "branch_name" and "remote_url"; empty outside an open repository.
    QJsonObject gitRepoInfo() const;
    QString buildGitStatusXml() const;

private:
    struct Services
    {
        GitService *git = nullptr;
        WorkspaceService *workspace = nullptr;
    };
    // Both services, or nulls when either is missing or no workspace is open.
    Services openServices() const;

    mutable QMutex m_mutex;
    GitService *m_git = nullptr;
    WorkspaceService *m_workspace = nullptr;
};
