/*
 * Ranks chunks of code against a word query with the BM25 formula, over an inverted index held in
 * memory. prepareChunk() counts a chunk's terms without shared state; addPreparedLocked() then
 * enters it under m_mutex as a Doc, a posting per term and interned names. New postings gather in
 * per-term tails until packLocked() merges them into one packed array. Postings name documents by
 * their place in m_docs, so a removed one keeps its place. After a batch of changes
 * finalizeAfterIncremental() must run, or a fresh index stays unready and searches find nothing.
 * rebuild() does all this from the workspace's files.
 */
#include "index/CodebaseIndex.h"

#include "index/SearchTokens.h"
#include "settings/PrefRuntime.h"
#include "workspace/FileTreeWalk.h"
#include "workspace/IFileBackend.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

constexpr int kSnippetLines = 12;
// Added at most once per document, when a query term is part of its path or symbol, however many
// of the terms are.
constexpr double kNameBoost = 0.35;
constexpr int kProgressEvery = 200;
constexpr int kMaxDirs = 4000;

} // namespace

CodebaseIndex::CodebaseIndex(WorkspaceService *workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_terms(std::make_unique<TermDict>())
{
}

void CodebaseIndex::setWorkspace(WorkspaceService *workspace)
{
    m_workspace = workspace;
    m_ready = false;
}

const QStringList &CodebaseIndex::indexableSuffixes()
{
    static const QStringList suffixes = {
        QStringLiteral(".cpp"), QStringLiteral(".h"), QStringLiteral(".hpp"), QStringLiteral(".c"),
        QStringLiteral(".cc"), QStringLiteral(".cxx"), QStringLiteral(".mm"), QStringLiteral(".m"),
        QStringLiteral(".py"), QStringLiteral(".js"), QStringLiteral(".ts"), QStringLiteral(".tsx"),
        QStringLiteral(".jsx"), QStringLiteral(".java"), QStringLiteral(".kt"), QStringLiteral(".go"),
        QStringLiteral(".rs"), QStringLiteral(".rb"), QStringLiteral(".php"), QStringLiteral(".cs"),
        QStringLiteral(".swift"), QStringLiteral(".md"), QStringLiteral(".mdc"), QStringLiteral(".json"),
        QStringLiteral(".yml"), QStringLiteral(".yaml"), QStringLiteral(".toml"), QStringLiteral(".cmake"),
        QStringLiteral(".txt"), QStringLiteral(".qml"), QStringLiteral(".proto"), QStringLiteral(".sh"),
        QStringLiteral(".ps1"), QStringLiteral(".sql"), QStringLiteral(".css"), QStringLiteral(".scss"),
        QStringLiteral(".html"), QStringLiteral(".vue"),
    };
    return suffixes;
}

bool CodebaseIndex::isIndexableFile(const QString &relativePath)
{
    QString path = relativePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString &suffix : indexableSuffixes()) {
        if (path.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Gives each distinct token of a text once, in the order first met. rankLocked() splits queries
// with it, so its tokens must be the ones TermCounter enters for the same words, or lookups would
// miss.
QStringList CodebaseIndex::tokenize(const QString &text)
{
    // A line holds a few tokens, where a scan for duplicates beats hashing; long texts
    // collect everything and drop duplicates once.
    QStringList out;
    bool many = false;
    const auto add = [&out, &many](QString token) {
        if (!many && out.contains(token))
            return;
        out.append(std::move(token));
        many = many || out.size() > 32;
    };
    SearchTokens::forEachIdentifier(text, [&add](QStringView identifier) {
        for (QString &token : SearchTokens::splitIdentifier(identifier.toString()))
            add(std::move(token));
    });
    SearchTokens::forEachArabicRun(text, [&add](QStringView run) { add(run.toString()); });
    if (many)
        out.removeDuplicates();
    return out;
}

namespace {

// The number of leading units an Entry keeps in `head`: 8 units of 2 bytes fill its two 64-bit
// words, and same() reads the buffer only past them.
constexpr qsizetype kHeadUnits = 8;

// Four units at a time; both ends of the result are mixed (parts take the top bits, tables
// the bottom ones).
quint64 termHash(QStringView term)
{
    const auto mix = [](quint64 h, quint64 w) {
        h = (h ^ w) * 0xff51afd7ed558ccdULL;
        return h ^ (h >> 32);
    };
    const char16_t *u = term.utf16();
    const qsizetype n = term.size();
    quint64 h = 0x9e3779b97f4a7c15ULL ^ quint64(n);
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 w;
        std::memcpy(&w, u + i, sizeof w);
        h = mix(h, w);
    }
    // The last 0 to 3 units: a term of six has one full load, then its fifth unit at bits 0-15 and
    // its sixth at bits 16-31.
    quint64 w = 0;
    for (int k = 0; i < n; ++i, ++k)
        w |= quint64(u[i]) << (16 * k);
    h = mix(h, w);
    h ^= h >> 29;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 32);
}

// Terms to a value each, looked up by view; the keys' units are kept one after another in
// one buffer, so a term costs no string of its own. Entries stay in the order first added.
template <typename Value>
class TermTable
{
public:
    struct Entry
    {
        quint64 hash = 0;
        // The first units of the key, zero after its end, so most lookups compare it without
        // reading the key.
        quint64 head[2] = {};
        quint32 at = 0; // the key's first unit in the buffer
        quint32 size = 0;
        Value value{};
    };

    // The place of `term` (whose termHash is `hash`), added when new.
    int findOrAdd(QStringView term, quint64 hash, bool *added)
    {
        // Keeps the slots at least twice the entries, so a probe meets an empty one and ends. Done
        // before the search, since growing reassigns the slots: with 64 of them the 33rd term
        // doubles the table.
        if (m_slots.size() < 2 * (m_entries.size() + 1))
            grow();
        quint64 head[2];
        headOf(term, head);
        const size_t mask = m_slots.size() - 1;
        size_t i = size_t(hash) & mask;
        for (; m_slots[i] >= 0; i = (i + 1) & mask) {
            if (same(m_entries[size_t(m_slots[i])], term, hash, head)) {
                *added = false;
                return m_slots[i];
            }
        }
        m_slots[i] = int(m_entries.size());
        *added = true;
        // May move the entries, so references into entries() hold only until the next new term.
        Entry &e = m_entries.emplace_back();
        e.hash = hash;
        e.head[0] = head[0];
        e.head[1] = head[1];
        e.at = quint32(m_units.size());
        e.size = quint32(term.size());
        m_units.insert(m_units.end(), term.utf16(), term.utf16() + term.size());
        return m_slots[i];
    }

    // The place of `term`, or -1.
    int find(QStringView term, quint64 hash) const
    {
        if (m_slots.empty())
            return -1;
        quint64 head[2];
        headOf(term, head);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = size_t(hash) & mask; m_slots[i] >= 0; i = (i + 1) & mask) {
            if (same(m_entries[size_t(m_slots[i])], term, hash, head))
                return m_slots[i];
        }
        return -1;
    }

    QStringView keyOf(const Entry &e) const
    {
        return QStringView(m_units.data() + e.at, qsizetype(e.size));
    }
    std::vector<Entry> &entries() { return m_entries; }
    const std::vector<Entry> &entries() const { return m_entries; }

    // Room for about `count` terms of `units` units in all, taken while the table is empty.
    void reserve(size_t count, size_t units)
    {
        if (!m_entries.empty())
            return;
        m_entries.reserve(count);
        m_units.reserve(units);
        // A power of two, because probes wrap with a mask. A chunk of 4000 units asks for 266
        // terms, and the doubling stops at 1024, the first size not below 534.
        size_t room = 64;
        while (room < 2 * (count + 1))
            room *= 2;
        m_slots.assign(room, -1);
    }

private:
    static void headOf(QStringView term, quint64 *head)
    {
        char16_t units[kHeadUnits] = {};
        for (qsizetype k = 0; k < term.size() && k < kHeadUnits; ++k)
            units[k] = term.utf16()[k];
        std::memcpy(head, units, sizeof units);
    }

    // The cheap comparisons come first. With 8 units or fewer the head is the whole key, and the
    // size check tells a short key from one that really ends in zero units.
    bool same(const Entry &e, QStringView term, quint64 hash, const quint64 *head) const
    {
        const qsizetype n = term.size();
        return e.hash == hash && qsizetype(e.size) == n && e.head[0] == head[0]
            && e.head[1] == head[1]
            && (n <= kHeadUnits
                || std::memcmp(m_units.data() + e.at + kHeadUnits, term.utf16() + kHeadUnits,
                               size_t(n - kHeadUnits) * 2)
                    == 0);
    }

    void grow()
    {
        m_slots.assign(std::max<size_t>(64, m_slots.size() * 2), -1);
        const size_t mask = m_slots.size() - 1;
        for (size_t e = 0; e < m_entries.size(); ++e) {
            size_t i = size_t(m_entries[e].hash) & mask;
            while (m_slots[i] >= 0)
                i = (i + 1) & mask;
            m_slots[i] = int(e);
        }
    }

    std::vector<Entry> m_entries;
    std::vector<int> m_slots;
    std::vector<char16_t> m_units;
};

// A term met by a counter: the document it was last counted for, the unit it was last
// counted in there, and its count in that document.
struct RunTerm
{
    // -1 matches no document, as countChunk() numbers them from 1; that makes add() set up a new
    // entry's count.
    int doc = -1;
    int unit = 0;
    int count = 0;
};

} // namespace

