#pragma once

#include "index/CodeChunker.h"
#include "index/CodebaseIndex.h"
#include "index/LocalEmbeddings.h"
#include "index/NgramIndex.h"
#include "lsp/IWorkspaceSymbolIndex.h"
#include "lsp/LspRecords.h"
#include "workspace/IgnoreMatcher.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

class GitService;
class IFileBackend;
class LspManager;
class WorkspaceService;
class WorkspaceWatch;

// The local code index of the open workspace: n-grams behind workspace grep, chunks with
// their embeddings and BM25 documents behind semantic search, and the watching that keeps
// them current. Rebuilds run on a private one-thread pool under the write lock; readers only
// try the lock, so the window never waits for the index.
class RetrievalEngine : public QObject, public IWorkspaceSymbolIndex
{
    Q_OBJECT
    Q_INTERFACES(IWorkspaceSymbolIndex)
public:
    explicit RetrievalEngine(QObject *parent = nullptr);
    ~RetrievalEngine() override;

    // Runs right after a rebuild takes the write lock; empty in production.
    static std::function<void()> rebuildLockedHook;
    // Asked between the two writes of a save (the chunks, then the n-gram files) whether to
    // go on; false stops the save there, as a crash would. Empty in production.
    static std::function<bool()> persistMidwayHook;
    // Told how many candidates each search leg ("bm25", "embeddings") gave; empty in
    // production.
    static std::function<void(const char *leg, int candidates)> searchLegHook;
    // Off: searches score on the calling thread only (tests compare both ways).
    static std::atomic<bool> parallelSearch;
    // Off: a load reads "chunks.json" with QJsonDocument and stores its chunks one by one
    // (tests compare both ways).
    static std::atomic<bool> fastChunkLoad;
    // Off: a rebuild reads and indexes the files one by one on its own thread (tests compare
    // both ways).
    static std::atomic<bool> parallelRebuild;

    // What the last rebuild spent in each stage, in ms summed over the threads that ran it,
    // and its wall time.
    struct RebuildStages
    {
        double walkMs = 0;
        double readMs = 0;
        double chunkMs = 0;
        double embedMs = 0; // content hashes and embeddings
        double bm25Ms = 0;
        double ngramMs = 0;
        double storeMs = 0; // chunks, vectors and blooms entered into the store
        double writeMs = 0;
        double wallMs = 0;
        // Wall time of the phases: the files walked, read and indexed; then stored at once.
        double filesWallMs = 0;
        double storeWallMs = 0;
    };
    RebuildStages lastRebuildStages() const;

    void setCodebaseIndex(CodebaseIndex *index);
    void setLspManager(LspManager *lsp);
    void setGitService(GitService *git);
    void setWorkspace(WorkspaceService *workspace);
    // The workspace's watch (not owned): the index hears the tree's changes from it and arms
    // its folders there. Without one the engine arms them on a watch of its own.
    void setWorkspaceWatch(WorkspaceWatch *watch);

    void scheduleRebuild();
    void rebuild();

    bool ngramReady() const;
    int indexedFileCount() const;
    IgnoreMatcher ignoreMatcher() const;
    // No set: the caller reads every file.
    std::optional<QSet<QString>> grepCandidates(const QString &query, bool isRegex) const;
    QSet<QString> grepOverlayPaths() const;
    QList<CodebaseHit> hybridSearch(const QString &query, int limit,
                                    const QList<QString> &pathPrefixes = {}) const;

    QList<LspWorkspaceSymbol> workspaceSymbols() const override;
    void refreshWorkspaceSymbols();
    void setWorkspaceSymbols(const QList<LspWorkspaceSymbol> &symbols);

    void flush();
    void flushPending();
    // Returns once every index write started so far has reached the disk.
    void waitForPersisted();

