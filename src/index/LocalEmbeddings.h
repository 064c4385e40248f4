#pragma once

#include "index/BlockVector.h"
#include "index/ChunkIdMap.h"
#include "index/CodeChunker.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Hashed 128-dimension vectors of chunk texts, computed locally, and a cosine top-k over
// them. Not synchronised: the owner guards it.
class QThreadPool;

class LocalEmbeddings
{
public:
    static constexpr int kDims = 128;
    using Vector = std::array<float, kDims>;

    // Reads "embedding_model" to decide on the five-gram features.
    static Vector embedText(const QString &text);
    static Vector embedText(const QString &text, bool fiveGrams);
    static void addFeature(Vector &vector, QStringView feature, float weight);
    static void normalize(Vector &vector);
    static float cosine(const Vector &a, const Vector &b);

    // A vector held in a quarter of its room: each dimension as a signed byte of a common
    // scale, with the distance from the vector it stands for.
    struct Quantized
    {
        std::array<qint8, kDims> q{};
        float scale = 0.0f;
        float error = 0.0f; // at least the Euclidean length of the vector less scale * q
    };
    static Quantized quantize(const Vector &vector);

    // The exact vector of a stored id: made again by the owner, from the chunk's text.
    using ExactSource = std::function<bool(int id, Vector *vector)>;
    // From here on vectors are held quantized and the exact ones asked of `source` where a
    // ranking needs them; the answers are those the exact vectors give. Only while empty.
    void setExactSource(ExactSource source);
    bool holdsQuantized() const { return bool(m_source); }

    void upsertChunk(int id, const CodeChunk &chunk);
    // Stores a vector computed before for the chunk's text.
    void upsertVector(int id, const Vector &vector);
    // Stores a quantized vector (read back from disk); only with an exact source.
    void upsertQuantized(int id, const Quantized &vector);
    // How many chunk texts were embedded so far in this process (benchmarks and tests).
    static qint64 embeddedTexts();
    // Counts texts embedded elsewhere with embedText() for chunks stored by upsertVector().
    static void noteEmbedded(qint64 texts);
    void removeChunk(int id);
    void clear();
    // Room for `count` more entries, so a load does not grow the store step by step.
    void reserve(qsizetype count);

    QList<QPair<int, float>> topKFiltered(const QString &query, int k,
                                          const QSet<int> &filter) const;
    QList<QPair<int, float>> topK(const QString &query, int k) const;
    // The same ranking for a query vector computed once by the caller.
    // With a pool, slices of the store are scored on its threads; the answer is the same.
    QList<QPair<int, float>> topKOfVector(const Vector &query, int k, const QSet<int> &filter,
                                          QThreadPool *pool = nullptr) const;
    // How many exact vectors the last ranking asked of the source (tests and benchmarks).
    qint64 lastExactCount() const { return m_lastExact.load(); }

    int size() const { return m_position.size(); }
    // Live ids in storage order, and the vector at a position of that order.
    QList<int> ids() const;
    Vector vectorAt(int position) const;
    // The stored vector of an id (exact); false when none is stored.
    bool vectorOf(int id, Vector *vector) const;
    // The quantized vector of an id, or null (only with an exact source).
    const Quantized *quantizedOf(int id) const;
    // Bytes the vectors take.
    qint64 storeBytes() const;
    // Gives back room grown past what is held.
    void squeeze();

private:
    void compact();
    int appendSlot(int id);
    bool exactAt(size_t slot, Vector *vector) const;

    // Removed entries leave a hole (id -1) until compaction, so a removal costs no shift
    // and the live entries keep their storage order.
    std::vector<int> m_slotIds;
    // Without an exact source: the vectors, by slot.
    std::vector<Vector> m_slotVectors;
    // With one: the quantized vectors, by slot.
    BlockVector<Quantized, 1024> m_slotQuantized;
    ExactSource m_source;
    ChunkIdMap m_position; // id -> slot
    mutable std::atomic<qint64> m_lastExact{0};
};
