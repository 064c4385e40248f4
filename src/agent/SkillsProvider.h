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

// Outcome of creating a skill: the new SKILL.md's absolute path, or a message for the user.
struct SkillCreateResult
{
    bool ok = false;
    QString path;
    QString error;
};

// Project, user and built-in skills and the "<agent_skills>" catalog. No state; every call
// reads the disk afresh, from any thread.
class SkillsProvider
{
public:
    enum class SkillOrigin { User = 0, Project = 1, BuiltIn = 2 };

    // A skill as the settings page lists it.
    struct ManagedSkill
    {
        SkillItem item;
        SkillOrigin origin = SkillOrigin::User;
        bool deletable = true; // false for built-in skills
    };

    struct SkillCreateRequest
    {
        QString name;        // as typed; sanitised before use
        QString description; // trimmed before use; must not be blank
        bool project = false; // the workspace's skills folder instead of the user's
    };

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
    // "<workspace>/.vorlix/skills"; empty when the root is blank.
    static QString projectSkillsRoot(const QString &workspaceRoot);

    // Every skill of the project, user and built-in folders, model-disabled ones included;
    // the first of several equal names (any letter case) wins.
    static QList<ManagedSkill> listManagedSkills(const QString &workspaceRoot);
    static QString sanitizeSkillName(const QString &name);
    static SkillCreateResult createUserSkill(const SkillCreateRequest &request,
                                             const QString &workspaceRoot);
    // Removes the folder of a listed skill's SKILL.md. Only folders directly in one of the
    // skill roots qualify (the project's only when `workspaceRoot` is given); built-in
    // skills are refused. `error` is written only on failure.
    static bool deleteManagedSkill(const QString &skillFilePath, QString *error,
                                   const QString &workspaceRoot = QString());

    // True only for an existing SKILL.md whose canonical path is exactly
    // <root>/<folder>/SKILL.md below the user's, the home ".agents" or the built-in skills
    // folder. Such files may be read from outside the workspace.
    static bool isTrustedSkillPath(const QString &path);

private:
    void scanSkillsDirWithin(const QString &dir, SkillsSnapshot *snapshot, bool pinned,
                             bool skipModelDisabled, const QString &boundary) const;
};
