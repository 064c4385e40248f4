#pragma once

#include "tools/ITool.h"

class GitService;

// "git.diff" over the application's git service; keeps nothing between calls.
class GitDiffTool : public ITool
{
public:
    explicit GitDiffTool(GitService *gitService);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    GitService *m_git = nullptr;
};
