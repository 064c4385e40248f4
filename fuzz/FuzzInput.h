#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

// Cuts one fuzz input into the pieces a target needs: the bytes are split at each
// 0x00, so seeds stay readable as text files ("patch\0file text").
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size)
        : m_bytes(reinterpret_cast<const char *>(data), qsizetype(size))
    {
    }

    const QByteArray &bytes() const { return m_bytes; }
    QString text() const { return QString::fromUtf8(m_bytes); }

    // At most `count` pieces; the last one keeps any further separators.
    QList<QByteArray> pieces(int count) const
    {
        QList<QByteArray> out;
        qsizetype from = 0;
        while (int(out.size()) < count - 1) {
            const qsizetype at = m_bytes.indexOf('\0', from);
            if (at < 0)
                break;
            out.append(m_bytes.mid(from, at - from));
            from = at + 1;
        }
        out.append(m_bytes.mid(from));
        while (int(out.size()) < count)
            out.append(QByteArray());
        return out;
    }

    QList<QString> texts(int count) const
    {
        QList<QString> out;
        for (const QByteArray &piece : pieces(count))
            out.append(QString::fromUtf8(piece));
        return out;
    }

private:
    QByteArray m_bytes;
};

// A finding the sanitizers cannot see: a broken promise of the API under test.
#define FUZZ_CHECK(condition)                                                                 \
    do {                                                                                       \
        if (!(condition))                                                                      \
            __builtin_trap();                                                                  \
    } while (false)
