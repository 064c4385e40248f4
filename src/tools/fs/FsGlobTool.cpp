#include "tools/fs/FsGlobTool.h"

#include "settings/PrefRuntime.h"
#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/FileNameBytes.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/PathGuard.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/RootDescriptor.h"
#include "workspace/WalkDefaults.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int kDefaultMaxResults = 2000;
constexpr int kMaxResultsCap = 10000;

QJsonObject matchObject(const QString &path, const QString &name, bool directory)
{
    // A copy of an object that has the keys already only replaces two values: building each
    // object key by key costs several times that, at thousands of matches a call.
    static const QJsonObject kFile{{QStringLiteral("name"), QString()},
                                   {QStringLiteral("path"), QString()},
                                   {QStringLiteral("type"), QStringLiteral("file")}};
    static const QJsonObject kDir{{QStringLiteral("name"), QString()},
                                  {QStringLiteral("path"), QString()},
                                  {QStringLiteral("type"), QStringLiteral("dir")}};
    QJsonObject object = directory ? kDir : kFile;
    object[QLatin1String("path")] = path;
    object[QLatin1String("name")] = name;
    return object;
}

// QDir::cleanPath would give `path` back unchanged: absolute, no empty, "." or ".."
// component and no slash at the end. rg names files so; anything else is cleaned.
bool isCleanAbsolute(QStringView path)
{
    const qsizetype size = path.size();
    if (size < 2 || path.front() != u'/' || path.back() == u'/')
        return false;
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (path[i] != u'/')
            continue;
        const QStringView rest = path.sliced(i + 1);
        if (rest.front() == u'/' || rest == u"." || rest.startsWith(u"./") || rest == u".."
            || rest.startsWith(u"../"))
            return false;
    }
    return true;
}

// PathGuard::pathInsideRoot against roots cleaned once.
bool insideAnyRoot(QStringView path, const QStringList &cleanRoots)
{
    for (const QString &root : cleanRoots) {
        if (root.isEmpty() || !path.startsWith(root))
            continue;
        if (path.size() == root.size() || root.endsWith(u'/') || path[root.size()] == u'/')
            return true;
    }
    return false;
}

ToolResult answer(const QJsonArray &matches, bool truncated)
{
    return ToolResult::success({{QStringLiteral("matches"), matches},
                                {QStringLiteral("count"), matches.size()},
                                {QStringLiteral("truncated"), truncated}},
                               200);
}

const QSet<QString> &skipNamesLower()
{
    static const QSet<QString> names = [] {
        QSet<QString> out;
        for (const QString &name : WalkDefaults::skipDirectoryNames())
            out.insert(name.toLower());
        return out;
    }();
    return names;
}

// What one call shares across routes and walk levels.
struct GlobCollectState
{
    QRegularExpression regex;
    bool matchNames = true; // a glob without "/" may match the bare name at any depth
    int maxResults = kDefaultMaxResults;
    bool includeFiles = true;
    bool includeDirectories = false;
    bool recursive = false;
    QString searchRoot;
    QString workspaceRoot;
    QStringList roots;
    QStringList realRoots; // roots, and as resolved
    QJsonArray matches;
    bool truncated = false;
};

// A name's bytes that are not UTF-8 are matched as the U+FFFD they show as: the expression
// reads only valid text.
bool matchesGlob(const GlobCollectState &state, const QString &path, const QString &name)
{
    return state.regex.match(FileNameBytes::display(path)).hasMatch()
           || (state.matchNames && state.regex.match(FileNameBytes::display(name)).hasMatch());
}

