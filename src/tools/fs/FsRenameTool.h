#pragma once

#include "tools/ITool.h"

class AgentChangeLedger;
class FileOperationsService;

// fs.rename: a move that never replaces an existing destination. A thin adapter over
// FileOperationsService, which resolves, checks, publishes and logs. Stateless.
class FsRenameTool : public ITool
{
public:
    // With a ledger, the agent's changes of files are recorded for review.
    explicit FsRenameTool(FileOperationsService *fileOperations, AgentChangeLedger *changes = nullptr);
    ~FsRenameTool() override;

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    FileOperationsService *m_fileOperations = nullptr; // not owned
    AgentChangeLedger *m_changes = nullptr; // not owned
};
