#pragma once

#include "index/CodeChunker.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

class QThreadPool;
class WorkspaceService;

struct CodebaseHit
{
    QString path;
    int startLine = 1;
    int endLine = 1;
    QString snippet;
    double score = 0.0;
    QString symbol;
    QString kind;
    int chunkId = -1;
};

// A BM25 keyword index over code chunks. Fed chunk by chunk by the retrieval engine, or
// by its own rebuild over the workspace files. Every member below the mutex is guarded by
// it; `ready` is also read without it.
class CodebaseIndex : public QObject
{
    Q_OBJECT
public:
    struct Doc
    {
        int chunkId = -1;
        QString path;
        QString symbol;
        // Lower-case copies for the name boost, made once.
        QString pathLower;
        QString symbolLower;
        int pathSlot = -1; // documents of one path share a slot
        QString kind;
        QString text; // hits show its first lines
        QHash<QString, int> termFreqs;
        // The terms are not listed in termFreqs (a document of a run): they are those of the
        // text and the symbol, counted again where needed.
        bool termsUnlisted = false;
        int length = 0;
        int startLine = 1;
        int endLine = 1;
        bool removed = false;
    };

    explicit CodebaseIndex(WorkspaceService *workspace, QObject *parent = nullptr);
    ~CodebaseIndex() override;

    void setWorkspace(WorkspaceService *workspace);
    bool isReady() const { return m_ready.load(); }

    int documentCount() const;
    void clearDocs();
    void upsertChunk(int chunkId, const CodeChunk &chunk);
    // upsertChunk in two steps: the document is made without the lock (any thread, many at
    // once), then stored.
    static Doc chunkDoc(int chunkId, const CodeChunk &chunk);
    void upsertDoc(Doc doc);

    // Documents made on one thread (any thread, several runs at once) with their terms
    // gathered beside them, for upsertDocs().
    class DocRun
    {
    public:
        DocRun();
        ~DocRun();
        DocRun(DocRun &&other) noexcept;
        DocRun &operator=(DocRun &&other) noexcept;
        // Adds chunkDoc(chunkId, chunk).
        void addChunk(int chunkId, const CodeChunk &chunk);
        // Room for the chunks of about `bytes` bytes of text, so a long run does not grow
        // its tables step by step.
        void reserve(qsizetype bytes);
        // Gives the documents the chunk ids `first`, `first` + 1, ... in the order added.
        void numberFrom(int first);
        int size() const { return int(m_docs.size()); }

    private:
        friend class CodebaseIndex;
        struct Gather;
        std::vector<Doc> m_docs;
        std::unique_ptr<Gather> m_gather;
    };
    // upsertDoc of every document of the runs, run after run. Into an empty index the
    // gathered terms are joined on `pool` instead, to the same postings and term ids.
    void upsertDocs(std::vector<DocRun> runs, QThreadPool *pool);
    void removeChunk(int chunkId);
    void finalizeAfterIncremental();
    void rebuild(int maxFiles, int maxBytes);

    QList<CodebaseHit> search(const QString &query, int limit,
                              const QList<QString> &pathPrefixes = {}) const;
    QJsonArray searchJson(const QString &query, int limit,
                          const QList<QString> &pathPrefixes = {}) const;

    static QStringList tokenize(const QString &text);
    // The file suffixes (with their dot, lower case) whose files are indexed.
    static const QStringList &indexableSuffixes();
    static bool isIndexableFile(const QString &relativePath);

signals:
    void indexReady(int documents);
    void indexProgress(int done, int total);

private:
    struct Ranked
    {
        int doc = 0;
        double score = 0.0;
    };

    // Counts a document's terms; kept by a run from one document to the next.
    class TermCounter;
    struct TermIds;

    // Callers hold the mutex.
    void resetLocked();
    void addDoc(Doc doc);
    void upsertDocLocked(Doc doc);
    void dropDocAt(int index);
    void recomputeAvgDl();
    // The id of a term, or -1; termIdLocked() adds the term when it has none.
    int findTermLocked(QStringView term) const;
    int termIdLocked(QStringView term);
    void indexFile(const QString &path, const QByteArray &bytes);
    // The document of a chunk with its line term frequencies and, if asked, the symbol bonus;
    // with `run`, its terms are left in the run's counter.
    static Doc docFromChunk(int chunkId, const QString &path, const CodeChunk &chunk,
                            bool symbolBonus, TermCounter *run = nullptr,
                            const QString *pathLower = nullptr);

    // A document holding a term, with the term's frequency there.
    struct Posting
    {
        int doc = 0;
        int tf = 0;
    };

    WorkspaceService *m_workspace = nullptr;
    mutable QMutex m_mutex;
    QList<Doc> m_docs;
    int m_liveDocs = 0;
    // Terms get integer ids; each posting list is sorted by document index.
    std::unique_ptr<TermIds> m_termIds;
    std::vector<std::vector<Posting>> m_postings;
    QHash<int, int> m_chunkToDoc;
    QHash<QString, int> m_pathSlots;
    // Scratch of search(), sized to the documents; guarded by the mutex like the rest.
    mutable std::vector<double> m_scoreScratch;
    mutable std::vector<char> m_touchedScratch;
    std::atomic<bool> m_ready{false};
    double m_avgDocLength = 1.0;
};
