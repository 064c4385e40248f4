#include "mcp/McpManager.h"

McpManager::McpManager(WorkspaceService *workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
{
}

void McpManager::reload()
{
}

QString McpManager::mcpInstructionsXml() const
{
    return QString();
}
