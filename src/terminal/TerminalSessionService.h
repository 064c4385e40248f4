#pragma once

#include <QObject>

class EventBus;
class WorkspaceService;

// The user's terminal sessions. None can be opened yet.
class TerminalSessionService : public QObject
{
    Q_OBJECT
public:
    TerminalSessionService(EventBus *bus, WorkspaceService *workspace, QObject *parent = nullptr);

private:
    EventBus *m_bus = nullptr;
    WorkspaceService *m_workspace = nullptr;
};
