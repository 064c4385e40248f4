#pragma once

#include "tools/ITool.h"

class AgentChangeLedger;
class FileOperationsService;

// fs.delete: to the trash, or for good with "permanent": true. A thin adapter over
// FileOperationsService, which resolves, checks, publishes and logs. Stateless.
class FsDeleteTool : public ITool
{
public:
    // With a ledger, the agent's changes of files are recorded for review.
    explicit FsDeleteTool(FileOperationsService *fileOperations, AgentChangeLedger *changes = nullptr);
    ~FsDeleteTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    FileOperationsService *m_fileOperations = nullptr; // not owned
    AgentChangeLedger *m_changes = nullptr; // not owned
};
