#include "lsp/LspManager.h"

LspManager::LspManager(WorkspaceService *workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
{
}

void LspManager::restartForWorkspace()
{
}
