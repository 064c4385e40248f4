#pragma once

#include "tools/ITool.h"

class McpManager;
class ToolRegistry;

// "GetMcpTools" (also "GetDynamicTools"): lists the dynamic tool namespaces, the native one
// first, or describes one tool. Reads cached snapshots only; lookup problems come back in a
// successful answer. Keeps nothing between calls; any thread.
class AgentGetMcpToolsTool : public ITool
{
public:
    // Neither is owned; either may be null.
    AgentGetMcpToolsTool(McpManager *mcpManager, ToolRegistry *registry);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    McpManager *m_mcpManager = nullptr;
    ToolRegistry *m_registry = nullptr;
};
