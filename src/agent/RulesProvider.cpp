/*
 * Collects the instruction files of a workspace and renders them as one rules section of text.
 * load reads the rule folders first, then a list of known files at the root, then walks the
 * subfolders for AGENTS.md files, and gathers the results in one RulesSnapshot. buildRulesXml
 * turns that snapshot into text and decides from the open files which requestable rules appear in
 * full. The root files have to be in the snapshot before the walk starts, since the walk takes its
 * set of files already seen from there.
 */
#include "agent/RulesProvider.h"

#include "agent/ContextFileGuard.h"
#include "agent/FrontMatter.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "settings/UserPreferences.h"
#include "workspace/PathGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

constexpr int kMaxNestedFiles = 40;
// The root is level 0. An AGENTS.md in a folder of level 8 is still read, but the folders below it
// are not entered.
constexpr int kMaxWalkLevel = 8;

// Compares the bare folder name, case included, at every level of the walk. The AGENTS.md files
// directly in .vorlix and .agents are not lost by this, as load names them itself.
bool shouldSkipAgentsWalkDir(const QString &name)
{
    static const QSet<QString> skip{
        QStringLiteral(".git"),    QStringLiteral("node_modules"), QStringLiteral(".venv"),
        QStringLiteral("venv"),    QStringLiteral("__pycache__"),  QStringLiteral("dist"),
        QStringLiteral("build"),   QStringLiteral("out"),          QStringLiteral("target"),
        QStringLiteral(".vorlix"), QStringLiteral(".agents"),      QStringLiteral(".idea"),
        QStringLiteral(".vs"),     QStringLiteral("vendor"),       QStringLiteral("Pods")};
    return skip.contains(name);
}

// Key for comparing paths: "/w/a/../AGENTS.md" and "/w/agents.md" both become "/w/agents.md". It
// is not meant for opening files.
QString pathKey(const QString &path)
{
    return QDir::cleanPath(path).toLower();
}

// The state of one walk. It fills `snapshot` through `provider`, both of which must outlive it.
struct Walk
{
    const RulesProvider *provider;
    RulesSnapshot *snapshot;
    QString base;
    QString canonicalRoot;
    // Keys from pathKey of the files already taken, filled with the root files before the walk.
    QSet<QString> seen;
    QSet<QString> visited; // canonical folders, so link cycles end
    int found = 0;

    // Handles the AGENTS.md of `folder` first and then its subfolders, depth first. `folder` is
    // the path as reached, possibly through a link, and gives the scope and depth; `canonical` is
    // its real location and serves only to recognise folders seen before.
    void run(const QString &folder, const QString &canonical, int level)
    {
        if (found >= kMaxNestedFiles || level > kMaxWalkLevel)
            return;
        QDir dir(folder);
        if (!dir.exists())
            return;
        const QString file = dir.filePath(QStringLiteral("AGENTS.md"));
        if (QFileInfo::exists(file)) {
            const QString absolute = QFileInfo(file).absoluteFilePath();
            const QString key = pathKey(absolute);
            const QString relative = QDir(base).relativeFilePath(folder);
            // The root itself has the relative path "." and is left out here, because load has
            // already handled its AGENTS.md.
            if (!seen.contains(key) && relative != QLatin1String(".")
                && ContextFileGuard::fileInside(absolute, canonicalRoot)) {
                // Counts the folders below the root: "src/agent" gives depth 2.
                const int depth = int(relative.split(u'/', Qt::SkipEmptyParts).size());
                provider->appendRepoFile(snapshot, absolute, QDir(folder).absolutePath(), depth);
                seen.insert(key);
                ++found;
            }
        }
        if (level == kMaxWalkLevel || found >= kMaxNestedFiles)
            return;
        QFileInfoList subfolders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot,
                                                     QDir::NoSort);
        // The listing comes unsorted. A fixed order matters because the walk stops at forty files,
        // and without it the chosen forty could differ between runs.
        std::sort(subfolders.begin(), subfolders.end(),
                  [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); });
        for (const QFileInfo &sub : subfolders) {
            if (found >= kMaxNestedFiles)
                return;
            const QString name = sub.fileName();
            if (shouldSkipAgentsWalkDir(name))
                continue;
            QString target;
            // A link is resolved and followed only when its target exists and lies inside the
            // root. A broken link has an empty canonical path.
            if (sub.isSymLink()) {
                target = sub.canonicalFilePath();
                if (target.isEmpty() || !PathGuard::pathInsideRoot(target, canonicalRoot))
                    continue;
            } else {
                // A plain subfolder lies directly below its parent's real location, so its
                // canonical path is put together without asking the file system. The check for the
                // slash avoids "//name" when the root is "/".
                target = canonical.endsWith(u'/') ? canonical + name : canonical + u'/' + name;
            }
            if (visited.contains(target))
                continue;
            // Marked before going down, so a link further below that leads back here is not
            // entered again.
            visited.insert(target);
            run(sub.filePath(), target, level + 1);
        }
    }
};

} // namespace

