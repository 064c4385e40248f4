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
constexpr double kNameBoost = 0.35;
constexpr int kProgressEvery = 200;
constexpr int kMaxDirs = 4000;

} // namespace

CodebaseIndex::CodebaseIndex(WorkspaceService *workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_termIds(std::make_unique<TermIds>())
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

// Terms are held in parts by their hash, so a bulk add joins each part on its own thread.
constexpr int kPartBits = 5;
constexpr int kParts = 1 << kPartBits;

int partOf(quint64 hash)
{
    return int(hash >> (64 - kPartBits));
}

// A term met by a counter: the document it was last counted for, the unit it was last
// counted in there, and its count in that document.
struct RunTerm
{
    int doc = -1;
    int unit = 0;
    int count = 0;
};

} // namespace

// Every term of the index, each with its id (its place in m_postings), held by part.
struct CodebaseIndex::TermIds
{
    TermTable<int> parts[kParts];
};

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

    explicit TermCounter(Table *table)
        : m_table(table)
    {
    }

    // The terms of a chunk's lines and, with the bonus, its symbol (counting two more).
    void countChunk(QStringView text, QStringView symbol, bool symbolBonus)
    {
        ++m_doc;
        m_docTerms.clear();
        m_length = 0;
        // ASCII text holds no Arabic run: its identifiers are all a line gives, so the lines
        // are scanned in one pass, a new unit at each line feed.
        char16_t seen = 0;
        for (QChar c : text)
            seen |= c.unicode();
        if (seen < 0x80) {
            ++m_unit;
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

// A term counts once per line it occurs on; with the bonus, a term of the symbol counts two
// more. With a run's counter the terms stay in its table (termsUnlisted); otherwise they are
// listed in termFreqs in the order first met.
CodebaseIndex::Doc CodebaseIndex::docFromChunk(int chunkId, const QString &path,
                                               const CodeChunk &chunk, bool symbolBonus,
                                               TermCounter *run, const QString *pathLower)
{
    Doc doc;
    doc.chunkId = chunkId;
    doc.path = path;
    doc.symbol = chunk.symbol;
    doc.pathLower = pathLower ? *pathLower : path.toLower();
    doc.symbolLower = chunk.symbol.toLower();
    doc.kind = chunk.kind;
    doc.text = chunk.text;
    doc.startLine = chunk.start;
    doc.endLine = chunk.end;
    if (run) {
        run->countChunk(chunk.text, chunk.symbol, symbolBonus);
        doc.length = run->length();
        doc.termsUnlisted = true;
        return doc;
    }
    TermCounter::Table table;
    TermCounter own(&table);
    own.countChunk(chunk.text, chunk.symbol, symbolBonus);
    doc.length = own.length();
    for (int t : own.docTerms())
        doc.termFreqs.emplace(own.keyOf(t).toString(), own.countOf(t));
    return doc;
}

CodebaseIndex::~CodebaseIndex() = default;

int CodebaseIndex::documentCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_liveDocs;
}

void CodebaseIndex::resetLocked()
{
    m_docs.clear();
    m_liveDocs = 0;
    m_termIds = std::make_unique<TermIds>();
    m_postings.clear();
    m_chunkToDoc.clear();
    m_pathSlots.clear();
    m_scoreScratch.clear();
    m_touchedScratch.clear();
    m_ready = false;
    m_avgDocLength = 1.0;
}

void CodebaseIndex::clearDocs()
{
    QMutexLocker lock(&m_mutex);
    resetLocked();
}

int CodebaseIndex::findTermLocked(QStringView term) const
{
    const quint64 hash = termHash(term);
    const TermTable<int> &part = m_termIds->parts[partOf(hash)];
    const int at = part.find(term, hash);
    return at < 0 ? -1 : part.entries()[size_t(at)].value;
}

int CodebaseIndex::termIdLocked(QStringView term)
{
    const quint64 hash = termHash(term);
    TermTable<int> &part = m_termIds->parts[partOf(hash)];
    bool added = false;
    int &id = part.entries()[size_t(part.findOrAdd(term, hash, &added))].value;
    if (added) {
        id = int(m_postings.size());
        m_postings.emplace_back();
    }
    return id;
}

void CodebaseIndex::addDoc(Doc doc)
{
    const int index = int(m_docs.size());
    for (auto it = doc.termFreqs.cbegin(); it != doc.termFreqs.cend(); ++it) {
        // Documents only ever join at the end, so the list stays sorted.
        m_postings[size_t(termIdLocked(it.key()))].push_back({index, it.value()});
    }
    if (doc.chunkId >= 0)
        m_chunkToDoc.insert(doc.chunkId, index);
    if (!doc.removed)
        ++m_liveDocs;
    const auto slot = m_pathSlots.constFind(doc.path);
    doc.pathSlot = slot != m_pathSlots.cend() ? slot.value()
                                              : *m_pathSlots.insert(doc.path, int(m_pathSlots.size()));
    m_docs.append(std::move(doc));
}

void CodebaseIndex::dropDocAt(int index)
{
    if (index < 0 || index >= m_docs.size() || m_docs.at(index).removed)
        return;
    Doc &doc = m_docs[index];
    const auto drop = [&](QStringView key) {
        const int term = findTermLocked(key);
        if (term < 0)
            return;
        std::vector<Posting> &list = m_postings[size_t(term)];
        const auto at = std::lower_bound(list.begin(), list.end(), index,
                                         [](const Posting &p, int d) { return p.doc < d; });
        if (at != list.end() && at->doc == index)
            list.erase(at);
    };
    if (doc.termsUnlisted) {
        // A run's document: its terms are those of its text and symbol, counted again.
        TermCounter::Table table;
        TermCounter terms(&table);
        terms.countChunk(doc.text, doc.symbol, true);
        for (int t : terms.docTerms())
            drop(terms.keyOf(t));
    } else {
        for (auto it = doc.termFreqs.cbegin(); it != doc.termFreqs.cend(); ++it)
            drop(it.key());
    }
    if (doc.chunkId >= 0)
        m_chunkToDoc.remove(doc.chunkId);
    doc.removed = true;
    --m_liveDocs;
    doc.termFreqs.clear();
    doc.termsUnlisted = false;
    doc.text.clear();
    doc.length = 0;
}

void CodebaseIndex::recomputeAvgDl()
{
    qint64 sum = 0;
    int live = 0;
    for (const Doc &d : std::as_const(m_docs)) {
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

void CodebaseIndex::upsertChunk(int chunkId, const CodeChunk &chunk)
{
    upsertDoc(chunkDoc(chunkId, chunk));
}

CodebaseIndex::Doc CodebaseIndex::chunkDoc(int chunkId, const CodeChunk &chunk)
{
    return docFromChunk(chunkId, chunk.path, chunk, true);
}

void CodebaseIndex::upsertDoc(Doc doc)
{
    QMutexLocker lock(&m_mutex);
    upsertDocLocked(std::move(doc));
}

void CodebaseIndex::upsertDocLocked(Doc doc)
{
    const auto existing = m_chunkToDoc.constFind(doc.chunkId);
    if (existing != m_chunkToDoc.constEnd())
        dropDocAt(existing.value());
    if (doc.length > 0)
        addDoc(std::move(doc));
}

// What a run gathered of the terms of its documents with some (length > 0), numbered in
// the run from 0: its terms, and each document's terms with their counts, document after
// document.
struct CodebaseIndex::DocRun::Gather
{
    struct Occurrence
    {
        int term = 0; // in the run
        int doc = 0;
        int tf = 0;
    };
    TermCounter::Table terms;
    TermCounter counter{&terms};
    std::vector<Occurrence> occurrences;
    int indexed = 0;

    // The documents' terms in termFreqs, as a counter of their own lists them.
    void listTerms(std::vector<Doc> &docs)
    {
        size_t o = 0;
        int local = 0;
        for (Doc &doc : docs) {
            if (!doc.termsUnlisted)
                continue;
            doc.termsUnlisted = false;
            if (doc.length <= 0)
                continue;
            for (; o < occurrences.size() && occurrences[o].doc == local; ++o) {
                const Occurrence &oc = occurrences[o];
                doc.termFreqs.emplace(terms.keyOf(terms.entries()[size_t(oc.term)]).toString(),
                                      oc.tf);
            }
            ++local;
        }
    }
};

CodebaseIndex::DocRun::DocRun() = default;
CodebaseIndex::DocRun::~DocRun() = default;
CodebaseIndex::DocRun::DocRun(DocRun &&other) noexcept = default;
CodebaseIndex::DocRun &CodebaseIndex::DocRun::operator=(DocRun &&other) noexcept = default;

void CodebaseIndex::DocRun::addChunk(int chunkId, const CodeChunk &chunk)
{
    if (!m_gather)
        m_gather = std::make_unique<Gather>();
    Gather &g = *m_gather;
    // Chunks of one file come one after another: their path is lowered once.
    QString pathLower;
    const bool samePath = !m_docs.empty() && m_docs.back().path == chunk.path;
    if (samePath)
        pathLower = m_docs.back().pathLower;
    const Doc &doc = m_docs.emplace_back(docFromChunk(chunkId, chunk.path, chunk, true, &g.counter,
                                                      samePath ? &pathLower : nullptr));
    if (doc.length <= 0)
        return;
    const int local = g.indexed++;
    for (int t : g.counter.docTerms())
        g.occurrences.push_back({t, local, g.counter.countOf(t)});
}

void CodebaseIndex::DocRun::reserve(qsizetype bytes)
{
    if (!m_gather)
        m_gather = std::make_unique<Gather>();
    // Sources run to about a document per kilobyte, an occurrence per 40 bytes and a new
    // term per 200 bytes; room a little beyond that costs only address space.
    const size_t n = size_t(std::max<qsizetype>(bytes, 0));
    m_docs.reserve(n / 1024 + 1);
    m_gather->occurrences.reserve(n / 32 + 1);
    m_gather->terms.reserve(n / 160 + 1, n / 20 + 1);
}

void CodebaseIndex::DocRun::numberFrom(int first)
{
    for (Doc &doc : m_docs)
        doc.chunkId = first++;
}

void CodebaseIndex::upsertDocs(std::vector<DocRun> runs, QThreadPool *pool)
{
    QMutexLocker lock(&m_mutex);
    std::vector<int> ids;
    for (const DocRun &run : runs) {
        for (const Doc &doc : run.m_docs)
            ids.push_back(doc.chunkId);
    }
    std::sort(ids.begin(), ids.end());
    const bool distinct = std::adjacent_find(ids.begin(), ids.end()) == ids.end();
    // Only into an empty index, with no document replacing another, is the one-by-one
    // result known without the one-by-one walk.
    if (!pool || !distinct || !m_docs.isEmpty() || !m_postings.empty()) {
        for (DocRun &run : runs) {
            if (run.m_gather)
                run.m_gather->listTerms(run.m_docs);
            for (Doc &doc : run.m_docs)
                upsertDocLocked(std::move(doc));
        }
        return;
    }
    // Where each run's documents start among those the index keeps.
    std::vector<int> offsets;
    int kept = 0;
    for (const DocRun &run : runs) {
        offsets.push_back(kept);
        kept += run.m_gather ? run.m_gather->indexed : 0;
    }

    // The documents are stored while the terms are joined.
    QFuture<void> docs = QtConcurrent::run(pool, [&] {
        // Room for a few more, so the next edit does not move every document.
        m_docs.reserve(kept + kept / 64 + 16);
        for (DocRun &run : runs) {
            for (Doc &doc : run.m_docs) {
                if (doc.length <= 0)
                    continue;
                if (doc.chunkId >= 0)
                    m_chunkToDoc.insert(doc.chunkId, int(m_docs.size()));
                if (!doc.removed)
                    ++m_liveDocs;
                const auto slot = m_pathSlots.constFind(doc.path);
                doc.pathSlot = slot != m_pathSlots.cend()
                    ? slot.value()
                    : *m_pathSlots.insert(doc.path, int(m_pathSlots.size()));
                m_docs.append(std::move(doc));
            }
        }
    });

    // Each run's terms and occurrences set apart by part, each part in the order they came.
    using Occurrence = DocRun::Gather::Occurrence;
    struct Split
    {
        std::vector<int> terms;
        std::vector<Occurrence> occurrences;
        size_t termStarts[kParts + 1] = {};
        size_t occurrenceStarts[kParts + 1] = {};
    };
    std::vector<Split> splits(runs.size());
    std::vector<size_t> runOrder(runs.size());
    std::iota(runOrder.begin(), runOrder.end(), size_t(0));
    QtConcurrent::blockingMap(pool, runOrder, [&](size_t r) {
        if (!runs[r].m_gather)
            return;
        DocRun::Gather &g = *runs[r].m_gather;
        const auto &entries = g.terms.entries();
        Split &split = splits[r];
        size_t termCounts[kParts] = {};
        for (const auto &e : entries)
            ++termCounts[partOf(e.hash)];
        size_t occurrenceCounts[kParts] = {};
        for (const Occurrence &o : g.occurrences)
            ++occurrenceCounts[partOf(entries[size_t(o.term)].hash)];
        for (int p = 0; p < kParts; ++p) {
            split.termStarts[p + 1] = split.termStarts[p] + termCounts[p];
            split.occurrenceStarts[p + 1] = split.occurrenceStarts[p] + occurrenceCounts[p];
        }
        size_t termAt[kParts];
        size_t occurrenceAt[kParts];
        std::copy_n(split.termStarts, kParts, termAt);
        std::copy_n(split.occurrenceStarts, kParts, occurrenceAt);
        split.terms.resize(entries.size());
        for (size_t t = 0; t < entries.size(); ++t)
            split.terms[termAt[partOf(entries[t].hash)]++] = int(t);
        split.occurrences.resize(g.occurrences.size());
        for (const Occurrence &o : g.occurrences)
            split.occurrences[occurrenceAt[partOf(entries[size_t(o.term)].hash)]++] = o;
        g.occurrences = std::vector<Occurrence>();
    });

    // Each part joins its terms run after run (a term new to the part takes the next place)
    // and appends the postings in document order.
    std::vector<std::vector<std::vector<Posting>>> lists(kParts);
    std::vector<int> parts(kParts);
    std::iota(parts.begin(), parts.end(), 0);
    QtConcurrent::blockingMap(pool, parts, [&](int p) {
        TermTable<int> &table = m_termIds->parts[p];
        std::vector<size_t> counts;
        std::vector<int> toJoined;
        for (size_t r = 0; r < runs.size(); ++r) {
            if (!runs[r].m_gather)
                continue;
            const TermCounter::Table &terms = runs[r].m_gather->terms;
            const auto &entries = terms.entries();
            Split &split = splits[r];
            toJoined.resize(std::max(toJoined.size(), entries.size()));
            for (size_t i = split.termStarts[p]; i < split.termStarts[p + 1]; ++i) {
                const int t = split.terms[i];
                const auto &e = entries[size_t(t)];
                bool added = false;
                toJoined[size_t(t)] = table.findOrAdd(terms.keyOf(e), e.hash, &added);
                if (added)
                    counts.push_back(0);
            }
            // From here on an occurrence names the joined term.
            for (size_t i = split.occurrenceStarts[p]; i < split.occurrenceStarts[p + 1]; ++i) {
                Occurrence &o = split.occurrences[i];
                o.term = toJoined[size_t(o.term)];
                ++counts[size_t(o.term)];
            }
        }
        std::vector<std::vector<Posting>> &own = lists[size_t(p)];
        own.resize(counts.size());
        for (size_t t = 0; t < counts.size(); ++t)
            own[t].reserve(counts[t]);
        for (size_t r = 0; r < runs.size(); ++r) {
            const Split &split = splits[r];
            const int offset = offsets[r];
            for (size_t i = split.occurrenceStarts[p]; i < split.occurrenceStarts[p + 1]; ++i) {
                const Occurrence &o = split.occurrences[i];
                own[size_t(o.term)].push_back({offset + o.doc, o.tf});
            }
        }
    });
    // Each part's terms take the ids after those of the parts before.
    std::vector<size_t> bases(kParts + 1, 0);
    for (int p = 0; p < kParts; ++p)
        bases[size_t(p) + 1] = bases[size_t(p)] + lists[size_t(p)].size();
    m_postings.resize(bases[kParts]);
    QtConcurrent::blockingMap(pool, parts, [&](int p) {
        auto &entries = m_termIds->parts[p].entries();
        std::vector<std::vector<Posting>> &own = lists[size_t(p)];
        for (size_t t = 0; t < own.size(); ++t) {
            entries[t].value = int(bases[size_t(p)] + t);
            m_postings[bases[size_t(p)] + t] = std::move(own[t]);
        }
        own = {};
    });
    docs.waitForFinished();
    // What the runs gathered is freed on the pool too.
    QtConcurrent::blockingMap(pool, runOrder, [&](size_t r) {
        runs[r].m_gather.reset();
        splits[r] = Split();
    });
}

void CodebaseIndex::removeChunk(int chunkId)
{
    QMutexLocker lock(&m_mutex);
    const auto existing = m_chunkToDoc.constFind(chunkId);
    if (existing != m_chunkToDoc.constEnd())
        dropDocAt(existing.value());
}

void CodebaseIndex::finalizeAfterIncremental()
{
    QMutexLocker lock(&m_mutex);
    recomputeAvgDl();
}

void CodebaseIndex::indexFile(const QString &path, const QByteArray &bytes)
{
    if (bytes.contains('\0'))
        return;
    const QList<CodeChunk> chunks = CodeChunker::chunkFile(path, QString::fromUtf8(bytes));
    for (const CodeChunk &chunk : chunks) {
        Doc doc = docFromChunk(-1, path, chunk, false);
        if (doc.length > 0)
            addDoc(std::move(doc));
    }
}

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
    int filesSeen = 0;
    for (int r = 0; r < roots.size(); ++r) {
        if (r > 0 && filesSeen >= maxFiles)
            break;
        const QString &root = roots.at(r);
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

    recomputeAvgDl();
    emit indexReady(m_liveDocs);
}

QList<CodebaseHit> CodebaseIndex::search(const QString &query, int limit,
                                         const QList<QString> &pathPrefixes) const
{
    QMutexLocker lock(&m_mutex);
    QList<CodebaseHit> hits;
    if (!m_ready || query.trimmed().isEmpty())
        return hits;
    const QStringList terms = tokenize(query);
    if (terms.isEmpty())
        return hits;

    const double n = m_liveDocs;

    // A dense score per document and the documents touched, in the order first touched.
    m_scoreScratch.assign(size_t(m_docs.size()), 0.0);
    m_touchedScratch.assign(size_t(m_docs.size()), 0);
    std::vector<int> touched;
    for (const QString &term : terms) {
        const int id = findTermLocked(term);
        if (id < 0)
            continue;
        const std::vector<Posting> &posting = m_postings[size_t(id)];
        if (posting.empty())
            continue;
        const double df = double(posting.size());
        const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1.0);
        for (const Posting &p : posting) {
            const int d = p.doc;
            if (d < 0 || d >= m_docs.size())
                continue;
            const Doc &doc = m_docs.at(d);
            if (doc.removed)
                continue;
            if (!pathPrefixes.isEmpty()) {
                bool inside = false;
                for (const QString &prefix : pathPrefixes) {
                    if (doc.path.startsWith(prefix, Qt::CaseSensitive)) {
                        inside = true;
                        break;
                    }
                }
                if (!inside)
                    continue;
            }
            const double tf = p.tf;
            const double norm = (doc.length / m_avgDocLength * 0.75 + 0.25) * 1.2 + tf;
            if (!m_touchedScratch[size_t(d)]) {
                m_touchedScratch[size_t(d)] = 1;
                touched.push_back(d);
            }
            m_scoreScratch[size_t(d)] += tf * 2.2 / norm * idf;
        }
    }

    std::vector<Ranked> ranked;
    ranked.reserve(touched.size());
    // Per path slot and term: -1 not asked yet, else whether the lower-case path holds it.
    const qsizetype termCount = terms.size();
    std::vector<signed char> pathMemo(size_t(m_pathSlots.size() * termCount), -1);
    for (int d : touched) {
        const Doc &doc = m_docs.at(d);
        double score = m_scoreScratch[size_t(d)];
        for (qsizetype t = 0; t < termCount; ++t) {
            const QString &term = terms.at(t);
            signed char &inPath = pathMemo[size_t(doc.pathSlot * termCount + t)];
            if (inPath < 0)
                inPath = doc.pathLower.contains(term) ? 1 : 0;
            if (inPath == 1
                || (doc.symbolLower.size() >= term.size() && doc.symbolLower.contains(term))) {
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
    const size_t top = limit <= 0 ? 0 : std::min(size_t(limit), ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + qsizetype(top), ranked.end(), better);

    const int count = int(top);
    for (int i = 0; i < count; ++i) {
        const Doc &doc = m_docs.at(ranked[size_t(i)].doc);
        CodebaseHit hit;
        hit.path = doc.path;
        hit.startLine = doc.startLine;
        hit.endLine = doc.endLine;
        // The first lines, up to the line feed that ends the last of them.
        qsizetype cut = -1;
        for (int line = 0; line < kSnippetLines; ++line) {
            cut = doc.text.indexOf(QLatin1Char('\n'), cut + 1);
            if (cut < 0)
                break;
        }
        hit.snippet = cut < 0 ? doc.text : doc.text.left(cut);
        hit.score = ranked[size_t(i)].score;
        hit.symbol = doc.symbol;
        hit.kind = doc.kind;
        hit.chunkId = doc.chunkId;
        hits.append(hit);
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
