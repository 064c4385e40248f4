#pragma once

#include "tools/UnavailableTool.h"

class WorkspaceService;

// "search.files": answers "unavailable" until its subsystem is built.
class SearchFilesTool : public UnavailableTool
{
public:
    explicit SearchFilesTool(WorkspaceService *workspace);
};