// A blank root gives an empty snapshot. Otherwise the order of the steps decides which of several
// rule files with the same name is kept.
RulesSnapshot RulesProvider::load(const QString &root) const
{
    RulesSnapshot snapshot;
    if (root.trimmed().isEmpty())
        return snapshot;
    const QDir rootDir(root);
    const QString absoluteRoot = rootDir.absolutePath();
    const QString canonicalRoot = ContextFileGuard::canonicalFolder(root);

    const QStringList ruleFolders{QStringLiteral(".vorlix/rules"), QStringLiteral(".agents/rules")};
    const QStringList patterns{QStringLiteral("*.mdc"), QStringLiteral("*.md")};
    QSet<QString> baseNames;
    for (const QString &folder : ruleFolders) {
        // Files outside the root are dropped before their text is read.
        for (const QString &file : ContextFileGuard::listFiles(rootDir.filePath(folder), patterns)) {
            if (!ContextFileGuard::fileInside(file, canonicalRoot))
                continue;
            WorkspaceRule rule = parseMdcFile(file);
            // This hits only rules that apply always, since parseMdcFile gives a requestable rule
            // at least its file name as description. It comes before the base name is recorded, so
            // an empty file does not hide a later one of the same name.
            if (rule.content.isEmpty() && rule.description.isEmpty())
                continue;
            const QString baseName = QFileInfo(file).completeBaseName().toLower();
            // The first rule with a base name wins, whatever its folder or extension:
            // ".vorlix/rules/Style.mdc" hides ".agents/rules/style.md".
            if (baseNames.contains(baseName))
                continue;
            baseNames.insert(baseName);
            if (rule.kind == WorkspaceRule::Always)
                snapshot.alwaysRules << rule;
            else
                snapshot.requestableRules << rule;
        }
    }

    QStringList rootFiles{QStringLiteral("AGENTS.md"), QStringLiteral(".vorlix/AGENTS.md"),
                          QStringLiteral(".agentrules"), QStringLiteral(".agents/AGENTS.md")};
    AppSettings *settings = PrefRuntime::settings();
    // Without a settings object the extra files are left out, just as when the preference is off.
    if (settings && settings->boolPref(QStringLiteral("import_third_party_configs"))) {
        rootFiles << QStringLiteral("CLAUDE.md") << QStringLiteral(".claude/CLAUDE.md")
                  << QStringLiteral(".github/copilot-instructions.md");
    }
    for (const QString &relative : rootFiles) {
        const QString file = rootDir.filePath(relative);
        // All root files get depth 0 and the workspace root as scope, also those that lie in a
        // subfolder such as .vorlix.
        if (ContextFileGuard::fileInside(file, canonicalRoot))
            appendRepoFile(&snapshot, file, absoluteRoot, 0);
    }

    // Runs even when no root file was found, and also puts the repo rules into their final order.
    discoverNestedAgentsMd(&snapshot, root);
    return snapshot;
}

