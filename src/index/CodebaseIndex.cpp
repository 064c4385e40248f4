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

// Terms to a value each, looked up by view; entries stay in the order first added.
template <typename Value>
class TermTable
{
public:
    struct Entry
    {
        QString key;
        quint64 hash = 0;
        // The first units of the key, zero after its end, so most lookups compare it without
        // reading the key.
        quint64 head[2] = {};
        Value value{};
    };

    // The place of `term` (whose termHash is `hash`); a new entry takes makeKey() as its key.
    template <typename MakeKey>
    int findOrAdd(QStringView term, quint64 hash, bool *added, MakeKey &&makeKey)
    {
        if (m_slots.size() < 2 * (m_entries.size() + 1))
            grow();
        char16_t units[kHeadUnits] = {};
        for (qsizetype k = 0; k < term.size() && k < kHeadUnits; ++k)
            units[k] = term.utf16()[k];
        quint64 head[2];
        std::memcpy(head, units, sizeof head);
        const size_t mask = m_slots.size() - 1;
        size_t i = size_t(hash) & mask;
        for (; m_slots[i] >= 0; i = (i + 1) & mask) {
            const Entry &e = m_entries[size_t(m_slots[i])];
            if (e.hash == hash && e.key.size() == term.size() && e.head[0] == head[0]
                && e.head[1] == head[1] && sameTail(e, term)) {
                *added = false;
                return m_slots[i];
            }
        }
        m_slots[i] = int(m_entries.size());
        *added = true;
        Entry &e = m_entries.emplace_back();
        e.key = makeKey();
        e.hash = hash;
        e.head[0] = head[0];
        e.head[1] = head[1];
        return m_slots[i];
    }

    std::vector<Entry> &entries() { return m_entries; }
    void clear()
    {
        m_entries.clear();
        std::fill(m_slots.begin(), m_slots.end(), -1);
    }

private:
    // The units past the head, of a key as long as `term`.
    static bool sameTail(const Entry &e, QStringView term)
    {
        const qsizetype n = term.size();
        return n <= kHeadUnits
            || std::memcmp(e.key.constData() + kHeadUnits, term.utf16() + kHeadUnits,
                           size_t(n - kHeadUnits) * 2)
            == 0;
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
};

// Terms are joined in parts by their hash, so each part is joined on its own thread.
constexpr int kPartBits = 5;
constexpr int kParts = 1 << kPartBits;

int partOf(quint64 hash)
{
    return int(hash >> (64 - kPartBits));
}

// The terms a run of documents has met, each one string its documents share; each term
// notes where it was first met (document of the run, place in that document's table walk).
struct RunTerm
{
    int firstDoc = -1;
    int firstPlace = 0;
    int count = 0; // in the document being counted
};
struct RunTerms
{
    TermTable<RunTerm> table;
    std::vector<int> byPart[kParts]; // in the order added
};

} // namespace

// The terms of one document as tokenize() gives them unit by unit (a line, the symbol), each
// distinct term of a unit counted once with the unit's weight; kept in the order first met,
// which is the order they would enter the document's table one by one. Tokens are looked up
// as views, so a repeated term costs no string.
class CodebaseIndex::TermCounter
{
public:
    explicit TermCounter(RunTerms *run = nullptr)
        : m_run(run)
    {
    }

    void addUnit(QStringView text, int weight)
    {
        ++m_unit;
        m_weight = weight;
        SearchTokens::forEachIdentifier(text, [this](QStringView id) { addIdentifier(id); });
        SearchTokens::forEachArabicRun(text, [this](QStringView run) { add(run); });
    }

    // Hands the counts over and starts afresh. In a run the table's values are the run's
    // term indices, the counts being left with those terms: DocRun::addChunk() swaps them.
    void moveInto(Doc &doc)
    {
        doc.length = m_length;
        for (auto &e : m_terms.entries()) {
            if (m_run) {
                m_run->table.entries()[size_t(e.value.run)].value.count = e.value.count;
                doc.termFreqs.emplace(std::move(e.key), e.value.run);
            } else {
                doc.termFreqs.emplace(std::move(e.key), e.value.count);
            }
        }
        m_terms.clear();
        m_length = 0;
    }

private:
    struct Count
    {
        int count = 0;
        int unit = 0;
        int run = -1; // the term in the run
    };

    // A part given twice in one identifier counts once anyway: add() counts a term once
    // per unit.
    void addIdentifier(QStringView id)
    {
        SearchTokens::forEachIdentifierPart(id, m_lower, [this](QStringView part) { add(part); });
    }

