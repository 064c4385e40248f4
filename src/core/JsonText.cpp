/*
 * Writes JSON values as compact UTF-8 text at the end of a caller's byte buffer. Objects and
 * arrays recurse through appendValue, which picks a writer by type; numbers that are not plain
 * integers go to Qt's own writer. Strings, keys and string pieces all pass through escapeInto,
 * which grows the buffer to a worst-case size, writes through a raw pointer and trims the excess.
 * StringPieces adds the one bit of state, a high surrogate held back between pieces, so it has to
 * be constructed, fed and finished in that order.
 */
#include "core/JsonText.h"

#include <QJsonDocument>
#include <QMetaType>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Text is escaped in blocks so a long string never asks for six times its size at once.
constexpr qsizetype kBlock = 4096;
// Bytes one UTF-16 unit may become ("\uXXXX"), and room for a pair read past a block's end.
constexpr qsizetype kPerUnit = 6;
constexpr qsizetype kSlack = 8;

// Takes 0 to 15 and gives lowercase letters, so 10 becomes 'a'; callers mask or shift the value
// into range first.
inline char hexDigit(uint value)
{
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

inline char *writeUnitEscape(char *cursor, char16_t u)
{
    *cursor++ = '\\';
    *cursor++ = 'u';
    *cursor++ = hexDigit((u >> 12) & 0xf);
    *cursor++ = hexDigit((u >> 8) & 0xf);
    *cursor++ = hexDigit((u >> 4) & 0xf);
    *cursor++ = hexDigit(u & 0xf);
    return cursor;
}

inline char *writePair(char *cursor, char16_t high, char16_t low)
{
    // Each surrogate carries ten bits of the code point less 0x10000. D83D and DE00 give 0xF400 +
    // 0x200 + 0x10000 = 0x1F600, written as the four bytes F0 9F 98 80.
    const char32_t ucs = (char32_t(high - 0xd800) << 10) + (low - 0xdc00) + 0x10000;
    *cursor++ = char(0xf0 | (ucs >> 18));
    *cursor++ = char(0x80 | ((ucs >> 12) & 0x3f));
    *cursor++ = char(0x80 | ((ucs >> 6) & 0x3f));
    *cursor++ = char(0x80 | (ucs & 0x3f));
    return cursor;
}

inline bool isHigh(char16_t u)
{
    // The top six bits decide: D800 to DBFF match here, DC00 to DFFF in isLow.
    return (u & 0xfc00) == 0xd800;
}

inline bool isLow(char16_t u)
{
    return (u & 0xfc00) == 0xdc00;
}

// Plain printable ASCII (no quote, no backslash) is copied eight units at a time. Returns
// how many of the eight units were plain; their bytes are at `cursor` (all eight bytes are
// written, so the caller leaves room for them).
inline int copyPlainEight(const char16_t *src, char *cursor)
{
#if defined(__SSE2__)
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    // The comparisons are signed, so units from 0x8000 up count as negative and fail the first
    // test; no separate upper check is needed for them.
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16(0x1f)),
                                            _mm_cmplt_epi16(units, _mm_set1_epi16(0x80)));
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(0x22)),
                                         _mm_cmpeq_epi16(units, _mm_set1_epi16(0x5c)));
    // For the units abc"defg the quote clears mask bits 6 and 7, so the lowest clear bit is 6 and
    // the result is 3.
    const unsigned plain = unsigned(_mm_movemask_epi8(_mm_andnot_si128(special, printable)));
    // Packing also stores bytes for units that are not plain. They do no harm, because the caller
    // advances only by the returned count and overwrites the rest.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cursor), _mm_packus_epi16(units, units));
    // Two mask bits per unit: the first unit that is not plain ends the run.
    return plain == 0xffff ? 8 : __builtin_ctz(~plain) / 2;
#else
    int n = 0;
    while (n < 8) {
        const char16_t u = src[n];
        if (u < 0x20 || u >= 0x80 || u == 0x22 || u == 0x5c)
            break;
        cursor[n++] = char(u);
    }
    return n;
#endif
}

constexpr qsizetype kShortText = 64;

// An empty range counts as plain, so empty strings take the exact-size path in escapeInto.
bool isPlain(const char16_t *src, const char16_t *end)
{
    for (; src < end; ++src) {
        const char16_t u = *src;
        if (u < 0x20 || u >= 0x80 || u == 0x22 || u == 0x5c)
            return false;
    }
    return true;
}

