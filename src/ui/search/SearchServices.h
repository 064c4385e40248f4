#pragma once

#include "ui/workbench/WindowServices.h"

class DocumentManager;

// What the Search view uses of the application, handed to it where it is built. Pointers
// are borrowed; any may be null in a test.
struct SearchServices
{
    WorkspaceService *workspaceService = nullptr;
    EventBus *eventBus = nullptr;
    // The window's open documents: replace all changes a file open in one in its document,
    // never on disk under it.
    DocumentManager *documents = nullptr;

    static SearchServices from(const WindowServices &w, DocumentManager *documents)
    {
        return SearchServices{w.workspaceService, w.eventBus, documents};
    }
};
