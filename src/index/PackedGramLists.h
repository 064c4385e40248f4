#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <vector>

// Posting lists by gram, packed for memory: the lists' bytes one after another, and the grams
// in ascending order in blocks of 32. A block holds its first gram, where its first list starts
// and where its records start; a record is the gram's gap to the one before (none for a
// block's first) and its list's length in bytes, shifted left once with the low bit telling a
// bitmap from a list of gaps, both base-128 varints. A gram costs about four bytes beside its
// list, where a table of grams and offsets takes eight. Not synchronised.
class PackedGramLists
{
public:
    static constexpr size_t kBlock = 32;

    // Lists added in ascending order of their grams.
    class Builder;

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    qint64 bytes() const
    {
        return qint64(m_bytes.capacity() + m_records.capacity()
                      + 4 * (m_blockFirst.capacity() + m_blockBytes.capacity()
                             + m_blockRecords.capacity()));
    }

    // Calls visit(gram, begin, end, bitmap) for each list whose gram lies in [from, to), in
    // order.
    template <typename Visit>
    void forRange(quint64 from, quint64 to, Visit &&visit) const
    {
        if (m_count == 0)
            return;
        // The block holding `from`, or the one before the first block starting above it.
        size_t block = size_t(std::upper_bound(m_blockFirst.cbegin(), m_blockFirst.cend(),
                                               quint32(std::min<quint64>(from, 0xffffffffu)))
                              - m_blockFirst.cbegin());
        block = block == 0 ? 0 : block - 1;
        for (; block < m_blockFirst.size(); ++block) {
            if (quint64(m_blockFirst[block]) >= to)
                return;
            const uint8_t *r = m_records.data() + m_blockRecords[block];
            const uint8_t *list = m_bytes.data() + m_blockBytes[block];
            const size_t count = std::min(kBlock, m_count - block * kBlock);
            quint32 gram = m_blockFirst[block];
            for (size_t k = 0; k < count; ++k) {
                if (k > 0)
                    gram += takeVarint(r);
                const quint32 record = takeVarint(r);
                const quint32 length = record >> 1;
                if (quint64(gram) >= to)
                    return;
                if (quint64(gram) >= from)
                    visit(gram, list, list + length, (record & 1) != 0);
                list += length;
            }
        }
    }
    template <typename Visit>
    void forEach(Visit &&visit) const
    {
        forRange(0, quint64(1) << 32, visit);
    }
    // The list of `gram`: false when it has none.
    bool find(quint32 gram, const uint8_t **begin, const uint8_t **end, bool *bitmap) const
    {
        bool found = false;
        forRange(gram, quint64(gram) + 1,
                 [&](quint32, const uint8_t *b, const uint8_t *e, bool isBitmap) {
                     *begin = b;
                     *end = e;
                     *bitmap = isBitmap;
                     found = true;
                 });
        return found;
    }

    static void putVarint(std::vector<uint8_t> &out, quint32 v)
    {
        while (v >= 0x80) {
            out.push_back(uint8_t(v | 0x80));
            v >>= 7;
        }
        out.push_back(uint8_t(v));
    }
    static quint32 takeVarint(const uint8_t *&p)
    {
        quint32 v = *p & 0x7f;
        int shift = 7;
        while (*p++ & 0x80) {
            v |= quint32(*p & 0x7f) << shift;
            shift += 7;
        }
        return v;
    }

private:
    std::vector<uint8_t> m_bytes;
    std::vector<uint8_t> m_records;
    std::vector<quint32> m_blockFirst;
    std::vector<quint32> m_blockBytes;
    std::vector<quint32> m_blockRecords;
    size_t m_count = 0;
};

class PackedGramLists::Builder
{
public:
    void add(quint32 gram, const uint8_t *list, size_t bytes, bool bitmap)
    {
        PackedGramLists &p = m_lists;
        if (p.m_count % kBlock == 0) {
            p.m_blockFirst.push_back(gram);
            p.m_blockBytes.push_back(quint32(p.m_bytes.size()));
            p.m_blockRecords.push_back(quint32(p.m_records.size()));
        } else {
            putVarint(p.m_records, gram - m_last);
        }
        putVarint(p.m_records, quint32(bytes) << 1 | (bitmap ? 1 : 0));
        p.m_bytes.insert(p.m_bytes.end(), list, list + bytes);
        m_last = gram;
        ++p.m_count;
    }
    void reserve(size_t lists, size_t bytes)
    {
        m_lists.m_bytes.reserve(bytes);
        m_lists.m_records.reserve(lists * 3);
        m_lists.m_blockFirst.reserve(lists / kBlock + 1);
        m_lists.m_blockBytes.reserve(lists / kBlock + 1);
        m_lists.m_blockRecords.reserve(lists / kBlock + 1);
    }
    PackedGramLists finish()
    {
        for (auto *v : {&m_lists.m_blockFirst, &m_lists.m_blockBytes, &m_lists.m_blockRecords})
            v->shrink_to_fit();
        m_lists.m_records.shrink_to_fit();
        m_lists.m_bytes.shrink_to_fit();
        return std::move(m_lists);
    }

private:
    PackedGramLists m_lists;
    quint32 m_last = 0;
};
