/*
 * Narrows a text or regex search to the files that can match, using hashed three- and four-unit
 * pieces (grams) of case-folded text. upsertFile() cuts a text into grams and holds them apart per
 * file in m_delta; compact() merges those into the packed lists in m_packed, and lookups read
 * both. m_inDelta decides which of the two speaks for a file, so packed ids of a changed or
 * removed file are skipped until the next compact(). candidatePaths() turns a pattern into
 * literals, then grams, and intersects their file lists. A save writes the merged lists; a load
 * checks the bytes and packs them again.
 */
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
// A load refuses any other value. A change to the file layout or to the way grams are packed needs
// a new number, or old keys would be looked up under new rules.
constexpr quint32 kVersion = 1;
// Fewest bytes a file record can take: the four-byte length QDataStream puts before a string, an
// eight-byte hash and a one-byte removed flag.
constexpr int kFileRecordMin = 4 + 8 + 1;
// Three four-byte words: gram, offset and id count.
constexpr int kGramRecord = 12;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString indexFile(const QString &dir) { return QDir(dir).filePath(QStringLiteral("index.bin")); }
QString postingsFile(const QString &dir) { return QDir(dir).filePath(QStringLiteral("postings.bin")); }
QString metadataFile(const QString &dir) { return QDir(dir).filePath(QStringLiteral("metadata.json")); }

// Byte order and stream version are pinned so that the same bytes are written and read whatever Qt
// version is linked. The byte order must agree with BufferedOut::putWord(), which writes the rest
// of the same file.
void setUpStream(QDataStream &s)
{
    s.setByteOrder(QDataStream::LittleEndian);
    s.setVersion(QDataStream::Qt_6_4);
}

} // namespace


QList<quint32> NgramIndex::ngramsOf(const QString &text)
{
    const std::vector<quint32> grams = gramsOf(text);
    return QList<quint32>(grams.cbegin(), grams.cend());
}

namespace {

// Arithmetic wraps at 32 bits, so different texts can share a key. That only adds candidate files,
// as indexing and lookup both pack through here. Saved keys depend on these exact constants.
inline quint32 packThree(quint32 a, quint32 b, quint32 c)
{
    return (a * 1315423911u) ^ (b << 11) ^ c;
}

// Adding 0x80000000 modulo 2^32 flips the top bit. A four-gram may still collide with a
// three-gram, which again costs only an extra candidate.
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
    // The shifts are 0, 11 and 22; the last pass sees just the ten bits that remain.
    for (int shift = 0; shift < 32; shift += kBits) {
        size_t counts[kBuckets] = {};
        for (quint32 x : v)
            ++counts[(x >> shift) & (kBuckets - 1)];
        size_t at = 0;
        // Turns counts into start positions: counts 2, 0, 3 become 0, 2, 2.
        for (size_t &c : counts) {
            const size_t n = c;
            c = at;
            at += n;
        }
        // Going forward keeps equal digits in their earlier order; without that a pass would undo
        // the work of the one before.
        for (quint32 x : v)
            scratch[counts[(x >> shift) & (kBuckets - 1)]++] = x;
        // After the swap `v` holds the result of this pass, so nothing is left to copy at the end.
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

// The reference belongs to the calling thread and must not be handed to another. Two GramSets
// alive on one thread would overwrite each other's table.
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
        // The room stays a power of two, since m_mask and m_shift rely on it. For 10,000 grams the
        // loop stops at 4096, the first power not below 2500.
        size_t room = 256;
        while (room < size_t(grams) / 4)
            room <<= 1;
        // Must come before resize(), which puts every gram of m_distinct into the table and would
        // bring in those of the previous text.
        m_distinct.clear();
        resize(room);
    }

