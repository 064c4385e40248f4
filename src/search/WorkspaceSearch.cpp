/*
 * Finds text and file names in the workspace's folders. Both searches check their input, go to the
 * tunneled API when the service has one, and otherwise settle the folders to search; grep then
 * tries ripgrep, next the index's candidate files, and last a walk of the tree. The walk lists
 * folders ahead on other threads but hands their entries over in a fixed order, and the grep reads
 * files in batches and takes them back in that order. In the in-process search the hits, counts
 * and ignore rules are touched by the calling thread alone.
 */
#include "search/WorkspaceSearch.h"

#include "index/RetrievalEngine.h"
#include "remote/LocalApiClient.h"
#include "search/RipgrepHelper.h"
#include "search/SearchInternal.h"
#include "workspace/FileNameBytes.h"
#include "settings/PrefRuntime.h"
#include "workspace/FolderRecords.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/PathGuard.h"
#include "workspace/WalkDefaults.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QQueue>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QFuture>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kWorkspaceRequired = QStringLiteral("workspace_required");
const QString kOpenWorkspaceFirst = QStringLiteral("Open a workspace first");

WorkspaceSearchOutcome pathEscapes()
{
    return WorkspaceSearchOutcome::failure(QStringLiteral("path_outside_workspace"),
                                           QStringLiteral("Path escapes the workspace root"));
}

WorkspaceSearchOutcome notADirectory()
{
    return WorkspaceSearchOutcome::failure(QStringLiteral("not_a_directory"),
                                           QStringLiteral("Search path is not a directory"));
}

} // namespace

// Writes the keys fromJson reads back, so a name changed here has to change there too. Line and
// snippet are written for hits found by name as well, and the keys on large files appear only when
// one was skipped.
QJsonObject WorkspaceSearchOutcome::toJson() const
{
    QJsonArray matches;
    for (const WorkspaceSearchHit &hit : hits) {
        matches.append(QJsonObject{{QStringLiteral("path"), hit.path},
                                   {QStringLiteral("name"), hit.name},
                                   {QStringLiteral("type"), hit.type},
                                   {QStringLiteral("line"), hit.line},
                                   {QStringLiteral("snippet"), hit.snippet}});
    }
    QJsonObject json{{QStringLiteral("ok"), ok},
                     {QStringLiteral("error_code"), error_code},
                     {QStringLiteral("error_message"), error_message},
                     {QStringLiteral("matches"), matches},
                     {QStringLiteral("count"), count},
                     {QStringLiteral("files_scanned"), files_scanned},
                     {QStringLiteral("truncated"), truncated},
                     {QStringLiteral("cancelled"), cancelled}};
    if (files_skipped_large > 0) {
        json.insert(QStringLiteral("files_skipped_large"), files_skipped_large);
        json.insert(QStringLiteral("skipped_over_bytes"), skipped_over_bytes);
        if (!skipped_large_paths.isEmpty())
            json.insert(QStringLiteral("skipped_large_paths"),
                        QJsonArray::fromStringList(skipped_large_paths));
    }
    return json;
}

// Counts every call but remembers only a bounded, sorted list of distinct paths. The same path met
// twice raises the count by two and is listed once, and an empty path is counted without being
// listed.
void WorkspaceSearchOutcome::noteSkippedLarge(const QString &path, qint64 limit)
{
    ++files_skipped_large;
    skipped_over_bytes = limit;
    if (path.isEmpty())
        return;
    // The first by path, whatever order the files were met in.
    const auto at = std::lower_bound(skipped_large_paths.begin(), skipped_large_paths.end(), path);
    if (at != skipped_large_paths.end() && *at == path)
        return;
    skipped_large_paths.insert(at, path);
    // The list is one over its bound for a moment: a path that sorts early pushes out the last
    // one, and a path that sorts after all the kept ones is itself removed again.
    if (skipped_large_paths.size() > kSkippedPathsKept)
        skipped_large_paths.removeLast();
}

WorkspaceSearchOutcome WorkspaceSearchOutcome::fromJson(const QJsonObject &json)
{
    WorkspaceSearchOutcome outcome;
    // A body without "ok" reads as a success; a host that refuses has to say so with false.
    outcome.ok = json.value(QStringLiteral("ok")).toBool(true);
    outcome.error_code = json.value(QStringLiteral("error_code")).toString();
    outcome.error_message = json.value(QStringLiteral("error_message")).toString();
    outcome.count = json.value(QStringLiteral("count")).toInt();
    outcome.files_scanned = json.value(QStringLiteral("files_scanned")).toInt();
    outcome.files_skipped_large = json.value(QStringLiteral("files_skipped_large")).toInt();
    // toInteger keeps 64 bits, where toInt would fall back to its default for a limit beyond the
    // int range, such as 3000000000.
    outcome.skipped_over_bytes = json.value(QStringLiteral("skipped_over_bytes")).toInteger();
    for (const QJsonValue &path : json.value(QStringLiteral("skipped_large_paths")).toArray()) {
        // The bound is kept for a list that comes from the host too; entries that are no strings
        // are passed over.
        if (path.isString() && outcome.skipped_large_paths.size() < kSkippedPathsKept)
            outcome.skipped_large_paths << path.toString();
    }
    outcome.truncated = json.value(QStringLiteral("truncated")).toBool();
    outcome.cancelled = json.value(QStringLiteral("cancelled")).toBool();
    for (const QJsonValue &value : json.value(QStringLiteral("matches")).toArray()) {
        const QJsonObject match = value.toObject();
        WorkspaceSearchHit hit;
        hit.path = match.value(QStringLiteral("path")).toString();
        hit.name = match.value(QStringLiteral("name")).toString();
        hit.type = match.value(QStringLiteral("type")).toString();
        hit.line = match.value(QStringLiteral("line")).toInt();
        hit.snippet = match.value(QStringLiteral("snippet")).toString();
        outcome.hits.append(hit);
    }
    // A body that gives matches but no count, or a count of zero, gets the number of matches read.
    if (outcome.count == 0)
        outcome.count = int(outcome.hits.size());
    // A refusal without a code gets a general one, so that whoever tells refusals apart by their
    // code has something to go by.
    if (!outcome.ok && outcome.error_code.isEmpty())
        outcome.error_code = QStringLiteral("search_failed");
    return outcome;
}

WorkspaceSearchOutcome WorkspaceSearchOutcome::failure(const QString &code, const QString &message)
{
    WorkspaceSearchOutcome outcome;
    outcome.error_code = code;
    outcome.error_message = message;
    return outcome;
}

WorkspaceSearchOutcome WorkspaceSearchOutcome::cancelledOutcome()
{
    WorkspaceSearchOutcome outcome;
    outcome.setCancelled();
    return outcome;
}

// Resets the count but leaves the hits and the number of scanned files in place, so a partial
// answer can still be read. Whoever fills in the count later has to look at the cancelled flag
// first, as OrderedHits::finish does.
void WorkspaceSearchOutcome::setCancelled()
{
    ok = false;
    error_code = QStringLiteral("cancelled");
    error_message = QStringLiteral("Cancelled");
    cancelled = true;
    count = 0;
}

namespace SearchInternal {

// These three spellings mean the whole workspace, so "/" does not stand for the root of the file
// system here. Spaces around them are ignored: " . " counts as ".".
bool isDefaultSearchPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    return trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("/");
}

PathResolveResult resolveSearchRoot(const WorkspaceService *service, const QString &path)
{
    if (!service) {
        PathResolveResult result;
        result.errorCode = kWorkspaceRequired;
        result.errorMessage = kOpenWorkspaceFirst;
        return result;
    }
    return service->resolvePath(path);
}

// True means refuse. Three tests run in turn: the cleaned path has to lie in a root, no link on
// the way may lead out of that root, and the path itself, when it is a link, may not point out of
// the workspace. Without the link tests a path could read as inside while its target lies
// elsewhere.
bool rootEscapesOwning(const PathResolveResult &result, const QStringList &roots)
{
    const QString cleaned = QDir::cleanPath(result.absolutePath);
    const QString owning = PathGuard::owningRoot(cleaned, roots);
    if (owning.isEmpty())
        return true;
    if (PathGuard::crossesEscapingLink(result.absolutePath, owning, true))
        return true;
    const QFileInfo info(result.absolutePath);
    return PathGuard::isLink(info) && PathGuard::linkEscapesWorkspace(info, owning);
}

