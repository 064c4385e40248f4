#pragma once

#include "tools/ITool.h"

class AgentChangeLedger;
class FileOperationsService;

// fs.create: an empty file, with any missing parent folders. A thin adapter over
// FileOperationsService, which resolves, checks, publishes and logs. Stateless.
class FsCreateTool : public ITool
{
public:
    // With a ledger, the agent's changes of files are recorded for review.
    explicit FsCreateTool(FileOperationsService *fileOperations, AgentChangeLedger *changes = nullptr);
    ~FsCreateTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    FileOperationsService *m_fileOperations = nullptr; // not owned
    AgentChangeLedger *m_changes = nullptr; // not owned
};
