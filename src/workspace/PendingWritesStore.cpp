/*
 * Keeps staged writes in one hash keyed by absolute path, guarded by a single mutex. Each lookup
 * first turns its path into the key with norm, then locks just for the hash access. Changes go
 * through stage, take and clearAll, which unlock before announce reports the path on the store's
 * thread.
 */
#include "workspace/PendingWritesStore.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

PendingWritesStore::PendingWritesStore(QObject *parent)
    : QObject(parent)
{
}

QString PendingWritesStore::norm(const QString &path)
{
    // Made absolute without resolving links, so it also gives a key for a file not yet on disk.
    return QFileInfo(path).absoluteFilePath();
}

bool PendingWritesStore::has(const QString &path) const
{
    const QString key = norm(path);
    QMutexLocker locker(&m_mutex);
    return m_writes.contains(key);
}

PendingWrite PendingWritesStore::get(const QString &path) const
{
    const QString key = norm(path);
    QMutexLocker locker(&m_mutex);
    return m_writes.value(key);
}

QString PendingWritesStore::contentIfStaged(const QString &path) const
{
    const QString key = norm(path);
    QMutexLocker locker(&m_mutex);
    const auto it = m_writes.constFind(key);
    // Text staged as empty and no entry at all both give an empty string; has tells them apart.
    return it == m_writes.constEnd() ? QString() : it->stagedText;
}

QList<PendingWrite> PendingWritesStore::all() const
{
    QMutexLocker locker(&m_mutex);
    return m_writes.values();
}

void PendingWritesStore::stage(const PendingWrite &write)
{
    PendingWrite entry = write;
    entry.absolutePath = norm(write.absolutePath);
    const QString key = entry.absolutePath;
    {
        QMutexLocker locker(&m_mutex);
        m_writes.insert(key, entry);
    }
    // Outside the lock: a slot run directly may call has or get, and QMutex is not recursive.
    announce(key);
}

// Lookup and removal share one lock, so of two callers only one gets the entry.
bool PendingWritesStore::take(const QString &path, PendingWrite *out)
{
    const QString key = norm(path);
    {
        QMutexLocker locker(&m_mutex);
        auto it = m_writes.find(key);
        if (it == m_writes.end())
            return false;
        if (out)
            *out = *it;
        m_writes.erase(it);
    }
    announce(key);
    return true;
}

void PendingWritesStore::clear(const QString &path)
{
    take(path, nullptr);
}

void PendingWritesStore::clearAll()
{
    QList<QString> keys;
    {
        QMutexLocker locker(&m_mutex);
        keys = m_writes.keys();
        m_writes.clear();
    }
    for (const QString &key : keys)
        announce(key);
}

void PendingWritesStore::announce(const QString &absolutePath)
{
    if (QThread::currentThread() == thread()) {
        emit stagedChanged(absolutePath);
        return;
    }
    // Queued with the store as context: dropped if the store is gone first.
    QMetaObject::invokeMethod(
        this, [this, absolutePath] { emit stagedChanged(absolutePath); }, Qt::QueuedConnection);
}
