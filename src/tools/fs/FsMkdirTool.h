#pragma once

#include "tools/ITool.h"

class FileOperationsService;

// fs.mkdir: a folder with its missing parents; an existing folder is refused. A thin adapter over
// FileOperationsService, which resolves, checks, publishes and logs. Stateless.
class FsMkdirTool : public ITool
{
public:
    explicit FsMkdirTool(FileOperationsService *fileOperations);
    ~FsMkdirTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    FileOperationsService *m_fileOperations = nullptr; // not owned
};
