/*
 * Gathers agent skills, folders that each hold a SKILL.md, from project, user and bundled
 * locations, and turns them into a prompt section that fits a token budget. Scanning parses each
 * accepted file into an item, and merging then keeps the first item per path and name, so the
 * order of the scans decides which skill wins. The catalog builder takes such items and shortens
 * or drops them until the rendered text fits. The same scanners and folder roots also serve
 * listing, creating and deleting skills for a management view. Disk contents are read anew on each
 * call, and the one piece of mutable state kept in memory is the bundled-folder override, guarded
 * by a mutex.
 */
#include "agent/SkillsProvider.h"

#include "agent/ContextFileGuard.h"
#include "agent/FrontMatter.h"
#include "core/PrivateFolder.h"
#include "workspace/PathGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Longest description kept at parse time, in UTF-16 units; buildCatalog may cut further.
constexpr int kMaxDescription = 1024;
const QString kSkillFile = QStringLiteral("SKILL.md");

// A function-local static is built on first use and its initialisation is thread-safe, so there is
// no dependence on static initialisation order between source files.
QMutex &overrideMutex()
{
    static QMutex m;
    return m;
}

// Hands out a reference to the shared string, so callers must hold overrideMutex() for as long as
// they use it. Empty means no override is set.
QString &bundledOverride()
{
    static QString root;
    return root;
}

QString homeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

// Sorted by plain code-unit comparison, so the order does not depend on file system or locale.
// That matters because merging keeps the first of two skills with the same name. A missing folder
// gives an empty list.
QStringList subfolderNames(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end());
    return names;
}

// Copies recursively and stops at the first failure, leaving what was already copied in place.
// Files that exist in the target are kept, so a repeated call only fills gaps.
bool copySkillTree(const QString &source, const QString &target)
{
    if (!QFileInfo(source).isDir() || !PrivateFolder::make(target))
        return false;
    const QFileInfoList entries = QDir(source).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString to = QDir(target).filePath(entry.fileName());
        // Links to folders also count as folders here. For files, exists() is false for a dangling
        // link, so isSymLink() is asked too and such a link is left alone.
        if (entry.isDir()) {
            if (!copySkillTree(entry.filePath(), to))
                return false;
        } else if (!QFileInfo::exists(to) && !QFileInfo(to).isSymLink()) {
            if (!QFile::copy(entry.filePath(), to))
                return false;
        }
    }
    return true;
}

// The two sets are carried from one call to the next, so an item added by an earlier call hides
// later ones. A match on either key is enough to drop an item, and both ignore case: a project
// skill "Deploy" hides a user skill "deploy" in another folder.
void mergeInto(SkillsSnapshot *result, const SkillsSnapshot &scanned, QSet<QString> *paths,
               QSet<QString> *names)
{
    for (const SkillItem &item : scanned.items) {
        const QString pathKey = QDir::cleanPath(item.path).toLower();
        const QString nameKey = item.name.toLower();
        if (paths->contains(pathKey) || names->contains(nameKey))
            continue;
        paths->insert(pathKey);
        names->insert(nameKey);
        result->items << item;
    }
}

QString message(const char *text)
{
    return QCoreApplication::translate("SkillsProvider", text);
}

// The starter SKILL.md. The description is one YAML double-quoted value: a backslash and a
// double quote inside it are escaped, which the front-matter reader undoes; line breaks
// would end the value early.
QByteArray starterSkillFile(const QString &name, const QString &description)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    QString oneLine = description;
    oneLine.replace(lineBreaks, QStringLiteral(" "));
    // Backslashes must be doubled before quotes are escaped; the other way round, the backslash
    // added for each quote would itself be doubled. The text a\b "c" becomes a\\b \"c\".
    oneLine.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    oneLine.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    // Both values go in through one arg() call, which substitutes in a single pass, so a literal
    // %1 inside the description is not replaced by the name.
    const QString text = QStringLiteral("---\n"
                                        "name: %1\n"
                                        "description: \"%2\"\n"
                                        "---\n"
                                        "\n"
                                        "# %1\n"
                                        "\n"
                                        "## Instructions\n"
                                        "\n"
                                        "Follow these steps when this skill is relevant.\n"
                                        "\n")
                             .arg(name, oneLine);
    return text.toUtf8();
}

