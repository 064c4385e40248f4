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

WorkspaceOpenResult SshRemoteFolderService::openUri(const QString &uri, int remotePort,
                                                    const QString &token, int localPort,
                                                    bool acceptNewHostKey)
{
    Q_UNUSED(uri)
    Q_UNUSED(remotePort)
    Q_UNUSED(token)
    Q_UNUSED(localPort)
    Q_UNUSED(acceptNewHostKey)
    WorkspaceOpenResult result;
    result.errorCode = QStringLiteral("unavailable");
    result.errorMessage = QStringLiteral("Remote folders are not available yet");
    return result;
}

void SshRemoteFolderService::closeRemote()
{
}
