#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class WorkspaceService;

struct WorkspaceGrepQuery
{
    QString query;
    QString path = QStringLiteral(".");
    bool regex = false;
    bool case_sensitive = false;
    qint32 max_results = 200;
    qint64 max_file_bytes = 524288;
    QString include_glob;
    // The most hits one search may give, whatever max_results asks (at most kMaxResultCap).
    qint32 result_cap = 2000;
    static constexpr qint32 kMaxResultCap = 10000;
};

struct WorkspaceFileQuery
{
    QString pattern;
    QString path = QStringLiteral(".");
    qint32 max_results = 2000;
};

struct WorkspaceSearchHit
{
    QString path; // workspace-relative, "@extra/<name>/..." for an extra folder
    QString name;
    QString type;
    qint32 line = 0;
    QString snippet;
};

struct WorkspaceSearchOutcome
{
    bool ok = false;
    QString error_code;
    QString error_message;
    QList<WorkspaceSearchHit> hits;
    qint32 count = 0;
    qint32 files_scanned = 0;
    // Files the search would have read but left out for their size (over max_file_bytes);
    // counted when the search ran to its end.
    qint32 files_skipped_large = 0;
    qint64 skipped_over_bytes = 0; // the size limit those files passed
    // The first of those files by path (at most kSkippedPathsKept), as hits name files.
    QStringList skipped_large_paths;
    static constexpr int kSkippedPathsKept = 20;
    // Notes a file left out for its size.
    void noteSkippedLarge(const QString &path, qint64 limit);
    bool truncated = false;
    bool cancelled = false;

    QJsonObject toJson() const;
    // The host's answer: absent keys read as "ok" true, zero counters and false flags; a
    // "count" of 0 becomes the number of hits, a failure without a code "search_failed".
    static WorkspaceSearchOutcome fromJson(const QJsonObject &json);

    static WorkspaceSearchOutcome failure(const QString &code, const QString &message);
    static WorkspaceSearchOutcome cancelledOutcome();
    void setCancelled();
};

// Text and file-name search over the open workspace. Cheap to make; one per search.
class WorkspaceSearch
{
public:
    explicit WorkspaceSearch(WorkspaceService *service);

    WorkspaceSearchOutcome grep(const WorkspaceGrepQuery &query,
                                const std::function<bool()> &cancel) const;
    WorkspaceSearchOutcome findFiles(const WorkspaceFileQuery &query,
                                     const std::function<bool()> &cancel) const;

    // Folder names no walk enters, in a fixed order (WalkDefaults::skipDirectoryNames).
    static QStringList defaultSkipDirectoryNames();
    // The suffixes (after the last ".") the in-process grep reads; no suffix counts as text.
    static bool looksTextExtension(const QString &suffix);

private:
    WorkspaceService *m_service = nullptr;
};
