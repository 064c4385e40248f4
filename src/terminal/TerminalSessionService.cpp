#include "terminal/TerminalSessionService.h"

TerminalSessionService::TerminalSessionService(EventBus *bus, WorkspaceService *workspace,
                                               QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_workspace(workspace)
{
}
