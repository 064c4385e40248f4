#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One skill: a folder holding a SKILL.md.
struct SkillItem
{
    QString name;
    QString path; // absolute path of the SKILL.md
    QString description;
    QStringList globs;
    bool disableModelInvocation = false;
    bool pinned = false; // never left out of the catalog
};

struct SkillsSnapshot
{
    QList<SkillItem> items;
};

// Project, user and built-in skills and the "<agent_skills>" catalog. No state; every call
// reads the disk afresh, from any thread.
class SkillsProvider
{
public:
    SkillsSnapshot load(const QString &workspaceRoot) const;
    void scanSkillsDir(const QString &dir, SkillsSnapshot *snapshot, bool pinned,
                       bool skipModelDisabled) const;
    SkillItem parseSkillFile(const QString &path) const;
    QString renderSkillItem(const SkillItem &item) const;
    QString renderSection(const QList<SkillItem> &items, const QString &readToolLabel,
                          const QString &note) const;
    QString buildCatalog(const QList<SkillItem> &items, int contextTokens,
                         const QString &readToolLabel) const;

    static int estimateTokens(const QString &text);
    // Copies built-in skills the user's folder lacks; never overwrites a file.
    static void ensureUserBundledSkills();

    // "<home>/.vorlix/skills"; empty without a home folder.
    static QString userSkillsRoot();
    // The "skills" folder beside the executable, or the test override.
    static QString bundledSkillsRoot();
    static void setBundledSkillsRootForTests(const QString &root);

    // True only for an existing SKILL.md whose canonical path is exactly
    // <root>/<folder>/SKILL.md below the user's, the home ".agents" or the built-in skills
    // folder. Such files may be read from outside the workspace.
    static bool isTrustedSkillPath(const QString &path);

private:
    void scanSkillsDirWithin(const QString &dir, SkillsSnapshot *snapshot, bool pinned,
                             bool skipModelDisabled, const QString &boundary) const;
};
