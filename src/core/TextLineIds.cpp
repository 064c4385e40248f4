/*
 * Numbers distinct lines with an open-addressing hash table. The entries lie in a vector in order
 * of arrival, so an id is an index into it, and the slots hold only a piece of the hash and the
 * id. Adding and finding share the same probe, which relies on the table never being more than
 * half full.
 */
#include "core/TextLineIds.h"

#include <QRandomGenerator>

#include <cstdint>
#include <cstring>

namespace {

// The low half is at least 1, so a used slot never looks free. The low hash bits dropped here
// already choose the starting slot.
uint64_t slotWord(uint64_t hash, size_t id)
{
    return (hash & 0xffffffff00000000ull) | (uint64_t(id) + 1);
}

} // namespace

// Sixteen bytes per step in two independent lanes; lines are short and many. Seeded per
// process, so a crafted file cannot count on colliding lines.
uint64_t TextLineIds::hashOf(QStringView text, bool flagged)
{
    static const uint64_t seed = QRandomGenerator::global()->generate64();
    const char16_t *units = text.utf16();
    qsizetype left = text.size();
    // The length goes in because short texts are padded with zeros below: without it, a text and
    // the same text with a null unit added would hash alike.
    uint64_t a = seed ^ (uint64_t(left) * 0x9E3779B97F4A7C15ull) ^ (flagged ? 0x5bd1e995u : 0u);
    uint64_t b = ~seed;
    while (left >= 8) {
        uint64_t words[2];
        std::memcpy(words, units, sizeof words);
        a = (a ^ words[0]) * 0xbf58476d1ce4e5b9ull;
        b = (b ^ words[1]) * 0x94d049bb133111ebull;
        a ^= a >> 29;
        b ^= b >> 31;
        units += 8;
        left -= 8;
    }
    uint64_t words[2] = {0, 0};
    // With 20 units the loop takes 16 and leaves 4; this loads units 12 to 19, four of them for
    // the second time.
    if (left > 0 && text.size() >= 8) {
        // The last sixteen bytes, some of them hashed already: one fixed-size load.
        std::memcpy(words, text.utf16() + text.size() - 8, sizeof words);
    } else {
        for (qsizetype k = 0; k < left; ++k)
            words[k / 4] |= uint64_t(units[k]) << (16 * (k % 4));
    }
    a = (a ^ words[0]) * 0xbf58476d1ce4e5b9ull;
    b = (b ^ words[1]) * 0x94d049bb133111ebull;
    uint64_t h = (a ^ (b >> 32) ^ (b << 32)) * 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

TextLineIds::TextLineIds(size_t expectedLines)
{
    // A power of two, so that `& m_mask` can replace a modulo: 100 expected lines give 256 slots.
    size_t capacity = 16;
    while (capacity < 2 * expectedLines)
        capacity *= 2;
    m_slots.assign(capacity, 0);
    m_mask = capacity - 1;
    m_entries.reserve(expectedLines);
}

// The slot holding `text`, or the free slot where it would go.
size_t TextLineIds::slotOf(QStringView text, bool flagged, uint64_t hash) const
{
    size_t slot = size_t(hash) & m_mask;
    for (;;) {
        const uint64_t word = m_slots[slot];
        if (word == 0)
            return slot;
        // Reads the entry only when the upper halves agree; the full comparison then settles
        // collisions.
        if ((word >> 32) == (hash >> 32)) {
            const Entry &entry = m_entries[size_t(word & 0xffffffffu) - 1];
            if (entry.hash == hash && entry.flagged == flagged && entry.text == text)
                return slot;
        }
        slot = (slot + 1) & m_mask;
    }
}

int TextLineIds::idOf(QStringView text, bool flagged)
{
    // Must come before the probe, since growing moves the slots. With 16 slots, the call after the
    // eighth entry doubles them.
    if (2 * (m_entries.size() + 1) > m_slots.size())
        grow();
    const uint64_t hash = hashOf(text, flagged);
    const size_t slot = slotOf(text, flagged, hash);
    if (m_slots[slot] == 0) {
        m_slots[slot] = slotWord(hash, m_entries.size());
        m_entries.push_back({text, hash, flagged});
    }
    return int(m_slots[slot] & 0xffffffffu) - 1;
}

int TextLineIds::find(QStringView text, bool flagged) const
{
    // A free slot holds 0, which turns into -1 here.
    return int(m_slots[slotOf(text, flagged, hashOf(text, flagged))] & 0xffffffffu) - 1;
}

void TextLineIds::grow()
{
    m_slots.assign(m_slots.size() * 2, 0);
    m_mask = m_slots.size() - 1;
    for (size_t id = 0; id < m_entries.size(); ++id) {
        // The entries are known to differ, so the stored hash is enough and no text is compared.
        size_t slot = size_t(m_entries[id].hash) & m_mask;
        while (m_slots[slot] != 0)
            slot = (slot + 1) & m_mask;
        m_slots[slot] = slotWord(m_entries[id].hash, id);
    }
}