// Appends `prefix`, the escaped text of [src, end) and `suffix` to `out`. With
// `pendingHigh`, a high surrogate that ends the text is left there instead of being
// written, for the piece after it.
void escapeInto(QByteArray &out, const char16_t *src, const char16_t *const end,
                char16_t *pendingHigh, QLatin1StringView prefix = {},
                QLatin1StringView suffix = {})
{
    // Short plain text (keys, names, ids) is sized exactly and copied in one go.
    if (end - src <= kShortText && isPlain(src, end)) {
        const qsizetype start = out.size();
        out.resize(start + prefix.size() + (end - src) + suffix.size());
        char *cursor = out.data() + start;
        if (!prefix.isEmpty()) // an empty prefix or suffix may have no bytes at all
            std::memcpy(cursor, prefix.data(), size_t(prefix.size()));
        cursor += prefix.size();
        while (src < end)
            *cursor++ = char(*src++);
        if (!suffix.isEmpty())
            std::memcpy(cursor, suffix.data(), size_t(suffix.size()));
        return;
    }
    bool first = true;
    do {
        const char16_t *const blockEnd = src + std::min<qsizetype>(kBlock, end - src);
        const qsizetype start = out.size();
        // Worst case for the block, so the inner loop needs no bounds checks: 4096 units reserve
        // 24576 bytes plus the slack, prefix and suffix.
        const qsizetype need = start + (blockEnd - src) * kPerUnit + kSlack + prefix.size()
                               + suffix.size();
        // At least doubling the capacity keeps a long run of small appends from reallocating each
        // time.
        if (out.capacity() < need)
            out.reserve(std::max(need, out.capacity() * 2));
        out.resize(need);
        char *const base = out.data();
        char *cursor = base + start;
        if (first) {
            if (!prefix.isEmpty()) // an empty prefix may have no bytes at all
                std::memcpy(cursor, prefix.data(), size_t(prefix.size()));
            cursor += prefix.size();
            first = false;
        }
        while (src < blockEnd) {
            if (blockEnd - src >= 8) {
                // After a short run, src stands on the unit that stopped it, and the code below
                // handles that one unit before trying eight again.
                const int plain = copyPlainEight(src, cursor);
                src += plain;
                cursor += plain;
                if (plain == 8)
                    continue;
            }
            const char16_t u = *src++;
            if (u < 0x80) {
                if (u >= 0x20 && u != 0x22 && u != 0x5c) {
                    *cursor++ = char(u);
                    continue;
                }
                *cursor++ = '\\';
                switch (u) {
                case 0x22: *cursor++ = '"'; break;
                case 0x5c: *cursor++ = '\\'; break;
                case 0x08: *cursor++ = 'b'; break;
                case 0x0c: *cursor++ = 'f'; break;
                case 0x0a: *cursor++ = 'n'; break;
                case 0x0d: *cursor++ = 'r'; break;
                case 0x09: *cursor++ = 't'; break;
                default:
                    *cursor++ = 'u';
                    *cursor++ = '0';
                    *cursor++ = '0';
                    *cursor++ = hexDigit(u >> 4);
                    *cursor++ = hexDigit(u & 0xf);
                }
            } else if (u < 0x800) {
                *cursor++ = char(0xc0 | (u >> 6));
                *cursor++ = char(0x80 | (u & 0x3f));
            } else if (!isHigh(u) && !isLow(u)) {
                *cursor++ = char(0xe0 | (u >> 12));
                *cursor++ = char(0x80 | ((u >> 6) & 0x3f));
                *cursor++ = char(0x80 | (u & 0x3f));
            } else if (isHigh(u) && src < end && isLow(*src)) {
                // The low half is looked for up to the end of the text, not of the block. With a
                // high at unit 4095 and its low at 4096, both are written now and the next block
                // starts at 4097.
                cursor = writePair(cursor, u, *src++);
            } else if (isHigh(u) && src == end && pendingHigh) {
                *pendingHigh = u;
            } else {
                // A lone surrogate has no UTF-8 form: written as its escape.
                cursor = writeUnitEscape(cursor, u);
            }
        }
        // Earlier blocks skip this, so the suffix follows the last unit of the whole text.
        if (src == end) {
            if (!suffix.isEmpty())
                std::memcpy(cursor, suffix.data(), size_t(suffix.size()));
            cursor += suffix.size();
        }
        // Cuts off the unused worst-case bytes; the next block appends from here.
        out.resize(cursor - base);
    } while (src < end);
}

const char16_t *unitsOf(QStringView text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

// 2^53: every integer below it is a double exactly, written with its digits alone.
constexpr double kExactIntegers = 9007199254740992.0;

} // namespace

void JsonText::appendString(QByteArray &out, QStringView text)
{
    escapeInto(out, unitsOf(text), unitsOf(text) + text.size(), nullptr, QLatin1StringView("\""),
               QLatin1StringView("\""));
}

void JsonText::appendEscaped(QByteArray &out, QStringView text)
{
    escapeInto(out, unitsOf(text), unitsOf(text) + text.size(), nullptr);
}

