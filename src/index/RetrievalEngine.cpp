#include "index/RetrievalEngine.h"

#include "settings/PrefRuntime.h"
#include "workspace/WorkspaceService.h"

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

bool RetrievalEngine::ngramReady() const
{
    return false;
}

IgnoreMatcher RetrievalEngine::ignoreMatcher() const
{
    if (m_workspace && m_workspace->isOpen())
        return PrefRuntime::loadWorkspaceIgnore(m_workspace);
    return IgnoreMatcher::loadFromWorkspace(QString());
}

std::optional<QSet<QString>> RetrievalEngine::grepCandidates(const QString &query,
                                                             bool isRegex) const
{
    Q_UNUSED(query);
    Q_UNUSED(isRegex);
    return std::nullopt;
}

QSet<QString> RetrievalEngine::grepOverlayPaths() const
{
    return {};
}

void RetrievalEngine::flush()
{
}
