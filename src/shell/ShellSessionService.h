#pragma once

#include <QObject>

class EventBus;
class TaskManager;
class TerminalExecutor;

// The agent's foreground and background shell sessions. None exists yet.
class ShellSessionService : public QObject
{
    Q_OBJECT
public:
    ShellSessionService(TerminalExecutor *executor, TaskManager *tasks, EventBus *bus,
                        QObject *parent = nullptr);

private:
    TerminalExecutor *m_executor = nullptr;
    TaskManager *m_tasks = nullptr;
    EventBus *m_bus = nullptr;
};
