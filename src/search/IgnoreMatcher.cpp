/*
 * Turns ignore patterns into an ordered list of regular expressions and tests workspace-relative
 * paths against it. The loaders append the built-in patterns first, then the caller's, then the
 * lines of ignore files, each line passing through compile() and globToRegex(). A query walks the
 * whole list and lets each matching rule overwrite the verdict, so the order of appending is the
 * order of precedence.
 */
#include "search/IgnoreMatcher.h"

#include "workspace/IFileBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Later files of one folder win over earlier ones.
const QStringList &ignoreFileNames()
{
    static const QStringList names = {
        QStringLiteral(".gitignore"),
        QStringLiteral(".agentignore"),
        QStringLiteral(".agentindexingignore"),
        QStringLiteral(".vorlixignore"),
    };
    return names;
}

// The only files read from folders above the root.
const QStringList &parentIgnoreFileNames()
{
    static const QStringList names = {
        QStringLiteral(".agentignore"),
        QStringLiteral(".vorlixignore"),
    };
    return names;
}

// The empty base makes the rules count as written at the root, whichever folder the file lies in.
void addLocalFile(IgnoreMatcher &matcher, const QString &path, bool skipSymlinks)
{
    if (skipSymlinks && QFileInfo(path).isSymLink())
        return;
    matcher.addFile(path, QString());
}

// Defaults go in first so that later rules can undo them: after "build/", an extra "!build/" makes
// build/a.txt visible again.
IgnoreMatcher withDefaults(const QStringList &extraPatterns)
{
    IgnoreMatcher matcher;
    matcher.addPatterns(IgnoreMatcher::defaultPatterns());
    matcher.addPatterns(extraPatterns);
    return matcher;
}

} // namespace

QStringList IgnoreMatcher::defaultPatterns()
{
    // A trailing "/" limits a pattern to folders and does not count as a slash that anchors it. So
    // "build/" applies at every depth, while ".vorlix/index/" has an inner slash and applies only
    // at the root.
    static const QStringList patterns = {
        // Tool and cache folders.
        ".git/", ".svn/", ".hg/", ".bzr/", ".vorlix/index/", ".vorlix/debug/",
        ".vorlix/tool-output/", ".vorlix/generated/",
        "node_modules/", ".yarn/", ".yarn-cache/", ".pnp.js", ".pnp/", "dist/", "build/", "out/",
        "target/", "CMakeFiles/",
        "__pycache__/", ".pytest_cache/", ".mypy_cache/", ".tox/", ".venv/", "venv/",
        ".migrate_venv/", "site-packages/", ".egg-info/", ".dart_tool/", ".pub-cache/",
        ".next/", ".nuxt/", ".cache/", ".sass-cache/", ".parcel-cache/", ".cache-loader/",
        ".eslintcache/", ".gradle/", ".idea/", ".vs/", ".DS_Store/", ".ipynb_checkpoints/",
        ".history/",
        // Lock files, bundles and environment files.
        "package-lock.json", "yarn.lock", "pnpm-lock.yaml", "composer.lock", "Gemfile.lock",
        "bun.lock", "bun.lockb", "*.lock", "*.min.js", ".env", ".env.*",
        // Build products.
        "*.pyc", "*.o", "*.obj", "*.exe", "*.dll", "*.so", "*.dylib", "*.bin", "*.pdb", "*.bak",
        "*.tmp",
        // Media, archives and fonts.
        "*.svg", "*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp", "*.mp3", "*.mp4", "*.zip",
        "*.tar", "*.gz", "*.7z", "*.rar", "*.pdf", "*.woff", "*.woff2", "*.ttf", "*.otf",
    };
    return patterns;
}

QString IgnoreMatcher::posixPath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    qsizetype start = 0;
    // Several leading slashes go at once, so "\\src\a.cpp" and "/src/a.cpp" both become
    // "src/a.cpp", the form the anchored expressions expect.
    while (start < p.size() && p.at(start) == QLatin1Char('/'))
        ++start;
    p.remove(0, start);
    if (p == QLatin1String("."))
        return QString();
    return p;
}

QString IgnoreMatcher::globToRegex(const QString &glob)
{
    QString g = glob;
    QString re = QStringLiteral("^");
    if (g.startsWith(QLatin1Char('/')))
        g.remove(0, 1);
    else if (!g.contains(QLatin1Char('/')))
        re += QStringLiteral("(?:.*/)?");

    qsizetype i = 0;
    while (i < g.size()) {
        const QChar c = g.at(i);
        if (c == QLatin1Char('*') && g.mid(i, 3) == QLatin1String("**/")) {
            re += QStringLiteral("(?:.*/)?");
            i += 3;
        } else if (c == QLatin1Char('*') && g.mid(i, 2) == QLatin1String("**")) {
            re += QStringLiteral(".*");
            i += 2;
        } else if (c == QLatin1Char('*')) {
            re += QStringLiteral("[^/]*");
            ++i;
        } else if (c == QLatin1Char('?')) {
            re += QStringLiteral("[^/]");
            ++i;
        } else if (c == QLatin1Char('.')) {
            re += QStringLiteral("\\.");
            ++i;
        } else {
            re += QRegularExpression::escape(QString(c));
            ++i;
        }
    }
    // The optional tail makes a pattern that matches a folder also match everything below it.
    return re + QStringLiteral("(?:/.*)?$");
}

