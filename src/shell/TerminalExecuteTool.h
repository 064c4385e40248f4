#pragma once

#include "tools/UnavailableTool.h"

class TaskManager;

// "terminal.execute": answers "unavailable" until its subsystem is built.
class TerminalExecuteTool : public UnavailableTool
{
public:
    explicit TerminalExecuteTool(TaskManager *taskManager);
};
