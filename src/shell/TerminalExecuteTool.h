#pragma once

#include "tools/ITool.h"

class IBackgroundCommandTasks;

// "terminal.execute": hands a shell command to the task manager (through
// IBackgroundCommandTasks) as a "terminal" task and answers at once with the new task. Called
// on tool threads; the task manager is reached on its own thread.
class TerminalExecuteTool : public ITool
{
public:
    explicit TerminalExecuteTool(IBackgroundCommandTasks *taskManager);

    ToolDefinition definition() const override;
    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override;

private:
    IBackgroundCommandTasks *m_taskManager = nullptr;
};
