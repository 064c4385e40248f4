#include "search/RipgrepHelper.h"

#include "core/JsonText.h"
#include "search/SearchInternal.h"
#include "workspace/FileNameBytes.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>

namespace {

const QString kExtraPrefix = QStringLiteral("@extra/");

// The real folder behind a workspace-relative folder; empty when it names none.
QString absoluteFolder(const RipgrepDrainState &state, const QString &relative)
{
    if (relative.isEmpty())
        return state.root;
    if (relative == QLatin1String("@extra"))
        return QString();
    if (!relative.startsWith(kExtraPrefix))
        return state.root + QLatin1Char('/') + relative;
    const QString rest = relative.mid(kExtraPrefix.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? rest : rest.left(slash);
    for (const QString &candidate : state.roots) {
        if (QDir::cleanPath(candidate) == QDir::cleanPath(state.root))
            continue;
        if (QFileInfo(candidate).fileName() == name)
            return slash < 0 ? candidate : candidate + rest.mid(slash);
    }
    return QString();
}

// Adds the ignore files of `dir` and of every folder above it not read yet, top down.
void ingestChain(RipgrepDrainState &state, QString dir)
{
    QStringList chain;
    while (true) {
        if (state.ingested.contains(dir))
            break;
        chain.prepend(dir);
        if (dir.isEmpty())
            break;
        const qsizetype slash = dir.lastIndexOf(QLatin1Char('/'));
        dir = slash < 0 ? QString() : dir.left(slash);
    }
    for (const QString &folder : std::as_const(chain)) {
        state.ingested.insert(folder);
        const QString absolute = absoluteFolder(state, folder);
        if (!absolute.isEmpty())
            state.matcher.ingestDirectory(absolute, folder);
    }
}

// An include glob lifts rg's own hidden filter, so a folder search drops hidden names below
// its search folder as the walk does.
bool hiddenBelowSearchFolder(const RipgrepDrainState &state, const QString &pathText)
{
    if (state.searchFolders.isEmpty())
        return false;
    const QString cleaned = QDir::cleanPath(pathText);
    QString below;
    bool found = false;
    for (const QString &folder : state.searchFolders) {
        if (cleaned.startsWith(folder + QLatin1Char('/'))) {
            below = cleaned.mid(folder.size() + 1);
            found = true;
            break;
        }
    }
    if (!found)
        return true;
    for (const QStringView part : QStringView(below).split(QLatin1Char('/'))) {
        if (part.startsWith(QLatin1Char('.')))
            return true;
    }
    return false;
}

// A path of rg's JSON as its bytes tell it (FileNameBytes): a name that is not UTF-8 comes
// as "bytes", in base64, and has no text.
QString ripgrepPathText(const QJsonObject &path)
{
    const QJsonValue text = path.value(QStringLiteral("text"));
    if (text.isString())
        return text.toString();
    bool ok = false;
    const QString bytes = FileNameBytes::fromBase64(path.value(QStringLiteral("bytes")).toString(), &ok);
    return ok ? bytes : QString();
}

void stopProcess(QProcess &process)
{
    process.kill();
    process.waitForFinished(1000);
}

// The size past which rg leaves a file out ("--max-filesize 512K").
constexpr qint64 kRipgrepMaxFileBytes = 512 * 1024;

// A path rg printed as the hits name it: in the workspace, "@extra/..." for an extra folder.
QString workspacePathOf(const QString &root, const QStringList &roots, const QString &pathText)
{
    const QString path = PathGuard::relativeUnderRoots(pathText, root, roots);
    return path.isEmpty() ? SearchInternal::posixRelative(QDir(root).relativeFilePath(pathText))
                          : path;
}

// rg says nothing of the files its size limit left out: a listing of what it would search,
// without the limit, finds them. Only after a search that ran to its end.
void countSkippedLarge(const QString &rg, const QString &root, const QStringList &roots,
                       const WorkspaceGrepQuery &query, const QStringList &searchFolders,
                       const std::function<bool()> &cancel, WorkspaceSearchOutcome *outcome)
{
    if (outcome->cancelled || outcome->truncated)
        return;
    QStringList args{QStringLiteral("--files"), QStringLiteral("--null")};
    const QString include = query.include_glob.trimmed();
    if (!include.isEmpty())
        args << QStringLiteral("--glob") << include;
    for (const QString &glob : ripgrepDefaultExcludeGlobs())
        args << QStringLiteral("--glob") << glob;
    args << QStringLiteral("--") << searchFolders;
    QProcess process;
    process.setWorkingDirectory(root);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(rg, args);
    if (!process.waitForStarted(5000))
        return;
    QByteArray listing;
    while (process.state() != QProcess::NotRunning) {
        if (cancel && cancel()) {
            stopProcess(process);
            return;
        }
        if (process.waitForReadyRead(200))
            listing += process.readAllStandardOutput();
    }
    listing += process.readAllStandardOutput();
    for (const QByteArray &name : listing.split('\0')) {
        if (name.isEmpty())
            continue;
        // By the name's own bytes, as rg printed them.
        struct stat file
        {
        };
        const QByteArray path = name.startsWith('/') ? name : QFile::encodeName(root) + '/' + name;
        if (::stat(path.constData(), &file) != 0 || qint64(file.st_size) <= kRipgrepMaxFileBytes)
            continue;
        outcome->noteSkippedLarge(workspacePathOf(root, roots, QFile::decodeName(path)),
                                  kRipgrepMaxFileBytes);
    }
}

} // namespace

QStringList ripgrepGrepArguments(const WorkspaceGrepQuery &query, const QStringList &searchFolders,
                                 const QString &singleFile)
{
    QStringList args{QStringLiteral("--json"),         QStringLiteral("--line-number"),
                     QStringLiteral("--no-heading"),   QStringLiteral("--color"),
                     QStringLiteral("never"),          QStringLiteral("--max-columns"),
                     QStringLiteral("500"),            QStringLiteral("--max-columns-preview"),
                     QStringLiteral("--threads"),      QStringLiteral("2"),
                     QStringLiteral("--max-filesize"), QStringLiteral("512K")};
    // A file gives at most the limit of the first hits; one line more shows it was cut.
    const int limit = qBound(1, query.max_results,
                             qBound(1, query.result_cap, WorkspaceGrepQuery::kMaxResultCap));
    args << QStringLiteral("--max-count") << QString::number(limit + 1);
    if (!query.case_sensitive)
        args << QStringLiteral("-i");
    if (!query.regex)
        args << QStringLiteral("-F");
    const QString include = query.include_glob.trimmed();
    if (!include.isEmpty())
        args << QStringLiteral("--glob") << include;
    for (const QString &glob : ripgrepDefaultExcludeGlobs())
        args << QStringLiteral("--glob") << glob;
    args << QStringLiteral("-e") << query.query;
    if (!singleFile.isEmpty())
        args << QStringLiteral("--no-ignore") << QStringLiteral("--hidden");
    // Nothing after this is read as an option.
    args << QStringLiteral("--");
    if (!singleFile.isEmpty())
        args << singleFile;
    else
        args << searchFolders;
    return args;
}

namespace {

// The workspace-relative path of a file rg names.
QString hitPathOf(const RipgrepDrainState &state, const QString &pathText)
{
    return workspacePathOf(state.root, state.roots, pathText);
}

// Whether the matches of a file are kept at all: its ignore rules and hidden names.
bool keepsFile(RipgrepDrainState &state, const QString &path, const QString &pathText)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    ingestChain(state, SearchInternal::posixRelative(slash < 0 ? QString() : path.left(slash)));
    return !state.matcher.ignores(path, false) && !hiddenBelowSearchFolder(state, pathText);
}

bool lineOfType(QByteArrayView line, QByteArrayView type)
{
    // rg writes "type" first; any other shape is parsed whole.
    static constexpr QByteArrayView head("{\"type\":\"");
    return line.startsWith(head) && line.sliced(head.size()).startsWith(type)
        && line.size() > head.size() + type.size() && line[head.size() + type.size()] == '"';
}

} // namespace

