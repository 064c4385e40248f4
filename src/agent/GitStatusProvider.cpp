#include "agent/GitStatusProvider.h"

#include "agent/FrontMatter.h"

#include "git/GitParsers.h"
#include "git/GitService.h"
#include "settings/PrefRuntime.h"
#include "terminal/AnsiTextHelper.h"
#include "workspace/WorkspaceService.h"

#include <QMutexLocker>

namespace {

QString entryLine(const GitFileEntry &entry, QChar unsetIndex)
{
    const QChar index = entry.indexStatus.isNull() ? unsetIndex : entry.indexStatus;
    const QChar worktree = entry.worktreeStatus.isNull() ? QLatin1Char(' ') : entry.worktreeStatus;
    return QString(index) + worktree + QLatin1Char(' ') + entry.path;
}

} // namespace

GitStatusProvider::GitStatusProvider(GitService *git, WorkspaceService *workspace)
    : m_git(git)
    , m_workspace(workspace)
{
}

void GitStatusProvider::setGitService(GitService *git)
{
    QMutexLocker lock(&m_mutex);
    m_git = git;
}

void GitStatusProvider::setWorkspace(WorkspaceService *workspace)
{
    QMutexLocker lock(&m_mutex);
    m_workspace = workspace;
}

GitStatusProvider::Services GitStatusProvider::openServices() const
{
    Services services;
    {
        QMutexLocker lock(&m_mutex);
        services.git = m_git;
        services.workspace = m_workspace;
    }
    if (!services.git || !services.workspace || !services.workspace->isOpen())
        return {};
    return services;
}

QString GitStatusProvider::statusText(const GitSnapshot &snapshot)
{
    if (!snapshot.isRepo)
        return QString();
    QStringList lines;
    QString header = QStringLiteral("## ")
                     + (snapshot.branch.isEmpty() ? QStringLiteral("HEAD") : snapshot.branch);
    if (!snapshot.upstream.isEmpty())
        header += QStringLiteral("...") + snapshot.upstream;
    lines << header;
    for (const GitFileEntry &entry : snapshot.conflicts)
        lines << entryLine(entry, QLatin1Char('U'));
    for (const GitFileEntry &entry : snapshot.staged)
        lines << entryLine(entry, QLatin1Char('M'));
    for (const GitFileEntry &entry : snapshot.unstaged)
        lines << entryLine(entry, QLatin1Char(' '));
    for (const GitFileEntry &entry : snapshot.untracked)
        lines << QStringLiteral("?? ") + entry.path;
    return lines.join(QLatin1Char('\n'));
}

QString GitStatusProvider::statusText() const
{
    const Services services = openServices();
    if (!services.git)
        return QString();
    return statusText(services.git->snapshot());
}

QString GitStatusProvider::truncateStatus(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() <= kMaxStatusBytes)
        return text;
    QByteArray head = bytes.left(kMaxStatusBytes);
    // Drop a character whose bytes the cut split.
    head.truncate(AnsiTextHelper::completeUtf8Length(head));
    return QString::fromUtf8(head) + QStringLiteral("\n\u2026 (git status truncated at 10KB)");
}

QStringList GitStatusProvider::recentCommitLines(const QList<GitCommitInfo> &commits)
{
    QStringList lines;
    for (const GitCommitInfo &commit : commits) {
        if (lines.size() >= kMaxCommits)
            break;
        const QString hash = commit.shortHash.isEmpty() ? commit.hash.left(7) : commit.shortHash;
        lines << QStringLiteral("- %1 %2").arg(hash, commit.subject);
    }
    return lines;
}

QJsonObject GitStatusProvider::gitRepoInfo() const
{
    const Services services = openServices();
    if (!services.git || !services.git->isRepo())
        return QJsonObject();
    const GitSnapshot snapshot = services.git->snapshot();
    if (!snapshot.isRepo)
        return QJsonObject();
    QJsonObject info;
    info.insert(QStringLiteral("path"), services.workspace->root());
    info.insert(QStringLiteral("status"), truncateStatus(statusText(snapshot)));
    info.insert(QStringLiteral("branch_name"), snapshot.branch);
    // Sent on every model step: never with the user information a remote URL may hold.
    info.insert(QStringLiteral("remote_url"), GitParsers::withoutUserInfo(snapshot.remoteUrl));
    return info;
}

QString GitStatusProvider::buildGitStatusXml() const
{
    const Services services = openServices();
    if (!services.git || !services.git->isRepo())
        return QString();
    const QString status = truncateStatus(statusText(services.git->snapshot()));
    if (status.isEmpty())
        return QString();
    QStringList lines;
    lines << QStringLiteral("<git_status>")
          << QStringLiteral("This is the git status at this point in the session. It is a "
                            "snapshot taken now and does not auto-update within a single turn.")
          << QString()
          << QStringLiteral("Git repo: %1").arg(FrontMatter::escapeXml(services.workspace->root()))
          << QString() << QStringLiteral("```") << FrontMatter::escapeXml(status)
          << QStringLiteral("```");
    if (PrefRuntime::gitHistoryIndexingEnabled()) {
        const QStringList commits = recentCommitLines(services.git->snapshot().recent);
        if (!commits.isEmpty()) {
            lines << QString() << QStringLiteral("Recent commits:");
            // Paths, branch names and subjects are data: none may close or open a tag.
            for (const QString &commit : commits)
                lines << FrontMatter::escapeXml(commit);
        }
    }
    lines << QStringLiteral("</git_status>");
    return lines.join(QLatin1Char('\n'));
}
