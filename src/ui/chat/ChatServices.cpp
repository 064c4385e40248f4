/*
 * Copies the window's service pointers, field by field, into the smaller set a chat page gets,
 * without taking ownership; a service that is null in the window stays null here.
 */
#include "ui/chat/ChatServices.h"

#include "ui/workbench/WindowServices.h"

ChatServices ChatServices::from(const WindowServices &window)
{
    ChatServices services;
    services.settings = window.settings;
    services.themeManager = window.themeManager;
    services.eventBus = window.eventBus;
    services.apiClient = window.apiClient;
    services.sessionManager = window.sessionManager;
    services.workspaceService = window.workspaceService;
    services.workspaceWatch = window.workspaceWatch;
    services.changeLedger = window.changeLedger;
    services.gitService = window.gitService;
    services.lspManager = window.lspManager;
    services.terminalSessions = window.terminalSessions;
    services.permissionEngine = window.permissionEngine;
    services.taskManager = window.taskManager;
    services.agentSessions = window.agentSessions;
    services.modelCatalog = window.modelCatalog;
    services.agentModes = window.agentModes;
    services.checkpoints = window.checkpoints;
    services.todos = window.todos;
    services.ideContext = window.ideContext;
    // An unset function must not replace the default, which answers false: calling an empty
    // std::function throws std::bad_function_call.
    if (window.preferRemoteFolderUi)
        services.preferRemoteFolderUi = window.preferRemoteFolderUi;
    return services;
}
