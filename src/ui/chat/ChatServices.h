#pragma once

#include <functional>

class AgentChangeLedger;
class AgentCheckpointStore;
class AgentModeStore;
class AgentSessionService;
class ApiClient;
class AppSettings;
class EventBus;
class GitService;
class IdeContextStore;
class LspManager;
class ModelCatalog;
class PermissionEngine;
class SessionManager;
class TaskManager;
class TerminalSessionService;
class ThemeManager;
class TodoStore;
class WorkspaceService;
class WorkspaceWatch;
struct WindowServices;

// The services a chat page and its transcript use, handed to them by the code that builds
// them. Pointers are borrowed: the application outlives every page. Any may be null (a test
// builds a page with only what it exercises) and the page does without it.
struct ChatServices
{
    AppSettings *settings = nullptr;
    ThemeManager *themeManager = nullptr;
    EventBus *eventBus = nullptr;
    ApiClient *apiClient = nullptr;
    SessionManager *sessionManager = nullptr;
    WorkspaceService *workspaceService = nullptr;
    WorkspaceWatch *workspaceWatch = nullptr;
    AgentChangeLedger *changeLedger = nullptr;
    GitService *gitService = nullptr;
    LspManager *lspManager = nullptr;
    TerminalSessionService *terminalSessions = nullptr;
    PermissionEngine *permissionEngine = nullptr;
    TaskManager *taskManager = nullptr;
    AgentSessionService *agentSessions = nullptr;
    ModelCatalog *modelCatalog = nullptr;
    AgentModeStore *agentModes = nullptr;
    AgentCheckpointStore *checkpoints = nullptr;
    TodoStore *todos = nullptr;
    IdeContextStore *ideContext = nullptr;
    // True while folders are best opened on the connected host rather than locally.
    std::function<bool()> preferRemoteFolderUi = [] { return false; };

    static ChatServices from(const WindowServices &window);
};
