#pragma once

// Helpers the search routes share; tests reach them without a service.

#include "search/WorkspaceSearch.h"
#include "workspace/WorkspaceService.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <optional>
#include <vector>

#include "workspace/IgnoreMatcher.h"

namespace SearchInternal {

bool isDefaultSearchPath(const QString &path);
PathResolveResult resolveSearchRoot(const WorkspaceService *service, const QString &path);
bool rootEscapesOwning(const PathResolveResult &result, const QStringList &roots);
QString posixRelative(const QString &path);
QString snippetOf(const QString &line);
QRegularExpression globRegex(const QString &glob);

// A glob of the file-name search and of grep's include, held for a path below the search
// folder or, failing that, for the bare name: globRegex matched against either. A glob of
// leading "**/" and then one name of literals, "*" and "?" holds for a path exactly when it
// holds for the path's last name, so it is tested on the name alone; for a name of printable
// ASCII (no line end for "$" to stop before, one unit a character) that test is plain glob
// matching. Any other glob or name is matched by the expression.
class SearchGlob
{
public:
    explicit SearchGlob(const QString &glob);

    bool isValid() const { return m_expression.isValid(); }
    // `relative` is called for the path only when the name alone does not decide.
    template<typename Relative>
    bool matches(QStringView name, Relative &&relative) const
    {
        if (const std::optional<bool> quick = matchesByName(name))
            return *quick;
        return matchesExpression(relative(), name.toString());
    }
    bool matches(const QString &relative, const QString &name) const
    {
        return matches(name, [&relative] { return relative; });
    }
    // The answer the name alone gives, when it decides.
    std::optional<bool> matchesByName(QStringView name) const;
    bool matchesExpression(const QString &relative, const QString &name) const;

private:
    QRegularExpression m_expression;
    QString m_name; // the glob of the last name, when the name decides
    bool m_byName = false;
};
WorkspaceSearchOutcome runRemoteSearch(const WorkspaceService *service, const QString &routePath,
                                       const QJsonObject &body, int timeoutMs);
bool shouldSkipDirName(const QString &name);
// The rules a search starts with: the index's copy when its n-gram index is ready, else the
// workspace's ignore files read now.
IgnoreMatcher searchIgnoreMatcher(WorkspaceService *service);

// Appends a kept hit while fewer than `limit` are in. A further one only shows that the limit
// cut something off: `truncated` and `count` are set, the hit is dropped, and true says stop.
bool addHitWithin(WorkspaceSearchOutcome &outcome, int limit, const WorkspaceSearchHit &hit);

// The first `limit` hits of a grep in path order, then line order, whatever order they are
// found in, so a capped search gives the same answer on every run. Paths are compared name
// by name, as a tree lists them: "a/b.txt" comes before "a.txt".
class OrderedHits
{
public:
    explicit OrderedHits(int limit = 200);

    int limit() const { return m_limit; }
    // Keeps the hit while it can be among the first `limit`; one cut off marks the answer
    // truncated.
    void add(const WorkspaceSearchHit &hit);
    // Every hit of `path` would come after the first `limit` kept so far.
    bool passesBy(QStringView path) const;
    void markTruncated() { m_truncated = true; }
    // The kept hits, in order, into `outcome`, with its truncated flag and count.
    void finish(WorkspaceSearchOutcome &outcome);

    static bool pathBefore(QStringView a, QStringView b);
    static bool before(const WorkspaceSearchHit &a, const WorkspaceSearchHit &b);

private:
    void cut();

    int m_limit = 200;
    std::vector<WorkspaceSearchHit> m_hits;
    // Set once hits were dropped: the last of the first `limit`, which every later one must
    // come before.
    std::optional<WorkspaceSearchHit> m_last;
    bool m_truncated = false;
};

// Gets a file (or a link of any kind) and its path below the search folder; true stops.
using SearchVisitor = std::function<bool(const QFileInfo &entry, const QString &relative)>;

void walkSearchRoots(const QStringList &searchFolders, const QString &root,
                     const QStringList &roots, IgnoreMatcher &matcher,
                     const std::function<bool()> &cancel, const SearchVisitor &visitor,
                     WorkspaceSearchOutcome &outcome);

struct SearchWalkFolder;

// A file (or a link of any kind) the walk hands over. Its paths are made when asked for:
// most entries of a walk are passed over by their names alone.
class SearchWalkEntry
{
public:
    SearchWalkEntry(const SearchWalkFolder &folder, QStringView name, bool isFile,
                    const QFileInfo *listed)
        : m_folder(&folder), m_name(name), m_isFile(isFile), m_listed(listed)
    {
    }

