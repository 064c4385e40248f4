#include "index/NgramIndex.h"

#include "core/PrivateFolder.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#include <sys/stat.h>

namespace {

constexpr char kMagic[4] = {'V', 'X', 'I', '2'};
constexpr quint32 kVersion = 1;
constexpr int kFileRecordMin = 4 + 8 + 1;
constexpr int kGramRecord = 12;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString indexFile(const QString &dir) { return QDir(dir).filePath(QStringLiteral("index.bin")); }
QString postingsFile(const QString &dir) { return QDir(dir).filePath(QStringLiteral("postings.bin")); }
QString metadataFile(const QString &dir) { return QDir(dir).filePath(QStringLiteral("metadata.json")); }

void setUpStream(QDataStream &s)
{
    s.setByteOrder(QDataStream::LittleEndian);
    s.setVersion(QDataStream::Qt_6_4);
}

bool writeAll(QSaveFile &f, const QByteArray &bytes)
{
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(kPrivateFile);
    return f.write(bytes) == bytes.size();
}

} // namespace


QList<quint32> NgramIndex::ngramsOf(const QString &text)
{
    const std::vector<quint32> grams = gramsOf(text);
    return QList<quint32>(grams.cbegin(), grams.cend());
}

namespace {

inline quint32 packThree(quint32 a, quint32 b, quint32 c)
{
    return (a * 1315423911u) ^ (b << 11) ^ c;
}

inline quint32 packFour(quint32 a, quint32 b, quint32 c, quint32 d)
{
    return ((packThree(a, b, c) * 16777619u) ^ d) + 0x80000000u;
}

// Sorts `v` with three passes of eleven bits; `scratch` is the room for one pass.
void radixSort(std::vector<quint32> &v, std::vector<quint32> &scratch)
{
    constexpr int kBits = 11;
    constexpr size_t kBuckets = size_t(1) << kBits;
    scratch.resize(v.size());
    for (int shift = 0; shift < 32; shift += kBits) {
        size_t counts[kBuckets] = {};
        for (quint32 x : v)
            ++counts[(x >> shift) & (kBuckets - 1)];
        size_t at = 0;
        for (size_t &c : counts) {
            const size_t n = c;
            c = at;
            at += n;
        }
        for (quint32 x : v)
            scratch[counts[(x >> shift) & (kBuckets - 1)]++] = x;
        v.swap(scratch);
    }
}

// What gramsOf() works in, kept by each thread from one text to the next, so a text costs
// no fresh memory but that of its result.
struct GramScratch
{
    std::vector<quint32> table;
    std::vector<quint32> distinct;
    std::vector<quint32> sorted;
    std::vector<char16_t> folded;
};

GramScratch &gramScratch()
{
    thread_local GramScratch scratch;
    return scratch;
}

// The distinct grams of a text, in the order first met: code repeats most of its grams, so
// they are set apart before any sorting. The table is the first stretch of the scratch's.
class GramSet
{
public:
    // Room for a quarter of `grams` to start with: it grows when half full.
    GramSet(qsizetype grams, GramScratch &scratch)
        : m_slots(scratch.table)
        , m_distinct(scratch.distinct)
    {
        size_t room = 256;
        while (room < size_t(grams) / 4)
            room <<= 1;
        m_distinct.clear();
        resize(room);
    }

    void add(quint32 g)
    {
        if (g == kEmpty) {
            if (!m_hasEmpty)
                m_distinct.push_back(g);
            m_hasEmpty = true;
            return;
        }
        for (size_t i = (g * 0x9E3779B1u) >> m_shift;; i = (i + 1) & m_mask) {
            if (m_slots[i] == g)
                return;
            if (m_slots[i] == kEmpty) {
                m_slots[i] = g;
                m_distinct.push_back(g);
                if (m_distinct.size() * 2 > m_room)
                    resize(m_room * 2);
                return;
            }
        }
    }

    std::vector<quint32> &distinct() { return m_distinct; }

private:
    void resize(size_t room)
    {
        if (m_slots.size() < room)
            m_slots.resize(room);
        std::fill_n(m_slots.begin(), room, kEmpty);
        m_room = room;
        m_mask = room - 1;
        m_shift = 32 - std::countr_zero(room);
        for (quint32 g : m_distinct) {
            if (g == kEmpty)
                continue;
            size_t i = (g * 0x9E3779B1u) >> m_shift;
            while (m_slots[i] != kEmpty)
                i = (i + 1) & m_mask;
            m_slots[i] = g;
        }
    }

    static constexpr quint32 kEmpty = 0xffffffffu;
    std::vector<quint32> &m_slots;
    std::vector<quint32> &m_distinct;
    size_t m_room = 0;
    size_t m_mask = 0;
    int m_shift = 0;
    bool m_hasEmpty = false;
};

template <typename Unit>
void addGrams(GramSet &set, const Unit *f, qsizetype n)
{
    for (qsizetype i = 0; i + 3 <= n; ++i) {
        set.add(packThree(f[i], f[i + 1], f[i + 2]));
        if (i + 4 <= n)
            set.add(packFour(f[i], f[i + 1], f[i + 2], f[i + 3]));
    }
}

} // namespace