// The terms of one document as tokenize() gives them unit by unit (a line, the symbol), each
// distinct term of a unit counted once with the unit's weight. The terms go into a table the
// counter shares with the documents counted before (those of a run), where each keeps its
// count in the document being counted; the document's own terms are listed in the order
// first met, which is the order they would enter its term table one by one. Tokens are
// looked up as views, so a repeated term costs no string.
class CodebaseIndex::TermCounter
{
public:
    using Table = TermTable<RunTerm>;

    // A table belongs to one counter: a second one would number its documents from 1 again and
    // could take counts left by the first for its own.
    explicit TermCounter(Table *table)
        : m_table(table)
    {
    }

    // The terms of a chunk's lines and, with the bonus, its symbol (counting two more).
    void countChunk(QStringView text, QStringView symbol, bool symbolBonus)
    {
        // Going to a new number makes the counts in the table stale at once, with nothing to
        // clear; add() resets an entry when the document first meets its term.
        ++m_doc;
        m_docTerms.clear();
        m_length = 0;
        // ASCII text holds no Arabic run: its identifiers are all a line gives, so the lines
        // are scanned in one pass, a new unit at each line feed.
        char16_t seen = 0;
        // OR-ing the units together leaves a value below 0x80 only when each unit is below it.
        for (QChar c : text)
            seen |= c.unicode();
        if (seen < 0x80) {
            ++m_unit;
            // The document before may have left the weight at 2 from its symbol.
            m_weight = 1;
            const char16_t *u = text.utf16();
            const qsizetype n = text.size();
            for (qsizetype i = 0; i < n;) {
                if (u[i] == '\n') {
                    ++m_unit;
                    ++i;
                    continue;
                }
                if (!SearchTokens::isIdentifierStart(u[i])) {
                    ++i;
                    continue;
                }
                qsizetype j = i + 1;
                while (j < n && SearchTokens::isIdentifierPart(u[j]))
                    ++j;
                // Identifiers of one character are not counted. This scan and
                // SearchTokens::forEachIdentifier() must agree, or a chunk's terms would change
                // with one non-ASCII character in it.
                if (j - i >= 2)
                    addIdentifier(text.sliced(i, j - i));
                i = j;
            }
            if (symbolBonus && !symbol.isEmpty())
                addUnit(symbol, 2);
            return;
        }
        for (qsizetype from = 0;;) {
            const qsizetype end = text.indexOf(QLatin1Char('\n'), from);
            addUnit(text.sliced(from, (end < 0 ? text.size() : end) - from), 1);
            if (end < 0)
                break;
            from = end + 1;
        }
        // The declared name weighs more than a mention in the body.
        if (symbolBonus && !symbol.isEmpty())
            addUnit(symbol, 2);
    }

