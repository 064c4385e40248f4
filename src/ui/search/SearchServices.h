#pragma once

#include "ui/workbench/WindowServices.h"

// What the Search view uses of the application, handed to it where it is built. Pointers
// are borrowed; either may be null in a test.
struct SearchServices
{
    WorkspaceService *workspaceService = nullptr;
    EventBus *eventBus = nullptr;

    static SearchServices from(const WindowServices &w)
    {
        return SearchServices{w.workspaceService, w.eventBus};
    }
};