// rg reads a --glob as an ignore-file line: a leading "!" or "#" and trailing blanks would
// mean something there, so they are escaped to stay literal as in the own walk.
QString ripgrepGlob(const QString &pattern)
{
    QString glob = pattern;
    qsizetype blanks = 0;
    while (blanks < glob.size() && glob.at(glob.size() - 1 - blanks) == QLatin1Char(' '))
        ++blanks;
    // A backslash before the run already keeps its first blank.
    const bool firstKept = blanks > 0 && blanks < glob.size()
                           && glob.at(glob.size() - 1 - blanks) == QLatin1Char('\\');
    const qsizetype plain = firstKept ? blanks - 1 : blanks;
    glob.chop(plain);
    glob += QStringLiteral("\\ ").repeated(plain);
    if (glob.startsWith(QLatin1Char('!')) || glob.startsWith(QLatin1Char('#')))
        glob.prepend(QLatin1Char('\\'));
    return glob;
}

// The roots as given and as resolved, to judge a path the kernel resolved.
QStringList realRoots(const QStringList &roots)
{
    QStringList out;
    for (const QString &root : roots) {
        out << QDir::cleanPath(root);
        const QString canonical = QFileInfo(root).canonicalFilePath();
        if (!canonical.isEmpty() && !out.contains(QDir::cleanPath(canonical)))
            out << QDir::cleanPath(canonical);
    }
    return out;
}

// rg's output, one NUL-terminated name at a time (any other byte may be part of a name),
// filtered again by the roots and the ignore rules. A glob given to rg overrides its own
// hidden and ignore-file filtering for the files it matches, so the reader applies the rules
// the own walk applies: no hidden entries, no skip-named folders in any letter case, and the
// ignore files of every folder from the search root down, so both routes give the same files.
class RipgrepLineReader
{
public:
    RipgrepLineReader(GlobCollectState &state, const IgnoreMatcher &matcher,
                      const QStringList &searchRoots)
        : m_state(state)
        , m_matcher(matcher)
    {
        for (const QString &root : searchRoots)
            m_searchRoots << QDir::cleanPath(root);
        for (const QString &root : m_state.roots)
            m_cleanRoots << QDir::cleanPath(root);
    }

    bool limitReached() const { return m_limit; }
    bool hasPending() const { return !m_buffer.isEmpty(); }

    void feed(const QByteArray &bytes)
    {
        m_buffer += bytes;
        qsizetype start = 0;
        while (!m_limit) {
            const qsizetype end = m_buffer.indexOf('\0', start);
            if (end < 0)
                break;
            const QByteArray line = m_buffer.mid(start, end - start);
            start = end + 1;
            if (!line.isEmpty())
                take(line);
        }
        m_buffer.remove(0, start);
    }

private:
    // What holds for the entries of one folder: excluded, or the rules in effect there.
    struct Folder
    {
        bool excluded = false;
        IgnoreMatcher matcher;
        QString relative;        // as relativeUnderRoots gives it
    };

    const Folder &folder(const QString &directory)
    {
        const auto known = m_folders.find(directory);
        if (known != m_folders.end())
            return known->second;
        Folder info;
        const QString relative =
            PathGuard::relativeUnderRoots(directory, m_state.workspaceRoot, m_state.roots);
        info.relative = relative;
        if (m_searchRoots.contains(directory)) {
            info.matcher = m_matcher;
            if (!relative.isEmpty())
                info.matcher.ingestDirectory(directory, relative);
        } else {
            const qsizetype slash = directory.lastIndexOf(QLatin1Char('/'));
            const bool insideSearch = std::any_of(
                m_searchRoots.cbegin(), m_searchRoots.cend(), [&](const QString &root) {
                    return directory.startsWith(root + QLatin1Char('/'));
                });
            if (slash <= 0 || !insideSearch) {
                info.excluded = true;
            } else {
                const Folder &parent = folder(directory.left(slash));
                const QString name = directory.mid(slash + 1);
                info.excluded = parent.excluded || name.startsWith(QLatin1Char('.'))
                                || skipNamesLower().contains(name.toLower())
                                || parent.matcher.ignoresDirectory(relative);
                if (!info.excluded) {
                    info.matcher = parent.matcher;
                    info.matcher.ingestDirectory(directory, relative);
                }
            }
        }
        // The map's entries stay where they are: the held folders point at theirs.
        return m_folders.emplace(directory, std::move(info)).first->second;
    }

