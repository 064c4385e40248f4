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
#include <limits>
#include <cstdio>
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

LocalEmbeddings::Quantized LocalEmbeddings::quantize(const Vector &vector)
{
    Quantized out;
    float largest = 0.0f;
    for (float v : vector)
        largest = std::max(largest, std::fabs(v));
    if (largest == 0.0f)
        return out;
    out.scale = largest / 127.0f;
    double missed = 0.0;
    for (int d = 0; d < kDims; ++d) {
        const long rounded = std::lround(double(vector[size_t(d)]) / double(out.scale));
        out.q[size_t(d)] = qint8(std::clamp<long>(rounded, -127, 127));
        const double rest = double(vector[size_t(d)]) - double(out.scale) * double(out.q[size_t(d)]);
        missed += rest * rest;
    }
    // Rounded up, so it never falls short of the distance.
    out.error = std::nextafter(float(std::sqrt(missed)), std::numeric_limits<float>::infinity());
    return out;
}

void LocalEmbeddings::setExactSource(ExactSource source)
{
    if (!m_slotIds.empty())
        return;
    m_source = std::move(source);
}

void LocalEmbeddings::upsertChunk(int id, const CodeChunk &chunk)
{
    g_embeddedTexts.fetch_add(1, std::memory_order_relaxed);
    upsertVector(id, embedText(chunk.symbol + QLatin1Char('\n') + chunk.text));
}

int LocalEmbeddings::appendSlot(int id)
{
    removeChunk(id);
    const int slot = int(m_slotIds.size());
    m_position.insert(id, slot);
    m_slotIds.push_back(id);
    return slot;
}

void LocalEmbeddings::upsertVector(int id, const Vector &vector)
{
    appendSlot(id);
    if (m_source)
        m_slotQuantized.push_back(quantize(vector));
    else
        m_slotVectors.push_back(vector);
}

void LocalEmbeddings::upsertQuantized(int id, const Quantized &vector)
{
    if (!m_source)
        return;
    appendSlot(id);
    m_slotQuantized.push_back(vector);
}

void LocalEmbeddings::reserve(qsizetype count)
{
    const size_t room = m_slotIds.size() + size_t(count);
    m_slotIds.reserve(room);
    if (!m_source)
        m_slotVectors.reserve(room);
}

void LocalEmbeddings::removeChunk(int id)
{
    const int slot = m_position.value(id);
    if (slot < 0)
        return;
    m_slotIds[size_t(slot)] = -1;
    m_position.remove(id);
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
            if (m_source)
                m_slotQuantized[out] = m_slotQuantized[i];
            else
                m_slotVectors[out] = m_slotVectors[i];
        }
        m_position.insert(m_slotIds[out], int(out));
        ++out;
    }
    m_slotIds.resize(out);
    m_slotIds.shrink_to_fit();
    if (m_source) {
        m_slotQuantized.truncate(out);
    } else {
        m_slotVectors.resize(out);
        m_slotVectors.shrink_to_fit();
    }
}

