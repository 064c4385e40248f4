#include "index/RetrievalEngine.h"

#include "core/AppLog.h"
#include "core/PrivateFolder.h"
#include "git/GitService.h"
#include "index/ChunkFileReader.h"
#include "index/ChunkTextStore.h"
#include "index/IndexFolder.h"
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

#include <sys/resource.h>
#include <sys/stat.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <QtEndian>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <numeric>
#include <string.h>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
constexpr int kPumpBatch = 12;
constexpr int kPumpIntervalMs = 20;
// Files a rebuild hands a worker at once, and bytes, whichever fills first; batches prepared
// ahead of the one being stored, per worker.
constexpr int kBatchFiles = 16;
constexpr qint64 kBatchBytes = 256 * 1024;
constexpr int kBatchesAhead = 2;
// While changes go on, a rebuild begins at most this often, once the tree has been quiet this
// long (and at the latest this long after it was asked for).
constexpr int kRebuildEveryMs = 15000;
constexpr int kQuietMs = 1000;
constexpr int kQuietWaitMaxMs = 10000;
// While changes go on, the index folder is written at most this often.
constexpr int kPersistEveryMs = 15000;
// A revision's folder is kept beside the next revision's only when more than this share of the
// files differ (1 in kTakeOverShare); otherwise the next revision takes the folder over, since
// keeping it would keep a near copy.
constexpr int kTakeOverShare = 8;
// Changed files a rebuild enters into the index at once, by count or bytes of text.
constexpr int kSliceFiles = 256;
constexpr qint64 kSliceBytes = qint64(16) << 20;
// What is looked at below a folder new to the index to tell whether it holds a file to index.
constexpr int kNewFolderProbeFiles = 256;
constexpr int kNewFolderProbeDirs = 64;
// Unused chunk text the text store may hold before the rest is copied to a fresh one.
constexpr qint64 kUnusedTextFloor = qint64(64) << 20;
const QString kHistoryPath = QStringLiteral(".git/HISTORY");
const QString kExtraPrefix = QStringLiteral("@extra/");

// Milliseconds on the monotonic clock, comparable across threads.
qint64 steadyMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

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

bool fiveGramEmbeddings()
{
    AppSettings *settings = PrefRuntime::settings();
    return !(settings
             && settings->stringPref(QStringLiteral("embedding_model"))
                 == QLatin1String("hashed_compact"));
}

// CPU the process has spent so far, all threads together.
qint64 processCpuMs()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000
        + (qint64(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) / 1000;
}

bool isAscii(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

// The features behind stored vectors, quantized: five-grams or not. Any other value, or
// none, means the stored vectors are not used.
const QString kEmbeddingFeatures = QStringLiteral("embedding_features");
const QString kEmbeddingKey = QStringLiteral("embedding");

QString featuresName(bool fiveGrams)
{
    return fiveGrams ? QStringLiteral("hashed-5-q8") : QStringLiteral("hashed-3-q8");
}

// The text a chunk's vector is made from (symbol, line feed, text), hashed, so a vector is
// only reused for it.
qint64 embeddedTextHash(const CodeChunk &chunk)
{
    static const QChar feed(QLatin1Char('\n'));
    return NgramIndex::hashTexts({chunk.symbol, QStringView(&feed, 1), chunk.text});
}

// A stored vector: the hash of its text, the scale, the error bound and the 128 bytes.
constexpr qsizetype kVectorBytes = 8 + 4 + 4 + LocalEmbeddings::kDims;
constexpr qsizetype kVectorChars = (kVectorBytes + 2) / 3 * 4;

// Base64 (with padding, as QByteArray::toBase64 gives it) of the text's hash and the
// quantized vector, little-endian, appended to `out`.
void appendVectorText(QByteArray &out, const CodeChunk &chunk,
                      const LocalEmbeddings::Quantized &vector)
{
    uchar raw[kVectorBytes + 2] = {};
    qToLittleEndian(embeddedTextHash(chunk), raw);
    qToLittleEndian(vector.scale, raw + 8);
    qToLittleEndian(vector.error, raw + 12);
    std::memcpy(raw + 16, vector.q.data(), LocalEmbeddings::kDims);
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
QString vectorText(const CodeChunk &chunk, const LocalEmbeddings::Quantized &vector)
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
                        const LocalEmbeddings::Quantized *vector)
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
                      LocalEmbeddings::Quantized *vector)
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
    vector->scale = qFromLittleEndian<float>(raw + 8);
    vector->error = qFromLittleEndian<float>(raw + 12);
    if (!std::isfinite(vector->scale) || !std::isfinite(vector->error) || vector->error < 0)
        return false;
    std::memcpy(vector->q.data(), raw + 16, LocalEmbeddings::kDims);
    return true;
}

// Where each line of a UTF-8 text starts, and one past its end.
std::vector<qint64> lineStarts(const QByteArray &utf8)
{
    std::vector<qint64> starts{0};
    const char *p = utf8.constData();
    const char *end = p + utf8.size();
    for (const char *nl = p; (nl = static_cast<const char *>(std::memchr(nl, '\n', size_t(end - nl))));
         ++nl)
        starts.push_back(qint64(nl - p) + 1);
    starts.push_back(utf8.size() + 1);
    return starts;
}

} // namespace


RetrievalEngine::RetrievalEngine(WorkspaceWatch &watch, QObject *parent)
    : QObject(parent)
    , m_texts(std::make_unique<ChunkTextStore>())
    , m_watch(&watch)
{
    // Vectors are held quantized; where a ranking needs the exact one, it is made again
    // from the chunk's text, as it was made first.
    m_embeddings.setExactSource([this](int id, LocalEmbeddings::Vector *vector) {
        return exactVector(id, vector);
    });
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
    m_rebuildTimer.setSingleShot(true);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &RetrievalEngine::startWantedRebuild);
    m_persistTimer.setSingleShot(true);
    connect(&m_persistTimer, &QTimer::timeout, this, &RetrievalEngine::startPersistJob);
    connect(&watch, &WorkspaceWatch::entryChanged, this,
            [this](const QObject *owner, const QString &path) {
                if (owner == this)
                    onWatchDirectoryChanged(path);
            });
    // Writes into files that exist come this way; the folders armed here do not report them.
    connect(&watch, &WorkspaceWatch::changed, this,
            [this](const QStringList &paths, bool, bool overflow) {
                if (overflow) {
                    scheduleRebuild();
                    return;
                }
                for (const QString &path : paths)
                    onWatchFileChanged(path);
            });
    // A tree watched in part hides changes: grep then reads it whole, and the status says so.
    connect(&watch, &WorkspaceWatch::partialChanged, this, [this](bool partial) {
        m_watchPartial.store(partial);
        publishIndexHint(m_hintReady.load(), m_hintFiles.load(), m_hintOff.load());
    });
    m_watchPartial.store(watch.partial());
}

RetrievalEngine::~RetrievalEngine()
{
    m_generation.fetch_add(1);
    m_debounceTimer.stop();
    m_pumpTimer.stop();
    m_rebuildTimer.stop();
    m_persistTimer.stop();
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
    // What changed since the last write is kept at close.
    {
        QReadLocker locker(&m_lock);
        storeUnsavedLocked();
    }
    m_workPool.waitForDone();
    if (m_codebaseIndex)
        m_codebaseIndex->setTextSource(nullptr);
}

void RetrievalEngine::setCodebaseIndex(CodebaseIndex *index)
{
    if (m_codebaseIndex == index)
        return;
    if (m_codebaseIndex)
        m_codebaseIndex->setTextSource(nullptr);
    m_codebaseIndex = index;
    // The index shows the engine's texts, kept here, rather than copies of its own.
    if (m_codebaseIndex)
        m_codebaseIndex->setTextSource([this](int chunkId) {
            if (!m_lock.tryLockForRead())
                return QString();
            const ChunkMeta *meta = metaOf(chunkId);
            const QString text = meta ? chunkText(*meta) : QString();
            m_lock.unlock();
            return text;
        });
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
    publishIndexHint(false, 0, !indexingAllowed());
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

void RetrievalEngine::publishIndexHint(bool ready, int files, bool off)
{
    m_hintReady.store(ready);
    m_hintFiles.store(files);
    m_hintOff.store(off);
    if (!m_workspace)
        return;
    CodebaseIndexHint hint;
    hint.published = true;
    hint.ready = ready;
    hint.building = m_rebuilding.load();
    hint.off = off;
    hint.indexedFiles = ready ? files : 0;
    if (hint.building) {
        hint.done = m_progressDone.load();
        hint.total = m_progressTotal.load();
    }
    hint.rebuilds = m_rebuildRuns.load();
    hint.watchedInPart = m_watchPartial.load();
    m_workspace->setCodebaseIndexHint(hint);
}

bool RetrievalEngine::indexingAllowed() const
{
    if (!PrefRuntime::indexingEnabled())
        return false;
    return !(m_workspace && m_workspace->isOpen()
             && PrefRuntime::repoBlockedByTeamPatterns(m_workspace->root()));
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
            if (!m_rebuildWanted) {
                m_rebuildWanted = true;
                m_wantedSince.start();
            }
            startWantedRebuild();
        },
        Qt::QueuedConnection);
}

void RetrievalEngine::startWantedRebuild()
{
    if (!m_rebuildWanted || poolBusy())
        return;
    const QString root = m_workspace && m_workspace->isOpen() ? m_workspace->root() : QString();
    // Beside an index of this workspace that still answers, one rebuild follows another only
    // after a while, and once the tree has been quiet for a moment; switched off, the index
    // lets go at once.
    qint64 wait = 0;
    if (!root.isEmpty() && root == m_lastStartRoot && m_hintReady.load() && indexingAllowed()) {
        if (m_lastStart.isValid()) {
            // Counted from when the last one began on its thread, not from when it was queued.
            qint64 since = m_lastStart.elapsed();
            const qint64 begun = m_lastBegunMs.load();
            if (begun >= 0)
                since = std::min(since, steadyMs() - begun);
            wait = kRebuildEveryMs - since;
        }
        if (m_sinceChange.isValid() && m_wantedSince.elapsed() < kQuietWaitMaxMs)
            wait = std::max<qint64>(wait, kQuietMs - m_sinceChange.elapsed());
    }
    if (wait > 0) {
        m_rebuildTimer.start(int(wait));
        return;
    }
    m_rebuildWanted = false;
    m_rebuildTimer.stop();
    m_lastStart.start();
    m_lastBegunMs.store(-1);
    m_lastStartRoot = root;
    // Requests made meanwhile join this one; only an explicit rebuild makes it needless.
    const int explicitRuns = m_explicitRuns.load();
    startPoolJob([this, explicitRuns] {
        const bool ran = m_explicitRuns.load() == explicitRuns;
        if (ran) {
            m_lastBegunMs.store(steadyMs());
            rebuildLocked();
        }
        QMetaObject::invokeMethod(
            this,
            [this, ran, explicitRuns] {
                if (!ran)
                    m_lastStart.invalidate();
                // An explicit rebuild since has armed the watches itself.
                if (ran && m_explicitRuns.load() == explicitRuns) {
                    ++m_completionRuns;
                    m_watchRearmPending = true;
                    m_debounceTimer.start(kLongDebounceMs);
                    refreshWorkspaceSymbols();
                }
                // Asked for meanwhile: the one more rebuild, when its time comes.
                startWantedRebuild();
            },
            Qt::QueuedConnection);
    });
}

