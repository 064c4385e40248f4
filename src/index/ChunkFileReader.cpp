/*
 * Parses the compact chunk file directly from its bytes, without building a JSON tree. open checks
 * the head and the tail, then picks record starts that cut the array into ranges; readRange walks
 * one range and decodes record by record. The small take functions share one contract: they match
 * at a cursor, move it past what they matched, and return false on anything unexpected. Strings
 * are scanned for their end first, and only those with escapes or non-ASCII bytes go through the
 * slower decoder. After a successful open, ranges can be read side by side, since readRange
 * changes no member.
 */
#include "index/ChunkFileReader.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The cursor moves only on a full match, so a caller can try an optional key and go on from the
// same place.
bool takeLiteral(const char *&p, const char *end, const char *literal, size_t size)
{
    if (size_t(end - p) < size || std::memcmp(p, literal, size) != 0)
        return false;
    p += size;
    return true;
}

// N counts the literal's closing NUL, which is not in the file, hence N - 1.
template<size_t N> bool take(const char *&p, const char *end, const char (&literal)[N])
{
    return takeLiteral(p, end, literal, N - 1);
}

// A plain int as the compact writer gives it: no sign but '-', no leading zero, no fraction
// or exponent, at most nine digits (so it always fits).
bool takeInt(const char *&p, const char *end, int *value)
{
    const char *q = p;
    const bool negative = q < end && *q == '-';
    if (negative)
        ++q;
    const char *digits = q;
    qint64 v = 0;
    // Takes up to ten digits, one more than allowed: a longer number then shows as a count of ten
    // and is refused, while the value still fits in 64 bits.
    while (q < end && *q >= '0' && *q <= '9' && q - digits < 10)
        v = v * 10 + (*q++ - '0');
    const qsizetype count = q - digits;
    // Refuses what the compact writer would not give: "007" for its leading zeros, "-0", and
    // "1234567890" for its length.
    if (count == 0 || count > 9 || (count > 1 && *digits == '0') || (negative && v == 0))
        return false;
    *value = int(negative ? -v : v);
    p = q;
    return true;
}

#if defined(__SSE2__)
// Bit i set where byte i is a quote, a backslash, below 0x20 or 0x80 and above.
inline unsigned specialBytes(__m128i v)
{
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    // Signed: bytes of 0x80 and above count as below 0x20 too.
    const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), low)));
}
#endif

// From just after an opening quote to its closing quote; null when there is none or a raw
// control byte comes first. `plain`: no escape and no byte above ASCII.
const char *stringEnd(const char *p, const char *end, bool *plain)
{
    *plain = true;
    // Each round skips whole blocks of ordinary bytes, then looks at a single byte by hand, which
    // also covers the last bytes where no full block is left.
    for (;;) {
#if defined(__SSE2__)
        while (end - p >= 16) {
            const unsigned mask
                = specialBytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
            if (mask) {
                // The lowest set bit is the first special byte: for a block starting with abc and
                // a quote, bit 3 is set and p moves by 3.
                p += __builtin_ctz(mask);
                break;
            }
            p += 16;
        }
#endif
        // Not a test for equality, since a backslash as the last byte moves p past the end.
        if (p >= end)
            return nullptr;
        const uchar c = uchar(*p);
        if (c == '"')
            return p;
        if (c == '\\') {
            *plain = false;
            // Steps over the escaped byte too, so an escaped quote does not end the string.
            // Whether the escape is valid is left to decodeString.
            p += 2;
        } else if (c < 0x20) {
            return nullptr;
        } else {
            if (c >= 0x80)
                *plain = false;
            ++p;
        }
    }
}

// What a one-letter escape stands for; 0 for any other letter.
char16_t shortEscape(char e)
{
    static const char letters[] = "\"\\/bfnrt";
    static const char16_t units[] = u"\"\\/\b\f\n\r\t";
    // The two tables run in parallel, so the position of the letter picks its unit. A zero byte is
    // kept out because strchr would find the table's own terminator.
    const char *at = e ? std::strchr(letters, e) : nullptr;
    return at ? units[at - letters] : 0;
}