    // The folder as it lies now, held open: rg read it by name, and one swapped for a link
    // meanwhile must not bring in names from outside the roots. Every name is looked up
    // again in the held folder, so only entries that really lie inside are reported.
    // rg's threads name the files of a few folders in turn: the last few are held.
    struct HeldFolder
    {
        QString directory;
        bool known = false; // opened (or refused) for `directory`
        UniqueFd fd;
        const Folder *folder = nullptr; // its rules, once asked for
    };

    HeldFolder &heldFolder(const QString &directory)
    {
        for (HeldFolder &held : m_held) {
            if (held.known && held.directory == directory)
                return held;
        }
        HeldFolder &held = m_held[m_nextHeld];
        m_nextHeld = (m_nextHeld + 1) % m_held.size();
        held.directory = directory;
        held.known = true;
        held.folder = nullptr;
        held.fd = UniqueFd(::open(FileNameBytes::encode(directory).constData(),
                                  O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (held.fd.valid() && PathGuard::owningRoot(pathOfDescriptor(held.fd.get()), m_state.realRoots).isEmpty())
            held.fd = UniqueFd();
        return held;
    }

    void take(const QByteArray &line)
    {
        // rg prints each name's bytes as they are.
        QString path = FileNameBytes::decode(line);
        if (!isCleanAbsolute(path))
            path = QDir::cleanPath(path);
        if (!insideAnyRoot(path, m_cleanRoots))
            return;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString name = path.mid(slash + 1);
        if (name.startsWith(QLatin1Char('.')))
            return;
        const QString directory = path.left(slash);
        HeldFolder &heldEntry = heldFolder(directory);
        const UniqueFd &held = heldEntry.fd;
        if (!held.valid())
            return;
        const QByteArray rawName = FileNameBytes::encode(name);
        struct stat own
        {
        };
        if (::fstatat(held.get(), rawName.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0
            || S_ISDIR(own.st_mode)) {
            return;
        }
        if (S_ISLNK(own.st_mode)) {
            // A link counts by what it leads to: a file inside a root.
            const UniqueFd target(::openat(held.get(), rawName.constData(), O_PATH | O_CLOEXEC));
            struct stat led
            {
            };
            if (!target.valid() || ::fstat(target.get(), &led) != 0 || S_ISDIR(led.st_mode)
                || PathGuard::owningRoot(pathOfDescriptor(target.get()), m_state.realRoots).isEmpty()) {
                return;
            }
        }
        if (!heldEntry.folder)
            heldEntry.folder = &folder(directory);
        const Folder &where = *heldEntry.folder;
        // The file's path below its root is its folder's and its name (a file shares the
        // folder's root); a backslash in the name is a byte of it.
        const QString relative
            = where.relative.isEmpty() ? name : where.relative + QLatin1Char('/') + name;
        if (where.excluded || where.matcher.ignores(relative, false))
            return;
        if (m_state.matches.size() >= m_state.maxResults) {
            m_limit = true;
            return;
        }
        m_state.matches.append(matchObject(relative, name, false));
    }

    GlobCollectState &m_state;
    const IgnoreMatcher &m_matcher;
    QStringList m_searchRoots;
    QStringList m_cleanRoots; // the roots, cleaned
    std::array<HeldFolder, 4> m_held;
    size_t m_nextHeld = 0; // the one replaced next
    std::unordered_map<QString, Folder> m_folders;
    QByteArray m_buffer;
    bool m_limit = false;
};

void stopProcess(QProcess &process)
{
    process.kill();
    process.waitForFinished(2000);
}

// One rg run over one search root, started inside it: rg anchors a glob holding a "/" at
// its working folder, as the walk anchors it at the search root. False: rg did not start,
// died, or refused the glob.
bool runRipgrep(const QString &rg, const QStringList &args, const QString &root,
                RipgrepLineReader &reader, const ToolExecutionContext &context,
                ToolResult *aborted, bool *wasAborted)
{
    // Runs on the caller's worker thread, which has no event loop: only blocking waits.
    QProcess process;
    process.setWorkingDirectory(root);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // An unread stderr pipe that fills up would stall rg.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(rg, args + QStringList{root}, QIODevice::ReadOnly);
    if (!process.waitForStarted(5000)) {
        stopProcess(process);
        return false;
    }
    bool output = false;
    while (process.state() != QProcess::NotRunning) {
        if (toolShouldAbort(context, aborted)) {
            stopProcess(process);
            *wasAborted = true;
            return true;
        }
        if (reader.limitReached()) {
            stopProcess(process);
            return true;
        }
        process.waitForReadyRead(100);
        const QByteArray bytes = process.readAllStandardOutput();
        output = output || !bytes.isEmpty();
        reader.feed(bytes);
    }
    const QByteArray rest = process.readAllStandardOutput();
    output = output || !rest.isEmpty();
    if (!reader.limitReached()) {
        reader.feed(rest);
        if (!reader.limitReached() && reader.hasPending())
            reader.feed(QByteArrayLiteral("\0"));
    }
    // Exit code 2 without output: a glob rg cannot read; the walk decides then.
    if (!output && (process.exitStatus() != QProcess::NormalExit || process.exitCode() == 2))
        return false;
    return true;
}

// No value: rg is missing, did not start, died without output or refused the glob; the
// walk answers then.
std::optional<ToolResult> tryGlobWithRipgrep(const QString &pattern, const QStringList &searchRoots,
                                             GlobCollectState &state, const IgnoreMatcher &matcher,
                                             const ToolExecutionContext &context)
{
    const QString rg = findRipgrepBinary();
    if (rg.isEmpty() || searchRoots.isEmpty())
        return std::nullopt;
    QStringList args{QStringLiteral("--files"), QStringLiteral("--null"), QStringLiteral("--color"),
                     QStringLiteral("never"), QStringLiteral("--threads"), QStringLiteral("2")};
    if (!state.recursive)
        args << QStringLiteral("--max-depth") << QStringLiteral("1");
    args << QStringLiteral("--glob") << ripgrepGlob(pattern);
    for (const QString &glob : ripgrepDefaultExcludeGlobs())
        args << QStringLiteral("--glob") << glob;
    args << QStringLiteral("--");

    ToolResult aborted;
    RipgrepLineReader reader(state, matcher, searchRoots);
    for (const QString &root : searchRoots) {
        if (toolShouldAbort(context, &aborted))
            return aborted;
        bool wasAborted = false;
        if (!runRipgrep(rg, args, QDir::cleanPath(root), reader, context, &aborted, &wasAborted))
            return std::nullopt;
        if (wasAborted)
            return aborted;
        if (reader.limitReached())
            break;
    }
    return answer(state.matches, reader.limitReached());
}

// One listed entry: its type read from the folder, a link's from what it leads to.
struct GlobEntry
{
    QString name;
    bool isDir = false; // a folder, or a link to one
    bool isLink = false;
};

// The entries of an open folder without hidden and system entries (no names starting with
// ".", no sockets, FIFOs, devices or dangling links), in character-code order of their
// names: as a folder listing of files and folders gives them, without reading every entry's
// details where the folder's own record of its type answers.
QList<GlobEntry> listGlobFolder(DIR *dir)
{
    QList<GlobEntry> entries;
    while (const struct dirent *item = ::readdir(dir)) {
        const char *raw = item->d_name;
        if (raw[0] == '.')
            continue; // hidden, and "." and ".."
        unsigned char type = item->d_type;
        struct stat st
        {
        };
        if (type == DT_UNKNOWN) {
            if (::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISLNK(st.st_mode) ? DT_LNK
                : S_ISDIR(st.st_mode)  ? DT_DIR
                : S_ISREG(st.st_mode)  ? DT_REG
                                       : DT_UNKNOWN;
        }
        GlobEntry entry;
        if (type == DT_LNK) {
            // A link counts by what it leads to, whatever that is; a dangling one not at all.
            if (::fstatat(::dirfd(dir), raw, &st, 0) != 0)
                continue;
            entry.isLink = true;
            entry.isDir = S_ISDIR(st.st_mode);
        } else if (type == DT_DIR) {
            entry.isDir = true;
        } else if (type != DT_REG) {
            continue;
        }
        entry.name = FileNameBytes::decode(QByteArrayView(raw, qsizetype(std::strlen(raw))));
        entries.append(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const GlobEntry &a, const GlobEntry &b) { return a.name < b.name; });
    return entries;
}

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle openGlobFolder(int parent, const QString &path, const QString &name)
{
    // Below the search root each folder is opened from the one holding it, never through a
    // link: a folder swapped for a link meanwhile is not entered, so what is listed from it
    // lies where its path says.
    const int fd = parent >= 0
        ? ::openat(parent, FileNameBytes::encode(name).constData(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
        : ::open(FileNameBytes::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return DirHandle();
    DIR *dir = ::fdopendir(fd);
    if (!dir)
        ::close(fd);
    return DirHandle(dir);
}

// One folder level of the own walk, read from `dir`. The matcher is a copy, so rules a folder
// adds apply to it and below only. `directoryRelative` is the folder's workspace-relative
// path; `inside` tells whether the folder itself resolves inside a root, which then holds
// for every entry in it that is no link.
void globCollect(DIR *dir, const QString &directory, const QString &directoryRelative,
                 bool inside, GlobCollectState &state, IgnoreMatcher matcher,
                 const ToolExecutionContext &context, ToolResult *abortResult, bool *aborted)
{
    if (!directoryRelative.isEmpty())
        matcher.ingestDirectory(directory, directoryRelative);

    const QList<GlobEntry> entries = listGlobFolder(dir);
    const QString matchPrefix = directory.size() > state.searchRoot.size()
        ? directory.mid(state.searchRoot.size() + 1) + QLatin1Char('/')
        : QString();
    const QString relativePrefix =
        directoryRelative.isEmpty() ? QString() : directoryRelative + QLatin1Char('/');
    const QString absolutePrefix = directory.endsWith(QLatin1Char('/'))
        ? directory
        : directory + QLatin1Char('/');

    for (const GlobEntry &listed : entries) {
        if (toolShouldAbort(context, abortResult)) {
            *aborted = true;
            return;
        }
        const QString &name = listed.name;
        const bool link = listed.isLink;
        const bool realDirectory = listed.isDir && !link;
        if (realDirectory && skipNamesLower().contains(name.toLower()))
            continue;
        // The folder being walked is a real folder inside a root, reached through no link,
        // so only a link can lead outside.
        if (link) {
            // Judged by where the link leads from this very folder, not by its path.
            const UniqueFd target(::openat(::dirfd(dir), FileNameBytes::encode(name).constData(),
                                           O_PATH | O_CLOEXEC));
            if (!target.valid()
                || PathGuard::owningRoot(pathOfDescriptor(target.get()), state.realRoots).isEmpty()) {
                continue;
            }
        }
        const QString matchPath = matchPrefix + name;
        const QString relative = relativePrefix + name;
        if (realDirectory) {
            if (matcher.ignoresDirectory(relative))
                continue;
        } else if (matcher.ignores(relative, false)) {
            continue;
        }
        const bool offered = realDirectory ? state.includeDirectories : state.includeFiles;
        const bool matched = offered && matchesGlob(state, matchPath, name);
        // Only what resolves inside a root is reported or entered.
        if ((matched || (realDirectory && state.recursive))
            && !(link || inside))
            continue;
        if (matched) {
            if (state.matches.size() >= state.maxResults) {
                state.truncated = true;
                return;
            }
            state.matches.append(matchObject(relative, name, realDirectory));
        }
        if (realDirectory && state.recursive) {
            const QString absolute = absolutePrefix + name;
            const DirHandle child = openGlobFolder(::dirfd(dir), absolute, name);
            if (!child)
                continue;
            globCollect(child.get(), absolute, relative, inside, state, matcher, context,
                        abortResult, aborted);
            if (*aborted || state.truncated)
                return;
        }
    }
}

QString withSlashes(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// Adds the staged writes below the search roots that match. Paths compare exactly: on
// Linux a differently cased path is another file.
void mergeStagedGlobMatches(ToolResult &result, const GlobCollectState &state,
                            const QStringList &searchRoots, PendingWritesStore *store)
{
    if (!result.ok || !store || !state.includeFiles)
        return;
    QJsonArray matches = result.data.value(QLatin1String("matches")).toArray();
    bool truncated = result.data.value(QLatin1String("truncated")).toBool();
    QSet<QString> seen;
    for (const QJsonValue &match : std::as_const(matches))
        seen.insert(FsToolSupport::posixRelative(match.toObject().value(QLatin1String("path")).toString()));

    QStringList roots;
    for (const QString &root : searchRoots)
        roots << withSlashes(root);

    const QList<PendingWrite> staged = store->all();
    for (const PendingWrite &write : staged) {
        const QString absolute = withSlashes(write.absolutePath);
        const bool below = std::any_of(roots.cbegin(), roots.cend(), [&](const QString &root) {
            return absolute == root || absolute.startsWith(root + QLatin1Char('/'));
        });
        if (!below)
            continue;
        QString path = write.path;
        if (path.isEmpty())
            path = PathGuard::relativeUnderRoots(absolute, state.workspaceRoot, state.roots);
        path = FsToolSupport::posixRelative(path);
        if (path.isEmpty() || seen.contains(path))
            continue;
        const QString name = QFileInfo(absolute).fileName();
        const QString fromFirstRoot = roots.isEmpty() ? path : QDir(roots.first()).relativeFilePath(absolute);
        if (!state.regex.match(FileNameBytes::display(path)).hasMatch()
            && !state.regex.match(FileNameBytes::display(name)).hasMatch()
            && !state.regex.match(FileNameBytes::display(fromFirstRoot)).hasMatch()) {
            continue;
        }
        if (matches.size() >= state.maxResults) {
            truncated = true;
            break;
        }
        QJsonObject object = matchObject(path, name, false);
        object.insert(QStringLiteral("staged"), true);
        matches.append(object);
        seen.insert(path);
    }
    result.data.insert(QStringLiteral("matches"), matches);
    result.data.insert(QStringLiteral("count"), matches.size());
    result.data.insert(QStringLiteral("truncated"), truncated);
}

} // namespace

FsGlobTool::FsGlobTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites)
    : m_workspace(workspace)
    , m_pendingWrites(pendingWrites)
{
}

ToolDefinition FsGlobTool::definition() const
{
    const QJsonObject input = ToolJsonSchema::objectSchema(
        QJsonObject{
            {QStringLiteral("pattern"),
             ToolJsonSchema::stringProp(QStringLiteral("Glob pattern relative to path"))},
            {QStringLiteral("path"), ToolJsonSchema::stringProp(QStringLiteral("Search root. Default: ."))},
            {QStringLiteral("max_results"),
             ToolJsonSchema::integerProp(QStringLiteral("Maximum matches to return"), 1,
                                         kMaxResultsCap, true)},
            {QStringLiteral("include_files"), QJsonObject{{QStringLiteral("type"), QStringLiteral("boolean")}}},
            {QStringLiteral("include_directories"),
             QJsonObject{{QStringLiteral("type"), QStringLiteral("boolean")}}},
        },
        {QStringLiteral("pattern")}, false);
    const QJsonObject output = QJsonDocument::fromJson(R"({
        "type": "object",
        "properties": {
            "matches": {"type": "array",
                        "items": {"type": "object", "properties": {}, "additionalProperties": true}},
            "count": {"type": "integer"},
            "truncated": {"type": "boolean"}
        },
        "required": ["matches", "count", "truncated"],
        "additionalProperties": true
    })").object();
    return FsToolSupport::definition(
        {QStringLiteral("fs.glob"),
         QStringLiteral("Find workspace files matching a glob pattern such as **/*.cpp"),
         QStringLiteral("workspace"), QStringLiteral("fs.read"), QStringLiteral("read"), 20000, true},
        input, output);
}

QString FsGlobTool::globToRegex(const QString &pattern)
{
    const qsizetype n = pattern.size();
    // A leading "/" anchors at the search root, as any glob holding a "/" is.
    const qsizetype first = pattern.startsWith(QLatin1Char('/')) ? 1 : 0;
    const auto oneCharacter = [&](qsizetype at) {
        const qsizetype width = pattern.at(at).isHighSurrogate() && at + 1 < n
                                        && pattern.at(at + 1).isLowSurrogate()
                                    ? 2
                                    : 1;
        return pattern.mid(at, width);
    };
    QString out = QStringLiteral("^");
    int braces = 0;
    qsizetype i = first;
    while (i < n) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= n)
                return QString();
            const QString escaped = oneCharacter(i + 1);
            out += QRegularExpression::escape(escaped);
            i += 1 + escaped.size();
        } else if (c == QLatin1Char('*')) {
            qsizetype j = i;
            while (j < n && pattern.at(j) == QLatin1Char('*'))
                ++j;
            // "**" spans folders only as a whole name; elsewhere it is "*".
            const QChar before = i > first ? pattern.at(i - 1) : QLatin1Char('/');
            const bool nameStart = before == QLatin1Char('/')
                                   || (braces > 0 && (before == QLatin1Char('{') || before == QLatin1Char(',')));
            const bool nameEnd = j == n
                                 || (braces > 0 && (pattern.at(j) == QLatin1Char(',') || pattern.at(j) == QLatin1Char('}')));
            if (j - i >= 2 && nameStart && j < n && pattern.at(j) == QLatin1Char('/')) {
                out += QLatin1String("(?:.*/)?");
                i = j + 1;
            } else if (j - i >= 2 && nameStart && nameEnd) {
                out += QLatin1String(".*");
                i = j;
            } else {
                out += QLatin1String("[^/]*");
                i = j;
            }
        } else if (c == QLatin1Char('?')) {
            out += QLatin1String("[^/]");
            ++i;
        } else if (c == QLatin1Char('[')) {
            // "[!...]" or "[^...]" negates, a "]" first is a member, "-" between two members
            // is a range; every other character, a "\" too, is a member as written.
            qsizetype k = i + 1;
            QString members;
            if (k < n && (pattern.at(k) == QLatin1Char('!') || pattern.at(k) == QLatin1Char('^'))) {
                members += QLatin1Char('^');
                ++k;
            }
            bool firstMember = true;
            while (k < n && (firstMember || pattern.at(k) != QLatin1Char(']'))) {
                if (pattern.at(k) == QLatin1Char('-') && !firstMember && k + 1 < n
                    && pattern.at(k + 1) != QLatin1Char(']')) {
                    members += QLatin1Char('-');
                    ++k;
                    continue;
                }
                const QString member = oneCharacter(k);
                members += QRegularExpression::escape(member);
                k += member.size();
                firstMember = false;
            }
            if (k >= n)
                return QString();
            out += QLatin1Char('[') + members + QLatin1Char(']');
            i = k + 1;
        } else if (c == QLatin1Char('{')) {
            out += QLatin1String("(?:");
            ++braces;
            ++i;
        } else if (c == QLatin1Char('}') && braces > 0) {
            out += QLatin1Char(')');
            --braces;
            ++i;
        } else if (c == QLatin1Char(',') && braces > 0) {
            out += QLatin1Char('|');
            ++i;
        } else {
            const QString literal = oneCharacter(i);
            out += QRegularExpression::escape(literal);
            i += literal.size();
        }
    }
    if (braces > 0)
        return QString();
    out += QLatin1Char('$');
    return out;
}

ToolResult FsGlobTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (auto refused = FsToolSupport::refuseNulInPaths(arguments))
        return *refused;
    if (!m_workspace || !m_workspace->isOpen())
        return FsToolSupport::failWorkspaceMissing();
    const QString pattern = arguments.value(QLatin1String("pattern")).toString();
    if (pattern.trimmed().isEmpty()) {
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("pattern is required"));
    }
    const QString path = arguments.value(QLatin1String("path")).toString(QStringLiteral("."));

