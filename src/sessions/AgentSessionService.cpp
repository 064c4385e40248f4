#include "sessions/AgentSessionService.h"

AgentSessionService::AgentSessionService(EventBus *bus, TaskManager *tasks, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_tasks(tasks)
{
}

ConversationStore *AgentSessionService::conversationStore()
{
    return &m_conversationStore;
}

void AgentSessionService::bindWorkspace(WorkspaceService *workspace)
{
    m_workspace = workspace;
}

void AgentSessionService::setActiveId(const QString &)
{
}

void AgentSessionService::setViewingId(const QString &)
{
}
