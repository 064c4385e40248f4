#pragma once

#include "ui/workbench/WindowLaunch.h"

#include <functional>

class AgentChangeLedger;
class AgentCheckpointStore;
class AgentEngine;
class AgentModeStore;
class AgentSessionService;
class AppLog;
class ApiClient;
class AppSettings;
class CodebaseIndex;
class EventBus;
class FileOperationsService;
class GitService;
class HooksService;
class IdeContextStore;
class LocalApiServer;
class LocaleManager;
class LspManager;
class McpManager;
class ModelCatalog;
class NotificationHub;
class PendingWritesStore;
class PermissionEngine;
class ProductNotificationStore;
class RetrievalEngine;
class SessionManager;
class SshFsMountService;
class SshPortForwardService;
class SshRemoteFolderService;
class SshSessionService;
class SshTunnelService;
class TaskManager;
class TerminalSessionService;
class TodoStore;
class ThemeManager;
class UpdateService;
class WorkspaceService;
class WorkspaceWatch;

// Everything the window uses of the application, handed to it by the code that builds
// both. The window passes each area only the part it needs; no widget looks a service up.
// Pointers are borrowed: the application outlives every window. Any of them may be null
// (a test builds a window with only the services it exercises).
struct WindowServices
{
    AppSettings *settings = nullptr;
    ThemeManager *themeManager = nullptr;
    LocaleManager *localeManager = nullptr;
    EventBus *eventBus = nullptr;

    ApiClient *apiClient = nullptr;
    SessionManager *sessionManager = nullptr;
    ProductNotificationStore *productNotifications = nullptr;
    NotificationHub *notifications = nullptr;
    UpdateService *updateService = nullptr;

    WorkspaceService *workspaceService = nullptr;
    // The one watch of the workspace's files (and of single files a page follows).
    WorkspaceWatch *workspaceWatch = nullptr;
    FileOperationsService *fileOperations = nullptr;
    PendingWritesStore *pendingWrites = nullptr;
    AgentChangeLedger *changeLedger = nullptr;
    GitService *gitService = nullptr;
    LspManager *lspManager = nullptr;
    CodebaseIndex *codebaseIndex = nullptr;
    RetrievalEngine *retrievalEngine = nullptr;
    TerminalSessionService *terminalSessions = nullptr;

    PermissionEngine *permissionEngine = nullptr;
    McpManager *mcpManager = nullptr;
    HooksService *hooksService = nullptr;
    TaskManager *taskManager = nullptr;
    AgentEngine *agentEngine = nullptr;
    AgentSessionService *agentSessions = nullptr;
    // The agent's stores of the process: the cloud models, each conversation's mode and
    // plan, its checkpoints and todos, and what the editor shows the agent.
    ModelCatalog *modelCatalog = nullptr;
    AgentModeStore *agentModes = nullptr;
    AgentCheckpointStore *checkpoints = nullptr;
    TodoStore *todos = nullptr;
    IdeContextStore *ideContext = nullptr;
    // The program's log, which the bottom panel shows.
    AppLog *appLog = nullptr;

    SshSessionService *sshSessions = nullptr;
    SshTunnelService *sshTunnels = nullptr;
    SshPortForwardService *sshPortForwards = nullptr;
    SshFsMountService *sshFsMounts = nullptr;
    SshRemoteFolderService *sshRemoteFolders = nullptr;

    LocalApiServer *localApiServer = nullptr;

    // What this window process was started for.
    WindowLaunch launch;
    // True when the Local API was meant to listen in this process (so a server that is
    // not listening is a problem worth showing).
    std::function<bool()> localApiMeantToListen = [] { return false; };
    // True when the port the Local API could not take is held by another window of this
    // program (rather than by some other program).
    std::function<bool()> localApiPortHeldByWindow = [] { return false; };
    // True while folders are best opened on the connected host rather than locally.
    std::function<bool()> preferRemoteFolderUi = [] { return false; };
};
