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
    int n = 0;
    for (const Doc &d : m_docs)
        n += d.removed ? 0 : 1;
    return n;
}

void CodebaseIndex::resetLocked()
{
    m_docs.clear();
    m_postings.clear();
    m_chunkToDoc.clear();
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
    for (auto it = doc.termFreqs.cbegin(); it != doc.termFreqs.cend(); ++it)
        m_postings[it.key()].append(index);
    if (doc.chunkId >= 0)
        m_chunkToDoc.insert(doc.chunkId, index);
    m_docs.append(std::move(doc));
}

void CodebaseIndex::dropDocAt(int index)
{
    if (index < 0 || index >= m_docs.size() || m_docs.at(index).removed)
        return;
    Doc &doc = m_docs[index];
    for (auto it = doc.termFreqs.cbegin(); it != doc.termFreqs.cend(); ++it) {
        auto p = m_postings.find(it.key());
        if (p == m_postings.end())
            continue;
        p->removeAll(index);
        if (p->isEmpty())
            m_postings.erase(p);
    }
    if (doc.chunkId >= 0)
        m_chunkToDoc.remove(doc.chunkId);
    doc.removed = true;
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
    QMutexLocker lock(&m_mutex);
    const auto existing = m_chunkToDoc.constFind(chunkId);
    if (existing != m_chunkToDoc.constEnd())
        dropDocAt(existing.value());

    Doc doc = docFromChunk(chunkId, chunk.path, chunk);
    if (!chunk.symbol.isEmpty()) {
        // The declared name weighs more than a mention in the body.
        const QStringList tokens = tokenize(chunk.symbol);
        for (const QString &t : tokens) {
            doc.termFreqs[t] += 2;
            doc.length += 1;
        }
    }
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
    int live = 0;
    for (const Doc &d : std::as_const(m_docs))
        live += d.removed ? 0 : 1;
    emit indexReady(live);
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

    int live = 0;
    for (const Doc &d : m_docs)
        live += d.removed ? 0 : 1;
    const double n = live;

    QHash<int, double> scores;
    for (const QString &term : terms) {
        const auto posting = m_postings.constFind(term);
        if (posting == m_postings.constEnd())
            continue;
        const double df = double(posting->size());
        const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1.0);
        for (int d : *posting) {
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
            const double tf = doc.termFreqs.value(term, 0);
            const double norm = (doc.length / m_avgDocLength * 0.75 + 0.25) * 1.2 + tf;
            scores[d] += tf * 2.2 / norm * idf;
        }
    }

    QList<Ranked> ranked;
    ranked.reserve(scores.size());
    for (auto it = scores.cbegin(); it != scores.cend(); ++it) {
        const Doc &doc = m_docs.at(it.key());
        const QString path = doc.path.toLower();
        const QString symbol = doc.symbol.toLower();
        double score = it.value();
        for (const QString &term : terms) {
            if (path.contains(term) || symbol.contains(term)) {
                score += kNameBoost;
                break;
            }
        }
        ranked.append({it.key(), score});
    }
    // Equal scores keep document order, so results are stable.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
        return a.score != b.score ? a.score > b.score : a.doc < b.doc;
    });

    const int count = std::min<qsizetype>(limit, ranked.size());
    for (int i = 0; i < count; ++i) {
        const Doc &doc = m_docs.at(ranked.at(i).doc);
        CodebaseHit hit;
        hit.path = doc.path;
        hit.startLine = doc.startLine;
        hit.endLine = doc.endLine;
        hit.snippet = doc.lines.mid(0, kSnippetLines).join(QLatin1Char('\n'));
        hit.score = ranked.at(i).score;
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
