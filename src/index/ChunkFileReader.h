#pragma once

#include "index/CodeChunker.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

// Reads "chunks.json" in the one form the engine writes it (QJsonDocument's compact text of
// keys in their sorted order), split into ranges of records that can be decoded on several
// threads. Anything else, or anything it is not sure of (whitespace, other keys or key
// orders, escapes of NUL or lone surrogates, bad UTF-8, numbers beyond plain ints), makes it
// refuse, so the caller reads the file the general way instead.
class ChunkFileReader
{
public:
    struct Record
    {
        int id = -1;
        CodeChunk chunk;
        // The "embedding" text as bytes; empty when the record has none. May point into the
        // bytes given to open().
        QByteArray embedding;
    };

    // Checks the frame of the file and splits its records into about `ranges` ranges; false
    // when the frame is not the compact one. `bytes` must outlive the reader.
    bool open(QByteArrayView bytes, int ranges);
    int nextId() const { return m_nextId; }
    // The "embedding_features" value; null when the file has none.
    const QString &features() const { return m_features; }
    int rangeCount() const { return int(m_starts.size()); }
    // Calls `take` with each record of the range in file order; false at the first thing that
    // is not the compact form, or once `stop` is set (by any range).
    bool readRange(int range, const std::function<void(Record &&)> &take,
                   const std::atomic<bool> *stop = nullptr) const;

private:
    const char *m_begin = nullptr;
    const char *m_end = nullptr;
    // Where each range's first record starts; the range ends where the next starts (less
    // the comma), the last one at m_arrayEnd.
    std::vector<const char *> m_starts;
    const char *m_arrayEnd = nullptr;
    int m_nextId = 1;
    QString m_features;
};
