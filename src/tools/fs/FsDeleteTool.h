#pragma once

#include "tools/ITool.h"

class FileOperationsService;

// fs.delete: to the trash, or for good with "permanent": true. A thin adapter over
// FileOperationsService, which resolves, checks, publishes and logs. Stateless.
class FsDeleteTool : public ITool
{
public:
    explicit FsDeleteTool(FileOperationsService *fileOperations);
    ~FsDeleteTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    FileOperationsService *m_fileOperations = nullptr; // not owned
};