quint32 NgramIndex::pack3(QChar a, QChar b, QChar c)
{
    return packThree(a.unicode(), b.unicode(), c.unicode());
}

quint32 NgramIndex::pack4(QChar a, QChar b, QChar c, QChar d)
{
    return packFour(a.unicode(), b.unicode(), c.unicode(), d.unicode());
}

std::vector<quint32> NgramIndex::gramsOf(const QString &text)
{
    const qsizetype n = text.size();
    if (n < 3)
        return {};
    GramScratch &scratch = gramScratch();
    GramSet set(2 * n - 5, scratch);
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i)
        ascii = units[i] < 0x80;
    if (ascii) {
        // Case folding changes only A-Z in ASCII text.
        std::vector<char16_t> &folded = scratch.folded;
        folded.resize(size_t(n));
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = units[i];
            folded[size_t(i)] = c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c;
        }
        addGrams(set, folded.data(), n);
    } else {
        const QString f = text.toCaseFolded();
        addGrams(set, reinterpret_cast<const char16_t *>(f.utf16()), f.size());
    }
    std::vector<quint32> &distinct = set.distinct();
    if (distinct.size() < 1024)
        std::sort(distinct.begin(), distinct.end());
    else
        radixSort(distinct, scratch.sorted);
    return std::vector<quint32>(distinct.cbegin(), distinct.cend());
}

