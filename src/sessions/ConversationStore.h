#pragma once

#include "sessions/ConversationFileCodec.h"
#include "sessions/ConversationRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The conversations of the open workspace, kept in one private "conversations.json" per
// workspace under the application data folder. A plain value: a store loaded on a worker
// is moved back to the owner thread. Everything but the static file work runs on the owner
// thread.
class ConversationStore
{
public:
    // What one save writes, taken on the owner thread; the records share their data with
    // the store, so taking it copies no messages.
    struct Snapshot;
    // A snapshot handed to a worker for writing; no path means nothing to write. It carries
    // either the file's bytes or the snapshot they are made from on the worker.
    struct PersistBlob
    {
        QByteArray bytes;
        QString filePath;
        QString folderPath;
        quint64 sequence = 0; // orders snapshots of one file; newer content always wins
        std::shared_ptr<const Snapshot> snapshot;
        bool hasContent() const { return !bytes.isEmpty() || snapshot; }
    };

    static QString appDataRoot();
    static QString storageIdForUri(const QString &uri);
    static QString noneFilePath();
    static QStringList legacyCandidatePaths();

    QString directoryPath() const;
    QString filePath() const;
    QString workspaceUri() const { return m_workspaceUri; }
    QString storageId() const { return m_storageId; }

    bool loadFromFile(const QString &path);
    void beginAsyncSwitch(const QString &uri);
    // A file that cannot be read or parsed is renamed aside first, so nothing writes over it.
    static bool loadWorkspaceInto(ConversationStore *store, const QString &uri);
    void adoptLoadedStore(ConversationStore &loaded);
    void importLegacyGlobalIfEmpty();
    void adoptFromNoneIfEmpty();
    void healMistaggedSubagents();
    void hydrateSidecars();
    void captureSidecars();

    // Owner thread: copies the side stores in and takes a snapshot; serialises nothing.
    PersistBlob takePersistBlob();
    // The file's bytes for a blob, serialising its snapshot if it carries one (any thread).
    static QByteArray bytesOf(const PersistBlob &blob);
    static bool writePersistBlob(const PersistBlob &blob);
    bool save();
    bool writeCompact();
    bool flushIfDirty();
    // Snapshots of `path` taken whose write has not finished yet.
    static int pendingWrites(const QString &path);
    // Snapshots of `path` taken so far in this process (the last sequence number issued).
    static quint64 snapshotsTaken(const QString &path);
    // Counts a snapshot whose write failed as pending again, before it is handed to
    // writePersistBlob once more; it keeps its place in the file's order.
    static void holdForRetry(const PersistBlob &blob);
    // A place in the file's write order, taken now and counted as pending until the
    // snapshot carrying it is written.
    static quint64 reserveSnapshot(const QString &path);
    // Worker side: the workspace's file as it loads, with `made` in front, as a snapshot
    // carrying `sequence` (no bytes when the file may not be written).
    static PersistBlob mergedIntoFile(const QString &uri, const QList<ConversationRecord> &made,
                                      const QStringList &openIds, const QString &activeId,
                                      quint64 sequence);

    void pruneOverflow();
    // Conversations for which this answers true are never pruned (running ones).
    void setPruneProtection(std::function<bool(const QString &)> isProtected);

    // Lookups. A pointer stays valid until conversations are next added, removed or reordered.
    const QList<ConversationRecord> &conversations() const { return m_conversations; }
    const ConversationRecord *conversation(const QString &conversationId) const;
    ConversationRecord *conversation(const QString &conversationId);
    QList<ChatHistoryMessage> messages(const QString &conversationId) const;
    QString composerDraft(const QString &conversationId) const;
    // The first user message of the task; -1 for an empty task id or an unknown conversation.
    int findUserMessageIndexByTaskId(const QString &conversationId, const QString &taskId) const;