void LocalEmbeddings::clear()
{
    m_slotIds = std::vector<int>();
    m_slotVectors = std::vector<Vector>();
    m_slotQuantized.clear();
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

bool LocalEmbeddings::exactAt(size_t slot, Vector *vector) const
{
    if (!m_source) {
        *vector = m_slotVectors[slot];
        return true;
    }
    return m_source(m_slotIds[slot], vector);
}

LocalEmbeddings::Vector LocalEmbeddings::vectorAt(int position) const
{
    for (size_t i = 0; i < m_slotIds.size(); ++i) {
        if (m_slotIds[i] >= 0 && position-- == 0) {
            Vector v{};
            exactAt(i, &v);
            return v;
        }
    }
    return Vector{};
}

bool LocalEmbeddings::vectorOf(int id, Vector *vector) const
{
    const int slot = m_position.value(id);
    return slot >= 0 && exactAt(size_t(slot), vector);
}

const LocalEmbeddings::Quantized *LocalEmbeddings::quantizedOf(int id) const
{
    const int slot = m_position.value(id);
    return slot >= 0 && m_source ? &m_slotQuantized[size_t(slot)] : nullptr;
}

qint64 LocalEmbeddings::storeBytes() const
{
    return qint64(m_slotIds.capacity() * sizeof(int) + m_slotVectors.capacity() * sizeof(Vector)
                  + m_slotQuantized.bytes())
        + m_position.bytes();
}

void LocalEmbeddings::squeeze()
{
    m_slotIds.shrink_to_fit();
    m_slotVectors.shrink_to_fit();
    m_position.squeeze();
}

QList<QPair<int, float>> LocalEmbeddings::topKFiltered(const QString &query, int k,
                                                       const QSet<int> &filter) const
{
    return topKOfVector(embedText(query), k, filter);
}

namespace {

struct Scored
{
    float score;
    int slot;
};

// Best first; equal scores keep storage order, as a stable sort would.
bool better(const Scored &x, const Scored &y)
{
    return x.score != y.score ? x.score > y.score : x.slot < y.slot;
}

// The cosine() of two vectors, the first given as doubles.
float exactScore(const double *q, const LocalEmbeddings::Vector &v)
{
    double dot = 0.0;
    for (int d = 0; d < LocalEmbeddings::kDims; ++d)
        dot += q[d] * double(v[size_t(d)]);
    return float(dot);
}

// Splits [0, count) into parts run on the pool when there are enough, else in turn.
template <typename Part>
void inParts(QThreadPool *pool, size_t count, size_t minimum, Part &&part)
{
    constexpr size_t kParts = 16;
    if (!pool || count < minimum) {
        part(size_t(0), count, size_t(0));
        return;
    }
    std::vector<size_t> order(kParts);
    std::iota(order.begin(), order.end(), size_t(0));
    QtConcurrent::blockingMap(pool, order, [&](size_t p) {
        part(count * p / kParts, count * (p + 1) / kParts, p);
    });
}

} // namespace

QList<QPair<int, float>> LocalEmbeddings::topKOfVector(const Vector &query, int k,
                                                       const QSet<int> &filter,
                                                       QThreadPool *pool) const
{
    double q[kDims];
    for (int d = 0; d < kDims; ++d)
        q[d] = double(query[size_t(d)]);
    const size_t slotCount = m_slotIds.size();
    const auto admitted = [&](size_t i) {
        const int id = m_slotIds[i];
        return id >= 0 && (filter.isEmpty() || filter.contains(id));
    };
    std::vector<Scored> scored;
    if (!m_source) {
        // The best k of each part: every score summed as cosine() sums it.
        std::vector<std::vector<Scored>> parts(16);
        inParts(pool, slotCount, 8192, [&](size_t from, size_t to, size_t p) {
            std::vector<Scored> &out = parts[p];
            for (size_t i = from; i < to; ++i) {
                if (admitted(i))
                    out.push_back({exactScore(q, m_slotVectors[i]), int(i)});
            }
            if (k >= 0 && size_t(k) < out.size()) {
                std::partial_sort(out.begin(), out.begin() + k, out.end(), better);
                out.resize(size_t(k));
            }
        });
        for (const std::vector<Scored> &part : parts)
            scored.insert(scored.end(), part.begin(), part.end());
    } else {
        // The quantized scores give each vector's score within a bound; the exact score is
        // worked out for every vector that can still be among the best k, and those ranked.
        double norm = 0.0;
        for (double v : q)
            norm += v * v;
        norm = std::sqrt(norm);
        struct Approx
        {
            double score;
            double bound;
            int slot;
        };
        std::vector<std::vector<Approx>> parts(16);
        inParts(pool, slotCount, 8192, [&](size_t from, size_t to, size_t p) {
            std::vector<Approx> &out = parts[p];
            out.reserve(to - from);
            for (size_t i = from; i < to; ++i) {
                if (!admitted(i))
                    continue;
                const Quantized &v = m_slotQuantized[i];
                double dot = 0.0;
                for (int d = 0; d < kDims; ++d)
                    dot += q[d] * double(v.q[size_t(d)]);
                // Beside the quantization, a little for the rounding of the sums and of
                // the exact score to a float, so no score just outside is equal to one kept.
                out.push_back({dot * double(v.scale), norm * double(v.error) + 1e-6, int(i)});
            }
        });
        std::vector<Approx> all;
        for (std::vector<Approx> &part : parts) {
            all.insert(all.end(), part.begin(), part.end());
            part = std::vector<Approx>();
        }
        const size_t want = k < 0 ? all.size() : std::min(all.size(), size_t(k));
        std::vector<size_t> candidates;
        if (want < all.size() && want > 0) {
            std::vector<double> lows(all.size());
            for (size_t i = 0; i < all.size(); ++i)
                lows[i] = all[i].score - all[i].bound;
            std::nth_element(lows.begin(), lows.begin() + qsizetype(want - 1), lows.end(),
                             std::greater<double>());
            const double floor = lows[want - 1];
            for (size_t i = 0; i < all.size(); ++i) {
                if (all[i].score + all[i].bound >= floor)
                    candidates.push_back(i);
            }
        } else if (want > 0) {
            candidates.resize(all.size());
            std::iota(candidates.begin(), candidates.end(), size_t(0));
        }
        m_lastExact.store(qint64(candidates.size()));
        scored.resize(candidates.size());
        inParts(pool, candidates.size(), 64, [&](size_t from, size_t to, size_t) {
            Vector exact;
            for (size_t c = from; c < to; ++c) {
                const Approx &a = all[candidates[c]];
                scored[c] = {exactAt(size_t(a.slot), &exact) ? exactScore(q, exact)
                                                               : float(a.score),
                             a.slot};
            }
        });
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