    void add(quint32 g)
    {
        // kEmpty marks a free slot, so a gram of that very value can't be stored in the table; a
        // flag remembers it instead.
        if (g == kEmpty) {
            if (!m_hasEmpty)
                m_distinct.push_back(g);
            m_hasEmpty = true;
            return;
        }
        // The top bits of the product pick the slot (with 256 slots the shift is 24), then the
        // probe walks on and wraps. It ends because at least half of the slots are kept free.
        for (size_t i = (g * 0x9E3779B1u) >> m_shift;; i = (i + 1) & m_mask) {
            if (m_slots[i] == g)
                return;
            if (m_slots[i] == kEmpty) {
                m_slots[i] = g;
                // The gram joins the list before any growth, because resize() rebuilds the table
                // from the list alone.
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
        // Only the stretch in use is wiped, so a small text doesn't pay for a table grown by a
        // larger one.
        std::fill_n(m_slots.begin(), room, kEmpty);
        m_room = room;
        m_mask = room - 1;
        m_shift = 32 - std::countr_zero(room);
        for (quint32 g : m_distinct) {
            if (g == kEmpty)
                continue;
            // No comparison with `g` is needed here: the grams in m_distinct differ from each
            // other, so the first free slot will do.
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

// Each position gives a three-gram and, where four units are left, a four-gram: "abcd" gives abc,
// abcd, bcd. Units are UTF-16 code units, so a surrogate pair counts as two.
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

// Returns the grams sorted and without duplicates. mergePart() and filesForGrams() search the
// result by bisection and depend on that order. A text under three units has no grams.
std::vector<quint32> NgramIndex::gramsOf(const QString &text)
{
    const qsizetype n = text.size();
    if (n < 3)
        return {};
    GramScratch &scratch = gramScratch();
    // n units hold n - 2 three-grams and n - 3 four-grams, 2n - 5 together; for n = 3 that is 1.
    // The number only sizes the table, so it need not hold for the folded text.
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
        // Folding may change the length, so the size is taken from the folded string and not from
        // `n`.
        const QString f = text.toCaseFolded();
        addGrams(set, reinterpret_cast<const char16_t *>(f.utf16()), f.size());
    }
    std::vector<quint32> &distinct = set.distinct();
    // Short lists go to std::sort, as the radix sort walks 2048 counters in each pass however few
    // the grams.
    if (distinct.size() < 1024)
        std::sort(distinct.begin(), distinct.end());
    else
        radixSort(distinct, scratch.sorted);
    std::vector<quint32> grams(distinct.cbegin(), distinct.cend());
    // The scratch stays with its thread: a large file's room is not kept for the next.
    if (scratch.table.capacity() > (size_t(1) << 16)) {
        scratch.table = std::vector<quint32>();
        scratch.distinct = std::vector<quint32>();
        scratch.sorted = std::vector<quint32>();
        scratch.folded = std::vector<char16_t>();
    }
    return grams;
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
    // The length goes into the start value, so texts that differ only in trailing zero units start
    // from different states.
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
    // The one to seven bytes left are folded in with byte i at bit 8 * i; hashTexts() has to treat
    // its remainder in the same way.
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

// Gives the value hashText() gives for the joined pieces, without joining them. Constants, block
// step and ending must stay the same in both.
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
    // Bytes that don't yet fill a block wait here. Pieces of 6 and 4 bytes: the first leaves 6
    // waiting, the second adds 2 to complete a block and leaves 2 for the tail, just as one text
    // of 10 bytes would.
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
            // The piece is used up without completing the block, so the next one goes on filling
            // it.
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
        // With no closing mark the rest of the pattern counts as the argument, so none of it is
        // taken for literal text.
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
        // At most two hex digits belong to the escape: in `\x41b` the b is literal text again.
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
    // A back reference or an octal code; either way all the digits that follow are skipped and
    // none becomes literal text.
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
    // Half a surrogate pair left in the run would demand a unit sequence the text need not
    // contain.
    if (cur.size() >= 2 && cur.back().isLowSurrogate() && cur[cur.size() - 2].isHighSurrogate())
        cur.chop(2);
    else
        cur.chop(1);
}

} // namespace

// Gathers the plain runs a match has to contain, from the top level of the pattern only: classes
// and groups end a run and their content is passed over. An empty list means nothing can be
// required, and candidatePaths() then doesn't narrow. Plain text yields its trimmed self, a weaker
// demand than the untrimmed one.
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
            // Between `\Q` and `\E` metacharacters are plain text, which this scan doesn't follow,
            // so it gives up.
            if (e == QLatin1Char('Q') || e == QLatin1Char('E'))
                return {};
            classStart = false;
            // Escaped ASCII punctuation stands for itself and continues the run: `a\.b` gives
            // "a.b". Inside a class or group it is skipped like everything else there.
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
            // Points at the last unit of the escape; the loop's own step moves past it.
            i = last;
            continue;
        }
        if (classDepth > 0) {
            if (c == QLatin1Char(']') && !classStart)
                --classDepth;
            else if (c == QLatin1Char('['))
                ++classDepth;
            // Stays set over a '^' directly after '[', so that in `[^]a]` the first ']' is a
            // member and the second closes the class.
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
                    // Any x before the ')' or ':' is enough to give up, even one in a group name;
                    // that costs narrowing but loses no file.
                    if (pattern[j] == QLatin1Char('x'))
                        return {};
                }
            }
            flush();
            ++groupDepth;
            continue;
        }
        // Classes and nested '(' were handled above, so a ')' seen here closes a group. Since
        // groups add no literals, a '|' within one does no harm.
        if (groupDepth > 0) {
            if (c == QLatin1Char(')'))
                --groupDepth;
            continue;
        }
        // A match may take either branch, so no run from one side can be required.
        if (c == QLatin1Char('|'))
            return {};
        // The character before may be absent: `colou?r` gives "colo" and "r".
        if (c == QLatin1Char('?') || c == QLatin1Char('*')) {
            dropLastChar(cur);
            flush();
            continue;
        }
        // The count may be zero, so the character before is dropped here too: `ab{2,3}c` gives "a"
        // and "c".
        if (c == QLatin1Char('{')) {
            dropLastChar(cur);
            flush();
            const qsizetype end = pattern.indexOf(QLatin1Char('}'), i + 1);
            if (end < 0)
                break;
            i = end;
            continue;
        }
        // Ends the run but keeps the character before a '+', which occurs at least once: `ab+c`
        // gives "ab" and "c".
        if (isRegexMeta(c)) {
            flush();
            continue;
        }
        cur.append(c);
    }
    flush();
    return out;
}

