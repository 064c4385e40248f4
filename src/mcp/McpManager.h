#pragma once

#include <QObject>
#include <QString>

class WorkspaceService;

// Starts the configured MCP servers. None is read or started yet.
class McpManager : public QObject
{
    Q_OBJECT
public:
    explicit McpManager(WorkspaceService *workspace, QObject *parent = nullptr);

    void reload();
    // The connected servers' instructions for the prompt; none yet.
    QString mcpInstructionsXml() const;

private:
    WorkspaceService *m_workspace = nullptr;
};
