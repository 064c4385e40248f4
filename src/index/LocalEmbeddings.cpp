#include "index/LocalEmbeddings.h"

#include "index/SearchTokens.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

namespace {

constexpr qsizetype kGramChars = 8000;

bool fiveGramsFromPrefs()
{
    AppSettings *s = PrefRuntime::settings();
    return !(s && s->stringPref(QStringLiteral("embedding_model")) == QLatin1String("hashed_compact"));
}

} // namespace

void LocalEmbeddings::addFeature(Vector &vector, QStringView feature, float weight)
{
    if (feature.size() < 2)
        return;
    const size_t h = qHash(feature, size_t(0));
    const size_t dim = h & 127;
    // The sign is the dimension's own low bit: odd dimensions gain, even ones lose.
    if (h & 1)
        vector[dim] += weight;
    else
        vector[dim] -= weight;
}

void LocalEmbeddings::normalize(Vector &vector)
{
    double sum = 0.0;
    for (float v : vector)
        sum += double(v) * double(v);
    const double length = std::sqrt(sum);
    if (float(length) < 1e-8f)
        return;
    for (float &v : vector)
        v = float(v / length);
}

float LocalEmbeddings::cosine(const Vector &a, const Vector &b)
{
    double dot = 0.0;
    for (int i = 0; i < kDims; ++i)
        dot += double(a[i]) * double(b[i]);
    return float(dot);
}

LocalEmbeddings::Vector LocalEmbeddings::embedText(const QString &text)
{
    return embedText(text, fiveGramsFromPrefs());
}

LocalEmbeddings::Vector LocalEmbeddings::embedText(const QString &text, bool fiveGrams)
{
    Vector v{};
    SearchTokens::forEachIdentifier(text, [&v](QStringView identifier) {
        const QStringList parts = SearchTokens::splitIdentifier(identifier.toString());
        for (const QString &part : parts) {
            addFeature(v, part, 1.0f);
            if (part.size() > 5)
                addFeature(v, QStringView(part).left(4), 0.35f);
        }
    });
    SearchTokens::forEachArabicRun(text, [&v](QStringView run) { addFeature(v, run, 1.2f); });

    const QString folded = text.toCaseFolded();
    const qsizetype n = folded.size();
    const qsizetype limit = std::min(n, kGramChars);
    // "w:" and five characters, rewritten in place for every position.
    QChar five[7] = {QLatin1Char('w'), QLatin1Char(':')};
    for (qsizetype i = 0; i + 2 < limit; ++i) {
        addFeature(v, QStringView(folded).mid(i, 3), 0.15f);
        if (fiveGrams && i + 4 < n) {
            std::copy_n(folded.constData() + i, 5, five + 2);
            addFeature(v, QStringView(five, 7), 0.12f);
        }
    }
    normalize(v);
    return v;
}

void LocalEmbeddings::upsertChunk(int id, const CodeChunk &chunk)
{
    removeChunk(id);
    m_ids.append(id);
    m_vectors.append(embedText(chunk.symbol + QLatin1Char('\n') + chunk.text));
    m_position.insert(id, int(m_ids.size()) - 1);
}

void LocalEmbeddings::removeChunk(int id)
{
    const auto it = m_position.find(id);
    if (it == m_position.end())
        return;
    const int pos = it.value();
    m_ids.removeAt(pos);
    m_vectors.removeAt(pos);
    m_position.erase(it);
    // Later entries shift down by one; storage order is kept.
    for (int i = pos; i < m_ids.size(); ++i)
        m_position[m_ids.at(i)] = i;
}

void LocalEmbeddings::clear()
{
    m_ids.clear();
    m_vectors.clear();
    m_position.clear();
}

QList<QPair<int, float>> LocalEmbeddings::topKFiltered(const QString &query, int k,
                                                       const QSet<int> &filter) const
{
    const Vector q = embedText(query);
    QList<QPair<int, float>> scored;
    scored.reserve(m_ids.size());
    for (int i = 0; i < m_ids.size(); ++i) {
        const int id = m_ids.at(i);
        if (!filter.isEmpty() && !filter.contains(id))
            continue;
        scored.append({id, cosine(q, m_vectors.at(i))});
    }
    // Stable, so equal scores keep storage order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const QPair<int, float> &a, const QPair<int, float> &b) {
                         return a.second > b.second;
                     });
    if (k >= 0 && k < scored.size())
        scored.resize(k);
    return scored;
}

QList<QPair<int, float>> LocalEmbeddings::topK(const QString &query, int k) const
{
    return topKFiltered(query, k, {});
}
