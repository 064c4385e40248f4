/*
 * Carries the service pointers that tool construction needs as one plain aggregate with no
 * behaviour of its own.
 */
#pragma once

// Pointers need only a declared type, so no service header is pulled in here. A source file that
// calls through one of these members must include that service's header itself.
class AgentChangeLedger;
class AgentSessionService;
class AppSettings;
class CodebaseIndex;
class EventBus;
class FileOperationsService;
class GitService;
class LspManager;
class McpManager;
class PendingWritesStore;
class PermissionEngine;
class ShellSessionService;
class TaskManager;
class ToolRegistry;
class WorkspaceService;

// The services the model-facing tools are built with. Non-owning; the application fills
// every member with a service it owns.
struct AgentToolDeps
{
    // The null defaults give a default-constructed bundle a defined state. Copying the struct
    // copies the addresses alone, so each service must outlive every copy that is still used.
    WorkspaceService *workspace = nullptr;
    EventBus *eventBus = nullptr;
    PendingWritesStore *pendingWrites = nullptr;
    AgentChangeLedger *changeLedger = nullptr;
    FileOperationsService *fileOperations = nullptr;
    LspManager *lspManager = nullptr;
    ShellSessionService *shellSessions = nullptr;
    TaskManager *taskManager = nullptr;
    PermissionEngine *permissionEngine = nullptr;
    AppSettings *settings = nullptr;
    McpManager *mcpManager = nullptr;
    CodebaseIndex *codebaseIndex = nullptr;
    ToolRegistry *registry = nullptr;
    GitService *gitService = nullptr;
    AgentSessionService *agentSessions = nullptr;
};
