#pragma once

#include "index/CodeChunker.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <array>

// Hashed 128-dimension vectors of chunk texts, computed locally, and a cosine top-k over
// them. Not synchronised: the owner guards it.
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
    void removeChunk(int id);
    void clear();

    QList<QPair<int, float>> topKFiltered(const QString &query, int k,
                                          const QSet<int> &filter) const;
    QList<QPair<int, float>> topK(const QString &query, int k) const;

    int size() const { return int(m_ids.size()); }
    QList<int> ids() const { return m_ids; }
    Vector vectorAt(int position) const { return m_vectors.at(position); }

private:
    QList<int> m_ids;
    QList<Vector> m_vectors;
    QHash<int, int> m_position; // id -> index into m_ids
};
