#include "tools/fs/FsGlobTool.h"

#include "search/IgnoreMatcher.h"
#include "search/RipgrepHelper.h"
#include "search/WorkspaceSearch.h"
#include "settings/PrefRuntime.h"
#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/PathGuard.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace {

constexpr int kDefaultMaxResults = 2000;
constexpr int kMaxResultsCap = 10000;

QJsonObject matchObject(const QString &path, const QString &name, bool directory)
{
    return QJsonObject{
        {QStringLiteral("path"), path},
        {QStringLiteral("name"), name},
        {QStringLiteral("type"), directory ? QStringLiteral("dir") : QStringLiteral("file")},
    };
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
        for (const QString &name : WorkspaceSearch::defaultSkipDirectoryNames())
            out.insert(name.toLower());
        return out;
    }();
    return names;
}

// What one call shares across routes and walk levels.
struct GlobCollectState
{
    QRegularExpression regex;
    int maxResults = kDefaultMaxResults;
    bool includeFiles = true;
    bool includeDirectories = false;
    bool recursive = false;
    QString searchRoot;
    QString workspaceRoot;
    QStringList roots;
    QJsonArray matches;
    bool truncated = false;
};

bool matchesGlob(const QRegularExpression &regex, const QString &path, const QString &name)
{
    return regex.match(path).hasMatch() || regex.match(name).hasMatch();
}

// rg's output, line by line, filtered again by the roots and the ignore rules. A glob given
// to rg overrides its own hidden and ignore-file filtering for the files it matches, so the
// reader applies the rules the own walk applies: no hidden entries, and the ignore files of
// every folder from the search root down, so both routes give the same files.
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
    }

    bool limitReached() const { return m_limit; }
    bool hasPending() const { return !m_buffer.isEmpty(); }

    void feed(const QByteArray &bytes)
    {
        m_buffer += bytes;
        qsizetype start = 0;
        while (!m_limit) {
            const qsizetype end = m_buffer.indexOf('\n', start);
            if (end < 0)
                break;
            QByteArray line = m_buffer.mid(start, end - start);
            start = end + 1;
            if (line.endsWith('\r'))
                line.chop(1);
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
    };

    const Folder &folder(const QString &directory)
    {
        const auto known = m_folders.constFind(directory);
        if (known != m_folders.constEnd())
            return *known;
        Folder info;
        const QString relative =
            PathGuard::relativeUnderRoots(directory, m_state.workspaceRoot, m_state.roots);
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
                                || parent.matcher.ignoresDirectory(relative);
                if (!info.excluded) {
                    info.matcher = parent.matcher;
                    info.matcher.ingestDirectory(directory, relative);
                }
            }
        }
        return *m_folders.insert(directory, std::move(info));
    }

    void take(const QByteArray &line)
    {
        const QString path = QDir::cleanPath(QDir::fromNativeSeparators(QString::fromUtf8(line)));
        if (PathGuard::owningRoot(path, m_state.roots).isEmpty())
            return;
        const QFileInfo info(path);
        if (!info.exists() || info.isDir())
            return;
        // rg reads folders by name: one swapped for a link meanwhile must not bring in names
        // from outside the roots.
        const QString real = QDir::cleanPath(info.canonicalFilePath());
        if (PathGuard::owningRoot(real, m_state.roots).isEmpty())
            return;
        const QString name = info.fileName();
        if (name.startsWith(QLatin1Char('.')))
            return;
        const Folder &where = folder(path.left(path.lastIndexOf(QLatin1Char('/'))));
        const QString relative = PathGuard::relativeUnderRoots(path, m_state.workspaceRoot, m_state.roots);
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
    QHash<QString, Folder> m_folders;
    QByteArray m_buffer;
    bool m_limit = false;
};

void stopProcess(QProcess &process)
{
    process.kill();
    process.waitForFinished(2000);
}

// No value: rg is missing, did not start, or died without output; the walk answers then.
std::optional<ToolResult> tryGlobWithRipgrep(const QString &pattern, const QStringList &searchRoots,
                                             GlobCollectState &state, const IgnoreMatcher &matcher,
                                             const ToolExecutionContext &context)
{
    const QString rg = findRipgrepBinary();
    if (rg.isEmpty() || searchRoots.isEmpty())
        return std::nullopt;
    QStringList args{QStringLiteral("--files"), QStringLiteral("--color"), QStringLiteral("never"),
                     QStringLiteral("--threads"), QStringLiteral("2")};
    if (!state.recursive)
        args << QStringLiteral("--max-depth") << QStringLiteral("1");
    args << QStringLiteral("--glob") << QString(pattern).replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString &glob : ripgrepDefaultExcludeGlobs())
        args << QStringLiteral("--glob") << glob;
    args << searchRoots;

    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;

    // Runs on the caller's worker thread, which has no event loop: only blocking waits.
    QProcess process;
    process.setWorkingDirectory(state.workspaceRoot);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // An unread stderr pipe that fills up would stall rg.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(rg, args, QIODevice::ReadOnly);
    if (!process.waitForStarted(5000)) {
        stopProcess(process);
        return std::nullopt;
    }

    RipgrepLineReader reader(state, matcher, searchRoots);
    while (process.state() != QProcess::NotRunning) {
        if (toolShouldAbort(context, &aborted)) {
            stopProcess(process);
            return aborted;
        }
        if (reader.limitReached()) {
            stopProcess(process);
            break;
        }
        process.waitForReadyRead(100);
        reader.feed(process.readAllStandardOutput());
    }
    if (!reader.limitReached()) {
        reader.feed(process.readAllStandardOutput());
        if (!reader.limitReached() && reader.hasPending())
            reader.feed(QByteArrayLiteral("\n"));
    }
    if (state.matches.isEmpty() && process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return answer(state.matches, reader.limitReached());
}

