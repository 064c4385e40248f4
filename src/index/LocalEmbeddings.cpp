#include "index/LocalEmbeddings.h"

#include "index/SearchTokens.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"

#include <QHashFunctions>
#include <QThreadPool>
#include <QtEndian>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>

namespace {

constexpr qsizetype kGramChars = 8000;
std::atomic<qint64> g_embeddedTexts{0};

bool fiveGramsFromPrefs()
{
    AppSettings *s = PrefRuntime::settings();
    return !(s && s->stringPref(QStringLiteral("embedding_model")) == QLatin1String("hashed_compact"));
}

} // namespace

void LocalEmbeddings::addFeature(Vector &vector, QStringView feature, float weight)
{
    if (feature.size() < 2)
        return;
    const size_t h = qHash(feature, size_t(0));
    const size_t dim = h & 127;
    // The sign is the dimension's own low bit: odd dimensions gain, even ones lose.
    if (h & 1)
        vector[dim] += weight;
    else
        vector[dim] -= weight;
}

void LocalEmbeddings::normalize(Vector &vector)
{
    double sum = 0.0;
    for (float v : vector)
        sum += double(v) * double(v);
    const double length = std::sqrt(sum);
    if (float(length) < 1e-8f)
        return;
    for (float &v : vector)
        v = float(v / length);
}

float LocalEmbeddings::cosine(const Vector &a, const Vector &b)
{
    double dot = 0.0;
    for (int i = 0; i < kDims; ++i)
        dot += double(a[i]) * double(b[i]);
    return float(dot);
}

LocalEmbeddings::Vector LocalEmbeddings::embedText(const QString &text)
{
    return embedText(text, fiveGramsFromPrefs());
}

namespace {

// The dimension addFeature() gives a feature; its low bit is the sign.
size_t featureDim(QStringView feature)
{
    return qHash(feature, size_t(0)) & 127;
}

// qHash() of a string with seed 0 worked out here, so the features of every position of a
// text cost no call and no table: eight bytes or fewer go through a multiply-and-shift hash,
// longer ones through a SipHash of one compression and two finishing rounds keyed by their
// length. Checked against qHash() once (see fastHashMatches()); where it differs, qHash()
// itself is used.
constexpr quint64 kMurmur = 0xc6a4a7935bd1e995ULL;

inline quint64 shortFinish(quint64 h)
{
    h ^= h >> 47;
    h *= kMurmur;
    return h ^ (h >> 47);
}

// Fewer than eight bytes: `tail` holds them, the first one highest.
inline quint64 tailHash(quint64 tail, quint64 bytes)
{
    quint64 h = bytes * kMurmur;
    if (bytes)
        h = (h ^ tail) * kMurmur;
    return shortFinish(h);
}

// Four units or fewer.
inline quint64 shortHash(const char16_t *units, qsizetype n)
{
    if (n == 4) {
        quint64 k;
        std::memcpy(&k, units, 8);
        k *= kMurmur;
        k ^= k >> 47;
        k *= kMurmur;
        return shortFinish(((8 * kMurmur) ^ k) * kMurmur);
    }
    quint64 tail = 0;
    for (qsizetype i = 0; i < n; ++i)
        tail = tail << 16 | quint64(units[i] & 0xff) << 8 | quint64(units[i] >> 8);
    return tailHash(tail, quint64(n) * 2);
}

struct SipState
{
    quint64 v0, v1, v2, v3;

