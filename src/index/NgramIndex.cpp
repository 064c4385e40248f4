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

// The distinct grams of a text, in the order first met: code repeats most of its grams, so
// they are set apart before any sorting.
class GramSet
{
public:
    // Room for a quarter of `grams` to start with: it grows when half full.
    explicit GramSet(qsizetype grams)
    {
        size_t room = 256;
        while (room < size_t(grams) / 4)
            room <<= 1;
        resize(room);
        m_distinct.reserve(room / 2);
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
                if (m_distinct.size() * 2 > m_slots.size())
                    resize(m_slots.size() * 2);
                return;
            }
        }
    }

    std::vector<quint32> &distinct() { return m_distinct; }

private:
    void resize(size_t room)
    {
        m_slots.assign(room, kEmpty);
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
    std::vector<quint32> m_slots;
    std::vector<quint32> m_distinct;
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
    GramSet set(2 * n - 5);
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i)
        ascii = units[i] < 0x80;
    if (ascii) {
        // Case folding changes only A-Z in ASCII text.
        std::vector<char16_t> folded(units, units + n);
        for (char16_t &c : folded) {
            if (c >= 'A' && c <= 'Z')
                c = char16_t(c + 32);
        }
        addGrams(set, folded.data(), n);
    } else {
        const QString f = text.toCaseFolded();
        addGrams(set, reinterpret_cast<const char16_t *>(f.utf16()), f.size());
    }
    std::vector<quint32> out = std::move(set.distinct());
    if (out.size() < 1024) {
        std::sort(out.begin(), out.end());
    } else {
        std::vector<quint32> scratch;
        radixSort(out, scratch);
    }
    return out;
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
    m_postings.clear();
    m_fileGrams.clear();
}

