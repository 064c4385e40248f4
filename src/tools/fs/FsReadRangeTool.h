#pragma once

#include "tools/UnavailableTool.h"

class WorkspaceService;
class PendingWritesStore;

// "fs.read_range": answers "unavailable" until its subsystem is built.
class FsReadRangeTool : public UnavailableTool
{
public:
    FsReadRangeTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites);
};