// The held-apart vectors are shrunk as well as emptied, to give their memory back. `revision` is
// not touched.
void NgramIndex::clear()
{
    m_files.clear();
    m_pathIds.clear();
    m_packed = PackedGramLists();
    m_delta.clear();
    m_delta.shrink_to_fit();
    m_inDelta.clear();
    m_inDelta.shrink_to_fit();
    m_deltaFiles.clear();
    m_deltaGrams = 0;
    m_stalePacked = 0;
    m_postingsView.clear();
    m_viewMade = false;
}

namespace {

constexpr auto putVarint = &PackedGramLists::putVarint;
constexpr auto takeVarint = &PackedGramLists::takeVarint;

// Ids sorted and distinct, as the first id and then the gaps; or, where it takes less room
// (a gram most files hold), as the first id and then a bitmap of the ids from there. True for
// a bitmap.
bool putIds(std::vector<uint8_t> &out, const int *ids, size_t count)
{
    // Sizes both forms first. Ids 0 to 99 take 100 bytes as gaps but are reckoned at 99 / 8 + 1 +
    // 5 = 18 as a bitmap, so the bitmap wins; for 5, 6, 9 it is 3 against 6 and the gaps stay. The
    // ids must be strictly increasing, as a repeated one would make the gap wrap around.
    size_t gapBytes = 0;
    int previous = -1;
    for (size_t i = 0; i < count; ++i) {
        const quint32 gap = quint32(ids[i] - previous - 1);
        gapBytes += gap < (1u << 7) ? 1 : gap < (1u << 14) ? 2 : gap < (1u << 21) ? 3 : 5;
        previous = ids[i];
    }
    const size_t bitmapBytes = count == 0 ? 0 : size_t(ids[count - 1] - ids[0]) / 8 + 1 + 5;
    if (count > 0 && bitmapBytes < gapBytes) {
        putVarint(out, quint32(ids[0]));
        // An offset and not a pointer, as `out` already holds other lists and may move when it
        // grows.
        const size_t at = out.size();
        out.resize(at + size_t(ids[count - 1] - ids[0]) / 8 + 1, 0);
        for (size_t i = 0; i < count; ++i) {
            const int bit = ids[i] - ids[0];
            out[at + size_t(bit / 8)] |= uint8_t(1u << (bit % 8));
        }
        return true;
    }
    previous = -1;
    // One less than the step is stored, starting from -1: 5, 6, 9 becomes 5, 0, 2. forEachId()
    // adds the one back.
    for (size_t i = 0; i < count; ++i) {
        putVarint(out, quint32(ids[i] - previous - 1));
        previous = ids[i];
    }
    return false;
}

} // namespace

namespace {

// The ids of one encoded list, in order.
template <typename Visit>
void forEachId(const uint8_t *p, const uint8_t *end, bool bitmap, Visit &&visit)
{
    // The form isn't recorded in the bytes: the flag putIds() returned has to be kept with the
    // list and passed in here.
    if (bitmap) {
        const int first = int(takeVarint(p));
        for (int base = first; p < end; ++p, base += 8) {
            // `bits & (bits - 1)` clears the lowest set bit, so the ids come out in increasing
            // order.
            for (unsigned bits = *p; bits; bits &= bits - 1)
                visit(base + std::countr_zero(bits));
        }
        return;
    }
    int id = -1;
    while (p < end) {
        id += int(takeVarint(p)) + 1;
        visit(id);
    }
}

} // namespace

