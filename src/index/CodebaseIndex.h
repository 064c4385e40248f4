#pragma once

#include "index/BlockVector.h"
#include "index/ChunkIdMap.h"
#include "index/CodeChunker.h"
#include "index/StringPool.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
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
    explicit CodebaseIndex(WorkspaceService *workspace, QObject *parent = nullptr);
    ~CodebaseIndex() override;

    void setWorkspace(WorkspaceService *workspace);
    bool isReady() const { return m_ready.load(); }

    // The text of a chunk the engine keeps, for the snippets of hits; called without the
    // index's lock. While one is set, the documents of engine chunks keep no text here.
    using TextSource = std::function<QString(int chunkId)>;
    void setTextSource(TextSource source);

    int documentCount() const;
    void clearDocs();
    void upsertChunk(int chunkId, const CodeChunk &chunk);

    // A chunk's document with its terms counted, made without the lock (any thread, many at
    // once), for upsertPrepared().
    struct PreparedDoc
    {
        struct Term
        {
            quint32 at = 0; // first unit in `units`
            quint32 size = 0;
            int tf = 0;
        };
        int chunkId = -1;
        QString path;
        QString symbol;
        QString kind;
        QString text;
        int startLine = 1;
        int endLine = 1;
        int length = 0;
        std::vector<char16_t> units;
        std::vector<Term> terms; // in the order first met
    };
    // With the symbol's terms counted twice more (engine chunks), or not (files cut here).
    static PreparedDoc prepareChunk(int chunkId, const CodeChunk &chunk, bool symbolBonus = true);
    // upsertChunk() of each prepared document in turn, under one lock.
    void upsertPrepared(std::vector<PreparedDoc> docs);
    // A chunk's terms with their frequencies and its length, as its document counts them.
    static QHash<QString, int> termFrequencies(const CodeChunk &chunk, bool symbolBonus,
                                               int *length);

    void removeChunk(int chunkId);
    void finalizeAfterIncremental();
    // The next finalize packs every posting added since the last one (after a rebuild).
    void packWhenNextFinalized();
    void rebuild(int maxFiles, int maxBytes);

    QList<CodebaseHit> search(const QString &query, int limit,
                              const QList<QString> &pathPrefixes = {}) const;
    // search() without the snippets (the hybrid search makes its own).
    QList<CodebaseHit> searchRanked(const QString &query, int limit,
                                    const QList<QString> &pathPrefixes = {}) const;
    QJsonArray searchJson(const QString &query, int limit,
                          const QList<QString> &pathPrefixes = {}) const;

    static QStringList tokenize(const QString &text);
    // The file suffixes (with their dot, lower case) whose files are indexed.
    static const QStringList &indexableSuffixes();
    static bool isIndexableFile(const QString &relativePath);

    // Bytes the documents, terms and postings take, and the same part by part as text.
    qint64 storeBytes() const;
    QString storeReport() const;
    // On: every finalize packs the postings, however few were added (tests compare both).
    static std::atomic<bool> packAlways;

signals:
    void indexReady(int documents);
    void indexProgress(int done, int total);

private:
    struct Doc
    {
        int chunkId = -1;
        int pathSlot = -1;
        int length = 0;
        int startLine = 1;
        int endLine = 1;
        quint32 symbol = 0; // in m_strings
        quint16 kind = 0;   // in m_kinds
        bool removed = false;
    };
    struct Ranked
    {
        int doc = 0;
        double score = 0.0;
    };
    struct TextRef
    {
        qint64 at = 0;
        qsizetype bytes = 0;
    };
    class TermCounter;
    class TermDict;
    struct Tail
    {
        std::vector<uint8_t> bytes;
        int lastDoc = -1;
    };

    // Callers hold the mutex.
    void resetLocked();
    void addPreparedLocked(PreparedDoc &doc);
    void dropDocAt(int index);
    void recomputeAvgDl();
    void packLocked();
    void indexFile(const QString &path, const QByteArray &bytes);
    // The ranked documents of a query, best first.
    std::vector<Ranked> rankLocked(const QString &query, int limit,
                                   const QList<QString> &pathPrefixes) const;
    CodebaseHit hitOf(const Ranked &ranked) const;
    QString ownTextOf(int doc) const;
    // Calls visit(doc, tf) for each posting of a term, in document order.
    template <typename Visit>
    void forEachPosting(int term, Visit &&visit) const;

    WorkspaceService *m_workspace = nullptr;
    mutable QMutex m_mutex;
    BlockVector<Doc> m_docs;
    int m_liveDocs = 0;
    int m_removedDocs = 0;
    std::unique_ptr<TermDict> m_terms;
    // Postings of each term in document order: the packed ones (a term's bytes from
    // m_packedStarts[t] to the next), then those added since, in m_tails. Each posting is
    // the gap to the document before (less one) shifted left once, its low bit set when the
    // frequency is not 1, then the frequency: base-128 varints. Removed documents keep their
    // postings until the next packing and are skipped when read.
    std::vector<uint8_t> m_packed;
    std::vector<quint64> m_packedStarts;
    QHash<int, Tail> m_tails;
    qint64 m_tailBytes = 0;
    ChunkIdMap m_chunkToDoc;
    QHash<QString, int> m_pathSlots;
    QStringList m_slotPaths;
    QStringList m_slotPathsLower;
    StringPool m_strings; // symbols
    StringPool m_kinds;
    TextSource m_textSource;
    // The texts this index keeps itself (files cut here, or no text source): UTF-8.
    QByteArray m_ownText;
    QHash<int, TextRef> m_ownTextOf; // doc -> its text
    // Scratch of search(), sized to the documents; guarded by the mutex like the rest.
    mutable std::vector<double> m_scoreScratch;
    mutable std::vector<char> m_touchedScratch;
    std::atomic<bool> m_ready{false};
    double m_avgDocLength = 1.0;
    bool m_packNext = false;
};