void JsonText::escapeByteOrderMarks(QByteArray &json)
{
    static constexpr char kMark[] = "\xEF\xBB\xBF";
    qsizetype at = json.indexOf(QByteArrayView(kMark, 3));
    // Text without the mark is left as it is, with no copy made.
    if (at < 0)
        return;
    QByteArray out;
    // Each three-byte mark becomes six bytes, so the 16 spare bytes cover five marks before the
    // buffer has to grow.
    out.reserve(json.size() + 16);
    qsizetype from = 0;
    while (at >= 0) {
        out.append(json.constData() + from, at - from);
        out.append("\\ufeff", 6);
        from = at + 3;
        at = json.indexOf(QByteArrayView(kMark, 3), from);
    }
    out.append(json.constData() + from, json.size() - from);
    json = std::move(out);
}

void JsonText::appendInteger(QByteArray &out, qint64 value)
{
    // The longest value, -9223372036854775808, takes 20 characters. to_chars adds no NUL, so the
    // length comes from the returned pointer.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    appendRaw(out, digits, written.ptr - digits);
}

void JsonText::appendValue(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        appendBool(out, value.toBool());
        return;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // A whole double below the limit converts to qint64 without loss, so 3.0 is written as 3.
        // The finite test and the bound come first and keep the cast in range.
        if (std::isfinite(d) && std::abs(d) < kExactIntegers && d == std::trunc(d)) {
            appendInteger(out, qint64(d));
            return;
        }
        // Integers held as 64-bit values may lose digits as doubles: 9007199254740993 reads back
        // as 9007199254740992, fails the bound above, and is written correctly from toInteger()
        // here.
        if (value.toVariant().typeId() == QMetaType::LongLong) {
            appendInteger(out, value.toInteger());
            return;
        }
        // Fractions, large doubles and the like: written by Qt itself, so every form agrees.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // A document needs an array or object at its root, so the number was wrapped; dropping the
        // first and last byte turns [0.5] into 0.5.
        out.append(wrapped.constData() + 1, wrapped.size() - 2);
        return;
    }
    case QJsonValue::String:
        appendString(out, value.toString());
        return;
    case QJsonValue::Array:
        appendArray(out, value.toArray());
        return;
    case QJsonValue::Object:
        appendObject(out, value.toObject());
        return;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    // Undefined has no JSON form and is written as null too.
    out.append("null", 4);
}

void JsonText::appendObject(QByteArray &out, const QJsonObject &object)
{
    out.append('{');
    bool first = true;
    for (auto it = object.constBegin(), end = object.constEnd(); it != end; ++it) {
        // Kept in a named variable because escapeInto receives raw pointers into the key's
        // characters, which must stay alive during the call.
        const QString key = it.key();
        // Comma, quotes and colon go in with the key, so a second key b is appended as ,"b": in
        // one step.
        escapeInto(out, unitsOf(key), unitsOf(key) + key.size(), nullptr,
                   first ? QLatin1StringView("\"") : QLatin1StringView(",\""),
                   QLatin1StringView("\":"));
        first = false;
        appendValue(out, it.value());
    }
    out.append('}');
}

void JsonText::appendArray(QByteArray &out, const QJsonArray &array)
{
    out.append('[');
    bool first = true;
    for (const QJsonValue &item : array) {
        if (!first)
            out.append(',');
        first = false;
        appendValue(out, item);
    }
    out.append(']');
}

// Holds a reference to the buffer, so the buffer must outlive this object, and anything else
// appended before finish() would land inside the string.
JsonText::StringPieces::StringPieces(QByteArray &out)
    : m_out(out)
{
    m_out.append('"');
}

void JsonText::StringPieces::append(QStringView piece)
{
    const char16_t *src = unitsOf(piece);
    const char16_t *const end = src + piece.size();
    // Returns before *src is read below; a held high surrogate stays held for the next piece.
    if (src == end)
        return;
    // The previous piece ended in a high surrogate. If this one starts with a low, the two become
    // one four-byte character and the low is consumed; otherwise the held unit is written as a
    // six-byte escape. The buffer fits either.
    if (m_pendingHigh) {
        char buffer[6];
        char *const stop = isLow(*src) ? writePair(buffer, m_pendingHigh, *src++)
                                       : writeUnitEscape(buffer, m_pendingHigh);
        m_out.append(buffer, stop - buffer);
        // Cleared before escapeInto, which may set it again if this piece also ends in a high
        // surrogate.
        m_pendingHigh = 0;
    }
    escapeInto(m_out, src, end, &m_pendingHigh);
}

void JsonText::StringPieces::finish()
{
    // No further piece can complete the pair, so the held unit is written as its escape, ahead of
    // the closing quote.
    if (m_pendingHigh) {
        char buffer[6];
        m_out.append(buffer, writeUnitEscape(buffer, m_pendingHigh) - buffer);
        m_pendingHigh = 0;
    }
    m_out.append('"');
}
