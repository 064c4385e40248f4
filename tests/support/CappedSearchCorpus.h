#pragma once

// A tree where the word "needle" has far more hits than a search shows, under names whose
// tree order differs from their text order ("a/b.txt" before "a.txt", "m10" after "m1/"),
// and the hits a capped search must answer with: the first ones by path, name by name, then
// by line.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace CappedSearchCorpus {

struct Hit
{
    QString path;
    int line = 0;
};

// Paths compared name by name, each name by its text.
inline bool treeBefore(const Hit &a, const Hit &b)
{
    if (a.path != b.path) {
        const QStringList x = a.path.split(QLatin1Char('/'));
        const QStringList y = b.path.split(QLatin1Char('/'));
        for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i) {
            if (x.at(i) != y.at(i))
                return x.at(i) < y.at(i);
        }
        return x.size() < y.size();
    }
    return a.line < b.line;
}

// Writes the tree through `write(relativePath, bytes)` and returns every hit it holds.
inline QList<Hit> write(const std::function<void(const QString &, const QByteArray &)> &write)
{
    QList<Hit> hits;
    const auto file = [&](const QString &path, int lines, int every, int offset) {
        QByteArray text;
        for (int line = 1; line <= lines; ++line) {
            if ((line + offset) % every == 0) {
                text += "a needle on line " + QByteArray::number(line) + "\n";
                hits.append({path, line});
            } else {
                text += "plain line " + QByteArray::number(line) + "\n";
            }
        }
        write(path, text);
    };
    const QStringList tops = {"a.txt", "a-b.txt", "A.txt", "z.txt", "a/b.txt", "a/b/c.txt"};
    for (int i = 0; i < tops.size(); ++i)
        file(tops.at(i), 30, 4, i);
    for (const QString &dir : {QString("m1"), QString("m10"), QString("m2"), QString("m1x")}) {
        for (int f = 0; f < 30; ++f)
            file(QString("%1/f%2.txt").arg(dir).arg(f), 20 + f, 3 + f % 4, f);
    }
    // One file holds more hits than the whole answer.
    file("m2/many.md", 600, 2, 0);
    std::sort(hits.begin(), hits.end(), treeBefore);
    return hits;
}

inline QStringList keys(const QList<Hit> &hits, qsizetype count)
{
    QStringList out;
    for (qsizetype i = 0; i < std::min(count, hits.size()); ++i)
        out << QStringLiteral("%1:%2").arg(hits.at(i).path).arg(hits.at(i).line);
    return out;
}

} // namespace CappedSearchCorpus
