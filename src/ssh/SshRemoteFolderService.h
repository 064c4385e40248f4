#pragma once

#include "workspace/WorkspaceService.h"

#include <QObject>
#include <QString>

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
    // Opens `uri` ("ssh+...") through a tunnel to the host's Local API on `remotePort`.
    // Not built yet: always fails with "unavailable".
    WorkspaceOpenResult openUri(const QString &uri, int remotePort, const QString &token,
                                int localPort, bool acceptNewHostKey);
    // Closes the remote workspace and its tunnel; nothing is ever open yet.
    virtual void closeRemote();

signals:
    void openFinished(const WorkspaceOpenResult &result);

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