void RetrievalEngine::rebuild()
{
    m_generation.fetch_add(1);
    m_explicitRuns.fetch_add(1);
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
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    stamp.takenNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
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
    // While a rebuild runs or is owed paths, or the tree is watched in part, the index may
    // miss files that exist: grep reads the tree whole.
    if (m_rebuilding.load() || m_coverDone.load() < m_coverSeq.load() || m_watchPartial.load())
        return std::nullopt;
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
    return QDir(IndexFolder::revisionsPath(root, remote)).filePath(checkedRevision(revision));
}

namespace {

const QStringList kIndexFileNames = {QStringLiteral("index.bin"), QStringLiteral("postings.bin"),
                                     QStringLiteral("metadata.json"),
                                     QStringLiteral("chunks.json")};

// The files an index folder holds, and those a save leaves while it writes them.
bool isIndexFileName(const QString &name)
{
    for (const QString &base : kIndexFileNames) {
        if (name == base || (name.startsWith(base) && name.size() > base.size()
                             && name.at(base.size()) == QLatin1Char('.')))
            return true;
    }
    return false;
}

bool isRevisionFolderName(const QString &name)
{
    return RetrievalEngine::isRevisionName(name);
}

} // namespace

bool RetrievalEngine::isRevisionName(const QString &name)
{
    if (name == QLatin1String("nogit"))
        return true;
    if (name.size() != 40 && name.size() != 64)
        return false;
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

bool RetrievalEngine::isRefName(const QString &ref)
{
    if (!ref.startsWith(QLatin1String("refs/")))
        return false;
    const QStringList parts = ref.split(QLatin1Char('/'));
    return std::none_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")
            || part.contains(QLatin1Char('\\'));
    });
}

QString RetrievalEngine::checkedRevision(const QString &text)
{
    return isRevisionName(text) ? text : QStringLiteral("nogit");
}

QStringList RetrievalEngine::otherRevisions(const IndexFolder &revisions, const QString &revision)
{
    QList<IndexFolder::Entry> found = revisions.folders(&isRevisionFolderName);
    found.removeIf([&revision](const IndexFolder::Entry &e) { return e.name == revision; });
    std::sort(found.begin(), found.end(), [](const IndexFolder::Entry &a, const IndexFolder::Entry &b) {
        return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
    });
    QStringList out;
    for (const IndexFolder::Entry &entry : std::as_const(found))
        out << entry.name;
    return out;
}

void RetrievalEngine::removeOldRevisions(const IndexFolder &revisions, const QString &revision)
{
    const QStringList others = otherRevisions(revisions, revision);
    for (qsizetype i = kKeptRevisions - 1; i < others.size(); ++i) {
        // Only the index's own files go; a folder holding anything else stays.
        if (!revisions.removeFolder(others.at(i), &isIndexFileName))
            AppLog::warn(QStringLiteral("Old code index in %1 was left: it holds other files.")
                             .arg(QDir(revisions.shownPath()).filePath(others.at(i))));
    }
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
        return checkedRevision(content);
    const QString ref = content.mid(4).trimmed();
    if (!isRefName(ref))
        return nogit;
    QString refFile = QDir(gitDir).filePath(ref);
    if (!QFileInfo::exists(refFile))
        refFile = QDir(gitPath).filePath(ref);
    QFile refIn(refFile);
    if (!refIn.open(QIODevice::ReadOnly | QIODevice::Text))
        return nogit;
    return checkedRevision(QTextStream(&refIn).readAll().trimmed());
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
        return checkedRevision(head);
    const QString ref = head.mid(4).trimmed();
    if (!isRefName(ref))
        return nogit;
    QString sha = small(fileBackendJoin(gitDir, ref));
    if (sha.isEmpty())
        sha = small(fileBackendJoin(gitPath, ref));
    return checkedRevision(sha);
}

// ---- chunk store -----------------------------------------------------------------------

void RetrievalEngine::persistLocked() const
{
    // The index in memory is written where it belongs, whatever the workspace is by now.
    const QString root = m_indexedRoot;
    if (root.isEmpty() || !PrefRuntime::indexingEnabled()
        || PrefRuntime::repoBlockedByTeamPatterns(root))
        return;
    const bool remote = m_indexedRemote;
    const QString revision = checkedRevision(m_ngram.revision);
    const qint64 cpuBefore = processCpuMs();
    // A folder deleted while open is not made again to hold an index of nothing.
    if (!remote && !QFileInfo(root).isDir())
        return;
    QMutexLocker serial(&m_persistMutex);
    const IndexFolder revisions = IndexFolder::revisions(root, remote, true);
    // After a commit, or a checkout that changes few files, the folder the index came from
    // would be all but a copy of the new one: the new revision takes it over.
    if (revisions.isOpen() && m_storedRevision != revision && isRevisionName(m_storedRevision)
        && !m_storedChangesMany
        && qint64(m_storedChanges.size()) * kTakeOverShare <= qint64(m_ngram.fileCount()))
        revisions.renameFolder(m_storedRevision, revision);
    const IndexFolder target = revisions.child(revision, true);
    if (!target.isOpen()) {
        // A link on the way leads elsewhere: the index stays in memory only.
        const QString refusal = revisions.isOpen() ? target.refusal() : revisions.refusal();
        QMutexLocker guard(&m_shortMutex);
        if (!refusal.isEmpty() && refusal != m_refusedFolder) {
            m_refusedFolder = refusal;
            guard.unlock();
            AppLog::warn(QStringLiteral("The code index is kept in memory only: %1.").arg(refusal));
        }
        return;
    }
    m_storedRevision = revision;
    // A link planted under one of the index's names would lead the write through it.
    target.removeForeign(kIndexFileNames);
    const QString folder = target.path();
    const qint64 version = m_stateVersion.load();
    // A load keeps a file's chunks while its content hash matches, so the n-gram files, which
    // hold the hashes, must never be newer than the chunks: they are taken away first and
    // written last. A save stopped in between leaves no n-gram index, and the next load
    // rebuilds.
    NgramIndex::discardSaved(folder);
    // The n-gram files' bytes are made and written aside meanwhile; they still take their
    // names last.
    QThread *here = QThread::currentThread();
    QFuture<NgramIndex::Pending> grams = QtConcurrent::run(&m_workPool, [this, folder, here] {
        return m_ngram.writePending(folder, here);
    });
    saveChunksLocked(folder);
    if (persistMidwayHook && !persistMidwayHook()) {
        // The n-gram files written aside are dropped here, never named.
        grams.takeResult();
        return;
    }
    NgramIndex::Pending pending = grams.takeResult();
    NgramIndex::commitPending(folder, pending);
    m_storedChanges.clear();
    m_storedChangesMany = false;
    m_persistedVersion.store(version);
    m_persistWrites.fetch_add(1);
    {
        QMutexLocker guard(&m_shortMutex);
        m_lastWriteKey = root + QLatin1Char('\n') + revision;
        m_lastWrite.start();
        m_lastWriteCpuMs = processCpuMs() - cpuBefore;
    }
    // Every revision opened would otherwise leave its own copy behind for good.
    removeOldRevisions(revisions, revision);
}