// Gives the form the rest of the search compares and joins: "src\a.cpp" becomes "src/a.cpp", and
// ".", which QDir gives for a folder relative to itself, becomes empty so that joinedPath puts no
// prefix before a name.
QString posixRelative(const QString &path)
{
    QString out = path;
    out.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (out == QLatin1String("."))
        return QString();
    return out;
}

QString snippetOf(const QString &line)
{
    const QString trimmed = line.trimmed();
    // The cut starts past 120 units: a line of 121 becomes its first 117 and an ellipsis, 118 in
    // all, while one of 120 stays whole.
    if (trimmed.size() > 120)
        return trimmed.left(117) + QChar(0x2026);
    return trimmed;
}

namespace {

// The index of the "]" that closes the class opening at `open`, or -1. A "]" right after the
// "[" (or after "[!" / "[^") belongs to the class.
qsizetype classEnd(QStringView text, qsizetype open)
{
    qsizetype i = open + 1;
    if (i < text.size() && (text.at(i) == QLatin1Char('!') || text.at(i) == QLatin1Char('^')))
        ++i;
    // Without this step "[]a]" would end at index 1 as an empty class; with it the class ends at
    // index 3 and holds "]" and "a".
    if (i < text.size() && text.at(i) == QLatin1Char(']'))
        ++i;
    while (i < text.size() && text.at(i) != QLatin1Char(']'))
        ++i;
    return i < text.size() ? i : -1;
}

// The index of the "}" that closes the group opening at `open`, or -1; classes and inner
// groups are stepped over.
qsizetype groupEnd(QStringView text, qsizetype open)
{
    // In "{a,{b,c}}" the depth goes 1, 2, 1, 0, so the brace at index 8 is returned and not the
    // inner one at index 7.
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('[')) {
            // A brace inside a class is plain text, so the scan jumps to the end of the class. A
            // close lies after its opening and can't be 0, which is why "> 0" is enough to tell a
            // found one from -1.
            const qsizetype close = classEnd(text, i);
            if (close > 0)
                i = close;
        } else if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}') && --depth == 0) {
            return i;
        }
    }
    return -1;
}

// "[abc]", "[a-z]", "[!a]" or "[^a]" as a class of the expression; never "/".
QString classPattern(QStringView body)
{
    QString out = QStringLiteral("[");
    // A negated class also shuts out "/", so like "*" and "?" it can't step over a folder border:
    // "[!a-z]" becomes "[^/a-z]".
    if (!body.isEmpty() && (body.front() == QLatin1Char('!') || body.front() == QLatin1Char('^'))) {
        out += QStringLiteral("^/");
        body = body.mid(1);
    }
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        // A "-" makes a range only between two characters. At either end it is escaped like other
        // signs, so "[a-]" becomes "[a\-]" and matches "a" or "-".
        if (c == QLatin1Char('-') && i > 0 && i + 1 < body.size())
            out += c;
        else if (c.isLetterOrNumber())
            out += c;
        else
            out += QLatin1Char('\\') + QString(c);
    }
    return out + QLatin1Char(']');
}

