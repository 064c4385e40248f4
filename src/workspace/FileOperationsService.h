#pragma once

#include <QObject>

class EventBus;
class WorkspaceService;

// Creates, copies, renames, moves and deletes workspace files. No operation exists yet.
class FileOperationsService : public QObject
{
    Q_OBJECT
public:
    FileOperationsService(WorkspaceService *workspace, EventBus *bus, QObject *parent = nullptr);

private:
    WorkspaceService *m_workspace = nullptr;
    EventBus *m_bus = nullptr;
};
