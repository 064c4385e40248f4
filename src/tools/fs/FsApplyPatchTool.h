#pragma once

#include "tools/UnavailableTool.h"

class WorkspaceService;
class EventBus;

// "fs.apply_patch": answers "unavailable" until its subsystem is built.
class FsApplyPatchTool : public UnavailableTool
{
public:
    FsApplyPatchTool(WorkspaceService *workspace, EventBus *bus);
};