    // The terms of the document last counted, in the order first met, and their count.
    const std::vector<int> &docTerms() const { return m_docTerms; }
    int countOf(int term) const { return m_table->entries()[size_t(term)].value.count; }
    QStringView keyOf(int term) const { return m_table->keyOf(m_table->entries()[size_t(term)]); }
    int length() const { return m_length; }

private:
    // The unit number goes up with each call and is not set back between documents, so a unit from
    // an earlier document cannot match.
    void addUnit(QStringView text, int weight)
    {
        ++m_unit;
        m_weight = weight;
        SearchTokens::forEachIdentifier(text, [this](QStringView id) { addIdentifier(id); });
        SearchTokens::forEachArabicRun(text, [this](QStringView run) { add(run); });
    }

    // A part given twice in one identifier counts once anyway: add() counts a term once
    // per unit.
    void addIdentifier(QStringView id)
    {
        SearchTokens::forEachIdentifierPart(id, m_lower, [this](QStringView part) { add(part); });
    }

    // Counts a term once per unit: one that stands twice on one line and once on another gets 2,
    // and 4 when the symbol holds it too and the bonus is on.
    void add(QStringView term)
    {
        bool added = false;
        const int t = m_table->findOrAdd(term, termHash(term), &added);
        RunTerm &r = m_table->entries()[size_t(t)].value;
        if (r.doc != m_doc) {
            r.doc = m_doc;
            r.unit = 0;
            r.count = 0;
            m_docTerms.push_back(t);
        }
        if (r.unit == m_unit)
            return;
        r.unit = m_unit;
        r.count += m_weight;
        ++m_length;
    }

    Table *m_table = nullptr;
    std::vector<int> m_docTerms;
    std::vector<char16_t> m_lower;
    int m_doc = 0;
    int m_unit = 0;
    int m_weight = 1;
    int m_length = 0;
};

// Every term of the index, by id: its UTF-8 bytes one after another, found through a table of
// ids by hash.
class CodebaseIndex::TermDict
{
public:
    // Slots hold id + 1, leaving 0 for empty. m_at holds one offset more than there are terms, so
    // the bytes of a term run from m_at[id] to m_at[id + 1].
    TermDict() { m_table.assign(64, 0); m_at.push_back(0); }

    // `hash` must be termHash() of the same term: grow() places the ids by that function, as
    // hashes are not stored. The table is at most half full, so the loop ends at an empty slot.
    int find(QStringView term, quint64 hash) const
    {
        QByteArray scratch;
        const QByteArrayView key = keyOf(term, &scratch);
        const size_t mask = m_table.size() - 1;
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            const quint32 slot = m_table[i];
            if (slot == 0)
                return -1;
            if (bytesOf(int(slot - 1)) == key)
                return int(slot - 1);
        }
    }
    // The id of `term`, added when new; `*added` says which.
    int add(QStringView term, quint64 hash, bool *added)
    {
        if (m_table.size() < 2 * size_t(size() + 1))
            grow();
        QByteArray scratch;
        const QByteArrayView key = keyOf(term, &scratch);
        const size_t mask = m_table.size() - 1;
        size_t i = size_t(hash) & mask;
        for (; m_table[i] != 0; i = (i + 1) & mask) {
            if (bytesOf(int(m_table[i] - 1)) == key) {
                *added = false;
                return int(m_table[i] - 1);
            }
        }
        const int id = size();
        m_bytes.insert(m_bytes.end(), key.data(), key.data() + key.size());
        m_at.push_back(quint32(m_bytes.size()));
        m_table[i] = quint32(id + 1);
        *added = true;
        return id;
    }
    int size() const { return int(m_at.size()) - 1; }
    void squeeze()
    {
        m_bytes.shrink_to_fit();
        m_at.shrink_to_fit();
    }
    qint64 bytes() const
    {
        return qint64(m_bytes.capacity() + m_at.capacity() * 4 + m_table.capacity() * 4);
    }