bool drainRipgrepOutput(RipgrepDrainState &state)
{
    if (!state.hits)
        state.hits.emplace(state.limit);
    SearchInternal::OrderedHits &hits = *state.hits;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = state.buffer.indexOf('\n', start);
        if (end < 0)
            break;
        QByteArrayView line(state.buffer.constData() + start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (state.skippingFile && lineOfType(line, "match")) {
            ++state.outcome.files_scanned;
            if (state.skippedFileCuts)
                hits.markTruncated();
            continue;
        }
        // Qt's reader would drop a U+FEFF where a string starts: escaped, it is kept.
        QByteArray json = line.toByteArray();
        JsonText::escapeByteOrderMarks(json);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        if (!document.isObject())
            continue;
        const QJsonObject object = document.object();
        const QString type = object.value(QStringLiteral("type")).toString();
        const QJsonObject data = object.value(QStringLiteral("data")).toObject();
        if (type == QLatin1String("begin") || type == QLatin1String("end")) {
            state.skippingFile = false;
            state.skippedFileCuts = false;
            const QString pathText = ripgrepPathText(data.value(QStringLiteral("path")).toObject());
            if (type == QLatin1String("end") || pathText.isEmpty())
                continue;
            const QString path = hitPathOf(state, pathText);
            if (!keepsFile(state, path, pathText)) {
                state.skippingFile = true;
            } else if (hits.passesBy(path)) {
                state.skippingFile = true;
                state.skippedFileCuts = true;
            }
            continue;
        }
        if (type != QLatin1String("match"))
            continue;
        const QString pathText = ripgrepPathText(data.value(QStringLiteral("path")).toObject());
        if (pathText.isEmpty())
            continue;
        WorkspaceSearchHit hit;
        hit.path = hitPathOf(state, pathText);
        hit.name = QFileInfo(pathText).fileName();
        hit.type = QStringLiteral("file");
        hit.line = data.value(QStringLiteral("line_number")).toInt();
        hit.snippet = SearchInternal::snippetOf(
            data.value(QStringLiteral("lines")).toObject().value(QStringLiteral("text")).toString());
        ++state.outcome.files_scanned;
        if (!keepsFile(state, hit.path, pathText))
            continue;
        hits.add(hit);
    }
    state.buffer.remove(0, start);
    hits.finish(state.outcome);
    return true;
}

