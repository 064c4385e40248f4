#pragma once

#include "tools/ITool.h"

class FileOperationsService;

// fs.move: "unique": true picks a free name on conflict. A thin adapter over
// FileOperationsService, which resolves, checks, publishes and logs. Stateless.
class FsMoveTool : public ITool
{
public:
    explicit FsMoveTool(FileOperationsService *fileOperations);
    ~FsMoveTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    FileOperationsService *m_fileOperations = nullptr; // not owned
};
