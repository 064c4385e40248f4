#pragma once

#include "tools/ITool.h"

class FileOperationsService;

// fs.create: an empty file, with any missing parent folders. A thin adapter over
// FileOperationsService, which resolves, checks, publishes and logs. Stateless.
class FsCreateTool : public ITool
{
public:
    explicit FsCreateTool(FileOperationsService *fileOperations);
    ~FsCreateTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    FileOperationsService *m_fileOperations = nullptr; // not owned
};
