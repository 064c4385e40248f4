#pragma once

#include "search/IgnoreMatcher.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class CodebaseIndex;
class GitService;
class LspManager;
class WorkspaceService;

// Semantic code search over the index. Keeps its sources; builds nothing yet, so the search
// questions below answer as an index that is not ready, and never wait.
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

    bool ngramReady() const;
    // Without an index: the workspace's own rules when one is open, else the built-in ones.
    IgnoreMatcher ignoreMatcher() const;
    // No set: the caller reads every file.
    std::optional<QSet<QString>> grepCandidates(const QString &query, bool isRegex) const;
    QSet<QString> grepOverlayPaths() const;
    void flush();

private:
    CodebaseIndex *m_index = nullptr;
    LspManager *m_lsp = nullptr;
    GitService *m_git = nullptr;
    WorkspaceService *m_workspace = nullptr;
};