// Works on its own copy of the list, so the caller's items keep their full descriptions. A limit
// of 0 empties them all.
QList<SkillItem> withDescriptionsCut(QList<SkillItem> items, qsizetype limit)
{
    for (SkillItem &item : items) {
        if (item.description.size() > limit)
            item.description.truncate(limit);
    }
    return items;
}

} // namespace

// Precedence is project, then user, then bundled, because mergeInto keeps the first item for a
// name. Items with model invocation disabled are skipped during the scans, before merging, so a
// disabled project skill does not hide a user skill of the same name.
SkillsSnapshot SkillsProvider::load(const QString &workspaceRoot) const
{
    // Has to run before the user folder is scanned, so that freshly copied skills are found in
    // this same call.
    ensureUserBundledSkills();
    SkillsSnapshot result;
    QSet<QString> paths;
    QSet<QString> names;
    if (!workspaceRoot.trimmed().isEmpty()) {
        // A repository's skills may not reach files outside the repository.
        const QString boundary = ContextFileGuard::canonicalFolder(workspaceRoot);
        const QDir root(workspaceRoot);
        SkillsSnapshot project;
        // Skills in this folder are pinned, which keeps buildCatalog from omitting them; those in
        // .agents/skills are not. It is also scanned first, so it wins when both folders define
        // the same name.
        scanSkillsDirWithin(root.filePath(QStringLiteral(".vorlix/skills")), &project, true, true,
                            boundary);
        scanSkillsDirWithin(root.filePath(QStringLiteral(".agents/skills")), &project, false,
                            true, boundary);
        mergeInto(&result, project, &paths, &names);
    }
    const QString home = homeFolder();
    if (!home.isEmpty()) {
        SkillsSnapshot user;
        scanSkillsDir(userSkillsRoot(), &user, false, true);
        scanSkillsDir(QDir(home).filePath(QStringLiteral(".agents/skills")), &user, false, true);
        mergeInto(&result, user, &paths, &names);
    }
    SkillsSnapshot builtIn;
    scanSkillsDir(bundledSkillsRoot(), &builtIn, true, true);
    mergeInto(&result, builtIn, &paths, &names);
    return result;
}

// Uses the scanned folder itself as the boundary, unlike the project scans, which allow anything
// inside the workspace.
void SkillsProvider::scanSkillsDir(const QString &dir, SkillsSnapshot *snapshot, bool pinned,
                                   bool skipModelDisabled) const
{
    if (dir.isEmpty())
        return;
    scanSkillsDirWithin(dir, snapshot, pinned, skipModelDisabled,
                        ContextFileGuard::canonicalFolder(dir));
}

// Appends to the snapshot without looking for duplicates; that is left to the caller. Only direct
// subfolders are considered, and a null snapshot or a missing folder leaves things unchanged.
void SkillsProvider::scanSkillsDirWithin(const QString &dir, SkillsSnapshot *snapshot,
                                         bool pinned, bool skipModelDisabled,
                                         const QString &boundary) const
{
    if (!snapshot || dir.isEmpty() || !QFileInfo(dir).isDir())
        return;
    const QDir root(dir);
    for (const QString &name : subfolderNames(dir)) {
        const QString file = root.filePath(name + u'/' + kSkillFile);
        // The boundary is checked before parsing, so a SKILL.md that fails it is never read here.
        if (!QFileInfo::exists(file) || !ContextFileGuard::fileInside(file, boundary))
            continue;
        SkillItem item = parseSkillFile(file);
        item.pinned = pinned;
        // Listing for management passes false here, so that skills disabled for the model still
        // show up.
        if (skipModelDisabled && item.disableModelInvocation)
            continue;
        snapshot->items << item;
    }
}

