#pragma once

#include "tools/ITool.h"

class AgentChangeLedger;
class FileOperationsService;

// fs.move: "unique": true picks a free name on conflict. A thin adapter over
// FileOperationsService, which resolves, checks, publishes and logs. Stateless.
class FsMoveTool : public ITool
{
public:
    // With a ledger, the agent's changes of files are recorded for review.
    explicit FsMoveTool(FileOperationsService *fileOperations, AgentChangeLedger *changes = nullptr);
    ~FsMoveTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    FileOperationsService *m_fileOperations = nullptr; // not owned
    AgentChangeLedger *m_changes = nullptr; // not owned
};