    static QString indexRoot(const QString &root, const QString &revision, bool remote);
    static QString gitHeadSha(const QString &root);
    static QString gitHeadSha(IFileBackend *backend, const QString &root);
    static bool looksText(const QString &path);
    QByteArray readWorkspaceFile(const QString &absolutePath, int maxBytes) const;
    QString relFromAbs(const QString &absolutePath) const;

    // The caller holds the write lock (or knows no other thread touches the engine).
    bool applyFileLocked(const QString &relativePath, const QByteArray &bytes, bool force);
    void removeFileLocked(const QString &relativePath);
    void persistLocked() const;
    void saveChunksLocked(const QString &folder) const;
    void loadChunksLocked(const QString &folder);

    void armWatches();
    void fillWatchQueues();
    void pumpWatchMutations();

    // Read-outs for tests and the agent tool; all take the lock for reading.
    int nextChunkIdForTest() const;
    QHash<QString, QList<int>> chunkIdsByPathForTest() const;
    QString ngramRevision() const;
    int pendingCount() const;
    int generationForTest() const { return m_generation.load(); }
    int pumpTicks() const { return m_pumpTicks; }
    int rebuildRuns() const { return m_rebuildRuns.load(); }
    int completionRuns() const { return m_completionRuns; }
    int armRuns() const { return m_armRuns; }
    int symbolRefreshRuns() const { return m_symbolRefreshRuns; }
    QStringList watchedPaths() const;
    int queuedWatchMutations() const { return int(m_unwatchQueue.size() + m_watchQueue.size()); }

public slots:
    void noteFileChanged(const QString &absolutePath);
    void onWatchDirectoryChanged(const QString &path);
    void onWatchFileChanged(const QString &path);
    void onWatchDebounce();

signals:
    void indexReady(int files);
    void indexProgress(int done, int total);

private:
    // What a file looked like when it was indexed; any difference means grep reads it again.
    struct FileStamp
    {
        QString absolutePath;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        bool operator==(const FileStamp &o) const { return size == o.size && mtimeNs == o.mtimeNs; }
    };

    // What hybridSearch needs of a chunk beyond the chunk itself, made once per chunk.
    struct ChunkAux
    {
        int id = -1;
        QString symbolLower;
        int pathSlot = -1;
        // Bits of the three-unit sequences of the lower-case text: a clear bit proves a term
        // absent, a set one sends the search to the text itself.
        std::vector<quint64> bloom;
        // The lower-case text as bytes when the text is plain ASCII (where lower-casing
        // keeps every unit a byte); null otherwise, and the text is lowered when asked.
        QByteArray asciiLower;
    };

    void rebuildLocked();
    // A file of a rebuild, read and indexed on a worker before it is stored; the stage clocks
    // of a rebuild.
    struct PreparedFile;
    struct StageClocks;
    void prepareFile(PreparedFile &file, bool read, bool fiveGrams, IFileBackend *backend,
                     const QHash<QString, qint64> &knownHashes, StageClocks *clocks) const;
    // The n-grams, chunks, search aids and documents of a prepared file's text, and its
    // vectors when the file asks for them ahead.
    static void indexPrepared(PreparedFile &file, bool fiveGrams, bool bm25, StageClocks *clocks);
    static void embedPrepared(PreparedFile &file, bool fiveGrams, LocalEmbeddings::Vector *into);
    // applyFileLocked(rel, bytes, false) of a prepared file; the caller refreshes the blooms.
    void applyPreparedLocked(PreparedFile &file, bool fiveGrams, StageClocks *clocks);
    // Every prepared file stored at once into an empty store, as applyPreparedLocked() of
    // each in turn would store it; their vectors are made there.
    void storePreparedLocked(std::vector<PreparedFile> &files, bool fiveGrams, StageClocks *clocks);
    // With `pathBloom`, the chunk's three-unit sequences go there too (as the bloom of its
    // path would take them).
    static ChunkAux chunkAux(const CodeChunk &chunk, std::vector<quint64> *pathBloom = nullptr);
    void storeChunkLocked(int id, const CodeChunk &chunk, const LocalEmbeddings::Vector *vector,
                          ChunkAux *made = nullptr);
    void dropChunkLocked(int id);
    // Remakes the blooms of the paths whose chunks changed since the last call.
    void refreshPathBloomsLocked();
    void schedulePersist();
    void onWorkspaceChanged();
    void connectBackend();
    void publishIndexHint(bool ready);
    void startPoolJob(std::function<void()> work);
    bool poolBusy() const;
    FileStamp stampOf(IFileBackend *backend, const QString &absolutePath) const;
    void noteCoveredLocked(const QString &rel, const FileStamp &stamp);
    void noteUncoveredLocked(const QString &rel);
    bool pendingNamesDirectory() const;

