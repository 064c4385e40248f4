#pragma once

#include <QHash>

#include <cstdint>
#include <vector>

// Chunk id to a place (a non-negative int). Chunk ids are handed out one after another, so
// most live in a plain table indexed by the id; an id far past the others (a chunk file
// written by hand) goes to a hash instead. Not synchronised.
class ChunkIdMap
{
public:
    // The place of `id`, or -1.
    int value(int id) const
    {
        if (id >= 0 && size_t(id) < m_dense.size())
            return m_dense[size_t(id)];
        if (id >= 0 && id < kDenseLimit)
            return -1;
        return m_sparse.value(id, -1);
    }
    bool contains(int id) const { return value(id) >= 0; }
    void insert(int id, int place)
    {
        if (id >= 0 && id < kDenseLimit) {
            if (size_t(id) >= m_dense.size())
                m_dense.resize(size_t(id) + 1, -1);
            m_count += m_dense[size_t(id)] < 0 ? 1 : 0;
            m_dense[size_t(id)] = place;
            return;
        }
        if (!m_sparse.contains(id))
            ++m_count;
        m_sparse.insert(id, place);
    }
    void remove(int id)
    {
        if (id >= 0 && size_t(id) < m_dense.size()) {
            m_count -= m_dense[size_t(id)] >= 0 ? 1 : 0;
            m_dense[size_t(id)] = -1;
            return;
        }
        m_count -= int(m_sparse.remove(id));
    }
    void clear()
    {
        m_dense = std::vector<int32_t>();
        m_sparse.clear();
        m_count = 0;
    }
    // Room for the ids below `end`.
    void reserve(int end)
    {
        if (end > 0 && end <= kDenseLimit && size_t(end) > m_dense.size())
            m_dense.resize(size_t(end), -1);
    }
    int size() const { return m_count; }
    // Gives back the room grown past the largest id held.
    void squeeze()
    {
        size_t end = m_dense.size();
        while (end > 0 && m_dense[end - 1] < 0)
            --end;
        m_dense.resize(end);
        m_dense.shrink_to_fit();
    }
    qint64 bytes() const { return qint64(m_dense.capacity() * 4) + qint64(m_sparse.size()) * 16; }

private:
    // Ids up to here are held in the table: 64 MiB of it at most.
    static constexpr int kDenseLimit = 1 << 24;
    std::vector<int32_t> m_dense;
    QHash<int, int> m_sparse;
    int m_count = 0;
};
