#pragma once

#include "index/CodeChunker.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <array>
#include <atomic>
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

    void upsertChunk(int id, const CodeChunk &chunk);
    // Stores a vector computed before for the chunk's text (read back from disk).
    void upsertVector(int id, const Vector &vector);
    // Room for `count` entries of the ids first, first + 1, ..., none of them held yet, as
    // upsertVector() of each in turn would add them; their vectors, at the pointer returned,
    // are filled in (on any threads) before the store is next used.
    Vector *appendRange(int first, qsizetype count);
    // The same for the `count` distinct ids at `ids`, in that order.
    Vector *appendIds(const int *ids, qsizetype count);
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

    int size() const { return int(m_position.size()); }
    // Live ids in storage order, and the vector at a position of that order.
    QList<int> ids() const;
    Vector vectorAt(int position) const;
    // The stored vector of an id, or null.
    const Vector *vectorOf(int id) const;
    // Calls `visit(id, vector)` for every live entry in storage order.
    template<typename Visit>
    void forEach(Visit &&visit) const
    {
        for (size_t i = 0; i < m_slotIds.size(); ++i) {
            if (m_slotIds[i] >= 0)
                visit(m_slotIds[i], m_slotVectors[i]);
        }
    }

private:
    void compact();
    // The room appendRange() and appendIds() make, for the ids `idAt(0)` ... `idAt(count - 1)`.
    template<typename IdAt>
    Vector *appendSlots(qsizetype count, IdAt idAt);

    // Removed entries leave a hole (id -1) until compaction, so a removal costs no shift
    // and the live entries keep their storage order.
    std::vector<int> m_slotIds;
    // Grown without zeroing: appendRange() and appendIds() leave the filling to the caller,
    // on its threads.
    template<typename T>
    struct Unzeroed : std::allocator<T>
    {
        template<typename U>
        struct rebind
        {
            using other = Unzeroed<U>;
        };
        Unzeroed() = default;
        template<typename U>
        Unzeroed(const Unzeroed<U> &) noexcept
        {
        }
        template<typename U>
        void construct(U *at) noexcept
        {
            ::new (static_cast<void *>(at)) U;
        }
        template<typename U, typename... Args>
        void construct(U *at, Args &&...args)
        {
            ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
        }
    };
    std::vector<Vector, Unzeroed<Vector>> m_slotVectors;
    QHash<int, int> m_position; // id -> slot
};