QString globPattern(QStringView text)
{
    QString pattern;
    for (qsizetype i = 0; i < text.size();) {
        if (text.mid(i, 3) == QLatin1String("**/")) {
            pattern += QStringLiteral("(?:.*/)?");
            i += 3;
            continue;
        }
        if (text.mid(i, 2) == QLatin1String("**")) {
            pattern += QStringLiteral(".*");
            i += 2;
            continue;
        }
        const QChar c = text.at(i);
        if (c == QLatin1Char('[')) {
            const qsizetype close = classEnd(text, i);
            if (close > 0) {
                pattern += classPattern(text.mid(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
        } else if (c == QLatin1Char('{')) {
            const qsizetype close = groupEnd(text, i);
            if (close > 0) {
                // Alternatives split at the commas of this group, not of inner ones.
                const QStringView body = text.mid(i + 1, close - i - 1);
                QStringList alternatives;
                qsizetype from = 0;
                // j runs one past the body so that the last alternative, which no comma follows,
                // is taken too. Classes and inner groups are jumped over whole; an inner group is
                // translated by the recursive call on its piece.
                for (qsizetype j = 0; j <= body.size(); ++j) {
                    if (j < body.size() && body.at(j) == QLatin1Char('[')) {
                        const qsizetype end = classEnd(body, j);
                        if (end > 0)
                            j = end;
                    } else if (j < body.size() && body.at(j) == QLatin1Char('{')) {
                        const qsizetype end = groupEnd(body, j);
                        if (end > 0)
                            j = end;
                    } else if (j == body.size() || body.at(j) == QLatin1Char(',')) {
                        alternatives << globPattern(body.mid(from, j - from));
                        from = j + 1;
                    }
                }
                pattern += QStringLiteral("(?:") + alternatives.join(QLatin1Char('|'))
                           + QLatin1Char(')');
                i = close + 1;
                continue;
            }
        }
        // A "[" or "{" without its close also gets here and is escaped by the last branch.
        // Escaping is what keeps signs such as "." and "+" from acting as operators of the
        // expression.
        if (c == QLatin1Char('*'))
            pattern += QStringLiteral("[^/]*");
        else if (c == QLatin1Char('?'))
            pattern += QStringLiteral("[^/]");
        else if ((c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                 || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                 || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_'))
            pattern += c;
        else
            pattern += QLatin1Char('\\') + QString(c);
        ++i;
    }
    return pattern;
}

} // namespace

// "*", "?", "**", classes in brackets and "{a,b}" groups; a "[" or "{" that is never closed
// is a plain character.
QRegularExpression globRegex(const QString &glob)
{
    // Backslashes become separators before anything else is read, so a glob can't use one to
    // escape a star or a bracket.
    QString text = glob;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QRegularExpression(QLatin1Char('^') + globPattern(text) + QLatin1Char('$'));
}

namespace {

// `glob` of literals, "*" (any run) and "?" (any one) against the whole of `name`.
bool globHolds(QStringView glob, QStringView name)
{
    // Only the latest star is remembered. On a mismatch it takes one character more and the rest
    // is tried again from there, which is enough because an earlier star would gain nothing by
    // taking more. With "*.cpp" and "a.b.cpp" the first "." matches, "b" then fails against "c",
    // and the star grows until it holds "a.b".
    qsizetype g = 0;
    qsizetype n = 0;
    qsizetype star = -1;
    qsizetype resume = 0;
    while (n < name.size()) {
        if (g < glob.size() && glob.at(g) == QLatin1Char('*')) {
            star = g++;
            resume = n;
        } else if (g < glob.size()
                   && (glob.at(g) == QLatin1Char('?') || glob.at(g) == name.at(n))) {
            ++g;
            ++n;
        } else if (star >= 0) {
            g = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the glob may only be stars, which can stand for
    // nothing: "a*" holds for "a".
    while (g < glob.size() && glob.at(g) == QLatin1Char('*'))
        ++g;
    return g == glob.size();
}

bool isAscii(QByteArrayView bytes)
{
    // Gathers the bits of all bytes with no branch in the loop; a single byte of 0x80 or more
    // leaves the top bit set. Empty input counts as ASCII.
    unsigned char any = 0;
    for (const char c : bytes)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// Bounds what globHolds may judge. Outside this range it could differ from the expression: its "?"
// takes one UTF-16 unit where the expression takes a whole character, and the expression's "$"
// also holds before a closing line break.
bool isPrintableAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

} // namespace

SearchGlob::SearchGlob(const QString &glob)
    : m_expression(globRegex(glob))
{
    // Read as globRegex reads it: leading "**/" each stand for any folders, or none.
    QString text = glob;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringView last(text);
    while (last.startsWith(QLatin1String("**/")))
        last = last.mid(3);
    // No "/" and no "**" left: nothing else may take part of a path. Classes and groups
    // are left to the expression.
    if (isPrintableAscii(last) && !last.contains(QLatin1Char('/'))
        && !last.contains(QLatin1String("**")) && !last.contains(QLatin1Char('['))
        && !last.contains(QLatin1Char('{'))) {
        m_name = last.toString();
        m_byName = true;
    }
}

// An empty optional means undecided, not a mismatch, and the expression has to be asked instead.
// It comes back for a glob that was not plain enough and for a name outside printable ASCII.
std::optional<bool> SearchGlob::matchesByName(QStringView name) const
{
    if (!m_byName || !isPrintableAscii(name))
        return std::nullopt;
    return globHolds(m_name, name);
}

// Either text may match, which is why "*.h" finds "a/b/x.h" although its star can't cross a "/":
// the path fails, but the name "x.h" holds.
bool SearchGlob::matchesExpression(const QString &relative, const QString &name) const
{
    // A name's bytes that are not UTF-8 are matched as the U+FFFD they show as: the
    // expression reads only valid text.
    return m_expression.match(FileNameBytes::display(relative)).hasMatch()
           || m_expression.match(FileNameBytes::display(name)).hasMatch();
}

// Sends the query to the host and turns the reply into an outcome, so no local file is read on
// this route. A failed request without a code or message gets a general one, as both are handed on
// to the caller.
WorkspaceSearchOutcome runRemoteSearch(const WorkspaceService *service, const QString &routePath,
                                       const QJsonObject &body, int timeoutMs)
{
    if (!service || !service->hasTunneledApiEndpoint())
        return WorkspaceSearchOutcome::failure(QStringLiteral("unavailable"),
                                               QStringLiteral("Tunneled search API is missing"));
    const LocalApiResponse response = LocalApiClient::request(
        service->tunneledApiHost(), service->tunneledApiPort(), service->tunneledApiToken(),
        QByteArrayLiteral("POST"), routePath, body, timeoutMs);
    if (!response.ok) {
        return WorkspaceSearchOutcome::failure(
            response.errorCode.isEmpty() ? QStringLiteral("request_failed") : response.errorCode,
            response.errorMessage.isEmpty() ? QStringLiteral("Host search failed")
                                            : response.errorMessage);
    }
    return WorkspaceSearchOutcome::fromJson(response.json);
}

// The whole name has to match, without regard to case: a listed name is skipped however its
// letters are cased, while a longer name that merely starts with it is walked.
bool shouldSkipDirName(const QString &name)
{
    for (const QString &skip : WorkspaceSearch::defaultSkipDirectoryNames()) {
        if (name.compare(skip, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

namespace {

// A pool for one kind of search work, kept for the process's life.
QThreadPool *newSearchPool()
{
    auto *pool = new QThreadPool;
    // One core gives 2 threads and sixteen cores give 8. Both users hold the pool in a local
    // static, so each is created once, on first use.
    pool->setMaxThreadCount(qBound(2, QThread::idealThreadCount(), 8));
    return pool;
}

// Folder listings fetched ahead of a walk; threads of their own, as the grep's reads.
QThreadPool *walkListPool()
{
    static QThreadPool *pool = newSearchPool();
    return pool;
}

} // namespace

// Returns true when the search should stop, which is at the hit after the last one that fits. With
// a limit of 2 the third hit is dropped and sets truncated, so exactly 2 hits are a whole answer.
// The count is set here only on that stop; a search that ends by itself has to set its own.
bool addHitWithin(WorkspaceSearchOutcome &outcome, int limit, const WorkspaceSearchHit &hit)
{
    if (outcome.hits.size() >= limit) {
        outcome.truncated = true;
        outcome.count = qint32(outcome.hits.size());
        return true;
    }
    outcome.hits.append(hit);
    return false;
}

OrderedHits::OrderedHits(int limit)
    : m_limit(std::max(1, limit))
{
}

// Treats "/" as lower than other characters. Plain order puts "a.b" before "a/z", because "." has
// the lower code; here "a/z" comes first. When one path is the start of the other, the shorter
// comes first.
bool OrderedHits::pathBefore(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x == y)
            continue;
        // A name ends before any name it is the start of goes on.
        if (x == u'/')
            return true;
        if (y == u'/')
            return false;
        return x < y;
    }
    return a.size() < b.size();
}

bool OrderedHits::before(const WorkspaceSearchHit &a, const WorkspaceSearchHit &b)
{
    if (a.path != b.path)
        return pathBefore(a.path, b.path);
    return a.line < b.line;
}

// Hits may come in any order. Once cut has set a last hit, one that does not come before it can't
// be among the first and is dropped at once; until then all are kept. Cutting only at twice the
// limit spreads the cost: with a limit of 100 the first cut comes at 200 hits, not at each one
// past 100.
void OrderedHits::add(const WorkspaceSearchHit &hit)
{
    if (m_last && !before(hit, *m_last)) {
        m_truncated = true;
        return;
    }
    m_hits.push_back(hit);
    if (m_hits.size() >= 2 * size_t(m_limit))
        cut();
}

// True only when the path comes after that of the last kept hit, so no line of that file could
// still get in. For the same path it is false, as an earlier line of it may yet come.
bool OrderedHits::passesBy(QStringView path) const
{
    return m_last && !pathBefore(path, m_last->path) && path != m_last->path;
}

void OrderedHits::cut()
{
    if (m_hits.size() <= size_t(m_limit))
        return;
    // Puts the border hit in its place without fully sorting the others. What comes after it is
    // dropped, and m_last keeps it for the tests in add and passesBy. The size test above has to
    // come first, since there must be an element at limit - 1.
    std::nth_element(m_hits.begin(), m_hits.begin() + (m_limit - 1), m_hits.end(), before);
    m_last = m_hits[size_t(m_limit - 1)];
    const auto kept = std::partition(m_hits.begin(), m_hits.end(),
                                     [this](const WorkspaceSearchHit &h) { return !before(*m_last, h); });
    m_hits.erase(kept, m_hits.end());
    m_truncated = true;
}

// Call it after the last hit: until then the hits are unsorted and may be more than the limit. It
// cuts a last time, sorts, and joins its own truncated flag with one the outcome may already
// carry.
void OrderedHits::finish(WorkspaceSearchOutcome &outcome)
{
    cut();
    std::sort(m_hits.begin(), m_hits.end(), before);
    outcome.hits = QList<WorkspaceSearchHit>(m_hits.cbegin(), m_hits.cend());
    outcome.truncated = outcome.truncated || m_truncated;
    // A cancelled search counts nothing, whatever it found before.
    if (!outcome.cancelled)
        outcome.count = qint32(outcome.hits.size());
}

// Takes the ignore rules from the index when it is ready and loads them otherwise. The walk adds
// rules to the matcher it is given, so each search asks for one of its own.
IgnoreMatcher searchIgnoreMatcher(WorkspaceService *service)
{
    RetrievalEngine *engine =
        service ? qobject_cast<RetrievalEngine *>(service->retrievalEngine()) : nullptr;
    if (engine && engine->ngramReady())
        return engine->ignoreMatcher();
    return PrefRuntime::loadWorkspaceIgnore(service);
}

namespace {

// The entry, or what it points to, lies in a root, and no link on its way leads out of it.
bool staysInside(const QFileInfo &entry, const QStringList &roots)
{
    // Read by the path's own bytes: a name that is not UTF-8 is judged by its own entry.
    const QString absolute = entry.absoluteFilePath();
    // Ownership is judged by the resolved path, the link tests by the path as it was met. The
    // first tells where the entry ends up; the second catches a way that leads out, even when the
    // end lies in a root.
    const QString real = PathGuard::resolveExistingCanonical(absolute);
    const QString owning = PathGuard::owningRoot(QDir::cleanPath(real), roots);
    if (owning.isEmpty())
        return false;
    if (PathGuard::linkEscapesWorkspace(absolute, owning))
        return false;
    return !PathGuard::crossesEscapingLink(absolute, owning, true);
}

// `prefix` + "/" + `name`, or `name` alone after an empty prefix.
QString joinedPath(const QString &prefix, QStringView name)
{
    if (prefix.isEmpty())
        return name.toString();
    QString path;
    path.reserve(prefix.size() + 1 + name.size());
    path.append(prefix).append(QLatin1Char('/')).append(name);
    return path;
}

// The path of a name listed in a folder (absolute and clean).
QString childPath(const QString &folder, QStringView name)
{
    // The root of the file system already ends in "/"; joined as usual it would give "//name",
    // which is no longer the clean form that paths are compared in.
    if (folder == QLatin1String("/"))
        return QLatin1Char('/') + name.toString();
    return joinedPath(folder, name);
}

bool isIgnoreFileName(const char *raw)
{
    const QLatin1StringView name(raw);
    for (const QString &file : IgnoreMatcher::ignoreFileNames()) {
        if (file == name)
            return true;
    }
    return false;
}

} // namespace

// A folder of a walk as its entries see it; worked out when it is listed.
struct SearchWalkFolder
{
    QString path; // absolute and clean
    QString relative; // below the search folder, "/" between names; empty for itself
    QString workspaceRelative; // as PathGuard::relativeUnderRoots gives it
    bool owned = false; // it lies in one of the roots
    // These three pointers are left null by listFolder, which may run on another thread, and are
    // set by walkSearchRoots when it takes the listing. They point at its arguments and at a
    // local, so they hold only as long as the walk.
    const QString *root = nullptr;
    const QStringList *roots = nullptr;
    const QStringList *cleanedRoots = nullptr;
};

namespace {

// One folder's entries as QDir lists them without hidden and system entries (no dot
// entries, sockets, pipes, devices or broken links), in its name order (UTF-16 units,
// case-sensitive), read from the folder's records: a type the record gives needs no stat.
struct FolderListing
{
    struct Item
    {
        // An offset and a size instead of a view: names grows while the folder is read, and
        // growing may move its text.
        qsizetype offset = 0; // in `names`
        qsizetype size = 0;
        bool link = false;
        bool folder = false; // a folder that is no link
        bool file = false; // a regular file, or a link to one
    };
    SearchWalkFolder folder;
    bool inside = false; // the folder stays inside the roots (when it holds entries)
    bool ignoreFiles = true; // it may hold an ignore file (hidden, so not among the items)
    QString names;
    std::vector<Item> items;

    QStringView name(const Item &item) const
    {
        return QStringView(names).mid(item.offset, item.size);
    }
};

void listEntries(const QString &dir, FolderListing *out)
{
    const int fd = ::open(FileNameBytes::encode(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; // lists as empty; its ignore files are still asked for
    // The folder is open, so from here an ignore file counts as absent until its name turns up
    // among the dot entries.
    out->ignoreFiles = false;
    const bool whole = FolderRecords::read(fd, [&](const char *raw, unsigned char type) {
        if (raw[0] == '.') {
            if (!out->ignoreFiles && isIgnoreFileName(raw))
                out->ignoreFiles = true;
            return; // hidden, or a dot entry
        }
        struct stat info;
        // A file system may give no type in its records. The entry is then looked at by itself,
        // without following a link, so that a link still reads as one below.
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, raw, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            type = IFTODT(info.st_mode);
        }
        FolderListing::Item item;
        if (type == DT_DIR) {
            item.folder = true;
        } else if (type == DT_REG) {
            item.file = true;
        } else if (type == DT_LNK) {
            // Following the link tells what it leads to and drops it when the target is gone. A
            // link to a folder ends with file and folder both false: the walk does not go into it,
            // so links can't lead it round in circles.
            if (::fstatat(fd, raw, &info, 0) != 0)
                return; // broken
            item.link = true;
            item.file = S_ISREG(info.st_mode);
        } else {
            return;
        }
        const qsizetype length = qsizetype(std::strlen(raw));
        item.offset = out->names.size();
        // ASCII bytes are valid Latin-1 with the same characters, so they can be appended directly
        // with no decoding step.
        if (isAscii(QByteArrayView(raw, length))) {
            out->names.append(QLatin1StringView(raw, length));
        } else {
            // Every name as its bytes (FileNameBytes): read and opened by them again.
            out->names.append(FileNameBytes::decode(QByteArrayView(raw, length)));
        }
        item.size = out->names.size() - item.offset;
        out->items.push_back(item);
    });
    // What was read lists; ignore files past it are not known.
    if (!whole)
        out->ignoreFiles = true;
    ::close(fd);
    // Taken only after the last append, as an earlier view could point at text that has since
    // moved. Sorting changes the order of the items and leaves the text alone, so their offsets
    // stay good.
    const QStringView names(out->names);
    std::sort(out->items.begin(), out->items.end(),
              [names](const FolderListing::Item &a, const FolderListing::Item &b) {
                  return names.mid(a.offset, a.size) < names.mid(b.offset, b.size);
              });
}

// Everything of a folder that needs no state of the walk; may run on any thread.
FolderListing listFolder(const QString &dir, const QString &searchFolder, const QString &root,
                         const QStringList &roots, const QStringList &owners)
{
    FolderListing out;
    listEntries(dir, &out);
    out.folder.workspaceRelative = PathGuard::relativeUnderRoots(dir, root, roots);
    out.folder.path = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    out.folder.owned = !PathGuard::owningRoot(out.folder.path, owners).isEmpty();
    // The search folder itself gives ".", which becomes empty, so its own entries get their bare
    // names as relative paths.
    out.folder.relative = posixRelative(QDir(searchFolder).relativeFilePath(dir));
    // An entry that is no link lies where its folder lies: once the folder is known to
    // stay inside a root, such entries need no path resolution of their own.
    out.inside = !out.items.empty() && staysInside(QFileInfo(dir), roots);
    return out;
}

} // namespace

QString SearchWalkEntry::path() const
{
    return childPath(m_folder->path, m_name);
}

QString SearchWalkEntry::relative() const
{
    return joinedPath(m_folder->relative, m_name);
}

// Joins the folder's relative path and the name, which is cheap but would not do for an entry that
// is itself a root nested in another; PathGuard is asked for those. Sizes are compared first so
// that the path is seldom built: folder "/w" and name "lib" give 2 + 3 + 1 = 6, the size of
// "/w/lib". An entry whose folder lies in no root gives an empty text.
QString SearchWalkEntry::workspaceRelative() const
{
    const qsizetype size = m_folder->path.size() + m_name.size()
                           + (m_folder->path == QLatin1String("/") ? 0 : 1);
    for (const QString &cleaned : *m_folder->cleanedRoots) {
        if (cleaned.size() == size && cleaned == path())
            return PathGuard::relativeUnderRoots(path(), *m_folder->root, *m_folder->roots);
    }
    if (!m_folder->owned)
        return QString();
    return joinedPath(m_folder->workspaceRelative, m_name);
}

QFileInfo SearchWalkEntry::info() const
{
    return m_listed ? *m_listed : QFileInfo(path());
}

// Serves visitors that want a file info: it wraps the visitor and runs the walk below, so both
// forms meet the same entries in the same order. The wrapper asks for the file info and the
// relative path at every entry, which the other form leaves to the visitor.
void walkSearchRoots(const QStringList &searchFolders, const QString &root,
                     const QStringList &roots, IgnoreMatcher &matcher,
                     const std::function<bool()> &cancel, const SearchVisitor &visitor,
                     WorkspaceSearchOutcome &outcome)
{
    walkSearchRoots(
        searchFolders, root, roots, matcher, cancel,
        [&visitor](const SearchWalkEntry &entry) { return visitor(entry.info(), entry.relative()); },
        outcome);
}

// Walks breadth first, one search folder after another. A true from the visitor ends the whole
// walk, not just the current folder; a cancel ends it too and marks the outcome. The entry a
// visitor gets refers to the current listing, so whatever it keeps beyond the call has to be
// copied.
void walkSearchRoots(const QStringList &searchFolders, const QString &root,
                     const QStringList &roots, IgnoreMatcher &matcher,
                     const std::function<bool()> &cancel, const SearchWalkVisitor &visitor,
                     WorkspaceSearchOutcome &outcome)
{
    const QStringList owners = roots.isEmpty() ? QStringList{root} : roots;
    QStringList cleanedRoots;
    for (const QString &r : owners)
        cleanedRoots << QDir::cleanPath(r);
    const auto cancelled = [&] { return cancel && cancel(); };
    // The folders next in line are listed ahead on other threads; they are taken in the
    // walk's order all the same.
    struct Queued
    {
        QString dir;
        QFuture<FolderListing> listing;
        bool started = false;
    };
    constexpr qsizetype kAhead = 48;
    for (const QString &searchFolder : searchFolders) {
        // Everything is captured by value: when the walk ends early, listings already started go
        // on in the pool and must not refer to variables of a call that has returned.
        const auto list = [searchFolder, root, roots, owners](const QString &dir) {
            return listFolder(dir, searchFolder, root, roots, owners);
        };
        QList<Queued> queue;
        queue.append({searchFolder, {}, false});
        const auto listAhead = [&] {
            // Only the first 48 folders in line are started, which bounds the listings waiting in
            // memory. The flag marks those already under way, so that none is started twice.
            for (qsizetype i = 0; i < queue.size() && i < kAhead; ++i) {
                Queued &next = queue[i];
                if (next.started)
                    continue;
                next.listing = QtConcurrent::run(walkListPool(), list, next.dir);
                next.started = true;
            }
        };
        while (!queue.isEmpty()) {
            if (cancelled()) {
                outcome.setCancelled();
                return;
            }
            // Taking the folder off first lets listAhead start its followers before this thread
            // waits for a result. A folder not started yet, as the first one of a search is, is
            // listed right here.
            Queued item = queue.takeFirst();
            listAhead();
            const QString dir = item.dir;
            FolderListing listing = item.started ? item.listing.takeResult() : list(dir);
            SearchWalkFolder &folder = listing.folder;
            folder.root = &root;
            folder.roots = &roots;
            folder.cleanedRoots = &cleanedRoots;
            // Only a folder that holds one of them (or was not read whole) has ignore files
            // worth opening.
            if (!folder.workspaceRelative.isEmpty() && listing.ignoreFiles)
                matcher.ingestDirectory(dir, folder.workspaceRelative);
            // By now the rules of this folder are in the matcher, and those of the folders above
            // it went in earlier, as a parent is taken from the queue before its children. Judging
            // entries sooner would miss rules that apply to them.
            for (size_t i = 0; i < listing.items.size(); ++i) {
                if (cancelled()) {
                    outcome.setCancelled();
                    return;
                }
                const FolderListing::Item &entry = listing.items[i];
                const QStringView name = listing.name(entry);
                // A plain entry of a folder known to stay inside passes with no path resolution. A
                // link, or an entry of a folder that is not known to stay inside, is resolved by
                // itself and dropped when it leads out.
                if ((entry.link || !listing.inside)
                    && !staysInside(QFileInfo(childPath(folder.path, name)), roots))
                    continue;
                // Folders are queued and not shown to the visitor. One that is ignored or on the
                // skip list is dropped with all that lies below it, since it never gets into the
                // queue.
                if (entry.folder) {
                    const QString path = childPath(folder.path, name);
                    const QString workspaceRelative = PathGuard::relativeUnderRoots(path, root, roots);
                    if (matcher.ignoresDirectory(workspaceRelative))
                        continue;
                    if (shouldSkipDirName(name.toString()))
                        continue;
                    queue.append({path, {}, false});
                    continue;
                }
                if (visitor(SearchWalkEntry(folder, name, entry.file, nullptr)))
                    return;
            }
        }
    }
}

bool GrepScan::includes(const QString &path, const QString &name) const
{
    return !include || include->matches(path, name);
}

namespace {

// ASCII letters lowered, as QByteArray::toLower does, in a loop the compiler widens.
QByteArray lowerAscii(const QByteArray &bytes)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
    auto *to = reinterpret_cast<unsigned char *>(out.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = in[i];
        // Subtracting 'A' as an unsigned byte leaves 0 to 25 for capitals only, as lower codes
        // wrap round to high values. 'G' (0x47) gives 6 and becomes 0x67, which is 'g'; '[' gives
        // 26 and stays as it is.
        to[i] = c | (static_cast<unsigned char>(c - 'A') < 26u ? 0x20 : 0);
    }
    return out;
}

qint64 countNewlines(QByteArrayView bytes)
{
    qint64 count = 0;
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    // memchr leaps from one line break to the next. The test on p keeps it from being asked about
    // an empty rest, and lets empty input give 0.
    while (p < end && (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p))))) {
        ++count;
        ++p;
    }
    return count;
}

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

// A file the caller named itself is read whatever its suffix or the ignore rules say; a candidate
// has to pass both. rel is written only after the first two tests, so it holds nothing useful
// after an early false.
bool GrepScan::admits(const QFileInfo &file, bool explicitFile, QString *rel)
{
    // A link the walk hands over may lead to a folder; only files are read.
    if (!file.isFile())
        return false;
    if (!explicitFile && !WorkspaceSearch::looksTextExtension(file.suffix()))
        return false;
    *rel = PathGuard::relativeUnderRoots(file.absoluteFilePath(), root, roots);
    return explicitFile || !matcher.ignores(*rel, false);
}

// The tests of admits for an entry of the walk, made from its name and listed type with no stat.
// "a.tar.gz" gives "gz"; "Makefile" has no dot, gives an empty suffix and passes as text.
bool GrepScan::admitsWalked(const SearchWalkEntry &file, const QString &rel)
{
    if (!file.isFile())
        return false;
    // The suffix as QFileInfo gives it: what follows the last ".".
    const QStringView name = file.name();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return WorkspaceSearch::looksTextExtension(dot < 0 ? QString() : name.mid(dot + 1).toString())
           && !matcher.ignores(rel, false);
}

// Runs on several threads at once, so it changes nothing in the scan and leaves hits, counts and
// cancel checks to take. The result tells whether the file was searched or was too large, which
// lines matched, and how many lines were gone through. It stops at cap hits; the callers here pass
// one more than the limit.
GrepScan::FileHits GrepScan::readFile(const QString &path, const QString &rel,
                                      const QString &name, qsizetype cap) const
{
    FileHits found;
    const int fd = ::open(FileNameBytes::encode(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return found;
    // Zeroed so that a failed fstat is not taken for a file over the limit: tooLarge below needs a
    // real size, not just a failure.
    struct stat info {};
    QByteArray bytes;
    const bool fits = ::fstat(fd, &info) == 0 && info.st_size <= maxBytes;
    if (fits) {
        // Up to one byte past the limit, as a file that grew since would be read.
        bytes.resize(qsizetype(std::min<qint64>(qint64(info.st_size), maxBytes) + 1));
        qsizetype got = 0;
        // A read may give fewer bytes than asked for, so it is repeated until the buffer is full
        // or nothing more comes. One interrupted by a signal is tried again; after another error,
        // what was read so far is searched.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        bytes.truncate(got);
    }
    ::close(fd);
    found.tooLarge = !fits && info.st_size > maxBytes;
    if (found.tooLarge)
        found.rel = rel;
    // A NUL byte is taken as the mark of a binary file. Such a file gives no hits and, with
    // scanned still false, is not counted.
    if (!fits || bytes.contains('\0'))
        return found;
    found.scanned = true;

    const auto addHit = [&](qint32 number, QStringView line) {
        WorkspaceSearchHit hit;
        hit.path = rel;
        hit.name = name;
        hit.type = QStringLiteral("file");
        hit.line = number;
        hit.snippet = snippetOf(line.toString());
        found.hits.append(hit);
        if (found.hits.size() < cap)
            return false;
        // At the cap, the line just matched is the last one gone through, so take replays only the
        // cancel checks up to there.
        found.lines = number;
        return true;
    };
    // A match lies inside one line, so the lines worth matching are those holding the
    // query (or the pattern's lead): found over the whole text, not line by line.
    const QString &needle = regex ? regexLead : query;
    // Without a needle, as for a pattern with no usable lead, the last loop tries line by line. A
    // query with a line break goes there too; no single line can hold it, so it finds nothing.
    const bool byNeedle = !needle.isEmpty() && !needle.contains(QLatin1Char('\n'));
    const Qt::CaseSensitivity needleCase = regex ? Qt::CaseSensitive : caseSensitivity;
    // ASCII text and an ASCII needle are found in the bytes as in the decoded text: no
    // other character folds to an ASCII one there.
    if (byNeedle && isAscii(needle) && isAscii(bytes)) {
        // Folded copies serve for finding only. In ASCII one byte is one character, so a position
        // in hay is the same position in bytes, and the line is cut from bytes with its capitals
        // kept.
        const bool fold = needleCase == Qt::CaseInsensitive;
        const QByteArray hay = fold ? lowerAscii(bytes) : bytes;
        const QByteArray pin = fold ? needle.toLatin1().toLower() : needle.toLatin1();
        const QByteArrayView all(hay);
        qint32 number = 1;
        qsizetype lineStart = 0;
        qsizetype at = all.indexOf(pin, 0);
        while (at >= 0) {
            for (qsizetype nl = all.indexOf('\n', lineStart); nl >= 0 && nl < at;
                 nl = all.indexOf('\n', lineStart)) {
                ++number;
                lineStart = nl + 1;
            }
            qsizetype lineEnd = all.indexOf('\n', at);
            if (lineEnd < 0)
                lineEnd = all.size();
            const QString line = QString::fromLatin1(bytes.constData() + lineStart, lineEnd - lineStart);
            if ((!regex || expression.match(line).hasMatch()) && addHit(number, line))
                return found;
            // The last line has no break after it; going on would put lineStart past the end of
            // the text.
            if (lineEnd >= all.size())
                break;
            ++number;
            lineStart = lineEnd + 1;
            at = all.indexOf(pin, lineStart);
        }
        // The whole file was gone through. What follows a closing line break counts as a line, as
        // it does for the split in the last loop: "x\n" has two.
        found.lines = countNewlines(bytes) + 1;
        return found;
    }
    // From here the text is decoded, with bytes that are not valid UTF-8 replaced. The needle loop
    // below follows the same steps as the ASCII one, but on characters, where indexOf applies the
    // case rule itself and no folded copy is needed.
    const QString text = QString::fromUtf8(bytes);
    if (byNeedle) {
        const Qt::CaseSensitivity cs = needleCase;
        const QStringView all(text);
        qint32 number = 1;
        qsizetype lineStart = 0;
        qsizetype at = all.indexOf(needle, 0, cs);
        while (at >= 0) {
            for (qsizetype nl = all.indexOf(QLatin1Char('\n'), lineStart); nl >= 0 && nl < at;
                 nl = all.indexOf(QLatin1Char('\n'), lineStart)) {
                ++number;
                lineStart = nl + 1;
            }
            qsizetype lineEnd = all.indexOf(QLatin1Char('\n'), at);
            if (lineEnd < 0)
                lineEnd = all.size();
            const QStringView line = all.mid(lineStart, lineEnd - lineStart);
            if ((!regex || expression.match(line).hasMatch()) && addHit(number, line))
                return found;
            if (lineEnd >= all.size())
                break;
            ++number;
            lineStart = lineEnd + 1;
            at = all.indexOf(needle, lineStart, cs);
        }
        found.lines = qint64(std::count(text.cbegin(), text.cend(), QLatin1Char('\n'))) + 1;
        return found;
    }
    // Counts from 0 because it is raised before each test, so the first line is 1 and the last
    // value is the number of pieces split gave, an empty last one included.
    qint32 number = 0;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        ++number;
        const bool matched = regex ? expression.match(line).hasMatch()
                                   : line.contains(query, caseSensitivity);
        if (matched && addHit(number, line))
            return found;
    }
    found.lines = number;
    return found;
}

// Runs on the calling thread, in the order the files were met, and adds what one file gave to the
// outcome and the hits. True means cancelled, not that the limit is reached: OrderedHits keeps the
// first hits by path, and a file met later may still hold an earlier one.
bool GrepScan::take(const FileHits &found, WorkspaceSearchOutcome &outcome,
                    const std::function<bool()> &cancel)
{
    if (found.tooLarge)
        outcome.noteSkippedLarge(found.rel, maxBytes);
    if (!found.scanned)
        return false;
    ++outcome.files_scanned;
    const qsizetype n = found.hits.size();
    qsizetype h = 0;
    for (qint64 check = 1;; check += 32) {
        while (h < n && found.hits.at(h).line < check) {
            hits.add(found.hits.at(h));
            ++h;
        }
        if (check > found.lines)
            break;
        if (cancel && cancel()) {
            outcome.setCancelled();
            return true;
        }
    }
    for (; h < n; ++h)
        hits.add(found.hits.at(h));
    return false;
}

// Admits, reads and takes one file in one go on the calling thread, for a file the caller named
// and for candidates of the index. A true return means the search was cancelled; a file that is
// not admitted gives false.
bool GrepScan::scanFile(const QFileInfo &file, WorkspaceSearchOutcome &outcome, bool explicitFile)
{
    QString rel;
    if (!admits(file, explicitFile, &rel))
        return false;
    // A file gives at most `limit` of the first hits; one more shows it was cut.
    return take(readFile(file.absoluteFilePath(), rel, file.fileName(), qsizetype(limit) + 1),
                outcome, cancel);
}

namespace {

// The plain text every match of a case-sensitive pattern starts with, or empty: the run
// of letters, digits, '_' and spaces it opens with, less a last character a quantifier
// may drop; none for a pattern with an alternative anywhere.
QString patternLead(const QString &pattern)
{
    // With "foo|bar" a match may start with either word, so no single lead would hold for all of
    // them.
    if (pattern.contains(QLatin1Char('|')))
        return QString();
    // "foo_bar.*" gives "foo_bar". "foo*" gives "fo", as the star may drop the last "o", and "ab?"
    // gives nothing, as the one character left is fewer than two. A "+" takes nothing away, since
    // it needs its character at least once.
    qsizetype n = 0;
    while (n < pattern.size()) {
        const char16_t c = pattern.at(n).unicode();
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
              || c == '_' || c == ' '))
            break;
        ++n;
    }
    if (n < pattern.size()) {
        const QChar next = pattern.at(n);
        if (next == QLatin1Char('*') || next == QLatin1Char('?') || next == QLatin1Char('{'))
            --n;
    }
    return n >= 2 ? pattern.left(n) : QString();
}

// Files read at once by a grep over a walk; its own threads, so a search running on the
// shared pool never waits on itself.
QThreadPool *grepReadPool()
{
    static QThreadPool *pool = newSearchPool();
    return pool;
}

} // namespace

// An empty result means go on; a filled one is the refusal to hand back. Only what follows from
// the query is set here: the roots, the matcher and the cancel test are for the caller to fill in
// before the scan is used.
std::optional<WorkspaceSearchOutcome> prepareGrepScan(const WorkspaceGrepQuery &query,
                                                      GrepScan *scan)
{
    scan->query = query.query;
    scan->regex = query.regex;
    scan->caseSensitivity = query.case_sensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (query.regex) {
        scan->expression = QRegularExpression(
            query.query, query.case_sensitive ? QRegularExpression::NoPatternOption
                                              : QRegularExpression::CaseInsensitiveOption);
        if (!scan->expression.isValid())
            return WorkspaceSearchOutcome::failure(QStringLiteral("invalid_regex"),
                                                   scan->expression.errorString());
        // The lead is looked for exactly as written, so it is kept only for a case-sensitive
        // pattern; otherwise a lead of "foo" would pass over a line with "Foo" that the pattern
        // accepts.
        if (query.case_sensitive)
            scan->regexLead = patternLead(query.query);
    }
    const QString include = query.include_glob.trimmed();
    if (!include.isEmpty()) {
        scan->include.emplace(include);
        if (!scan->include->isValid())
            return WorkspaceSearchOutcome::failure(QStringLiteral("invalid_input"),
                                                   QStringLiteral("Invalid include glob"));
    }
    // The cap is bounded first and then bounds the wish, so max_results 50 with a result_cap of 0
    // gives 1. The hits are made only after this, as they take the limit.
    scan->limit = qBound(1, query.max_results,
                         qBound(1, query.result_cap, WorkspaceGrepQuery::kMaxResultCap));
    scan->hits = OrderedHits(scan->limit);
    scan->maxBytes = query.max_file_bytes >= 1 ? query.max_file_bytes : 1;
    return std::nullopt;
}

// Gives grepCandidateFiles three cases: no value means the whole workspace, an empty text means
// the main folder named by its path, and another text is the folder or file to stay within.
std::optional<QString> candidatePrefix(const QString &queryPath, const QString &searchFolder,
                                       const QString &root, const QStringList &roots)
{
    if (isDefaultSearchPath(queryPath))
        return std::nullopt;
    return PathGuard::relativeUnderRoots(searchFolder, root, roots);
}

// False means nothing was searched and the caller has to walk instead, because the index gave no
// candidate set or more than 5000 files would have to be read. True means the outcome is final,
// also when it is cancelled or empty. An empty candidate set is an answer and does not lead to the
// walk.
bool grepCandidateFiles(GrepScan &scan, const std::optional<QSet<QString>> &candidates,
                        const QSet<QString> &overlay, const std::optional<QString> &prefix,
                        WorkspaceSearchOutcome &outcome)
{
    if (!candidates)
        return false;
    // Overlay paths are added to the candidates, so they are looked at even when the index did not
    // name them.
    QSet<QString> merged = *candidates;
    merged.unite(overlay);
    if (merged.size() > 5000)
        return false;
    // In path order, so the reads (and a cancel's partial answer) are the same every run.
    QStringList ordered(merged.cbegin(), merged.cend());
    std::sort(ordered.begin(), ordered.end(),
              [](const QString &a, const QString &b) { return OrderedHits::pathBefore(a, b); });

    const QString extraPrefix = QStringLiteral("@extra/");
    for (const QString &path : std::as_const(ordered)) {
        if (scan.cancel && scan.cancel()) {
            outcome.setCancelled();
            break;
        }
        // The tests on the path alone come before those that look at links and files, so a path
        // ruled out by a rule, the glob or the folder costs no look at the file itself.
        if (scan.matcher.ignores(path, false))
            continue;
        const qsizetype lastSlash = path.lastIndexOf(QLatin1Char('/'));
        if (!scan.includes(path, lastSlash < 0 ? path : path.mid(lastSlash + 1)))
            continue;
        // The "/" is part of the test below: a prefix of "src" keeps "src" itself and "src/a.cpp"
        // but not "src2/a.cpp".
        if (prefix) {
            // The main folder named itself keeps only what lies outside the extra folders.
            if (prefix->isEmpty()) {
                if (path.startsWith(extraPrefix))
                    continue;
            } else if (path != *prefix && !path.startsWith(*prefix + QLatin1Char('/'))) {
                continue;
            }
        }
        const QString rel = posixRelative(path);
        QString owning = scan.root;
        QString absolute = scan.root + QLatin1Char('/') + rel;
        // "@extra/lib/a/b.h" splits into the name "lib" and the rest "a/b.h", and becomes "a/b.h"
        // below the first root, other than the main one, whose last part is "lib". owning moves
        // along with it, as the link test that follows has to be made against the root the file
        // lies in.
        if (rel.startsWith(extraPrefix)) {
            const QString rest = rel.mid(extraPrefix.size());
            const qsizetype slash = rest.indexOf(QLatin1Char('/'));
            const QString name = slash < 0 ? rest : rest.left(slash);
            const QString sub = slash < 0 ? QString() : rest.mid(slash + 1);
            for (const QString &folder : std::as_const(scan.roots)) {
                if (QDir::cleanPath(folder) == QDir::cleanPath(scan.root)
                    || QFileInfo(folder).fileName() != name)
                    continue;
                owning = folder;
                absolute = sub.isEmpty() ? folder : folder + QLatin1Char('/') + sub;
                break;
            }
        }
        // The walk never crosses a link out of the workspace; neither does a candidate.
        if (PathGuard::crossesEscapingLink(absolute, owning, true))
            continue;
        if (scan.hits.passesBy(rel)) {
            // Sorted: every file left comes later still. Each may hold a hit that is cut.
            scan.hits.markTruncated();
            break;
        }
        const QFileInfo info(absolute);
        if (info.exists() && info.isFile() && scan.scanFile(info, outcome, false))
            break;
    }
    scan.hits.finish(outcome);
    return true;
}

// Answers by one of three routes: a named file, the index's candidates, or the walk. The scan is
// set up once and used by all of them. On the walk the reading threads see it too, so the fields
// readFile uses must not change once reading has begun.
WorkspaceSearchOutcome grepInProcess(WorkspaceService *service, const WorkspaceGrepQuery &query,
                                     const QStringList &searchFolders, const QString &singleFile,
                                     const std::function<bool()> &cancel)
{
    GrepScan scan;
    if (std::optional<WorkspaceSearchOutcome> refused = prepareGrepScan(query, &scan))
        return *refused;
    scan.root = service ? service->root() : QString();
    scan.roots = service ? service->allRoots() : QStringList();
    scan.cancel = cancel;
    RetrievalEngine *engine =
        service ? qobject_cast<RetrievalEngine *>(service->retrievalEngine()) : nullptr;
    // Waiting changes are applied before the index is asked whether it is ready and which files
    // may match.
    if (engine)
        engine->flush();
    const bool indexReady = engine && engine->ngramReady();
    scan.matcher = searchIgnoreMatcher(service);

    WorkspaceSearchOutcome outcome;
    outcome.ok = true;
    if (!singleFile.isEmpty()) {
        const QFileInfo file(singleFile);
        const QString rel = PathGuard::relativeUnderRoots(file.absoluteFilePath(), scan.root,
                                                          scan.roots);
        // A named file that the include glob shuts out gives an empty success, not a refusal.
        if (!scan.includes(rel, file.fileName()))
            return outcome;
        scan.scanFile(file, outcome, true);
        scan.hits.finish(outcome);
        // A single file's count holds its hits whatever the end, a cancel included.
        outcome.count = qint32(outcome.hits.size());
        return outcome;
    }
    if (indexReady) {
        const std::optional<QString> prefix =
            candidatePrefix(query.path, searchFolders.value(0), scan.root, scan.roots);
        if (grepCandidateFiles(scan, engine->grepCandidates(query.query, query.regex),
                               engine->grepOverlayPaths(), prefix, outcome))
            return outcome;
    }
    // The walk admits files in its order; they are read in batches on several threads and
    // taken back in that order, with the walk's cancel checks replayed where it made them,
    // so hits, counts, the cut at the limit and every call to `cancel` stay as one thread
    // reading them in turn leaves them.
    struct Admitted
    {
        QString path;
        QString rel;
        QString name;
    };
    // A batch goes out at 256 files, or at 4096 events when few files are admitted, so that cancel
    // checks don't pile up unasked over a long stretch with nothing to read.
    constexpr size_t kBatch = 256;
    constexpr size_t kEvents = 4096;
    // Compiled here, before the reading threads share it.
    if (scan.regex)
        scan.expression.optimize();
    std::vector<Admitted> batch;
    std::vector<int> events; // an index into batch, or -1 for a check the walk made
    bool stopped = false;
    const qsizetype cap = qsizetype(scan.limit) + 1;
    // One batch is read while the walk gathers the next.
    struct Chunk
    {
        std::vector<Admitted> batch;
        std::vector<int> events;
        std::vector<size_t> order;
        std::vector<GrepScan::FileHits> found;
        QFuture<void> reading;
    };
    std::unique_ptr<Chunk> inFlight;
    // Waits for the batch being read and replays its events in the order the walk made them: a
    // check asks cancel, a file goes to take. The first cancel ends the replay and drops the rest.
    // cancel needs no test for being empty here, because walkCheck records a check only when there
    // is one.
    const auto finish = [&] {
        if (!inFlight)
            return;
        inFlight->reading.waitForFinished();
        for (const int event : inFlight->events) {
            if (stopped)
                break;
            if (event < 0) {
                if (cancel()) {
                    outcome.setCancelled();
                    stopped = true;
                }
            } else {
                stopped = scan.take(inFlight->found[size_t(event)], outcome, cancel);
            }
        }
        inFlight.reset();
    };
    // Finishing the earlier batch first keeps at most one in flight and its hits in order. After a
    // cancel the gathered files are dropped and no new reading starts.
    const auto flush = [&] {
        finish();
        if (stopped) {
            batch.clear();
            events.clear();
            return;
        }
        // The chunk lives on the heap so that c stays good when ownership moves to inFlight. found
        // gets its full size before the threads start and each of them writes a slot of its own,
        // so no lock is needed.
        auto chunk = std::make_unique<Chunk>();
        chunk->batch.swap(batch);
        chunk->events.swap(events);
        chunk->found.resize(chunk->batch.size());
        chunk->order.resize(chunk->batch.size());
        for (size_t i = 0; i < chunk->order.size(); ++i)
            chunk->order[i] = i;
        Chunk *c = chunk.get();
        // The threads use the scan while the walk goes on adding rules to its matcher; that works
        // because readFile touches neither the matcher nor the hits.
        const GrepScan &reader = scan;
        c->reading = QtConcurrent::map(grepReadPool(), c->order, [c, &reader, cap](size_t i) {
            c->found[i] = reader.readFile(c->batch[i].path, c->batch[i].rel, c->batch[i].name, cap);
        });
        inFlight = std::move(chunk);
        batch.reserve(kBatch);
    };
    // Records the check instead of asking cancel, which happens when the batch is replayed. The
    // walk therefore hears of a cancel only once a flush has replayed it, and may go on for a
    // while until then.
    const std::function<bool()> walkCheck = [&] {
        if (outcome.cancelled)
            return true;
        if (stopped || !cancel)
            return false;
        events.push_back(-1);
        if (events.size() >= kEvents)
            flush();
        return outcome.cancelled;
    };
    walkSearchRoots(
        searchFolders, scan.root, scan.roots, scan.matcher, walkCheck,
        [&](const SearchWalkEntry &entry) {
            if (stopped)
                return true;
            // The include glob comes first, as the name alone often settles it. The relative path
            // is passed as a function, so it is built only if it is asked for.
            if (scan.include && !scan.include->matches(entry.name(), [&] { return entry.relative(); }))
                return false;
            const QString rel = entry.workspaceRelative();
            if (!scan.admitsWalked(entry, rel))
                return false;
            // The event holds the place the file is about to take, so it is recorded before the
            // batch grows. Path and name are copied, because the entry refers to a listing that is
            // gone once its folder is done.
            events.push_back(int(batch.size()));
            batch.push_back({entry.path(), rel, entry.name().toString()});
            if (batch.size() >= kBatch || events.size() >= kEvents)
                flush();
            return stopped;
        },
        outcome);
    // Sends out the last, part-filled batch, trailing checks included, and the finish below takes
    // it. That finish also has to run before the function returns, since the reading threads refer
    // to scan.
    if (!stopped && !outcome.cancelled)
        flush();
    finish();
    scan.hits.finish(outcome);
    return outcome;
}

// Stops at the first hit past the limit, unlike the grep, so a cut answer holds the first hits in
// the order of the walk, not in path order.
WorkspaceSearchOutcome findFilesInProcess(WorkspaceService *service,
                                          const WorkspaceFileQuery &query,
                                          const QStringList &searchFolders,
                                          const std::function<bool()> &cancel)
{
    const SearchGlob glob(query.pattern.trimmed());
    if (!glob.isValid())
        return WorkspaceSearchOutcome::failure(QStringLiteral("invalid_input"),
                                               QStringLiteral("Invalid glob pattern"));
    const int limit = qBound(1, query.max_results, 10000);
    const QString root = service ? service->root() : QString();
    const QStringList roots = service ? service->allRoots() : QStringList();
    // Names only: waiting index changes are not applied first.
    IgnoreMatcher matcher = searchIgnoreMatcher(service);

    WorkspaceSearchOutcome outcome;
    outcome.ok = true;
    walkSearchRoots(
        searchFolders, root, roots, matcher, cancel,
        [&](const SearchWalkEntry &entry) {
            // Both tests are pure: the cheap one by the name goes first.
            if (!glob.matches(entry.name(), [&] { return entry.relative(); }))
                return false;
            // The walk adds to this same matcher, so the rules of the entry's own folder are
            // already in when it is asked.
            const QString rel = entry.workspaceRelative();
            if (matcher.ignores(rel, false))
                return false;
            WorkspaceSearchHit hit;
            hit.path = rel;
            hit.name = entry.name().toString();
            hit.type = QStringLiteral("file");
            if (addHitWithin(outcome, limit, hit))
                return true;
            ++outcome.files_scanned;
            return false;
        },
        outcome);
    // A truncated search has its count from addHitWithin, and a cancelled one keeps the zero that
    // setCancelled gave it.
    if (!outcome.cancelled && !outcome.truncated)
        outcome.count = qint32(outcome.hits.size());
    return outcome;
}

} // namespace SearchInternal

using namespace SearchInternal;

namespace {

// The folders to search, or for grep (`singleFile` given) one file; a refusal otherwise.
std::optional<WorkspaceSearchOutcome> decideScope(const WorkspaceService *service,
                                                  const QString &path, QStringList *folders,
                                                  QString *singleFile)
{
    // service must not be null here; grep and findFiles both test it before they call.
    const QStringList roots = service->allRoots();
    if (SearchInternal::isDefaultSearchPath(path)) {
        *folders = roots;
    } else {
        const PathResolveResult resolved = SearchInternal::resolveSearchRoot(service, path);
        if (!resolved.ok)
            return WorkspaceSearchOutcome::failure(resolved.errorCode, resolved.errorMessage);
        const QFileInfo info(resolved.absolutePath);
        if (singleFile && !info.exists())
            return WorkspaceSearchOutcome::failure(QStringLiteral("not_found"),
                                                   QStringLiteral("Search path not found"));
        // A file is held to the roots like a folder: a link in the tree must not lead a
        // search to a file elsewhere on disk.
        if (SearchInternal::rootEscapesOwning(resolved, roots))
            return pathEscapes();
        // Without a singleFile, as in the search for names, a plain file ends as not a directory,
        // and so does a path that resolves but does not exist, since the test for a missing path
        // is left out then.
        if (singleFile && info.isFile())
            *singleFile = resolved.absolutePath;
        else if (info.isDir())
            *folders << resolved.absolutePath;
        else
            return notADirectory();
    }
    // A workspace with no roots gets this far with nothing to search.
    if (folders->isEmpty() && (!singleFile || singleFile->isEmpty()))
        return WorkspaceSearchOutcome::failure(kWorkspaceRequired, kOpenWorkspaceFirst);
    return std::nullopt;
}

} // namespace

WorkspaceSearch::WorkspaceSearch(WorkspaceService *service)
    : m_service(service)
{
}

// The tunnel is tried before isOpen, so a remote search does not depend on that test. The host
// answers it alone: the scope is not checked here, cancel is not asked, and the timeout bounds the
// wait.
WorkspaceSearchOutcome WorkspaceSearch::grep(const WorkspaceGrepQuery &query,
                                             const std::function<bool()> &cancel) const
{
    // The query is not trimmed, so a single space is a valid one.
    if (query.query.isEmpty())
        return WorkspaceSearchOutcome::failure(QStringLiteral("invalid_input"),
                                               QStringLiteral("query is required"));
    if (!m_service)
        return WorkspaceSearchOutcome::failure(kWorkspaceRequired, kOpenWorkspaceFirst);
    if (m_service->hasTunneledApiEndpoint()) {
        const QJsonObject body{{QStringLiteral("query"), query.query},
                               {QStringLiteral("path"), query.path},
                               {QStringLiteral("regex"), query.regex},
                               {QStringLiteral("case_sensitive"), query.case_sensitive},
                               {QStringLiteral("max_results"), query.max_results},
                               {QStringLiteral("max_file_bytes"), query.max_file_bytes},
                               {QStringLiteral("include_glob"), query.include_glob}};
        return runRemoteSearch(m_service, QStringLiteral("/v1/search/grep"), body, 30000);
    }
    if (!m_service->isOpen())
        return WorkspaceSearchOutcome::failure(kWorkspaceRequired, kOpenWorkspaceFirst);
    QStringList folders;
    QString singleFile;
    if (std::optional<WorkspaceSearchOutcome> refused =
            decideScope(m_service, query.path, &folders, &singleFile))
        return *refused;
    // An empty result from ripgrep means it gave no answer; the search is then done in process
    // with the same folders or file.
    if (std::optional<WorkspaceSearchOutcome> viaRipgrep =
            tryGrepWithRipgrep(m_service, query, folders, singleFile, cancel))
        return *viaRipgrep;
    return grepInProcess(m_service, query, folders, singleFile, cancel);
}

// Takes the same steps as grep, but goes straight to the walk, with no ripgrep and no index
// candidates. A pattern of spaces alone is refused, and the null singleFile tells decideScope to
// accept folders only.
WorkspaceSearchOutcome WorkspaceSearch::findFiles(const WorkspaceFileQuery &query,
                                                  const std::function<bool()> &cancel) const
{
    if (query.pattern.trimmed().isEmpty())
        return WorkspaceSearchOutcome::failure(QStringLiteral("invalid_input"),
                                               QStringLiteral("pattern is required"));
    if (!m_service)
        return WorkspaceSearchOutcome::failure(kWorkspaceRequired, kOpenWorkspaceFirst);
    if (m_service->hasTunneledApiEndpoint()) {
        const QJsonObject body{{QStringLiteral("pattern"), query.pattern},
                               {QStringLiteral("path"), query.path},
                               {QStringLiteral("max_results"), query.max_results}};
        return runRemoteSearch(m_service, QStringLiteral("/v1/search/files"), body, 20000);
    }
    if (!m_service->isOpen())
        return WorkspaceSearchOutcome::failure(kWorkspaceRequired, kOpenWorkspaceFirst);
    QStringList folders;
    if (std::optional<WorkspaceSearchOutcome> refused =
            decideScope(m_service, query.path, &folders, nullptr))
        return *refused;
    return findFilesInProcess(m_service, query, folders, cancel);
}

QStringList WorkspaceSearch::defaultSkipDirectoryNames()
{
    return WalkDefaults::skipDirectoryNames();
}

bool WorkspaceSearch::looksTextExtension(const QString &suffix)
{
    static const QSet<QString> text{
        QStringLiteral("cpp"),   QStringLiteral("h"),    QStringLiteral("hpp"),
        QStringLiteral("c"),     QStringLiteral("cc"),   QStringLiteral("py"),
        QStringLiteral("js"),    QStringLiteral("ts"),   QStringLiteral("tsx"),
        QStringLiteral("jsx"),   QStringLiteral("json"), QStringLiteral("md"),
        QStringLiteral("txt"),   QStringLiteral("cmake"), QStringLiteral("qss"),
        QStringLiteral("qml"),   QStringLiteral("yml"),  QStringLiteral("yaml"),
        QStringLiteral("toml"),  QStringLiteral("ini"),  QStringLiteral("css"),
        QStringLiteral("html"),  QStringLiteral("xml"),  QStringLiteral("ui"),
        QStringLiteral("pro"),   QStringLiteral("pri"),  QStringLiteral("bat"),
        QStringLiteral("ps1"),   QStringLiteral("sh"),   QStringLiteral("env"),
        QStringLiteral("example"),
    };
    // A name without a suffix passes, so "Makefile" is read. The suffix is lowered because the set
    // holds lower case only: "CPP" is found as "cpp".
    return suffix.isEmpty() || text.contains(suffix.toLower());
}