bool isNoncharacter(char32_t cp)
{
    // Besides the block at U+FDD0, these are the last two code points of each plane: 0x1FFFF &
    // 0xFFFE gives 0xFFFE, as 0x1FFFE does.
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads four bytes without a length check, so the caller has to make sure they are there. Gives -1
// when one is not a hex digit; "00e9" gives 233.
int hex4(const char *p)
{
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hexValue(p[i]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

bool isContinuation(uchar c)
{
    return (c & 0xC0) == 0x80;
}

// The text between the quotes [p, end), which holds no quote or raw control byte; false at
// an escape or UTF-8 sequence the reader does not take.
bool decodeString(const char *p, const char *end, QString *out)
{
    // One unit per input byte is enough: a four-byte sequence gives two units, and a six-byte
    // escape gives one. The output position therefore never passes the input position.
    QString text(end - p, Qt::Uninitialized);
    char16_t *base = reinterpret_cast<char16_t *>(text.data());
    char16_t *o = base;
    while (p < end) {
#if defined(__SSE2__)
        // Sixteen units are written whenever sixteen bytes remain, so the store stays within
        // the text; only the plain ones are kept.
        if (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(v, zero));
            const unsigned mask = specialBytes(v);
            if (!mask) {
                p += 16;
                o += 16;
                continue;
            }
            // The units stored past this point are overwritten by what follows or cut off by the
            // final resize.
            const int plain = __builtin_ctz(mask);
            p += plain;
            o += plain;
        }
#endif
        const uchar c = uchar(*p);
        if (c < 0x80 && c != '\\') {
            *o++ = c;
            ++p;
            continue;
        }
        if (c == '\\') {
            if (end - p < 2)
                return false;
            const char e = p[1];
            p += 2;
            if (e != 'u') {
                const char16_t unit = shortEscape(e);
                if (!unit)
                    return false;
                *o++ = unit;
                continue;
            }
            if (end - p < 4)
                return false;
            const int unit = hex4(p);
            p += 4;
            // Zero and below covers both an escaped NUL and bad hex digits. A low surrogate is
            // refused here because a valid one is consumed together with its high half below.
            if (unit <= 0 || (unit >= 0xDC00 && unit <= 0xDFFF) || isNoncharacter(char32_t(unit)))
                return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
                    return false;
                const int low = hex4(p + 2);
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                // For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The value serves
                // only the check; the two units are stored as they came.
                const char32_t cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00);
                if (isNoncharacter(cp))
                    return false;
                p += 6;
                *o++ = char16_t(unit);
                *o++ = char16_t(low);
                continue;
            }
            *o++ = char16_t(unit);
            continue;
        }
        // Well-formed UTF-8 only: no overlong forms, surrogates or values past U+10FFFF.
        const uchar *u = reinterpret_cast<const uchar *>(p);
        const qsizetype left = end - p;
        char32_t cp = 0;
        // Lead bytes C0 and C1 could only start overlong forms, so they fall through to the final
        // refusal, as do stray continuation bytes and F5 and above.
        if (c >= 0xC2 && c <= 0xDF) {
            if (left < 2 || !isContinuation(u[1]))
                return false;
            cp = (char32_t(c & 0x1F) << 6) | (u[1] & 0x3F);
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // After E0 a second byte below A0 would be overlong; after ED one above 9F would
            // encode a surrogate.
            const uchar lo = c == 0xE0 ? 0xA0 : 0x80;
            const uchar hi = c == 0xED ? 0x9F : 0xBF;
            if (left < 3 || u[1] < lo || u[1] > hi || !isContinuation(u[2]))
                return false;
            cp = (char32_t(c & 0x0F) << 12) | (char32_t(u[1] & 0x3F) << 6) | (u[2] & 0x3F);
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
            // U+10FFFF.
            const uchar lo = c == 0xF0 ? 0x90 : 0x80;
            const uchar hi = c == 0xF4 ? 0x8F : 0xBF;
            if (left < 4 || u[1] < lo || u[1] > hi || !isContinuation(u[2])
                || !isContinuation(u[3]))
                return false;
            cp = (char32_t(c & 0x07) << 18) | (char32_t(u[1] & 0x3F) << 12)
                | (char32_t(u[2] & 0x3F) << 6) | (u[3] & 0x3F);
            p += 4;
        } else {
            return false;
        }
        if (isNoncharacter(cp))
            return false;
        if (cp >= 0x10000) {
            *o++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            *o++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            *o++ = char16_t(cp);
        }
    }
    text.resize(o - base);
    *out = std::move(text);
    return true;
}

