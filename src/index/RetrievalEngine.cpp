#include "index/RetrievalEngine.h"

#include "core/AppLog.h"
#include "core/PrivateFolder.h"
#include "git/GitService.h"
#include "index/ChunkFileReader.h"
#include "lsp/LspManager.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "workspace/FileTreeWalk.h"
#include "workspace/IFileBackend.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceService.h"
#include "workspace/WorkspaceWatch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <QtEndian>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <numeric>
#include <string.h>
#include <thread>

std::function<void()> RetrievalEngine::rebuildLockedHook;
std::function<bool()> RetrievalEngine::persistMidwayHook;
std::function<void(const char *, int)> RetrievalEngine::searchLegHook;
std::atomic<bool> RetrievalEngine::parallelSearch{true};
std::atomic<bool> RetrievalEngine::fastChunkLoad{true};
std::atomic<bool> RetrievalEngine::parallelRebuild{true};

namespace {

constexpr int kFileLimit = 12000;
constexpr int kDirLimit = 2500;
constexpr int kSizeLimit = 262144;
constexpr int kProgressStep = 200;
constexpr int kHistoryTimeoutMs = 4000;
constexpr int kShortDebounceMs = 280;
constexpr int kLongDebounceMs = 900;
constexpr int kRebuildThreshold = 24;
constexpr int kDropThreshold = 8;
constexpr int kPumpBatch = 12;
constexpr int kPumpIntervalMs = 20;
// Files a rebuild hands a worker at once, and bytes, whichever fills first; batches prepared
// ahead of the one being stored, per worker.
constexpr int kBatchFiles = 24;
constexpr qint64 kBatchBytes = 512 * 1024;
constexpr int kBatchesAhead = 6;
const QString kHistoryPath = QStringLiteral(".git/HISTORY");
const QString kExtraPrefix = QStringLiteral("@extra/");

QString normalised(const QString &path)
{
    return QDir::fromNativeSeparators(QDir::cleanPath(path));
}

QString readSmallLocal(const QString &path, bool firstLineOnly)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&f);
    return (firstLineOnly ? in.readLine() : in.readAll()).trimmed();
}

quint32 trigramBit(QChar a, QChar b, QChar c)
{
    quint32 h = quint32(a.unicode()) * 0x9E3779B1u ^ quint32(b.unicode()) * 0x85EBCA77u
        ^ quint32(c.unicode()) * 0xC2B2AE3Du;
    return h ^ (h >> 15);
}

// About four bits per unit of text, at least 256, a power of two.
std::vector<quint64> emptyBloom(qsizetype units)
{
    size_t bits = 256;
    while (bits < size_t(units) * 4 && bits < (size_t(1) << 24))
        bits <<= 1;
    return std::vector<quint64>(bits / 64, 0);
}

// Units of lower-case text: UTF-16, or the bytes of ASCII text (the same units).
template <typename Unit>
void addTrigrams(std::vector<quint64> &words, const Unit *p, qsizetype size)
{
    const quint32 mask = quint32(words.size() * 64 - 1);
    for (qsizetype i = 0; i + 2 < size; ++i) {
        const quint32 bit = trigramBit(QChar(char16_t(p[i])), QChar(char16_t(p[i + 1])),
                                       QChar(char16_t(p[i + 2])))
            & mask;
        words[bit >> 6] |= quint64(1) << (bit & 63);
    }
}

// The same sequences into a second bloom as well, hashed once.
template <typename Unit>
void addTrigrams(std::vector<quint64> &words, std::vector<quint64> &more, const Unit *p,
                 qsizetype size)
{
    const quint32 mask = quint32(words.size() * 64 - 1);
    const quint32 moreMask = quint32(more.size() * 64 - 1);
    for (qsizetype i = 0; i + 2 < size; ++i) {
        const quint32 h = trigramBit(QChar(char16_t(p[i])), QChar(char16_t(p[i + 1])),
                                     QChar(char16_t(p[i + 2])));
        words[(h & mask) >> 6] |= quint64(1) << (h & mask & 63);
        more[(h & moreMask) >> 6] |= quint64(1) << (h & moreMask & 63);
    }
}

void addTrigrams(std::vector<quint64> &words, const QString &lower)
{
    addTrigrams(words, lower.utf16(), lower.size());
}

void addTrigrams(std::vector<quint64> &words, const QByteArray &asciiLower)
{
    addTrigrams(words, reinterpret_cast<const uchar *>(asciiLower.constData()),
                asciiLower.size());
}

// False only when `term` (three units or more) cannot occur in the text of the bloom.
bool bloomMayHold(const std::vector<quint64> &bloom, const std::vector<quint32> &termBits)
{
    const quint32 mask = quint32(bloom.size() * 64 - 1);
    for (quint32 h : termBits) {
        const quint32 bit = h & mask;
        if (!(bloom[bit >> 6] & (quint64(1) << (bit & 63))))
            return false;
    }
    return true;
}

bool fiveGramEmbeddings()
{
    AppSettings *settings = PrefRuntime::settings();
    return !(settings
             && settings->stringPref(QStringLiteral("embedding_model"))
                 == QLatin1String("hashed_compact"));
}

// The features behind stored vectors: five-grams or not. Any other value, or none, means the
// stored vectors are not used.
const QString kEmbeddingFeatures = QStringLiteral("embedding_features");
const QString kEmbeddingKey = QStringLiteral("embedding");

QString embeddingFeatures()
{
    return fiveGramEmbeddings() ? QStringLiteral("hashed-5") : QStringLiteral("hashed-3");
}

// The text a chunk's vector is made from (symbol, line feed, text), hashed, so a vector is
// only reused for it.
qint64 embeddedTextHash(const CodeChunk &chunk)
{
    static const QChar feed(QLatin1Char('\n'));
    return NgramIndex::hashTexts({chunk.symbol, QStringView(&feed, 1), chunk.text});
}

constexpr qsizetype kVectorBytes = 8 + LocalEmbeddings::kDims * 4;
constexpr qsizetype kVectorChars = (kVectorBytes + 2) / 3 * 4;

// Base64 (with padding, as QByteArray::toBase64 gives it) of the text's hash and the vector's
// floats, little-endian, appended to `out`.
void appendVectorText(QByteArray &out, const CodeChunk &chunk, const LocalEmbeddings::Vector &vector)
{
    uchar raw[kVectorBytes + 2] = {};
    qToLittleEndian(embeddedTextHash(chunk), raw);
    for (int d = 0; d < LocalEmbeddings::kDims; ++d)
        qToLittleEndian(vector[size_t(d)], raw + 8 + 4 * d);
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const qsizetype start = out.size();
    out.resize(start + kVectorChars);
    char *o = out.data() + start;
    for (qsizetype i = 0; i < kVectorBytes; i += 3, o += 4) {
        const quint32 bits = quint32(raw[i]) << 16 | quint32(raw[i + 1]) << 8 | raw[i + 2];
        o[0] = alphabet[bits >> 18];
        o[1] = alphabet[(bits >> 12) & 63];
        o[2] = i + 1 < kVectorBytes ? alphabet[(bits >> 6) & 63] : '=';
        o[3] = i + 2 < kVectorBytes ? alphabet[bits & 63] : '=';
    }
}

// The same text as a string, for the general writer.
QString vectorText(const CodeChunk &chunk, const LocalEmbeddings::Vector &vector)
{
    QByteArray text;
    appendVectorText(text, chunk, vector);
    return QString::fromLatin1(text);
}

// The compact text QJsonDocument gives a string whose units are printable ASCII, tab, line
// feed or carriage return, appended to `out`; false (and `out` as it was) for any other unit.
bool appendPlainJsonString(QByteArray &out, const QString &text)
{
    const qsizetype start = out.size();
    // Room for every unit escaped; cut to what was written.
    out.resize(start + 2 + 2 * text.size());
    char *p = out.data() + start;
    *p++ = '"';
    const char16_t *u = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
#ifdef __SSE2__
        // Eight units at a time while none needs more than narrowing.
        const __m128i below = _mm_set1_epi16(0x20);
        const __m128i above = _mm_set1_epi16(0x7e);
        const __m128i quote = _mm_set1_epi16('"');
        const __m128i backslash = _mm_set1_epi16('\\');
        while (i + 8 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i));
            // Units from 0x8000 compare as negative: not plain either.
            const __m128i outside = _mm_or_si128(_mm_cmplt_epi16(v, below), _mm_cmpgt_epi16(v, above));
            const __m128i special = _mm_or_si128(_mm_cmpeq_epi16(v, quote),
                                                 _mm_cmpeq_epi16(v, backslash));
            if (_mm_movemask_epi8(_mm_or_si128(outside, special)) != 0)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v));
            p += 8;
            i += 8;
        }
        if (i == n)
            break;
#endif
        const char16_t c = u[i++];
        if (c >= 0x20 && c < 0x7f) {
            if (c == '"' || c == '\\')
                *p++ = '\\';
            *p++ = char(c);
        } else if (c == '\n' || c == '\t' || c == '\r') {
            *p++ = '\\';
            *p++ = c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
        } else {
            out.resize(start);
            return false;
        }
    }
    *p++ = '"';
    out.resize(p - out.constData());
    return true;
}

// Bytes a chunk's compact text may take, at most; more for one with escapes.
qsizetype compactChunkRoom(const CodeChunk &c)
{
    return 2 * (c.text.size() + c.path.size() + c.symbol.size() + c.kind.size()
                + c.language.size())
        + kVectorChars + 160;
}

void appendNumber(QByteArray &out, int value)
{
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end - digits);
}

// A saved chunk as QJsonDocument writes it (keys in its order) appended to `out`, when every
// string is plain (see above); false, with `out` as it was, otherwise. `vector` is null
// when the chunk has none.
bool appendCompactChunk(QByteArray &out, int id, const CodeChunk &c,
                        const LocalEmbeddings::Vector *vector)
{
    const qsizetype start = out.size();
    const auto fail = [&out, start] {
        out.resize(start);
        return false;
    };
    out.append('{');
    if (vector) {
        // Base64 is plain.
        out.append("\"embedding\":\"");
        appendVectorText(out, c, *vector);
        out.append("\",");
    }
    out.append("\"end\":");
    appendNumber(out, c.end);
    out.append(",\"id\":");
    appendNumber(out, id);
    out.append(",\"kind\":");
    if (!appendPlainJsonString(out, c.kind))
        return fail();
    out.append(",\"language\":");
    if (!appendPlainJsonString(out, c.language))
        return fail();
    out.append(",\"path\":");
    if (!appendPlainJsonString(out, c.path))
        return fail();
    out.append(",\"start\":");
    appendNumber(out, c.start);
    out.append(",\"symbol\":");
    if (!appendPlainJsonString(out, c.symbol))
        return fail();
    out.append(",\"text\":");
    if (!appendPlainJsonString(out, c.text))
        return fail();
    out.append('}');
    return true;
}

// The text vectorText() writes: the bytes as base64 with its padding, and nothing else. Any
// other text is left to QByteArray::fromBase64.
bool decodeVectorText(const QByteArray &base64, uchar *raw)
{
    constexpr qsizetype kChars = (kVectorBytes + 2) / 3 * 4;
    constexpr qsizetype kPadding = kChars - (kVectorBytes * 4 + 2) / 3;
    static const std::array<signed char, 256> values = [] {
        std::array<signed char, 256> v;
        v.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            v[uchar(alphabet[i])] = char(i);
        return v;
    }();
    if (base64.size() != kChars)
        return false;
    const uchar *in = reinterpret_cast<const uchar *>(base64.constData());
    for (qsizetype i = kChars - kPadding; i < kChars; ++i) {
        if (in[i] != '=')
            return false;
    }
    // Bits taken six at a time, a byte given out whenever eight are there; the bits left
    // over at the end are dropped, as fromBase64 drops them.
    quint32 bits = 0;
    int count = 0;
    qsizetype out = 0;
    for (qsizetype i = 0; i < kChars - kPadding; ++i) {
        const int v = values[in[i]];
        if (v < 0)
            return false;
        bits = (bits << 6) | quint32(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            raw[out++] = uchar(bits >> count);
            bits &= (1u << count) - 1;
        }
    }
    return out == kVectorBytes;
}

// `base64`: the stored text as Latin-1.
bool vectorFromBase64(const QByteArray &base64, const CodeChunk &chunk,
                      LocalEmbeddings::Vector *vector)
{
    uchar decoded[kVectorBytes];
    const uchar *raw = decoded;
    QByteArray general;
    if (!decodeVectorText(base64, decoded)) {
        general = QByteArray::fromBase64(base64);
        if (general.size() != kVectorBytes)
            return false;
        raw = reinterpret_cast<const uchar *>(general.constData());
    }
    if (qFromLittleEndian<qint64>(raw) != embeddedTextHash(chunk))
        return false;
    for (int d = 0; d < LocalEmbeddings::kDims; ++d)
        (*vector)[size_t(d)] = qFromLittleEndian<float>(raw + 8 + 4 * d);
    return true;
}

} // namespace

