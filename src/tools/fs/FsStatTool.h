#pragma once

#include "tools/UnavailableTool.h"

class WorkspaceService;

// "fs.stat": answers "unavailable" until its subsystem is built.
class FsStatTool : public UnavailableTool
{
public:
    explicit FsStatTool(WorkspaceService *workspace);
};