std::optional<WorkspaceSearchOutcome> tryGrepWithRipgrep(WorkspaceService *service,
                                                         const WorkspaceGrepQuery &query,
                                                         const QStringList &searchFolders,
                                                         const QString &singleFile,
                                                         const std::function<bool()> &cancel)
{
    const QString rg = findRipgrepBinary();
    if (rg.isEmpty() || !service)
        return std::nullopt;
    RipgrepDrainState state;
    state.root = service->root();
    state.roots = service->allRoots();
    state.limit = qBound(1, query.max_results,
                         qBound(1, query.result_cap, WorkspaceGrepQuery::kMaxResultCap));
    if (singleFile.isEmpty()) {
        for (const QString &folder : searchFolders)
            state.searchFolders << QDir::cleanPath(folder);
    }
    const QStringList args = ripgrepGrepArguments(query, searchFolders, singleFile);
    if (cancel && cancel())
        return WorkspaceSearchOutcome::cancelledOutcome();
    state.matcher = SearchInternal::searchIgnoreMatcher(service);

    // Runs on the caller's thread, which has no event loop: only blocking waits.
    QProcess process;
    process.setWorkingDirectory(state.root);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // An unread error pipe that fills up would stall rg.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(rg, args);
    if (!process.waitForStarted(5000)) {
        stopProcess(process);
        return std::nullopt;
    }
    state.outcome.ok = true;
    while (process.state() != QProcess::NotRunning) {
        if (cancel && cancel()) {
            stopProcess(process);
            state.outcome.setCancelled();
            drainRipgrepOutput(state);
            return state.outcome;
        }
        if (!process.waitForReadyRead(200))
            continue;
        state.buffer += process.readAllStandardOutput();
        drainRipgrepOutput(state);
    }
    state.buffer += process.readAllStandardOutput();
    drainRipgrepOutput(state);
    const bool failed = process.exitStatus() != QProcess::NormalExit || process.exitCode() >= 2;
    if (failed && state.outcome.files_scanned == 0)
        return std::nullopt;
    if (singleFile.isEmpty())
        countSkippedLarge(rg, state.root, state.roots, query, searchFolders, cancel, &state.outcome);
    return state.outcome;
}
