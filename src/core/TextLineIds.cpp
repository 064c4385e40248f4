#include "core/TextLineIds.h"

#include <QHashFunctions>

TextLineIds::TextLineIds(size_t expectedLines)
{
    size_t capacity = 16;
    while (capacity < 2 * expectedLines)
        capacity *= 2;
    m_slots.assign(capacity, -1);
    m_mask = capacity - 1;
    m_texts.reserve(expectedLines);
}

namespace {

size_t hashOf(QStringView text, bool flagged)
{
    return qHash(text, size_t(0)) ^ (flagged ? 0x9e3779b9u : 0u);
}

} // namespace

// The slot holding `text`, or the empty slot where it would go.
size_t TextLineIds::slotOf(QStringView text, bool flagged) const
{
    size_t slot = hashOf(text, flagged) & m_mask;
    for (;;) {
        const int id = m_slots[slot];
        if (id < 0 || (m_flagged[size_t(id)] == flagged && m_texts[size_t(id)] == text))
            return slot;
        slot = (slot + 1) & m_mask;
    }
}

int TextLineIds::idOf(QStringView text, bool flagged)
{
    if (2 * (m_texts.size() + 1) > m_slots.size())
        grow();
    const size_t slot = slotOf(text, flagged);
    if (m_slots[slot] < 0) {
        m_slots[slot] = int(m_texts.size());
        m_texts.push_back(text);
        m_flagged.push_back(flagged);
    }
    return m_slots[slot];
}

int TextLineIds::find(QStringView text, bool flagged) const
{
    return m_slots[slotOf(text, flagged)];
}

void TextLineIds::grow()
{
    m_slots.assign(m_slots.size() * 2, -1);
    m_mask = m_slots.size() - 1;
    for (size_t id = 0; id < m_texts.size(); ++id) {
        size_t slot = hashOf(m_texts[id], m_flagged[id]) & m_mask;
        while (m_slots[slot] >= 0)
            slot = (slot + 1) & m_mask;
        m_slots[slot] = int(id);
    }
}
