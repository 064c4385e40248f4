#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>

#include <cstring>

// Compact JSON text appended straight to a byte buffer: byte for byte what
// QJsonDocument::toJson(QJsonDocument::Compact) writes for the same values (keys in the
// object's order, the same escapes and number forms), without building a document first.
// Hot answers (the event stream, the file tree, terminal output) are written through it.
// Stateless apart from StringPieces; callable from any thread.
class JsonText
{
public:
    JsonText() = delete;

    // Bytes that need no escaping (punctuation, keys written as literals). Where the buffer
    // has room this is a plain copy, cheaper than QByteArray's general insert.
    static void appendRaw(QByteArray &out, const char *bytes, qsizetype count)
    {
        const qsizetype size = out.size();
        if (count <= out.capacity() - size && out.isDetached()) {
            out.resize(size + count);
            std::memcpy(out.data() + size, bytes, size_t(count));
        } else {
            out.append(bytes, count);
        }
    }
    template <qsizetype N>
    static void appendLiteral(QByteArray &out, const char (&text)[N])
    {
        appendRaw(out, text, N - 1);
    }
    // A quoted, escaped string.
    static void appendString(QByteArray &out, QStringView text);
    // The same without the quotes. Escapes of texts joined are the escape of the joined text
    // unless a surrogate pair is split between them.
    static void appendEscaped(QByteArray &out, QStringView text);
    // An integer, as a QJsonValue holding it is written.
    static void appendInteger(QByteArray &out, qint64 value);
    static void appendBool(QByteArray &out, bool value)
    {
        appendRaw(out, value ? "true" : "false", value ? 4 : 5);
    }
    static void appendValue(QByteArray &out, const QJsonValue &value);
    static void appendObject(QByteArray &out, const QJsonObject &object);
    static void appendArray(QByteArray &out, const QJsonArray &array);

    // Each U+FEFF of a JSON text written as its escape "\ufeff". Readers (Qt's among them)
    // drop the raw bytes EF BB BF where a string starts, taking them for a byte-order mark,
    // so a name that begins with the character would lose it. In JSON text those bytes can
    // stand only inside a string, so the escape changes no other byte.
    static void escapeByteOrderMarks(QByteArray &json);

    // One string written from several pieces, as their concatenation would be written: a
    // surrogate pair split between two pieces stays one character.
    class StringPieces
    {
    public:
        explicit StringPieces(QByteArray &out);
        void append(QStringView piece);
        // Writes the closing quote; called once.
        void finish();

    private:
        QByteArray &m_out;
        char16_t m_pendingHigh = 0;
    };
};
