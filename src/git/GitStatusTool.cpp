/*
 * Answers "git.status" by asking the git service for a blocking refresh and then returning its
 * snapshot as JSON with an added "ok".
 */
#include "git/GitStatusTool.h"

#include "git/GitService.h"
#include "git/GitToolSupport.h"
#include "tools/ToolJsonSchema.h"

namespace {
// Stays 5000 ms under the 25000 ms timeout in the definition, so the answer can still be built
// after a full wait.
constexpr int kRefreshWaitMs = 20000;
}

GitStatusTool::GitStatusTool(GitService *gitService)
    : m_git(gitService)
{
}

ToolDefinition GitStatusTool::definition() const
{
    return GitToolSupport::definition(
        QStringLiteral("git.status"),
        QStringLiteral(
            "Return Git status, branches, and incoming/outgoing commits for the workspace."),
        QStringLiteral("git.read"), QStringLiteral("read"), 25000,
        ToolJsonSchema::objectSchema(QJsonObject(), {}, true));
}

ToolResult GitStatusTool::execute(const QJsonObject &, const ToolExecutionContext &context)
{
    ToolResult early;
    if (GitToolSupport::endsOnEntry(m_git, context, &early))
        return early;
    // The snapshot as published when the wait ends, fresh or not.
    m_git->refreshBlocking(kRefreshWaitMs);
    // "ok" is set whatever the refresh led to; the repository's state has to be read from the
    // snapshot's own fields.
    QJsonObject data = m_git->snapshotJson();
    data.insert(QStringLiteral("ok"), true);
    return ToolResult::success(data);
}