    void add(QStringView term)
    {
        const quint64 h = termHash(term);
        bool added = false;
        int run = -1;
        const int at = m_terms.findOrAdd(term, h, &added, [&] {
            if (!m_run)
                return term.toString();
            bool fresh = false;
            run = m_run->table.findOrAdd(term, h, &fresh, [&] { return term.toString(); });
            if (fresh)
                m_run->byPart[partOf(h)].push_back(run);
            return m_run->table.entries()[size_t(run)].key;
        });
        Count &c = m_terms.entries()[size_t(at)].value;
        if (added)
            c.run = run;
        if (c.unit == m_unit)
            return;
        c.unit = m_unit;
        c.count += m_weight;
        ++m_length;
    }

    RunTerms *m_run = nullptr;
    TermTable<Count> m_terms;
    std::vector<char16_t> m_lower;
    int m_unit = 0;
    int m_weight = 1;
    int m_length = 0;
};

// A term counts once per line it occurs on; with the bonus, a term of the symbol counts two
// more.
CodebaseIndex::Doc CodebaseIndex::docFromChunk(int chunkId, const QString &path,
                                               const CodeChunk &chunk, bool symbolBonus,
                                               TermCounter *scratch, const QString *pathLower)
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
    TermCounter own;
    TermCounter &terms = scratch ? *scratch : own;
    const QStringView text(chunk.text);
    for (qsizetype from = 0;;) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        terms.addUnit(text.sliced(from, (end < 0 ? text.size() : end) - from), 1);
        if (end < 0)
            break;
        from = end + 1;
    }
    // The declared name weighs more than a mention in the body.
    if (symbolBonus && !chunk.symbol.isEmpty())
        terms.addUnit(chunk.symbol, 2);
    terms.moveInto(doc);
    return doc;
}

int CodebaseIndex::documentCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_liveDocs;
}