    GlobCollectState state;
    state.workspaceRoot = m_workspace->root();
    state.roots = m_workspace->allRoots();
    state.realRoots = realRoots(state.roots);

    QStringList searchRoots;
    // Blanks alone are no path; any other path is taken as given.
    if (path.trimmed().isEmpty() || path == QLatin1String(".") || path == QLatin1String("/")) {
        searchRoots = state.roots;
    } else {
        const PathResolveResult resolved = m_workspace->resolvePath(path);
        if (!resolved.ok)
            return FsToolSupport::failResolved(resolved);
        // Read by the path's own bytes: a name that is not UTF-8 names its own folder.
        struct stat folder
        {
        };
        if (::stat(FileNameBytes::encode(resolved.absolutePath).constData(), &folder) != 0
            || !S_ISDIR(folder.st_mode)) {
            return ToolResult::fail(404, QStringLiteral("not_a_directory"),
                                    QStringLiteral("Search path is not a directory"));
        }
        const QString owner = PathGuard::owningRoot(QDir::cleanPath(resolved.absolutePath), state.roots);
        if (owner.isEmpty() || PathGuard::crossesEscapingLink(resolved.absolutePath, owner, true)
            || PathGuard::linkEscapesWorkspace(resolved.absolutePath, owner)) {
            return FsToolSupport::failEscaped();
        }
        searchRoots = {resolved.absolutePath};
    }
    if (searchRoots.isEmpty())
        return FsToolSupport::failWorkspaceMissing();

