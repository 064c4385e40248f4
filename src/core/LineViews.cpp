#include "core/LineViews.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint64_t lowBits(int count)
{
    return count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
}

// The ASCII bookkeeping is compiled out when nobody asked for it.
template <bool TrackAscii>
std::vector<QStringView> split(QStringView text, bool *carriageReturn,
                               std::vector<char> *asciiLines)
{
    std::vector<QStringView> parts;
    const char16_t *data = text.utf16();
    const qsizetype size = text.size();
    parts.reserve(size_t(size / 40) + 16);
    if constexpr (TrackAscii) {
        asciiLines->clear();
        asciiLines->reserve(parts.capacity());
    }
    qsizetype start = 0;
    qsizetype i = 0;
    bool lineWide = false; // the current line holds a unit above ASCII
    auto endLine = [&](qsizetype at, bool wide) {
        parts.emplace_back(data + start, at - start);
        if constexpr (TrackAscii)
            asciiLines->push_back(wide ? 0 : 1);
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
    for (; i + 64 <= size; i += 64) {
        uint64_t feeds = 0;
        uint64_t ascii = 0;
        for (int k = 0; k < 4; ++k) {
            const auto *at = reinterpret_cast<const __m128i *>(data + i + 16 * k);
            const __m128i low = _mm_loadu_si128(at);
            const __m128i high = _mm_loadu_si128(at + 1);
            returns = _mm_or_si128(returns, _mm_or_si128(_mm_cmpeq_epi16(low, returnUnit),
                                                         _mm_cmpeq_epi16(high, returnUnit)));
            const __m128i feedBytes = _mm_packs_epi16(_mm_cmpeq_epi16(low, lineFeed),
                                                      _mm_cmpeq_epi16(high, lineFeed));
            feeds |= uint64_t(unsigned(_mm_movemask_epi8(feedBytes))) << (16 * k);
            if constexpr (TrackAscii) {
                const __m128i asciiBytes =
                    _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(low, highBits), zero),
                                    _mm_cmpeq_epi16(_mm_and_si128(high, highBits), zero));
                ascii |= uint64_t(unsigned(_mm_movemask_epi8(asciiBytes))) << (16 * k);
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
    bool sawReturn = _mm_movemask_epi8(returns) != 0;
#else
    bool sawReturn = false;
#endif
    for (; i < size; ++i) {
        const char16_t unit = data[i];
        if (unit == u'\n')
            endLine(i, lineWide);
        else if (unit >= 0x80)
            lineWide = true;
        sawReturn = sawReturn || unit == u'\r';
    }
    parts.emplace_back(data + start, size - start);
    if constexpr (TrackAscii)
        asciiLines->push_back(lineWide ? 0 : 1);
    if (carriageReturn)
        *carriageReturn = sawReturn;
    return parts;
}

} // namespace

std::vector<QStringView> splitLineViews(QStringView text, bool *carriageReturn,
                                        std::vector<char> *asciiLines)
{
    return asciiLines ? split<true>(text, carriageReturn, asciiLines)
                      : split<false>(text, carriageReturn, nullptr);
}