    QStringView name() const { return m_name; }
    // A regular file, or a link to one.
    bool isFile() const { return m_isFile; }
    QString path() const; // absolute and clean
    QString relative() const; // below the search folder
    QString workspaceRelative() const; // as PathGuard::relativeUnderRoots gives it
    QFileInfo info() const;

private:
    const SearchWalkFolder *m_folder;
    QStringView m_name;
    bool m_isFile;
    const QFileInfo *m_listed; // the listing's own, where it made one
};

// The same walk, handing over the walk's entries.
using SearchWalkVisitor = std::function<bool(const SearchWalkEntry &entry)>;
void walkSearchRoots(const QStringList &searchFolders, const QString &root,
                     const QStringList &roots, IgnoreMatcher &matcher,
                     const std::function<bool()> &cancel, const SearchWalkVisitor &visitor,
                     WorkspaceSearchOutcome &outcome);

// One in-process grep: its settings, fixed before the first file is read, and its matcher,
// which a walk extends with the ignore files of the folders it enters.
struct GrepScan
{
    QString query;
    bool regex = false;
    QRegularExpression expression;
    Qt::CaseSensitivity caseSensitivity = Qt::CaseInsensitive;
    std::optional<SearchGlob> include;
    int limit = 200;
    OrderedHits hits;
    qint64 maxBytes = 524288;
    QString root;
    QStringList roots;
    IgnoreMatcher matcher;
    std::function<bool()> cancel;

    // Set by prepareGrepScan for a case-sensitive pattern that every match starts with
    // this plain text: lines without it are not matched against the pattern.
    QString regexLead;

    // What reading one file found: whether it was read as text, its number of lines and
    // its hits in line order (up to the cap it was read with; the lines then end at the
    // last hit).
    struct FileHits
    {
        bool scanned = false;
        bool tooLarge = false; // left unread for its size
        QString rel;           // its path in the workspace, when left unread
        qint64 lines = 0;
        QList<WorkspaceSearchHit> hits;
    };

    // The include glob holds for the path or, failing that, the bare name.
    bool includes(const QString &path, const QString &name) const;
    // Reads one file into `hits`; true when the search must stop (a cancel), with the outcome
    // set for it. A file named by the query's path is read whatever its suffix or the ignore
    // rules.
    bool scanFile(const QFileInfo &file, WorkspaceSearchOutcome &outcome, bool explicitFile);
    // The checks before a file is read; `*rel` gets its path in the workspace.
    bool admits(const QFileInfo &file, bool explicitFile, QString *rel);
    // The same for a file of a walk, whose path in the workspace is `rel`.
    bool admitsWalked(const SearchWalkEntry &file, const QString &rel);
    // Reads and matches one admitted file, at most `cap` hits. Touches nothing shared, so
    // several files may be read at once.
    FileHits readFile(const QString &path, const QString &rel, const QString &name,
                      qsizetype cap) const;
    // Adds what a file held to `hits` as reading it line by line would, asking `cancel`
    // before lines 1, 33, 65 and so on; true stops (a cancel).
    bool take(const FileHits &found, WorkspaceSearchOutcome &outcome,
              const std::function<bool()> &cancel);
};

// Compiles the query's expressions and fixes the limits; a refusal when one does not
// compile. Leaves root, roots, matcher and cancel to the caller.
std::optional<WorkspaceSearchOutcome> prepareGrepScan(const WorkspaceGrepQuery &query,
                                                      GrepScan *scan);

// The part of the workspace an explicit search folder covers, as the index names its paths
// ("src", "@extra/<name>/…", empty for the main folder), however the path was spelled; none
// for a default path.
std::optional<QString> candidatePrefix(const QString &queryPath, const QString &searchFolder,
                                       const QString &root, const QStringList &roots);

// The files the index proposed. `prefix` is given for an explicit search folder: that folder
// relative to the workspace. False hands over to the walk (no set, or too many paths); true
// means `outcome` is the answer.
bool grepCandidateFiles(GrepScan &scan, const std::optional<QSet<QString>> &candidates,
                        const QSet<QString> &overlay, const std::optional<QString> &prefix,
                        WorkspaceSearchOutcome &outcome);

// The in-process route of grep over a scope already decided: one file, or the folders.
WorkspaceSearchOutcome grepInProcess(WorkspaceService *service, const WorkspaceGrepQuery &query,
                                     const QStringList &searchFolders, const QString &singleFile,
                                     const std::function<bool()> &cancel);

// The local route of findFiles over the search folders.
WorkspaceSearchOutcome findFilesInProcess(WorkspaceService *service,
                                          const WorkspaceFileQuery &query,
                                          const QStringList &searchFolders,
                                          const std::function<bool()> &cancel);

} // namespace SearchInternal