void CodebaseIndex::resetLocked()
{
    m_docs.clear();
    m_liveDocs = 0;
    m_termIds.clear();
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

void CodebaseIndex::addDoc(Doc doc)
{
    const int index = int(m_docs.size());
    for (auto it = doc.termFreqs.cbegin(); it != doc.termFreqs.cend(); ++it) {
        auto term = m_termIds.constFind(it.key());
        if (term == m_termIds.cend()) {
            term = m_termIds.insert(it.key(), int(m_postings.size()));
            m_postings.emplace_back();
        }
        // Documents only ever join at the end, so the list stays sorted.
        m_postings[size_t(term.value())].push_back({index, it.value()});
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
    for (auto it = doc.termFreqs.cbegin(); it != doc.termFreqs.cend(); ++it) {
        const auto term = m_termIds.constFind(it.key());
        if (term == m_termIds.cend())
            continue;
        std::vector<Posting> &list = m_postings[size_t(term.value())];
        const auto at = std::lower_bound(list.begin(), list.end(), index,
                                         [](const Posting &p, int d) { return p.doc < d; });
        if (at != list.end() && at->doc == index)
            list.erase(at);
    }
    if (doc.chunkId >= 0)
        m_chunkToDoc.remove(doc.chunkId);
    doc.removed = true;
    --m_liveDocs;
    doc.termFreqs.clear();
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
// the run from 0: its terms, and per part the postings in order.
struct CodebaseIndex::DocRun::Gather
{
    struct Occurrence
    {
        int term = 0; // in the run
        Posting posting;
    };
    RunTerms terms;
    TermCounter counter{&terms};
    std::vector<Occurrence> occurrences[kParts];
    int indexed = 0;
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
    Doc &doc = m_docs.emplace_back(docFromChunk(chunkId, chunk.path, chunk, true, &g.counter,
                                                samePath ? &pathLower : nullptr));
    // The table holds the run's term indices until here (see TermCounter::moveInto()).
    const int local = doc.length > 0 ? g.indexed++ : -1;
    auto &terms = g.terms.table.entries();
    int place = 0;
    for (auto it = doc.termFreqs.begin(); it != doc.termFreqs.end(); ++it, ++place) {
        const int term = it.value();
        RunTerm &t = terms[size_t(term)].value;
        it.value() = t.count;
        if (local < 0)
            continue;
        if (t.firstDoc < 0) {
            t.firstDoc = local;
            t.firstPlace = place;
        }
        g.occurrences[partOf(terms[size_t(term)].hash)].push_back({term, {local, t.count}});
    }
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
    if (!pool || !distinct || !m_docs.isEmpty() || !m_termIds.isEmpty()) {
        for (DocRun &run : runs) {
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

    // Each part joins its terms run after run: a term new to the part takes the place it
    // was first met at, and postings are appended in document order.
    struct Joined
    {
        int firstDoc = 0;
        int firstPlace = 0;
        int id = -1;
        std::vector<Posting> postings;
    };
    std::vector<TermTable<Joined>> joined(kParts);
    std::vector<int> parts(kParts);
    std::iota(parts.begin(), parts.end(), 0);
    // Each part's terms in the order first met.
    std::vector<std::vector<int>> byFirst(kParts);
    QtConcurrent::blockingMap(pool, parts, [&](int p) {
        TermTable<Joined> &table = joined[size_t(p)];
        std::vector<int> toJoined;
        for (size_t r = 0; r < runs.size(); ++r) {
            if (!runs[r].m_gather)
                continue;
            DocRun::Gather &g = *runs[r].m_gather;
            const int offset = offsets[r];
            auto &terms = g.terms.table.entries();
            toJoined.resize(std::max(toJoined.size(), terms.size()));
            for (int t : g.terms.byPart[p]) {
                const auto &term = terms[size_t(t)];
                bool added = false;
                toJoined[size_t(t)] =
                    table.findOrAdd(term.key, term.hash, &added, [&] { return term.key; });
                if (added) {
                    Joined &j = table.entries()[size_t(toJoined[size_t(t)])].value;
                    j.firstDoc = offset + term.value.firstDoc;
                    j.firstPlace = term.value.firstPlace;
                }
            }
            for (const DocRun::Gather::Occurrence &o : g.occurrences[p]) {
                table.entries()[size_t(toJoined[size_t(o.term)])].value.postings.push_back(
                    {offset + o.posting.doc, o.posting.tf});
            }
            g.terms.byPart[p] = std::vector<int>();
            g.occurrences[p] = std::vector<DocRun::Gather::Occurrence>();
        }
        // Terms of one document joined in the order they were counted, not the order of the
        // document's table: sorted here.
        const auto &entries = table.entries();
        std::vector<int> &order = byFirst[size_t(p)];
        order.resize(entries.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const Joined &x = entries[size_t(a)].value;
            const Joined &y = entries[size_t(b)].value;
            return x.firstDoc != y.firstDoc ? x.firstDoc < y.firstDoc
                                            : x.firstPlace < y.firstPlace;
        });
    });
    // The runs' own tables go on the pool too.
    QtConcurrent::blockingMap(pool, runs, [](DocRun &run) {
        if (run.m_gather)
            run.m_gather->terms.table = TermTable<RunTerm>();
    });

    // The documents are stored while the terms get their ids beside them.
    QFuture<void> docs = QtConcurrent::run(pool, [&] {
        m_docs.reserve(kept);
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
    // Ids in the order terms are first met, as one-by-one adding hands them out: the parts'
    // lists in that order are merged.
    size_t total = 0;
    for (TermTable<Joined> &t : joined)
        total += t.entries().size();
    const auto firstMet = [&](int p, size_t i) {
        const std::vector<int> &order = byFirst[size_t(p)];
        if (i == order.size())
            return ~quint64(0);
        const Joined &j = joined[size_t(p)].entries()[size_t(order[i])].value;
        return quint64(j.firstDoc) << 32 | quint32(j.firstPlace);
    };
    std::vector<size_t> next(kParts, 0);
    std::vector<quint64> heads(kParts);
    for (int p = 0; p < kParts; ++p)
        heads[size_t(p)] = firstMet(p, 0);
    for (size_t n = 0; n < total; ++n) {
        const size_t p = size_t(std::min_element(heads.begin(), heads.end()) - heads.begin());
        const int at = byFirst[p][next[p]];
        joined[p].entries()[size_t(at)].value.id = int(n);
        heads[p] = firstMet(int(p), ++next[p]);
    }
    // The postings go to their places on the pool while the ids are entered here.
    m_postings.resize(total);
    QFuture<void> postings = QtConcurrent::run(pool, [&] {
        for (TermTable<Joined> &t : joined) {
            for (auto &e : t.entries())
                m_postings[size_t(e.value.id)] = std::move(e.value.postings);
        }
    });
    m_termIds.reserve(qsizetype(total));
    for (TermTable<Joined> &t : joined) {
        auto &entries = t.entries();
        // The keys are far apart in memory: each is asked for a few entries ahead.
        constexpr size_t kAhead = 8;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i + kAhead < entries.size())
                __builtin_prefetch(entries[i + kAhead].key.constData());
            m_termIds.insert(entries[i].key, entries[i].value.id);
        }
    }
    postings.waitForFinished();
    docs.waitForFinished();
    QtConcurrent::blockingMap(pool, parts, [&](int p) { joined[size_t(p)] = TermTable<Joined>(); });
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
        const auto id = m_termIds.constFind(term);
        if (id == m_termIds.cend())
            continue;
        const std::vector<Posting> &posting = m_postings[size_t(id.value())];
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
