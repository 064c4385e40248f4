#pragma once

#include "tools/ITool.h"

class AgentChangeLedger;
class FileOperationsService;

// fs.copy: a file or a whole folder tree; "unique": true picks a free name on conflict. A thin adapter over
// FileOperationsService, which resolves, checks, publishes and logs. Stateless.
class FsCopyTool : public ITool
{
public:
    // With a ledger, the agent's changes of files are recorded for review.
    explicit FsCopyTool(FileOperationsService *fileOperations, AgentChangeLedger *changes = nullptr);
    ~FsCopyTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    FileOperationsService *m_fileOperations = nullptr; // not owned
    AgentChangeLedger *m_changes = nullptr; // not owned
};
