#include "workspace/FileOperationsService.h"

FileOperationsService::FileOperationsService(WorkspaceService *workspace, EventBus *bus,
                                             QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_bus(bus)
{
}
