#pragma once

#include "tools/UnavailableTool.h"

class WorkspaceService;
class EventBus;

// "fs.write_atomic": answers "unavailable" until its subsystem is built.
class FsWriteAtomicTool : public UnavailableTool
{
public:
    FsWriteAtomicTool(WorkspaceService *workspace, EventBus *bus);
};