private:
    // A term's key: its units narrowed when it is ASCII (most are), else its UTF-8.
    static QByteArrayView keyOf(QStringView term, QByteArray *scratch)
    {
        // ASCII units and their UTF-8 bytes have the same values, so both branches give one kind
        // of key. The returned view points into `scratch`, which must outlive it.
        scratch->resize(term.size());
        char *out = scratch->data();
        for (qsizetype i = 0; i < term.size(); ++i) {
            const char16_t c = term.utf16()[i];
            if (c >= 0x80) {
                *scratch = term.toUtf8();
                return *scratch;
            }
            out[i] = char(c);
        }
        return *scratch;
    }
    QByteArrayView bytesOf(int id) const
    {
        return QByteArrayView(m_bytes.data() + m_at[size_t(id)],
                              qsizetype(m_at[size_t(id) + 1] - m_at[size_t(id)]));
    }
    void grow()
    {
        std::vector<quint32> table(m_table.size() * 2, 0);
        const size_t mask = table.size() - 1;
        for (int id = 0; id < size(); ++id) {
            // Decoded back to UTF-16 because termHash() works on those units.
            const QString key = QString::fromUtf8(bytesOf(id));
            size_t i = size_t(termHash(key)) & mask;
            while (table[i] != 0)
                i = (i + 1) & mask;
            table[i] = quint32(id + 1);
        }
        m_table.swap(table);
    }

    std::vector<char> m_bytes;
    std::vector<quint32> m_at;
    std::vector<quint32> m_table;
};

namespace {

// Tails up to this many bytes (1 MiB) do not by their size cause packing.
constexpr qsizetype kSmallTable = 1 << 20;

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 is written as 0xAC
// 0x02.
void putVarint(std::vector<uint8_t> &out, quint64 v)
{
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// Leaves `p` just past the number. It has no end to check against, so `p` must stand at the first
// byte of a number putVarint() wrote in full.
inline quint64 takeVarint(const uint8_t *&p)
{
    quint64 v = *p & 0x7f;
    int shift = 7;
    while (*p++ & 0x80) {
        v |= quint64(*p & 0x7f) << shift;
        shift += 7;
    }
    return v;
}

// One posting after the document `previous` (-1 before the first).
void putPosting(std::vector<uint8_t> &out, int previous, int doc, int tf)
{
    // `doc` must be greater than `previous`. The lowest bit says whether a count follows, so a
    // count of 1 takes no byte of its own: after document 4, document 7 has gap 2 and is written
    // as 4 for one occurrence, or as 5 and then 3 for three.
    const quint64 gap = quint64(doc - previous - 1);
    putVarint(out, (gap << 1) | (tf == 1 ? 0 : 1));
    if (tf != 1)
        putVarint(out, quint64(tf));
}

// The reverse of putPosting(): from document 4, a head of 5 is gap 2 with a count to follow, so
// the next document is 4 + 2 + 1 = 7.
template <typename Visit>
void forEachEncoded(const uint8_t *p, const uint8_t *end, Visit &&visit)
{
    int doc = -1;
    while (p < end) {
        const quint64 head = takeVarint(p);
        doc += int(head >> 1) + 1;
        const int tf = (head & 1) ? int(takeVarint(p)) : 1;
        visit(doc, tf);
    }
}

} // namespace

// Visits a term's documents in rising order: the packed part, then the tail, whose documents were
// added after the last packing. Removed documents are visited too until they are packed away, so
// callers have to test for them.
template <typename Visit>
void CodebaseIndex::forEachPosting(int term, Visit &&visit) const
{
    // A term first seen since the last packing has no packed range, and before the first packing
    // there are none at all.
    if (size_t(term) + 1 < m_packedStarts.size())
        forEachEncoded(m_packed.data() + m_packedStarts[size_t(term)],
                       m_packed.data() + m_packedStarts[size_t(term) + 1], visit);
    const auto tail = m_tails.constFind(term);
    if (tail != m_tails.cend())
        forEachEncoded(tail->bytes.data(), tail->bytes.data() + tail->bytes.size(), visit);
}

// Counts a chunk's terms: each distinct term of a line once, and with the bonus each of the
// symbol's twice more, listed in the order first met.
CodebaseIndex::PreparedDoc CodebaseIndex::prepareChunk(int chunkId, const CodeChunk &chunk,
                                                       bool symbolBonus)
{
    // Works on the chunk and a table of its own, so callers can run it without m_mutex. The terms
    // are copied out as offsets into one buffer of UTF-16 units, because the table goes away on
    // return.
    PreparedDoc doc;
    doc.chunkId = chunkId;
    doc.path = chunk.path;
    doc.symbol = chunk.symbol;
    doc.kind = chunk.kind;
    doc.text = chunk.text;
    doc.startLine = chunk.start;
    doc.endLine = chunk.end;
    TermCounter::Table table;
    table.reserve(size_t(chunk.text.size() / 16 + 16), size_t(chunk.text.size() / 2 + 64));
    TermCounter counter(&table);
    counter.countChunk(chunk.text, chunk.symbol, symbolBonus);
    doc.length = counter.length();
    doc.terms.reserve(counter.docTerms().size());
    for (int t : counter.docTerms()) {
        const QStringView key = counter.keyOf(t);
        doc.terms.push_back({quint32(doc.units.size()), quint32(key.size()), counter.countOf(t)});
        doc.units.insert(doc.units.end(), key.utf16(), key.utf16() + key.size());
    }
    return doc;
}

QHash<QString, int> CodebaseIndex::termFrequencies(const CodeChunk &chunk, bool symbolBonus,
                                                   int *length)
{
    const PreparedDoc doc = prepareChunk(-1, chunk, symbolBonus);
    QHash<QString, int> out;
    for (const PreparedDoc::Term &t : doc.terms)
        out.insert(QString(reinterpret_cast<const QChar *>(doc.units.data() + t.at),
                           qsizetype(t.size)),
                   t.tf);
    if (length)
        *length = doc.length;
    return out;
}

// Defined here, where TermDict is complete, as destroying m_terms needs that.
CodebaseIndex::~CodebaseIndex() = default;

// Also decides what later additions store: with a source set, addPreparedLocked() keeps no text
// for chunks that have an id, and search() asks the source for it. Chunks added before keep the
// texts they have.
void CodebaseIndex::setTextSource(TextSource source)
{
    QMutexLocker lock(&m_mutex);
    m_textSource = std::move(source);
}

int CodebaseIndex::documentCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_liveDocs;
}

