#include "shell/ShellSessionService.h"

ShellSessionService::ShellSessionService(TerminalExecutor *executor, TaskManager *tasks,
                                         EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_executor(executor)
    , m_tasks(tasks)
    , m_bus(bus)
{
}
