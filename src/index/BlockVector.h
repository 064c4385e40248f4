#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// A growing array held in blocks of a fixed size: it never moves what it holds and never
// takes more room than one block beyond its size, where a vector doubling its buffer holds
// up to twice its size, and three times while it moves. For the index's per-chunk records,
// which count in the hundreds of thousands. Not synchronised.
template <typename T, size_t BlockSize = 4096>
class BlockVector
{
public:
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    T &operator[](size_t i) { return m_blocks[i / BlockSize][i % BlockSize]; }
    const T &operator[](size_t i) const { return m_blocks[i / BlockSize][i % BlockSize]; }

    void push_back(const T &value)
    {
        if (m_size == m_blocks.size() * BlockSize)
            m_blocks.push_back(std::make_unique<T[]>(BlockSize));
        (*this)[m_size++] = value;
    }
    // Keeps the first `size` elements; the blocks past them go.
    void truncate(size_t size)
    {
        if (size >= m_size)
            return;
        m_size = size;
        m_blocks.resize((m_size + BlockSize - 1) / BlockSize);
        m_blocks.shrink_to_fit();
    }
    void clear()
    {
        m_blocks = std::vector<std::unique_ptr<T[]>>();
        m_size = 0;
    }
    size_t bytes() const { return m_blocks.size() * BlockSize * sizeof(T) + m_blocks.capacity() * 8; }

    template <typename Visit>
    void forEach(Visit &&visit)
    {
        for (size_t i = 0; i < m_size; ++i)
            visit((*this)[i]);
    }
    template <typename Visit>
    void forEach(Visit &&visit) const
    {
        for (size_t i = 0; i < m_size; ++i)
            visit((*this)[i]);
    }

private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    size_t m_size = 0;
};