// Counts capacities, not sizes, so it shows memory held rather than used. The path tables are not
// part of the sum.
qint64 CodebaseIndex::storeBytes() const
{
    QMutexLocker lock(&m_mutex);
    qint64 bytes = qint64(m_docs.bytes()) + m_terms->bytes() + m_chunkToDoc.bytes()
        + qint64(m_packed.capacity() + m_packedStarts.capacity() * 8) + m_strings.bytes()
        + m_ownText.capacity();
    for (const Tail &tail : m_tails)
        bytes += qint64(tail.bytes.capacity()) + 32;
    return bytes;
}

QString CodebaseIndex::storeReport() const
{
    QMutexLocker lock(&m_mutex);
    const auto mb = [](qint64 bytes) { return QString::number(double(bytes) / 1e6, 'f', 1); };
    qint64 tails = 0;
    for (const Tail &tail : m_tails)
        tails += qint64(tail.bytes.capacity()) + 32;
    return QStringLiteral("%1 MB (%2 documents %3 MB, %4 terms %5 MB, postings %6 MB packed, "
                          "%7 MB added, names %8 MB, own texts %9 MB)")
        .arg(mb(qint64(m_docs.bytes()) + m_terms->bytes() + qint64(m_packed.capacity())
                + qint64(m_packedStarts.capacity() * 8) + tails + m_strings.bytes()
                + m_ownText.capacity()))
        .arg(m_docs.size())
        .arg(mb(qint64(m_docs.bytes())))
        .arg(m_terms->size())
        .arg(mb(m_terms->bytes()), mb(qint64(m_packed.capacity() + m_packedStarts.capacity() * 8)),
             mb(tails), mb(m_strings.bytes()), mb(m_ownText.capacity()));
}

// The caller holds m_mutex. Everything goes at once, because documents, terms, paths and names
// refer to each other by number. The large vectors are replaced by empty ones, since clear() would
// keep their memory. The text source stays set.
void CodebaseIndex::resetLocked()
{
    m_docs.clear();
    m_liveDocs = 0;
    m_removedDocs = 0;
    m_terms = std::make_unique<TermDict>();
    m_packed = std::vector<uint8_t>();
    m_packedStarts = std::vector<quint64>();
    m_tails.clear();
    m_tailBytes = 0;
    m_chunkToDoc.clear();
    m_pathSlots.clear();
    m_slotPaths.clear();
    m_slotPathsLower.clear();
    m_strings.clear();
    m_kinds.clear();
    m_ownText = QByteArray();
    m_ownTextOf.clear();
    m_scoreScratch = std::vector<double>();
    m_touchedScratch = std::vector<char>();
    m_ready = false;
    m_avgDocLength = 1.0;
}

void CodebaseIndex::clearDocs()
{
    QMutexLocker lock(&m_mutex);
    resetLocked();
}

// Enters one counted chunk; the caller holds m_mutex. A chunk with a known id is replaced: the old
// document is dropped and the new one joins at the end. The drop comes before the length test, so
// a chunk that now has no terms leaves the index.
void CodebaseIndex::addPreparedLocked(PreparedDoc &prepared)
{
    if (prepared.chunkId >= 0) {
        const int existing = m_chunkToDoc.value(prepared.chunkId);
        if (existing >= 0)
            dropDocAt(existing);
    }
    if (prepared.length <= 0)
        return;
    // The place the document takes at the push_back() below. The postings are written with it
    // first, so nothing else may be added to m_docs in between.
    const int index = int(m_docs.size());
    for (const PreparedDoc::Term &t : prepared.terms) {
        const QStringView key(reinterpret_cast<const QChar *>(prepared.units.data() + t.at),
                              qsizetype(t.size));
        bool added = false;
        const int term = m_terms->add(key, termHash(key), &added);
        // Documents only ever join at the end: each list stays in document order.
        Tail &tail = m_tails[term];
        const qsizetype before = qsizetype(tail.bytes.size());
        // Packed and added parts each count their gaps from their own start.
        putPosting(tail.bytes, tail.lastDoc, index, t.tf);
        tail.lastDoc = index;
        m_tailBytes += qsizetype(tail.bytes.size()) - before;
    }
    Doc doc;
    doc.chunkId = prepared.chunkId;
    doc.length = prepared.length;
    doc.startLine = prepared.startLine;
    doc.endLine = prepared.endLine;
    doc.symbol = m_strings.intern(prepared.symbol);
    doc.kind = quint16(m_kinds.intern(prepared.kind));
    // Each distinct path gets one slot, so rankLocked() can test prefixes and names once per path
    // and not once per chunk.
    const auto slot = m_pathSlots.constFind(prepared.path);
    if (slot != m_pathSlots.cend()) {
        doc.pathSlot = slot.value();
    } else {
        doc.pathSlot = int(m_slotPaths.size());
        m_pathSlots.insert(prepared.path, doc.pathSlot);
        m_slotPaths.append(prepared.path);
        m_slotPathsLower.append(prepared.path.toLower());
    }
    if (prepared.chunkId >= 0)
        m_chunkToDoc.insert(prepared.chunkId, index);
    // Without an id or a source the text could not be fetched later, so a UTF-8 copy is kept,
    // found by the document's place.
    if (prepared.chunkId < 0 || !m_textSource) {
        const QByteArray text = prepared.text.toUtf8();
        m_ownTextOf.insert(index, {m_ownText.size(), text.size()});
        m_ownText.append(text);
    }
    ++m_liveDocs;
    m_docs.push_back(doc);
}