void NgramIndex::indexFileGrams()
{
    m_fileGrams.assign(size_t(m_files.size()), {});
    for (auto it = m_postings.cbegin(); it != m_postings.cend(); ++it) {
        for (int id : it.value()) {
            if (id >= 0 && id < m_files.size())
                m_fileGrams[size_t(id)].push_back(it.key());
        }
    }
    for (std::vector<quint32> &grams : m_fileGrams) {
        std::sort(grams.begin(), grams.end());
        grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    }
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
    for (quint32 g : grams) {
        QList<int> &list = m_postings[g];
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

void NgramIndex::addFiles(std::vector<NewFile> files, QThreadPool *pool)
{
    bool bulk = pool && m_files.isEmpty() && m_pathIds.isEmpty() && m_postings.isEmpty();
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
    // holds: the lists are made part by part (by the top bits of the gram) on the pool.
    m_files.reserve(qsizetype(files.size()));
    m_pathIds.reserve(qsizetype(files.size()));
    for (const NewFile &f : files) {
        m_pathIds.insert(f.path, int(m_files.size()));
        m_files.append({f.path, f.hash, false});
    }
    constexpr int kPartBits = 6;
    std::vector<QHash<quint32, QList<int>>> parts(size_t(1) << kPartBits);
    std::vector<int> order(parts.size());
    std::iota(order.begin(), order.end(), 0);
    QtConcurrent::blockingMap(pool, order, [&](int p) {
        const quint64 from = quint64(p) << (32 - kPartBits);
        const quint64 to = quint64(p + 1) << (32 - kPartBits);
        QHash<quint32, QList<int>> &lists = parts[size_t(p)];
        for (size_t id = 0; id < files.size(); ++id) {
            const std::vector<quint32> &grams = files[id].grams;
            auto it = std::lower_bound(grams.cbegin(), grams.cend(), from,
                                       [](quint32 g, quint64 v) { return g < v; });
            for (; it != grams.cend() && *it < to; ++it)
                lists[*it].append(int(id));
        }
    });
    qsizetype total = 0;
    for (const auto &part : parts)
        total += part.size();
    m_postings.reserve(total);
    for (auto &part : parts) {
        for (auto it = part.begin(); it != part.end(); ++it)
            m_postings.insert(it.key(), std::move(it.value()));
    }
    m_fileGrams.resize(files.size());
    for (size_t id = 0; id < files.size(); ++id)
        m_fileGrams[id] = std::move(files[id].grams);
    QtConcurrent::blockingMap(pool, order, [&](int p) { parts[size_t(p)] = {}; });
}

void NgramIndex::dropFileGrams(int id)
{
    if (id < 0 || size_t(id) >= m_fileGrams.size())
        return;
    std::vector<quint32> grams;
    grams.swap(m_fileGrams[size_t(id)]);
    for (quint32 g : grams) {
        const auto it = m_postings.find(g);
        if (it == m_postings.end())
            continue;
        it->removeAll(id);
        if (it->isEmpty())
            m_postings.erase(it);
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
        const auto it = m_postings.constFind(g);
        if (it != m_postings.constEnd()) {
            for (int id : *it) {
                if (id >= 0 && id < m_files.size() && !m_files.at(id).removed)
                    ids.insert(id);
            }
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

        std::vector<quint32> keys;
        keys.reserve(size_t(m_postings.size()));
        qint64 ids = 0;
        for (auto it = m_postings.cbegin(); it != m_postings.cend(); ++it) {
            keys.push_back(it.key());
            ids += it.value().size();
        }
        if (keys.size() < 1024) {
            std::sort(keys.begin(), keys.end());
        } else {
            std::vector<quint32> scratch;
            radixSort(keys, scratch);
        }
        idx << quint32(keys.size());
        // The records and ids go in as raw little-endian words: the bytes a stream of
        // quint32 and qint32 values gives, written without a call per value.
        QByteArray records(qsizetype(keys.size()) * kGramRecord, Qt::Uninitialized);
        postingsBytes.resize(qsizetype(ids) * 4);
        char *r = records.data();
        char *p = postingsBytes.data();
        quint32 offset = 0;
        for (quint32 g : std::as_const(keys)) {
            const QList<int> &list = *m_postings.constFind(g);
            qToLittleEndian(g, r);
            qToLittleEndian(offset, r + 4);
            qToLittleEndian(quint32(list.size()), r + 8);
            r += kGramRecord;
            offset += quint32(list.size());
            for (int id : list) {
                qToLittleEndian(qint32(id), p);
                p += 4;
            }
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
    if (!PrivateFolder::make(dir))
        return false;
    const QByteArray &indexBytes = saved.index;
    const QByteArray &postingsBytes = saved.postings;
    const QByteArray &metaBytes = saved.meta;
    QSaveFile indexOut(indexFile(dir));
    QSaveFile postingsOut(postingsFile(dir));
    QSaveFile metaOut(metadataFile(dir));
    if (!writeAll(indexOut, indexBytes) || !writeAll(postingsOut, postingsBytes)
        || !writeAll(metaOut, metaBytes))
        return false;
    // "index.bin" goes last and is out of the way meanwhile, so a torn save leaves no
    // "index.bin" beside files of another save.
    QFile::remove(indexFile(dir));
    if (!postingsOut.commit())
        return false;
    if (!metaOut.commit())
        return false;
    return indexOut.commit();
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

    QDataStream post(postingsBytes);
    setUpStream(post);
    QHash<quint32, QList<int>> postings;
    qint64 idsNeeded = 0;
    for (quint32 r = 0; r < gramCount; ++r) {
        quint32 gram = 0, offset = 0, count = 0;
        idx >> gram >> offset >> count;
        if (idx.status() != QDataStream::Ok)
            return false;
        idsNeeded += count;
        if (idsNeeded * 4 > postingsBytes.size())
            return false;
        QList<int> list;
        list.reserve(count);
        for (quint32 k = 0; k < count; ++k) {
            qint32 id = 0;
            post >> id;
            if (id < 0 || id >= entries)
                return false;
            list.append(id);
        }
        if (!list.isEmpty())
            postings.insert(gram, list);
        else
            postings.remove(gram);
    }
    if (idx.status() != QDataStream::Ok || post.status() != QDataStream::Ok
        || idsNeeded * 4 != postingsBytes.size())
        return false;

    m_files = std::move(files);
    m_pathIds = std::move(pathIds);
    m_postings = std::move(postings);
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