// Sorts a rule file into one of two kinds. An explicit alwaysApply decides, even when globs are
// present; without it, a file with globs is requestable and one without globs applies always.
WorkspaceRule RulesProvider::parseMdcFile(const QString &path) const
{
    WorkspaceRule rule;
    rule.path = QFileInfo(path).absoluteFilePath();
    const FrontMatterResult parsed = FrontMatter::parse(ContextFileGuard::readAllUtf8(path));
    rule.description = FrontMatter::stringField(parsed.fields, QStringLiteral("description"));
    rule.globs = FrontMatter::stringListField(parsed.fields, QStringLiteral("globs"));
    rule.content = parsed.body.trimmed();
    if (parsed.fields.contains(QStringLiteral("alwaysApply"))) {
        rule.kind = FrontMatter::boolField(parsed.fields, QStringLiteral("alwaysApply"), false)
                        ? WorkspaceRule::Always
                        : WorkspaceRule::Requestable;
    } else {
        rule.kind = rule.globs.isEmpty() ? WorkspaceRule::Always : WorkspaceRule::Requestable;
    }
    // A requestable rule may be shown by its description alone, so it must not stay empty. A body
    // of "# Style", a blank line and "Use tabs." gives "Use tabs."; with headings only, the file
    // name is used.
    if (rule.kind == WorkspaceRule::Requestable && rule.description.isEmpty()) {
        for (const QString &line : rule.content.split(u'\n')) {
            const QString t = line.trimmed();
            if (!t.isEmpty() && !t.startsWith(u'#')) {
                rule.description = t.left(200);
                break;
            }
        }
        if (rule.description.isEmpty())
            rule.description = QFileInfo(path).fileName();
    }
    return rule;
}

// Adds one repo rule unless the file is missing, blank or already in the snapshot. The caller gets
// no sign of which it was.
void RulesProvider::appendRepoFile(RulesSnapshot *snapshot, const QString &path,
                                   const QString &scopeDir, int depth) const
{
    if (!snapshot || !QFileInfo::exists(path))
        return;
    const QString text = ContextFileGuard::readAllUtf8(path).trimmed();
    if (text.isEmpty())
        return;
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    const QString key = pathKey(absolute);
    // The comparison by pathKey ignores case, so a file listed under two spellings is added once.
    for (const WorkspaceRule &existing : std::as_const(snapshot->repoRules)) {
        if (pathKey(existing.path) == key)
            return;
    }
    WorkspaceRule rule;
    rule.kind = WorkspaceRule::Repo;
    rule.path = absolute;
    rule.content = text;
    rule.scopeDir = scopeDir.isEmpty() ? info.absolutePath() : scopeDir;
    rule.depth = depth;
    snapshot->repoRules << rule;
}

void RulesProvider::discoverNestedAgentsMd(RulesSnapshot *snapshot, const QString &root) const
{
    if (!snapshot)
        return;
    Walk walk{this, snapshot, QDir(root).absolutePath(), ContextFileGuard::canonicalFolder(root),
              {}, {}, 0};
    // Taken from the stored rules, so a root file that was blank is not in this set.
    for (const WorkspaceRule &rule : std::as_const(snapshot->repoRules))
        walk.seen.insert(pathKey(rule.path));
    if (!walk.canonicalRoot.isEmpty()) {
        // With the root marked as visited, a link back to it does not start the walk over.
        walk.visited.insert(walk.canonicalRoot);
        walk.run(walk.base, walk.canonicalRoot, 0);
    }
    // Shallow files come first and deeper ones last, with the path deciding between equal depths.
    // This also reorders the root files, so their order in load does not reach the output.
    std::sort(snapshot->repoRules.begin(), snapshot->repoRules.end(),
              [](const WorkspaceRule &a, const WorkspaceRule &b) {
                  if (a.depth != b.depth)
                      return a.depth < b.depth;
                  return a.path < b.path;
              });
}

// An empty list matches nothing, so a rule without globs is not pulled in by open files.
bool RulesProvider::pathMatchesGlobs(const QString &path, const QStringList &globs)
{
    if (globs.isEmpty() || path.isEmpty())
        return false;
    QString normalised = path;
    normalised.replace(u'\\', u'/');
    if (UserPreferences::pathMatchesAllowlist(normalised, globs))
        return true;
    // Second try with the file name alone, so a glob can match "main.cpp" where the full path did
    // not. For a path without a slash lastIndexOf gives -1, and mid(0) keeps all of it.
    return UserPreferences::matchesGlobList(normalised.mid(normalised.lastIndexOf(u'/') + 1),
                                            globs);
}

