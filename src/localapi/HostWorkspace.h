#pragma once

#include <QObject>
#include <QString>

#include <memory>

class CodebaseIndex;
class EventBus;
class FileOperationsService;
class GitService;
class LspManager;
class McpManager;
class PendingWritesStore;
class ServiceCore;
class ShellSessionService;
class TaskManager;
class TerminalExecutor;
class TerminalSessionService;
class ToolRegistry;
class WorkspaceService;

// One desktop window's workspace on a host that serves several windows: its own folder,
// file tools, git, search, language servers, terminals and event bus, named by a token of
// its own that the window presents instead of the host's. Settings, account, permissions
// and the Local API server are the host's, shared. Lives on the server's thread.
class HostWorkspace : public QObject
{
    Q_OBJECT
public:
    // `shared` lends the services every window shares; it outlives this workspace.
    explicit HostWorkspace(ServiceCore *shared, QObject *parent = nullptr);
    ~HostWorkspace() override;

    QString token() const;
    ServiceCore *core() const;
    EventBus *eventBus() const;

    // When the window last reached its workspace (a request, an event stream that opened or
    // ended), by the steady clock in milliseconds.
    void touch();
    qint64 lastSeenMs() const { return m_lastSeenMs; }

private:
    QString m_token;
    qint64 m_lastSeenMs = 0;
    // Declared in the order they are built; they go in reverse.
    std::unique_ptr<EventBus> m_bus;
    // With the one watch of this workspace's files: its backend's watches and git's.
    std::unique_ptr<WorkspaceService> m_workspace;
    std::unique_ptr<FileOperationsService> m_fileOperations;
    std::unique_ptr<PendingWritesStore> m_pendingWrites;
    std::unique_ptr<GitService> m_git;
    std::unique_ptr<LspManager> m_lsp;
    std::unique_ptr<McpManager> m_mcp;
    std::unique_ptr<CodebaseIndex> m_index;
    std::unique_ptr<TerminalExecutor> m_executor;
    std::unique_ptr<TerminalSessionService> m_terminals;
    std::unique_ptr<ToolRegistry> m_tools;
    std::unique_ptr<TaskManager> m_tasks;
    std::unique_ptr<ShellSessionService> m_shells;
    std::unique_ptr<ServiceCore> m_core;
};
