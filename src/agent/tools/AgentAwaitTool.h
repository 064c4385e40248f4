#pragma once

#include "tools/ITool.h"

class EventBus;
class ShellSessionService;
class TaskManager;

// "Await": waits on a background shell or a task of the task manager, or sleeps, and says
// why it woke. Stop ends the wait; the shell or task keeps running. Task manager calls hop
// to its thread. Keeps nothing between calls; any thread.
class AgentAwaitTool : public ITool
{
public:
    // None is owned; any may be null.
    AgentAwaitTool(ShellSessionService *shellSessions, TaskManager *taskManager,
                   EventBus *eventBus);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    ShellSessionService *m_shellSessions = nullptr;
    TaskManager *m_taskManager = nullptr;
    EventBus *m_eventBus = nullptr;
};
