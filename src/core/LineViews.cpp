#include "core/LineViews.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint64_t lowBits(int count)
{
    return count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
}

bool allAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Units read per step before the parts in them are listed; a request for one more part
// reads at least this far.
constexpr qsizetype kBlock = 64;
constexpr size_t kLinesPerCall = 256;

} // namespace

LineViewSplitter::LineViewSplitter(QStringView text) : LineViewSplitter(text, true) {}

LineViewSplitter::LineViewSplitter(QStringView text, bool trackAscii)
    : m_text(text), m_trackAscii(trackAscii)
{
    m_lines.reserve(size_t(text.size() / 40) + 16);
    if (trackAscii)
        m_ascii.reserve(m_lines.capacity());
}

LineViewSplitter::LineViewSplitter(std::vector<QStringView> lines)
    : m_done(true), m_lines(std::move(lines))
{
    m_ascii.reserve(m_lines.size());
    for (const QStringView line : m_lines)
        m_ascii.push_back(allAscii(line) ? 1 : 0);
}

bool LineViewSplitter::grow(size_t count)
{
    // A few hundred lines a call: a scan that asks for one more line at a time would
    // otherwise pay the call for every line.
    const size_t want = std::max(count, m_lines.size() + kLinesPerCall);
    m_trackAscii ? grow<true>(want) : grow<false>(want);
    return m_lines.size() >= count;
}

// The ASCII bookkeeping is compiled out when nobody asked for it.
template <bool TrackAscii>
bool LineViewSplitter::grow(size_t count)
{
    const char16_t *data = m_text.utf16();
    const qsizetype size = m_text.size();
    qsizetype start = m_start;
    qsizetype i = m_next;
    // Copying starts where the copy stands, a block boundary or the start.
    char16_t *const copy = m_copy && m_copiedUpTo == i ? m_copy : nullptr;
    bool lineWide = m_lineWide;
    auto endLine = [&](qsizetype at, bool wide) {
        m_lines.emplace_back(data + start, at - start);
        if constexpr (TrackAscii)
            m_ascii.push_back(wide ? 0 : 1);
        start = at + 1;
        lineWide = false;
    };
#if defined(__SSE2__)
    // 64 units at a time into bit masks, then one part per line feed: lines are short,
    // so a search call per line would cost more than the search itself.
    const __m128i lineFeed = _mm_set1_epi16(u'\n');
    const __m128i returnUnit = _mm_set1_epi16(u'\r');
    const __m128i highBits = _mm_set1_epi16(short(0xff80));
    const __m128i zero = _mm_setzero_si128();
    __m128i returns = zero;
    for (; m_lines.size() < count && i + kBlock <= size; i += kBlock) {
        uint64_t feeds = 0;
        uint64_t ascii = ~uint64_t(0);
        __m128i units = zero; // every unit of the block ORed together
        for (int k = 0; k < 4; ++k) {
            const auto *at = reinterpret_cast<const __m128i *>(data + i + 16 * k);
            const __m128i low = _mm_loadu_si128(at);
            const __m128i high = _mm_loadu_si128(at + 1);
            if (copy) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(copy + i + 16 * k), low);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(copy + i + 16 * k + 8), high);
            }
            returns = _mm_or_si128(returns, _mm_or_si128(_mm_cmpeq_epi16(low, returnUnit),
                                                         _mm_cmpeq_epi16(high, returnUnit)));
            const __m128i feedBytes = _mm_packs_epi16(_mm_cmpeq_epi16(low, lineFeed),
                                                      _mm_cmpeq_epi16(high, lineFeed));
            feeds |= uint64_t(unsigned(_mm_movemask_epi8(feedBytes))) << (16 * k);
            if constexpr (TrackAscii)
                units = _mm_or_si128(units, _mm_or_si128(low, high));
        }
        if constexpr (TrackAscii) {
            // Most blocks are all ASCII; only the others are looked at unit by unit.
            const __m128i asciiLanes = _mm_cmpeq_epi16(_mm_and_si128(units, highBits), zero);
            if (_mm_movemask_epi8(asciiLanes) != 0xffff) {
                ascii = 0;
                for (int k = 0; k < 4; ++k) {
                    const auto *at = reinterpret_cast<const __m128i *>(data + i + 16 * k);
                    const __m128i low = _mm_loadu_si128(at);
                    const __m128i high = _mm_loadu_si128(at + 1);
                    const __m128i asciiBytes =
                        _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(low, highBits), zero),
                                        _mm_cmpeq_epi16(_mm_and_si128(high, highBits), zero));
                    ascii |= uint64_t(unsigned(_mm_movemask_epi8(asciiBytes))) << (16 * k);
                }
            }
        }
        const uint64_t wide = ~ascii;
        while (feeds != 0) {
            const int bit = __builtin_ctzll(feeds);
            feeds &= feeds - 1;
            if constexpr (TrackAscii) {
                const int from = start > i ? int(start - i) : 0;
                endLine(i + bit, lineWide || (wide & lowBits(bit) & ~lowBits(from)) != 0);
            } else {
                endLine(i + bit, false);
            }
        }
        if constexpr (TrackAscii) {
            const qsizetype from = start > i ? start - i : 0;
            if (from < 64)
                lineWide = lineWide || (wide >> from) != 0;
        }
    }
    m_sawReturn = m_sawReturn || _mm_movemask_epi8(returns) != 0;
#endif
    // The last units, fewer than a block, go in one go.
    if (m_lines.size() < count) {
        bool sawReturn = false;
        for (; i < size; ++i) {
            const char16_t unit = data[i];
            if (copy)
                copy[i] = unit;
            if (unit == u'\n')
                endLine(i, lineWide);
            else if (unit >= 0x80)
                lineWide = true;
            sawReturn = sawReturn || unit == u'\r';
        }
        m_sawReturn = m_sawReturn || sawReturn;
        m_lines.emplace_back(data + start, size - start);
        if constexpr (TrackAscii)
            m_ascii.push_back(lineWide ? 0 : 1);
        start = size;
        m_done = true;
    }
    m_start = start;
    m_next = i;
    m_lineWide = lineWide;
    if (copy)
        m_copiedUpTo = i;
    return m_lines.size() >= count;
}

std::vector<QStringView> splitLineViews(QStringView text, bool *carriageReturn,
                                        std::vector<char> *asciiLines)
{
    LineViewSplitter splitter(text, asciiLines != nullptr);
    splitter.finish();
    if (carriageReturn)
        *carriageReturn = splitter.m_sawReturn;
    if (asciiLines)
        *asciiLines = std::move(splitter.m_ascii);
    return std::move(splitter.m_lines);
}
