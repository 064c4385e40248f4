#pragma once

#include "tools/ITool.h"

class FileOperationsService;

// fs.rename: a move that never replaces an existing destination. A thin adapter over
// FileOperationsService, which resolves, checks, publishes and logs. Stateless.
class FsRenameTool : public ITool
{
public:
    explicit FsRenameTool(FileOperationsService *fileOperations);
    ~FsRenameTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    FileOperationsService *m_fileOperations = nullptr; // not owned
};