RetrievalEngine::RetrievalEngine(QObject *parent)
    : QObject(parent)
{
    m_rebuildPool.setMaxThreadCount(1);
    m_rebuildPool.setObjectName(QStringLiteral("RetrievalRebuildPool"));
    m_persistPool.setMaxThreadCount(1);
    m_persistPool.setObjectName(QStringLiteral("RetrievalPersistPool"));
    m_workPool.setObjectName(QStringLiteral("RetrievalWorkPool"));
    m_debounceTimer.setSingleShot(true);
    m_debounceTimer.setInterval(kShortDebounceMs);
    m_pumpTimer.setSingleShot(true);
    connect(&m_debounceTimer, &QTimer::timeout, this, &RetrievalEngine::onWatchDebounce);
    connect(&m_pumpTimer, &QTimer::timeout, this, &RetrievalEngine::pumpWatchMutations);
    setWorkspaceWatch(nullptr);
}

void RetrievalEngine::setWorkspaceWatch(WorkspaceWatch *watch)
{
    if (m_watch) {
        m_watch->unwatchEntries(this);
        for (const QMetaObject::Connection &connection : std::as_const(m_watchConnections))
            disconnect(connection);
        m_watchConnections.clear();
        if (m_watch->parent() == this)
            delete m_watch.data();
    }
    m_watch = watch ? watch : new WorkspaceWatch(nullptr, this);
    m_watchConnections << connect(m_watch, &WorkspaceWatch::entryChanged, this,
                                  [this](const QObject *owner, const QString &path) {
                                      if (owner == this)
                                          onWatchDirectoryChanged(path);
                                  });
    // Writes into files that exist come this way; the folders armed here do not report them.
    m_watchConnections << connect(m_watch, &WorkspaceWatch::changed, this,
                                  [this](const QStringList &paths, bool, bool overflow) {
                                      if (overflow) {
                                          scheduleRebuild();
                                          return;
                                      }
                                      for (const QString &path : paths)
                                          onWatchFileChanged(path);
                                  });
    if (watch)
        armWatches();
}

RetrievalEngine::~RetrievalEngine()
{
    m_generation.fetch_add(1);
    m_debounceTimer.stop();
    m_pumpTimer.stop();
    m_unwatchQueue.clear();
    m_watchQueue.clear();
    if (m_watch)
        m_watch->unwatchEntries(this);
    QFuture<void> running;
    {
        QMutexLocker guard(&m_shortMutex);
        running = m_rebuildFuture;
    }
    running.waitForFinished();
    m_rebuildPool.waitForDone();
    m_persistPool.waitForDone();
    m_workPool.waitForDone();
}

void RetrievalEngine::setCodebaseIndex(CodebaseIndex *index)
{
    m_codebaseIndex = index;
}

void RetrievalEngine::setGitService(GitService *git)
{
    m_gitService = git;
}

void RetrievalEngine::setLspManager(LspManager *lsp)
{
    if (lsp == m_lspManager)
        return;
    if (m_lspManager)
        disconnect(m_lspManager, nullptr, this, nullptr);
    m_lspManager = lsp;
    if (m_lspManager)
        connect(m_lspManager, &LspManager::statusChanged, this,
                &RetrievalEngine::refreshWorkspaceSymbols);
}

void RetrievalEngine::setWorkspace(WorkspaceService *workspace)
{
    if (workspace == m_workspace)
        return;
    if (m_workspace) {
        disconnect(m_workspace, nullptr, this, nullptr);
        if (IFileBackend *backend = m_workspace->fileBackend())
            disconnect(backend, nullptr, this, nullptr);
    }
    m_workspace = workspace;
    if (!m_workspace)
        return;
    connect(m_workspace, &WorkspaceService::workspaceChanged, this,
            &RetrievalEngine::onWorkspaceChanged);
    // Attached from inside a workspace change, the engine misses that change's signal; the
    // backend of the workspace already open must still report its edits.
    connectBackend();
    publishIndexHint(false);
}

void RetrievalEngine::connectBackend()
{
    if (!m_workspace)
        return;
    if (IFileBackend *backend = m_workspace->fileBackend())
        connect(backend, &IFileBackend::entryChanged, this, &RetrievalEngine::noteFileChanged,
                Qt::UniqueConnection);
}

void RetrievalEngine::onWorkspaceChanged()
{
    QPointer<WorkspaceService> workspace(m_workspace);
    QTimer::singleShot(500, this, [this, workspace] {
        if (workspace && workspace == m_workspace && workspace->isOpen())
            scheduleRebuild();
    });
    connectBackend();
}

void RetrievalEngine::publishIndexHint(bool ready)
{
    if (!m_workspace)
        return;
    CodebaseIndexHint hint;
    hint.published = true;
    hint.ready = ready;
    hint.indexedFiles = ready ? m_ngram.fileCount() : 0;
    m_workspace->setCodebaseIndexHint(hint);
}

// ---- scheduling ------------------------------------------------------------------------

void RetrievalEngine::startPoolJob(std::function<void()> work)
{
    QFuture<void> future = QtConcurrent::run(&m_rebuildPool, std::move(work));
    QMutexLocker guard(&m_shortMutex);
    m_rebuildFuture = future;
}

bool RetrievalEngine::poolBusy() const
{
    QMutexLocker guard(&m_shortMutex);
    return m_rebuildFuture.isRunning();
}

void RetrievalEngine::scheduleRebuild()
{
    const int g = m_generation.fetch_add(1) + 1;
    QMetaObject::invokeMethod(
        this,
        [this, g] {
            if (m_generation.load() != g)
                return;
            startPoolJob([this, g] {
                if (m_generation.load() != g)
                    return;
                rebuildLocked();
                QMetaObject::invokeMethod(
                    this,
                    [this, g] {
                        if (m_generation.load() != g)
                            return;
                        ++m_completionRuns;
                        m_watchRearmPending = true;
                        m_debounceTimer.start(kLongDebounceMs);
                        refreshWorkspaceSymbols();
                    },
                    Qt::QueuedConnection);
            });
        },
        Qt::QueuedConnection);
}

void RetrievalEngine::rebuild()
{
    m_generation.fetch_add(1);
    QFuture<void> running;
    {
        QMutexLocker guard(&m_shortMutex);
        running = m_rebuildFuture;
    }
    running.waitForFinished();
    rebuildLocked();
    if (QThread::currentThread() == thread()) {
        armWatches();
        refreshWorkspaceSymbols();
    } else {
        QMetaObject::invokeMethod(
            this,
            [this] {
                armWatches();
                refreshWorkspaceSymbols();
            },
            Qt::QueuedConnection);
    }
}

// ---- read side -------------------------------------------------------------------------

bool RetrievalEngine::ngramReady() const
{
    if (!m_lock.tryLockForRead())
        return false;
    const bool ready = m_indexLoaded && !m_ngram.files().isEmpty();
    m_lock.unlock();
    return ready;
}

int RetrievalEngine::indexedFileCount() const
{
    if (!m_lock.tryLockForRead())
        return 0;
    const int count = m_ngram.fileCount();
    m_lock.unlock();
    return count;
}

IgnoreMatcher RetrievalEngine::ignoreMatcher() const
{
    if (m_lock.tryLockForRead()) {
        IgnoreMatcher copy = m_matcher;
        m_lock.unlock();
        return copy;
    }
    if (m_workspace && m_workspace->isOpen())
        return PrefRuntime::loadWorkspaceIgnore(m_workspace);
    IgnoreMatcher defaults;
    defaults.addPatterns(IgnoreMatcher::defaultPatterns());
    return defaults;
}

RetrievalEngine::FileStamp RetrievalEngine::stampOf(IFileBackend *backend,
                                                    const QString &absolutePath) const
{
    FileStamp stamp;
    stamp.absolutePath = absolutePath;
    if (backend && backend->isRemote()) {
        const FileStat st = backend->stat(absolutePath);
        if (st.exists && st.isFile) {
            stamp.size = st.size;
            stamp.mtimeNs = st.modified.isValid() ? st.modified.toMSecsSinceEpoch() * 1000000 : 0;
        }
        return stamp;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(absolutePath).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        stamp.size = qint64(st.st_size);
        stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return stamp;
}

void RetrievalEngine::noteCoveredLocked(const QString &rel, const FileStamp &stamp)
{
    m_uncoveredPaths.remove(rel);
    m_fileStamps.insert(rel, stamp);
}

void RetrievalEngine::noteUncoveredLocked(const QString &rel)
{
    m_fileStamps.remove(rel);
    m_uncoveredPaths.insert(rel);
}

bool RetrievalEngine::pendingNamesDirectory() const
{
    QStringList pending;
    {
        QMutexLocker guard(&m_shortMutex);
        pending = QStringList(m_pendingPaths.cbegin(), m_pendingPaths.cend());
    }
    // Held for the call: the workspace may swap its backend meanwhile.
    const std::shared_ptr<IFileBackend> backendRef =
        m_workspace ? m_workspace->fileBackendRef() : nullptr;
    IFileBackend *backend = backendRef.get();
    for (const QString &path : std::as_const(pending)) {
        if (backend ? backend->stat(path).isDir : QFileInfo(path).isDir())
            return true;
    }
    return false;
}

std::optional<QSet<QString>> RetrievalEngine::grepCandidates(const QString &query,
                                                             bool isRegex) const
{
    if (!m_lock.tryLockForRead())
        return std::nullopt;
    if (!m_indexLoaded || m_walkIncomplete) {
        m_lock.unlock();
        return std::nullopt;
    }
    std::optional<QSet<QString>> candidates = m_ngram.candidatePaths(query, isRegex);
    if (!candidates) {
        m_lock.unlock();
        return std::nullopt;
    }
    QSet<QString> result = *candidates;
    result.unite(m_uncoveredPaths);
    QList<QPair<QString, FileStamp>> toCheck;
    toCheck.reserve(m_fileStamps.size());
    for (auto it = m_fileStamps.cbegin(); it != m_fileStamps.cend(); ++it) {
        if (!result.contains(it.key()))
            toCheck.append({it.key(), it.value()});
    }
    m_lock.unlock();

    // A folder still pending may hold files nobody has listed yet.
    if (pendingNamesDirectory())
        return std::nullopt;

    const std::shared_ptr<IFileBackend> backendRef =
        m_workspace ? m_workspace->fileBackendRef() : nullptr;
    IFileBackend *backend = backendRef.get();
    QStringList changed;
    for (const auto &[rel, stamp] : std::as_const(toCheck)) {
        if (stampOf(backend, stamp.absolutePath) == stamp)
            continue;
        result.insert(rel);
        changed << stamp.absolutePath;
    }
    if (!changed.isEmpty()) {
        QMutexLocker guard(&m_shortMutex);
        for (const QString &path : std::as_const(changed))
            m_pendingPaths.insert(path);
        guard.unlock();
        auto *self = const_cast<RetrievalEngine *>(this);
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (!self->m_debounceTimer.isActive())
                    self->m_debounceTimer.start(kShortDebounceMs);
            },
            Qt::QueuedConnection);
    }
    return result;
}

QSet<QString> RetrievalEngine::grepOverlayPaths() const
{
    if (!m_lock.tryLockForRead())
        return {};
    QSet<QString> result = m_overlayPaths;
    m_lock.unlock();
    if (m_workspace && m_workspace->isOpen()) {
        QStringList pending;
        {
            QMutexLocker guard(&m_shortMutex);
            pending = QStringList(m_pendingPaths.cbegin(), m_pendingPaths.cend());
        }
        for (const QString &path : std::as_const(pending)) {
            const QString rel = relFromAbs(path);
            if (!rel.isEmpty() && !rel.startsWith(QLatin1String("..")))
                result.insert(rel);
        }
    }
    return result;
}

// ---- symbols ---------------------------------------------------------------------------

QList<LspWorkspaceSymbol> RetrievalEngine::workspaceSymbols() const
{
    QMutexLocker guard(&m_shortMutex);
    return m_symbols;
}

void RetrievalEngine::setWorkspaceSymbols(const QList<LspWorkspaceSymbol> &symbols)
{
    QMutexLocker guard(&m_shortMutex);
    m_symbols = symbols;
}

void RetrievalEngine::refreshWorkspaceSymbols()
{
    ++m_symbolRefreshRuns;
    // With no server up the answer is empty by necessity; keep what the last one said.
    if (!m_lspManager || !m_lspManager->hasAnyReadyClient())
        return;
    QPointer<RetrievalEngine> self(this);
    m_lspManager->requestWorkspaceSymbols(QString(),
                                          [self](const QList<LspWorkspaceSymbol> &symbols) {
                                              if (self && !symbols.isEmpty())
                                                  self->setWorkspaceSymbols(symbols);
                                          });
}

// ---- folders and revisions -------------------------------------------------------------

