#pragma once

#include "tools/UnavailableTool.h"

class WorkspaceService;
class EventBus;
class PendingWritesStore;

// "fs.replace_text": answers "unavailable" until its subsystem is built.
class FsReplaceTextTool : public UnavailableTool
{
public:
    FsReplaceTextTool(WorkspaceService *workspace, EventBus *bus, PendingWritesStore *pendingWrites);
};
