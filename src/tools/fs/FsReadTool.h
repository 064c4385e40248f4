#pragma once

#include "tools/UnavailableTool.h"

class WorkspaceService;
class PendingWritesStore;

// "fs.read": answers "unavailable" until its subsystem is built.
class FsReadTool : public UnavailableTool
{
public:
    FsReadTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites);
};
