#include "sessions/TaskManager.h"

QJsonObject TaskStats::toJson() const
{
    return QJsonObject{
        {QStringLiteral("queued"), queued},       {QStringLiteral("running"), running},
        {QStringLiteral("completed"), completed}, {QStringLiteral("failed"), failed},
        {QStringLiteral("cancelled"), cancelled}, {QStringLiteral("total"), total},
    };
}

TaskManager::TaskManager(EventBus *bus, PermissionEngine *permissions, WorkspaceService *workspace,
                         TerminalExecutor *executor, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_permissions(permissions)
    , m_workspace(workspace)
    , m_executor(executor)
{
}

void TaskManager::setAgentEngine(AgentEngine *engine)
{
    m_agentEngine = engine;
}

TaskStats TaskManager::stats() const
{
    return TaskStats();
}
