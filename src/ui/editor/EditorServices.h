#pragma once

#include "ui/workbench/WindowServices.h"

#include <functional>

class DocumentManager;

// What the editor area's pages (file editors, the explorer, canvases) use of the application
// and of the window, handed to them where they are built. Pointers are borrowed; any may be
// null (a test builds a page with only what it exercises) but `documents` for a page that
// shows a file.
struct EditorServices
{
    // The window's open documents: a file editor shows the document of its file.
    DocumentManager *documents = nullptr;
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

    static EditorServices from(const WindowServices &w, DocumentManager *documents)
    {
        EditorServices s;
        s.documents = documents;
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
