#include "git/GitCommitTool.h"

#include "git/GitService.h"
#include "tools/ToolJsonSchema.h"

GitCommitTool::GitCommitTool(GitService *gitService, int outcomeWaitMs)
    : m_git(gitService)
    , m_waitMs(outcomeWaitMs)
{
}

ToolDefinition GitCommitTool::definition() const
{
    using namespace ToolJsonSchema;
    return GitToolSupport::definition(
        QStringLiteral("git.commit"),
        QStringLiteral("Create a git commit. Requires message. Optional stage_all=true to stage "
                       "before commit. Does not push. Never amend or force unless the user "
                       "explicitly asks."),
        QStringLiteral("git.write"), QStringLiteral("write"), 30000,
        objectSchema(
            QJsonObject {{QStringLiteral("message"), stringProp(QStringLiteral("Commit message"))},
                         {QStringLiteral("stage_all"),
                          booleanProp(QStringLiteral("Stage all before commit"))}},
            {QStringLiteral("message")}, false));
}

ToolResult GitCommitTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult early;
    if (GitToolSupport::endsOnEntry(m_git, context, &early))
        return early;
    const QString message = arguments.value(QStringLiteral("message")).toString().trimmed();
    if (message.isEmpty())
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("message is required"));
    const QJsonValue stageAll = arguments.value(QStringLiteral("stage_all"));
    const bool all = stageAll.isBool() && stageAll.toBool();
    // The service adds the attribution trailer; the tool adds nothing.
    const auto outcome = GitToolSupport::awaitOperation(
        m_git, m_waitMs, [message, all](GitService *git, const GitService::Reported &reported) {
            if (all)
                git->commitAll(message, reported);
            else
                git->commit(message, reported);
        });
    GitService *git = m_git;
    return GitToolSupport::writeAnswer(m_git, outcome, QStringLiteral("committed"), [git, message] {
        return QJsonObject {{QStringLiteral("ok"), true},
                            {QStringLiteral("committed"), true},
                            {QStringLiteral("message"), message},
                            {QStringLiteral("snapshot"), git->snapshotJson()}};
    });
}