qint64 NgramIndex::hashText(const QString &text)
{
    // Stored hashes are compared in later runs, so this must not depend on the process: Qt's
    // string hash with a seed other than 0 mixes in a seed drawn for each process. A 64-bit
    // multiply-and-shift hash over the UTF-16 code units, eight bytes a step.
    constexpr quint64 m = 0xc6a4a7935bd1e995ULL;
    constexpr int r = 47;
    const auto *data = reinterpret_cast<const uchar *>(text.constData());
    const size_t len = size_t(text.size()) * sizeof(QChar);
    quint64 h = 0x9e3779b97f4a7c15ULL ^ (quint64(len) * m);
    const uchar *const end = data + (len & ~size_t(7));
    for (; data != end; data += 8) {
        quint64 k;
        std::memcpy(&k, data, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    const size_t tail = len & 7;
    if (tail) {
        for (size_t i = tail; i-- > 0;)
            h ^= quint64(data[i]) << (8 * i);
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return qint64(h);
}

qint64 NgramIndex::hashTexts(std::initializer_list<QStringView> pieces)
{
    // hashText() over the bytes of all pieces in turn; a block may span two pieces.
    constexpr quint64 m = 0xc6a4a7935bd1e995ULL;
    constexpr int r = 47;
    size_t len = 0;
    for (QStringView piece : pieces)
        len += size_t(piece.size()) * sizeof(QChar);
    quint64 h = 0x9e3779b97f4a7c15ULL ^ (quint64(len) * m);
    const auto mixBlock = [&h](const uchar *data) {
        quint64 k;
        std::memcpy(&k, data, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    };
    uchar carry[8];
    size_t filled = 0;
    for (QStringView piece : pieces) {
        const auto *data = reinterpret_cast<const uchar *>(piece.utf16());
        size_t n = size_t(piece.size()) * sizeof(QChar);
        if (filled) {
            const size_t take = std::min(8 - filled, n);
            std::memcpy(carry + filled, data, take);
            filled += take;
            data += take;
            n -= take;
            if (filled < 8)
                continue;
            mixBlock(carry);
            filled = 0;
        }
        for (; n >= 8; data += 8, n -= 8)
            mixBlock(data);
        if (n) {
            std::memcpy(carry, data, n);
            filled = n;
        }
    }
    if (filled) {
        for (size_t i = filled; i-- > 0;)
            h ^= quint64(carry[i]) << (8 * i);
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return qint64(h);
}

bool NgramIndex::isRegexMeta(QChar c)
{
    static const QString meta = QStringLiteral(".^$*+?()[]{}|\\");
    return meta.contains(c);
}

namespace {

// Skips the argument of an escape at `i` (the letter after the backslash); returns the
// index of the last unit of the escape. -1 when the escape is not known.
qsizetype skipEscapeArgument(const QString &p, qsizetype i)
{
    const qsizetype n = p.size();
    auto skipBraced = [&](qsizetype open, QChar close) -> qsizetype {
        const qsizetype end = p.indexOf(close, open + 1);
        return end < 0 ? n - 1 : end;
    };
    const QChar c = p[i];
    switch (c.unicode()) {
    case 'b': case 'B': case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
    case 'A': case 'z': case 'Z': case 'G': case 'n': case 't': case 'r': case 'f':
    case 'v': case 'e': case 'a': case 'h': case 'H': case 'R': case 'K': case 'X': case 'C':
        return i;
    case 'N':
        if (i + 1 < n && p[i + 1] == QLatin1Char('{'))
            return skipBraced(i + 1, QLatin1Char('}'));
        return i;
    case 'x':
        if (i + 1 < n && p[i + 1] == QLatin1Char('{'))
            return skipBraced(i + 1, QLatin1Char('}'));
        for (int k = 0; k < 2 && i + 1 < n && isxdigit(p[i + 1].toLatin1()); ++k)
            ++i;
        return i;
    case 'o':
        if (i + 1 < n && p[i + 1] == QLatin1Char('{'))
            return skipBraced(i + 1, QLatin1Char('}'));
        return -1;
    case 'p': case 'P':
        if (i + 1 < n && p[i + 1] == QLatin1Char('{'))
            return skipBraced(i + 1, QLatin1Char('}'));
        return std::min(i + 1, n - 1);
    case 'k':
        if (i + 1 < n && p[i + 1] == QLatin1Char('<'))
            return skipBraced(i + 1, QLatin1Char('>'));
        if (i + 1 < n && p[i + 1] == QLatin1Char('{'))
            return skipBraced(i + 1, QLatin1Char('}'));
        if (i + 1 < n && p[i + 1] == QLatin1Char('\''))
            return skipBraced(i + 1, QLatin1Char('\''));
        return -1;
    case 'g':
        if (i + 1 < n && p[i + 1] == QLatin1Char('{'))
            return skipBraced(i + 1, QLatin1Char('}'));
        if (i + 1 < n && p[i + 1] == QLatin1Char('<'))
            return skipBraced(i + 1, QLatin1Char('>'));
        if (i + 1 < n && p[i + 1] == QLatin1Char('\''))
            return skipBraced(i + 1, QLatin1Char('\''));
        if (i + 1 < n && (p[i + 1] == QLatin1Char('-') || p[i + 1] == QLatin1Char('+')))
            ++i;
        while (i + 1 < n && p[i + 1].isDigit())
            ++i;
        return i;
    case 'c':
        return std::min(i + 1, n - 1);
    default:
        break;
    }
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
        while (i + 1 < n && p[i + 1] >= QLatin1Char('0') && p[i + 1] <= QLatin1Char('9'))
            ++i;
        return i;
    }
    return -1;
}

// Removes the last character (a whole surrogate pair) of a literal run.
void dropLastChar(QString &cur)
{
    if (cur.isEmpty())
        return;
    if (cur.size() >= 2 && cur.back().isLowSurrogate() && cur[cur.size() - 2].isHighSurrogate())
        cur.chop(2);
    else
        cur.chop(1);
}

} // namespace

QStringList NgramIndex::extractLiterals(const QString &pattern, bool regex)
{
    QStringList out;
    if (!regex) {
        const QString t = pattern.trimmed();
        if (!t.isEmpty())
            out.append(t);
        return out;
    }

    QString cur;
    auto flush = [&] {
        if (!cur.isEmpty())
            out.append(cur);
        cur.clear();
    };
    const qsizetype n = pattern.size();
    int classDepth = 0;
    int groupDepth = 0;
    bool classStart = false; // a ']' right after '[' or '[^' is a member
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= n)
                return {};
            const QChar e = pattern[i + 1];
            if (e == QLatin1Char('Q') || e == QLatin1Char('E'))
                return {};
            classStart = false;
            if (isRegexMeta(e) || (e.unicode() < 128 && !e.isLetterOrNumber())) {
                if (classDepth == 0 && groupDepth == 0)
                    cur.append(e);
                ++i;
                continue;
            }
            const qsizetype last = skipEscapeArgument(pattern, i + 1);
            if (last < 0)
                return {};
            if (classDepth == 0)
                flush();
            i = last;
            continue;
        }
        if (classDepth > 0) {
            if (c == QLatin1Char(']') && !classStart)
                --classDepth;
            else if (c == QLatin1Char('['))
                ++classDepth;
            classStart = classStart && c == QLatin1Char('^') && pattern[i - 1] == QLatin1Char('[');
            continue;
        }
        if (c == QLatin1Char('[')) {
            flush();
            classDepth = 1;
            classStart = true;
            continue;
        }
        if (c == QLatin1Char('(')) {
            // Extended mode makes blanks and '#' non-literal for the rest of the pattern.
            if (i + 1 < n && pattern[i + 1] == QLatin1Char('?')) {
                for (qsizetype j = i + 2; j < n && pattern[j] != QLatin1Char(')')
                     && pattern[j] != QLatin1Char(':'); ++j) {
                    if (pattern[j] == QLatin1Char('x'))
                        return {};
                }
            }
            flush();
            ++groupDepth;
            continue;
        }
        if (groupDepth > 0) {
            if (c == QLatin1Char(')'))
                --groupDepth;
            continue;
        }
        if (c == QLatin1Char('|'))
            return {};
        if (c == QLatin1Char('?') || c == QLatin1Char('*')) {
            dropLastChar(cur);
            flush();
            continue;
        }
        if (c == QLatin1Char('{')) {
            dropLastChar(cur);
            flush();
            const qsizetype end = pattern.indexOf(QLatin1Char('}'), i + 1);
            if (end < 0)
                break;
            i = end;
            continue;
        }
        if (isRegexMeta(c)) {
            flush();
            continue;
        }
        cur.append(c);
    }
    flush();
    return out;
}

void NgramIndex::clear()
{
    m_files.clear();
    m_pathIds.clear();
    m_keys.clear();
    m_starts.clear();
    m_ids.reset();
    m_changed.clear();
    m_postingsView.clear();
    m_viewMade = false;
    m_fileGrams.clear();
}

NgramIndex::Ids NgramIndex::listOf(quint32 gram) const
{
    const auto changed = m_changed.constFind(gram);
    if (changed != m_changed.cend())
        return {changed->constData(), changed->size()};
    const auto at = std::lower_bound(m_keys.cbegin(), m_keys.cend(), gram);
    if (at == m_keys.cend() || *at != gram)
        return {};
    const size_t i = size_t(at - m_keys.cbegin());
    return {m_ids.get() + m_starts[i], qsizetype(m_starts[i + 1] - m_starts[i])};
}

QList<int> *NgramIndex::changedList(quint32 gram, bool create)
{
    const auto changed = m_changed.find(gram);
    if (changed != m_changed.end())
        return &changed.value();
    const Ids packed = listOf(gram);
    if (packed.size == 0 && !create)
        return nullptr;
    return &m_changed.insert(gram, QList<int>(packed.begin(), packed.end())).value();
}

template <typename Visit>
void NgramIndex::forEachList(Visit &&visit) const
{
    std::vector<quint32> changed;
    changed.reserve(size_t(m_changed.size()));
    for (auto it = m_changed.cbegin(); it != m_changed.cend(); ++it)
        changed.push_back(it.key());
    std::sort(changed.begin(), changed.end());
    size_t i = 0;
    size_t c = 0;
    while (i < m_keys.size() || c < changed.size()) {
        const bool packed = c == changed.size() || (i < m_keys.size() && m_keys[i] < changed[c]);
        if (packed) {
            visit(m_keys[i], Ids{m_ids.get() + m_starts[i], qsizetype(m_starts[i + 1] - m_starts[i])});
            ++i;
            continue;
        }
        if (i < m_keys.size() && m_keys[i] == changed[c])
            ++i;
        const QList<int> &list = *m_changed.constFind(changed[c]);
        if (!list.isEmpty())
            visit(changed[c], Ids{list.constData(), list.size()});
        ++c;
    }
}

const QHash<quint32, QList<int>> &NgramIndex::postings() const
{
    if (!m_viewMade) {
        m_postingsView.clear();
        forEachList([this](quint32 gram, Ids ids) {
            m_postingsView.insert(gram, QList<int>(ids.begin(), ids.end()));
        });
        m_viewMade = true;
    }
    return m_postingsView;
}

void NgramIndex::indexFileGrams()
{
    // Walked gram by gram in sorted order, so each file's grams come out sorted.
    std::vector<size_t> counts(size_t(m_files.size()), 0);
    forEachList([&](quint32, Ids ids) {
        for (int id : ids) {
            if (id >= 0 && id < m_files.size())
                ++counts[size_t(id)];
        }
    });
    m_fileGrams.assign(size_t(m_files.size()), {});
    for (size_t id = 0; id < counts.size(); ++id)
        m_fileGrams[id].reserve(counts[id]);
    forEachList([&](quint32 gram, Ids ids) {
        for (int id : ids) {
            if (id >= 0 && id < m_files.size())
                m_fileGrams[size_t(id)].push_back(gram);
        }
    });
    for (std::vector<quint32> &grams : m_fileGrams)
        grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
}

int NgramIndex::fileCount() const
{
    int n = 0;
    for (const FileEntry &f : m_files)
        n += f.removed ? 0 : 1;
    return n;
}

qint64 NgramIndex::contentHashOf(const QString &path) const
{
    const auto it = m_pathIds.constFind(path);
    if (it == m_pathIds.constEnd() || it.value() < 0 || it.value() >= m_files.size())
        return 0;
    const FileEntry &f = m_files.at(it.value());
    return f.removed ? 0 : f.contentHash;
}

bool NgramIndex::containsPath(const QString &path) const
{
    return contentHashOf(path) != 0;
}

QStringList NgramIndex::livePaths() const
{
    QStringList out;
    for (const FileEntry &f : m_files) {
        if (!f.removed && !f.path.isEmpty())
            out.append(f.path);
    }
    return out;
}

int NgramIndex::ensureFile(const QString &path)
{
    const auto it = m_pathIds.constFind(path);
    if (it != m_pathIds.constEnd())
        return it.value();
    m_files.append({path, 0, false});
    const int id = int(m_files.size()) - 1;
    m_pathIds.insert(path, id);
    m_fileGrams.resize(size_t(m_files.size()));
    return id;
}

void NgramIndex::upsertFile(const QString &path, const QString &text)
{
    const qint64 h = hashText(text);
    const auto it = m_pathIds.constFind(path);
    if (it != m_pathIds.constEnd()) {
        const FileEntry &entry = m_files.at(it.value());
        if (!entry.removed && entry.contentHash == h && h != 0)
            return;
    }
    upsertFileGrams(path, h, gramsOf(text));
}

void NgramIndex::upsertFileGrams(const QString &path, qint64 h, const std::vector<quint32> &grams)
{
    const bool known = m_pathIds.contains(path);
    const int id = ensureFile(path);
    FileEntry &entry = m_files[id];
    if (!entry.removed && entry.contentHash == h && h != 0)
        return;
    // A new entry, or one removed before, is in no posting list: nothing to drop.
    const bool inPostings = known && !entry.removed;
    if (inPostings)
        dropFileGrams(id);
    entry.removed = false;
    entry.contentHash = h;
    m_viewMade = false;
    for (quint32 g : grams) {
        QList<int> &list = *changedList(g, true);
        if (list.isEmpty() || list.last() != id)
            list.append(id);
    }
    std::vector<quint32> &held = m_fileGrams[size_t(id)];
    if (held.empty()) {
        held.assign(grams.cbegin(), grams.cend());
    } else {
        // Lists that held the id already (a stored index can) keep holding it.
        std::vector<quint32> merged;
        merged.reserve(held.size() + grams.size());
        std::set_union(held.cbegin(), held.cend(), grams.cbegin(), grams.cend(),
                       std::back_inserter(merged));
        held.swap(merged);
    }
}

namespace {

// The grams of one part of a bulk add, each with a slot of its own, in the order first met,
// and a number kept beside it (first its count, then its next place in the lists). A gram's
// entry holds all three, so a lookup touches one place in memory.
class PartSlots
{
public:
    struct Entry
    {
        quint32 gram = 0;
        quint32 slot = kNone;
        quint32 n = 0;
    };

    PartSlots() { m_entries.resize(256); }

    // The entry of `g`; new grams take the next slot.
    Entry &entryOf(quint32 g)
    {
        for (size_t i = (g * 0x9E3779B1u) >> m_shift;; i = (i + 1) & m_mask) {
            Entry &e = m_entries[i];
            if (e.slot == kNone) {
                e.gram = g;
                e.slot = quint32(m_grams.size());
                m_grams.push_back(g);
                if (m_grams.size() * 2 > m_entries.size()) {
                    grow();
                    return knownEntry(g);
                }
                return e;
            }
            if (e.gram == g)
                return e;
        }
    }
    // The entry of a gram added before.
    Entry &knownEntry(quint32 g)
    {
        for (size_t i = (g * 0x9E3779B1u) >> m_shift;; i = (i + 1) & m_mask) {
            Entry &e = m_entries[i];
            if (e.gram == g && e.slot != kNone)
                return e;
        }
    }
    const std::vector<quint32> &grams() const { return m_grams; }
    std::vector<Entry> &entries() { return m_entries; }

    static constexpr quint32 kNone = 0xffffffffu;

private:
    void grow()
    {
        std::vector<Entry> old(m_entries.size() * 2);
        old.swap(m_entries);
        m_mask = m_entries.size() - 1;
        m_shift = 32 - std::countr_zero(m_entries.size());
        for (const Entry &e : old) {
            if (e.slot == kNone)
                continue;
            size_t i = (e.gram * 0x9E3779B1u) >> m_shift;
            while (m_entries[i].slot != kNone)
                i = (i + 1) & m_mask;
            m_entries[i] = e;
        }
    }

    std::vector<Entry> m_entries;
    std::vector<quint32> m_grams;
    size_t m_mask = 255;
    int m_shift = 24;
};

} // namespace

void NgramIndex::addFiles(std::vector<NewFile> files, QThreadPool *pool)
{
    bool bulk = pool && m_files.isEmpty() && m_pathIds.isEmpty() && m_keys.empty()
        && m_changed.isEmpty();
    if (bulk) {
        QSet<QString> paths;
        paths.reserve(qsizetype(files.size()));
        for (const NewFile &f : files)
            paths.insert(f.path);
        bulk = size_t(paths.size()) == files.size();
    }
    if (!bulk) {
        for (const NewFile &f : files)
            upsertFileGrams(f.path, f.hash, f.grams);
        return;
    }
    // Each file is new, so it takes the next id and is appended to the list of every gram it
    // holds: each list holds its files in id order. The packed lists are made part by part
    // (by the top bits of the gram) on the pool: first each part's grams are counted, then
    // every part fills its own stretch of the lists.
    m_viewMade = false;
    m_files.reserve(qsizetype(files.size()));
    m_pathIds.reserve(qsizetype(files.size()));
    for (const NewFile &f : files) {
        m_pathIds.insert(f.path, int(m_files.size()));
        m_files.append({f.path, f.hash, false});
    }
    constexpr int kPartBits = 8;
    constexpr size_t kPartCount = size_t(1) << kPartBits;
    constexpr size_t kBounds = kPartCount + 1;
    // Where each part starts in each file's sorted grams.
    std::vector<quint32> bounds(files.size() * kBounds);
    std::vector<size_t> fileOrder(files.size());
    std::iota(fileOrder.begin(), fileOrder.end(), size_t(0));
    QtConcurrent::blockingMap(pool, fileOrder, [&](size_t id) {
        const std::vector<quint32> &grams = files[id].grams;
        quint32 *b = bounds.data() + id * kBounds;
        size_t i = 0;
        for (size_t p = 0; p < kPartCount; ++p) {
            const quint64 from = quint64(p) << (32 - kPartBits);
            while (i < grams.size() && grams[i] < from)
                ++i;
            b[p] = quint32(i);
        }
        b[kPartCount] = quint32(grams.size());
    });
    struct Part
    {
        PartSlots table;                  // each gram's count of files
        std::vector<quint32> sortedSlots; // slots in gram order
        size_t keyBase = 0;
        size_t idBase = 0;
        size_t ids = 0;
    };
    std::vector<Part> parts(kPartCount);
    std::vector<int> order(kPartCount);
    std::iota(order.begin(), order.end(), 0);
    QtConcurrent::blockingMap(pool, order, [&](int p) {
        Part &part = parts[size_t(p)];
        for (size_t id = 0; id < files.size(); ++id) {
            const quint32 *b = bounds.data() + id * kBounds;
            const quint32 *g = files[id].grams.data();
            for (quint32 k = b[p]; k < b[p + 1]; ++k)
                ++part.table.entryOf(g[k]).n;
            part.ids += b[p + 1] - b[p];
        }
        const std::vector<quint32> &grams = part.table.grams();
        part.sortedSlots.resize(grams.size());
        std::iota(part.sortedSlots.begin(), part.sortedSlots.end(), 0u);
        std::sort(part.sortedSlots.begin(), part.sortedSlots.end(),
                  [&grams](quint32 a, quint32 b) { return grams[a] < grams[b]; });
    });
    size_t keyCount = 0;
    size_t idCount = 0;
    for (Part &part : parts) {
        part.keyBase = keyCount;
        part.idBase = idCount;
        keyCount += part.sortedSlots.size();
        idCount += part.ids;
    }
    m_keys.resize(keyCount);
    m_starts.resize(keyCount + 1);
    m_starts[keyCount] = quint32(idCount);
    m_ids = std::make_unique_for_overwrite<int[]>(std::max<size_t>(idCount, 1));
    QtConcurrent::blockingMap(pool, order, [&](int p) {
        Part &part = parts[size_t(p)];
        const std::vector<quint32> &grams = part.table.grams();
        std::vector<PartSlots::Entry> &entries = part.table.entries();
        // Each slot's count, then its first place in the lists, which its entry keeps from
        // here on as the next place.
        std::vector<quint32> places(grams.size());
        for (const PartSlots::Entry &e : entries) {
            if (e.slot != PartSlots::kNone)
                places[e.slot] = e.n;
        }
        size_t at = part.idBase;
        for (size_t k = 0; k < part.sortedSlots.size(); ++k) {
            const quint32 slot = part.sortedSlots[k];
            m_keys[part.keyBase + k] = grams[slot];
            m_starts[part.keyBase + k] = quint32(at);
            const quint32 count = places[slot];
            places[slot] = quint32(at);
            at += count;
        }
        for (PartSlots::Entry &e : entries) {
            if (e.slot != PartSlots::kNone)
                e.n = places[e.slot];
        }
        int *ids = m_ids.get();
        for (size_t id = 0; id < files.size(); ++id) {
            const quint32 *b = bounds.data() + id * kBounds;
            const quint32 *g = files[id].grams.data();
            for (quint32 k = b[p]; k < b[p + 1]; ++k)
                ids[part.table.knownEntry(g[k]).n++] = int(id);
        }
        part = Part();
    });
    m_fileGrams.resize(files.size());
    for (size_t id = 0; id < files.size(); ++id)
        m_fileGrams[id] = std::move(files[id].grams);
}

void NgramIndex::dropFileGrams(int id)
{
    if (id < 0 || size_t(id) >= m_fileGrams.size())
        return;
    std::vector<quint32> grams;
    grams.swap(m_fileGrams[size_t(id)]);
    m_viewMade = false;
    for (quint32 g : grams) {
        // An emptied list stays behind as "no list".
        if (QList<int> *list = changedList(g, false))
            list->removeAll(id);
    }
}

void NgramIndex::removeFile(const QString &path)
{
    const auto it = m_pathIds.constFind(path);
    if (it == m_pathIds.constEnd())
        return;
    const int id = it.value();
    dropFileGrams(id);
    m_files[id].removed = true;
    m_files[id].contentHash = 0;
}

QSet<int> NgramIndex::filesForGrams(const QList<quint32> &grams) const
{
    QSet<int> result;
    bool first = true;
    for (quint32 g : grams) {
        QSet<int> ids;
        for (int id : listOf(g)) {
            if (id >= 0 && id < m_files.size() && !m_files.at(id).removed)
                ids.insert(id);
        }
        if (first) {
            result = std::move(ids);
            first = false;
        } else {
            result.intersect(ids);
        }
        if (result.isEmpty())
            return result;
    }
    return result;
}

std::optional<QSet<QString>> NgramIndex::candidatePaths(const QString &pattern, bool regex) const
{
    QList<quint32> grams;
    const QStringList literals = extractLiterals(pattern, regex);
    for (const QString &literal : literals) {
        const QString f = literal.toCaseFolded();
        if (f.size() >= 4) {
            for (qsizetype i = 0; i + 4 <= f.size(); ++i)
                grams.append(pack4(f[i], f[i + 1], f[i + 2], f[i + 3]));
        } else if (f.size() == 3) {
            grams.append(pack3(f[0], f[1], f[2]));
        }
    }
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    if (grams.isEmpty())
        return std::nullopt;
    QSet<QString> paths;
    const QSet<int> ids = filesForGrams(grams);
    for (int id : ids)
        paths.insert(m_files.at(id).path);
    return paths;
}

bool NgramIndex::save(const QString &dir) const
{
    if (!PrivateFolder::make(dir))
        return false;
    return write(dir, serialize());
}

NgramIndex::Saved NgramIndex::serialize() const
{
    Saved saved;
    QByteArray &indexBytes = saved.index;
    QByteArray &postingsBytes = saved.postings;
    {
        QDataStream idx(&indexBytes, QIODevice::WriteOnly);
        setUpStream(idx);
        idx.writeRawData(kMagic, 4);
        idx << kVersion << qint32(m_files.size());
        for (const FileEntry &f : m_files)
            idx << f.path << qint64(f.removed ? 0 : f.contentHash) << qint8(f.removed ? 1 : 0);

        // Grams in sorted order with their lists.
        std::vector<std::pair<quint32, Ids>> lists;
        lists.reserve(m_keys.size() + size_t(m_changed.size()));
        qint64 ids = 0;
        forEachList([&](quint32 gram, Ids list) {
            lists.push_back({gram, list});
            ids += list.size;
        });
        idx << quint32(lists.size());
        // The records and ids go in as raw little-endian words: the bytes a stream of
        // quint32 and qint32 values gives, written without a call per value.
        QByteArray records(qsizetype(lists.size()) * kGramRecord, Qt::Uninitialized);
        // Packed lists unchanged since are already the bytes of the file.
        bool packed = false;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        packed = m_changed.isEmpty() && ids > 0;
        if (packed)
            postingsBytes = QByteArray::fromRawData(reinterpret_cast<const char *>(m_ids.get()),
                                                    qsizetype(ids) * 4);
#endif
        if (!packed)
            postingsBytes.resize(qsizetype(ids) * 4);
        char *r = records.data();
        char *p = packed ? nullptr : postingsBytes.data();
        quint32 offset = 0;
        for (const auto &[gram, list] : lists) {
            qToLittleEndian(gram, r);
            qToLittleEndian(offset, r + 4);
            qToLittleEndian(quint32(list.size), r + 8);
            r += kGramRecord;
            offset += quint32(list.size);
            if (packed)
                continue;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
            std::memcpy(p, list.data, size_t(list.size) * 4);
            p += list.size * 4;
#else
            for (int id : list) {
                qToLittleEndian(qint32(id), p);
                p += 4;
            }
#endif
        }
        idx.writeRawData(records.constData(), int(records.size()));
    }

    QJsonObject meta{
        {QStringLiteral("commit"), revision.isNull() ? QString(QLatin1String("")) : revision},
        {QStringLiteral("files"), fileCount()},
        {QStringLiteral("git_revision"), revision.isEmpty() ? 0 : 1},
        {QStringLiteral("version"), 1},
    };
    saved.meta = QJsonDocument(meta).toJson(QJsonDocument::Compact);
    return saved;
}

bool NgramIndex::write(const QString &dir, const Saved &saved)
{
    Pending pending = writePending(dir, saved, QThread::currentThread());
    return commitPending(dir, pending);
}

NgramIndex::Pending NgramIndex::writePending(const QString &dir, const Saved &saved,
                                             QThread *owner)
{
    Pending pending;
    if (!PrivateFolder::make(dir))
        return pending;
    pending.index = std::make_unique<QSaveFile>(indexFile(dir));
    pending.postings = std::make_unique<QSaveFile>(postingsFile(dir));
    pending.meta = std::make_unique<QSaveFile>(metadataFile(dir));
    pending.ok = writeAll(*pending.index, saved.index)
        && writeAll(*pending.postings, saved.postings) && writeAll(*pending.meta, saved.meta);
    for (QSaveFile *f : {pending.index.get(), pending.postings.get(), pending.meta.get()})
        f->moveToThread(owner);
    return pending;
}

bool NgramIndex::commitPending(const QString &dir, Pending &pending)
{
    if (!pending.ok)
        return false;
    // "index.bin" goes last and is out of the way meanwhile, so a torn save leaves no
    // "index.bin" beside files of another save.
    QFile::remove(indexFile(dir));
    if (!pending.postings->commit())
        return false;
    if (!pending.meta->commit())
        return false;
    return pending.index->commit();
}

void NgramIndex::discardSaved(const QString &dir)
{
    // A load needs "index.bin" first of all.
    QFile::remove(indexFile(dir));
}

bool NgramIndex::load(const QString &dir)
{
    if (loadUnchecked(dir))
        return true;
    clear();
    return false;
}

bool NgramIndex::loadUnchecked(const QString &dir)
{
    clear();
    QFile indexIn(indexFile(dir));
    QFile postingsIn(postingsFile(dir));
    if (!indexIn.open(QIODevice::ReadOnly) || !postingsIn.open(QIODevice::ReadOnly))
        return false;
    const QByteArray indexBytes = indexIn.readAll();
    const QByteArray postingsBytes = postingsIn.readAll();

    QDataStream idx(indexBytes);
    setUpStream(idx);
    char magic[4] = {};
    if (idx.readRawData(magic, 4) != 4 || memcmp(magic, kMagic, 4) != 0)
        return false;
    quint32 version = 0;
    qint32 entries = 0;
    idx >> version >> entries;
    if (idx.status() != QDataStream::Ok || version != kVersion || entries < 0)
        return false;
    auto left = [&] { return indexBytes.size() - idx.device()->pos(); };
    if (qint64(entries) * kFileRecordMin > left())
        return false;

    QList<FileEntry> files(entries);
    QHash<QString, int> pathIds;
    for (qint32 i = 0; i < entries; ++i) {
        QString path;
        qint64 hash = 0;
        qint8 flag = 0;
        idx >> path >> hash >> flag;
        if (idx.status() != QDataStream::Ok)
            return false;
        files[i] = {path, hash, flag != 0};
        if (!path.isEmpty())
            pathIds.insert(path, i);
    }

    quint32 gramCount = 0;
    idx >> gramCount;
    if (idx.status() != QDataStream::Ok || qint64(gramCount) * kGramRecord > left())
        return false;

    // The records are all there (checked above): read as raw little-endian words. Each
    // record's ids follow those of the one before; the stored offset is not needed.
    const uchar *record =
        reinterpret_cast<const uchar *>(indexBytes.constData()) + idx.device()->pos();
    const uchar *post = reinterpret_cast<const uchar *>(postingsBytes.constData());
    std::vector<quint32> keys(gramCount);
    std::vector<quint32> starts(size_t(gramCount) + 1);
    qint64 idsNeeded = 0;
    // Grams in increasing order, each with ids, as a save writes them; anything else is
    // read the way a later record replaces an earlier one of its gram.
    bool packed = true;
    for (quint32 r = 0; r < gramCount; ++r, record += kGramRecord) {
        keys[r] = qFromLittleEndian<quint32>(record);
        const quint32 count = qFromLittleEndian<quint32>(record + 8);
        starts[r] = quint32(idsNeeded);
        idsNeeded += count;
        if (idsNeeded * 4 > postingsBytes.size())
            return false;
        packed = packed && count > 0 && (r == 0 || keys[r - 1] < keys[r]);
    }
    if (idsNeeded * 4 != postingsBytes.size())
        return false;
    starts[gramCount] = quint32(idsNeeded);
    std::unique_ptr<int[]> ids = std::make_unique_for_overwrite<int[]>(size_t(std::max<qint64>(idsNeeded, 1)));
    for (qint64 k = 0; k < idsNeeded; ++k) {
        const qint32 id = qFromLittleEndian<qint32>(post + 4 * k);
        if (id < 0 || id >= entries)
            return false;
        ids[size_t(k)] = id;
    }
    if (!packed) {
        QHash<quint32, QList<int>> lists;
        for (quint32 r = 0; r < gramCount; ++r) {
            if (starts[r + 1] > starts[r])
                lists.insert(keys[r], QList<int>(ids.get() + starts[r], ids.get() + starts[r + 1]));
            else
                lists.remove(keys[r]);
        }
        std::vector<quint32> sorted;
        for (auto it = lists.cbegin(); it != lists.cend(); ++it)
            sorted.push_back(it.key());
        std::sort(sorted.begin(), sorted.end());
        keys = sorted;
        starts.assign(1, 0);
        std::unique_ptr<int[]> repacked = std::make_unique_for_overwrite<int[]>(size_t(std::max<qint64>(idsNeeded, 1)));
        quint32 at = 0;
        for (quint32 g : sorted) {
            const QList<int> &list = *lists.constFind(g);
            std::copy(list.cbegin(), list.cend(), repacked.get() + at);
            at += quint32(list.size());
            starts.push_back(at);
        }
        ids = std::move(repacked);
    }

    m_files = std::move(files);
    m_pathIds = std::move(pathIds);
    m_keys = std::move(keys);
    m_starts = std::move(starts);
    m_ids = std::move(ids);
    indexFileGrams();

    QFile metaIn(metadataFile(dir));
    if (metaIn.open(QIODevice::ReadOnly)) {
        const QJsonObject meta = QJsonDocument::fromJson(metaIn.readAll()).object();
        const QString commit = meta.value(QStringLiteral("commit")).toString();
        if (!commit.isEmpty())
            revision = commit;
    }
    return true;
}
