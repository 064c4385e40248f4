#include "index/RetrievalEngine.h"

RetrievalEngine::RetrievalEngine(QObject *parent)
    : QObject(parent)
{
}

void RetrievalEngine::setCodebaseIndex(CodebaseIndex *index)
{
    m_index = index;
}

void RetrievalEngine::setLspManager(LspManager *lsp)
{
    m_lsp = lsp;
}

void RetrievalEngine::setGitService(GitService *git)
{
    m_git = git;
}

void RetrievalEngine::setWorkspace(WorkspaceService *workspace)
{
    m_workspace = workspace;
}

void RetrievalEngine::scheduleRebuild()
{
}
