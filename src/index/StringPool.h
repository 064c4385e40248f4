#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstring>
#include <vector>

// Strings kept once each (symbols, kinds, languages of the chunks), named by a small number:
// 0 is the empty string. Not synchronised.
class StringPool
{
public:
    StringPool() { clear(); }

    quint32 intern(QStringView text)
    {
        if (text.isEmpty())
            return 0;
        if (m_slots.size() < 2 * m_at.size() + 2)
            grow();
        const quint32 hash = hashOf(text);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const quint32 id = m_slots[i];
            if (id == 0) {
                const quint32 fresh = quint32(m_at.size() - 1);
                m_units.insert(m_units.end(), text.utf16(), text.utf16() + text.size());
                m_at.push_back(quint32(m_units.size()));
                m_slots[i] = fresh;
                return fresh;
            }
            if (view(id) == text)
                return id;
        }
    }

    QStringView view(quint32 id) const
    {
        if (id == 0 || id + 1 >= m_at.size())
            return QStringView();
        return QStringView(m_units.data() + m_at[id], qsizetype(m_at[id + 1] - m_at[id]));
    }
    QString value(quint32 id) const { return view(id).toString(); }
    // Number of ids handed out, the empty string's included.
    quint32 count() const { return quint32(m_at.size() - 1); }

    void clear()
    {
        m_units = std::vector<char16_t>();
        // Entry 0 is the empty string: [0, 0).
        m_at = {0, 0};
        m_slots = std::vector<quint32>(16, 0);
    }
    qint64 bytes() const
    {
        return qint64(m_units.capacity() * 2 + m_at.capacity() * 4 + m_slots.capacity() * 4);
    }

private:
    static quint32 hashOf(QStringView text)
    {
        quint32 h = 2166136261u;
        for (QChar c : text)
            h = (h ^ c.unicode()) * 16777619u;
        return h ^ (h >> 15);
    }
    void grow()
    {
        std::vector<quint32> table(std::max<size_t>(16, m_slots.size() * 2), 0);
        const size_t mask = table.size() - 1;
        for (quint32 id = 1; id + 1 < m_at.size(); ++id) {
            size_t i = hashOf(view(id)) & mask;
            while (table[i] != 0)
                i = (i + 1) & mask;
            table[i] = id;
        }
        m_slots.swap(table);
    }

    std::vector<char16_t> m_units;
    std::vector<quint32> m_at;    // id -> first unit; id + 1 -> one past its last
    std::vector<quint32> m_slots; // open addressing by hash; 0 is a free slot
};
