#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>

// Compact JSON text appended straight to a byte buffer: byte for byte what
// QJsonDocument::toJson(QJsonDocument::Compact) writes for the same values (keys in the
// object's order, the same escapes and number forms), without building a document first.
// Hot answers (the event stream, the file tree, terminal output) are written through it.
// Stateless apart from StringPieces; callable from any thread.
class JsonText
{
public:
    JsonText() = delete;

    // A quoted, escaped string.
    static void appendString(QByteArray &out, QStringView text);
    // An integer, as a QJsonValue holding it is written.
    static void appendInteger(QByteArray &out, qint64 value);
    static void appendBool(QByteArray &out, bool value)
    {
        out.append(value ? "true" : "false", value ? 4 : 5);
    }
    static void appendValue(QByteArray &out, const QJsonValue &value);
    static void appendObject(QByteArray &out, const QJsonObject &object);
    static void appendArray(QByteArray &out, const QJsonArray &array);
    // `"key":` for a key of plain ASCII letters, digits and '_' (no escape needed).
    static void appendKey(QByteArray &out, QLatin1StringView key)
    {
        out.append('"');
        out.append(key.data(), key.size());
        out.append("\":", 2);
    }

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