void RetrievalEngine::saveChunksLocked(const QString &folder) const
{
    std::vector<int> ids;
    ids.reserve(size_t(m_metaOf.size()));
    for (auto it = m_chunkIdsByPath.cbegin(); it != m_chunkIdsByPath.cend(); ++it)
        ids.insert(ids.end(), it->cbegin(), it->cend());
    std::sort(ids.begin(), ids.end());
    // Each element is the compact text QJsonDocument gives it inside the array, separated by
    // commas, in id order. Keys in the order QJsonDocument writes them: "chunks",
    // "embedding_features", "next_id". The elements are made in blocks on several threads,
    // and each block is written as soon as it and those before it are made, so the file's
    // bytes are never all held at once.
    const bool fiveGrams = fiveGramEmbeddings();
    const auto element = [this, fiveGrams](QByteArray &out, int id) {
        const ChunkMeta *meta = metaOf(id);
        if (!meta)
            return false;
        const CodeChunk c = chunkOf(*meta);
        // A vector of other features than the file names is left out: a load embeds anew.
        const LocalEmbeddings::Quantized *stored =
            meta->fiveGrams == fiveGrams ? m_embeddings.quantizedOf(id) : nullptr;
        if (appendCompactChunk(out, id, c, stored))
            return true;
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
        return true;
    };
    const size_t blockCount = std::clamp<size_t>(ids.size() / 512, 1, 4096);
    const auto makeBlock = [&](size_t b) {
        const size_t from = ids.size() * b / blockCount;
        const size_t to = ids.size() * (b + 1) / blockCount;
        QByteArray block;
        for (size_t i = from; i < to; ++i) {
            const qsizetype mark = block.size();
            if (i > 0)
                block.append(',');
            if (!element(block, ids[i]))
                block.resize(mark);
        }
        return block;
    };
    QByteArray head("{\"chunks\":[");
    QByteArray tail("],\"");
    tail.append(kEmbeddingFeatures.toLatin1());
    tail.append("\":\"");
    tail.append(featuresName(fiveGrams).toLatin1());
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
    if (ids.size() < 256) {
        put(makeBlock(0));
    } else {
        // A few blocks per thread are made ahead of the one written.
        const size_t ahead = size_t(2 * std::max(1, m_workPool.maxThreadCount()));
        std::vector<QFuture<QByteArray>> blocks(blockCount);
        size_t submitted = 0;
        for (size_t b = 0; b < blockCount; ++b) {
            for (; submitted < blockCount && submitted < b + ahead; ++submitted)
                blocks[submitted] = QtConcurrent::run(&m_workPool, makeBlock, submitted);
            put(blocks[b].result());
            blocks[b] = QFuture<QByteArray>();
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
    const bool fiveGrams = fiveGramEmbeddings();
    struct Loaded
    {
        int id = -1;
        CodeChunk chunk;
        QByteArray utf8;
        bool ascii = true;
        LocalEmbeddings::Quantized vector;
        bool embedded = false; // the stored vector did not fit: made anew
        CodebaseIndex::PreparedDoc doc;
    };
    const bool bm25 = m_codebaseIndex != nullptr;
    // What a chunk needs beside itself depends on the chunk alone: made on several threads,
    // then stored in file order.
    const auto finish = [bm25, fiveGrams](Loaded &l, const QByteArray &stored, bool usable) {
        l.utf8 = l.chunk.text.toUtf8();
        l.ascii = isAscii(l.utf8);
        if (!usable || stored.isEmpty() || !vectorFromBase64(stored, l.chunk, &l.vector)) {
            l.vector = LocalEmbeddings::quantize(LocalEmbeddings::embedText(
                l.chunk.symbol + QLatin1Char('\n') + l.chunk.text, fiveGrams));
            l.embedded = true;
        }
        if (bm25) {
            l.doc = CodebaseIndex::prepareChunk(l.id, l.chunk);
            // The index reads texts from here.
            l.doc.text = QString();
        }
        l.chunk.text = QString();
    };
    int nextId = 1;
    std::vector<std::vector<Loaded>> wave;
    qint64 embedded = 0;
    const auto store = [&] {
        for (std::vector<Loaded> &part : wave) {
            std::vector<CodebaseIndex::PreparedDoc> docs;
            docs.reserve(part.size());
            for (Loaded &l : part) {
                if (const ChunkMeta *old = metaOf(l.id)) {
                    // The id again: the later record takes its place.
                    const QString oldPath = m_slotPaths.at(old->slot);
                    m_chunkIdsByPath[oldPath].removeAll(l.id);
                    dropChunkLocked(l.id);
                }
                ChunkMeta meta;
                const ChunkTextStore::Ref ref = m_texts->append(l.utf8);
                meta.setTextAt(ref.at);
                meta.textBytes = qint32(ref.bytes);
                meta.slot = slotOfLocked(l.chunk.path);
                meta.start = l.chunk.start;
                meta.end = l.chunk.end;
                meta.symbol = m_strings.intern(l.chunk.symbol);
                meta.kind = quint16(m_tags.intern(l.chunk.kind));
                meta.language = quint16(m_tags.intern(l.chunk.language));
                meta.fiveGrams = fiveGrams;
                meta.ascii = l.ascii;
                addMetaLocked(l.id, meta);
                m_embeddings.upsertQuantized(l.id, l.vector);
                embedded += l.embedded ? 1 : 0;
                m_chunkIdsByPath[l.chunk.path].append(l.id);
                m_nextChunkId = std::max(m_nextChunkId, l.id + 1);
                if (bm25)
                    docs.push_back(std::move(l.doc));
            }
            if (bm25)
                m_codebaseIndex->upsertPrepared(std::move(docs));
        }
        wave.clear();
    };
    const auto accepted = [](int id, const CodeChunk &chunk) {
        return id >= 0 && !chunk.path.isEmpty();
    };
    // Ranges are read a few per thread at a time and stored before the next ones, so the
    // texts read are never all held at once.
    const int threads = std::max(1, m_workPool.maxThreadCount());
    const bool fast = fastChunkLoad.load();
    ChunkFileReader reader;
    constexpr int kRangeShift = 20;
    bool compact = fast
        && reader.open(QByteArrayView(bytes), std::max(1, int(bytes.size() >> kRangeShift)));
    if (compact) {
        // The reader checks each range whole before anything of it is kept: a file it does not
        // take is read the general way from the start.
        const bool usable = reader.features() == featuresName(fiveGrams);
        nextId = reader.nextId();
        std::atomic<bool> failed{false};
        for (int first = 0; first < reader.rangeCount() && !failed; first += 2 * threads) {
            const int last = std::min(reader.rangeCount(), first + 2 * threads);
            std::vector<std::vector<Loaded>> parts(size_t(last - first));
            std::vector<int> order(parts.size());
            std::iota(order.begin(), order.end(), first);
            QtConcurrent::blockingMap(&m_workPool, order, [&](int range) {
                std::vector<Loaded> &part = parts[size_t(range - first)];
                const bool whole = reader.readRange(
                    range,
                    [&](ChunkFileReader::Record &&r) {
                        if (!accepted(r.id, r.chunk))
                            return;
                        Loaded &l = part.emplace_back();
                        l.id = r.id;
                        l.chunk = std::move(r.chunk);
                        finish(l, r.embedding, usable);
                    },
                    &failed);
                if (!whole)
                    failed = true;
            });
            if (failed)
                break;
            wave = std::move(parts);
            store();
        }
        compact = !failed;
        if (!compact) {
            // Start over from an empty store: the general reader takes the whole file.
            m_chunkIdsByPath.clear();
            m_meta.clear();
            m_metaOf.clear();
            m_freeMeta.clear();
            m_texts->clear();
            m_embeddings.clear();
            m_pathSlots.clear();
            m_slotPaths.clear();
            m_slotText.clear();
            if (m_codebaseIndex)
                m_codebaseIndex->clearDocs();
            embedded = 0;
            m_nextChunkId = 1;
        }
    }
    if (!compact) {
        const QJsonObject top = QJsonDocument::fromJson(bytes).object();
        nextId = top.value(QStringLiteral("next_id")).toInt(1);
        const bool usable = top.value(kEmbeddingFeatures).toString() == featuresName(fiveGrams);
        const QJsonArray array = top.value(QStringLiteral("chunks")).toArray();
        constexpr qsizetype kPartSize = 512;
        std::vector<std::vector<std::pair<Loaded, QByteArray>>> parts;
        const auto run = [&] {
            std::vector<int> order(parts.size());
            std::iota(order.begin(), order.end(), 0);
            QtConcurrent::blockingMap(&m_workPool, order, [&](int p) {
                for (auto &[l, stored] : parts[size_t(p)])
                    finish(l, stored, usable);
            });
            for (auto &part : parts) {
                std::vector<Loaded> loaded;
                loaded.reserve(part.size());
                for (auto &entry : part)
                    loaded.push_back(std::move(entry.first));
                wave.push_back(std::move(loaded));
            }
            parts.clear();
            store();
        };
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
            if (!accepted(l.id, chunk))
                continue;
            if (parts.empty() || qsizetype(parts.back().size()) == kPartSize) {
                if (qsizetype(parts.size()) == 2 * threads)
                    run();
                parts.emplace_back();
            }
            parts.back().push_back({std::move(l), usable ? o.value(kEmbeddingKey).toString().toLatin1()
                                                         : QByteArray()});
        }
        run();
    }
    m_nextChunkId = std::max(m_nextChunkId, nextId > 0 ? nextId : 1);
    LocalEmbeddings::noteEmbedded(embedded);
}

// ---- chunk store ---------------------------------------------------------------------

const RetrievalEngine::ChunkMeta *RetrievalEngine::metaOf(int id) const
{
    const int at = m_metaOf.value(id);
    return at < 0 ? nullptr : &m_meta[size_t(at)];
}

int RetrievalEngine::addMetaLocked(int id, const ChunkMeta &meta)
{
    int at;
    if (!m_freeMeta.empty()) {
        at = m_freeMeta.back();
        m_freeMeta.pop_back();
        m_meta[size_t(at)] = meta;
    } else {
        at = int(m_meta.size());
        m_meta.push_back(meta);
    }
    m_metaOf.insert(id, at);
    return at;
}

int RetrievalEngine::slotOfLocked(const QString &path)
{
    const auto it = m_pathSlots.constFind(path);
    if (it != m_pathSlots.cend())
        return it.value();
    const int slot = int(m_slotPaths.size());
    m_pathSlots.insert(path, slot);
    m_slotPaths.append(path);
    m_slotText.emplace_back();
    return slot;
}

void RetrievalEngine::dropChunkLocked(int id)
{
    m_embeddings.removeChunk(id);
    if (m_codebaseIndex)
        m_codebaseIndex->removeChunk(id);
    const int at = m_metaOf.value(id);
    if (at < 0)
        return;
    ChunkMeta &meta = m_meta[size_t(at)];
    // A text of its own is unused from here on; one cut from its file's goes with the file.
    if (m_slotText[size_t(meta.slot)].isNull())
        m_texts->release(meta.textBytes);
    meta = ChunkMeta();
    m_metaOf.remove(id);
    m_freeMeta.push_back(at);
}

void RetrievalEngine::dropPathChunksLocked(const QString &relativePath)
{
    const QList<int> ids = m_chunkIdsByPath.take(relativePath);
    for (int id : ids)
        dropChunkLocked(id);
    const auto slot = m_pathSlots.constFind(relativePath);
    if (slot != m_pathSlots.cend()) {
        ChunkTextStore::Ref &text = m_slotText[size_t(slot.value())];
        if (!text.isNull())
            m_texts->release(text.bytes);
        text = ChunkTextStore::Ref();
    }
}

QString RetrievalEngine::chunkText(const ChunkMeta &meta) const
{
    return m_texts->text({meta.textAt(), meta.textBytes});
}

CodeChunk RetrievalEngine::chunkOf(const ChunkMeta &meta) const
{
    CodeChunk c;
    c.path = m_slotPaths.at(meta.slot);
    c.start = meta.start;
    c.end = meta.end;
    c.text = chunkText(meta);
    c.symbol = m_strings.value(meta.symbol);
    c.kind = m_tags.value(meta.kind);
    c.language = m_tags.value(meta.language);
    return c;
}

bool RetrievalEngine::exactVector(int id, LocalEmbeddings::Vector *vector) const
{
    const ChunkMeta *meta = metaOf(id);
    if (!meta)
        return false;
    *vector = LocalEmbeddings::embedText(
        m_strings.value(meta->symbol) + QLatin1Char('\n') + chunkText(*meta), meta->fiveGrams);
    return true;
}

void RetrievalEngine::compactTextsLocked(bool always)
{
    const qint64 unused = m_texts->releasedBytes();
    if (!always && (unused < kUnusedTextFloor || unused * 2 < m_texts->size()))
        return;
    auto fresh = std::make_unique<ChunkTextStore>();
    QByteArray bytes;
    // A file's own text moves whole, its chunks with it; other chunks one by one.
    std::vector<ChunkTextStore::Ref> now(m_slotText.size());
    for (size_t s = 0; s < m_slotText.size(); ++s) {
        const ChunkTextStore::Ref &text = m_slotText[s];
        if (!text.isNull() && m_texts->read(text.at, text.bytes, &bytes))
            now[s] = fresh->append(bytes);
    }
    for (size_t m = 0; m < m_meta.size(); ++m) {
        ChunkMeta &meta = m_meta[m];
        if (meta.slot < 0)
            continue;
        const ChunkTextStore::Ref &was = m_slotText[size_t(meta.slot)];
        if (!now[size_t(meta.slot)].isNull()) {
            meta.setTextAt(meta.textAt() + now[size_t(meta.slot)].at - was.at);
            continue;
        }
        if (!m_texts->read(meta.textAt(), meta.textBytes, &bytes))
            bytes.clear();
        const ChunkTextStore::Ref copied = fresh->append(bytes);
        meta.setTextAt(copied.at);
        meta.textBytes = qint32(copied.bytes);
    }
    m_slotText = std::move(now);
    m_texts = std::move(fresh);
}

void RetrievalEngine::settleLocked(bool rebuilt)
{
    // Packing costs the whole index: after a rebuild, else once what is held apart weighs.
    const qint64 unpacked = m_ngram.unpackedGrams() * 4 + m_ngram.stalePackedIds() * 64;
    if (rebuilt || unpacked > std::max<qint64>(qint64(4) << 20, m_ngram.listBytes() / 8))
        m_ngram.compact(&m_workPool);
    compactTextsLocked();
    if (rebuilt) {
        m_metaOf.squeeze();
        m_embeddings.squeeze();
        m_strings.squeeze();
    }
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
    bool kept = false;   // unchanged by its stamp: not read, its chunks kept
    bool binary = false; // holds a NUL byte
    qint64 hash = 0;     // NgramIndex::hashText() of the text
    QString text;        // kept until the text is indexed
    bool indexed = false;
    QByteArray utf8;     // the text as the text store keeps it
    std::vector<quint32> grams;
    struct Chunk
    {
        qint64 at = 0; // in `utf8`
        qint32 bytes = 0;
        qint32 start = 1;
        qint32 end = 1;
        QString symbol;
        QString kind;
        QString language;
        bool ascii = true;
    };
    std::vector<Chunk> chunks;
    std::vector<LocalEmbeddings::Quantized> vectors;
    std::vector<CodebaseIndex::PreparedDoc> docs;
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

bool RetrievalEngine::keepIfTrusted(PreparedFile &file, const Known &known) const
{
    const auto trusted = known.stamps.constFind(file.rel);
    const auto hash = known.hashes.constFind(file.rel);
    // Unchanged since it was indexed, by a stamp taken well after its last change: not read.
    if (trusted == known.stamps.cend() || hash == known.hashes.cend() || !trusted->settled()
        || !(*trusted == file.stamp))
        return false;
    file.stamp = *trusted;
    file.kept = true;
    file.readOk = true;
    file.hash = hash.value();
    return true;
}

void RetrievalEngine::prepareFile(PreparedFile &file, bool read, bool fiveGrams,
                                  IFileBackend *backend, const Known &known,
                                  StageClocks *clocks) const
{
    Lap lap;
    if (read) {
        file.stamp = stampOf(backend, file.absolutePath);
        if (keepIfTrusted(file, known)) {
            lap.to(clocks->read);
            return;
        }
        file.bytes = readWorkspaceFile(file.absolutePath, kSizeLimit);
    } else if (file.kept) {
        return;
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
    const auto hash = known.hashes.constFind(file.rel);
    if (file.hash != 0 && hash != known.hashes.cend() && hash.value() == file.hash)
        return;
    indexPrepared(file, fiveGrams, m_codebaseIndex != nullptr, clocks);
}

void RetrievalEngine::indexPrepared(PreparedFile &file, bool fiveGrams, bool bm25,
                                    StageClocks *clocks)
{
    Lap lap;
    file.grams = NgramIndex::gramsOf(file.text);
    lap.to(clocks->ngram);
    const QList<CodeChunk> chunks = CodeChunker::chunkFile(file.rel, file.text);
    // A chunk's text is the stretch of the file's from its first line to its last: only where
    // it lies is kept.
    file.utf8 = file.text.toUtf8();
    file.text = QString();
    const std::vector<qint64> starts = lineStarts(file.utf8);
    const qsizetype lines = qsizetype(starts.size()) - 1;
    lap.to(clocks->chunk);
    file.chunks.reserve(size_t(chunks.size()));
    file.vectors.reserve(size_t(chunks.size()));
    QString embedded;
    for (const CodeChunk &chunk : chunks) {
        PreparedFile::Chunk &c = file.chunks.emplace_back();
        const qsizetype first = std::clamp<qsizetype>(chunk.start, 1, lines);
        const qsizetype last = std::clamp<qsizetype>(chunk.end, first, lines);
        c.at = starts[size_t(first - 1)];
        c.bytes = qint32(starts[size_t(last)] - 1 - c.at);
        c.start = chunk.start;
        c.end = chunk.end;
        c.symbol = chunk.symbol;
        c.kind = chunk.kind;
        c.language = chunk.language;
        c.ascii = isAscii(QByteArrayView(file.utf8.constData() + c.at, c.bytes));
        embedded.resize(0);
        embedded.append(chunk.symbol).append(QLatin1Char('\n')).append(chunk.text);
        file.vectors.push_back(LocalEmbeddings::quantize(LocalEmbeddings::embedText(embedded, fiveGrams)));
    }
    lap.to(clocks->embed);
    if (bm25) {
        file.docs.reserve(size_t(chunks.size()));
        for (const CodeChunk &chunk : chunks) {
            CodebaseIndex::PreparedDoc &doc = file.docs.emplace_back(CodebaseIndex::prepareChunk(-1, chunk));
            // The index reads texts from the engine.
            doc.text = QString();
        }
        lap.to(clocks->bm25);
    }
    file.indexed = true;
}

void RetrievalEngine::applyPreparedLocked(PreparedFile &file, bool fiveGrams, StageClocks *clocks)
{
    // Nothing of it was read: what the index holds stays.
    if (file.kept)
        return;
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
    m_stateVersion.fetch_add(1);
    noteStoredChangeLocked(file.rel);
    dropPathChunksLocked(file.rel);
    lap.to(clocks->store);
    m_ngram.upsertFileGrams(file.rel, file.hash, std::move(file.grams));
    lap.to(clocks->ngram);
    const int slot = slotOfLocked(file.rel);
    const ChunkTextStore::Ref text = m_texts->append(file.utf8);
    m_slotText[size_t(slot)] = text;
    QList<int> ids;
    ids.reserve(qsizetype(file.chunks.size()));
    for (size_t i = 0; i < file.chunks.size(); ++i) {
        const PreparedFile::Chunk &c = file.chunks[i];
        const int id = m_nextChunkId++;
        ChunkMeta meta;
        // A text that could not be kept reads as empty.
        meta.setTextAt(text.isNull() ? -1 : text.at + c.at);
        meta.textBytes = text.isNull() ? 0 : c.bytes;
        meta.slot = slot;
        meta.start = c.start;
        meta.end = c.end;
        meta.symbol = m_strings.intern(c.symbol);
        meta.kind = quint16(m_tags.intern(c.kind));
        meta.language = quint16(m_tags.intern(c.language));
        meta.fiveGrams = fiveGrams;
        meta.ascii = c.ascii;
        addMetaLocked(id, meta);
        m_embeddings.upsertQuantized(id, file.vectors[i]);
        if (i < file.docs.size())
            file.docs[i].chunkId = id;
        ids.append(id);
    }
    LocalEmbeddings::noteEmbedded(qint64(file.chunks.size()));
    m_chunkIdsByPath.insert(file.rel, ids);
    m_overlayPaths.insert(file.rel);
    lap.to(clocks->store);
    if (m_codebaseIndex) {
        m_codebaseIndex->upsertPrepared(std::move(file.docs));
        lap.to(clocks->bm25);
    }
}

bool RetrievalEngine::applyFileLocked(const QString &relativePath, const QByteArray &bytes,
                                      bool force)
{
    if (bytes.contains('\0')) {
        removeFileLocked(relativePath);
        return true;
    }
    PreparedFile file;
    file.rel = relativePath;
    file.bytes = bytes;
    StageClocks clocks;
    const bool fiveGrams = fiveGramEmbeddings();
    // A text held already is not chunked ahead: it keeps its chunks.
    Known known;
    if (!force && m_chunkIdsByPath.contains(relativePath))
        known.hashes.insert(relativePath, m_ngram.contentHashOf(relativePath));
    prepareFile(file, false, fiveGrams, nullptr, known, &clocks);
    if (!force && file.hash != 0 && m_chunkIdsByPath.contains(relativePath)
        && file.hash == m_ngram.contentHashOf(relativePath))
        return false;
    // Forced: chunked again even when the text is the one held.
    if (force) {
        dropPathChunksLocked(relativePath);
        m_ngram.removeFile(relativePath);
    }
    applyPreparedLocked(file, fiveGrams, &clocks);
    return true;
}

void RetrievalEngine::removeFileLocked(const QString &relativePath)
{
    // Only a change makes the stored index out of date.
    if (m_ngram.containsPath(relativePath) || m_chunkIdsByPath.contains(relativePath)) {
        m_stateVersion.fetch_add(1);
        noteStoredChangeLocked(relativePath);
    }
    m_ngram.removeFile(relativePath);
    m_overlayPaths.remove(relativePath);
    m_fileStamps.remove(relativePath);
    dropPathChunksLocked(relativePath);
}

void RetrievalEngine::noteStoredChangeLocked(const QString &rel)
{
    // The history document differs in every revision.
    if (m_storedChangesMany || rel == kHistoryPath)
        return;
    m_storedChanges.insert(rel);
    if (m_storedChanges.size() > kFileLimit / kTakeOverShare) {
        m_storedChangesMany = true;
        m_storedChanges.clear();
    }
}

void RetrievalEngine::clearIndexLocked()
{
    m_indexLoaded = false;
    m_stateVersion.fetch_add(1);
    m_ngram.clear();
    m_embeddings.clear();
    m_meta.clear();
    m_metaOf.clear();
    m_freeMeta = std::vector<int>();
    m_texts->clear();
    m_strings.clear();
    m_tags.clear();
    m_pathSlots.clear();
    m_slotPaths.clear();
    m_slotText = std::vector<ChunkTextStore::Ref>();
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
    m_indexedRoot.clear();
    m_storedRevision.clear();
    m_storedChanges.clear();
    m_storedChangesMany = false;
    if (m_codebaseIndex)
        m_codebaseIndex->clearDocs();
}

void RetrievalEngine::storeUnsavedLocked() const
{
    if (!m_indexedRoot.isEmpty() && m_persistedVersion.load() != m_stateVersion.load())
        persistLocked();
}

QString RetrievalEngine::historyText(const QString &root, bool remote) const
{
    if (!PrefRuntime::gitHistoryIndexingEnabled())
        return QString();
    const QString n = PrefRuntime::includeCommitsWithFiles() ? QStringLiteral("80")
                                                             : QStringLiteral("30");
    // The option keeps the repository's own config from running a signature program.
    const QStringList args = {QStringLiteral("log"), QStringLiteral("--no-show-signature"),
                              QStringLiteral("-n"), n, QStringLiteral("--pretty=format:%h %s")};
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
    return output.trimmed();
}

void RetrievalEngine::noteProgress(int done, int total)
{
    m_progressDone.store(done);
    m_progressTotal.store(total);
    publishIndexHint(m_hintReady.load(), m_hintFiles.load(), m_hintOff.load());
}

void RetrievalEngine::walkRoots(IFileBackend *backend, const QString &root, IgnoreMatcher *matcher,
                                const Known &known, bool fiveGrams, StageClocks &clocks,
                                const std::function<void(PreparedFile &)> &take,
                                const std::function<void(const QString &)> &unindexed,
                                WalkOutcome &out)
{
    const bool parallel = parallelRebuild.load();
    const bool readOnWorkers = !backend || backend->listsInParallel();
    int total = 0;
    for (const QString &r : m_workspace->allRoots()) {
        if (out.count >= kFileLimit)
            break;
        const QString prefix = r == root
            ? QString()
            : kExtraPrefix + QFileInfo(r).fileName() + QLatin1Char('/');
        if (out.watchDirs.size() < kDirLimit)
            out.watchDirs.append(r);
        FileTreeWalk::Options options;
        options.maxFiles = kFileLimit;
        options.maxDirs = kDirLimit;
        options.includeHidden = true;
        Lap walkLap;
        const QList<FileTreeWalk::Entry> entries = FileTreeWalk::walk(backend, r, matcher, options);
        walkLap.to(clocks.walk);
        const auto candidate = [](const FileTreeWalk::Entry &entry) {
            return !entry.isDir && entry.isFile && looksText(entry.relativePath)
                && entry.size <= kSizeLimit;
        };

        // The files worth reading, in walk order, read and indexed on the workers in batches
        // a little ahead of the one being stored.
        std::vector<PreparedFile> prepared;
        std::vector<qsizetype> preparedAt(size_t(entries.size()), -1); // entry -> its file
        std::vector<size_t> batchStarts;
        std::vector<QFuture<void>> batches;
        size_t submitted = 0;
        qint64 batchBytes = 0;
        for (qsizetype e = 0; e < entries.size(); ++e) {
            const FileTreeWalk::Entry &entry = entries.at(e);
            if (!candidate(entry))
                continue;
            ++total;
            if (!parallel)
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
        }
        noteProgress(out.count, std::min(total, kFileLimit));
        batchStarts.push_back(prepared.size());
        batches.resize(batchStarts.size() - 1);
        const auto submitUpTo = [&](size_t last) {
            for (; submitted < batches.size() && submitted <= last; ++submitted) {
                const size_t from = batchStarts[submitted];
                const size_t to = batchStarts[submitted + 1];
                if (!readOnWorkers) {
                    Lap lap;
                    for (size_t i = from; i < to; ++i) {
                        PreparedFile &file = prepared[i];
                        file.stamp = stampOf(backend, file.absolutePath);
                        if (!keepIfTrusted(file, known))
                            file.bytes = readWorkspaceFile(file.absolutePath, kSizeLimit);
                    }
                    lap.to(clocks.read);
                }
                batches[submitted] = QtConcurrent::run(&m_workPool, [&, from, to] {
                    for (size_t i = from; i < to; ++i)
                        prepareFile(prepared[i], readOnWorkers, fiveGrams, backend, known, &clocks);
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
                if (out.watchDirs.size() < kDirLimit)
                    out.watchDirs.append(entry.absolutePath);
                continue;
            }
            if (!entry.isFile)
                continue;
            ++files;
            const QString rel = prefix + entry.relativePath;
            bool indexed = false;
            if (candidate(entry)) {
                PreparedFile single;
                PreparedFile *file = &single;
                if (parallel) {
                    const size_t at = size_t(preparedAt[size_t(e)]);
                    while (batchStarts[batch + 1] <= at)
                        ++batch;
                    submitUpTo(batch + size_t(ahead));
                    batches[batch].waitForFinished();
                    file = &prepared[at];
                } else {
                    single.rel = rel;
                    single.absolutePath = entry.absolutePath;
                    prepareFile(single, true, fiveGrams, backend, known, &clocks);
                }
                if (file->readOk) {
                    out.seen.insert(rel);
                    take(*file);
                    indexed = true;
                    ++out.count;
                    if (out.count % kProgressStep == 0) {
                        noteProgress(out.count, std::min(total, kFileLimit));
                        emit indexProgress(out.count, kFileLimit);
                    }
                }
                *file = PreparedFile();
            }
            if (!indexed)
                unindexed(rel);
            if (out.count >= kFileLimit)
                break;
        }
        // Batches still running hold references to this walk's files.
        for (size_t b = 0; b < submitted; ++b)
            batches[b].waitForFinished();
        // A walk that reached a limit may have left files unlisted.
        if (files >= kFileLimit || dirs >= kDirLimit || out.count >= kFileLimit)
            out.incomplete = true;
    }
}

void RetrievalEngine::rebuildLocked()
{
    // One rebuild at a time, whoever asks.
    QMutexLocker serial(&m_rebuildMutex);
    // Taken first, so the backend the rebuild started with stays alive until it ends, even
    // if the workspace swaps it meanwhile.
    const std::shared_ptr<IFileBackend> backendRef =
        m_workspace ? m_workspace->fileBackendRef() : nullptr;
    // What was handed to a rebuild before now, this one covers.
    const int covering = m_coverSeq.load();
    m_rebuilding.store(true);
    m_rebuildRuns.fetch_add(1);
    m_progressDone.store(0);
    m_progressTotal.store(0);
    publishIndexHint(m_hintReady.load(), m_hintFiles.load(), m_hintOff.load());
    if (rebuildLockedHook)
        rebuildLockedHook();
    const bool open = m_workspace && m_workspace->isOpen();
    const QString root = open ? m_workspace->root() : QString();
    if (!open || !PrefRuntime::indexingEnabled() || PrefRuntime::repoBlockedByTeamPatterns(root)) {
        QWriteLocker locker(&m_lock);
        // A workspace closed keeps what it held; switched off, nothing is written.
        if (!open && PrefRuntime::indexingEnabled())
            storeUnsavedLocked();
        clearIndexLocked();
        settleLocked(true);
        m_rebuilding.store(false);
        publishIndexHint(false, 0, open);
        noteCovered(covering);
        return;
    }
    IFileBackend *backend = backendRef.get();
    const bool remote = backend && backend->isRemote();
    const bool fiveGrams = fiveGramEmbeddings();
    bool reuse = false;
    {
        QReadLocker locker(&m_lock);
        reuse = m_indexLoaded && m_indexedRoot == root && m_indexedRemote == remote
            && m_indexFeatures == fiveGrams;
    }
    if (reuse)
        reconcileIndex(backend, root, remote, fiveGrams);
    else
        buildIndex(backend, root, remote, fiveGrams);
    noteCovered(covering);
#ifdef __GLIBC__
    // What the rebuild and its write freed goes back to the system instead of staying with the
    // process.
    malloc_trim(0);
#endif
}

void RetrievalEngine::noteCovered(int covering)
{
    int done = m_coverDone.load();
    while (done < covering && !m_coverDone.compare_exchange_weak(done, covering)) {
    }
}

void RetrievalEngine::buildIndex(IFileBackend *backend, const QString &root, bool remote,
                                 bool fiveGrams)
{
    QWriteLocker locker(&m_lock);
    QElapsedTimer wall;
    wall.start();
    StageClocks clocks;
    {
        QMutexLocker guard(&m_shortMutex);
        m_lastStages = RebuildStages();
    }
    // Another workspace's index (or one held before indexing went off and on) is stored
    // before it is let go.
    storeUnsavedLocked();
    clearIndexLocked();
    publishIndexHint(false, 0);

    m_matcher = PrefRuntime::loadWorkspaceIgnore(m_workspace);
    m_ngram.revision = gitHeadSha(backend, root);
    const QString revision = m_ngram.revision;
    const IndexFolder revisions = IndexFolder::revisions(root, remote, false);
    const IndexFolder saved = revisions.child(revision, false);
    // Only regular files are read: a link under an index file's name leads elsewhere.
    const auto loadFrom = [this](const IndexFolder &folder) {
        if (!folder.isOpen() || !folder.onlyRegular(kIndexFileNames) || !m_ngram.load(folder.path()))
            return false;
        loadChunksLocked(folder.path());
        return true;
    };
    bool loaded = false;
    QString source;
    if (saved.isOpen()) {
        loaded = loadFrom(saved);
        if (loaded)
            source = revision;
        // A torn n-gram file would leave chunks whose files the index does not hold.
        if (!loaded)
            AppLog::warn(QStringLiteral("Code index in %1 could not be read; rebuilding it.")
                             .arg(saved.shownPath()));
    } else {
        // A revision not indexed before starts from the one written last: its files that
        // did not change keep their chunks, as a reopen of that revision would keep them.
        for (const QString &other : otherRevisions(revisions, revision)) {
            if (loadFrom(revisions.child(other, false))) {
                source = other;
                break;
            }
        }
    }
    // What changes from here on makes the difference to the folder read.
    m_storedRevision = source;
    m_storedChanges.clear();
    m_storedChangesMany = false;
    // The folder's name is the revision: a "commit" stored inside never names another.
    m_ngram.revision = revision;
    // What was read from the folder is what the folder holds.
    if (loaded)
        m_persistedVersion.store(m_stateVersion.load());

    // Files the loaded index holds chunks of, by content: these are not chunked ahead.
    Known known;
    for (auto it = m_chunkIdsByPath.cbegin(); it != m_chunkIdsByPath.cend(); ++it) {
        if (const qint64 h = m_ngram.contentHashOf(it.key()))
            known.hashes.insert(it.key(), h);
    }
    WalkOutcome walked;
    Lap filesLap;
    walkRoots(
        backend, root, &m_matcher, known, fiveGrams, clocks,
        [&](PreparedFile &file) {
            const FileStamp stamp = file.stamp;
            applyPreparedLocked(file, fiveGrams, &clocks);
            if (m_ngram.containsPath(file.rel))
                noteCoveredLocked(file.rel, stamp);
            else
                noteUncoveredLocked(file.rel);
        },
        [&](const QString &rel) { noteUncoveredLocked(rel); }, walked);
    filesLap.to(clocks.filesWall);
    filesLap.to(clocks.storeWall);
    m_walkIncomplete = walked.incomplete;
    {
        QMutexLocker guard(&m_shortMutex);
        m_watchDirs = walked.watchDirs;
    }
    for (const QString &path : m_chunkIdsByPath.keys()) {
        if (!walked.seen.contains(path) && path != kHistoryPath)
            removeFileLocked(path);
    }
    for (const QString &path : m_ngram.livePaths()) {
        if (!walked.seen.contains(path) && path != kHistoryPath)
            removeFileLocked(path);
    }
    const QString history = historyText(root, remote);
    if (!history.isEmpty())
        applyFileLocked(kHistoryPath, history.toUtf8(), false);

    // What the rebuild held apart is packed before the index is written and read.
    Lap settleLap;
    if (m_codebaseIndex) {
        m_codebaseIndex->packWhenNextFinalized();
        m_codebaseIndex->finalizeAfterIncremental();
    }
    settleLocked(true);
    settleLap.to(clocks.store);
    m_overlayPaths.clear();
    m_indexedRoot = root;
    m_indexedRemote = remote;
    m_indexFeatures = fiveGrams;
    m_indexLoaded = !m_ngram.files().isEmpty() || m_metaOf.size() > 0;
    Lap writeLap;
    // Nothing is written when the folder read holds what the rebuild found.
    if (m_persistedVersion.load() != m_stateVersion.load()) {
        if (persistDue())
            persistLocked();
        else
            schedulePersist();
    }
    writeLap.to(clocks.write);
    {
        QMutexLocker guard(&m_shortMutex);
        m_lastStages = {msOf(clocks.walk),      msOf(clocks.read),      msOf(clocks.chunk),
                        msOf(clocks.embed),     msOf(clocks.bm25),      msOf(clocks.ngram),
                        msOf(clocks.store),     msOf(clocks.write),
                        double(wall.nsecsElapsed()) / 1e6, msOf(clocks.filesWall),
                        msOf(clocks.storeWall)};
    }
    m_rebuilding.store(false);
    publishIndexHint(m_indexLoaded, m_ngram.fileCount());
    emit indexReady(m_ngram.fileCount());
}

void RetrievalEngine::reconcileIndex(IFileBackend *backend, const QString &root, bool remote,
                                     bool fiveGrams)
{
    QElapsedTimer wall;
    wall.start();
    StageClocks clocks;
    Known known;
    {
        QWriteLocker locker(&m_lock);
        m_reconciling = true;
        m_touchedPaths.clear();
        // The walk sees what they changed.
        QMutexLocker guard(&m_shortMutex);
        m_pendingPaths.clear();
        guard.unlock();
        // A copy that shares the stamps until either side changes.
        known.stamps = m_fileStamps;
        for (auto it = m_chunkIdsByPath.cbegin(); it != m_chunkIdsByPath.cend(); ++it) {
            if (const qint64 h = m_ngram.contentHashOf(it.key()))
                known.hashes.insert(it.key(), h);
        }
        publishIndexHint(m_indexLoaded, m_ngram.fileCount());
    }
    // The old index answers meanwhile: the walk, the reads and the chunking take no lock, and
    // what changed enters in slices, each under the write lock for as long as it takes.
    IgnoreMatcher matcher = PrefRuntime::loadWorkspaceIgnore(m_workspace);
    const QString revision = gitHeadSha(backend, root);
    QHash<QString, FileStamp> stamps;
    QSet<QString> uncovered;
    std::vector<PreparedFile> slice;
    qint64 sliceBytes = 0;
    const auto enterSlice = [&] {
        if (slice.empty())
            return;
        QWriteLocker locker(&m_lock);
        for (PreparedFile &file : slice) {
            // A flush since the walk began saw the file later than this rebuild did.
            if (m_touchedPaths.contains(file.rel))
                continue;
            const FileStamp stamp = file.stamp;
            applyPreparedLocked(file, fiveGrams, &clocks);
            if (m_ngram.containsPath(file.rel))
                stamps.insert(file.rel, stamp);
            else
                uncovered.insert(file.rel);
        }
        slice.clear();
        sliceBytes = 0;
    };
    WalkOutcome walked;
    Lap filesLap;
    walkRoots(
        backend, root, &matcher, known, fiveGrams, clocks,
        [&](PreparedFile &file) {
            if (file.kept) {
                stamps.insert(file.rel, file.stamp);
                return;
            }
            sliceBytes += file.utf8.size() + file.text.size() * 2;
            slice.push_back(std::move(file));
            if (slice.size() >= size_t(kSliceFiles) || sliceBytes >= kSliceBytes)
                enterSlice();
        },
        [&](const QString &rel) { uncovered.insert(rel); }, walked);
    enterSlice();
    filesLap.to(clocks.filesWall);
    const QString history = historyText(root, remote);

    QWriteLocker locker(&m_lock);
    const auto gone = [&](const QString &path) {
        return !walked.seen.contains(path) && path != kHistoryPath && !m_touchedPaths.contains(path);
    };
    for (const QString &path : m_chunkIdsByPath.keys()) {
        if (gone(path))
            removeFileLocked(path);
    }
    for (const QString &path : m_ngram.livePaths()) {
        if (gone(path))
            removeFileLocked(path);
    }
    // What grep reads of the files a flush changed meanwhile is the flush's to say.
    for (const QString &path : std::as_const(m_touchedPaths)) {
        const auto stamp = m_fileStamps.constFind(path);
        if (stamp != m_fileStamps.cend())
            stamps.insert(path, stamp.value());
        else
            stamps.remove(path);
        if (m_uncoveredPaths.contains(path))
            uncovered.insert(path);
        else
            uncovered.remove(path);
    }
    m_fileStamps = std::move(stamps);
    m_uncoveredPaths = std::move(uncovered);
    m_walkIncomplete = walked.incomplete;
    m_matcher = matcher;
    {
        QMutexLocker guard(&m_shortMutex);
        m_watchDirs = walked.watchDirs;
    }
    // The history document is written again only when it reads otherwise.
    if (!history.isEmpty()
        && NgramIndex::hashText(history) != m_ngram.contentHashOf(kHistoryPath))
        applyFileLocked(kHistoryPath, history.toUtf8(), true);
    if (m_ngram.revision != revision) {
        m_ngram.revision = revision;
        m_stateVersion.fetch_add(1);
    }
    if (m_codebaseIndex)
        m_codebaseIndex->finalizeAfterIncremental();
    settleLocked(false);
    m_overlayPaths.clear();
    for (const QString &path : std::as_const(m_touchedPaths)) {
        if (m_chunkIdsByPath.contains(path))
            m_overlayPaths.insert(path);
    }
    m_touchedPaths.clear();
    m_reconciling = false;
    m_indexLoaded = !m_ngram.files().isEmpty() || m_metaOf.size() > 0;
    {
        QMutexLocker guard(&m_shortMutex);
        m_lastStages = RebuildStages();
        m_lastStages.walkMs = msOf(clocks.walk);
        m_lastStages.readMs = msOf(clocks.read);
        m_lastStages.chunkMs = msOf(clocks.chunk);
        m_lastStages.embedMs = msOf(clocks.embed);
        m_lastStages.storeMs = msOf(clocks.store);
        m_lastStages.wallMs = double(wall.nsecsElapsed()) / 1e6;
        m_lastStages.filesWallMs = msOf(clocks.filesWall);
    }
    m_rebuilding.store(false);
    const int files = m_ngram.fileCount();
    publishIndexHint(m_indexLoaded, files);
    const bool due = persistDue();
    locker.unlock();
    emit indexReady(files);
    // Written now when due, else once the last write is far enough behind.
    if (due) {
        QReadLocker reading(&m_lock);
        if (m_persistedVersion.load() != m_stateVersion.load())
            persistLocked();
    } else {
        schedulePersist();
    }
}

// ---- incremental updates ---------------------------------------------------------------

void RetrievalEngine::noteFileChanged(const QString &absolutePath)
{
    if (!m_workspace || !m_workspace->isOpen())
        return;
    // Switched off, the index holds nothing and keeps nothing current, not even a branch.
    if (!PrefRuntime::indexingEnabled())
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
    m_sinceChange.start();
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
    const bool allowed = indexingAllowed();
    {
        QMutexLocker guard(&m_shortMutex);
        n = int(m_pendingPaths.size());
        if (!allowed)
            m_pendingPaths.clear();
    }
    if (!allowed) {
        if (m_watchRearmPending) {
            m_watchRearmPending = false;
            armWatches();
        }
        return;
    }
    // A rebuild or a flush runs: the paths wait, and more may join them.
    if (n > 0 && poolBusy()) {
        m_watchRearmPending = true;
        m_debounceTimer.start(kLongDebounceMs);
        return;
    }
    if (n > 0) {
        QSet<QString> taken;
        {
            QMutexLocker guard(&m_shortMutex);
            taken.swap(m_pendingPaths);
        }
        if (n >= kRebuildThreshold) {
            // The watches are armed again once the burst is settled.
            m_watchRearmPending = true;
            startPoolJob([this, taken] { settleBurst(taken); });
            return;
        }
        // Paths pending at the re-arming debounce are flushed too: dropping them would leave
        // grep trusting an index that misses them.
        startPoolJob([this, taken] { flushPaths(taken); });
    }
    if (m_watchRearmPending) {
        m_watchRearmPending = false;
        armWatches();
    }
}

void RetrievalEngine::settleBurst(const QSet<QString> &paths)
{
    // Only changes of files the index takes make a burst a rebuild: folders made and removed
    // empty, ignored paths and files over the limits do not count.
    if (countIndexChanges(paths) >= kRebuildThreshold) {
        // Grep reads the whole tree until the rebuild has covered these paths.
        m_coverSeq.fetch_add(1);
        scheduleRebuild();
        return;
    }
    flushPaths(paths);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_watchRearmPending && !m_debounceTimer.isActive())
                m_debounceTimer.start(kLongDebounceMs);
        },
        Qt::QueuedConnection);
}

std::vector<QString> RetrievalEngine::sortedIndexedPathsLocked() const
{
    QSet<QString> all(m_chunkIdsByPath.keyBegin(), m_chunkIdsByPath.keyEnd());
    for (const QString &path : m_ngram.livePaths())
        all.insert(path);
    std::vector<QString> sorted(all.cbegin(), all.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

namespace {

// Indexed paths below the folder `rel` ("" is the root), from a sorted list.
std::pair<std::vector<QString>::const_iterator, std::vector<QString>::const_iterator>
indexedBelow(const std::vector<QString> &sorted, const QString &rel)
{
    if (rel.isEmpty())
        return {sorted.cbegin(), sorted.cend()};
    // "/" + 1 is "0": the folder's paths are the range between the two.
    return {std::lower_bound(sorted.cbegin(), sorted.cend(), rel + QLatin1Char('/')),
            std::lower_bound(sorted.cbegin(), sorted.cend(), rel + QLatin1Char('0'))};
}

} // namespace

int RetrievalEngine::countIndexChanges(const QSet<QString> &paths) const
{
    if (!m_workspace || !m_workspace->isOpen())
        return 0;
    const QString root = m_workspace->root();
    const QStringList roots = m_workspace->allRoots();
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    IgnoreMatcher matcher;
    std::vector<QString> indexed;
    {
        QReadLocker locker(&m_lock);
        matcher = m_matcher;
        indexed = sortedIndexedPathsLocked();
    }
    const auto holds = [&indexed](const QString &rel) {
        return std::binary_search(indexed.cbegin(), indexed.cend(), rel);
    };
    const auto takes = [&matcher](const QString &rel, qint64 size) {
        return looksText(rel) && size <= kSizeLimit && !matcher.ignores(rel, false);
    };
    int count = 0;
    for (const QString &p : paths) {
        if (count >= kRebuildThreshold)
            break;
        QString rel = PathGuard::relativeUnderRoots(p, root, roots);
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (rel == QLatin1String("."))
            rel.clear();
        if ((rel.isEmpty() && normalised(p) != normalised(root)) || rel.startsWith(QLatin1String("..")))
            continue;
        const FileStat st = backend ? backend->stat(p) : FileStat();
        const bool exists = backend ? st.exists : QFileInfo::exists(p);
        const bool isDir = backend ? st.isDir : QFileInfo(p).isDir();
        const auto [from, to] = indexedBelow(indexed, rel);
        if (!exists) {
            count += (!rel.isEmpty() && holds(rel)) || from != to ? 1 : 0;
            continue;
        }
        if (!isDir) {
            count += takes(rel, backend ? st.size : QFileInfo(p).size()) || holds(rel) ? 1 : 0;
            continue;
        }
        if (!backend)
            continue;
        // A folder the index holds files of changes it when a file of its own came or went; a
        // folder new to it, when anything below holds a file it takes.
        bool changes = false;
        if (from != to) {
            FileListOptions options;
            options.includeHidden = true;
            FileIoResult io;
            QSet<QString> listed;
            for (const FileListEntry &entry : backend->list(p, options, &io)) {
                if (!entry.isFile)
                    continue;
                const QString child = rel.isEmpty() ? entry.name : rel + QLatin1Char('/') + entry.name;
                listed.insert(child);
                changes = changes || (takes(child, entry.size) && !holds(child));
            }
            for (auto it = from; !changes && it != to; ++it) {
                const QString rest = rel.isEmpty() ? *it : it->mid(rel.size() + 1);
                changes = !rest.contains(QLatin1Char('/')) && !listed.contains(*it);
            }
        } else {
            FileTreeWalk::Options options;
            options.maxFiles = kNewFolderProbeFiles;
            options.maxDirs = kNewFolderProbeDirs;
            options.includeHidden = true;
            for (const FileTreeWalk::Entry &entry : FileTreeWalk::walk(backend, p, nullptr, options)) {
                if (entry.isFile && takes(rel + QLatin1Char('/') + entry.relativePath, entry.size)) {
                    changes = true;
                    break;
                }
            }
        }
        count += changes ? 1 : 0;
    }
    return count;
}

bool RetrievalEngine::readAndApplyLocked(const QString &rel, const QString &absolutePath,
                                         const FileStamp &stamp, bool force)
{
    const QByteArray bytes = readWorkspaceFile(absolutePath, kSizeLimit);
    if (bytes.isEmpty() || bytes.size() > kSizeLimit)
        return false;
    applyFileLocked(rel, bytes, force);
    if (!m_ngram.containsPath(rel))
        return false;
    noteCoveredLocked(rel, stamp);
    return true;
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
    flushPaths(taken);
}

void RetrievalEngine::flushPaths(const QSet<QString> &taken)
{
    if (taken.isEmpty())
        return;
    if (!m_workspace || !m_workspace->isOpen())
        return;
    // Switched off: nothing is read, kept or written.
    if (!indexingAllowed())
        return;
    const QString root = m_workspace->root();
    const QStringList roots = m_workspace->allRoots();
    IgnoreMatcher matcher = PrefRuntime::loadWorkspaceIgnore(m_workspace);
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();

    QWriteLocker locker(&m_lock);
    m_matcher = matcher;
    const QString cleanRoot = normalised(root);
    // The indexed paths in order, made once a folder needs them.
    std::optional<std::vector<QString>> indexed;
    const auto indexedPaths = [&]() -> const std::vector<QString> & {
        if (!indexed)
            indexed = sortedIndexedPathsLocked();
        return *indexed;
    };
    const auto touch = [this](const QString &rel) {
        if (m_reconciling)
            m_touchedPaths.insert(rel);
    };
    // Indexes one file of a folder listing; false when it is not indexed.
    const auto indexListed = [&](const QString &child, const QString &abs, qint64 size) {
        touch(child);
        bool indexed = false;
        if (looksText(child) && size <= kSizeLimit) {
            const FileStamp stamp = stampOf(backend, abs);
            // A folder's change names the folder: only the files in it that changed since
            // they were indexed are read again, and only a changed text is chunked again.
            const auto known = m_fileStamps.constFind(child);
            if (known != m_fileStamps.cend() && known.value() == stamp && m_ngram.containsPath(child))
                return true;
            indexed = readAndApplyLocked(child, abs, stamp, false);
        }
        if (!indexed)
            noteUncoveredLocked(child);
        return indexed;
    };
    // Every file below a folder the index did not know: a folder moved or copied in.
    const auto indexNewFolder = [&](const QString &folder, const QString &rel) {
        FileTreeWalk::Options options;
        options.maxFiles = kFileLimit;
        options.maxDirs = kDirLimit;
        options.includeHidden = true;
        const QList<FileTreeWalk::Entry> entries = FileTreeWalk::walk(backend, folder, nullptr, options);
        bool cut = entries.size() >= kFileLimit;
        for (const FileTreeWalk::Entry &entry : entries) {
            if (!entry.isFile)
                continue;
            const QString child = rel.isEmpty() ? entry.relativePath
                                                : rel + QLatin1Char('/') + entry.relativePath;
            if (m_matcher.ignores(child, false))
                continue;
            // The index keeps its size; past it grep reads the tree whole.
            if (m_ngram.fileCount() >= kFileLimit) {
                cut = true;
                break;
            }
            indexListed(child, entry.absolutePath, entry.size);
        }
        if (cut)
            m_walkIncomplete = true;
    };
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
            const auto [from, to] = indexedBelow(indexedPaths(), rel);
            if (from == to && !rel.isEmpty()) {
                indexNewFolder(p, rel);
                indexed.reset();
                continue;
            }
            FileListOptions options;
            options.includeHidden = true;
            options.includeSystem = false;
            FileIoResult io;
            const QList<FileListEntry> entries = backend->list(p, options, &io);
            QSet<QString> listed;
            for (const FileListEntry &entry : entries) {
                const QString child = rel.isEmpty() ? entry.name
                                                    : rel + QLatin1Char('/') + entry.name;
                const QString abs = entry.path.isEmpty() ? fileBackendJoin(p, entry.name)
                                                         : entry.path;
                listed.insert(child);
                if (entry.isDir) {
                    // A folder inside that the index holds nothing of came with this change.
                    const auto [subFrom, subTo] = indexedBelow(indexedPaths(), child);
                    if (subFrom == subTo && !m_matcher.ignores(child, true))
                        indexNewFolder(abs, child);
                    continue;
                }
                if (!entry.isFile || m_matcher.ignores(child, false))
                    continue;
                indexListed(child, abs, entry.size);
            }
            // Files of its own the listing no longer shows went (moved out, or deleted).
            if (io.ok) {
                for (auto it = from; it != to; ++it) {
                    const QString rest = rel.isEmpty() ? *it : it->mid(rel.size() + 1);
                    if (!rest.contains(QLatin1Char('/')) && !listed.contains(*it)
                        && *it != kHistoryPath) {
                        touch(*it);
                        removeFileLocked(*it);
                        m_uncoveredPaths.remove(*it);
                    }
                }
            }
            indexed.reset();
            continue;
        }
        if (rel.isEmpty())
            continue;
        if (!exists) {
            // A folder that went takes every file below it along.
            const auto [from, to] = indexedBelow(indexedPaths(), rel);
            const QStringList below(from, to);
            for (const QString &path : below) {
                touch(path);
                removeFileLocked(path);
                m_uncoveredPaths.remove(path);
            }
            if (!below.isEmpty())
                indexed.reset();
            for (auto it = m_uncoveredPaths.begin(); it != m_uncoveredPaths.end();) {
                if (it->startsWith(rel + QLatin1Char('/')))
                    it = m_uncoveredPaths.erase(it);
                else
                    ++it;
            }
        }
        touch(rel);
        const bool ignored = m_matcher.ignores(rel, false);
        bool indexedNow = false;
        if (exists && !ignored && looksText(rel) && size <= kSizeLimit) {
            indexedNow = readAndApplyLocked(rel, p, stampOf(backend, p), true);
        }
        if (!indexedNow) {
            const bool held = m_ngram.containsPath(rel) || m_chunkIdsByPath.contains(rel);
            removeFileLocked(rel);
            if (held)
                indexed.reset();
            // What exists and is not ignored, grep still reads whole.
            if (exists && !ignored)
                noteUncoveredLocked(rel);
            else
                m_uncoveredPaths.remove(rel);
        } else {
            indexed.reset();
        }
    }
    if (m_codebaseIndex)
        m_codebaseIndex->finalizeAfterIncremental();
    settleLocked(false);
    // The status counts the files added or removed since the rebuild.
    publishIndexHint(m_indexLoaded, m_ngram.fileCount());
    locker.unlock();
    schedulePersist();
}

// ---- writing the index -----------------------------------------------------------------

qint64 RetrievalEngine::persistEveryMsLocked() const
{
    // A large index written often would cost more than it keeps: while changes go on, its
    // writes take about a twentieth of a core at most.
    return std::max<qint64>(kPersistEveryMs, 20 * m_lastWriteCpuMs);
}

bool RetrievalEngine::persistDue() const
{
    const QString key = m_indexedRoot + QLatin1Char('\n') + checkedRevision(m_ngram.revision);
    QMutexLocker guard(&m_shortMutex);
    return key != m_lastWriteKey || !m_lastWrite.isValid()
        || m_lastWrite.elapsed() >= persistEveryMsLocked();
}

void RetrievalEngine::schedulePersist()
{
    QMetaObject::invokeMethod(this, [this] { armPersist(); }, Qt::QueuedConnection);
}

void RetrievalEngine::armPersist()
{
    if (m_persistTimer.isActive())
        return;
    qint64 wait = 0;
    {
        QMutexLocker guard(&m_shortMutex);
        if (m_lastWrite.isValid())
            wait = persistEveryMsLocked() - m_lastWrite.elapsed();
    }
    m_persistTimer.start(int(std::clamp<qint64>(wait, 0, std::numeric_limits<int>::max())));
}

void RetrievalEngine::startPersistJob()
{
    // One queued write covers every change made before it takes the lock.
    if (m_persistQueued.exchange(true))
        return;
    (void)QtConcurrent::run(&m_persistPool, [this] {
        m_persistQueued.store(false);
        m_persistHolding.store(true);
        {
            QReadLocker locker(&m_lock);
            if (m_persistedVersion.load() != m_stateVersion.load())
                persistLocked();
        }
        m_persistHolding.store(false);
    });
}

void RetrievalEngine::waitForPersisted()
{
    m_persistPool.waitForDone();
    // What is not stored yet is written now, whatever the pace.
    bool stale = false;
    {
        QReadLocker locker(&m_lock);
        stale = !m_indexedRoot.isEmpty() && m_persistedVersion.load() != m_stateVersion.load();
    }
    if (stale) {
        startPersistJob();
        m_persistPool.waitForDone();
    }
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
    // Switched off, nothing is watched: every watch goes.
    const bool allowed = indexingAllowed();
    if (!allowed)
        copied.clear();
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
    if (allowed && m_workspace && m_workspace->isOpen()) {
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
    // The paths of the store, each with its chunks, in one list the parts below share out.
    std::vector<std::pair<const QString *, const QList<int> *>> paths;
    paths.reserve(size_t(m_chunkIdsByPath.size()));
    for (auto it = m_chunkIdsByPath.cbegin(); it != m_chunkIdsByPath.cend(); ++it)
        paths.push_back({&it.key(), &it.value()});
    const auto pathOf = [this](int id) -> const QString * {
        const ChunkMeta *meta = metaOf(id);
        return meta ? &m_slotPaths.at(meta->slot) : nullptr;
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
            for (const auto &[path, ids] : paths) {
                if (passes(*path)) {
                    for (int id : *ids)
                        filter.insert(id);
                }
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
            return bm25->searchRanked(q, k, pathPrefixes);
        });
        early = embeddingPairs();
    }
    if (bm25Ready) {
        bm25Ran = true;
        const QList<CodebaseHit> bm =
            overlap ? keywordLeg.result() : m_codebaseIndex->searchRanked(q, k, pathPrefixes);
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
            const QString *path = pathOf(pair.first);
            if (!passes(path ? *path : QString()))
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
    std::vector<QByteArray> termAscii(static_cast<size_t>(termCount));
    for (qsizetype t = 0; t < termCount; ++t) {
        const QString &term = terms.at(t);
        if (std::all_of(term.cbegin(), term.cend(), [](QChar c) { return c.unicode() < 0x80; }))
            termAscii[size_t(t)] = term.toLatin1();
    }
    // What each symbol of the store makes of the query, asked once per symbol: 2 equal to it
    // (lower-cased), 1 holding it, 0 neither, -1 not asked yet.
    std::vector<std::atomic<signed char>> symbolMatch(m_strings.count());
    for (auto &m : symbolMatch)
        m.store(-1, std::memory_order_relaxed);
    const auto symbolBoost = [&](quint32 symbol) {
        if (symbol == 0)
            return 0.0;
        signed char m = symbolMatch[symbol].load(std::memory_order_relaxed);
        if (m < 0) {
            const QString lower = m_strings.value(symbol).toLower();
            m = lower == qLower ? 2 : (lower.size() >= qLower.size() && lower.contains(qLower)) ? 1 : 0;
            symbolMatch[symbol].store(m, std::memory_order_relaxed);
        }
        return m == 2 ? 0.18 : m == 1 ? 0.1 : 0.0;
    };
    // Which indexed files can hold each ASCII term of more than two letters: those the n-gram
    // index finds all its grams in. An ASCII file (lower-cased, it is its case-folded text)
    // that cannot hold a term holds it in no chunk, so its texts are read only for the terms
    // it can hold.
    std::vector<std::vector<char>> termFiles(static_cast<size_t>(termCount));
    if (termCount > 1) {
        const size_t fileCount = size_t(m_ngram.files().size());
        for (qsizetype t = 0; t < termCount; ++t) {
            if (terms.at(t).size() <= 2 || termAscii[size_t(t)].isNull())
                continue;
            std::vector<char> &files = termFiles[size_t(t)];
            files.assign(fileCount, 0);
            for (int id : m_ngram.filesWithLiteral(terms.at(t)))
                files[size_t(id)] = 1;
        }
    }
    // The chunks are visited path by path, so what a path decides is asked once; parts of
    // the paths go to several threads, and their boosts are added in part order.
    const qsizetype pathCount = qsizetype(paths.size());
    const qsizetype partCount = pathCount < 64 || !parallelSearch.load() ? 1 : 16;
    std::vector<std::vector<std::pair<int, double>>> partBoosts(static_cast<size_t>(partCount));
    const auto boostPart = [&](qsizetype part) {
        std::vector<std::pair<int, double>> &out = partBoosts[size_t(part)];
        std::vector<signed char> inPath(static_cast<size_t>(termCount));
        std::vector<signed char> inFile(static_cast<size_t>(termCount));
        std::vector<qsizetype> textCandidates;
        QByteArray span;
        QByteArray lowered;
        const qsizetype from = pathCount * part / partCount;
        const qsizetype to = pathCount * (part + 1) / partCount;
        for (qsizetype p = from; p < to; ++p) {
            const QString &path = *paths[size_t(p)].first;
            const QList<int> &ids = *paths[size_t(p)].second;
            if (ids.isEmpty() || !passes(path))
                continue;
            const QString pathLower = path.toLower();
            for (qsizetype t = 0; t < termCount; ++t)
                inPath[size_t(t)] = pathLower.contains(terms.at(t)) ? 1 : 0;
            // Whether the file's text can hold each term: 1 unless the n-gram index says no.
            std::fill(inFile.begin(), inFile.end(), 1);
            if (termCount > 1) {
                bool ascii = true;
                for (int id : ids) {
                    const ChunkMeta *m = metaOf(id);
                    ascii = ascii && m && m->ascii;
                }
                const int file = ascii ? m_ngram.idOf(path) : -1;
                if (file >= 0 && m_ngram.containsPath(path)) {
                    for (qsizetype t = 0; t < termCount; ++t) {
                        const std::vector<char> &files = termFiles[size_t(t)];
                        if (!files.empty())
                            inFile[size_t(t)] = files[size_t(file)];
                        else if (termAscii[size_t(t)].isNull())
                            inFile[size_t(t)] = 0; // ASCII text holds no other unit
                    }
                }
            }
            // The texts of the path's chunks are read together when one of them is wanted.
            qint64 spanAt = -1;
            bool spanRead = false;
            const auto textOf = [&](const ChunkMeta &meta) -> QByteArrayView {
                if (!spanRead) {
                    spanRead = true;
                    qint64 lo = std::numeric_limits<qint64>::max();
                    qint64 hi = -1;
                    for (int id : ids) {
                        if (const ChunkMeta *m = metaOf(id); m && m->textAt() >= 0) {
                            lo = std::min(lo, m->textAt());
                            hi = std::max(hi, m->textAt() + m->textBytes);
                        }
                    }
                    if (hi >= lo && m_texts->read(lo, hi - lo, &span))
                        spanAt = lo;
                }
                if (spanAt < 0 || meta.textAt() < spanAt)
                    return QByteArrayView();
                return QByteArrayView(span.constData() + (meta.textAt() - spanAt), meta.textBytes);
            };
            for (int id : ids) {
                const ChunkMeta *meta = metaOf(id);
                if (!meta)
                    continue;
                double boost = symbolBoost(meta->symbol);
                if (firstTerm.size() > 3 && inPath[0] == 1)
                    boost += 0.05;
                if (termCount > 1) {
                    int count = 0;
                    textCandidates.clear();
                    for (qsizetype t = 0; t < termCount; ++t) {
                        if (terms.at(t).size() <= 2)
                            continue;
                        if (inPath[size_t(t)] == 1)
                            ++count;
                        else if (inFile[size_t(t)] == 1)
                            textCandidates.push_back(t);
                    }
                    // Only a chunk that could still reach two terms reads its text.
                    if (count + qsizetype(textCandidates.size()) >= 2 && !textCandidates.empty()) {
                        const QByteArrayView text = textOf(*meta);
                        if (meta->ascii) {
                            // ASCII lowers byte by byte, as toLower() would; lowered ASCII
                            // holds no other unit, so a term that is not ASCII is absent.
                            lowered.resize(text.size());
                            for (qsizetype i = 0; i < text.size(); ++i) {
                                const char c = text[i];
                                lowered[i] = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
                            }
                            for (qsizetype t : textCandidates) {
                                const QByteArray &needle = termAscii[size_t(t)];
                                if (!needle.isNull()
                                    && memmem(lowered.constData(), size_t(lowered.size()),
                                              needle.constData(), size_t(needle.size())))
                                    ++count;
                            }
                        } else {
                            const QString textLower = QString::fromUtf8(text).toLower();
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
            const ChunkMeta *meta = metaOf(id);
            if (meta && m_slotPaths.at(meta->slot) == symbol.relativePath
                && meta->start <= symbol.line && symbol.line <= meta->end)
                fused[id] += 0.12;
        }
    }

    // Entries that cannot be shown go before the cut, so a prefix never shortens the list.
    QList<QPair<int, double>> entries;
    for (auto it = fused.cbegin(); it != fused.cend(); ++it) {
        if (it.value() <= 0.0)
            continue;
        const QString *path = pathOf(it.key());
        if (!path || path->isEmpty() || !passes(*path))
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
        const CodeChunk chunk = chunkOf(*metaOf(entries.at(i).first));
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

qint64 RetrievalEngine::heapBytes() const
{
    QReadLocker locker(&m_lock);
    qint64 bytes = m_ngram.listBytes() + m_embeddings.storeBytes()
        + qint64(m_meta.bytes()) + m_metaOf.bytes() + m_strings.bytes();
    if (m_codebaseIndex)
        bytes += m_codebaseIndex->storeBytes();
    return bytes;
}

QString RetrievalEngine::heapReport() const
{
    QReadLocker locker(&m_lock);
    const auto mb = [](qint64 bytes) { return QString::number(double(bytes) / 1e6, 'f', 1); };
    QString out = QStringLiteral("%1 chunks; n-grams %2 MB, vectors %3 MB, chunk records %4 MB, "
                                 "names %5 MB")
                      .arg(m_metaOf.size())
                      .arg(mb(m_ngram.listBytes()), mb(m_embeddings.storeBytes()),
                           mb(qint64(m_meta.bytes())), mb(m_strings.bytes()));
    if (m_codebaseIndex)
        out += QStringLiteral(", BM25 ") + m_codebaseIndex->storeReport();
    return out;
}

qint64 RetrievalEngine::textStoreBytes() const
{
    QReadLocker locker(&m_lock);
    return m_texts->size();
}