    explicit SipState(quint64 k1)
        : v0(0x736f6d6570736575ULL)
        , v1(0x646f72616e646f6dULL ^ k1)
        , v2(0x6c7967656e657261ULL)
        , v3(0x7465646279746573ULL ^ k1)
    {
    }
    static quint64 rotl(quint64 x, int b) { return (x << b) | (x >> (64 - b)); }
    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void block(quint64 m)
    {
        v3 ^= m;
        round();
        v0 ^= m;
    }
    quint64 finish(quint64 last)
    {
        block(last);
        v2 ^= 0xff;
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

quint64 longHash(const char16_t *units, qsizetype n)
{
    const quint64 bytes = quint64(n) * 2;
    SipState s(bytes);
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 m;
        std::memcpy(&m, units + i, 8);
        s.block(m);
    }
    quint64 last = bytes << 56;
    for (int k = 0; i < n; ++i, ++k)
        last |= quint64(units[i]) << (16 * k);
    return s.finish(last);
}

inline quint64 fastHash(const char16_t *units, qsizetype n)
{
    return n <= 4 ? shortHash(units, n) : longHash(units, n);
}

// Whether fastHash() gives what qHash() gives, held for texts of every length the features
// take, of ASCII and of other units.
bool fastHashMatches()
{
    static const bool matches = [] {
        quint32 s = 2463534242u;
        char16_t units[24];
        for (int trial = 0; trial < 2000; ++trial) {
            const qsizetype n = 1 + trial % 20;
            for (qsizetype i = 0; i < n; ++i) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                units[i] = char16_t(trial % 3 ? 0x20 + s % 0x5f : s % 0xd800);
            }
            if (fastHash(units, n) != quint64(qHash(QStringView(units, n), size_t(0))))
                return false;
        }
        return true;
    }();
    return matches;
}

// Adding the negated weight is exactly subtracting it; the sign is picked without a branch,
// as the dimension's low bit is as good as random.
inline void addAt(LocalEmbeddings::Vector &vector, size_t dim, float weight)
{
    const quint32 flip = quint32(~dim & 1) << 31;
    vector[dim] += std::bit_cast<float>(std::bit_cast<quint32>(weight) ^ flip);
}

// The dimension of the three-unit feature at `u`, whose units and the next one are `w` as
// read from memory: its six bytes in memory order, most significant first, are the tail
// shortHash() builds.
inline size_t threeDim(quint64 w)
{
    return tailHash(qFromBigEndian(w) >> 16, 6) & 127;
}

// The dimension of the feature "w:" and the five units at `u`; `w0` holds the first four
// units as read from memory, `w2` the four from the third on.
inline size_t fiveDim(quint64 w0, quint64 w2)
{
    SipState s(14);
    s.block(quint64(u'w') | quint64(u':') << 16 | w0 << 32);
    return s.finish(quint64(14) << 56 | (w2 & 0xffffffffffffULL)) & 127;
}

inline quint64 fourUnits(const char16_t *u)
{
    quint64 w;
    std::memcpy(&w, u, sizeof w);
    return w;
}

// fiveDim() of `count` positions from `f` into `dims`, four positions at a time in the lanes
// of one vector; each lane goes through the very steps of SipState.
using SipLanes = quint64 __attribute__((vector_size(32)));

// In place: vectors travel by reference, so no call depends on the vector ABI.
template <int Bits>
[[gnu::always_inline]] inline void rotlLanes(SipLanes &x)
{
    x = (x << Bits) | (x >> (64 - Bits));
}

[[gnu::always_inline]] inline void sipRoundLanes(SipLanes &v0, SipLanes &v1, SipLanes &v2,
                                                 SipLanes &v3)
{
    v0 += v1;
    rotlLanes<13>(v1);
    v1 ^= v0;
    rotlLanes<32>(v0);
    v2 += v3;
    rotlLanes<16>(v3);
    v3 ^= v2;
    v0 += v3;
    rotlLanes<21>(v3);
    v3 ^= v0;
    v2 += v1;
    rotlLanes<17>(v1);
    v1 ^= v2;
    rotlLanes<32>(v2);
}

[[gnu::always_inline]] inline void fiveDimsLanes(const char16_t *f, qsizetype count,
                                                 quint8 *dims)
{
    constexpr quint64 kHead = quint64(u'w') | quint64(u':') << 16;
    constexpr quint64 kLast = quint64(14) << 56;
    constexpr quint64 kLow48 = 0xffffffffffffULL;
    qsizetype k = 0;
    for (; k + 4 <= count; k += 4) {
        const char16_t *u = f + k;
        const SipLanes m = {kHead | fourUnits(u) << 32, kHead | fourUnits(u + 1) << 32,
                            kHead | fourUnits(u + 2) << 32, kHead | fourUnits(u + 3) << 32};
        const SipLanes last = {kLast | (fourUnits(u + 2) & kLow48),
                               kLast | (fourUnits(u + 3) & kLow48),
                               kLast | (fourUnits(u + 4) & kLow48),
                               kLast | (fourUnits(u + 5) & kLow48)};
        SipLanes v0 = SipLanes{} + 0x736f6d6570736575ULL;
        SipLanes v1 = SipLanes{} + (0x646f72616e646f6dULL ^ 14);
        SipLanes v2 = SipLanes{} + 0x6c7967656e657261ULL;
        SipLanes v3 = SipLanes{} + (0x7465646279746573ULL ^ 14);
        v3 ^= m;
        sipRoundLanes(v0, v1, v2, v3);
        v0 ^= m;
        v3 ^= last;
        sipRoundLanes(v0, v1, v2, v3);
        v0 ^= last;
        v2 ^= 0xff;
        sipRoundLanes(v0, v1, v2, v3);
        sipRoundLanes(v0, v1, v2, v3);
        const SipLanes h = v0 ^ v1 ^ v2 ^ v3;
        dims[k] = quint8(h[0] & 127);
        dims[k + 1] = quint8(h[1] & 127);
        dims[k + 2] = quint8(h[2] & 127);
        dims[k + 3] = quint8(h[3] & 127);
    }
    for (; k < count; ++k)
        dims[k] = quint8(fiveDim(fourUnits(f + k), fourUnits(f + k + 2)));
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VORLIX_WIDE_LANES 1
// Narrower vectors do no better than one position at a time: without AVX2 the plain loop is
// used.
[[gnu::target("avx2")]] void fiveDimsWide(const char16_t *f, qsizetype count, quint8 *dims)
{
    fiveDimsLanes(f, count, dims);
}

bool wideLanes()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif


// The dimensions of the words of one thread's texts (identifier parts of two to nine ASCII
// units, packed seven bits a unit, none of them zero), in a small table of its own; words
// of four units or fewer are hashed at once.
class WordDims
{
public:
    size_t dim(QStringView word, bool fast)
    {
        const qsizetype n = word.size();
        if (fast && n <= 4)
            return shortHash(word.utf16(), n) & 127;
        if (n > 9)
            return fast ? longHash(word.utf16(), n) & 127 : featureDim(word);
        quint64 key = 0;
        for (qsizetype i = 0; i < n; ++i)
            key = key << 7 | quint64(word.utf16()[i]);
        Entry &e = m_entries[(key * 0x9E3779B97F4A7C15ULL) >> (64 - kBits)];
        if (e.key != key) {
            e.key = key;
            e.dim = quint8(fast ? fastHash(word.utf16(), n) & 127 : featureDim(word));
        }
        return e.dim;
    }

private:
    static constexpr int kBits = 12;
    struct Entry
    {
        quint64 key = 0; // 0: no word
        quint8 dim = 0;
    };
    Entry m_entries[1 << kBits];
};

// What embedText() works in, kept by each thread from one text to the next.
struct EmbedScratch
{
    WordDims words;
    std::vector<char16_t> lower;
    std::vector<char16_t> folded;
};

EmbedScratch &threadScratch()
{
    thread_local std::unique_ptr<EmbedScratch> scratch = std::make_unique<EmbedScratch>();
    return *scratch;
}

} // namespace

LocalEmbeddings::Vector LocalEmbeddings::embedText(const QString &text, bool fiveGrams)
{
    Vector v{};
    EmbedScratch &scratch = threadScratch();
    std::vector<char16_t> &lower = scratch.lower;
    WordDims &words = scratch.words;
    const bool fast = fastHashMatches();
    SearchTokens::forEachIdentifier(text, [&](QStringView identifier) {
        // Identifier parts are two or more units of letters, digits and '_'.
        SearchTokens::forEachIdentifierPart(identifier, lower, [&](QStringView part) {
            addAt(v, words.dim(part, fast), 1.0f);
            if (part.size() > 5)
                addAt(v, words.dim(part.left(4), fast), 0.35f);
        });
    });

    // Case folding keeps ASCII text ASCII, with only A-Z changed. The grams read no further
    // than two units past their limit; the buffer has room beyond that, so every position
    // reads its units four at a time.
    constexpr qsizetype kPad = 4;
    const qsizetype n = text.size();
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    std::vector<char16_t> &foldBuffer = scratch.folded;
    const qsizetype foldTo = std::min(n, kGramChars + 2);
    foldBuffer.resize(size_t(foldTo + kPad));
    char16_t seen = 0;
    for (qsizetype i = 0; i < foldTo; ++i) {
        const char16_t c = units[i];
        seen |= c;
        foldBuffer[size_t(i)] = c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c;
    }
    for (qsizetype i = foldTo; i < n; ++i)
        seen |= units[i];
    const bool ascii = seen < 0x80;
    qsizetype size = n;
    // ASCII text holds no Arabic run.
    if (!ascii) {
        SearchTokens::forEachArabicRun(text, [&v](QStringView run) { addFeature(v, run, 1.2f); });
        const QString foldedText = text.toCaseFolded();
        size = foldedText.size();
        const qsizetype keep = std::min(size, kGramChars + 2);
        foldBuffer.resize(size_t(keep + kPad));
        std::copy_n(foldedText.utf16(), keep, foldBuffer.begin());
    }
    std::fill_n(foldBuffer.end() - kPad, kPad, char16_t(0));
    const char16_t *folded = foldBuffer.data();
    const qsizetype limit = std::min(size, kGramChars);
    if (fast) {
        // Positions with both grams, then those with the three-unit one only.
        const qsizetype threeEnd = limit - 2;
        const qsizetype fiveEnd = fiveGrams ? std::min(threeEnd, size - 4) : 0;
        qsizetype i = 0;
#ifdef VORLIX_WIDE_LANES
        // The five-unit dimensions are worked out a block ahead, several at once.
        if (wideLanes()) {
            constexpr qsizetype kBlock = 256;
            quint8 dims[kBlock];
            while (i < fiveEnd) {
                const qsizetype count = std::min(kBlock, fiveEnd - i);
                fiveDimsWide(folded + i, count, dims);
                for (qsizetype k = 0; k < count; ++k, ++i) {
                    addAt(v, threeDim(fourUnits(folded + i)), 0.15f);
                    addAt(v, dims[k], 0.12f);
                }
            }
        }
#endif
        for (; i < fiveEnd; ++i) {
            const quint64 w0 = fourUnits(folded + i);
            addAt(v, threeDim(w0), 0.15f);
            addAt(v, fiveDim(w0, fourUnits(folded + i + 2)), 0.12f);
        }
        for (; i < threeEnd; ++i)
            addAt(v, threeDim(fourUnits(folded + i)), 0.15f);
    } else {
        // "w:" and five characters, rewritten in place for every position.
        char16_t five[7] = {u'w', u':'};
        for (qsizetype i = 0; i + 2 < limit; ++i) {
            addAt(v, featureDim(QStringView(folded + i, 3)), 0.15f);
            if (fiveGrams && i + 4 < size) {
                std::copy_n(folded + i, 5, five + 2);
                addAt(v, featureDim(QStringView(five, 7)), 0.12f);
            }
        }
    }
    normalize(v);
    return v;
}

qint64 LocalEmbeddings::embeddedTexts()
{
    return g_embeddedTexts.load();
}

void LocalEmbeddings::noteEmbedded(qint64 texts)
{
    g_embeddedTexts.fetch_add(texts, std::memory_order_relaxed);
}

void LocalEmbeddings::upsertChunk(int id, const CodeChunk &chunk)
{
    g_embeddedTexts.fetch_add(1, std::memory_order_relaxed);
    upsertVector(id, embedText(chunk.symbol + QLatin1Char('\n') + chunk.text));
}

void LocalEmbeddings::upsertVector(int id, const Vector &vector)
{
    removeChunk(id);
    m_position.insert(id, int(m_slotIds.size()));
    m_slotIds.push_back(id);
    m_slotVectors.push_back(vector);
}

template<typename IdAt>
LocalEmbeddings::Vector *LocalEmbeddings::appendSlots(qsizetype count, IdAt idAt)
{
    const size_t at = m_slotIds.size();
    // Room for a few more, so the next edit does not move every vector.
    const size_t room = at + size_t(count) + size_t(count) / 64 + 16;
    m_slotIds.reserve(room);
    m_slotVectors.reserve(room);
    m_position.reserve(m_position.size() + count);
    for (qsizetype i = 0; i < count; ++i) {
        const int id = idAt(i);
        m_position.insert(id, int(at + size_t(i)));
        m_slotIds.push_back(id);
    }
    m_slotVectors.resize(at + size_t(count));
    return m_slotVectors.data() + at;
}

LocalEmbeddings::Vector *LocalEmbeddings::appendRange(int first, qsizetype count)
{
    return appendSlots(count, [first](qsizetype i) { return first + int(i); });
}

LocalEmbeddings::Vector *LocalEmbeddings::appendIds(const int *ids, qsizetype count)
{
    return appendSlots(count, [ids](qsizetype i) { return ids[i]; });
}

void LocalEmbeddings::reserve(qsizetype count)
{
    m_slotIds.reserve(m_slotIds.size() + size_t(count));
    m_slotVectors.reserve(m_slotVectors.size() + size_t(count));
    // Only looked up, never walked: its layout is of no account.
    m_position.reserve(m_position.size() + count);
}

void LocalEmbeddings::removeChunk(int id)
{
    const auto it = m_position.find(id);
    if (it == m_position.end())
        return;
    m_slotIds[size_t(it.value())] = -1;
    m_position.erase(it);
    if (m_slotIds.size() > 1024 && m_slotIds.size() > 2 * size_t(m_position.size()))
        compact();
}

void LocalEmbeddings::compact()
{
    size_t out = 0;
    for (size_t i = 0; i < m_slotIds.size(); ++i) {
        if (m_slotIds[i] < 0)
            continue;
        if (out != i) {
            m_slotIds[out] = m_slotIds[i];
            m_slotVectors[out] = m_slotVectors[i];
        }
        m_position[m_slotIds[out]] = int(out);
        ++out;
    }
    m_slotIds.resize(out);
    m_slotVectors.resize(out);
}

void LocalEmbeddings::clear()
{
    m_slotIds.clear();
    m_slotVectors.clear();
    m_position.clear();
}

QList<int> LocalEmbeddings::ids() const
{
    QList<int> out;
    out.reserve(m_position.size());
    for (int id : m_slotIds) {
        if (id >= 0)
            out.append(id);
    }
    return out;
}

LocalEmbeddings::Vector LocalEmbeddings::vectorAt(int position) const
{
    for (size_t i = 0; i < m_slotIds.size(); ++i) {
        if (m_slotIds[i] >= 0 && position-- == 0)
            return m_slotVectors[i];
    }
    return Vector{};
}

const LocalEmbeddings::Vector *LocalEmbeddings::vectorOf(int id) const
{
    const auto it = m_position.constFind(id);
    return it == m_position.cend() ? nullptr : &m_slotVectors[size_t(it.value())];
}

QList<QPair<int, float>> LocalEmbeddings::topKFiltered(const QString &query, int k,
                                                       const QSet<int> &filter) const
{
    return topKOfVector(embedText(query), k, filter);
}

QList<QPair<int, float>> LocalEmbeddings::topKOfVector(const Vector &query, int k,
                                                       const QSet<int> &filter,
                                                       QThreadPool *pool) const
{
    struct Scored
    {
        float score;
        int slot;
    };
    // Best first; equal scores keep storage order, as a stable sort would.
    const auto better = [](const Scored &x, const Scored &y) {
        return x.score != y.score ? x.score > y.score : x.slot < y.slot;
    };
    double q[kDims];
    for (int d = 0; d < kDims; ++d)
        q[d] = double(query[d]);
    // The best k of slots [from, to): four dot products at once, each summed in the same
    // order as cosine() sums it, so the scores are bit for bit the same.
    const auto scoreRange = [&](size_t from, size_t to) {
        std::vector<Scored> scored;
        scored.reserve(to - from);
        constexpr size_t kLanes = 4;
        size_t lane[kLanes];
        size_t filled = 0;
        const auto flushLanes = [&] {
            double dot[kLanes] = {};
            if (filled == kLanes) {
                const float *a = m_slotVectors[lane[0]].data();
                const float *b = m_slotVectors[lane[1]].data();
                const float *c = m_slotVectors[lane[2]].data();
                const float *e = m_slotVectors[lane[3]].data();
                for (int d = 0; d < kDims; ++d) {
                    dot[0] += q[d] * double(a[d]);
                    dot[1] += q[d] * double(b[d]);
                    dot[2] += q[d] * double(c[d]);
                    dot[3] += q[d] * double(e[d]);
                }
            } else {
                for (size_t l = 0; l < filled; ++l) {
                    const float *a = m_slotVectors[lane[l]].data();
                    for (int d = 0; d < kDims; ++d)
                        dot[l] += q[d] * double(a[d]);
                }
            }
            for (size_t l = 0; l < filled; ++l)
                scored.push_back({float(dot[l]), int(lane[l])});
            filled = 0;
        };
        for (size_t i = from; i < to; ++i) {
            const int id = m_slotIds[i];
            if (id < 0 || (!filter.isEmpty() && !filter.contains(id)))
                continue;
            lane[filled++] = i;
            if (filled == kLanes)
                flushLanes();
        }
        flushLanes();
        if (k >= 0 && size_t(k) < scored.size()) {
            std::partial_sort(scored.begin(), scored.begin() + k, scored.end(), better);
            scored.resize(size_t(k));
        }
        return scored;
    };
    const size_t slotCount = m_slotIds.size();
    std::vector<Scored> scored;
    if (!pool || slotCount < 8192) {
        scored = scoreRange(0, slotCount);
    } else {
        constexpr size_t kParts = 16;
        std::vector<std::vector<Scored>> parts(kParts);
        std::vector<size_t> order(kParts);
        std::iota(order.begin(), order.end(), size_t(0));
        QtConcurrent::blockingMap(pool, order, [&](size_t part) {
            parts[part] = scoreRange(slotCount * part / kParts, slotCount * (part + 1) / kParts);
        });
        for (const std::vector<Scored> &part : parts)
            scored.insert(scored.end(), part.begin(), part.end());
    }
    size_t take = scored.size();
    if (k >= 0 && size_t(k) < take)
        take = size_t(k);
    std::partial_sort(scored.begin(), scored.begin() + qsizetype(take), scored.end(), better);
    QList<QPair<int, float>> out;
    out.reserve(qsizetype(take));
    for (size_t i = 0; i < take; ++i)
        out.append({m_slotIds[size_t(scored[i].slot)], scored[i].score});
    return out;
}

QList<QPair<int, float>> LocalEmbeddings::topK(const QString &query, int k) const
{
    return topKFiltered(query, k, {});
}
