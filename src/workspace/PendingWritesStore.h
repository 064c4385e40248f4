#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

// One agent write held back for review.
struct PendingWrite
{
    QString absolutePath; // key of the entry, as PendingWritesStore::norm gives it
    QString path; // workspace-relative name shown to the user
    QString beforeText; // full text before the first staged change; empty for a new file
    QString stagedText; // full text that accepting puts on disk
    bool created = false; // the file did not exist before the first staged change
    bool beforeBinary = false; // the original was not text; beforeText is then "<binary>"
    QString beforeSha256; // hex SHA-256 of the original bytes; empty when new or unknown
    QString conversationId; // the conversation whose agent staged it; empty when none
};

// Staged agent writes, at most one per file, keyed by absolute path. Callable from any
// thread; stagedChanged is always delivered on the store's own thread.
class PendingWritesStore : public QObject
{
    Q_OBJECT
public:
    explicit PendingWritesStore(QObject *parent = nullptr);

    static QString norm(const QString &path);

    bool has(const QString &path) const;
    PendingWrite get(const QString &path) const;
    QString contentIfStaged(const QString &path) const;
    QList<PendingWrite> all() const;

    // Replaces any entry of the same file wholesale.
    void stage(const PendingWrite &write);
    bool take(const QString &path, PendingWrite *out = nullptr);
    void clear(const QString &path);
    void clearAll();

signals:
    void stagedChanged(const QString &absolutePath);

private:
    void announce(const QString &absolutePath);

    mutable QMutex m_mutex;
    QHash<QString, PendingWrite> m_writes;
};
