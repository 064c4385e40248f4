#pragma once

#include <QObject>

class WorkspaceService;

// Starts the configured MCP servers. None is read or started yet.
class McpManager : public QObject
{
    Q_OBJECT
public:
    explicit McpManager(WorkspaceService *workspace, QObject *parent = nullptr);

    void reload();

private:
    WorkspaceService *m_workspace = nullptr;
};