// One folder level of the own walk. The matcher is a copy, so rules a folder adds apply to
// it and below only. `directoryRelative` is the folder's workspace-relative path.
void globCollect(const QString &directory, const QString &directoryRelative,
                 GlobCollectState &state, IgnoreMatcher matcher,
                 const ToolExecutionContext &context, ToolResult *abortResult, bool *aborted)
{
    if (!directoryRelative.isEmpty())
        matcher.ingestDirectory(directory, directoryRelative);

    // Without QDir::Hidden and QDir::System: no hidden entries, no special files.
    const QFileInfoList entries = QDir(directory).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    const QString matchPrefix = directory.size() > state.searchRoot.size()
        ? directory.mid(state.searchRoot.size() + 1) + QLatin1Char('/')
        : QString();
    const QString relativePrefix =
        directoryRelative.isEmpty() ? QString() : directoryRelative + QLatin1Char('/');

    for (const QFileInfo &entry : entries) {
        if (toolShouldAbort(context, abortResult)) {
            *aborted = true;
            return;
        }
        const QString name = entry.fileName();
        const bool link = PathGuard::isLink(entry);
        const bool realDirectory = entry.isDir() && !link;
        if (realDirectory && skipNamesLower().contains(name.toLower()))
            continue;
        // The folder being walked is a real folder inside a root, reached through no link,
        // so only a link can lead outside.
        if (link) {
            QString canonical = entry.canonicalFilePath();
            if (canonical.isEmpty())
                canonical = entry.absoluteFilePath();
            const QString owner = PathGuard::owningRoot(QDir::cleanPath(canonical), state.roots);
            if (owner.isEmpty() || PathGuard::linkEscapesWorkspace(entry, owner))
                continue;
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
        if (offered && matchesGlob(state.regex, matchPath, name)) {
            if (state.matches.size() >= state.maxResults) {
                state.truncated = true;
                return;
            }
            state.matches.append(matchObject(relative, name, realDirectory));
        }
        if (realDirectory && state.recursive) {
            globCollect(entry.absoluteFilePath(), relative, state, matcher, context, abortResult,
                        aborted);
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
        QString path = write.path.trimmed();
        if (path.isEmpty())
            path = PathGuard::relativeUnderRoots(absolute, state.workspaceRoot, state.roots);
        path = FsToolSupport::posixRelative(path);
        if (path.isEmpty() || seen.contains(path))
            continue;
        const QString name = QFileInfo(absolute).fileName();
        const QString fromFirstRoot = roots.isEmpty() ? path : QDir(roots.first()).relativeFilePath(absolute);
        if (!state.regex.match(path).hasMatch() && !state.regex.match(name).hasMatch()
            && !state.regex.match(fromFirstRoot).hasMatch()) {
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
    const QString glob = QString(pattern).replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString out = QStringLiteral("^");
    qsizetype i = 0;
    while (i < glob.size()) {
        if (glob.mid(i, 3) == QLatin1String("**/")) {
            out += QLatin1String("(?:.*/)?");
            i += 3;
        } else if (glob.mid(i, 2) == QLatin1String("**")) {
            out += QLatin1String(".*");
            i += 2;
        } else if (glob.at(i) == QLatin1Char('*')) {
            out += QLatin1String("[^/]*");
            ++i;
        } else if (glob.at(i) == QLatin1Char('?')) {
            out += QLatin1String("[^/]");
            ++i;
        } else {
            const qsizetype width =
                glob.at(i).isHighSurrogate() && i + 1 < glob.size() && glob.at(i + 1).isLowSurrogate() ? 2 : 1;
            out += QRegularExpression::escape(glob.mid(i, width));
            i += width;
        }
    }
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

    QStringList searchRoots;
    const QString trimmedPath = path.trimmed();
    if (trimmedPath.isEmpty() || trimmedPath == QLatin1String(".") || trimmedPath == QLatin1String("/")) {
        searchRoots = state.roots;
    } else {
        const PathResolveResult resolved = m_workspace->resolvePath(path);
        if (!resolved.ok)
            return FsToolSupport::failResolved(resolved);
        const QFileInfo info(resolved.absolutePath);
        if (!info.exists() || !info.isDir()) {
            return ToolResult::fail(404, QStringLiteral("not_a_directory"),
                                    QStringLiteral("Search path is not a directory"));
        }
        const QString owner = PathGuard::owningRoot(QDir::cleanPath(resolved.absolutePath), state.roots);
        if (owner.isEmpty() || PathGuard::crossesEscapingLink(resolved.absolutePath, owner, true)
            || (PathGuard::isLink(info) && PathGuard::linkEscapesWorkspace(info, owner))) {
            return FsToolSupport::failEscaped();
        }
        searchRoots = {resolved.absolutePath};
    }
    if (searchRoots.isEmpty())
        return FsToolSupport::failWorkspaceMissing();

    state.regex = QRegularExpression(globToRegex(pattern));
    if (!state.regex.isValid()) {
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
        globCollect(state.searchRoot, relative, state, matcher, context, &aborted, &walkAborted);
        if (walkAborted)
            return aborted;
        if (state.truncated)
            break;
    }
    ToolResult result = answer(state.matches, state.truncated);
    mergeStagedGlobMatches(result, state, searchRoots, m_pendingWrites);
    return result;
}
