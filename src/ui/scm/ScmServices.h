#pragma once

#include "ui/workbench/WindowServices.h"

#include <functional>

class AgentChangeLedger;
class AppSettings;
class EventBus;
class GitService;
class PendingWritesStore;
class SshSessionService;
class ThemeManager;
class WorkspaceService;

// What the Source Control view and the diff page use, handed to them by the code that
// builds them. Pointers are borrowed (the application outlives every window); any may be
// null in a test, and the view then does without that part.
struct ScmServices
{
    GitService *gitService = nullptr;
    AgentChangeLedger *changeLedger = nullptr;
    PendingWritesStore *pendingWrites = nullptr;
    // The open folder: untracked files are read through its backend, paths made relative to it.
    WorkspaceService *workspaceService = nullptr;
    AppSettings *settings = nullptr;
    // The theme the view and the diff page paint in.
    ThemeManager *themeManager = nullptr;
    EventBus *eventBus = nullptr;
    // A connection that comes or goes changes what the empty view offers.
    SshSessionService *sshSessions = nullptr;
    // True while folders are best opened on the connected host rather than locally.
    std::function<bool()> preferRemoteFolderUi = [] { return false; };

    static ScmServices from(const WindowServices &w)
    {
        ScmServices s;
        s.gitService = w.gitService;
        s.changeLedger = w.changeLedger;
        s.pendingWrites = w.pendingWrites;
        s.workspaceService = w.workspaceService;
        s.settings = w.settings;
        s.themeManager = w.themeManager;
        s.eventBus = w.eventBus;
        s.sshSessions = w.sshSessions;
        if (w.preferRemoteFolderUi)
            s.preferRemoteFolderUi = w.preferRemoteFolderUi;
        return s;
    }
};