    const QString expression = globToRegex(pattern);
    state.regex = QRegularExpression(expression);
    state.matchNames = !pattern.contains(QLatin1Char('/'));
    if (expression.isEmpty() || !state.regex.isValid()) {
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("Invalid glob pattern"));
    }
    state.regex.optimize();
    const IgnoreMatcher matcher = PrefRuntime::loadWorkspaceIgnore(state.workspaceRoot);

    const QJsonValue maxValue = arguments.value(QLatin1String("max_results"));
    state.maxResults = maxValue.isDouble()
        ? int(qBound(qint64(1), qint64(maxValue.toDouble()), qint64(kMaxResultsCap)))
        : kDefaultMaxResults;
    state.includeFiles = arguments.value(QLatin1String("include_files")).toBool(true);
    state.includeDirectories = arguments.value(QLatin1String("include_directories")).toBool(false);
    state.recursive = pattern.contains(QLatin1String("**")) || pattern.contains(QLatin1Char('/'))
                      || pattern.contains(QLatin1Char('\\'));

    if (!state.includeDirectories && state.includeFiles) {
        if (std::optional<ToolResult> viaRipgrep =
                tryGlobWithRipgrep(pattern, searchRoots, state, matcher, context)) {
            mergeStagedGlobMatches(*viaRipgrep, state, searchRoots, m_pendingWrites);
            return *viaRipgrep;
        }
        state.matches = QJsonArray();
    }

    bool walkAborted = false;
    for (const QString &root : searchRoots) {
        state.searchRoot = QDir::cleanPath(root);
        const QString relative = PathGuard::relativeUnderRoots(state.searchRoot, state.workspaceRoot,
                                                               state.roots);
        const DirHandle top = openGlobFolder(-1, state.searchRoot, QString());
        if (top) {
            globCollect(top.get(), state.searchRoot, relative,
                        !PathGuard::owningRoot(pathOfDescriptor(::dirfd(top.get())), state.realRoots)
                             .isEmpty(),
                        state, matcher,
                        context, &aborted, &walkAborted);
        }
        if (walkAborted)
            return aborted;
        if (state.truncated)
            break;
    }
    ToolResult result = answer(state.matches, state.truncated);
    mergeStagedGlobMatches(result, state, searchRoots, m_pendingWrites);
    return result;
}
