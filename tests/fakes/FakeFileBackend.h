#pragma once

#include "workspace/IFileBackend.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QWaitCondition>

#include <memory>

// A file backend with scripted stat answers, file contents and folder listings, for hosts no
// local disk can stand in for (remote and drive-letter file systems). Every other operation
// fails.
class FakeFileBackend : public IFileBackend
{
public:
    explicit FakeFileBackend(QObject *parent = nullptr);
    ~FakeFileBackend() override;

    // Scripts an existing entry; `canonicalPath` defaults to `path`.
    void addEntry(const QString &path, bool isDir, const QString &canonicalPath = QString());
    void setStatAnswer(const QString &path, const FileStat &answer);
    // Scripts what read() of `path` returns; unscripted paths fail to read.
    void setFileContent(const QString &path, const QByteArray &content);
    // A file holding `content`: its entry, its stat (size, a fixed time) and its content.
    void addFile(const QString &path, const QByteArray &content);
    void setRemote(bool remote);

    // Scripts what list() of `folder` returns, in this order; unscripted folders fail with
    // "unavailable". A scripted failure returns no entries and `code` as the error.
    void setListing(const QString &folder, const QList<FileListEntry> &entries);
    void setListingFailure(const QString &folder, const QString &code);
    // The next listing of `folder` waits (on its own thread) until released; its answer is
    // taken when it begins. Each call holds one more listing; each release lets the oldest
    // waiting one go on (or cancels a hold not yet reached). Destroying the backend releases
    // every held listing.
    void holdListing(const QString &folder);
    void releaseListing(const QString &folder);
    bool isListingWaiting(const QString &folder) const;
    int waitingListings(const QString &folder) const;
    // Listings of `folder` begun so far, and watch() calls per path.
    int listCount(const QString &folder) const;
    int watchCount(const QString &path) const;
    QStringList calls() const;
    // Paths write() was asked to write (every write fails unless the backend is writable).
    QStringList writes() const;
    // The same, kept where a test can look after the backend was freed.
    struct WriteJournal
    {
        mutable QMutex mutex;
        QStringList paths; // guarded by mutex
        QStringList taken() const
        {
            QMutexLocker lock(&mutex);
            return paths;
        }
    };
    std::shared_ptr<const WriteJournal> journal() const { return m_journal; }
    // Writes succeed: the file then reads as written, its stat with the new size and a later time.
    void setWritable(bool writable);
    // A slow host: stat, read and write answer after `msecs` (on the calling thread).
    void setAnswerDelay(int msecs);
    // A host's change feed: each successful write is announced as a change of its path.
    void setAnnounceWrites(bool announce);
    // A host whose connection is down: stat, read and write get no answer at all.
    void setUnreachable(bool unreachable);
    // What `path` holds now, read without the answer delay.
    QByteArray content(const QString &path) const;
    void clearCalls();
    void emitChange(const QString &absolutePath);

    void setRoot(const QString &root) override;
    QString root() const override;
    void setExtraRoots(const QStringList &roots) override;
    FileStat stat(const QString &path) const override;
    QList<FileListEntry> list(const QString &dirPath, const FileListOptions &options,
                              FileIoResult *result) const override;
    FileIoResult read(const QString &path, qint64 offset, qint64 maxBytes) const override;
    FileIoResult write(const QString &path, const QByteArray &bytes, WriteMode mode) override;
    FileIoResult mkdir(const QString &path, bool createParents) override;
    FileIoResult remove(const QString &path, bool recursive) override;
    FileIoResult rename(const QString &source, const QString &destination) override;
    FileIoResult copyFile(const QString &source, const QString &destination) override;
    FileIoResult moveToTrash(const QString &path) override;
    FileIoResult watch(const QString &path) override;
    void unwatchAll() override;
    bool isRemote() const override;

private:
    void record(const QString &call) const;

    mutable QMutex m_mutex;
    QHash<QString, FileStat> m_answers;
    QHash<QString, QByteArray> m_contents;
    QString m_root;
    bool m_remote = true;
    mutable QStringList m_calls;
    QStringList m_writes;
    bool m_writable = false;
    int m_answerDelay = 0;
    bool m_announceWrites = false;
    bool m_unreachable = false;
    // Sleeps the answer delay, then tells whether the host is unreachable.
    bool answerLate() const;
    std::shared_ptr<WriteJournal> m_journal = std::make_shared<WriteJournal>();
    QHash<QString, QList<FileListEntry>> m_listings;
    QHash<QString, QString> m_listingFailures;
    mutable QHash<QString, int> m_heldListings;     // listings still to hold, per folder
    mutable QHash<QString, QList<int>> m_waiting;   // tickets of waiting listings, oldest first
    mutable QSet<int> m_releasedTickets;
    mutable int m_nextTicket = 0;
    mutable QHash<QString, int> m_listCounts;
    QHash<QString, int> m_watchCounts;
    mutable QWaitCondition m_released;
    bool m_closing = false;
};
