#pragma once

#include "ui/workbench/WindowServices.h"

#include <functional>

// What the editor area's pages (file editors, the explorer, canvases) and the document
// manager use of the application, handed to them where they are built. Pointers are
// borrowed; any may be null (a test builds a page with only what it exercises).
struct EditorServices
{
    AppSettings *settings = nullptr;
    ThemeManager *themeManager = nullptr;
    EventBus *eventBus = nullptr;
    WorkspaceService *workspaceService = nullptr;
    FileOperationsService *fileOperations = nullptr;
    PendingWritesStore *pendingWrites = nullptr;
    AgentChangeLedger *changeLedger = nullptr;
    GitService *gitService = nullptr;
    LspManager *lspManager = nullptr;
    SshSessionService *sshSessions = nullptr;
    // True while folders are best opened on the connected host rather than locally.
    std::function<bool()> preferRemoteFolderUi = [] { return false; };

    static EditorServices from(const WindowServices &w)
    {
        EditorServices s;
        s.settings = w.settings;
        s.themeManager = w.themeManager;
        s.eventBus = w.eventBus;
        s.workspaceService = w.workspaceService;
        s.fileOperations = w.fileOperations;
        s.pendingWrites = w.pendingWrites;
        s.changeLedger = w.changeLedger;
        s.gitService = w.gitService;
        s.lspManager = w.lspManager;
        s.sshSessions = w.sshSessions;
        if (w.preferRemoteFolderUi)
            s.preferRemoteFolderUi = w.preferRemoteFolderUi;
        return s;
    }
};
