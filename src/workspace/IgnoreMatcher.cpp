/*
 * Compiles ignore lines into one numbered rule list and decides from it whether a path is ignored.
 * Pattern lists, local files and backend reads all end in compile and then addRule, which appends
 * the rule and files its index under one of three lookups. A query cuts the path into levels, one
 * per name, notes the highest matching rule index at each level, and then judges the levels from
 * the top folder down. The index is the precedence, so the order of loading decides the outcome:
 * the rules of a nested folder have to be added after those of its parents to override them.
 */
#include "workspace/IgnoreMatcher.h"

#include "workspace/IFileBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

// Later files of one folder win over earlier ones.
const QStringList &IgnoreMatcher::ignoreFileNames()
{
    static const QStringList names = {
        QStringLiteral(".gitignore"),
        QStringLiteral(".agentignore"),
        QStringLiteral(".agentindexingignore"),
        QStringLiteral(".vorlixignore"),
    };
    return names;
}

namespace {

// The only files read from folders above the root.
const QStringList &parentIgnoreFileNames()
{
    static const QStringList names = {
        QStringLiteral(".agentignore"),
        QStringLiteral(".vorlixignore"),
    };
    return names;
}

// The empty base makes the rules count from the root even when the file lies in a folder above it.
// A missing file adds nothing, because addFile returns quietly.
void addLocalFile(IgnoreMatcher &matcher, const QString &path, bool skipSymlinks)
{
    if (skipSymlinks && QFileInfo(path).isSymLink())
        return;
    matcher.addFile(path, QString());
}

// Built-in patterns take the lowest indexes and the caller's come next, so a caller pattern such
// as "!dist/" undoes the built-in "dist/", and rules loaded later can override both.
IgnoreMatcher withDefaults(const QStringList &extraPatterns)
{
    IgnoreMatcher matcher;
    matcher.addPatterns(IgnoreMatcher::defaultPatterns());
    matcher.addPatterns(extraPatterns);
    return matcher;
}

// The repository's own exclude list, as git and rg read it: rules for the whole tree that
// any ".gitignore" may override, so they come before the root's ignore files.
const QString &repositoryExcludeFile()
{
    static const QString path = QStringLiteral(".git/info/exclude");
    return path;
}

} // namespace

// These strings go through compile like lines of a file, so a trailing "/" limits a pattern to
// folders: "build/" leaves a plain file named build alone.
QStringList IgnoreMatcher::defaultPatterns()
{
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

// A run of leading slashes goes as a whole, but "." counts only when it is the entire path:
// "//a\b" becomes "a/b", while "./a" stays as it is.
QString IgnoreMatcher::posixPath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    qsizetype start = 0;
    while (start < p.size() && p.at(start) == QLatin1Char('/'))
        ++start;
    p.remove(0, start);
    if (p == QLatin1String("."))
        return QString();
    return p;
}

namespace {

// Trailing blanks go, unless a backslash keeps the one it precedes; tabs stay.
void trimTrailingBlanks(QByteArray &line)
{
    // lastBlank holds the start of the current run of spaces, or -1 when the last thing seen was
    // not a blank. For "foo\" followed by two spaces, the first space is skipped as escaped, the
    // second sets lastBlank to 5, and the cut leaves "foo\" with one space.
    qsizetype keep = line.size();
    qsizetype lastBlank = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == ' ') {
            if (lastBlank < 0)
                lastBlank = i;
        } else if (c == '\\') {
            // Steps over the escaped byte so that an escaped space never starts a run. A backslash
            // at the very end has nothing after it, and no blank run is open there to trim.
            if (++i >= line.size())
                return;
            lastBlank = -1;
        } else {
            lastBlank = -1;
        }
    }
    if (lastBlank >= 0)
        keep = lastBlank;
    line.truncate(keep);
}

} // namespace

