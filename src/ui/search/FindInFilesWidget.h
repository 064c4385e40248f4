#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "ui/search/SearchServices.h"

#include <atomic>
#include <memory>

class EditorDocument;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class WorkspaceService;
struct ReplaceStats;
struct WorkspaceGrepQuery;
struct WorkspaceSearchOutcome;

// The side bar's Search view: a workspace grep on Enter with its hits grouped by file, and
// replace all over the files the query matches. Searches and the writer run on the global
// thread pool; every widget call stays on the GUI thread. A request counter makes a job
// whose request is no longer the newest drop its result; the search jobs also stop through
// it (their cancel predicate reads the shared copy).
class FindInFilesWidget : public QWidget
{
    Q_OBJECT
public:
    struct MatchHit
    {
        QString absolutePath;
        QString relativePath;
        int line = 0;
        QString snippet;
    };

    explicit FindInFilesWidget(const SearchServices &services, QWidget *parent = nullptr);
    ~FindInFilesWidget() override;

    void focusQuery();
    void retranslateUi();

signals:
    void openFileAt(const QString &path, int line);
    void openFolderRequested();

public slots:
    void runSearch();
    void runReplaceAll();
    void onActivated();
    void toggleReplacePane(bool on);

private:
    // A grep's outcome with its hits made absolute; built on the pool thread.
    struct SearchResult;

    // `keepStatus`, when not empty, stays in the status label instead of the search's own
    // texts (the summary of a replace that just ran); a failure still replaces it.
    void startSearch(const QString &keepStatus);
    void applyHits(const QList<MatchHit> &hits);
    void showSearchOutcome(const SearchResult &result, const QString &keepStatus);
    void confirmReplace(qint64 request, const SearchResult &result, const QString &pattern,
                        const QString &replacement, bool regex, bool caseSensitive);
    // `inTabs` of the changed files were changed in their open documents, not on disk.
    void showReplaceSummary(qint64 request, const ReplaceStats &stats, bool truncated, int inTabs);
    // The open document of a file of the workspace, if any.
    EditorDocument *openDocumentOf(const QString &absolutePath) const;
    qint64 nextRequest();
    bool isCurrent(qint64 request) const;
    // Runs `query` on the pool; stops once a newer request starts.
    static SearchResult collect(WorkspaceService *service, const WorkspaceGrepQuery &query,
                                std::shared_ptr<std::atomic<qint64>> counter, qint64 request);
    static QString failureText(const WorkspaceSearchOutcome &outcome);

    // The open workspace, or null without a workspace service or folder.
    WorkspaceService *openWorkspace() const;

    SearchServices m_services;
    std::shared_ptr<std::atomic<qint64>> m_requestCounter;
    QLabel *m_title = nullptr;
    QLabel *m_status = nullptr;
    QLineEdit *m_query = nullptr;
    QLineEdit *m_replace = nullptr;
    QToolButton *m_matchCase = nullptr;
    QToolButton *m_regex = nullptr;
    QToolButton *m_replaceToggle = nullptr;
    QPushButton *m_replaceAll = nullptr;
    QWidget *m_replaceRow = nullptr;
    QTreeWidget *m_results = nullptr;
    // Outcomes of searches dropped as stale that their predicate had stopped; tests read it.
    int m_cancelledStale = 0;

    friend struct FindInFilesTestAccess;
};