// Whether the packed lists speak for this file. Once a file is held apart, its ids there are stale
// and each reader of the packed lists has to skip them.
bool NgramIndex::liveAndPacked(int id) const
{
    return id >= 0 && id < m_files.size() && !m_files.at(id).removed
        && !(size_t(id) < m_inDelta.size() && m_inDelta[size_t(id)]);
}

// Merges the grams in [from, to) out of both stores into freshly encoded lists. The bounds are
// 64-bit because the last part ends at 2^32. It changes no member, so several parts can be merged
// at once while nothing writes to the index.
NgramIndex::PackedPart NgramIndex::mergePart(quint64 from, quint64 to) const
{
    PackedPart part;
    // The held-apart grams of this part, with their files, by gram and then file.
    std::vector<std::pair<quint32, int>> pairs;
    for (int id : m_deltaFiles) {
        if (m_files.at(id).removed)
            continue;
        const std::vector<quint32> &grams = m_delta[size_t(id)];
        auto it = std::lower_bound(grams.cbegin(), grams.cend(), quint32(from));
        for (; it != grams.cend() && quint64(*it) < to; ++it)
            pairs.push_back({*it, id});
    }
    std::sort(pairs.begin(), pairs.end());
    struct Packed
    {
        quint32 gram;
        const uint8_t *begin;
        const uint8_t *end;
        bool bitmap;
    };
    std::vector<Packed> packed;
    m_packed.forRange(from, to, [&](quint32 gram, const uint8_t *b, const uint8_t *e, bool bitmap) {
        packed.push_back({gram, b, e, bitmap});
    });
    size_t k = 0;
    size_t d = 0;
    std::vector<int> ids;
    part.starts.push_back(0);
    while (k < packed.size() || d < pairs.size()) {
        // On a tie the packed gram is chosen; the steps below then take this gram from both sides,
        // so a key comes out once.
        const bool packedFirst = d == pairs.size()
            || (k < packed.size() && packed[k].gram <= pairs[d].first);
        const quint32 gram = packedFirst ? packed[k].gram : pairs[d].first;
        ids.clear();
        if (k < packed.size() && packed[k].gram == gram) {
            forEachId(packed[k].begin, packed[k].end, packed[k].bitmap, [&](int id) {
                if (liveAndPacked(id))
                    ids.push_back(id);
            });
            ++k;
        }
        const size_t packedCount = ids.size();
        for (; d < pairs.size() && pairs[d].first == gram; ++d)
            ids.push_back(pairs[d].second);
        // Both halves are sorted, and no id is in both, since liveAndPacked() rejects files held
        // apart. The merged ids are therefore strictly increasing, as putIds() needs.
        if (packedCount > 0 && packedCount < ids.size())
            std::inplace_merge(ids.begin(), ids.begin() + qsizetype(packedCount), ids.end());
        // All files of this gram are gone or changed, so the gram itself is dropped.
        if (ids.empty())
            continue;
        part.keys.push_back(gram);
        part.bitmaps.push_back(putIds(part.bytes, ids.data(), ids.size()) ? 1 : 0);
        part.starts.push_back(quint32(part.bytes.size()));
    }
    return part;
}

namespace {

// Parts of the gram range that merges and saves work through one at a time.
constexpr int kPartBits = 8;
constexpr quint64 kPartCount = quint64(1) << kPartBits;

// Part p covers the 2^24 grams from p << 24. It is also called with p = 256 for the end of the
// last part, which 32 bits couldn't hold.
quint64 partStart(quint64 p)
{
    return p << (32 - kPartBits);
}

} // namespace

// Visits each gram that still has files, with its ids in increasing order. The vector is reused
// between visits, so a visitor that keeps the ids must copy them. With files held apart it merges
// part by part, so only one part's lists are in memory at a time.
template <typename Visit>
void NgramIndex::forEachList(Visit &&visit) const
{
    std::vector<int> ids;
    if (m_deltaFiles.empty()) {
        // Packed alone: the lists as they are, less removed files.
        m_packed.forEach([&](quint32 gram, const uint8_t *b, const uint8_t *e, bool bitmap) {
            ids.clear();
            forEachId(b, e, bitmap, [&](int id) {
                if (liveAndPacked(id))
                    ids.push_back(id);
            });
            if (!ids.empty())
                visit(gram, ids);
        });
        return;
    }
    for (quint64 p = 0; p < kPartCount; ++p) {
        const PackedPart part = mergePart(partStart(p), partStart(p + 1));
        for (size_t k = 0; k < part.keys.size(); ++k) {
            ids.clear();
            forEachId(part.bytes.data() + part.starts[k], part.bytes.data() + part.starts[k + 1],
                      part.bitmaps[k] != 0, [&](int id) { ids.push_back(id); });
            visit(part.keys[k], ids);
        }
    }
}