// Marks the document removed but leaves it in m_docs, as postings refer to documents by place. A
// second drop of the same one does nothing, which keeps the two counters right.
void CodebaseIndex::dropDocAt(int index)
{
    if (index < 0 || size_t(index) >= m_docs.size() || m_docs[size_t(index)].removed)
        return;
    Doc &doc = m_docs[size_t(index)];
    // Its postings stay until the next packing; reads skip a removed document.
    if (doc.chunkId >= 0)
        m_chunkToDoc.remove(doc.chunkId);
    doc.removed = true;
    doc.length = 0;
    m_ownTextOf.remove(index);
    --m_liveDocs;
    ++m_removedDocs;
}

// Runs under m_mutex after changes and also decides m_ready. With no live document searches are
// off and the average goes back to 1.0, so there is no division by zero.
void CodebaseIndex::recomputeAvgDl()
{
    qint64 sum = 0;
    int live = 0;
    for (size_t i = 0; i < m_docs.size(); ++i) {
        const Doc &d = m_docs[i];
        if (d.removed)
            continue;
        sum += d.length;
        ++live;
    }
    if (live == 0) {
        m_ready = false;
        m_avgDocLength = 1.0;
        return;
    }
    m_avgDocLength = double(sum / live);
    m_ready = true;
}

std::atomic<bool> CodebaseIndex::packAlways{false};

// Rewrites all postings as one array without the removed documents, once enough has gathered or
// when asked to; the caller holds m_mutex.
void CodebaseIndex::packLocked()
{
    // Worth it once the unpacked postings or the removed documents' ones weigh.
    const qint64 packed = qint64(m_packed.size());
    // With 40 MB packed the tails must pass 5 MB; with 4 MB packed the floor of 1 MiB applies.
    const bool tails = m_tailBytes > std::max<qint64>(kSmallTable, packed / 8);
    // Counts removals since the last packing: of 10,000 documents, at least 2,501 must be gone.
    const bool removed = m_removedDocs > 1024 && qint64(m_removedDocs) * 4 > qint64(m_docs.size());
    if (!tails && !removed && !((packAlways.load() || m_packNext) && (m_tailBytes > 0 || m_removedDocs > 0)))
        return;
    // Cleared only when packing goes ahead, so a request made with nothing to pack stays for
    // later.
    m_packNext = false;
    const int terms = m_terms->size();
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(packed + m_tailBytes));
    std::vector<quint64> starts;
    starts.reserve(size_t(terms) + 1);
    // Reads the old array and the tails while filling the new array, so the swap has to wait until
    // after the loop. Each term gets a start, even with no posting left, because starts are looked
    // up by term id.
    for (int t = 0; t < terms; ++t) {
        starts.push_back(bytes.size());
        int previous = -1;
        forEachPosting(t, [&](int doc, int tf) {
            if (m_docs[size_t(doc)].removed)
                return;
            // The gap is taken from the last document kept: for 2, 5 and 9 with 5 removed, the
            // gaps are 2 and 6.
            putPosting(bytes, previous, doc, tf);
            previous = doc;
        });
    }
    starts.push_back(bytes.size());
    bytes.shrink_to_fit();
    m_packed.swap(bytes);
    m_packedStarts.swap(starts);
    m_tails.clear();
    m_tailBytes = 0;
    m_removedDocs = 0;
    m_terms->squeeze();
    m_strings.squeeze();
    m_chunkToDoc.squeeze();
    // A removed document keeps its place but none of its postings.
}

// Counting is done before the lock is taken, so searches wait only for the entry itself. The chunk
// enters the average length at the next finalizeAfterIncremental().
void CodebaseIndex::upsertChunk(int chunkId, const CodeChunk &chunk)
{
    PreparedDoc doc = prepareChunk(chunkId, chunk);
    QMutexLocker lock(&m_mutex);
    addPreparedLocked(doc);
}

void CodebaseIndex::upsertPrepared(std::vector<PreparedDoc> docs)
{
    QMutexLocker lock(&m_mutex);
    for (PreparedDoc &doc : docs)
        addPreparedLocked(doc);
}

void CodebaseIndex::removeChunk(int chunkId)
{
    QMutexLocker lock(&m_mutex);
    const int existing = m_chunkToDoc.value(chunkId);
    if (existing >= 0)
        dropDocAt(existing);
}

// To be called after a batch of upserts and removals. Until then scores use the old average, and
// an index that was empty stays unready.
void CodebaseIndex::finalizeAfterIncremental()
{
    QMutexLocker lock(&m_mutex);
    packLocked();
    recomputeAvgDl();
}

void CodebaseIndex::packWhenNextFinalized()
{
    QMutexLocker lock(&m_mutex);
    m_packNext = true;
}

// The caller holds m_mutex. A file with a zero byte is taken as binary and left out. The documents
// get id -1, so they keep their own text, and a later call for the same path adds to them instead
// of replacing them.
void CodebaseIndex::indexFile(const QString &path, const QByteArray &bytes)
{
    if (bytes.contains('\0'))
        return;
    const QList<CodeChunk> chunks = CodeChunker::chunkFile(path, QString::fromUtf8(bytes));
    for (const CodeChunk &chunk : chunks) {
        PreparedDoc doc = prepareChunk(-1, chunk, false);
        if (doc.length > 0)
            addPreparedLocked(doc);
    }
}