// The bytes between the quotes of the string at `p`, and whether they are plain.
bool takeRawString(const char *&p, const char *end, QByteArrayView *raw, bool *plain)
{
    if (p >= end || *p != '"')
        return false;
    const char *close = stringEnd(p + 1, end, plain);
    if (!close)
        return false;
    *raw = QByteArrayView(p + 1, close - p - 1);
    p = close + 1;
    return true;
}

bool decodeRaw(QByteArrayView raw, bool plain, QString *out)
{
    // Plain text is pure ASCII without escapes, so widening each byte is the whole decoding.
    if (plain) {
        *out = QString::fromLatin1(raw.data(), raw.size());
        return true;
    }
    return decodeString(raw.data(), raw.data() + raw.size(), out);
}

bool takeString(const char *&p, const char *end, QString *out)
{
    QByteArrayView raw;
    bool plain = false;
    return takeRawString(p, end, &raw, &plain) && decodeRaw(raw, plain, out);
}

// Expects the keys in sorted order with only "embedding" optional. On false the record may be
// partly filled.
bool takeRecord(const char *&p, const char *end, ChunkFileReader::Record *r)
{
    if (!take(p, end, "{"))
        return false;
    r->embedding.clear();
    if (take(p, end, "\"embedding\":")) {
        QByteArrayView raw;
        bool plain = false;
        if (!takeRawString(p, end, &raw, &plain))
            return false;
        if (plain) {
            // Shares the file's bytes instead of copying them, so those bytes have to stay alive
            // as long as this array uses them.
            r->embedding = QByteArray::fromRawData(raw.data(), raw.size());
        } else {
            // As the general reader has it: the text, as Latin-1.
            QString text;
            if (!decodeRaw(raw, false, &text))
                return false;
            r->embedding = text.toLatin1();
        }
        if (!take(p, end, ","))
            return false;
    }
    CodeChunk &c = r->chunk;
    return take(p, end, "\"end\":") && takeInt(p, end, &c.end) && take(p, end, ",\"id\":")
        && takeInt(p, end, &r->id) && take(p, end, ",\"kind\":") && takeString(p, end, &c.kind)
        && take(p, end, ",\"language\":") && takeString(p, end, &c.language)
        && take(p, end, ",\"path\":") && takeString(p, end, &c.path) && take(p, end, ",\"start\":")
        && takeInt(p, end, &c.start) && take(p, end, ",\"symbol\":")
        && takeString(p, end, &c.symbol) && take(p, end, ",\"text\":")
        && takeString(p, end, &c.text) && take(p, end, "}");
}

} // namespace

