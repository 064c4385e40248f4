#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

// The texts of the code index's chunks, kept out of the heap: in a file of their own that no
// folder lists (an unlinked temporary file in the cache folder, or in the temporary folder),
// read back where a search or a save needs them. Where no such file can be made they are kept
// in memory instead. Texts are only appended; what a change leaves unused is counted, and
// the owner copies the rest to a fresh store when that grows large.
//
// Appends come from one thread at a time (the index's writer); reads from any thread, also
// while an append runs.
class ChunkTextStore
{
public:
    struct Ref
    {
        qint64 at = -1;
        qint64 bytes = 0;
        bool isNull() const { return at < 0; }
    };

    ChunkTextStore();
    ~ChunkTextStore();
    ChunkTextStore(const ChunkTextStore &) = delete;
    ChunkTextStore &operator=(const ChunkTextStore &) = delete;

    // The UTF-8 bytes of a text, kept; a failed write gives a null Ref.
    Ref append(const QByteArray &utf8);
    // The bytes at [at, at + bytes) into `out` (resized); false when they cannot be read.
    bool read(qint64 at, qint64 bytes, QByteArray *out) const;
    QString text(const Ref &ref) const;
    // Bytes no chunk uses any more.
    void release(qint64 bytes) { m_released.fetch_add(bytes); }
    qint64 releasedBytes() const { return m_released.load(); }
    qint64 size() const { return m_size.load(); }
    // Empties the store.
    void clear();
    // Texts kept in memory (no file could be made).
    bool inMemory() const { return m_fd < 0; }

private:
    bool ensureOpen();

    int m_fd = -1;
    bool m_tried = false;
    std::atomic<qint64> m_size{0};
    std::atomic<qint64> m_released{0};
    // Without a file: the texts, guarded by m_memoryMutex (reads may run beside an append).
    mutable QMutex m_memoryMutex;
    QByteArray m_memory; // guarded by m_memoryMutex
};
