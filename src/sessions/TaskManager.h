#pragma once

#include <QJsonObject>
#include <QObject>

class AgentEngine;
class EventBus;
class PermissionEngine;
class TerminalExecutor;
class WorkspaceService;

// Task counts by status.
struct TaskStats
{
    int queued = 0;
    int running = 0;
    int completed = 0;
    int failed = 0;
    int cancelled = 0;
    int total = 0;

    QJsonObject toJson() const;
};

// Runs agent, terminal and utility tasks. None can be created yet, so every count is 0.
class TaskManager : public QObject
{
    Q_OBJECT
public:
    TaskManager(EventBus *bus, PermissionEngine *permissions, WorkspaceService *workspace,
                TerminalExecutor *executor, QObject *parent = nullptr);

    void setAgentEngine(AgentEngine *engine);
    TaskStats stats() const;

private:
    EventBus *m_bus = nullptr;
    PermissionEngine *m_permissions = nullptr;
    WorkspaceService *m_workspace = nullptr;
    TerminalExecutor *m_executor = nullptr;
    AgentEngine *m_agentEngine = nullptr;
};