// Turns a line into a rule; blank lines, comments and lines with nothing left to match come back
// with valid still false, which addRule drops. "!/src/gen/" in folder "lib" gives negate, dirOnly,
// anchored, the glob "src/gen", base "lib" and baseDepth 1.
IgnoreMatcher::Rule IgnoreMatcher::compile(const QString &line, const QString &base)
{
    Rule rule;
    QByteArray text = line.toUtf8();
    // Only a "#" in the first column makes a comment. A line starting with "\#" passes on to the
    // glob, where the backslash makes the "#" literal.
    if (text.isEmpty() || text.startsWith('#'))
        return rule;
    trimTrailingBlanks(text);
    if (text.isEmpty())
        return rule;
    rule.pattern = QString::fromUtf8(text);

    qsizetype from = 0;
    if (text.startsWith('!')) {
        rule.negate = true;
        from = 1;
    }
    QByteArray body = text.mid(from);
    // The trailing "/" has to go before the test for anchoring, or "build/" would count as holding
    // a slash and match only directly below its base instead of at each depth.
    if (body.endsWith('/')) {
        rule.dirOnly = true;
        body.chop(1);
    }
    // A leading "/" anchors the rule and is then removed, since the paths tested against the glob
    // do not start with one: "/build" becomes the anchored glob "build".
    rule.anchored = body.contains('/');
    if (rule.anchored && body.startsWith('/'))
        body.remove(0, 1);
    // Reached by lines such as "!" or "/", which leave no glob.
    if (body.isEmpty())
        return rule;

    QByteArray folder = posixPath(base).toUtf8();
    while (folder.endsWith('/'))
        folder.chop(1);
    rule.base = folder;
    // Counts names, not slashes: "a/b" has depth 2 and the root 0. The query uses it as the first
    // level the rule may judge.
    rule.baseDepth = folder.isEmpty() ? 0 : int(folder.count('/')) + 1;
    rule.glob = IgnoreGlob(body);
    rule.valid = rule.glob.isValid();
    return rule;
}

namespace {

quint64 lengthBit(qsizetype size)
{
    // Lengths of 63 and more share the top bit, which also keeps the shift below the 64-bit width,
    // where it would be undefined.
    return quint64(1) << std::min<qsizetype>(size, 63);
}

bool mayHold(const std::array<quint64, 256> &lengths, const char *text, qsizetype size)
{
    // A quick refusal that may let a wrong name through but never turns away a stored one. The
    // size test comes first because an empty name has no first byte to read.
    return size > 0 && (lengths[uchar(text[0])] & lengthBit(size));
}

} // namespace

// Stores a valid rule and files its index in exactly one of m_byName, m_bySuffixTail and
// m_inOrder. A rule missing from all three would never be tried, and the index must stay equal to
// its position in m_rules.
void IgnoreMatcher::addRule(const Rule &rule)
{
    if (!rule.valid)
        return;
    const int index = int(m_rules.size());
    m_rules.append(rule);
    // Rules with a base are left to m_inOrder, because the two hash lookups see a bare name and
    // cannot check which folder it lies in.
    const bool anyDepth = !rule.anchored && rule.base.isEmpty();
    const QByteArray &literal = rule.glob.literal();
    if (anyDepth && rule.glob.isLiteral()) {
        NameRules &found = m_byName[literal];
        // Indexes only grow, so plain assignment keeps the highest one. With "build" at 3 and
        // "build/" at 7, any is 7 and notDir stays 3, which is the answer for a file named build.
        found.any = index;
        if (!rule.dirOnly)
            found.notDir = index;
        if (!literal.isEmpty())
            m_nameLengths[uchar(literal.at(0))] |= lengthBit(literal.size());
        return;
    }
    const qsizetype dot = literal.lastIndexOf('.');
    // "*.min.js" has the literal ".min.js" and is filed under "js". A literal without a dot, or
    // one ending in a dot, has no tail to look up and falls through to m_inOrder.
    if (anyDepth && rule.glob.isSuffix() && dot >= 0 && dot + 1 < literal.size()) {
        const QByteArray tail = literal.mid(dot + 1);
        m_bySuffixTail[tail].append(index);
        m_tailLengths[uchar(tail.at(0))] |= lengthBit(tail.size());
        return;
    }
    m_inOrder.append(index);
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
    QStringView body(text);
    // A byte order mark left in place would become part of the first pattern and stop it from
    // matching.
    if (body.startsWith(QChar(0xfeff)))
        body = body.mid(1);
    const QList<QStringView> lines = body.split(QLatin1Char('\n'));
    for (QStringView line : lines) {
        // Text that did not come through addFile may still have CRLF line ends; a kept "\r" would
        // count as a byte of the pattern.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        addRule(compile(line.toString(), base));
    }
}

void IgnoreMatcher::addFile(const QString &path, const QString &base)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    addFileText(QString::fromUtf8(file.readAll()), base);
}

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
        const FileIoResult read = backend->read(fileBackendJoin(dir, name), 0, kMaxBackendIgnoreBytes);
        // A failed read is treated like an absent file: it adds no rules and the remaining names
        // are still tried.
        if (read.ok && !read.data.isEmpty())
            addFileText(QString::fromUtf8(read.data), normalizedBase);
    }
}

