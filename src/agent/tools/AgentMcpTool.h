#pragma once

#include "tools/ITool.h"

class McpManager;
class ToolRegistry;

// "CallDynamicTool": runs one tool of an MCP server, within the MCP allow-list and the
// server's state, or one advertised tool of the native namespace through the registry
// under the caller's own permissions, deadline and Stop. Authentication failures become a
// question for the user. Keeps nothing between calls; any thread.
class AgentMcpTool : public ITool
{
public:
    // Neither is owned; either may be null.
    AgentMcpTool(McpManager *mcpManager, ToolRegistry *registry);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    ToolResult callNative(const QString &toolName, const QJsonObject &targetArguments,
                          const ToolExecutionContext &context);
    ToolResult callMcp(const QString &ns, const QString &toolName,
                       const QJsonObject &targetArguments);

    McpManager *m_mcpManager = nullptr;
    ToolRegistry *m_registry = nullptr;
};