// Missing fields do not fail the parse: the name falls back to the name of the containing folder
// and the description stays empty. The pinned flag is set by the scanner, since it depends on the
// location and not on the file.
SkillItem SkillsProvider::parseSkillFile(const QString &path) const
{
    SkillItem item;
    const QFileInfo info(path);
    item.path = info.absoluteFilePath();
    const FrontMatterResult parsed = FrontMatter::parse(ContextFileGuard::readAllUtf8(path));
    item.name = FrontMatter::stringField(parsed.fields, QStringLiteral("name"));
    if (item.name.isEmpty())
        item.name = info.absoluteDir().dirName();
    item.description = FrontMatter::stringField(parsed.fields, QStringLiteral("description"))
                           .left(kMaxDescription);
    item.globs = FrontMatter::stringListField(parsed.fields, QStringLiteral("globs"));
    // Either spelling of the key, with hyphens or underscores, disables the skill when true.
    item.disableModelInvocation
        = FrontMatter::boolField(parsed.fields, QStringLiteral("disable-model-invocation"), false)
          || FrontMatter::boolField(parsed.fields, QStringLiteral("disable_model_invocation"),
                                    false);
    return item;
}

// Path and description come from disk, so both are escaped before they enter the markup. A blank
// description yields an empty element, the form buildCatalog relies on when it cuts descriptions
// to nothing.
QString SkillsProvider::renderSkillItem(const SkillItem &item) const
{
    const QString path = FrontMatter::escapeXml(item.path);
    if (item.description.trimmed().isEmpty())
        return QStringLiteral("<x tag=\"agent_skill\" fullPath=\"%1\"></x>").arg(path);
    return QStringLiteral("<x tag=\"agent_skill\" fullPath=\"%1\">%2</x>")
        .arg(path, FrontMatter::escapeXml(item.description));
}

// The wording around the items is fixed overhead that counts towards the budget in buildCatalog. A
// blank note adds no line.
QString SkillsProvider::renderSection(const QList<SkillItem> &items, const QString &readToolLabel,
                                      const QString &note) const
{
    const QString label = readToolLabel.trimmed();
    QStringList lines;
    lines << QStringLiteral("<agent_skills>")
          << QStringLiteral("When the user asks for a task, check whether one of the available "
                            "skills below can help. Skills give you specialised capabilities "
                            "and domain knowledge. To use a skill, read its file at the given "
                            "absolute path with the %1 tool, then follow the instructions in it.")
                 .arg(label)
          << QString()
          << QStringLiteral("When a skill is relevant, read and follow it immediately as your "
                            "first action. Never just announce or mention a skill without "
                            "reading and following it.")
          << QString() << QStringLiteral("Only use skills listed below.") << QString()
          << QStringLiteral("<section title=\"available_skills\" description=\"Skills the agent "
                            "can use. Use the %1 with the provided absolute path to fetch full "
                            "contents.\">")
                 .arg(label);
    for (const SkillItem &item : items)
        lines << renderSkillItem(item);
    if (!note.trimmed().isEmpty())
        lines << note.trimmed();
    lines << QStringLiteral("</section>") << QStringLiteral("</agent_skills>");
    return lines.join(u'\n');
}

