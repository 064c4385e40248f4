#pragma once

#include "sessions/ConversationStore.h"

#include <QObject>

class EventBus;
class TaskManager;
class WorkspaceService;

// Binds agent tasks to conversations and owns the workspace's conversation store.
class AgentSessionService : public QObject
{
    Q_OBJECT
public:
    AgentSessionService(EventBus *bus, TaskManager *tasks, QObject *parent = nullptr);

    ConversationStore *conversationStore();
    // Follows the workspace; there are no conversations to reload yet.
    void bindWorkspace(WorkspaceService *workspace);
    // The conversation shown on screen and the one last made current; nothing follows them
    // until conversations run in this service.
    void setActiveId(const QString &id);
    void setViewingId(const QString &id);

private:
    EventBus *m_bus = nullptr;
    TaskManager *m_tasks = nullptr;
    WorkspaceService *m_workspace = nullptr;
    ConversationStore m_conversationStore;
};
