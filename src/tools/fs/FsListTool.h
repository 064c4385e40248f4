#pragma once

#include "tools/UnavailableTool.h"

class WorkspaceService;

// "fs.list": answers "unavailable" until its subsystem is built.
class FsListTool : public UnavailableTool
{
public:
    explicit FsListTool(WorkspaceService *workspace);
};
