#pragma once

#include "ui/workbench/WindowServices.h"

class AgentEngine;
class ApiClient;
class AppSettings;
class HooksService;
class LocaleManager;
class McpManager;
class ModelCatalog;
class SessionManager;
class ThemeManager;
class UpdateService;
class WorkspaceService;

// What the settings and about pages use, handed to them by the code that builds them.
// Pointers are borrowed (the application outlives every window); any may be null in a test.
struct SettingsServices
{
    AppSettings *settings = nullptr;
    ThemeManager *themeManager = nullptr;
    LocaleManager *localeManager = nullptr;
    ApiClient *apiClient = nullptr;
    SessionManager *sessionManager = nullptr;
    UpdateService *updateService = nullptr;
    // The open folder: its extra folders, ignore file and project skills.
    WorkspaceService *workspaceService = nullptr;
    McpManager *mcpManager = nullptr;
    HooksService *hooksService = nullptr;
    AgentEngine *agentEngine = nullptr;
    // The cloud models the models page lists and reloads.
    ModelCatalog *modelCatalog = nullptr;

    static SettingsServices from(const WindowServices &w)
    {
        SettingsServices s;
        s.settings = w.settings;
        s.themeManager = w.themeManager;
        s.localeManager = w.localeManager;
        s.apiClient = w.apiClient;
        s.sessionManager = w.sessionManager;
        s.updateService = w.updateService;
        s.workspaceService = w.workspaceService;
        s.mcpManager = w.mcpManager;
        s.hooksService = w.hooksService;
        s.agentEngine = w.agentEngine;
        s.modelCatalog = w.modelCatalog;
        return s;
    }
};
