#pragma once

#include "sessions/ConversationRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The conversations of the open workspace, kept in one private "conversations.json" per
// workspace under the application data folder. A plain value: a store loaded on a worker
// is moved back to the owner thread. Everything but the static file work runs on the owner
// thread.
class ConversationStore
{
public:
    // A snapshot handed to a worker for writing; no path means nothing to write.
    struct PersistBlob
    {
        QByteArray bytes;
        QString filePath;
        QString folderPath;
        quint64 sequence = 0; // orders snapshots of one file; newer content always wins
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

    PersistBlob takePersistBlob();
    static bool writePersistBlob(const PersistBlob &blob);
    bool save();
    bool writeCompact();
    bool flushIfDirty();
    // Snapshots of `path` taken whose write has not finished yet.
    static int pendingWrites(const QString &path);

    void pruneOverflow();
    // Conversations for which this answers true are never pruned (running ones).
    void setPruneProtection(std::function<bool(const QString &)> isProtected);

    const QList<ConversationRecord> &conversations() const { return m_conversations; }
    const ConversationRecord *conversation(const QString &conversationId) const;
    QList<ChatHistoryMessage> messages(const QString &conversationId) const;
    QString activeId() const { return m_activeId; }
    QStringList openIds() const { return m_openIds; }
    QStringList interruptedIds() const { return m_interruptedIds; }
    bool isDirty() const { return m_dirty; }
    bool isSwitchPending() const { return m_switchPending; }
    // Set when a damaged file could not be put aside; cleared by the next good load.
    bool isWriteRefused() const { return m_writeRefused; }

    QString transcriptText(const QString &conversationId) const;
    bool conversationHasFullModelContext(const QString &conversationId) const;

    // The clock of the aside file names; tests replace it. Null restores the real one.
    static void setAsideClock(std::function<QDateTime()> clock);

private:
    enum class LoadResult { Ok, Unreadable, Corrupt };
    LoadResult loadFile(const QString &path);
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