bool ChunkFileReader::open(QByteArrayView bytes, int ranges)
{
    m_begin = bytes.data();
    m_end = m_begin + bytes.size();
    m_starts.clear();
    m_features = QString();
    const char *p = m_begin;
    if (!take(p, m_end, "{\"chunks\":["))
        return false;
    const char *arrayStart = p;

    // The tail, read backwards: ],"embedding_features":"<plain>","next_id":<int>} with the
    // features optional.
    const char *q = m_end;
    if (q <= arrayStart || q[-1] != '}')
        return false;
    --q;
    // Steps back over the number's characters, then lets takeInt read it forwards; it must end
    // exactly at the closing brace, so a value such as 4-2 is refused.
    while (q > arrayStart && ((q[-1] >= '0' && q[-1] <= '9') || q[-1] == '-'))
        --q;
    const char *number = q;
    if (!takeInt(number, m_end - 1, &m_nextId) || number != m_end - 1)
        return false;
    static const char kNext[] = ",\"next_id\":";
    const size_t nextSize = sizeof(kNext) - 1;
    if (size_t(q - arrayStart) < nextSize || std::memcmp(q - nextSize, kNext, nextSize) != 0)
        return false;
    q -= nextSize;
    if (q > arrayStart && q[-1] == '"') {
        const char *close = q - 1;
        const char *open = close;
        // Walks back to the opening quote, leaving open on the first character of the value. Only
        // printable ASCII without a backslash is accepted, so no decoding is needed.
        while (open > arrayStart && open[-1] != '"') {
            const uchar c = uchar(open[-1]);
            if (c < 0x20 || c >= 0x7F || c == '\\')
                return false;
            --open;
        }
        static const char kFeatures[] = "],\"embedding_features\":\"";
        const size_t featuresSize = sizeof(kFeatures) - 1;
        if (open <= arrayStart || size_t(open - arrayStart) < featuresSize
            || std::memcmp(open - featuresSize, kFeatures, featuresSize) != 0)
            return false;
        m_features = QString::fromLatin1(open, close - open);
        q = open - featuresSize;
    } else {
        if (q <= arrayStart || q[-1] != ']')
            return false;
        --q;
    }
    // In both cases q is now on the closing bracket of the array. An empty array succeeds with no
    // ranges at all.
    m_arrayEnd = q;
    if (m_arrayEnd == arrayStart)
        return true;

    // A record starts at "{\"e" (its first key is "embedding" or "end") after "},": inside
    // a text the quote would be escaped, and a closing quote is never followed by a letter.
    // A wrong split would fail the decode, never pass it.
    m_starts.push_back(arrayStart);
    const qsizetype size = m_arrayEnd - arrayStart;
    for (int k = 1; k < ranges; ++k) {
        // With 1000 bytes and 4 ranges the searches begin at 250, 500 and 750. Starting past the
        // last split keeps a record longer than a range from being found twice; there may then be
        // fewer ranges than asked for.
        const char *from = std::max(arrayStart + size * k / ranges, m_starts.back() + 1);
        if (from >= m_arrayEnd)
            break;
        const void *hit = memmem(from, size_t(m_arrayEnd - from), "},{\"e", 5);
        if (!hit)
            break;
        // Skips the brace and comma of the match, so the start is the record's own opening brace
        // and the byte before it is the comma.
        m_starts.push_back(static_cast<const char *>(hit) + 2);
    }
    return true;
}

// The range has to be below rangeCount, as it is not checked. Records may already have been handed
// to take when this returns false, so the caller has to discard them.
bool ChunkFileReader::readRange(int range, const std::function<void(Record &&)> &take,
                                const std::atomic<bool> *stop) const
{
    const char *p = m_starts[size_t(range)];
    const char *last
        = size_t(range) + 1 < m_starts.size() ? m_starts[size_t(range) + 1] - 1 : m_arrayEnd;
    for (;;) {
        // Relaxed order is enough because the flag carries no other data with it.
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        Record r;
        if (!takeRecord(p, last, &r))
            return false;
        take(std::move(r));
        // Only landing exactly on the range's end counts as success; otherwise a comma must
        // follow, and then another whole record.
        if (p == last)
            return true;
        if (*p != ',')
            return false;
        ++p;
    }
}
