#include "index/CodebaseIndex.h"

CodebaseIndex::CodebaseIndex(WorkspaceService *workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
{
}

void CodebaseIndex::setWorkspace(WorkspaceService *workspace)
{
    m_workspace = workspace;
}
