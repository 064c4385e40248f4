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

#include <algorithm>
#include <cmath>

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

// A term counts once per line it occurs on.
void CodebaseIndex::countLines(Doc &doc)
{
    for (const QString &line : std::as_const(doc.lines)) {
        const QStringList tokens = tokenize(line);
        for (const QString &t : tokens) {
            doc.termFreqs[t] += 1;
            doc.length += 1;
        }
    }
}

CodebaseIndex::Doc CodebaseIndex::docFromChunk(int chunkId, const QString &path,
                                               const CodeChunk &chunk)
{
    Doc doc;
    doc.chunkId = chunkId;
    doc.path = path;
    doc.symbol = chunk.symbol;
    doc.pathLower = path.toLower();
    doc.symbolLower = chunk.symbol.toLower();
    doc.kind = chunk.kind;
    doc.lines = chunk.text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    doc.startLine = chunk.start;
    doc.endLine = chunk.end;
    countLines(doc);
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
    doc.lines.clear();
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
    Doc doc = docFromChunk(chunkId, chunk.path, chunk);
    if (!chunk.symbol.isEmpty()) {
        // The declared name weighs more than a mention in the body.
        const QStringList tokens = tokenize(chunk.symbol);
        for (const QString &t : tokens) {
            doc.termFreqs[t] += 2;
            doc.length += 1;
        }
    }
    return doc;
}

void CodebaseIndex::upsertDoc(Doc doc)
{
    QMutexLocker lock(&m_mutex);
    const auto existing = m_chunkToDoc.constFind(doc.chunkId);
    if (existing != m_chunkToDoc.constEnd())
        dropDocAt(existing.value());
    if (doc.length > 0)
        addDoc(std::move(doc));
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
        Doc doc = docFromChunk(-1, path, chunk);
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
        hit.snippet = doc.lines.mid(0, kSnippetLines).join(QLatin1Char('\n'));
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
