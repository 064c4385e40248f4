#include "core/LineViews.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::vector<QStringView> splitLineViews(QStringView text, bool *carriageReturn)
{
    std::vector<QStringView> parts;
    const char16_t *data = text.utf16();
    const qsizetype size = text.size();
    parts.reserve(size_t(size / 40) + 16);
    qsizetype start = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // 64 units at a time into one bit mask, then one part per set bit: lines are short,
    // so a search call per line would cost more than the search itself.
    const __m128i lineFeed = _mm_set1_epi16(u'\n');
    const __m128i returnUnit = _mm_set1_epi16(u'\r');
    __m128i returns = _mm_setzero_si128();
    for (; i + 64 <= size; i += 64) {
        uint64_t mask = 0;
        for (int k = 0; k < 4; ++k) {
            const auto *at = reinterpret_cast<const __m128i *>(data + i + 16 * k);
            const __m128i low = _mm_loadu_si128(at);
            const __m128i high = _mm_loadu_si128(at + 1);
            returns = _mm_or_si128(returns, _mm_or_si128(_mm_cmpeq_epi16(low, returnUnit),
                                                         _mm_cmpeq_epi16(high, returnUnit)));
            const __m128i feeds = _mm_packs_epi16(_mm_cmpeq_epi16(low, lineFeed),
                                                  _mm_cmpeq_epi16(high, lineFeed));
            mask |= uint64_t(unsigned(_mm_movemask_epi8(feeds))) << (16 * k);
        }
        while (mask != 0) {
            const qsizetype at = i + __builtin_ctzll(mask);
            parts.emplace_back(data + start, at - start);
            start = at + 1;
            mask &= mask - 1;
        }
    }
    bool sawReturn = _mm_movemask_epi8(returns) != 0;
#else
    bool sawReturn = false;
#endif
    for (; i < size; ++i) {
        if (data[i] == u'\n') {
            parts.emplace_back(data + start, i - start);
            start = i + 1;
        }
        sawReturn = sawReturn || data[i] == u'\r';
    }
    if (carriageReturn)
        *carriageReturn = sawReturn;
    parts.emplace_back(data + start, size - start);
    return parts;
}
