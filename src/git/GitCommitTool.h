#pragma once

#include "git/GitToolSupport.h"
#include "tools/ITool.h"

class GitService;

// "git.commit" over the application's git service; keeps nothing between calls.
class GitCommitTool : public ITool
{
public:
    explicit GitCommitTool(GitService *gitService,
                           int outcomeWaitMs = GitToolSupport::kOutcomeWaitMs);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    GitService *m_git = nullptr;
    int m_waitMs = GitToolSupport::kOutcomeWaitMs;
};