// Rebuilds the packed lists with the held-apart files merged in and stale ids left out. File ids
// don't change, and entries of removed files stay in m_files.
void NgramIndex::compact(QThreadPool *pool)
{
    if (m_deltaFiles.empty() && m_stalePacked == 0)
        return;
    std::vector<PackedPart> parts(kPartCount);
    std::vector<quint64> order(kPartCount);
    std::iota(order.begin(), order.end(), quint64(0));
    // Each call writes its own element of `parts` and otherwise only reads, so the threads need no
    // lock. blockingMap() returns when all are done.
    const auto merge = [&](quint64 p) { parts[p] = mergePart(partStart(p), partStart(p + 1)); };
    if (pool)
        QtConcurrent::blockingMap(pool, order, merge);
    else
        std::for_each(order.begin(), order.end(), merge);
    size_t keys = 0;
    size_t bytes = 0;
    for (const PackedPart &part : parts) {
        keys += part.keys.size();
        bytes += part.bytes.size();
    }
    PackedGramLists::Builder builder;
    builder.reserve(keys, bytes);
    // Parts are added in order of their range, so grams reach the builder in increasing order
    // however the threads finished.
    for (PackedPart &part : parts) {
        for (size_t k = 0; k < part.keys.size(); ++k)
            builder.add(part.keys[k], part.bytes.data() + part.starts[k],
                        part.starts[k + 1] - part.starts[k], part.bitmaps[k] != 0);
        // Frees each part once copied, so two full sets of lists aren't held to the end.
        part = PackedPart();
    }
    m_packed = builder.finish();
    // Only now, with the new lists in place, do the files count as packed; mergePart() read these
    // vectors until here.
    for (int id : m_deltaFiles) {
        m_delta[size_t(id)] = std::vector<quint32>();
        m_inDelta[size_t(id)] = 0;
    }
    m_deltaFiles.clear();
    m_deltaGrams = 0;
    m_stalePacked = 0;
    m_viewMade = false;
}

// Counts the encoded lists and the room reserved for held-apart grams, but not the view made by
// postings().
qint64 NgramIndex::listBytes() const
{
    qint64 bytes = m_packed.bytes();
    for (int id : m_deltaFiles)
        bytes += qint64(m_delta[size_t(id)].capacity() * 4);
    return bytes;
}

// Unpacks all lists into a hash on the first call after a change and keeps it. That call writes
// members from a const method, so it must not run beside another reader. The next change makes the
// view outdated.
const QHash<quint32, QList<int>> &NgramIndex::postings() const
{
    if (!m_viewMade) {
        m_postingsView.clear();
        forEachList([this](quint32 gram, const std::vector<int> &ids) {
            m_postingsView.insert(gram, QList<int>(ids.cbegin(), ids.cend()));
        });
        m_viewMade = true;
    }
    return m_postingsView;
}

int NgramIndex::fileCount() const
{
    int n = 0;
    for (const FileEntry &f : m_files)
        n += f.removed ? 0 : 1;
    return n;
}

int NgramIndex::idOf(const QString &path) const
{
    const auto it = m_pathIds.constFind(path);
    return it == m_pathIds.constEnd() ? -1 : it.value();
}

// 0 stands for "no live text": the path is unknown, removed, or has no hash yet.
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

// A removed path is still in m_pathIds, so it gets its old id back; ids are positions in m_files
// and are not given to another path.
int NgramIndex::ensureFile(const QString &path)
{
    const auto it = m_pathIds.constFind(path);
    if (it != m_pathIds.constEnd())
        return it.value();
    m_files.append({path, 0, false});
    const int id = int(m_files.size()) - 1;
    m_pathIds.insert(path, id);
    m_delta.resize(size_t(m_files.size()));
    m_inDelta.resize(size_t(m_files.size()), 0);
    // A new file has no packed ids; it is held apart from its first text on.
    m_inDelta[size_t(id)] = 1;
    m_deltaFiles.push_back(id);
    return id;
}

// The hash is compared first, so an unchanged text costs no gram extraction.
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