// Empties the index and fills it again from the files of the workspace's roots. The lock is held
// throughout, so searches wait until it ends, and a slot connected directly to the signals runs
// inside it. When the workspace is closed or indexing is switched off, the index is left empty.
void CodebaseIndex::rebuild(int maxFiles, int maxBytes)
{
    QMutexLocker lock(&m_mutex);
    resetLocked();

    WorkspaceService *workspace = m_workspace;
    if (!workspace || !workspace->isOpen() || !PrefRuntime::indexingEnabled()
        || !PrefRuntime::grepIndexEnabled()
        || PrefRuntime::repoBlockedByTeamPatterns(workspace->root()))
        return;
    // Held for the walk: the workspace may swap its backend meanwhile.
    const std::shared_ptr<IFileBackend> backendRef = workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return;

    const QString primary = workspace->root();
    const QStringList roots = workspace->allRoots();
    // Counts over all roots, so maxFiles bounds the whole rebuild, not each root.
    int filesSeen = 0;
    for (int r = 0; r < roots.size(); ++r) {
        if (r > 0 && filesSeen >= maxFiles)
            break;
        const QString &root = roots.at(r);
        // Keeps paths of further roots apart from the first one's: `src/a.cpp` under a second root
        // `/work/lib` becomes `@extra/lib/src/a.cpp`.
        const QString prefix = (r == 0 || root == primary)
            ? QString()
            : QStringLiteral("@extra/%1/").arg(QFileInfo(QDir::cleanPath(root)).fileName());

        IgnoreMatcher matcher = PrefRuntime::loadWorkspaceIgnore(workspace);
        FileTreeWalk::Options options;
        options.maxFiles = maxFiles;
        options.maxDirs = kMaxDirs;
        options.includeHidden = true;
        const QList<FileTreeWalk::Entry> entries =
            FileTreeWalk::walk(backend, root, &matcher, options);

        bool stop = false;
        for (const FileTreeWalk::Entry &entry : entries) {
            const QString docPath = prefix + entry.relativePath;
            if (entry.isDir || !entry.isFile || !isIndexableFile(docPath) || entry.size > maxBytes)
                continue;
            // Asks for one byte more than allowed, so a file that grew past the limit since the
            // walk shows up as too large and is not indexed cut off.
            const FileIoResult read = backend->read(entry.absolutePath, 0, qint64(maxBytes) + 1);
            if (!read.ok || read.data.isEmpty() || read.data.size() > maxBytes)
                continue;
            indexFile(docPath, read.data);
            ++filesSeen;
            if (filesSeen % kProgressEvery == 0)
                emit indexProgress(filesSeen, maxFiles);
            if (filesSeen >= maxFiles) {
                stop = true;
                break;
            }
        }
        if (stop)
            break;
    }

    // A small index would otherwise stay in its tails, below the usual thresholds.
    m_packNext = true;
    packLocked();
    recomputeAvgDl();
    emit indexReady(m_liveDocs);
}

// Scores the documents that hold a query term by BM25, adds the name boost and returns up to
// `limit` of them, best first. The caller holds m_mutex: the method is const, yet it writes the
// scratch arrays, whose memory is reused from call to call.
std::vector<CodebaseIndex::Ranked> CodebaseIndex::rankLocked(const QString &query, int limit,
                                                             const QList<QString> &pathPrefixes) const
{
    std::vector<Ranked> ranked;
    if (!m_ready || query.trimmed().isEmpty())
        return ranked;
    const QStringList terms = tokenize(query);
    if (terms.isEmpty())
        return ranked;

    const double n = m_liveDocs;
    const size_t docCount = m_docs.size();
    // A dense score per document and the documents touched, in the order first touched.
    m_scoreScratch.assign(docCount, 0.0);
    m_touchedScratch.assign(docCount, 0);
    std::vector<int> touched;
    // Per path slot: -1 not asked yet, else whether it passes the prefixes.
    std::vector<signed char> slotPasses(size_t(m_slotPaths.size()), -1);
    const auto passes = [&](int slot) {
        if (pathPrefixes.isEmpty())
            return true;
        signed char &memo = slotPasses[size_t(slot)];
        if (memo < 0) {
            memo = 0;
            const QString &path = m_slotPaths.at(slot);
            for (const QString &prefix : pathPrefixes) {
                if (path.startsWith(prefix, Qt::CaseSensitive)) {
                    memo = 1;
                    break;
                }
            }
        }
        return memo == 1;
    };
    for (const QString &term : terms) {
        const int id = m_terms->find(term, termHash(term));
        if (id < 0)
            continue;
        // The list's length counts its live documents alone.
        qint64 df = 0;
        // Counted in a pass of its own, since idf must be known before the first score. Documents
        // outside the prefixes count too, so a filter does not change the scores of those that
        // pass.
        forEachPosting(id, [&](int d, int) { df += m_docs[size_t(d)].removed ? 0 : 1; });
        if (df == 0)
            continue;
        // Rare terms weigh more: of 100 documents, a term in one gets ln(99.5 / 1.5 + 1), about
        // 4.21, and a term in all 100 about 0.005. The + 1 keeps the value above zero.
        const double idf = std::log((n - double(df) + 0.5) / (double(df) + 0.5) + 1.0);
        forEachPosting(id, [&](int d, int tfCount) {
            const Doc &doc = m_docs[size_t(d)];
            if (doc.removed || !passes(doc.pathSlot))
                return;
            const double tf = tfCount;
            // At average length this is 1.2 + tf: one occurrence gives 1 x idf and three give 6.6
            // / 4.2, about 1.57, with 2.2 as the ceiling. At twice the average length, one
            // occurrence gives 2.2 / 3.1, about 0.71.
            const double norm = (doc.length / m_avgDocLength * 0.75 + 0.25) * 1.2 + tf;
            if (!m_touchedScratch[size_t(d)]) {
                m_touchedScratch[size_t(d)] = 1;
                touched.push_back(d);
            }
            m_scoreScratch[size_t(d)] += tf * 2.2 / norm * idf;
        });
    }

    ranked.reserve(touched.size());
    // Per path slot and term: -1 not asked yet, else whether the lower-case path holds it.
    const qsizetype termCount = terms.size();
    std::vector<signed char> pathMemo(size_t(m_slotPaths.size() * termCount), -1);
    // Each symbol lower-cased once.
    QHash<quint32, QString> lowered;
    for (int d : touched) {
        const Doc &doc = m_docs[size_t(d)];
        double score = m_scoreScratch[size_t(d)];
        auto lower = lowered.find(doc.symbol);
        if (lower == lowered.end())
            lower = lowered.insert(doc.symbol, m_strings.value(doc.symbol).toLower());
        const QString &symbolLower = lower.value();
        // Terms missing from the dictionary take part here too, so a word found only in a path can
        // lift a document that another term brought in.
        for (qsizetype t = 0; t < termCount; ++t) {
            const QString &term = terms.at(t);
            signed char &inPath = pathMemo[size_t(doc.pathSlot * termCount + t)];
            if (inPath < 0)
                inPath = m_slotPathsLower.at(doc.pathSlot).contains(term) ? 1 : 0;
            if (inPath == 1 || (symbolLower.size() >= term.size() && symbolLower.contains(term))) {
                score += kNameBoost;
                break;
            }
        }
        ranked.push_back({d, score});
    }
    // Equal scores keep document order, so results are stable.
    const auto better = [](const Ranked &a, const Ranked &b) {
        return a.score != b.score ? a.score > b.score : a.doc < b.doc;
    };
    // A limit of 0 or less gives no hits. Only the first `top` places are sorted, and as
    // partial_sort() is not stable, `better` has to settle ties itself.
    const size_t top = limit <= 0 ? 0 : std::min(size_t(limit), ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + qsizetype(top), ranked.end(), better);
    ranked.resize(top);
    return ranked;
}

