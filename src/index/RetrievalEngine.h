#pragma once

#include <QObject>

class CodebaseIndex;
class GitService;
class LspManager;
class WorkspaceService;

// Semantic code search over the index. Keeps its sources; builds nothing yet.
class RetrievalEngine : public QObject
{
    Q_OBJECT
public:
    explicit RetrievalEngine(QObject *parent = nullptr);

    void setCodebaseIndex(CodebaseIndex *index);
    void setLspManager(LspManager *lsp);
    void setGitService(GitService *git);
    void setWorkspace(WorkspaceService *workspace);
    void scheduleRebuild();

private:
    CodebaseIndex *m_index = nullptr;
    LspManager *m_lsp = nullptr;
    GitService *m_git = nullptr;
    WorkspaceService *m_workspace = nullptr;
};
