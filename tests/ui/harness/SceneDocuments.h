#pragma once

// The open documents of the harness's editor pages: one manager for the process, as a window
// keeps one for its pages. It goes with the application, after the scenes.

#include "app/VorlixApp.h"
#include "ui/documents/DocumentManager.h"

inline DocumentManager *sceneDocuments()
{
    VorlixApp *app = VorlixApp::instance();
    static DocumentManager *documents = new DocumentManager(app->workspaceService(), *app->workspaceWatch(),
                                                           app->themeManager(), app);
    return documents;
}
