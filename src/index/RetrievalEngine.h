#pragma once

#include "index/BlockVector.h"
#include "index/ChunkIdMap.h"
#include "index/ChunkTextStore.h"
#include "index/CodeChunker.h"
#include "index/StringPool.h"
#include "index/CodebaseIndex.h"
#include "index/LocalEmbeddings.h"
#include "index/NgramIndex.h"
#include "lsp/IWorkspaceSymbolIndex.h"
#include "lsp/LspRecords.h"
#include "workspace/IgnoreMatcher.h"

#include <QElapsedTimer>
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
class IndexFolder;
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
    // `watch` (not owned), the workspace's watch: the index hears the tree's changes from it
    // and arms its folders there.
    explicit RetrievalEngine(WorkspaceWatch &watch, QObject *parent = nullptr);
    ~RetrievalEngine() override;

    // Runs as a rebuild begins, before it reads anything; empty in production.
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
    // Writes at once what is not stored yet (the pace of writes left aside) and returns once
    // every write has reached the disk.
    void waitForPersisted();

    // The folder a revision's index is kept in (a revision that is no revision name reads as
    // "nogit"). Pure path computation: it creates nothing.
    static QString indexRoot(const QString &root, const QString &revision, bool remote);
    // Revisions whose index folders are kept beside each other, the current one included.
    static constexpr int kKeptRevisions = 3;
    // A name a revision's folder may have: 40 or 64 lower-case hexadecimal digits, or "nogit".
    static bool isRevisionName(const QString &name);
    // `text` when it is such a name, else "nogit": a repository's text never names a folder.
    static QString checkedRevision(const QString &text);
    // A ref HEAD may name: below "refs/", no empty, "." or ".." part.
    static bool isRefName(const QString &ref);
    // Always a revision name.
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
    QString ngramRevision() const;
    int pendingCount() const;
    int pumpTicks() const { return m_pumpTicks; }
    int rebuildRuns() const { return m_rebuildRuns.load(); }
    // Writes of the index folder so far.
    int persistWrites() const { return m_persistWrites.load(); }
    int completionRuns() const { return m_completionRuns; }
    // A rebuild is asked for and not begun (engine's thread).
    bool rebuildAskedFor() const { return m_rebuildWanted || m_rebuildTimer.isActive(); }
    int armRuns() const { return m_armRuns; }
    int symbolRefreshRuns() const { return m_symbolRefreshRuns; }
    QStringList watchedPaths() const;
    // Heap bytes the index's parts take (the chunk texts are not on the heap), and the same
    // part by part, as text.
    qint64 heapBytes() const;
    QString heapReport() const;
    // Bytes of chunk text kept in the text store, and how many of them no chunk uses.
    qint64 textStoreBytes() const;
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
    friend struct RetrievalEngineTestAccess;

    // What a file looked like when it was indexed; any difference means grep reads it again.
    struct FileStamp
    {
        QString absolutePath;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        qint64 takenNs = 0; // when it was taken, by the wall clock
        bool operator==(const FileStamp &o) const { return size == o.size && mtimeNs == o.mtimeNs; }
        // Taken well after the file last changed: a later change gives another stamp (a change
        // within the file system's time step of the one before may not).
        bool settled() const { return size >= 0 && takenNs - mtimeNs > qint64(2000000000); }
    };

    // One chunk of the store: where its text lies in the text store, its file (a path slot),
    // lines, names and how its vector was made. Its text is read back where it is needed.
    struct ChunkMeta
    {
        qint32 textBytes = 0;
        qint32 slot = -1; // -1: a free entry
        qint32 start = 1;
        qint32 end = 1;
        quint32 symbol = 0;  // in m_strings
        quint16 kind = 0;    // in m_tags
        quint16 language = 0;
        bool fiveGrams = true; // the features of its vector
        bool ascii = true;     // its text is ASCII
        // Where the text lies in the text store, 40 bits of it (-1: nowhere).
        quint8 textHigh = 0xff;
        quint32 textLow = 0xffffffffu;

        qint64 textAt() const
        {
            return textHigh == 0xff ? -1 : qint64(quint64(textHigh) << 32 | textLow);
        }
        void setTextAt(qint64 at)
        {
            textHigh = at < 0 || at >= (qint64(0xff) << 32) ? 0xff : quint8(at >> 32);
            textLow = at < 0 ? 0xffffffffu : quint32(at);
        }
    };

    void rebuildLocked();
    // What a rebuild knows of the files before it reads them: the content hashes of those the
    // index holds chunks of and, beside an index that answers, the stamps they were read with
    // (a file whose stamp vouches for it is not read).
    struct Known
    {
        QHash<QString, qint64> hashes;
        QHash<QString, FileStamp> stamps;
    };
    struct WalkOutcome
    {
        QSet<QString> seen;
        QList<QString> watchDirs;
        int count = 0;
        bool incomplete = false;
    };
    struct PreparedFile;
    struct StageClocks;
    // Lists every root, has the workers read and index in batches what `known` does not vouch
    // for, and hands every file indexable to `take` in walk order (one left unread with `kept`
    // set); `unindexed` hears of every other file listed.
    void walkRoots(IFileBackend *backend, const QString &root, IgnoreMatcher *matcher,
                   const Known &known, bool fiveGrams, StageClocks &clocks,
                   const std::function<void(PreparedFile &)> &take,
                   const std::function<void(const QString &)> &unindexed, WalkOutcome &out);
    // A rebuild from the stored folder and the files, under the write lock the whole way.
    void buildIndex(IFileBackend *backend, const QString &root, bool remote, bool fiveGrams);
    // A rebuild beside the index that answers meanwhile: only what changed is read, and it
    // enters in slices; then what went is removed.
    void reconcileIndex(IFileBackend *backend, const QString &root, bool remote, bool fiveGrams);
    void clearIndexLocked();
    // Writes the index held when it differs from the stored one (a workspace left, the close).
    void storeUnsavedLocked() const;
    QString historyText(const QString &root, bool remote) const;
    void noteProgress(int done, int total);
    void noteCovered(int covering);
    // The rebuild asked for, when its time comes: one at a time, spaced while changes go on.
    void startWantedRebuild();
    // Files a burst of changes adds, changes or removes in the index (at most the threshold).
    int countIndexChanges(const QSet<QString> &paths) const;
    // A burst of changes: a rebuild when enough of it matters, else applied as a flush.
    void settleBurst(const QSet<QString> &paths);
    void flushPaths(const QSet<QString> &paths);
    // Reads a file and indexes it; false when it is not indexed (unreadable, too large,
    // binary).
    bool readAndApplyLocked(const QString &rel, const QString &absolutePath, const FileStamp &stamp,
                            bool force);
    std::vector<QString> sortedIndexedPathsLocked() const;
    bool persistDue() const;
    qint64 persistEveryMsLocked() const;
    void armPersist();
    void startPersistJob();
    bool keepIfTrusted(PreparedFile &file, const Known &known) const;
    // The other revisions' folders in `revisions`, most recently written first.
    static QStringList otherRevisions(const IndexFolder &revisions, const QString &revision);
    // Removes the revisions' folders past the newest kKeptRevisions - 1 beside `revision`.
    static void removeOldRevisions(const IndexFolder &revisions, const QString &revision);
    // A file of a rebuild, read and indexed on a worker before it is stored.
    void prepareFile(PreparedFile &file, bool read, bool fiveGrams, IFileBackend *backend,
                     const Known &known, StageClocks *clocks) const;
    // The n-grams, chunks, vectors and documents of a prepared file's text.
    static void indexPrepared(PreparedFile &file, bool fiveGrams, bool bm25, StageClocks *clocks);
    // applyFileLocked(rel, bytes, false) of a prepared file.
    void applyPreparedLocked(PreparedFile &file, bool fiveGrams, StageClocks *clocks);
    // The meta of a chunk id, or null.
    const ChunkMeta *metaOf(int id) const;
    int addMetaLocked(int id, const ChunkMeta &meta);
    void dropChunkLocked(int id);
    // Drops every chunk of a path from the store, the vectors and the BM25 index.
    void dropPathChunksLocked(const QString &relativePath);
    int slotOfLocked(const QString &path);
    QString chunkText(const ChunkMeta &meta) const;
    // The chunk as a record, its text read back.
    CodeChunk chunkOf(const ChunkMeta &meta) const;
    bool exactVector(int id, LocalEmbeddings::Vector *vector) const;
    // Copies the texts still used to a fresh store once the unused ones weigh.
    void compactTextsLocked(bool always = false);
    // Packs what the n-gram index holds apart and the chunk texts, after a rebuild or once
    // they weigh.
    void settleLocked(bool rebuilt);
    void schedulePersist();
    void onWorkspaceChanged();
    void connectBackend();
    // `off`: indexing is switched off or the repository blocked. Whether a rebuild runs, and how
    // far it got, come with it.
    void publishIndexHint(bool ready, int files, bool off = false);
    // Indexing is on for the open workspace: the preference, and no team pattern blocks it.
    bool indexingAllowed() const;
    void startPoolJob(std::function<void()> work);
    bool poolBusy() const;
    FileStamp stampOf(IFileBackend *backend, const QString &absolutePath) const;
    // A file's content in the index changed (or it left): the stored folder differs there.
    void noteStoredChangeLocked(const QString &rel);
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
    // The chunk store: an entry per chunk id (ChunkIdMap finds it), free entries reused.
    BlockVector<ChunkMeta> m_meta;
    ChunkIdMap m_metaOf;
    std::vector<int> m_freeMeta;
    std::unique_ptr<ChunkTextStore> m_texts;
    StringPool m_strings; // symbols
    StringPool m_tags;    // kinds and languages
    QHash<QString, int> m_pathSlots; // chunk path -> slot
    QStringList m_slotPaths;          // slot -> path
    // Slot -> the text of its file as one piece of the text store, when its chunks were cut
    // from it here (chunks read back from "chunks.json" keep texts of their own).
    std::vector<ChunkTextStore::Ref> m_slotText;
    qint32 m_nextChunkId = 1;
    QHash<QString, QList<int>> m_chunkIdsByPath;
    QList<LspWorkspaceSymbol> m_symbols;
    QTimer m_debounceTimer;
    QTimer m_pumpTimer;
    // On the engine's thread: the rebuild asked for and not begun, when the last scheduled one
    // began and for which workspace, the last change noted.
    QTimer m_rebuildTimer;
    bool m_rebuildWanted = false;
    QElapsedTimer m_wantedSince;
    QElapsedTimer m_lastStart;
    std::atomic<qint64> m_lastBegunMs{-1}; // when it began on the pool (steady clock); -1: not yet
    QString m_lastStartRoot;
    QElapsedTimer m_sinceChange;
    QTimer m_persistTimer;
    mutable QSet<QString> m_pendingPaths; // grepCandidates queues files it finds changed
    QSet<QString> m_overlayPaths;
    QList<QString> m_watchDirs;
    QList<QString> m_unwatchQueue;
    QList<QString> m_watchQueue;
    QPointer<WorkspaceWatch> m_watch;
    std::atomic<int> m_generation{0};
    std::atomic<int> m_explicitRuns{0}; // rebuild() calls begun
    QFuture<void> m_rebuildFuture;
    QThreadPool m_rebuildPool;
    // Writes the index after a flush, under the read lock, so the flush returns at once.
    QThreadPool m_persistPool;
    // Threads for work a rebuild, a load or a search splits; nothing else runs there.
    mutable QThreadPool m_workPool;
    std::atomic<bool> m_persistQueued{false};
    std::atomic<bool> m_persistHolding{false};
    std::atomic<qint64> m_stateVersion{0};
    mutable std::atomic<qint64> m_persistedVersion{-1};
    mutable std::atomic<int> m_persistWrites{0};
    // Guarded by m_shortMutex: which folder was written last, when, and the CPU it took.
    mutable QString m_lastWriteKey;
    mutable QElapsedTimer m_lastWrite;
    mutable qint64 m_lastWriteCpuMs = 0;
    // Rebuilds, one at a time; taken before m_lock.
    QMutex m_rebuildMutex;
    std::atomic<bool> m_rebuilding{false};
    std::atomic<int> m_progressDone{0};
    std::atomic<int> m_progressTotal{0};
    // Bursts handed to a rebuild, and those the rebuilds since have covered.
    std::atomic<int> m_coverSeq{0};
    std::atomic<int> m_coverDone{0};
    std::atomic<bool> m_watchPartial{false};
    // What the hint said last.
    std::atomic<bool> m_hintReady{false};
    std::atomic<int> m_hintFiles{0};
    std::atomic<bool> m_hintOff{false};
    mutable QString m_refusedFolder; // guarded by m_shortMutex: the refusal last logged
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
    // Under m_lock: the workspace root the index in memory is of (empty: none), and how it was
    // made; while a rebuild reconciles, the paths flushes changed meanwhile.
    QString m_indexedRoot;
    bool m_indexedRemote = false;
    bool m_indexFeatures = true;
    bool m_reconciling = false;
    QSet<QString> m_touchedPaths;

    // One write of the index folder at a time. Under it (and changed under the write lock
    // otherwise): the revision whose folder holds what the index was read from or wrote last,
    // and the files changed since (all of them counted only up to a share of the index).
    mutable QMutex m_persistMutex;
    mutable QString m_storedRevision;
    mutable QSet<QString> m_storedChanges;
    mutable bool m_storedChangesMany = false;

    RebuildStages m_lastStages; // guarded by m_shortMutex

    int m_pumpTicks = 0;
    std::atomic<int> m_rebuildRuns{0};
    int m_completionRuns = 0;
    int m_armRuns = 0;
    int m_symbolRefreshRuns = 0;
};