QString RetrievalEngine::indexRoot(const QString &root, const QString &revision, bool remote)
{
    if (remote) {
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(root.toUtf8(), QCryptographicHash::Sha1).toHex().left(20));
        return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
            .filePath(QStringLiteral("index/") + hash + QLatin1Char('/') + revision);
    }
    const QDir rootDir(root);
    if (QFileInfo(rootDir.filePath(QStringLiteral(".git"))).isDir())
        return QDir(rootDir.filePath(QStringLiteral(".git")))
            .filePath(QStringLiteral("vorlix/crepe/") + revision);
    return rootDir.filePath(QStringLiteral(".vorlix/index/crepe/") + revision);
}

QString RetrievalEngine::gitHeadSha(const QString &root)
{
    const QString nogit = QStringLiteral("nogit");
    const QString gitPath = QDir(root).filePath(QStringLiteral(".git"));
    const QFileInfo gitInfo(gitPath);
    if (!gitInfo.exists())
        return nogit;
    QString gitDir = gitPath;
    if (gitInfo.isFile()) {
        QFile f(gitPath);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return nogit;
        const QString line = QTextStream(&f).readLine().trimmed();
        if (line.startsWith(QLatin1String("gitdir:")))
            gitDir = QDir(root).filePath(line.mid(7).trimmed());
    }
    QString headFile = QDir(gitDir).filePath(QStringLiteral("HEAD"));
    if (!QFileInfo::exists(headFile))
        headFile = QDir(gitPath).filePath(QStringLiteral("HEAD"));
    QFile head(headFile);
    if (!head.open(QIODevice::ReadOnly | QIODevice::Text))
        return nogit;
    const QString content = QTextStream(&head).readAll().trimmed();
    if (!content.startsWith(QLatin1String("ref:")))
        return content;
    const QString ref = content.mid(4).trimmed();
    QString refFile = QDir(gitDir).filePath(ref);
    if (!QFileInfo::exists(refFile))
        refFile = QDir(gitPath).filePath(ref);
    QFile refIn(refFile);
    if (!refIn.open(QIODevice::ReadOnly | QIODevice::Text))
        return nogit;
    return QTextStream(&refIn).readAll().trimmed();
}

QString RetrievalEngine::gitHeadSha(IFileBackend *backend, const QString &root)
{
    if (!backend || !backend->isRemote())
        return gitHeadSha(root);
    const auto small = [backend](const QString &path) {
        const FileIoResult r = backend->read(path, 0, 4096);
        if (!r.ok || r.data.isEmpty())
            return QString();
        return QString::fromUtf8(r.data).trimmed();
    };
    const QString nogit = QStringLiteral("nogit");
    const QString gitPath = fileBackendJoin(root, QStringLiteral(".git"));
    const FileStat st = backend->stat(gitPath);
    if (!st.exists)
        return nogit;
    QString gitDir = gitPath;
    if (st.isFile) {
        const QString line = small(gitPath);
        if (line.startsWith(QLatin1String("gitdir:"))) {
            const QString d = line.mid(7).trimmed();
            gitDir = d.startsWith(QLatin1Char('/')) ? d : fileBackendJoin(root, d);
        }
    }
    QString head = small(fileBackendJoin(gitDir, QStringLiteral("HEAD")));
    if (head.isEmpty())
        head = small(fileBackendJoin(gitPath, QStringLiteral("HEAD")));
    if (head.isEmpty())
        return nogit;
    if (!head.startsWith(QLatin1String("ref:")))
        return head;
    const QString ref = head.mid(4).trimmed();
    QString sha = small(fileBackendJoin(gitDir, ref));
    if (sha.isEmpty())
        sha = small(fileBackendJoin(gitPath, ref));
    return sha.isEmpty() ? nogit : sha;
}

// ---- chunk store -----------------------------------------------------------------------

void RetrievalEngine::persistLocked() const
{
    if (!m_workspace || !m_workspace->isOpen())
        return;
    const QString root = m_workspace->root();
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    QString revision = m_ngram.revision;
    if (revision.isEmpty())
        revision = gitHeadSha(backend, root);
    const bool remote = backend && backend->isRemote();
    const QString folder = indexRoot(root, revision, remote);
    const qint64 version = m_stateVersion.load();
    // A load keeps a file's chunks while its content hash matches, so the n-gram files, which
    // hold the hashes, must never be newer than the chunks: they are taken away first and
    // written last. A save stopped in between leaves no n-gram index, and the next load
    // rebuilds.
    QFuture<NgramIndex::Pending> grams;
    if (PrivateFolder::make(folder)) {
        NgramIndex::discardSaved(folder);
        // The n-gram files' bytes are made and written aside meanwhile; they still take
        // their names last.
        QThread *here = QThread::currentThread();
        grams = QtConcurrent::run(&m_workPool, [this, folder, here] {
            return NgramIndex::writePending(folder, m_ngram.serialize(), here);
        });
        saveChunksLocked(folder);
    }
    if (persistMidwayHook && !persistMidwayHook()) {
        // The n-gram files written aside are dropped here, never named.
        if (grams.isValid())
            grams.takeResult();
        return;
    }
    if (grams.isValid()) {
        NgramIndex::Pending pending = grams.takeResult();
        NgramIndex::commitPending(folder, pending);
    } else {
        m_ngram.save(folder);
    }
    m_persistedVersion.store(version);
}

void RetrievalEngine::saveChunksLocked(const QString &folder) const
{
    std::vector<std::pair<int, const CodeChunk *>> items;
    items.reserve(size_t(m_chunks.size()));
    for (auto it = m_chunks.cbegin(); it != m_chunks.cend(); ++it)
        items.push_back({it.key(), &it.value()});
    // Each element is the compact text QJsonDocument gives it inside the array, separated by
    // commas. Keys in the order QJsonDocument writes them: "chunks", "embedding_features",
    // "next_id". The elements are made in blocks on several threads, and each block is
    // written as soon as it and those before it are made.
    const auto element = [this](QByteArray &out, int id, const CodeChunk &c) {
        const LocalEmbeddings::Vector *stored = m_embeddings.vectorOf(id);
        if (appendCompactChunk(out, id, c, stored))
            return;
        QJsonObject o;
        o.insert(QStringLiteral("id"), id);
        o.insert(QStringLiteral("path"), c.path);
        o.insert(QStringLiteral("start"), c.start);
        o.insert(QStringLiteral("end"), c.end);
        o.insert(QStringLiteral("symbol"), c.symbol);
        o.insert(QStringLiteral("kind"), c.kind);
        o.insert(QStringLiteral("language"), c.language);
        o.insert(QStringLiteral("text"), c.text);
        // The vector goes beside its text, so a load need not embed the text again.
        if (stored)
            o.insert(kEmbeddingKey, vectorText(c, *stored));
        out.append(QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    const size_t blockCount = std::clamp<size_t>(items.size() / 1024, 1, 512);
    // Buffers of blocks written already, for the blocks made next.
    QMutex spareMutex;
    std::vector<QByteArray> spare;
    const auto makeBlock = [&](size_t b) {
        const size_t from = items.size() * b / blockCount;
        const size_t to = items.size() * (b + 1) / blockCount;
        qsizetype room = 0;
        for (size_t i = from; i < to; ++i)
            room += compactChunkRoom(*items[i].second) + 1;
        QByteArray block;
        {
            QMutexLocker guard(&spareMutex);
            if (!spare.empty()) {
                block = std::move(spare.back());
                spare.pop_back();
            }
        }
        block.reserve(room);
        for (size_t i = from; i < to; ++i) {
            if (i > 0)
                block.append(',');
            element(block, items[i].first, *items[i].second);
        }
        return block;
    };
    QByteArray head("{\"chunks\":[");
    QByteArray tail("],\"");
    tail.append(kEmbeddingFeatures.toLatin1());
    tail.append("\":\"");
    tail.append(embeddingFeatures().toLatin1());
    tail.append("\",\"next_id\":");
    tail.append(QByteArray::number(m_nextChunkId));
    tail.append('}');

    QSaveFile out(QDir(folder).filePath(QStringLiteral("chunks.json")));
    bool ok = out.open(QIODevice::WriteOnly);
    if (ok)
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const auto put = [&](const QByteArray &bytes) {
        ok = ok && out.write(bytes) == bytes.size();
    };
    put(head);
    if (items.size() < 256) {
        put(makeBlock(0));
    } else {
        // A few blocks per thread are made ahead of the one written, so the file's bytes are
        // never all held at once.
        const size_t ahead = size_t(2 * std::max(1, m_workPool.maxThreadCount()));
        std::vector<QFuture<QByteArray>> blocks(blockCount);
        size_t submitted = 0;
        for (size_t b = 0; b < blockCount; ++b) {
            for (; submitted < blockCount && submitted < b + ahead; ++submitted)
                blocks[submitted] = QtConcurrent::run(&m_workPool, makeBlock, submitted);
            QByteArray bytes = blocks[b].result();
            blocks[b] = QFuture<QByteArray>();
            put(bytes);
            bytes.resize(0);
            QMutexLocker guard(&spareMutex);
            spare.push_back(std::move(bytes));
        }
    }
    put(tail);
    if (ok)
        out.commit();
    else
        out.cancelWriting();
}

void RetrievalEngine::loadChunksLocked(const QString &folder)
{
    QFile in(QDir(folder).filePath(QStringLiteral("chunks.json")));
    if (!in.open(QIODevice::ReadOnly))
        return;
    // Mapped rather than copied where it can be; the map lives as long as `in`.
    QByteArray bytes;
    const qint64 size = in.size();
    if (uchar *mapped = size > 0 ? in.map(0, size) : nullptr)
        bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), size);
    else
        bytes = in.readAll();
    struct Loaded
    {
        int id = -1;
        CodeChunk chunk;
        QByteArray stored;
        ChunkAux aux;
        int slot = -1;
    };
    // The chunks of one range of the file, in file order, with their documents.
    struct Part
    {
        std::vector<Loaded> chunks;
        CodebaseIndex::DocRun docs;
    };
    // What each chunk needs beside itself depends on the chunk alone: made on several
    // threads, then stored in file order. The stored vector is decoded later, where it is
    // kept.
    const bool bm25 = m_codebaseIndex != nullptr;
    const auto finish = [bm25](Part &part, Loaded &l) {
        l.aux = chunkAux(l.chunk);
        if (bm25)
            part.docs.addChunk(l.id, l.chunk);
    };
    // Files written before vectors were stored, or with other features, are embedded anew.
    bool vectorsUsable = false;
    int nextId = 1;
    std::vector<Part> parts;
    std::vector<int> order;
    const auto each = [&](const auto &work) {
        order.resize(parts.size());
        std::iota(order.begin(), order.end(), 0);
        QtConcurrent::blockingMap(&m_workPool, order, work);
    };

    // The form this engine writes is decoded range by range on the pool; anything else, or
    // any surprise in it, is read by QJsonDocument as before.
    const bool fast = fastChunkLoad.load();
    ChunkFileReader reader;
    constexpr int kRangeShift = 23;
    bool compact = fast
        && reader.open(QByteArrayView(bytes), std::max(1, int(bytes.size() >> kRangeShift)));
    if (compact) {
        vectorsUsable = reader.features() == embeddingFeatures();
        nextId = reader.nextId();
        parts.resize(size_t(reader.rangeCount()));
        std::atomic<bool> failed{false};
        each([&](int range) {
            Part &part = parts[size_t(range)];
            part.chunks.reserve(std::min(size_t(1) << (kRangeShift - 10),
                                         size_t(bytes.size() >> 10) + 1));
            if (bm25)
                part.docs.reserve(bytes.size() / reader.rangeCount());
            const auto take = [&](ChunkFileReader::Record &&r) {
                if (r.id < 0 || r.chunk.path.isEmpty())
                    return;
                Loaded &l = part.chunks.emplace_back();
                l.id = r.id;
                l.chunk = std::move(r.chunk);
                if (vectorsUsable)
                    l.stored = std::move(r.embedding);
                finish(part, l);
            };
            if (!reader.readRange(range, take, &failed))
                failed = true;
        });
        compact = !failed;
    }
    if (!compact) {
        parts.clear();
        const QJsonObject top = QJsonDocument::fromJson(bytes).object();
        nextId = top.value(QStringLiteral("next_id")).toInt(1);
        vectorsUsable = top.value(kEmbeddingFeatures).toString() == embeddingFeatures();
        const QJsonArray array = top.value(QStringLiteral("chunks")).toArray();
        constexpr qsizetype kPartSize = 2048;
        for (const QJsonValue &value : array) {
            const QJsonObject o = value.toObject();
            Loaded l;
            CodeChunk &chunk = l.chunk;
            chunk.path = o.value(QStringLiteral("path")).toString();
            chunk.symbol = o.value(QStringLiteral("symbol")).toString();
            chunk.kind = o.value(QStringLiteral("kind")).toString();
            chunk.language = o.value(QStringLiteral("language")).toString();
            chunk.text = o.value(QStringLiteral("text")).toString();
            chunk.start = o.value(QStringLiteral("start")).toInt(1);
            chunk.end = o.value(QStringLiteral("end")).toInt(1);
            l.id = o.value(QStringLiteral("id")).toInt(-1);
            if (l.id < 0 || chunk.path.isEmpty())
                continue;
            if (vectorsUsable)
                l.stored = o.value(kEmbeddingKey).toString().toLatin1();
            if (parts.empty() || qsizetype(parts.back().chunks.size()) == kPartSize)
                parts.emplace_back();
            parts.back().chunks.push_back(std::move(l));
        }
        each([&](int p) {
            for (Loaded &l : parts[size_t(p)].chunks)
                finish(parts[size_t(p)], l);
        });
    }
    m_nextChunkId = nextId > 0 ? nextId : 1;

    std::vector<CodebaseIndex::DocRun> runs;
    for (Part &part : parts)
        runs.push_back(std::move(part.docs));
    const auto indexDocs = [&] {
        if (m_codebaseIndex)
            m_codebaseIndex->upsertDocs(std::move(runs), fast ? &m_workPool : nullptr);
    };
    std::vector<int> ids;
    for (const Part &part : parts) {
        for (const Loaded &l : part.chunks)
            ids.push_back(l.id);
    }
    const std::vector<int> fileOrder = ids;
    std::sort(ids.begin(), ids.end());
    const bool distinct = std::adjacent_find(ids.begin(), ids.end()) == ids.end();
    // A stored vector is taken when it decodes and its text hash matches the chunk's.
    const auto decode = [](Loaded &l, LocalEmbeddings::Vector *into) {
        const bool reuse = !l.stored.isEmpty() && vectorFromBase64(l.stored, l.chunk, into);
        l.stored = QByteArray();
        return reuse;
    };
    if (!fast || !distinct || !m_chunks.isEmpty() || !m_auxSlot.isEmpty() || !m_pathSlots.isEmpty()
        || !m_chunkIdsByPath.isEmpty() || !m_dirtySlots.isEmpty() || m_embeddings.size() != 0) {
        // Each chunk's stored vector, where it is taken.
        std::vector<std::vector<LocalEmbeddings::Vector>> vectors(parts.size());
        std::vector<std::vector<bool>> reused(parts.size());
        each([&](int p) {
            std::vector<Loaded> &chunks = parts[size_t(p)].chunks;
            vectors[size_t(p)].resize(chunks.size());
            reused[size_t(p)].resize(chunks.size());
            for (size_t k = 0; k < chunks.size(); ++k)
                reused[size_t(p)][k] = decode(chunks[k], &vectors[size_t(p)][k]);
        });
        indexDocs();
        for (size_t p = 0; p < parts.size(); ++p) {
            for (size_t k = 0; k < parts[p].chunks.size(); ++k) {
                Loaded &l = parts[p].chunks[k];
                const int id = l.id;
                if (m_chunks.contains(id)) {
                    const QString oldPath = m_chunks.value(id).path;
                    m_chunkIdsByPath[oldPath].removeAll(id);
                }
                m_chunkIdsByPath[l.chunk.path].append(id);
                storeChunkLocked(id, l.chunk, reused[p][k] ? &vectors[p][k] : nullptr, &l.aux);
                m_nextChunkId = std::max(m_nextChunkId, id + 1);
            }
        }
    } else {
        // Into an empty store with distinct ids, storeChunkLocked() of each chunk in turn
        // fills each table on its own: the tables are filled side by side, each in file order,
        // while the BM25 index takes the documents. Tasks on the pool never wait for the pool.
        QFuture<void> slotTables = QtConcurrent::run(&m_workPool, [this, &parts] {
            std::vector<QList<int>> slotIds;
            for (Part &part : parts) {
                for (Loaded &l : part.chunks) {
                    auto slot = m_pathSlots.constFind(l.chunk.path);
                    if (slot == m_pathSlots.cend()) {
                        slot = m_pathSlots.insert(l.chunk.path, int(m_slotPaths.size()));
                        m_slotPaths.append(l.chunk.path);
                        m_slotPathsLower.append(l.chunk.path.toLower());
                        m_slotBlooms.append(std::vector<quint64>());
                        m_slotAux.emplace_back();
                        m_dirtySlots.insert(slot.value());
                        slotIds.emplace_back();
                    }
                    slotIds[size_t(slot.value())].append(l.id);
                    m_auxSlot.insert(l.id, slot.value());
                    l.aux.id = l.id;
                    l.aux.pathSlot = slot.value();
                    m_slotAux[size_t(slot.value())].push_back(std::move(l.aux));
                    m_nextChunkId = std::max(m_nextChunkId, l.id + 1);
                }
            }
            for (qsizetype s = 0; s < m_slotPaths.size(); ++s)
                m_chunkIdsByPath.insert(m_slotPaths.at(s), std::move(slotIds[size_t(s)]));
        });
        // The vectors go straight into the store's room, part by part on the pool: those
        // stored decoded, the others embedded anew as upsertChunk() would.
        LocalEmbeddings::Vector *room =
            m_embeddings.appendIds(fileOrder.data(), qsizetype(fileOrder.size()));
        const bool fiveGrams = fiveGramEmbeddings();
        std::atomic<qint64> embedded{0};
        std::vector<QFuture<void>> vectors;
        for (Part &part : parts) {
            vectors.push_back(QtConcurrent::run(&m_workPool, [&part, room, fiveGrams, &embedded,
                                                              &decode] {
                LocalEmbeddings::Vector *into = room;
                QString text;
                for (Loaded &l : part.chunks) {
                    if (!decode(l, into)) {
                        text.resize(0);
                        text.append(l.chunk.symbol).append(QLatin1Char('\n')).append(l.chunk.text);
                        *into = LocalEmbeddings::embedText(text, fiveGrams);
                        embedded.fetch_add(1, std::memory_order_relaxed);
                    }
                    ++into;
                }
            }));
            room += part.chunks.size();
        }
        // The path, text and symbol are shared with the loaded chunk: the tasks above read
        // them meanwhile.
        const auto storeChunks = [this, &parts] {
            for (Part &part : parts) {
                for (Loaded &l : part.chunks) {
                    CodeChunk c;
                    c.path = l.chunk.path;
                    c.start = l.chunk.start;
                    c.end = l.chunk.end;
                    c.text = l.chunk.text;
                    c.symbol = l.chunk.symbol;
                    c.kind = std::move(l.chunk.kind);
                    c.language = std::move(l.chunk.language);
                    m_chunks.emplace(l.id, std::move(c));
                }
            }
        };
        QFuture<void> chunks = QtConcurrent::run(&m_workPool, storeChunks);
        indexDocs();
        slotTables.waitForFinished();
        chunks.waitForFinished();
        for (QFuture<void> &v : vectors)
            v.waitForFinished();
        LocalEmbeddings::noteEmbedded(embedded.load());
    }
    // The rest of what was read is freed on the pool too.
    each([&](int p) { parts[size_t(p)] = Part(); });
    refreshPathBloomsLocked();
}

