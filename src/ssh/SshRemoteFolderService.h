#pragma once

#include <QObject>

class EventBus;
class GitService;
class LspManager;
class SshSessionService;
class SshTunnelService;
class TerminalSessionService;
class ToolRegistry;
class WorkspaceService;

// Opens a folder on an SSH host as the workspace. Not built yet, so none is ever open.
class SshRemoteFolderService : public QObject
{
    Q_OBJECT
public:
    SshRemoteFolderService(EventBus *bus, SshSessionService *sessions, SshTunnelService *tunnels,
                           WorkspaceService *workspace, TerminalSessionService *terminals,
                           GitService *git, LspManager *lsp, ToolRegistry *tools,
                           QObject *parent = nullptr);

    bool isRemoteOpen() const;

private:
    EventBus *m_bus = nullptr;
    SshSessionService *m_sessions = nullptr;
    SshTunnelService *m_tunnels = nullptr;
    WorkspaceService *m_workspace = nullptr;
    TerminalSessionService *m_terminals = nullptr;
    GitService *m_git = nullptr;
    LspManager *m_lsp = nullptr;
    ToolRegistry *m_tools = nullptr;
};
