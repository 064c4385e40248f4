#include "git/GitPushTool.h"

#include "git/GitService.h"
#include "tools/ToolJsonSchema.h"

GitPushTool::GitPushTool(GitService *gitService, int outcomeWaitMs)
    : m_git(gitService)
    , m_waitMs(outcomeWaitMs)
{
}

ToolDefinition GitPushTool::definition() const
{
    return GitToolSupport::definition(
        QStringLiteral("git.push"),
        QStringLiteral("Push the current branch to remote. Requires explicit user intent. Never "
                       "force-push."),
        QStringLiteral("git.push"), QStringLiteral("write"), 120000,
        ToolJsonSchema::objectSchema(QJsonObject(), {}, true));
}

// No argument is read: there is no force option.
ToolResult GitPushTool::execute(const QJsonObject &, const ToolExecutionContext &context)
{
    ToolResult early;
    if (GitToolSupport::endsOnEntry(m_git, context, &early))
        return early;
    const auto outcome = GitToolSupport::awaitOperation(
        m_git, m_waitMs,
        [](GitService *git, const GitService::Reported &reported) { git->push(reported); });
    GitService *git = m_git;
    return GitToolSupport::writeAnswer(m_git, outcome, QStringLiteral("pushed"), [git] {
        return QJsonObject {{QStringLiteral("ok"), true},
                            {QStringLiteral("pushed"), true},
                            {QStringLiteral("snapshot"), git->snapshotJson()}};
    });
}