// Blank lines and comments come back with `valid` still false, which addRule() drops. The "!" and
// the trailing "/" are taken off before globToRegex() sees the text; left on, they would be
// matched as literal characters.
IgnoreMatcher::Rule IgnoreMatcher::compile(const QString &line, const QString &base)
{
    Rule rule;
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return rule;
    rule.pattern = trimmed;

    QString body = trimmed;
    if (body.startsWith(QLatin1Char('!'))) {
        rule.negate = true;
        body.remove(0, 1);
    }
    if (body.endsWith(QLatin1Char('/'))) {
        rule.dirOnly = true;
        body.chop(1);
    }
    if (!base.isEmpty()) {
        if (body.startsWith(QLatin1Char('/')))
            body = base + body;
        else if (!body.contains(QLatin1Char('/')))
            body = base + QStringLiteral("/**/") + body;
        else
            body = base + QLatin1Char('/') + body;
    }
    rule.regex = QRegularExpression(globToRegex(body));
    rule.valid = rule.regex.isValid();
    return rule;
}

// The one place that appends to the list, so a pattern whose expression fails to compile is left
// out without stopping the rest.
void IgnoreMatcher::addRule(const Rule &rule)
{
    if (rule.valid)
        m_rules.append(rule);
}

void IgnoreMatcher::addPattern(const QString &pattern)
{
    addRule(compile(pattern, QString()));
}

void IgnoreMatcher::addPatterns(const QStringList &patterns)
{
    for (const QString &pattern : patterns)
        addPattern(pattern);
}

void IgnoreMatcher::addFileText(const QString &text, const QString &base)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        addRule(compile(line, base));
    }
}

// A missing or unreadable file adds no rules and reports nothing, since a folder need not have
// each of the ignore files.
void IgnoreMatcher::addFile(const QString &path, const QString &base)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    addFileText(QString::fromUtf8(file.readAll()), base);
}

// Rules of nested folders win only if they are ingested after those of the folders around them.
void IgnoreMatcher::ingestDirectory(const QString &dir, const QString &base)
{
    if (dir.isEmpty())
        return;
    const QString normalizedBase = posixPath(base);
    const QDir folder(dir);
    for (const QString &name : ignoreFileNames())
        addFile(folder.filePath(name), normalizedBase);
}

void IgnoreMatcher::ingestDirectory(IFileBackend *backend, const QString &dir, const QString &base)
{
    if (!backend || dir.isEmpty())
        return;
    const QString normalizedBase = posixPath(base);
    for (const QString &name : ignoreFileNames()) {
        // A failed read is treated like an absent file, and the remaining names are still tried.
        const FileIoResult read = backend->read(fileBackendJoin(dir, name), 0, kMaxBackendIgnoreBytes);
        if (read.ok && !read.data.isEmpty())
            addFileText(QString::fromUtf8(read.data), normalizedBase);
    }
}

IgnoreMatcher IgnoreMatcher::loadFromWorkspace(const QString &root)
{
    return loadFromWorkspace(root, LoadOptions());
}

IgnoreMatcher IgnoreMatcher::loadFromWorkspace(const QString &root, const LoadOptions &options)
{
    IgnoreMatcher matcher = withDefaults(options.extraPatterns);
    // An empty path would make QDir stand for the current directory, so only the defaults and the
    // extra patterns apply.
    if (root.isEmpty())
        return matcher;

    const QDir rootDir(root);
    for (const QString &name : ignoreFileNames())
        addLocalFile(matcher, rootDir.filePath(name), options.ignoreSymlinkIgnoreFiles);

    if (options.hierarchicalIgnore) {
        // Parent rules apply as if written at the root; farther parents come later and win.
        QDir dir(rootDir.absolutePath());
        while (dir.cdUp()) {
            for (const QString &name : parentIgnoreFileNames())
                addLocalFile(matcher, dir.filePath(name), options.ignoreSymlinkIgnoreFiles);
            const QString absolute = dir.absolutePath();
            // The test comes after the reading, so the top folder's own files still count. The
            // length check covers drive roots such as "D:/", which differ from rootPath() when
            // that is another drive.
            if (absolute == QDir::rootPath() || absolute.size() <= 3)
                break;
        }
    }
    return matcher;
}

// Of the options, only `extraPatterns` has an effect here; neither parent folders nor symbolic
// links are looked at.
IgnoreMatcher IgnoreMatcher::loadFromWorkspace(IFileBackend *backend, const QString &root,
                                               const LoadOptions &options)
{
    IgnoreMatcher matcher = withDefaults(options.extraPatterns);
    if (backend && !root.isEmpty())
        matcher.ingestDirectory(backend, root, QString());
    return matcher;
}

// The root itself, an empty path, is never ignored. The loop over the rules must not stop at the
// first match, because a later negated rule may reverse it.
bool IgnoreMatcher::ignores(const QString &relativePath, bool isDirectory) const
{
    const QString p = posixPath(relativePath);
    if (p.isEmpty())
        return false;

    bool ignored = false;
    for (const Rule &rule : m_rules) {
        if (!rule.valid)
            continue;
        if (!rule.dirOnly || isDirectory) {
            if (rule.regex.match(p).hasMatch())
                ignored = !rule.negate;
            continue;
        }
        // A folder-only rule reaches a file through the folders that hold it.
        qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
        // Tries the nearest folder first: for a/b/c.txt that is "a/b", then "a". A file named
        // "build" at the root has no parent to test, so the rule "build/" leaves it alone. One
        // match is enough, as further ones would give the same verdict.
        while (slash > 0) {
            if (rule.regex.match(QStringView(p).left(slash)).hasMatch()) {
                ignored = !rule.negate;
                break;
            }
            slash = p.lastIndexOf(QLatin1Char('/'), slash - 1);
        }
    }
    return ignored;
}

bool IgnoreMatcher::ignoresDirectory(const QString &relativePath) const
{
    return ignores(relativePath, true);
}
