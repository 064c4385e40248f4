#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One instruction file: a rule-folder file or a repository file such as AGENTS.md.
struct WorkspaceRule
{
    enum Kind { Always = 0, Requestable = 1, Repo = 2 };

    Kind kind = Always;
    QString path;
    QString description;
    QString content;
    QStringList globs;
    QString scopeDir; // repository files: the folder whose tree the file governs
    int depth = 0;
};

struct RulesSnapshot
{
    QList<WorkspaceRule> alwaysRules;
    QList<WorkspaceRule> requestableRules;
    QList<WorkspaceRule> repoRules; // by depth, then path
};

// Finds a workspace's rule folders and instruction files and renders the "<rules>"
// section. Holds no state; every call reads the disk afresh, from any thread.
class RulesProvider
{
public:
    RulesSnapshot load(const QString &root) const;
    WorkspaceRule parseMdcFile(const QString &path) const;
    void appendRepoFile(RulesSnapshot *snapshot, const QString &path, const QString &scopeDir,
                        int depth) const;
    void discoverNestedAgentsMd(RulesSnapshot *snapshot, const QString &root) const;

    QString buildRulesXml(const RulesSnapshot &snapshot, const QStringList &openFiles) const;
    static bool pathMatchesGlobs(const QString &path, const QStringList &globs);
};