void IgnoreMatcher::ingestDirectory(IFileBackend *backend, const QString &dir, const QString &base,
                                    const QList<FileListEntry> &completeListing)
{
    if (completeListing.isEmpty()) {
        ingestDirectory(backend, dir, base);
        return;
    }
    if (!backend || dir.isEmpty())
        return;
    // Ignore file names start with a dot; most listings hold none of them.
    bool any = false;
    for (const FileListEntry &e : completeListing) {
        // The test of the first character is cheap and spares the name comparison for most
        // entries.
        if (e.name.startsWith(QLatin1Char('.')) && ignoreFileNames().contains(e.name)) {
            any = true;
            break;
        }
    }
    if (!any)
        return;
    const QString normalizedBase = posixPath(base);
    // Walks the fixed name list rather than the listing, so the files keep their order of
    // precedence however the listing is sorted.
    for (const QString &name : ignoreFileNames()) {
        const bool listed = std::any_of(completeListing.cbegin(), completeListing.cend(),
                                        [&](const FileListEntry &e) { return e.name == name; });
        if (!listed)
            continue;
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
    // The defaults are loaded before the root is checked, so an empty root still yields a usable
    // matcher with built-in and caller patterns.
    IgnoreMatcher matcher = withDefaults(options.extraPatterns);
    if (root.isEmpty())
        return matcher;

    const QDir rootDir(root);
    addLocalFile(matcher, rootDir.filePath(repositoryExcludeFile()), options.ignoreSymlinkIgnoreFiles);
    for (const QString &name : ignoreFileNames())
        addLocalFile(matcher, rootDir.filePath(name), options.ignoreSymlinkIgnoreFiles);

    if (options.hierarchicalIgnore) {
        // Parent rules apply as if written at the root; farther parents come later and win.
        QDir dir(rootDir.absolutePath());
        // cdUp moves first, so the root's own files are not read a second time.
        while (dir.cdUp()) {
            for (const QString &name : parentIgnoreFileNames())
                addLocalFile(matcher, dir.filePath(name), options.ignoreSymlinkIgnoreFiles);
            const QString absolute = dir.absolutePath();
            // A drive root such as "C:/" has three characters. The check follows the reading, so
            // the folder that ends the climb still contributes its files.
            if (absolute == QDir::rootPath() || absolute.size() <= 3)
                break;
        }
    }
    return matcher;
}

IgnoreMatcher IgnoreMatcher::loadFromWorkspace(IFileBackend *backend, const QString &root,
                                               const LoadOptions &options)
{
    IgnoreMatcher matcher = withDefaults(options.extraPatterns);
    if (!backend || root.isEmpty())
        return matcher;
    const FileIoResult exclude
        = backend->read(fileBackendJoin(root, repositoryExcludeFile()), 0, kMaxBackendIgnoreBytes);
    if (exclude.ok && !exclude.data.isEmpty())
        matcher.addFileText(QString::fromUtf8(exclude.data), QString());
    matcher.ingestDirectory(backend, root, QString());
    return matcher;
}

bool IgnoreMatcher::ignores(const QString &relativePath, bool isDirectory) const
{
    return ignores(relativePath, isDirectory, nullptr);
}

// Each folder on the way is judged as a folder and the path itself last; a folder that ends
// up ignored keeps everything below it ignored, as nothing there is ever looked at.
bool IgnoreMatcher::ignores(const QString &relativePath, bool isDirectory, qint64 *steps) const
{
    if (m_rules.isEmpty())
        return false;
    // Most paths are already in the form posixPath gives: no copy is made for those.
    QString rewritten;
    // p is only a view. The rewritten string is declared outside the block below so that it
    // outlives the view pointing into it.
    QStringView p(relativePath);
    if (p.contains(QLatin1Char('\\')) || p.startsWith(QLatin1Char('/')) || p == QLatin1String(".")) {
        rewritten = posixPath(relativePath);
        p = rewritten;
    }
    // The caller's isDirectory decides whether the path is a folder, not a trailing slash. A path
    // that is empty after this means the root itself, which is not ignored.
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p.isEmpty())
        return false;
    // The UTF-8 bytes; an ASCII path (most are) is narrowed on the stack, with no allocation.
    QVarLengthArray<char, 256> utf8;
    // Each ASCII unit is below 128 and equals its single UTF-8 byte, so the narrowing loses
    // nothing.
    if (QtPrivate::isAscii(p)) {
        utf8.resize(p.size());
        const char16_t *units = p.utf16();
        for (qsizetype i = 0; i < p.size(); ++i)
            utf8[i] = char(units[i]);
    } else {
        const QByteArray encoded = p.toUtf8();
        utf8.append(encoded.constData(), encoded.size());
    }
    const char *bytes = utf8.constData();
    const qsizetype length = utf8.size();

    QVarLengthArray<qsizetype, 16> starts;
    QVarLengthArray<qsizetype, 16> ends;
    qsizetype from = 0;
    // Records where each name begins and ends, as offsets into the whole path: "src/a/b.txt" gives
    // starts 0, 4, 6 and ends 3, 5, 11. The last name has no slash after it and ends at the path's
    // length.
    while (true) {
        const void *found = std::memchr(bytes + from, '/', size_t(length - from));
        const qsizetype slash = found ? static_cast<const char *>(found) - bytes : -1;
        starts.append(from);
        ends.append(slash < 0 ? length : slash);
        if (slash < 0)
            break;
        from = slash + 1;
    }
    const int levels = int(ends.size());
    // The highest index of a rule that matches each level; -1 for none.
    QVarLengthArray<int, 16> best(levels);
    std::fill(best.begin(), best.end(), -1);
    // Scratch space shared by the anchored rules below; none of them covers more than all levels,
    // so this size is enough.
    QVarLengthArray<qsizetype, 16> relativeEnds(levels);
    QVarLengthArray<bool, 16> hits(levels);

    if (!m_byName.isEmpty() || !m_bySuffixTail.isEmpty()) {
        for (int level = 0; level < levels; ++level) {
            // Rules only for folders pass over the last name of a file.
            const bool fileName = level == levels - 1 && !isDirectory;
            const char *name = bytes + starts[level];
            const qsizetype size = ends[level] - starts[level];
            if (steps)
                *steps += 1;
            if (mayHold(m_nameLengths, name, size)) {
                // fromRawData wraps the name without copying, so the key is valid only while the
                // path's buffer lives; it serves just this lookup.
                const auto found = m_byName.constFind(QByteArray::fromRawData(name, size));
                if (found != m_byName.constEnd())
                    best[level] = std::max(best[level], fileName ? found->notDir : found->any);
            }
            if (m_bySuffixTail.isEmpty())
                continue;
            // For "app.min.js" the tail is "js", so "*.js" and "*.min.js" are both candidates and
            // the full glob match below settles each. A name ending in a dot has an empty tail,
            // which mayHold refuses.
            const char *dot = static_cast<const char *>(memrchr(name, '.', size_t(size)));
            if (!dot || !mayHold(m_tailLengths, dot + 1, size - (dot + 1 - name)))
                continue;
            const auto candidates = m_bySuffixTail.constFind(
                QByteArray::fromRawData(dot + 1, size - (dot + 1 - name)));
            if (candidates == m_bySuffixTail.constEnd())
                continue;
            for (const int index : *candidates) {
                const Rule &rule = m_rules.at(index);
                // A rule with a lower index than the one already found cannot change the result,
                // so the glob match is skipped.
                if ((!fileName || !rule.dirOnly) && index > best[level]
                    && rule.glob.matches(name, size, steps))
                    best[level] = index;
            }
        }
    }

    for (const int index : m_inOrder) {
        const Rule &rule = m_rules.at(index);
        // When the path is a file, a rule for folders may judge its parent folders but not the
        // last name.
        const int end = rule.dirOnly && !isDirectory ? levels - 1 : levels;
        // Levels that belong to the base itself are left out: a rule from "lib" can match "lib/x"
        // but not "lib".
        const int begin = rule.baseDepth;
        if (begin >= end)
            continue;
        qsizetype offset = 0;
        if (!rule.base.isEmpty()) {
            const qsizetype baseSize = rule.base.size();
            // The length is tested first so that the byte after the base is within the path.
            // Requiring a "/" there keeps a base of "lib" from applying to "library/x".
            if (length <= baseSize || bytes[baseSize] != '/'
                || std::memcmp(bytes, rule.base.constData(), size_t(baseSize)) != 0) {
                continue;
            }
            offset = baseSize + 1;
        }
        if (!rule.anchored) {
            for (int level = begin; level < end; ++level) {
                if (index > best[level]
                    && rule.glob.matches(bytes + starts[level], ends[level] - starts[level], steps))
                    best[level] = index;
            }
            continue;
        }
        // An anchored glob is tested against the path below its base, cut at each level. With base
        // "lib" and path "lib/gen/a.c", the offset is 4 and the ends 7 and 11 become 3 and 7, so
        // one pass tests "gen" and "gen/a.c".
        const int count = end - begin;
        for (int i = 0; i < count; ++i)
            relativeEnds[i] = ends[begin + i] - offset;
        rule.glob.matchPrefixes(bytes + offset, relativeEnds.constData(), count, hits.data(), steps);
        for (int i = 0; i < count; ++i) {
            if (hits[i] && index > best[begin + i])
                best[begin + i] = index;
        }
    }
    // A level without a matching rule is not ignored, and neither is one whose last matching rule
    // begins with "!".
    const auto ignoredAt = [&](int level) {
        return best[level] >= 0 && !m_rules.at(best[level]).negate;
    };
    // Parents are checked before the path itself, so with "dist/" followed by "!dist/keep.txt" the
    // folder dist answers true first and the later rule cannot bring the file back.
    for (int level = 0; level + 1 < levels; ++level) {
        if (ignoredAt(level))
            return true;
    }
    return ignoredAt(levels - 1);
}

bool IgnoreMatcher::ignoresDirectory(const QString &relativePath) const
{
    return ignores(relativePath, true);
}