// Needs m_mutex held, as a Ranked is only a place in m_docs with a score. The snippet is left for
// the caller to fill.
CodebaseHit CodebaseIndex::hitOf(const Ranked &ranked) const
{
    const Doc &doc = m_docs[size_t(ranked.doc)];
    CodebaseHit hit;
    hit.path = m_slotPaths.at(doc.pathSlot);
    hit.startLine = doc.startLine;
    hit.endLine = doc.endLine;
    hit.score = ranked.score;
    hit.symbol = m_strings.value(doc.symbol);
    hit.kind = m_kinds.value(doc.kind);
    hit.chunkId = doc.chunkId;
    return hit;
}

QString CodebaseIndex::ownTextOf(int doc) const
{
    const auto ref = m_ownTextOf.constFind(doc);
    if (ref == m_ownTextOf.cend())
        return QString();
    return QString::fromUtf8(m_ownText.constData() + ref->at, ref->bytes);
}

QList<CodebaseHit> CodebaseIndex::searchRanked(const QString &query, int limit,
                                               const QList<QString> &pathPrefixes) const
{
    QMutexLocker lock(&m_mutex);
    QList<CodebaseHit> hits;
    for (const Ranked &r : rankLocked(query, limit, pathPrefixes))
        hits.append(hitOf(r));
    return hits;
}

namespace {

// The first lines, up to the line feed that ends the last of them.
QString firstLines(const QString &text)
{
    // Starts at -1 so that the first search begins at 0. A text with fewer than 12 line feeds
    // comes back whole; one of 20 lines is cut at the 12th, which is left out.
    qsizetype cut = -1;
    for (int line = 0; line < kSnippetLines; ++line) {
        cut = text.indexOf(QLatin1Char('\n'), cut + 1);
        if (cut < 0)
            break;
    }
    return cut < 0 ? text : text.left(cut);
}

} // namespace

// Ranks and takes the index's own texts under the lock, then fills the other snippets from the
// source after letting it go.
QList<CodebaseHit> CodebaseIndex::search(const QString &query, int limit,
                                         const QList<QString> &pathPrefixes) const
{
    QList<CodebaseHit> hits;
    QList<bool> fromSource;
    TextSource source;
    {
        QMutexLocker lock(&m_mutex);
        // A copy, so setTextSource() can replace the member while this one is being called.
        source = m_textSource;
        for (const Ranked &r : rankLocked(query, limit, pathPrefixes)) {
            CodebaseHit hit = hitOf(r);
            const bool own = m_ownTextOf.contains(r.doc);
            if (own)
                hit.snippet = firstLines(ownTextOf(r.doc));
            hits.append(hit);
            fromSource.append(!own);
        }
    }
    // The engine's texts are read without this index's lock: the engine's own lock comes
    // first wherever both are taken.
    for (qsizetype i = 0; i < hits.size(); ++i) {
        if (fromSource.at(i) && source && hits.at(i).chunkId >= 0)
            hits[i].snippet = firstLines(source(hits.at(i).chunkId));
    }
    return hits;
}

QJsonArray CodebaseIndex::searchJson(const QString &query, int limit,
                                     const QList<QString> &pathPrefixes) const
{
    QJsonArray out;
    const QList<CodebaseHit> hits = search(query, limit, pathPrefixes);
    for (const CodebaseHit &h : hits) {
        out.append(QJsonObject{
            {QStringLiteral("path"), h.path},
            {QStringLiteral("start_line"), h.startLine},
            {QStringLiteral("end_line"), h.endLine},
            {QStringLiteral("snippet"), h.snippet},
            {QStringLiteral("score"), h.score},
            {QStringLiteral("symbol"), h.symbol},
            {QStringLiteral("kind"), h.kind},
        });
    }
    return out;
}