    // Changes. An unknown id changes nothing and saves nothing. "Saves" marks the ones that
    // write at once; the others only set the dirty flag for the deferred save.
    QString createConversation(const QString &title);
    QString forkConversation(const QString &conversationId, int uptoIndex); // saves
    bool deleteConversation(const QString &conversationId);                 // saves
    bool setArchived(const QString &conversationId, bool archived);         // saves
    bool setPinned(const QString &conversationId, bool pinned);             // saves
    bool rename(const QString &conversationId, const QString &title);       // saves
    bool setModel(const QString &conversationId, const QString &model);     // saves
    bool setComposerDraft(const QString &conversationId, const QString &text); // saves
    void append(const QString &conversationId, const ChatHistoryMessage &message);
    bool rewindToUserMessage(const QString &conversationId, const QString &taskId,
                             const QString &content, const QString &display);
    bool setUserMessageTaskId(const QString &conversationId, const QString &oldTaskId,
                              const QString &newTaskId);
    bool setUserModelContent(const QString &conversationId, const QString &taskId,
                             const QString &modelContent);
    bool setSummary(const QString &conversationId, const QString &summary);
    bool markAsSubagent(const QString &conversationId, const QString &parentId);
    void setActiveId(const QString &conversationId);
    void setOpenIds(const QStringList &ids);
    void setInterruptedIds(const QStringList &ids); // saves

    // The title the store gives a conversation nobody named yet; views show it in the
    // interface's language.
    static bool isDefaultTitle(const QString &title)
    {
        return title.trimmed().isEmpty() || title == QLatin1String(kDefaultTitle);
    }

    // Every fork is titled "(1) <title>", a fork of a fork too.
    static QString nextForkTitle(const QString &title);

    static constexpr int kMaxConversations = 250;
    static constexpr int kMaxMessages = 800;
    static constexpr int kMaxSummaryArchives = 12;
    static constexpr int kAutoTitleChars = 48;
    static constexpr const char *kDefaultTitle = "New agent";
    static constexpr const char *kLegacyTitle = "Chat";
    static constexpr const char *kForkTitle = "(1) %1";
    static constexpr const char *kForkPattern = R"(^\((\d+)\)\s+(.*)$)";

    QString activeId() const { return m_activeId; }
    QStringList openIds() const { return m_openIds; }
    QStringList interruptedIds() const { return m_interruptedIds; }
    bool isDirty() const { return m_dirty; }
    // For changes made outside the store (the side stores) that the next save must take.
    void markDirty() { m_dirty = true; }
    bool isSwitchPending() const { return m_switchPending; }
    // Set when a damaged file could not be put aside; cleared by the next good load.
    bool isWriteRefused() const { return m_writeRefused; }

    QString transcriptText(const QString &conversationId) const;
    bool conversationHasFullModelContext(const QString &conversationId) const;

    // The clock of the aside file names; tests replace it. Null restores the real one.
    static void setAsideClock(std::function<QDateTime()> clock);

private:
    enum class LoadResult { Ok, Unreadable, Corrupt };
    static QString nowIso();
    static QString freshId();
    // Puts the record at the front, keeps the limit, and makes it the active, first open tab.
    void insertActive(const ConversationRecord &record);
    // Copies a record's mode, plan path, files touched and todos into the side stores.
    void seedSidecars(const ConversationRecord &record);
    // Applies `change` to a known conversation and saves at once; false for an unknown id.
    bool changeAndSave(const QString &conversationId,
                       const std::function<void(ConversationRecord &)> &change);
    // The limit of 250, never removing `spareId`.
    void pruneSparing(const QString &spareId);
    LoadResult loadFile(const QString &path);
    LoadResult loadBytes(const QByteArray &bytes);
    // Conversations made elsewhere go in front; the store becomes dirty.
    void mergeInFront(const QList<ConversationRecord> &made, const QStringList &openIds,
                      const QString &activeId);
    Snapshot snapshot() const;
    static ConversationFileCodec::Header headerOf(const Snapshot &snapshot);
    static QByteArray serialise(const Snapshot &snapshot);
    QByteArray serialise() const;
    bool isProtected(const ConversationRecord &record) const;
    void removeAt(qsizetype index);
    bool writeRefusedOrPending() const { return m_switchPending || m_writeRefused; }

    QString m_workspaceUri;
    QString m_storageId;
    QString m_activeId;
    QStringList m_openIds;
    QStringList m_interruptedIds;
    QList<ConversationRecord> m_conversations;
    bool m_dirty = false;
    bool m_switchPending = false;
    bool m_writeRefused = false;
    std::function<bool(const QString &)> m_pruneProtection;
};
