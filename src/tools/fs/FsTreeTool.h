#pragma once

#include "tools/UnavailableTool.h"

class WorkspaceService;

// "fs.tree": answers "unavailable" until its subsystem is built.
class FsTreeTool : public UnavailableTool
{
public:
    explicit FsTreeTool(WorkspaceService *workspace);
};
