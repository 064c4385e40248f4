#pragma once

#include "tools/ITool.h"

class GitService;

// "git.status" over the application's git service; keeps nothing between calls.
class GitStatusTool : public ITool
{
public:
    explicit GitStatusTool(GitService *gitService);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    GitService *m_git = nullptr;
};
