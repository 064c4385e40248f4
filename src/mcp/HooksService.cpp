#include "mcp/HooksService.h"

HooksService::HooksService(WorkspaceService *workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
{
}

void HooksService::reload()
{
}
