#pragma once

#include "index/RetrievalEngine.h"

#include <QHash>
#include <QList>
#include <QReadLocker>
#include <QString>

// Reads the engine's bookkeeping that no caller of the index sees: which chunks each file holds
// (ids stay put across reloads and edits that keep a chunk), and the count of rebuilds asked
// for, which grows the moment one is scheduled. For tests and benchmarks.
struct RetrievalEngineTestAccess
{
    static QHash<QString, QList<int>> chunkIdsByPath(const RetrievalEngine &engine)
    {
        QReadLocker locker(&engine.m_lock);
        return engine.m_chunkIdsByPath;
    }
    static int generation(const RetrievalEngine &engine) { return engine.m_generation.load(); }
    // The id the next new chunk gets.
    static int nextChunkId(const RetrievalEngine &engine)
    {
        QReadLocker locker(&engine.m_lock);
        return engine.m_nextChunkId;
    }
};
