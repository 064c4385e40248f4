#pragma once

#include "tools/UnavailableTool.h"

class WorkspaceService;
class EventBus;
class PendingWritesStore;

// "fs.write": answers "unavailable" until its subsystem is built.
class FsWriteTool : public UnavailableTool
{
public:
    FsWriteTool(WorkspaceService *workspace, EventBus *bus, PendingWritesStore *pendingWrites);
};
