#pragma once

#include "tools/ITool.h"

class GitService;

// "git.log" over the application's git service; keeps nothing between calls.
class GitLogTool : public ITool
{
public:
    explicit GitLogTool(GitService *gitService);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    GitService *m_git = nullptr;
};