    WorkspaceService *m_workspace = nullptr;
    CodebaseIndex *m_codebaseIndex = nullptr;
    LspManager *m_lspManager = nullptr;
    GitService *m_gitService = nullptr;
    mutable QReadWriteLock m_lock;
    IgnoreMatcher m_matcher;
    NgramIndex m_ngram;
    LocalEmbeddings m_embeddings;
    QHash<int, CodeChunk> m_chunks;
    QHash<int, int> m_auxSlot;                 // chunk id -> path slot; same keys as m_chunks
    QHash<QString, int> m_pathSlots;           // chunk path -> slot
    QList<QString> m_slotPaths;                // slot -> path
    QList<QString> m_slotPathsLower;           // slot -> lower-case path
    // Slot -> trigram bloom of all its chunks' lower-case texts (empty: not known, so a term
    // may be there); slots whose chunks changed since it was made.
    QList<std::vector<quint64>> m_slotBlooms;
    // Slot -> what its chunks need, side by side, so a search walks them in order.
    std::vector<std::vector<ChunkAux>> m_slotAux;
    QSet<int> m_dirtySlots;
    qint32 m_nextChunkId = 1;
    QHash<QString, QList<int>> m_chunkIdsByPath;
    QList<LspWorkspaceSymbol> m_symbols;
    QTimer m_debounceTimer;
    QTimer m_pumpTimer;
    mutable QSet<QString> m_pendingPaths; // grepCandidates queues files it finds changed
    QSet<QString> m_overlayPaths;
    QList<QString> m_watchDirs;
    QList<QString> m_unwatchQueue;
    QList<QString> m_watchQueue;
    QPointer<WorkspaceWatch> m_watch;
    QList<QMetaObject::Connection> m_watchConnections;
    std::atomic<int> m_generation{0};
    QFuture<void> m_rebuildFuture;
    QThreadPool m_rebuildPool;
    // Writes the index after a flush, under the read lock, so the flush returns at once.
    QThreadPool m_persistPool;
    // Threads for work a load splits by chunk or by path; nothing else runs there.
    mutable QThreadPool m_workPool;
    std::atomic<bool> m_persistQueued{false};
    std::atomic<bool> m_persistHolding{false};
    QString m_persistRoot; // guarded by m_shortMutex: the workspace the last flush changed
    std::atomic<qint64> m_stateVersion{0};
    mutable std::atomic<qint64> m_persistedVersion{-1};
    bool m_indexLoaded = false;
    bool m_watchRearmPending = false;
    bool m_watchRefillPending = false;

    // Guards m_pendingPaths, m_symbols, m_watchDirs and m_rebuildFuture; never held across
    // file access, a call out or an emit.
    mutable QMutex m_shortMutex;
    // Under m_lock: files the last rebuild or flush listed but did not index, their stamps
    // for those it did, and whether the walk stopped short of the whole tree.
    QSet<QString> m_uncoveredPaths;
    QHash<QString, FileStamp> m_fileStamps;
    bool m_walkIncomplete = false;

    RebuildStages m_lastStages; // guarded by m_shortMutex

    int m_pumpTicks = 0;
    std::atomic<int> m_rebuildRuns{0};
    int m_completionRuns = 0;
    int m_armRuns = 0;
    int m_symbolRefreshRuns = 0;
};
