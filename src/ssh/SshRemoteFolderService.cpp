#include "ssh/SshRemoteFolderService.h"

SshRemoteFolderService::SshRemoteFolderService(EventBus *bus, SshSessionService *sessions,
                                               SshTunnelService *tunnels,
                                               WorkspaceService *workspace,
                                               TerminalSessionService *terminals, GitService *git,
                                               LspManager *lsp, ToolRegistry *tools,
                                               QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_sessions(sessions)
    , m_tunnels(tunnels)
    , m_workspace(workspace)
    , m_terminals(terminals)
    , m_git(git)
    , m_lsp(lsp)
    , m_tools(tools)
{
}

bool SshRemoteFolderService::isRemoteOpen() const
{
    return false;
}