// For callers that computed hash and grams themselves. `grams` must be sorted and distinct, as
// gramsOf() returns them, and `h` must come from the same text.
void NgramIndex::upsertFileGrams(const QString &path, qint64 h, const std::vector<quint32> &grams)
{
    const int id = ensureFile(path);
    FileEntry &entry = m_files[id];
    // A new entry has hash 0 and isn't removed; without the test for 0, a text hashing to 0 would
    // be taken as already stored.
    if (!entry.removed && entry.contentHash == h && h != 0)
        return;
    dropFileGrams(id);
    entry.removed = false;
    entry.contentHash = h;
    m_delta[size_t(id)] = grams;
    m_deltaGrams += qint64(grams.size());
    m_viewMade = false;
}

// Leaves the file held apart with no grams, whichever store held them before. upsertFileGrams()
// then fills in new ones and removeFile() marks the entry removed.
void NgramIndex::dropFileGrams(int id)
{
    if (id < 0 || id >= m_files.size())
        return;
    m_viewMade = false;
    // Already listed in m_deltaFiles; adding it again would make mergePart() emit its id twice.
    if (m_inDelta[size_t(id)]) {
        m_deltaGrams -= qint64(m_delta[size_t(id)].size());
        m_delta[size_t(id)] = std::vector<quint32>();
        return;
    }
    // Its packed ids stay in the lists until the next packing, skipped when read.
    m_inDelta[size_t(id)] = 1;
    m_deltaFiles.push_back(id);
    ++m_stalePacked;
}

// Path and id are kept, so the file returns under the same id if it is added again.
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

// Intersects the file lists of all grams. No grams give an empty set, which would read as "no
// file", so callers must deal with that case first.
QSet<int> NgramIndex::filesForGrams(const QList<quint32> &grams) const
{
    QSet<int> result;
    bool first = true;
    for (quint32 g : grams) {
        QSet<int> ids;
        const uint8_t *begin = nullptr;
        const uint8_t *end = nullptr;
        bool bitmap = false;
        if (m_packed.find(g, &begin, &end, &bitmap)) {
            forEachId(begin, end, bitmap, [&](int id) {
                if (liveAndPacked(id) && (first || result.contains(id)))
                    ids.insert(id);
            });
        }
        // A held-apart file has no list by gram, so each is searched by bisection; the more of
        // them, the slower a lookup until compact() runs.
        for (int id : m_deltaFiles) {
            const std::vector<quint32> &held = m_delta[size_t(id)];
            if (!m_files.at(id).removed && (first || result.contains(id))
                && std::binary_search(held.cbegin(), held.cend(), g))
                ids.insert(id);
        }
        result = std::move(ids);
        // From the second gram on, only ids already in `result` are let in, which makes this an
        // intersection.
        first = false;
        if (result.isEmpty())
            return result;
    }
    return result;
}

namespace {

// Expects folded text. From four units on, only four-grams are used, as they already imply the
// three-grams at the same places: "main(" gives main and ain(. Under three units there are none.
QList<quint32> gramsOfLiteral(QStringView f)
{
    QList<quint32> grams;
    if (f.size() >= 4) {
        for (qsizetype i = 0; i + 4 <= f.size(); ++i)
            grams.append(NgramIndex::pack4(f[i], f[i + 1], f[i + 2], f[i + 3]));
    } else if (f.size() == 3) {
        grams.append(NgramIndex::pack3(f[0], f[1], f[2]));
    }
    return grams;
}

} // namespace