// Tries ever harsher reductions and returns the first that fits: full descriptions, descriptions
// cut to a common length, no descriptions, and finally fewer skills. No items gives an empty
// string rather than an empty section.
QString SkillsProvider::buildCatalog(const QList<SkillItem> &items, int contextTokens,
                                     const QString &readToolLabel) const
{
    if (items.isEmpty())
        return QString();
    // The budget is 2 percent of the context: 200000 tokens give 4000, and an unknown size (zero
    // or negative) also gets 4000. The product is taken in 64 bits because doubling a large int
    // could overflow, and the floor of 1 covers contexts under 50 tokens, where the division
    // yields 0.
    const int budget = contextTokens <= 0 ? 4000 : std::max(1, int(qint64(contextTokens) * 2 / 100));
    // Measures the complete rendered section, including headings and note, so what is tested is
    // exactly what would be returned.
    auto fits = [&](const QList<SkillItem> &list, const QString &note) {
        return estimateTokens(renderSection(list, readToolLabel, note)) <= budget;
    };
    if (fits(items, QString()))
        return renderSection(items, readToolLabel, QString());

    // Binary search for the longest common cut between 24 and 480 that fits; it works because a
    // shorter cut never makes the section longer. The first probe is (24 + 480) / 2 = 252; if that
    // fits the next is 366, otherwise 137.
    int low = 24;
    int high = 480;
    int best = 24;
    while (low <= high) {
        const int mid = (low + high) / 2;
        if (fits(withDescriptionsCut(items, mid), QString())) {
            best = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    // The value 24 is also the starting value of best, so it may not have fitted at all. Hence the
    // result is tested again before it is used.
    const QList<SkillItem> shortened = withDescriptionsCut(items, best);
    if (fits(shortened, QString()))
        return renderSection(shortened, readToolLabel, QString());

    const QList<SkillItem> bare = withDescriptionsCut(items, 0);
    if (fits(bare, QString()))
        return renderSection(bare, readToolLabel, QString());

    // From here on descriptions are already empty, and only the number of skills can shrink.
    // Relative order is kept within both groups.
    QList<SkillItem> pinned;
    QList<SkillItem> others;
    for (const SkillItem &item : bare)
        (item.pinned ? pinned : others) << item;
    int omitted = 0;
    QStringList folders;
    // Reads the captured counter and folder list at the time of the call, so it must be called
    // again after each omission.
    auto noteText = [&] {
        if (omitted == 0)
            return QString();
        return QStringLiteral("Additional skills omitted from this initial list (%1). "
                              "Directories containing omitted skills: %2.")
            .arg(QString::number(omitted), folders.join(QStringLiteral(", ")));
    };
    // Drops unpinned skills from the end, so those listed later go first. The first round never
    // fits, as it holds the same items as the bare list; each later round also pays for the note,
    // which grows as folders are added.
    while (!others.isEmpty()) {
        const QList<SkillItem> candidate = pinned + others;
        const QString note = noteText();
        if (fits(candidate, note))
            return renderSection(candidate, readToolLabel, note);
        // The folder recorded is the skill's own: /s/a/SKILL.md adds /s/a.
        const QString folder = QFileInfo(others.takeLast().path).absolutePath();
        if (!folders.contains(folder))
            folders << folder;
        ++omitted;
    }
    // All unpinned skills are gone by now. Pinned ones are returned even if the section is still
    // over budget.
    return renderSection(pinned, readToolLabel, noteText());
}

// Estimates four UTF-16 units per token, rounded up and at least 1: empty text gives 1, four units
// give 1 and five give 2.
int SkillsProvider::estimateTokens(const QString &text)
{
    return std::max(1, int((text.size() + 3) / 4));
}

// The presence of SKILL.md alone decides: a user copy that has one is left untouched, edits
// included, while a folder without it is filled again on the next load. A failed copy is not
// reported, and load still scans the bundled folder afterwards.
void SkillsProvider::ensureUserBundledSkills()
{
    const QString userRoot = userSkillsRoot();
    const QString builtIn = bundledSkillsRoot();
    if (userRoot.isEmpty() || builtIn.isEmpty() || !QFileInfo(builtIn).isDir())
        return;
    for (const QString &name : subfolderNames(builtIn)) {
        const QString target = QDir(userRoot).filePath(name);
        if (!QFileInfo::exists(QDir(target).filePath(kSkillFile)))
            copySkillTree(QDir(builtIn).filePath(name), target);
    }
}

QString SkillsProvider::userSkillsRoot()
{
    const QString home = homeFolder();
    return home.isEmpty() ? QString() : QDir(home).filePath(QStringLiteral(".vorlix/skills"));
}

QString SkillsProvider::bundledSkillsRoot()
{
    {
        // The inner block releases the lock before the application object is consulted. The return
        // value is a copy made while the lock is still held.
        QMutexLocker lock(&overrideMutex());
        if (!bundledOverride().isEmpty())
            return bundledOverride();
    }
    // The executable's folder is known only once the application object exists.
    if (!QCoreApplication::instance())
        return QString();
    return QDir::fromNativeSeparators(QCoreApplication::applicationDirPath()
                                      + QStringLiteral("/skills"));
}

// An empty root removes the override and brings back the folder next to the executable.
void SkillsProvider::setBundledSkillsRootForTests(const QString &root)
{
    QMutexLocker lock(&overrideMutex());
    bundledOverride() = root;
}

// Accepts absolute paths under the user and bundled roots only. Workspace folders are not among
// the roots, so a project skill gets false unless it really lies under one of them.
bool SkillsProvider::isTrustedSkillPath(const QString &path)
{
    if (path.isEmpty() || QFileInfo(path).isRelative())
        return false;
    const QString home = homeFolder();
    QStringList roots{userSkillsRoot(), bundledSkillsRoot()};
    if (!home.isEmpty())
        roots << QDir(home).filePath(QStringLiteral(".agents/skills"));
    for (const QString &root : std::as_const(roots)) {
        const QString canonicalRoot = ContextFileGuard::canonicalFolder(root);
        if (!ContextFileGuard::fileInside(path, canonicalRoot))
            continue;
        // Exactly <root>/<one folder>/SKILL.md, judged where the file really is.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        // The relative path must have exactly two parts: a/SKILL.md passes, while a/b/SKILL.md has
        // three and a SKILL.md directly in the root has one. Since the resolved path is split, a
        // link is judged by its target's location and name.
        const QStringList parts = QDir(canonicalRoot).relativeFilePath(canonical).split(u'/');
        if (parts.size() == 2 && parts.at(1) == kSkillFile && QFileInfo(canonical).isFile())
            return true;
    }
    return false;
}

QString SkillsProvider::projectSkillsRoot(const QString &workspaceRoot)
{
    if (workspaceRoot.trimmed().isEmpty())
        return QString();
    return QDir(workspaceRoot).filePath(QStringLiteral(".vorlix/skills"));
}

// Follows the same order of locations as load, but keeps skills disabled for the model and copies
// nothing to the user folder. A disabled project skill therefore does hide a user skill of the
// same name here.
QList<SkillsProvider::ManagedSkill> SkillsProvider::listManagedSkills(const QString &workspaceRoot)
{
    const SkillsProvider provider;
    QList<ManagedSkill> result;
    QSet<QString> names;
    // The names set spans all calls, so the order of the add calls below sets the precedence.
    auto add = [&](const SkillsSnapshot &scanned, SkillOrigin origin) {
        for (const SkillItem &item : scanned.items) {
            const QString key = item.name.toLower();
            if (item.name.isEmpty() || names.contains(key))
                continue;
            names.insert(key);
            // The last value is false only for built-in skills, matching deleteManagedSkill, which
            // refuses them.
            result << ManagedSkill{item, origin, origin != SkillOrigin::BuiltIn};
        }
    };
    if (!workspaceRoot.trimmed().isEmpty()) {
        // As the prompt's load: a repository's skills may not reach files outside it.
        const QString boundary = ContextFileGuard::canonicalFolder(workspaceRoot);
        SkillsSnapshot vorlix;
        provider.scanSkillsDirWithin(projectSkillsRoot(workspaceRoot), &vorlix, true, false,
                                     boundary);
        add(vorlix, SkillOrigin::Project);
        SkillsSnapshot agents;
        provider.scanSkillsDirWithin(QDir(workspaceRoot).filePath(QStringLiteral(".agents/skills")),
                                     &agents, false, false, boundary);
        add(agents, SkillOrigin::Project);
    }
    const QString userRoot = userSkillsRoot();
    if (!userRoot.isEmpty()) {
        SkillsSnapshot user;
        provider.scanSkillsDir(userRoot, &user, false, false);
        add(user, SkillOrigin::User);
    }
    const QString home = homeFolder();
    if (!home.isEmpty()) {
        SkillsSnapshot agents;
        provider.scanSkillsDir(QDir(home).filePath(QStringLiteral(".agents/skills")), &agents,
                               false, false);
        add(agents, SkillOrigin::User);
    }
    SkillsSnapshot builtIn;
    provider.scanSkillsDir(bundledSkillsRoot(), &builtIn, true, false);
    add(builtIn, SkillOrigin::BuiltIn);
    return result;
}

// Reduces a name to a-z, 0-9 and single hyphens, so it can serve as one folder name with no
// separators or dots. "My  Skill!" becomes "my-skill-" and then "my-skill". The result is empty
// when nothing usable remains, and callers must check for that.
QString SkillsProvider::sanitizeSkillName(const QString &name)
{
    const QString lower = name.trimmed().toLower();
    QString out;
    out.reserve(lower.size());
    for (const QChar c : lower) {
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        // Any other character, a typed hyphen included, turns into a hyphen unless one was just
        // written, so runs collapse into one.
        if (keep)
            out += c;
        else if (!out.endsWith(u'-'))
            out += u'-';
    }
    while (out.startsWith(u'-'))
        out.remove(0, 1);
    while (out.endsWith(u'-'))
        out.chop(1);
    // Cutting at 64 can expose a hyphen at the end again, so the trimming is repeated.
    if (out.size() > 64) {
        out.truncate(64);
        while (out.endsWith(u'-'))
            out.chop(1);
    }
    return out;
}

// All input checks come before the disk is touched, and each refusal returns through fail with a
// translated message. Only the last lines set ok and path.
SkillCreateResult SkillsProvider::createUserSkill(const SkillCreateRequest &request,
                                                  const QString &workspaceRoot)
{
    SkillCreateResult result;
    auto fail = [&](const char *text) {
        result.error = message(text);
        return result;
    };
    const QString name = sanitizeSkillName(request.name);
    if (name.isEmpty())
        return fail("Skill name must use lowercase letters, numbers, or hyphens.");
    const QString description = request.description.trimmed();
    if (description.isEmpty())
        return fail("Description is required so the agent knows when to use the skill.");
    if (request.project && workspaceRoot.trimmed().isEmpty())
        return fail("Open a folder to create a project skill.");
    const QString root = request.project ? projectSkillsRoot(workspaceRoot) : userSkillsRoot();
    if (root.isEmpty())
        return fail("Could not resolve the skills folder.");
    const QString folder = QDir(root).filePath(name);
    const QString file = QDir(folder).filePath(kSkillFile);
    const QFileInfo existing(file);
    // exists() follows links and is false for a dangling one, so the link itself is checked as
    // well.
    if (existing.exists() || existing.isSymLink())
        return fail("A skill with that name already exists.");
    if (request.project) {
        // A link in the repository must not lead the new folder out of the workspace.
        const QString boundary = ContextFileGuard::canonicalFolder(workspaceRoot);
        // Has to come before the folder is made, so that a refusal leaves nothing behind outside
        // the workspace.
        if (!PathGuard::pathInsideRoot(PathGuard::resolveExistingCanonical(folder), boundary))
            return fail("Could not create the skill folder.");
    }
    if (!PrivateFolder::make(folder) || !QFileInfo(folder).isDir())
        return fail("Could not create the skill folder.");
    QFile out(file);
    // NewOnly: a SKILL.md that appeared since the check above is never replaced.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // Looks again to tell a file that appeared in the meantime from a plain write failure,
        // since open() fails in both cases.
        const QFileInfo now(file);
        if (now.exists() || now.isSymLink())
            return fail("A skill with that name already exists.");
        return fail("Could not write SKILL.md.");
    }
    const QByteArray content = starterSkillFile(name, description);
    const bool written = out.write(content) == content.size();
    out.close();
    // write() may only fill the buffer, and close() flushes it, so the error state is read after
    // closing. The size comparison catches a short write.
    if (!written || out.error() != QFileDevice::NoError) {
        // Only the file this call created goes; the folder stays.
        QFile::remove(file);
        return fail("Could not write SKILL.md.");
    }
    result.ok = true;
    result.path = QFileInfo(file).absoluteFilePath();
    return result;
}

// Deletes the whole skill folder, not just SKILL.md, and only if that folder sits directly in one
// of the known skill roots. The error pointer may be null.
bool SkillsProvider::deleteManagedSkill(const QString &skillFilePath, QString *error,
                                        const QString &workspaceRoot)
{
    auto fail = [&](const char *text) {
        if (error)
            *error = message(text);
        return false;
    };
    if (skillFilePath.trimmed().isEmpty())
        return fail("That path is not a managed skill.");
    // Made absolute and cleaned first, so that "." and ".." parts are gone before the folder and
    // its parent are taken from the path.
    const QString file = QDir::cleanPath(QFileInfo(skillFilePath).absoluteFilePath());
    const QFileInfo fileInfo(file);
    if (!fileInfo.exists() || fileInfo.fileName() != kSkillFile)
        return fail("That path is not a managed skill.");
    // The folder as named, not resolved through links: a linked skill folder goes as a link.
    const QString folder = fileInfo.absolutePath();
    // The parent is resolved through links because the roots it is compared with are canonical
    // too. For <root>/foo/SKILL.md it is <root>; a skill nested one level deeper has a different
    // parent and is refused.
    const QString parent = QFileInfo(QFileInfo(folder).absolutePath()).canonicalFilePath();
    auto isRoot = [&](const QString &root) {
        if (root.isEmpty())
            return false;
        const QString canonical = ContextFileGuard::canonicalFolder(root);
        return !canonical.isEmpty() && canonical == parent;
    };
    if (parent.isEmpty())
        return fail("That path is not a managed skill.");
    const QString builtIn = ContextFileGuard::canonicalFolder(bundledSkillsRoot());
    // Tested before the managed roots, so built-in skills stay refused even if the bundled folder
    // coincides with one of them. The added slash keeps a sibling such as /app/skills-extra from
    // matching /app/skills.
    if (!builtIn.isEmpty() && (parent == builtIn || parent.startsWith(builtIn + u'/')))
        return fail("Built-in skills cannot be deleted.");
    const QString home = homeFolder();
    bool managed = isRoot(userSkillsRoot())
                   || (!home.isEmpty() && isRoot(QDir(home).filePath(QStringLiteral(".agents/skills"))));
    if (!managed && !workspaceRoot.trimmed().isEmpty()) {
        managed = isRoot(projectSkillsRoot(workspaceRoot))
                  || isRoot(QDir(workspaceRoot).filePath(QStringLiteral(".agents/skills")));
    }
    if (!managed)
        return fail("That path is not a managed skill.");
    const QFileInfo folderInfo(folder);
    // For a link, only the link is removed and its target stays; removeRecursively would go
    // through it and empty the target folder.
    const bool removed = folderInfo.isSymLink() ? QFile::remove(folder)
                                                : QDir(folder).removeRecursively();
    if (!removed)
        return fail("Could not delete the skill folder.");
    return true;
}
