#pragma once

#include "git/GitToolSupport.h"
#include "tools/ITool.h"

class GitService;

// "git.push" over the application's git service; keeps nothing between calls.
class GitPushTool : public ITool
{
public:
    explicit GitPushTool(GitService *gitService,
                         int outcomeWaitMs = GitToolSupport::kOutcomeWaitMs);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    GitService *m_git = nullptr;
    int m_waitMs = GitToolSupport::kOutcomeWaitMs;
};
