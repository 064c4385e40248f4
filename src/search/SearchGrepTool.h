#pragma once

#include "tools/UnavailableTool.h"

class WorkspaceService;

// "search.grep": answers "unavailable" until its subsystem is built.
class SearchGrepTool : public UnavailableTool
{
public:
    explicit SearchGrepTool(WorkspaceService *workspace);
};
