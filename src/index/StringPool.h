#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstring>
#include <vector>

// Strings kept once each (symbols, kinds, languages of the chunks), named by a small number:
// 0 is the empty string. Held as UTF-8, one after another. Not synchronised.
class StringPool
{
public:
    StringPool() { clear(); }

    quint32 intern(QStringView text)
    {
        if (text.isEmpty())
            return 0;
        if (m_table.size() < 2 * m_at.size() + 2)
            grow();
        const QByteArray utf8 = text.toUtf8();
        const quint32 hash = hashOf(utf8.constData(), utf8.size());
        const size_t mask = m_table.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const quint32 id = m_table[i];
            if (id == 0) {
                const quint32 fresh = quint32(m_at.size() - 1);
                m_bytes.insert(m_bytes.end(), utf8.constData(), utf8.constData() + utf8.size());
                m_at.push_back(quint32(m_bytes.size()));
                m_table[i] = fresh;
                return fresh;
            }
            if (size(id) == size_t(utf8.size())
                && std::memcmp(data(id), utf8.constData(), size_t(utf8.size())) == 0)
                return id;
        }
    }

    QString value(quint32 id) const
    {
        if (id == 0 || id + 1 >= m_at.size())
            return QString();
        return QString::fromUtf8(data(id), qsizetype(size(id)));
    }
    // Number of ids handed out, the empty string's included.
    quint32 count() const { return quint32(m_at.size() - 1); }

    void clear()
    {
        m_bytes = std::vector<char>();
        // Entry 0 is the empty string: [0, 0).
        m_at = {0, 0};
        m_table = std::vector<quint32>(16, 0);
    }
    // Gives back the room grown past what is held.
    void squeeze()
    {
        m_bytes.shrink_to_fit();
        m_at.shrink_to_fit();
    }
    qint64 bytes() const
    {
        return qint64(m_bytes.capacity() + m_at.capacity() * 4 + m_table.capacity() * 4);
    }

private:
    const char *data(quint32 id) const { return m_bytes.data() + m_at[id]; }
    size_t size(quint32 id) const { return m_at[id + 1] - m_at[id]; }
    static quint32 hashOf(const char *p, qsizetype n)
    {
        quint32 h = 2166136261u;
        for (qsizetype i = 0; i < n; ++i)
            h = (h ^ uchar(p[i])) * 16777619u;
        return h ^ (h >> 15);
    }
    void grow()
    {
        std::vector<quint32> table(std::max<size_t>(16, m_table.size() * 2), 0);
        const size_t mask = table.size() - 1;
        for (quint32 id = 1; id + 1 < m_at.size(); ++id) {
            size_t i = hashOf(data(id), qsizetype(size(id))) & mask;
            while (table[i] != 0)
                i = (i + 1) & mask;
            table[i] = id;
        }
        m_table.swap(table);
    }

    std::vector<char> m_bytes;
    std::vector<quint32> m_at;    // id -> first byte; id + 1 -> one past its last
    std::vector<quint32> m_table; // open addressing by hash; 0 is a free slot
};
