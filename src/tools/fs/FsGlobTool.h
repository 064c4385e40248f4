#pragma once

#include "tools/UnavailableTool.h"

class WorkspaceService;
class PendingWritesStore;

// "fs.glob": answers "unavailable" until its subsystem is built.
class FsGlobTool : public UnavailableTool
{
public:
    FsGlobTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites);
};