// No value means the pattern can't narrow the search and all files have to be looked at; an empty
// set means no file can match. `foo.*bar` asks for the grams foo and bar, while `ab` gives no
// value. The paths are candidates only: grams may collide or lie apart in the file, so the text
// itself still has to be matched.
std::optional<QSet<QString>> NgramIndex::candidatePaths(const QString &pattern, bool regex) const
{
    QList<quint32> grams;
    const QStringList literals = extractLiterals(pattern, regex);
    for (const QString &literal : literals)
        grams.append(gramsOfLiteral(literal.toCaseFolded()));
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

// Returns candidate ids in increasing order. A literal under three units also gives an empty
// result, which then says nothing about the files.
std::vector<int> NgramIndex::filesWithLiteral(QStringView foldedLiteral) const
{
    QList<quint32> grams = gramsOfLiteral(foldedLiteral);
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    const QSet<int> ids = grams.isEmpty() ? QSet<int>() : filesForGrams(grams);
    std::vector<int> out(ids.cbegin(), ids.cend());
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// Writes through a buffer of its own, so a stream of small values costs few calls.
class BufferedOut
{
public:
    explicit BufferedOut(QSaveFile &file) : m_file(file) { m_buffer.reserve(kSize); }
    void put(const char *data, qsizetype size)
    {
        // The buffer is emptied first, so a block too large for it still lands after the bytes put
        // before it.
        if (m_buffer.size() + size > kSize)
            flush();
        if (size > kSize) {
            m_ok = m_ok && m_file.write(data, size) == size;
            return;
        }
        m_buffer.append(data, size);
    }
    void putWord(quint32 v)
    {
        char raw[4];
        qToLittleEndian(v, raw);
        put(raw, 4);
    }
    // Has to be called at the end: there is no destructor that writes what is left. A single
    // failed write makes the result false.
    bool finish()
    {
        flush();
        return m_ok;
    }

private:
    static constexpr qsizetype kSize = 1 << 20;
    void flush()
    {
        if (!m_buffer.isEmpty())
            m_ok = m_ok && m_file.write(m_buffer) == m_buffer.size();
        m_buffer.resize(0);
    }
    QSaveFile &m_file;
    QByteArray m_buffer;
    bool m_ok = true;
};

bool openPrivate(QSaveFile &f)
{
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Set while the file is still empty, before any content can be read by others.
    f.setPermissions(kPrivateFile);
    return true;
}

} // namespace

bool NgramIndex::save(const QString &dir) const
{
    Pending pending = writePending(dir, QThread::currentThread());
    return commitPending(dir, pending);
}

// Writes the three files but leaves them uncommitted, so this work can run on one thread and
// commitPending() on another. The index must not change meanwhile.
NgramIndex::Pending NgramIndex::writePending(const QString &dir, QThread *owner) const
{
    Pending pending;
    if (!PrivateFolder::make(dir))
        return pending;
    pending.index = std::make_unique<QSaveFile>(indexFile(dir));
    pending.postings = std::make_unique<QSaveFile>(postingsFile(dir));
    pending.meta = std::make_unique<QSaveFile>(metadataFile(dir));
    // QObject lets an object be moved only from the thread it belongs to, so the files are handed
    // over here, on the early return too.
    const auto handOver = [&] {
        for (QSaveFile *f : {pending.index.get(), pending.postings.get(), pending.meta.get()})
            f->moveToThread(owner);
    };
    if (!openPrivate(*pending.index) || !openPrivate(*pending.postings)
        || !openPrivate(*pending.meta)) {
        handOver();
        return pending;
    }
    // The number of lists comes before them: counted in a first pass over the same lists.
    quint32 lists = 0;
    // Both passes must see the same lists, or the count would not fit the records that follow.
    forEachList([&](quint32, const std::vector<int> &) { ++lists; });
    bool ok = true;
    {
        QDataStream idx(pending.index.get());
        setUpStream(idx);
        idx.writeRawData(kMagic, 4);
        idx << kVersion << qint32(m_files.size());
        // Removed files are written too: an id is the position in this table, and leaving one out
        // would shift the ids after it.
        for (const FileEntry &f : m_files)
            idx << f.path << qint64(f.removed ? 0 : f.contentHash) << qint8(f.removed ? 1 : 0);
        idx << lists;
        ok = idx.status() == QDataStream::Ok;
    }
    {
        BufferedOut records(*pending.index);
        BufferedOut ids(*pending.postings);
        quint32 offset = 0;
        // Gram records go to one file and ids to the other in the same order, which lets a load
        // find each list by adding up the counts.
        forEachList([&](quint32 gram, const std::vector<int> &list) {
            records.putWord(gram);
            records.putWord(offset);
            records.putWord(quint32(list.size()));
            offset += quint32(list.size());
            for (int id : list)
                ids.putWord(quint32(id));
        });
        ok = records.finish() && ids.finish() && ok;
    }
    const QJsonObject meta{
        {QStringLiteral("commit"), revision.isNull() ? QString(QLatin1String("")) : revision},
        {QStringLiteral("files"), fileCount()},
        {QStringLiteral("git_revision"), revision.isEmpty() ? 0 : 1},
        {QStringLiteral("version"), 1},
    };
    const QByteArray metaText = QJsonDocument(meta).toJson(QJsonDocument::Compact);
    pending.meta->write(metaText);
    pending.ok = ok;
    handOver();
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

// A failed load leaves an empty index, not the one held before.
bool NgramIndex::load(const QString &dir)
{
    if (loadUnchecked(dir))
        return true;
    clear();
    return false;
}

namespace {

// A file's bytes, mapped where it can be (not taken from the heap), read otherwise; they
// live as long as the reader.
class MappedFile
{
public:
    bool open(const QString &path)
    {
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly))
            return false;
        const qint64 size = m_file.size();
        // An empty file can't be mapped but is valid: with no grams the ids file has no bytes.
        if (size == 0)
            return true;
        if (uchar *mapped = m_file.map(0, size)) {
            // fromRawData() doesn't copy, so the bytes are valid only while m_file is open; both
            // live in the same object.
            m_bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), size);
            return true;
        }
        m_bytes = m_file.readAll();
        return m_bytes.size() == size;
    }
    const QByteArray &bytes() const { return m_bytes; }

