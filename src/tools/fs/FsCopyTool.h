#pragma once

#include "tools/ITool.h"

class FileOperationsService;

// fs.copy: a file or a whole folder tree; "unique": true picks a free name on conflict. A thin adapter over
// FileOperationsService, which resolves, checks, publishes and logs. Stateless.
class FsCopyTool : public ITool
{
public:
    explicit FsCopyTool(FileOperationsService *fileOperations);
    ~FsCopyTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    FileOperationsService *m_fileOperations = nullptr; // not owned
};