RetrievalEngine::ChunkAux RetrievalEngine::chunkAux(const CodeChunk &chunk,
                                                    std::vector<quint64> *pathBloom)
{
    ChunkAux aux;
    aux.symbolLower = chunk.symbol.toLower();
    const QString &text = chunk.text;
    const bool ascii =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii && !text.isEmpty()) {
        // ASCII lowers byte by byte, as toLower() would, with no string in between.
        QByteArray lower(text.size(), Qt::Uninitialized);
        const QChar *from = text.constData();
        char *to = lower.data();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = from[i].unicode();
            to[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        aux.bloom = emptyBloom(lower.size());
        if (pathBloom)
            addTrigrams(aux.bloom, *pathBloom, reinterpret_cast<const uchar *>(lower.constData()),
                        lower.size());
        else
            addTrigrams(aux.bloom, lower);
        aux.asciiLower = std::move(lower);
        return aux;
    }
    const QString lower = text.toLower();
    aux.bloom = emptyBloom(lower.size());
    if (pathBloom)
        addTrigrams(aux.bloom, *pathBloom, lower.utf16(), lower.size());
    else
        addTrigrams(aux.bloom, lower);
    if (ascii)
        aux.asciiLower = lower.toLatin1();
    return aux;
}

void RetrievalEngine::storeChunkLocked(int id, const CodeChunk &chunk,
                                       const LocalEmbeddings::Vector *vector, ChunkAux *made)
{
    if (m_auxSlot.contains(id))
        dropChunkLocked(id);
    m_chunks.insert(id, chunk);
    if (vector)
        m_embeddings.upsertVector(id, *vector);
    else
        m_embeddings.upsertChunk(id, chunk);
    ChunkAux aux = made ? std::move(*made) : chunkAux(chunk);
    auto slot = m_pathSlots.constFind(chunk.path);
    if (slot == m_pathSlots.cend()) {
        slot = m_pathSlots.insert(chunk.path, int(m_slotPaths.size()));
        m_slotPaths.append(chunk.path);
        m_slotPathsLower.append(chunk.path.toLower());
        m_slotBlooms.append(std::vector<quint64>());
        m_slotAux.emplace_back();
    }
    aux.id = id;
    aux.pathSlot = slot.value();
    m_dirtySlots.insert(slot.value());
    m_auxSlot.insert(id, slot.value());
    m_slotAux[size_t(slot.value())].push_back(std::move(aux));
}

void RetrievalEngine::dropChunkLocked(int id)
{
    m_embeddings.removeChunk(id);
    m_chunks.remove(id);
    const auto slot = m_auxSlot.constFind(id);
    if (slot != m_auxSlot.cend()) {
        m_dirtySlots.insert(slot.value());
        std::vector<ChunkAux> &members = m_slotAux[size_t(slot.value())];
        members.erase(std::find_if(members.begin(), members.end(),
                                   [id](const ChunkAux &a) { return a.id == id; }));
        m_auxSlot.erase(slot);
    }
}

void RetrievalEngine::refreshPathBloomsLocked()
{
    if (m_dirtySlots.isEmpty())
        return;
    const QList<int> dirty(m_dirtySlots.cbegin(), m_dirtySlots.cend());
    std::vector<std::vector<quint64>> made(size_t(dirty.size()));
    // Reads only; many dirty (a load) are made on several threads.
    const auto make = [&](qsizetype i) {
        const std::vector<ChunkAux> &members = m_slotAux[size_t(dirty.at(i))];
        qsizetype units = 0;
        for (const ChunkAux &aux : members)
            units += m_chunks.constFind(aux.id)->text.size();
        std::vector<quint64> bloom = emptyBloom(units);
        for (const ChunkAux &aux : members) {
            if (aux.asciiLower.isNull())
                addTrigrams(bloom, m_chunks.constFind(aux.id)->text.toLower());
            else
                addTrigrams(bloom, aux.asciiLower);
        }
        made[size_t(i)] = std::move(bloom);
    };
    if (dirty.size() < 64) {
        for (qsizetype i = 0; i < dirty.size(); ++i)
            make(i);
    } else {
        std::vector<qsizetype> order(size_t(dirty.size()));
        std::iota(order.begin(), order.end(), 0);
        QtConcurrent::blockingMap(&m_workPool, order, make);
    }
    for (qsizetype i = 0; i < dirty.size(); ++i)
        m_slotBlooms[dirty.at(i)] = std::move(made[size_t(i)]);
    m_dirtySlots.clear();
}

// ---- per-file operations ---------------------------------------------------------------