private:
    QFile m_file;
    QByteArray m_bytes;
};

} // namespace

// Parses into local variables and sets the members only when everything has been checked.
bool NgramIndex::loadUnchecked(const QString &dir)
{
    clear();
    MappedFile indexIn;
    MappedFile postingsIn;
    if (!indexIn.open(indexFile(dir)) || !postingsIn.open(postingsFile(dir)))
        return false;
    const QByteArray &indexBytes = indexIn.bytes();
    const QByteArray &postingsBytes = postingsIn.bytes();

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
    // Checked before the list is allocated, so a damaged count can't ask for more entries than the
    // file has bytes for.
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
    // Summed in 64 bits and compared after every record. The loop below then reads the ids without
    // further bounds checks, and the equality test also refuses left-over bytes.
    qint64 idsNeeded = 0;
    for (quint32 r = 0; r < gramCount; ++r) {
        idsNeeded += qFromLittleEndian<quint32>(record + size_t(r) * kGramRecord + 8);
        if (idsNeeded * 4 > postingsBytes.size())
            return false;
    }
    if (idsNeeded * 4 != postingsBytes.size())
        return false;

    // Lists in increasing gram order, as a save writes them; a later record of a gram
    // replaces an earlier one, and an empty list is no list.
    std::vector<std::pair<quint32, std::pair<qint64, quint32>>> lists; // gram -> (first id, count)
    lists.reserve(gramCount);
    bool sorted = true;
    qint64 at = 0;
    for (quint32 r = 0; r < gramCount; ++r, record += kGramRecord) {
        const quint32 gram = qFromLittleEndian<quint32>(record);
        const quint32 count = qFromLittleEndian<quint32>(record + 8);
        // Strictly increasing: two records of the same gram also count as unsorted and are
        // resolved below.
        sorted = sorted && (lists.empty() || lists.back().first < gram);
        lists.push_back({gram, {at, count}});
        at += count;
    }
    if (!sorted) {
        // Must be stable: equal grams keep their file order, so the later record comes last and
        // wins.
        std::stable_sort(lists.begin(), lists.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<std::pair<quint32, std::pair<qint64, quint32>>> last;
        for (const auto &list : lists) {
            if (!last.empty() && last.back().first == list.first)
                last.back() = list;
            else
                last.push_back(list);
        }
        lists.swap(last);
    }
    PackedGramLists::Builder builder;
    builder.reserve(lists.size(), size_t(postingsBytes.size() / 3));
    std::vector<int> ids;
    std::vector<uint8_t> encoded;
    for (const auto &[gram, span] : lists) {
        ids.resize(span.second);
        for (quint32 k = 0; k < span.second; ++k) {
            const qint32 id = qFromLittleEndian<qint32>(post + 4 * (span.first + k));
            // Lookups use these ids as positions in m_files without a check, so one out of range
            // fails the whole load.
            if (id < 0 || id >= entries)
                return false;
            ids[k] = id;
        }
        // putIds() needs strictly increasing ids; the file is not relied on for that.
        if (!std::is_sorted(ids.begin(), ids.end()))
            std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        if (ids.empty())
            continue;
        encoded.clear();
        const bool bitmap = putIds(encoded, ids.data(), ids.size());
        builder.add(gram, encoded.data(), encoded.size(), bitmap);
    }
    m_packed = builder.finish();

    m_files = std::move(files);
    m_pathIds = std::move(pathIds);
    // Everything loaded counts as packed, so no file starts out held apart.
    m_delta.assign(size_t(m_files.size()), {});
    m_inDelta.assign(size_t(m_files.size()), 0);

    // The metadata is optional: if it is missing or unreadable the load still succeeds, as the
    // lists don't depend on it.
    QFile metaIn(metadataFile(dir));
    if (metaIn.open(QIODevice::ReadOnly)) {
        const QJsonObject meta = QJsonDocument::fromJson(metaIn.readAll()).object();
        const QString commit = meta.value(QStringLiteral("commit")).toString();
        if (!commit.isEmpty())
            revision = commit;
    }
    return true;
}