QString RulesProvider::buildRulesXml(const RulesSnapshot &snapshot,
                                     const QStringList &openFiles) const
{
    if (snapshot.alwaysRules.isEmpty() && snapshot.requestableRules.isEmpty()
        && snapshot.repoRules.isEmpty())
        return QString();

    // Both lists point into `snapshot`, which must stay unchanged while they are in use.
    QList<const WorkspaceRule *> applied;
    QList<const WorkspaceRule *> listed;
    for (const WorkspaceRule &rule : snapshot.requestableRules) {
        // One open file that matches one of the globs is enough to show the rule in full. Without
        // a match it is listed by path and description.
        const bool matches = !rule.globs.isEmpty()
                             && std::any_of(openFiles.begin(), openFiles.end(),
                                            [&](const QString &file) {
                                                return pathMatchesGlobs(file, rule.globs);
                                            });
        (matches ? applied : listed) << &rule;
    }

    QStringList lines;
    lines << QStringLiteral("<rules>")
          << QStringLiteral("This section holds rules, memories and context you may need to "
                            "consider. Each subsection says what it holds and how to consider "
                            "or follow it.")
          << QStringLiteral("AGENTS.md semantics: each AGENTS.md governs the directory tree "
                            "rooted at its folder. For every file you touch, obey the AGENTS.md "
                            "files whose scope includes that path; a more deeply nested one "
                            "wins on conflict. Direct system, harness and user instructions "
                            "override AGENTS.md.");

    // Always rules and glob matches share one block; the reason attribute marks the latter.
    if (!snapshot.alwaysRules.isEmpty() || !applied.isEmpty()) {
        lines << QString()
              << QStringLiteral("<always_applied_workspace_rules description=\"These are "
                                "workspace-level rules that the agent must always follow.\">");
        for (const WorkspaceRule &rule : snapshot.alwaysRules) {
            // The content is a line of its own and does not pass through arg, so a "%1" in a rule
            // stays as written.
            lines << QStringLiteral("<always_applied_workspace_rule name=\"%1\">")
                         .arg(FrontMatter::escapeXml(rule.path))
                  << rule.content << QStringLiteral("</always_applied_workspace_rule>");
        }
        for (const WorkspaceRule *rule : std::as_const(applied)) {
            lines << QStringLiteral("<always_applied_workspace_rule name=\"%1\" "
                                    "reason=\"glob_match_open_files\">")
                         .arg(FrontMatter::escapeXml(rule->path))
                  << rule->content << QStringLiteral("</always_applied_workspace_rule>");
        }
        lines << QStringLiteral("</always_applied_workspace_rules>");
    }

    if (!listed.isEmpty()) {
        lines << QString()
              << QStringLiteral("<agent_requestable_workspace_rules description=\"These are "
                                "workspace-level rules that the agent should follow. Use the "
                                "Read tool with the provided absolute path to fetch full "
                                "contents.\">");
        for (const WorkspaceRule *rule : std::as_const(listed)) {
            lines << QStringLiteral("<agent_requestable_workspace_rule fullPath=\"%1\">%2"
                                    "</agent_requestable_workspace_rule>")
                         .arg(FrontMatter::escapeXml(rule->path),
                              FrontMatter::escapeXml(rule->description));
        }
        lines << QStringLiteral("</agent_requestable_workspace_rules>");
    }

    // Follows the order set by discoverNestedAgentsMd, so the text of a nested file comes after
    // that of the folders above it.
    for (const WorkspaceRule &rule : snapshot.repoRules) {
        const QString scope = rule.scopeDir.isEmpty() ? QFileInfo(rule.path).absolutePath()
                                                      : rule.scopeDir;
        lines << QString()
              << QStringLiteral("<repo_specific_rule description=\"Repository instruction file. "
                                "Scope: directory tree rooted at %1 (depth %2). Nested AGENTS.md "
                                "closer to a file wins for that file.\">")
                     .arg(FrontMatter::escapeXml(scope), QString::number(rule.depth))
              << rule.content << QStringLiteral("</repo_specific_rule>");
    }
    lines << QStringLiteral("</rules>");
    return lines.join(u'\n');
}