bool RetrievalEngine::looksText(const QString &path)
{
    static const QStringList kSuffixes = {
        QStringLiteral(".cpp"),  QStringLiteral(".h"),     QStringLiteral(".hpp"),
        QStringLiteral(".c"),    QStringLiteral(".cc"),    QStringLiteral(".cxx"),
        QStringLiteral(".mm"),   QStringLiteral(".m"),     QStringLiteral(".py"),
        QStringLiteral(".js"),   QStringLiteral(".ts"),    QStringLiteral(".tsx"),
        QStringLiteral(".jsx"),  QStringLiteral(".java"),  QStringLiteral(".kt"),
        QStringLiteral(".go"),   QStringLiteral(".rs"),    QStringLiteral(".rb"),
        QStringLiteral(".php"),  QStringLiteral(".cs"),    QStringLiteral(".swift"),
        QStringLiteral(".md"),   QStringLiteral(".mdc"),   QStringLiteral(".json"),
        QStringLiteral(".yml"),  QStringLiteral(".yaml"),  QStringLiteral(".toml"),
        QStringLiteral(".cmake"), QStringLiteral(".txt"),  QStringLiteral(".qml"),
        QStringLiteral(".proto"), QStringLiteral(".sh"),   QStringLiteral(".ps1"),
        QStringLiteral(".sql"),  QStringLiteral(".css"),   QStringLiteral(".scss"),
        QStringLiteral(".html"), QStringLiteral(".vue"),
    };
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p == QLatin1String("."))
        p.clear();
    for (const QString &suffix : kSuffixes) {
        if (p.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QByteArray RetrievalEngine::readWorkspaceFile(const QString &absolutePath, int maxBytes) const
{
    const std::shared_ptr<IFileBackend> backendRef =
        m_workspace ? m_workspace->fileBackendRef() : nullptr;
    IFileBackend *backend = backendRef.get();
    if (backend) {
        const FileIoResult r = backend->read(absolutePath, 0, qint64(maxBytes) + 1);
        return r.ok ? r.data : QByteArray();
    }
    QFile f(absolutePath);
    if (!f.open(QIODevice::ReadOnly) || f.size() > maxBytes)
        return QByteArray();
    return f.read(qint64(maxBytes) + 1);
}

QString RetrievalEngine::relFromAbs(const QString &absolutePath) const
{
    if (!m_workspace || !m_workspace->isOpen())
        return QString();
    QString rel = PathGuard::relativeUnderRoots(absolutePath, m_workspace->root(),
                                                m_workspace->allRoots());
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (rel == QLatin1String("."))
        rel.clear();
    return rel;
}

bool RetrievalEngine::applyFileLocked(const QString &relativePath, const QByteArray &bytes,
                                      bool force)
{
    if (bytes.contains('\0')) {
        removeFileLocked(relativePath);
        return true;
    }
    const QString text = QString::fromUtf8(bytes);
    const qint64 hash = NgramIndex::hashText(text);
    if (!force && hash != 0 && m_chunkIdsByPath.contains(relativePath)
        && hash == m_ngram.contentHashOf(relativePath)) {
        m_ngram.upsertFile(relativePath, text);
        return false;
    }
    m_stateVersion.fetch_add(1);
    const QList<int> oldIds = m_chunkIdsByPath.take(relativePath);
    for (int id : oldIds) {
        dropChunkLocked(id);
        if (m_codebaseIndex)
            m_codebaseIndex->removeChunk(id);
    }
    m_ngram.upsertFile(relativePath, text);
    QList<int> ids;
    for (const CodeChunk &chunk : CodeChunker::chunkFile(relativePath, text)) {
        const int id = m_nextChunkId++;
        storeChunkLocked(id, chunk, nullptr);
        if (m_codebaseIndex)
            m_codebaseIndex->upsertChunk(id, chunk);
        ids.append(id);
    }
    m_chunkIdsByPath.insert(relativePath, ids);
    m_overlayPaths.insert(relativePath);
    refreshPathBloomsLocked();
    return true;
}

void RetrievalEngine::removeFileLocked(const QString &relativePath)
{
    m_stateVersion.fetch_add(1);
    m_ngram.removeFile(relativePath);
    m_overlayPaths.remove(relativePath);
    m_fileStamps.remove(relativePath);
    const QList<int> ids = m_chunkIdsByPath.take(relativePath);
    for (int id : ids) {
        dropChunkLocked(id);
        if (m_codebaseIndex)
            m_codebaseIndex->removeChunk(id);
    }
    refreshPathBloomsLocked();
}

// ---- rebuild ---------------------------------------------------------------------------

struct RetrievalEngine::StageClocks
{
    std::atomic<qint64> walk{0};
    std::atomic<qint64> read{0};
    std::atomic<qint64> chunk{0};
    std::atomic<qint64> embed{0};
    std::atomic<qint64> bm25{0};
    std::atomic<qint64> ngram{0};
    std::atomic<qint64> store{0};
    std::atomic<qint64> write{0};
    std::atomic<qint64> filesWall{0};
    std::atomic<qint64> storeWall{0};
};

struct RetrievalEngine::PreparedFile
{
    QString rel;
    QString absolutePath;
    FileStamp stamp;
    QByteArray bytes;
    bool readOk = false; // not empty and within the size limit
    bool binary = false; // holds a NUL byte
    qint64 hash = 0;     // NgramIndex::hashText() of the text
    QString text;        // kept until the text is indexed
    bool indexed = false;
    bool embedAhead = true; // vectors made with the rest on the worker
    std::vector<quint32> grams;
    QList<CodeChunk> chunks;
    std::vector<LocalEmbeddings::Vector> vectors;
    std::vector<ChunkAux> aux;
    std::vector<quint64> pathBloom; // of all its chunks, as refreshPathBloomsLocked() makes it
    CodebaseIndex::DocRun docs;
};

namespace {

// Adds the time since the last lap to a stage clock.
class Lap
{
public:
    Lap() { m_timer.start(); }
    void to(std::atomic<qint64> &clock)
    {
        const qint64 ns = m_timer.nsecsElapsed();
        clock.fetch_add(ns - m_last, std::memory_order_relaxed);
        m_last = ns;
    }
    // Time spent waiting for other threads is theirs.
    void skip() { m_last = m_timer.nsecsElapsed(); }

private:
    QElapsedTimer m_timer;
    qint64 m_last = 0;
};

double msOf(const std::atomic<qint64> &ns)
{
    return double(ns.load()) / 1e6;
}

} // namespace

RetrievalEngine::RebuildStages RetrievalEngine::lastRebuildStages() const
{
    QMutexLocker guard(&m_shortMutex);
    return m_lastStages;
}

void RetrievalEngine::prepareFile(PreparedFile &file, bool read, bool fiveGrams,
                                  IFileBackend *backend, const QHash<QString, qint64> &knownHashes,
                                  StageClocks *clocks) const
{
    Lap lap;
    if (read) {
        file.stamp = stampOf(backend, file.absolutePath);
        file.bytes = readWorkspaceFile(file.absolutePath, kSizeLimit);
    }
    file.readOk = !file.bytes.isEmpty() && file.bytes.size() <= kSizeLimit;
    file.binary = file.readOk && file.bytes.contains('\0');
    if (file.readOk && !file.binary)
        file.text = QString::fromUtf8(file.bytes);
    file.bytes = QByteArray();
    lap.to(clocks->read);
    if (!file.readOk || file.binary)
        return;
    file.hash = NgramIndex::hashText(file.text);
    lap.to(clocks->embed);
    // A file the loaded index holds with this content is most likely kept as it is.
    const auto known = knownHashes.constFind(file.rel);
    if (file.hash != 0 && known != knownHashes.cend() && known.value() == file.hash)
        return;
    indexPrepared(file, fiveGrams, m_codebaseIndex != nullptr, clocks);
}

void RetrievalEngine::indexPrepared(PreparedFile &file, bool fiveGrams, bool bm25,
                                    StageClocks *clocks)
{
    Lap lap;
    file.grams = NgramIndex::gramsOf(file.text);
    lap.to(clocks->ngram);
    file.chunks = CodeChunker::chunkFile(file.rel, file.text);
    file.text = QString();
    lap.to(clocks->chunk);
    if (file.embedAhead) {
        file.vectors.resize(size_t(file.chunks.size()));
        embedPrepared(file, fiveGrams, file.vectors.data());
        lap.to(clocks->embed);
    }
    qsizetype units = 0;
    for (const CodeChunk &chunk : std::as_const(file.chunks))
        units += chunk.text.size();
    file.pathBloom = emptyBloom(units);
    file.aux.reserve(size_t(file.chunks.size()));
    for (const CodeChunk &chunk : std::as_const(file.chunks))
        file.aux.push_back(chunkAux(chunk, &file.pathBloom));
    lap.to(clocks->store);
    if (bm25) {
        for (const CodeChunk &chunk : std::as_const(file.chunks))
            file.docs.addChunk(-1, chunk);
        lap.to(clocks->bm25);
    }
    file.indexed = true;
}

void RetrievalEngine::embedPrepared(PreparedFile &file, bool fiveGrams,
                                    LocalEmbeddings::Vector *into)
{
    QString embedded;
    for (qsizetype i = 0; i < file.chunks.size(); ++i) {
        const CodeChunk &chunk = file.chunks.at(i);
        embedded.resize(0);
        embedded.append(chunk.symbol).append(QLatin1Char('\n')).append(chunk.text);
        into[i] = LocalEmbeddings::embedText(embedded, fiveGrams);
    }
}

void RetrievalEngine::applyPreparedLocked(PreparedFile &file, bool fiveGrams, StageClocks *clocks)
{
    if (file.binary) {
        removeFileLocked(file.rel);
        return;
    }
    // upsertFile() would find the same content and keep everything.
    if (file.hash != 0 && m_chunkIdsByPath.contains(file.rel)
        && file.hash == m_ngram.contentHashOf(file.rel))
        return;
    if (!file.indexed)
        indexPrepared(file, fiveGrams, m_codebaseIndex != nullptr, clocks);
    Lap lap;
    if (file.vectors.size() != size_t(file.chunks.size())) {
        file.vectors.resize(size_t(file.chunks.size()));
        embedPrepared(file, fiveGrams, file.vectors.data());
        lap.to(clocks->embed);
    }
    m_stateVersion.fetch_add(1);
    const QList<int> oldIds = m_chunkIdsByPath.take(file.rel);
    for (int id : oldIds) {
        dropChunkLocked(id);
        if (m_codebaseIndex)
            m_codebaseIndex->removeChunk(id);
    }
    lap.to(clocks->store);
    m_ngram.upsertFileGrams(file.rel, file.hash, file.grams);
    lap.to(clocks->ngram);
    QList<int> ids;
    const int first = m_nextChunkId;
    for (qsizetype i = 0; i < file.chunks.size(); ++i) {
        const int id = m_nextChunkId++;
        storeChunkLocked(id, file.chunks.at(i), &file.vectors[size_t(i)], &file.aux[size_t(i)]);
        ids.append(id);
    }
    LocalEmbeddings::noteEmbedded(file.chunks.size());
    m_chunkIdsByPath.insert(file.rel, ids);
    m_overlayPaths.insert(file.rel);
    lap.to(clocks->store);
    if (m_codebaseIndex) {
        file.docs.numberFrom(first);
        std::vector<CodebaseIndex::DocRun> runs;
        runs.push_back(std::move(file.docs));
        m_codebaseIndex->upsertDocs(std::move(runs), nullptr);
        lap.to(clocks->bm25);
    }
}

void RetrievalEngine::storePreparedLocked(std::vector<PreparedFile> &files, bool fiveGrams,
                                          StageClocks *clocks)
{
    Lap lap;
    std::vector<int> firstIds(files.size());
    qsizetype chunkCount = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        firstIds[i] = m_nextChunkId + int(chunkCount);
        chunkCount += files[i].chunks.size();
    }
    m_stateVersion.fetch_add(qint64(files.size()));
    // The vectors go straight into the store's room, file by file on the pool, before the
    // chunks move into the store; any made ahead are copied there.
    LocalEmbeddings::Vector *room = m_embeddings.appendRange(m_nextChunkId, chunkCount);
    lap.to(clocks->store);
    std::vector<size_t> fileOrder(files.size());
    std::iota(fileOrder.begin(), fileOrder.end(), size_t(0));
    QtConcurrent::blockingMap(&m_workPool, fileOrder, [&](size_t i) {
        PreparedFile &file = files[i];
        LocalEmbeddings::Vector *into = room + (firstIds[i] - m_nextChunkId);
        Lap embedLap;
        if (file.vectors.size() == size_t(file.chunks.size())) {
            std::copy(file.vectors.cbegin(), file.vectors.cend(), into);
            file.vectors = {};
        } else {
            embedPrepared(file, fiveGrams, into);
        }
        embedLap.to(clocks->embed);
    });
    lap.skip();
    // Each table is filled on its own, in file order, as storeChunkLocked() of each chunk in
    // turn fills it. Tasks on the pool never wait for the pool.
    QFuture<void> slotTables = QtConcurrent::run(&m_workPool, [this, &files, &firstIds, clocks] {
        Lap lap;
        for (size_t i = 0; i < files.size(); ++i) {
            PreparedFile &file = files[i];
            QList<int> ids;
            ids.reserve(file.chunks.size());
            bool adopted = false;
            for (qsizetype c = 0; c < file.chunks.size(); ++c) {
                const int id = firstIds[i] + int(c);
                const QString &path = file.chunks.at(c).path;
                auto slot = m_pathSlots.constFind(path);
                if (slot == m_pathSlots.cend()) {
                    slot = m_pathSlots.insert(path, int(m_slotPaths.size()));
                    m_slotPaths.append(path);
                    m_slotPathsLower.append(path.toLower());
                    m_slotBlooms.append(std::vector<quint64>());
                    m_slotAux.emplace_back();
                }
                ChunkAux &aux = file.aux[size_t(c)];
                aux.id = id;
                aux.pathSlot = slot.value();
                // A slot new with this file takes the bloom made with its chunks.
                if (c == 0)
                    adopted = m_slotAux[size_t(slot.value())].empty()
                        && m_slotBlooms[slot.value()].empty() && !file.pathBloom.empty();
                if (c == 0 && adopted)
                    m_slotBlooms[slot.value()] = std::move(file.pathBloom);
                if (!adopted)
                    m_dirtySlots.insert(slot.value());
                m_auxSlot.insert(id, slot.value());
                m_slotAux[size_t(slot.value())].push_back(std::move(aux));
                ids.append(id);
            }
            m_chunkIdsByPath.insert(file.rel, ids);
            m_overlayPaths.insert(file.rel);
        }
        lap.to(clocks->store);
    });
    // The path stays with the prepared chunk: the task above reads it meanwhile.
    QFuture<void> chunks = QtConcurrent::run(&m_workPool, [this, &files, &firstIds, chunkCount,
                                                          clocks] {
        Lap lap;
        for (size_t i = 0; i < files.size(); ++i) {
            PreparedFile &file = files[i];
            for (qsizetype c = 0; c < file.chunks.size(); ++c) {
                CodeChunk &from = file.chunks[c];
                CodeChunk to;
                to.path = from.path;
                to.start = from.start;
                to.end = from.end;
                to.text = std::move(from.text);
                to.symbol = std::move(from.symbol);
                to.kind = std::move(from.kind);
                to.language = std::move(from.language);
                m_chunks.insert(firstIds[i] + int(c), std::move(to));
            }
        }
        lap.to(clocks->store);
    });
    LocalEmbeddings::noteEmbedded(chunkCount);
    m_nextChunkId += int(chunkCount);
    lap.to(clocks->store);
    // The n-gram lists are joined on a thread of their own meanwhile, as both joins spend
    // part of their time on one thread.
    std::vector<NgramIndex::NewFile> grams;
    grams.reserve(files.size());
    for (PreparedFile &file : files)
        grams.push_back({file.rel, file.hash, std::move(file.grams)});
    std::thread ngrams([this, &grams, clocks] {
        Lap lap;
        m_ngram.addFiles(std::move(grams), &m_workPool);
        lap.to(clocks->ngram);
    });
    if (m_codebaseIndex) {
        std::vector<CodebaseIndex::DocRun> runs;
        runs.reserve(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            files[i].docs.numberFrom(firstIds[i]);
            runs.push_back(std::move(files[i].docs));
        }
        m_codebaseIndex->upsertDocs(std::move(runs), &m_workPool);
        lap.to(clocks->bm25);
    }
    ngrams.join();
    slotTables.waitForFinished();
    chunks.waitForFinished();
    lap.skip();
    refreshPathBloomsLocked();
    lap.to(clocks->store);
}

void RetrievalEngine::rebuildLocked()
{
    // Taken first, so the backend the rebuild started with stays alive until it ends, even
    // if the workspace swaps it meanwhile.
    const std::shared_ptr<IFileBackend> backendRef =
        m_workspace ? m_workspace->fileBackendRef() : nullptr;
    QWriteLocker locker(&m_lock);
    if (rebuildLockedHook)
        rebuildLockedHook();
    m_rebuildRuns.fetch_add(1);
    QElapsedTimer wall;
    wall.start();
    StageClocks clocks;
    {
        QMutexLocker guard(&m_shortMutex);
        m_lastStages = RebuildStages();
    }

    m_indexLoaded = false;
    publishIndexHint(false);
    m_stateVersion.fetch_add(1);
    m_ngram.clear();
    m_embeddings.clear();
    m_chunks.clear();
    m_auxSlot.clear();
    m_pathSlots.clear();
    m_slotPaths.clear();
    m_slotPathsLower.clear();
    m_slotBlooms.clear();
    m_slotAux.clear();
    m_dirtySlots.clear();
    m_chunkIdsByPath.clear();
    m_nextChunkId = 1;
    {
        QMutexLocker guard(&m_shortMutex);
        m_pendingPaths.clear();
        m_watchDirs.clear();
    }
    m_overlayPaths.clear();
    m_uncoveredPaths.clear();
    m_fileStamps.clear();
    m_walkIncomplete = false;
    if (m_codebaseIndex)
        m_codebaseIndex->clearDocs();

    if (!m_workspace || !m_workspace->isOpen())
        return;
    const QString root = m_workspace->root();
    if (!PrefRuntime::indexingEnabled() || PrefRuntime::repoBlockedByTeamPatterns(root)) {
        publishIndexHint(false);
        return;
    }

    m_matcher = PrefRuntime::loadWorkspaceIgnore(m_workspace);
    IFileBackend *backend = backendRef.get();
    m_ngram.revision = gitHeadSha(backend, root);
    const bool remote = backend && backend->isRemote();
    const QString folder = indexRoot(root, m_ngram.revision, remote);
    if (m_ngram.load(folder)) {
        loadChunksLocked(folder);
    } else if (QFileInfo::exists(folder)) {
        // A torn n-gram file would leave chunks whose files the index does not hold.
        AppLog::warn(QStringLiteral("Code index in %1 could not be read; rebuilding it.")
                         .arg(folder));
    }

    QList<QString> watchDirs;
    QSet<QString> seen;
    int count = 0;
    const bool parallel = parallelRebuild.load();
    // Embedding reads the settings: asked here, once.
    const bool fiveGrams = fiveGramEmbeddings();
    const bool readOnWorkers = !backend || backend->listsInParallel();
    // Files the loaded index holds chunks of, by content: these are not chunked ahead.
    QHash<QString, qint64> knownHashes;
    for (auto it = m_chunkIdsByPath.cbegin(); it != m_chunkIdsByPath.cend(); ++it) {
        if (const qint64 h = m_ngram.contentHashOf(it.key()))
            knownHashes.insert(it.key(), h);
    }
    // Into an empty store the files are stored all at once after the walk.
    bool together = parallel && m_chunks.isEmpty() && m_chunkIdsByPath.isEmpty()
        && m_ngram.files().isEmpty() && m_embeddings.size() == 0
        && (!m_codebaseIndex || m_codebaseIndex->documentCount() == 0);
    std::vector<PreparedFile> held;
    Lap filesLap;
    const QStringList roots = m_workspace->allRoots();
    for (const QString &r : roots) {
        if (count >= kFileLimit)
            break;
        const QString prefix = r == root
            ? QString()
            : kExtraPrefix + QFileInfo(r).fileName() + QLatin1Char('/');
        if (watchDirs.size() < kDirLimit)
            watchDirs.append(r);
        FileTreeWalk::Options options;
        options.maxFiles = kFileLimit;
        options.maxDirs = kDirLimit;
        options.includeHidden = true;
        Lap walkLap;
        const QList<FileTreeWalk::Entry> entries =
            FileTreeWalk::walk(backend, r, &m_matcher, options);
        walkLap.to(clocks.walk);

        // The files worth reading, in walk order, read and indexed on the workers in batches
        // a little ahead of the one being stored.
        std::vector<PreparedFile> prepared;
        std::vector<qsizetype> preparedAt; // entry -> its file in `prepared`, or -1
        std::vector<size_t> batchStarts;
        std::vector<QFuture<void>> batches;
        size_t submitted = 0;
        if (parallel) {
            preparedAt.assign(size_t(entries.size()), -1);
            qint64 batchBytes = 0;
            for (qsizetype e = 0; e < entries.size(); ++e) {
                const FileTreeWalk::Entry &entry = entries.at(e);
                if (entry.isDir || !entry.isFile || !looksText(entry.relativePath)
                    || entry.size > kSizeLimit)
                    continue;
                if (batchStarts.empty() || prepared.size() - batchStarts.back() >= kBatchFiles
                    || batchBytes >= kBatchBytes) {
                    batchStarts.push_back(prepared.size());
                    batchBytes = 0;
                }
                batchBytes += entry.size;
                preparedAt[size_t(e)] = qsizetype(prepared.size());
                PreparedFile &file = prepared.emplace_back();
                file.rel = prefix + entry.relativePath;
                file.absolutePath = entry.absolutePath;
                // Stored all at once, the vectors are made straight into the store.
                file.embedAhead = !together;
            }
            batchStarts.push_back(prepared.size());
            batches.resize(batchStarts.size() - 1);
        }
        const auto submitUpTo = [&](size_t last) {
            for (; submitted < batches.size() && submitted <= last; ++submitted) {
                const size_t from = batchStarts[submitted];
                const size_t to = batchStarts[submitted + 1];
                if (!readOnWorkers) {
                    Lap lap;
                    for (size_t i = from; i < to; ++i) {
                        prepared[i].stamp = stampOf(backend, prepared[i].absolutePath);
                        prepared[i].bytes = readWorkspaceFile(prepared[i].absolutePath, kSizeLimit);
                    }
                    lap.to(clocks.read);
                }
                batches[submitted] = QtConcurrent::run(&m_workPool, [&, from, to] {
                    for (size_t i = from; i < to; ++i)
                        prepareFile(prepared[i], readOnWorkers, fiveGrams, backend, knownHashes,
                                    &clocks);
                });
            }
        };
        const int ahead = kBatchesAhead * std::max(1, m_workPool.maxThreadCount());
        size_t batch = 0;

        int files = 0;
        int dirs = 1;
        for (qsizetype e = 0; e < entries.size(); ++e) {
            const FileTreeWalk::Entry &entry = entries.at(e);
            if (entry.isDir) {
                ++dirs;
                if (watchDirs.size() < kDirLimit)
                    watchDirs.append(entry.absolutePath);
                continue;
            }
            if (!entry.isFile)
                continue;
            ++files;
            const QString rel = prefix + entry.relativePath;
            bool indexed = false;
            if (parallel && preparedAt[size_t(e)] >= 0) {
                const size_t at = size_t(preparedAt[size_t(e)]);
                while (batchStarts[batch + 1] <= at)
                    ++batch;
                submitUpTo(batch + size_t(ahead));
                batches[batch].waitForFinished();
                PreparedFile &file = prepared[at];
                if (file.readOk) {
                    // A path met twice (two extra folders of one name) replaces what came
                    // first: from here on every file is stored in turn.
                    if (together && seen.contains(rel)) {
                        storePreparedLocked(held, fiveGrams, &clocks);
                        held.clear();
                        together = false;
                    }
                    const bool hold = together && !file.binary;
                    const FileStamp stamp = file.stamp;
                    const qint64 hash = file.hash;
                    if (hold)
                        held.push_back(std::move(file));
                    else
                        applyPreparedLocked(file, fiveGrams, &clocks);
                    seen.insert(rel);
                    indexed = true;
                    // A held file is new to the n-grams: they will hold it unless its hash is 0.
                    if (hold ? hash != 0 : m_ngram.containsPath(rel))
                        noteCoveredLocked(rel, stamp);
                    else
                        noteUncoveredLocked(rel);
                    ++count;
                    if (count % kProgressStep == 0)
                        emit indexProgress(count, kFileLimit);
                }
                file = PreparedFile();
            } else if (!parallel && looksText(entry.relativePath) && entry.size <= kSizeLimit) {
                const FileStamp stamp = stampOf(backend, entry.absolutePath);
                const QByteArray bytes = readWorkspaceFile(entry.absolutePath, kSizeLimit);
                if (!bytes.isEmpty() && bytes.size() <= kSizeLimit) {
                    applyFileLocked(rel, bytes, false);
                    seen.insert(rel);
                    indexed = true;
                    if (m_ngram.containsPath(rel))
                        noteCoveredLocked(rel, stamp);
                    else
                        noteUncoveredLocked(rel);
                    ++count;
                    if (count % kProgressStep == 0)
                        emit indexProgress(count, kFileLimit);
                }
            }
            if (!indexed)
                noteUncoveredLocked(rel);
            if (count >= kFileLimit)
                break;
        }
        // Batches still running hold references to this walk's files.
        for (size_t b = 0; b < submitted; ++b)
            batches[b].waitForFinished();
        // A walk that reached a limit may have left files unlisted.
        if (files >= kFileLimit || dirs >= kDirLimit || count >= kFileLimit)
            m_walkIncomplete = true;
    }
    filesLap.to(clocks.filesWall);
    if (together && !held.empty())
        storePreparedLocked(held, fiveGrams, &clocks);
    held.clear();
    refreshPathBloomsLocked();
    filesLap.to(clocks.storeWall);
    {
        QMutexLocker guard(&m_shortMutex);
        m_watchDirs = watchDirs;
    }

    const QStringList known = m_chunkIdsByPath.keys();
    for (const QString &path : known) {
        if (!seen.contains(path) && path != kHistoryPath)
            removeFileLocked(path);
    }
    for (const QString &path : m_ngram.livePaths()) {
        if (!seen.contains(path) && path != kHistoryPath)
            removeFileLocked(path);
    }

    if (PrefRuntime::gitHistoryIndexingEnabled()) {
        const QString n = PrefRuntime::includeCommitsWithFiles() ? QStringLiteral("80")
                                                                 : QStringLiteral("30");
        // The option keeps the repository's own config from running a signature program.
        const QStringList args = {QStringLiteral("log"), QStringLiteral("--no-show-signature"),
                                  QStringLiteral("-n"), n,
                                  QStringLiteral("--pretty=format:%h %s")};
        QString output;
        if (m_gitService && (m_gitService->hasRemoteEndpoint() || remote)) {
            const GitRunResult run = m_gitService->runSync(args, kHistoryTimeoutMs);
            if (run.ok)
                output = run.out;
        } else if (!remote) {
            QProcess git;
            git.setWorkingDirectory(root);
            git.start(QStringLiteral("git"), args);
            if (git.waitForStarted(kHistoryTimeoutMs)) {
                if (git.waitForFinished(kHistoryTimeoutMs) && git.exitStatus() == QProcess::NormalExit
                    && git.exitCode() == 0) {
                    output = QString::fromUtf8(git.readAllStandardOutput());
                } else {
                    git.kill();
                    git.waitForFinished(1000);
                }
            }
        }
        output = output.trimmed();
        if (!output.isEmpty()) {
            applyFileLocked(kHistoryPath, output.toUtf8(), true);
            seen.insert(kHistoryPath);
        }
    }

    Lap writeLap;
    persistLocked();
    writeLap.to(clocks.write);
    m_overlayPaths.clear();
    m_indexLoaded = !m_ngram.files().isEmpty() || !m_chunks.isEmpty();
    if (m_codebaseIndex)
        m_codebaseIndex->finalizeAfterIncremental();
    {
        QMutexLocker guard(&m_shortMutex);
        m_lastStages = {msOf(clocks.walk),      msOf(clocks.read),      msOf(clocks.chunk),
                        msOf(clocks.embed),     msOf(clocks.bm25),      msOf(clocks.ngram),
                        msOf(clocks.store),     msOf(clocks.write),
                        double(wall.nsecsElapsed()) / 1e6, msOf(clocks.filesWall),
                        msOf(clocks.storeWall)};
    }
    publishIndexHint(m_indexLoaded);
    emit indexReady(m_ngram.fileCount());
}

// ---- incremental updates ---------------------------------------------------------------

void RetrievalEngine::noteFileChanged(const QString &absolutePath)
{
    if (!m_workspace || !m_workspace->isOpen())
        return;
    QString c = QDir::cleanPath(absolutePath);
    c.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString tail;
    bool hasTail = false;
    const qsizetype at = c.lastIndexOf(QLatin1String("/.git/"));
    if (at >= 0) {
        tail = c.mid(at + 6);
        hasTail = true;
    } else if (c.endsWith(QLatin1String(".git/HEAD"), Qt::CaseInsensitive)) {
        tail = QStringLiteral("HEAD");
        hasTail = true;
    }
    if (hasTail
        && (tail.compare(QLatin1String("HEAD"), Qt::CaseInsensitive) == 0
            || tail.endsWith(QLatin1String("/HEAD"), Qt::CaseInsensitive)
            || tail.compare(QLatin1String("packed-refs"), Qt::CaseInsensitive) == 0
            || tail.startsWith(QLatin1String("refs/"), Qt::CaseInsensitive)
            || tail.contains(QLatin1String("/refs/"), Qt::CaseInsensitive))) {
        scheduleRebuild();
        return;
    }
    if (relFromAbs(absolutePath).startsWith(QLatin1String("..")))
        return;
    int n = 0;
    {
        QMutexLocker guard(&m_shortMutex);
        m_pendingPaths.insert(absolutePath);
        n = int(m_pendingPaths.size());
    }
    m_debounceTimer.start(n >= kRebuildThreshold ? kLongDebounceMs : kShortDebounceMs);
}

void RetrievalEngine::onWatchDirectoryChanged(const QString &path)
{
    noteFileChanged(path);
}

void RetrievalEngine::onWatchFileChanged(const QString &path)
{
    noteFileChanged(path);
}

void RetrievalEngine::onWatchDebounce()
{
    int n = 0;
    {
        QMutexLocker guard(&m_shortMutex);
        n = int(m_pendingPaths.size());
        if (n >= kRebuildThreshold)
            m_pendingPaths.clear();
    }
    if (n >= kRebuildThreshold) {
        m_watchRearmPending = true;
        scheduleRebuild();
        return;
    }
    if (poolBusy()) {
        m_watchRearmPending = true;
        m_debounceTimer.start(kLongDebounceMs);
        return;
    }
    // Paths pending at the re-arming debounce are flushed too: dropping them would leave
    // grep trusting an index that misses them.
    if (n > 0)
        startPoolJob([this] { flushPending(); });
    if (m_watchRearmPending) {
        m_watchRearmPending = false;
        armWatches();
    }
}

void RetrievalEngine::flush()
{
    if (!m_lock.tryLockForWrite()) {
        // A rebuild holds the lock: its walk covers the pending paths. A write of the index
        // only reads it and ends soon, so the flush waits for it.
        if (!m_persistHolding.load())
            return;
        m_lock.lockForWrite();
    }
    m_lock.unlock();
    flushPending();
}

void RetrievalEngine::flushPending()
{
    QSet<QString> taken;
    {
        QMutexLocker guard(&m_shortMutex);
        taken.swap(m_pendingPaths);
    }
    if (taken.isEmpty())
        return;
    if (!m_workspace || !m_workspace->isOpen())
        return;
    const QString root = m_workspace->root();
    const QStringList roots = m_workspace->allRoots();
    IgnoreMatcher matcher = PrefRuntime::loadWorkspaceIgnore(m_workspace);
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();

    QWriteLocker locker(&m_lock);
    m_matcher = matcher;
    const QString cleanRoot = normalised(root);
    for (const QString &p : std::as_const(taken)) {
        QString rel = PathGuard::relativeUnderRoots(p, root, roots);
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (rel == QLatin1String("."))
            rel.clear();
        const bool isPrimaryRoot = normalised(p) == cleanRoot;
        if ((rel.isEmpty() && !isPrimaryRoot) || rel.startsWith(QLatin1String("..")))
            continue;
        bool exists = false;
        bool isDir = false;
        qint64 size = 0;
        if (backend) {
            const FileStat st = backend->stat(p);
            exists = st.exists;
            isDir = st.isDir;
            size = st.size;
        } else {
            const QFileInfo info(p);
            exists = info.exists();
            isDir = info.isDir();
            size = info.size();
        }
        if (isDir) {
            if (!backend)
                continue;
            m_matcher.ingestDirectory(backend, p, rel);
            FileListOptions options;
            options.includeHidden = true;
            options.includeSystem = false;
            FileIoResult io;
            const QList<FileListEntry> entries = backend->list(p, options, &io);
            for (const FileListEntry &entry : entries) {
                if (!entry.isFile)
                    continue;
                const QString child = rel.isEmpty() ? entry.name
                                                    : rel + QLatin1Char('/') + entry.name;
                if (m_matcher.ignores(child, false))
                    continue;
                const QString abs = entry.path.isEmpty() ? fileBackendJoin(p, entry.name)
                                                         : entry.path;
                bool indexed = false;
                if (looksText(child) && entry.size <= kSizeLimit) {
                    const FileStamp stamp = stampOf(backend, abs);
                    const QByteArray bytes = readWorkspaceFile(abs, kSizeLimit);
                    if (!bytes.isEmpty() && bytes.size() <= kSizeLimit) {
                        applyFileLocked(child, bytes, true);
                        if (m_ngram.containsPath(child)) {
                            noteCoveredLocked(child, stamp);
                            indexed = true;
                        }
                    }
                }
                if (!indexed)
                    noteUncoveredLocked(child);
            }
            continue;
        }
        if (rel.isEmpty())
            continue;
        const bool ignored = m_matcher.ignores(rel, false);
        bool indexed = false;
        if (exists && !ignored && looksText(rel) && size <= kSizeLimit) {
            const FileStamp stamp = stampOf(backend, p);
            const QByteArray bytes = readWorkspaceFile(p, kSizeLimit);
            if (!bytes.isEmpty() && bytes.size() <= kSizeLimit) {
                applyFileLocked(rel, bytes, true);
                if (m_ngram.containsPath(rel)) {
                    noteCoveredLocked(rel, stamp);
                    indexed = true;
                }
            }
        }
        if (!indexed) {
            removeFileLocked(rel);
            // What exists and is not ignored, grep still reads whole.
            if (exists && !ignored)
                noteUncoveredLocked(rel);
            else
                m_uncoveredPaths.remove(rel);
        }
    }
    if (m_codebaseIndex)
        m_codebaseIndex->finalizeAfterIncremental();
    schedulePersist();
}

void RetrievalEngine::schedulePersist()
{
    {
        QMutexLocker guard(&m_shortMutex);
        m_persistRoot = m_workspace && m_workspace->isOpen() ? m_workspace->root() : QString();
    }
    // One queued write covers every change made before it takes the lock.
    if (m_persistQueued.exchange(true))
        return;
    (void)QtConcurrent::run(&m_persistPool, [this] {
        m_persistQueued.store(false);
        m_persistHolding.store(true);
        {
            QReadLocker locker(&m_lock);
            QString root;
            {
                QMutexLocker guard(&m_shortMutex);
                root = m_persistRoot;
            }
            // A workspace opened since the flush gets its own index from its rebuild; this
            // state is never written into its folder.
            const bool same = m_workspace && m_workspace->isOpen() && m_workspace->root() == root;
            if (same && m_persistedVersion.load() != m_stateVersion.load())
                persistLocked();
        }
        m_persistHolding.store(false);
    });
}

void RetrievalEngine::waitForPersisted()
{
    m_persistPool.waitForDone();
}

// ---- watching --------------------------------------------------------------------------

void RetrievalEngine::armWatches()
{
    ++m_armRuns;
    if (m_workspace && m_workspace->isOpen()) {
        IFileBackend *backend = m_workspace->fileBackend();
        if (m_workspace->handle().isSsh() || (backend && backend->isRemote()))
            return;
    }
    if (!m_unwatchQueue.isEmpty() || !m_watchQueue.isEmpty() || m_pumpTimer.isActive()) {
        m_watchRefillPending = true;
        return;
    }
    fillWatchQueues();
    pumpWatchMutations();
}

void RetrievalEngine::fillWatchQueues()
{
    m_unwatchQueue.clear();
    m_watchQueue.clear();
    QList<QString> copied;
    {
        QMutexLocker guard(&m_shortMutex);
        copied = m_watchDirs;
    }
    QStringList dirs;
    QSet<QString> dirSet;
    for (const QString &path : std::as_const(copied)) {
        if (dirs.size() >= kDirLimit)
            break;
        if (!QFileInfo(path).isDir())
            continue;
        const QString n = normalised(path);
        if (!dirSet.contains(n)) {
            dirSet.insert(n);
            dirs << n;
        }
    }
    QStringList files;
    if (m_workspace && m_workspace->isOpen()) {
        const QString root = m_workspace->root();
        const QString dotGit = QDir(root).filePath(QStringLiteral(".git"));
        const QFileInfo info(dotGit);
        QString gitDir;
        if (info.isFile()) {
            const QString line = readSmallLocal(dotGit, true);
            if (line.startsWith(QLatin1String("gitdir:")))
                gitDir = QDir::cleanPath(QDir(root).absoluteFilePath(line.mid(7).trimmed()));
        } else if (info.isDir()) {
            gitDir = dotGit;
        }
        if (!gitDir.isEmpty()) {
            const QString head = QDir(gitDir).filePath(QStringLiteral("HEAD"));
            const QString heads = QDir(gitDir).filePath(QStringLiteral("refs/heads"));
            const QString packed = QDir(gitDir).filePath(QStringLiteral("packed-refs"));
            if (QFileInfo(head).isFile())
                files << normalised(head);
            if (QFileInfo(heads).isDir() && !dirSet.contains(normalised(heads))) {
                dirs << normalised(heads);
                dirSet.insert(normalised(heads));
            }
            if (QFileInfo(packed).isFile())
                files << normalised(packed);
        }
    }
    const QSet<QString> fileSet(files.cbegin(), files.cend());
    QSet<QString> watched;
    for (const QString &d : watchedPaths()) {
        const QString n = normalised(d);
        watched.insert(n);
        if (!dirSet.contains(n) && !fileSet.contains(n))
            m_unwatchQueue << d;
    }
    for (const QString &d : std::as_const(dirs)) {
        if (!watched.contains(d))
            m_watchQueue << d;
    }
    for (const QString &f : std::as_const(files)) {
        if (!watched.contains(f))
            m_watchQueue << f;
    }
}

void RetrievalEngine::pumpWatchMutations()
{
    ++m_pumpTicks;
    if (!m_unwatchQueue.isEmpty()) {
        const QStringList batch = m_unwatchQueue.mid(0, kPumpBatch);
        m_unwatchQueue.remove(0, batch.size());
        for (const QString &path : batch) {
            if (m_watch)
                m_watch->unwatchEntry(this, path);
        }
        m_pumpTimer.start(kPumpIntervalMs);
        return;
    }
    if (!m_watchQueue.isEmpty()) {
        const QStringList batch = m_watchQueue.mid(0, kPumpBatch);
        m_watchQueue.remove(0, batch.size());
        for (const QString &path : batch) {
            if (m_watch)
                m_watch->watchEntry(this, path);
        }
        m_pumpTimer.start(kPumpIntervalMs);
        return;
    }
    if (m_watchRefillPending) {
        m_watchRefillPending = false;
        fillWatchQueues();
        if (!m_unwatchQueue.isEmpty() || !m_watchQueue.isEmpty())
            m_pumpTimer.start(kPumpIntervalMs);
    }
}

QStringList RetrievalEngine::watchedPaths() const
{
    return m_watch ? m_watch->entries(this) : QStringList();
}

// ---- hybrid search ---------------------------------------------------------------------

QList<CodebaseHit> RetrievalEngine::hybridSearch(const QString &query, int limit,
                                                 const QList<QString> &pathPrefixes) const
{
    QList<CodebaseHit> hits;
    const QString q = query.trimmed();
    if (q.isEmpty() || limit <= 0)
        return hits;
    QList<LspWorkspaceSymbol> symbols;
    {
        QMutexLocker guard(&m_shortMutex);
        symbols = m_symbols;
    }
    if (!m_lock.tryLockForRead())
        return hits;

    static const QRegularExpression identOnly(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$|^[\\x{0600}-\\x{06FF}]{2,}$"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const auto passes = [&pathPrefixes](const QString &path) {
        if (pathPrefixes.isEmpty())
            return true;
        for (const QString &prefix : pathPrefixes) {
            if (!prefix.isEmpty() && path.startsWith(prefix))
                return true;
        }
        return false;
    };

    const int k = std::max(60, 6 * limit);
    const bool identifier = identOnly.match(q).hasMatch();
    QHash<int, double> fused;
    QHash<int, int> bm25Rank;
    QHash<int, int> embedRank;
    bool bm25Ran = false;
    bool skipEmbeddings = false;
    const bool bm25Ready = m_codebaseIndex && m_codebaseIndex->isReady();
    QSet<int> filter;
    const auto embeddingPairs = [&] {
        if (!pathPrefixes.isEmpty()) {
            for (auto it = m_chunks.cbegin(); it != m_chunks.cend(); ++it) {
                if (passes(it.value().path))
                    filter.insert(it.key());
            }
        }
        return m_embeddings.topKOfVector(LocalEmbeddings::embedText(q), k, filter,
                                         parallelSearch.load() ? &m_workPool : nullptr);
    };
    // With threads, the keyword leg runs beside the vectors, which are then scored whether
    // or not the keyword leg ends up skipping them; the sums below keep their order.
    const bool overlap = bm25Ready && parallelSearch.load();
    QFuture<QList<CodebaseHit>> keywordLeg;
    std::optional<QList<QPair<int, float>>> early;
    if (overlap) {
        CodebaseIndex *bm25 = m_codebaseIndex;
        keywordLeg = QtConcurrent::run(&m_workPool, [bm25, &q, k, &pathPrefixes] {
            return bm25->search(q, k, pathPrefixes);
        });
        early = embeddingPairs();
    }
    if (bm25Ready) {
        bm25Ran = true;
        const QList<CodebaseHit> bm =
            overlap ? keywordLeg.result() : m_codebaseIndex->search(q, k, pathPrefixes);
        if (searchLegHook)
            searchLegHook("bm25", int(bm.size()));
        double maxB = 1e-4;
        double top = 0.0;
        for (const CodebaseHit &h : bm) {
            maxB = std::max(maxB, h.score);
            top = std::max(top, h.score);
        }
        int rank = 0;
        for (const CodebaseHit &h : bm) {
            ++rank;
            if (h.chunkId < 0)
                continue;
            fused[h.chunkId] += 0.42 * h.score / maxB;
            bm25Rank.insert(h.chunkId, rank);
            if (identifier && !h.symbol.isEmpty()
                && h.symbol.compare(q, Qt::CaseInsensitive) == 0)
                fused[h.chunkId] += 0.28;
        }
        skipEmbeddings = identifier && !bm.isEmpty() && top >= 8.0;
    }
    if (!skipEmbeddings) {
        const double weight = bm25Ran ? 0.48 : 0.55;
        const QList<QPair<int, float>> pairs = early ? *early : embeddingPairs();
        if (searchLegHook)
            searchLegHook("embeddings", int(pairs.size()));
        double maxE = 1e-4;
        for (const auto &pair : pairs) {
            if (pair.second >= 0.12f)
                maxE = std::max(maxE, double(pair.second));
        }
        int rank = 0;
        for (const auto &pair : pairs) {
            ++rank;
            if (pair.second < 0.12f)
                continue;
            if (!passes(m_chunks.value(pair.first).path))
                continue;
            fused[pair.first] += weight * double(pair.second) / maxE;
            embedRank.insert(pair.first, rank);
        }
    }
    QSet<int> ranked;
    for (auto it = bm25Rank.cbegin(); it != bm25Rank.cend(); ++it)
        ranked.insert(it.key());
    for (auto it = embedRank.cbegin(); it != embedRank.cend(); ++it)
        ranked.insert(it.key());
    for (auto it = fused.cbegin(); it != fused.cend(); ++it)
        ranked.insert(it.key());
    for (int id : std::as_const(ranked)) {
        double rrf = 0.0;
        if (bm25Rank.contains(id))
            rrf += 1.0 / double(bm25Rank.value(id) + 60);
        if (embedRank.contains(id))
            rrf += 1.0 / double(embedRank.value(id) + 60);
        fused[id] += rrf * 0.22 * 60;
    }

    const QString qLower = q.toLower();
    QStringList terms = qLower.split(spaces, Qt::SkipEmptyParts);
    const QString firstTerm = terms.value(0);
    const qsizetype termCount = terms.size();
    std::vector<std::vector<quint32>> termBits(static_cast<size_t>(termCount));
    std::vector<QByteArray> termAscii(static_cast<size_t>(termCount));
    for (qsizetype t = 0; t < termCount; ++t) {
        const QString &term = terms.at(t);
        for (qsizetype i = 0; i + 2 < term.size(); ++i)
            termBits[size_t(t)].push_back(trigramBit(term[i], term[i + 1], term[i + 2]));
        if (std::all_of(term.cbegin(), term.cend(), [](QChar c) { return c.unicode() < 0x80; }))
            termAscii[size_t(t)] = term.toLatin1();
    }
    // The chunks are visited path by path, so what a path decides is asked once; parts of
    // the paths go to several threads, and their boosts are added in part order.
    const qsizetype slotCount = qsizetype(m_slotAux.size());
    const qsizetype partCount = slotCount < 256 || !parallelSearch.load() ? 1 : 16;
    std::vector<std::vector<std::pair<int, double>>> partBoosts(static_cast<size_t>(partCount));
    const auto boostPart = [&](qsizetype part) {
        std::vector<std::pair<int, double>> &out = partBoosts[size_t(part)];
        std::vector<signed char> inPath(static_cast<size_t>(termCount));
        std::vector<signed char> textMay(static_cast<size_t>(termCount));
        std::vector<qsizetype> textCandidates;
        const qsizetype from = slotCount * part / partCount;
        const qsizetype to = slotCount * (part + 1) / partCount;
        for (qsizetype slot = from; slot < to; ++slot) {
            const std::vector<ChunkAux> &members = m_slotAux[size_t(slot)];
            if (members.empty() || !passes(m_slotPaths.at(slot)))
                continue;
            const QString &pathLower = m_slotPathsLower.at(slot);
            const std::vector<quint64> &slotBloom = m_slotBlooms.at(slot);
            const bool slotKnown = !slotBloom.empty() && !m_dirtySlots.contains(int(slot));
            for (qsizetype t = 0; t < termCount; ++t) {
                inPath[size_t(t)] = -1;
                textMay[size_t(t)] = -1;
            }
            const auto pathHas = [&](qsizetype t) {
                if (inPath[size_t(t)] < 0)
                    inPath[size_t(t)] = pathLower.contains(terms.at(t)) ? 1 : 0;
                return inPath[size_t(t)] == 1;
            };
            const auto slotMayHold = [&](qsizetype t) {
                if (textMay[size_t(t)] < 0)
                    textMay[size_t(t)] =
                        !slotKnown || bloomMayHold(slotBloom, termBits[size_t(t)]) ? 1 : 0;
                return textMay[size_t(t)] == 1;
            };
            for (const ChunkAux &aux : members) {
                const int id = aux.id;
                double boost = 0.0;
                if (!aux.symbolLower.isEmpty() && aux.symbolLower.size() >= qLower.size()) {
                    if (aux.symbolLower == qLower)
                        boost += 0.18;
                    else if (aux.symbolLower.contains(qLower))
                        boost += 0.1;
                }
                if (firstTerm.size() > 3 && pathHas(0))
                    boost += 0.05;
                if (termCount > 1) {
                    // A clear bit proves a term absent from the text. Only a chunk that could
                    // still reach two terms reads its text, and only for the terms its bits
                    // allow.
                    int count = 0;
                    int possible = 0;
                    textCandidates.clear();
                    for (qsizetype t = 0; t < termCount; ++t) {
                        if (terms.at(t).size() <= 2)
                            continue;
                        if (pathHas(t)) {
                            ++count;
                            ++possible;
                        } else if (slotMayHold(t) && bloomMayHold(aux.bloom, termBits[size_t(t)])) {
                            ++possible;
                            textCandidates.push_back(t);
                        }
                    }
                    if (possible >= 2 && !textCandidates.empty()) {
                        if (!aux.asciiLower.isNull()) {
                            // Lowered ASCII holds no other unit: a term that is not ASCII is
                            // absent.
                            for (qsizetype t : textCandidates) {
                                const QByteArray &needle = termAscii[size_t(t)];
                                if (!needle.isNull()
                                    && memmem(aux.asciiLower.constData(),
                                              size_t(aux.asciiLower.size()), needle.constData(),
                                              size_t(needle.size())))
                                    ++count;
                            }
                        } else {
                            const QString textLower = m_chunks.constFind(id)->text.toLower();
                            for (qsizetype t : textCandidates) {
                                if (textLower.contains(terms.at(t)))
                                    ++count;
                            }
                        }
                    }
                    if (count >= 2)
                        boost += 0.04 * count;
                }
                if (boost > 0.0)
                    out.push_back({id, boost});
            }
        }
    };
    if (partCount == 1) {
        boostPart(0);
    } else {
        std::vector<qsizetype> parts(static_cast<size_t>(partCount));
        std::iota(parts.begin(), parts.end(), qsizetype(0));
        QtConcurrent::blockingMap(&m_workPool, parts, boostPart);
    }
    for (const auto &part : partBoosts) {
        for (const auto &[id, boost] : part)
            fused[id] += boost;
    }
    for (const LspWorkspaceSymbol &symbol : std::as_const(symbols)) {
        if (!symbol.name.toLower().contains(qLower))
            continue;
        const QList<int> ids = m_chunkIdsByPath.value(symbol.relativePath);
        for (int id : ids) {
            const auto chunk = m_chunks.constFind(id);
            if (chunk != m_chunks.cend() && chunk->path == symbol.relativePath
                && chunk->start <= symbol.line && symbol.line <= chunk->end)
                fused[id] += 0.12;
        }
    }

    // Entries that cannot be shown go before the cut, so a prefix never shortens the list.
    QList<QPair<int, double>> entries;
    for (auto it = fused.cbegin(); it != fused.cend(); ++it) {
        if (it.value() <= 0.0)
            continue;
        const auto chunk = m_chunks.constFind(it.key());
        if (chunk == m_chunks.cend() || chunk->path.isEmpty() || !passes(chunk->path))
            continue;
        entries.append({it.key(), it.value()});
    }
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        if (a.second != b.second)
            return a.second > b.second;
        return a.first < b.first;
    });
    const int take = std::min<int>(limit, int(entries.size()));
    for (int i = 0; i < take; ++i) {
        const CodeChunk &chunk = m_chunks.value(entries.at(i).first);
        const QStringList lines = chunk.text.split(QLatin1Char('\n'));
        int found = -1;
        for (int l = 0; l < lines.size() && found < 0; ++l) {
            if (lines.at(l).contains(q, Qt::CaseInsensitive))
                found = l;
        }
        if (found < 0 && q.contains(QLatin1Char(' '))) {
            const QString word = q.left(q.indexOf(QLatin1Char(' ')));
            if (word.size() > 3) {
                for (int l = 0; l < lines.size() && found < 0; ++l) {
                    if (lines.at(l).contains(word, Qt::CaseInsensitive))
                        found = l;
                }
            }
        }
        const int from = found < 0 ? 0 : std::max(0, found - 3);
        QString snippet = lines.mid(from, 12).join(QLatin1Char('\n'));
        if (snippet.size() > 1500)
            snippet.truncate(1500);
        CodebaseHit hit;
        hit.path = chunk.path;
        hit.startLine = chunk.start;
        hit.endLine = chunk.end;
        hit.snippet = snippet;
        hit.score = entries.at(i).second;
        hit.symbol = chunk.symbol;
        hit.kind = chunk.kind;
        hit.chunkId = entries.at(i).first;
        hits.append(hit);
    }
    m_lock.unlock();
    return hits;
}

// ---- read-outs -------------------------------------------------------------------------

int RetrievalEngine::nextChunkIdForTest() const
{
    QReadLocker locker(&m_lock);
    return m_nextChunkId;
}

QHash<QString, QList<int>> RetrievalEngine::chunkIdsByPathForTest() const
{
    QReadLocker locker(&m_lock);
    return m_chunkIdsByPath;
}

QString RetrievalEngine::ngramRevision() const
{
    QReadLocker locker(&m_lock);
    return m_ngram.revision;
}

int RetrievalEngine::pendingCount() const
{
    QMutexLocker guard(&m_shortMutex);
    return int(m_pendingPaths.size());
}
