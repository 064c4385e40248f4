#include "workspace/TextDiff.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <vector>

namespace TextDiff {
namespace {

constexpr int kContext = 3;
constexpr int kMaxJoinGap = 5; // kept lines between two changes that still share a hunk
constexpr int kWindow = 32; // resynchronising look-ahead on each side

struct Op
{
    QChar kind; // ' ' kept, '-' removed, '+' added
    QString text; // the item's text (old text for a kept line)
    int oldNo = 0; // old items consumed up to and including this step
    int newNo = 0; // new items consumed up to and including this step
};

// An empty text has no items; otherwise a final line feed leaves a last empty item, so
// joining the items with line feeds gives the text back exactly.
QStringList splitKeep(const QString &text)
{
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

QList<Op> lcsDiff(const QStringList &a, const QStringList &b)
{
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    const qsizetype width = m + 1;
    // L[i][j]: length of the longest common subsequence of a[i..] and b[j..].
    std::vector<int> table(size_t((n + 1) * width), 0);
    auto at = [&](qsizetype i, qsizetype j) -> int & { return table[size_t(i * width + j)]; };
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j) {
            if (a.at(i) == b.at(j))
                at(i, j) = at(i + 1, j + 1) + 1;
            else
                at(i, j) = std::max(at(i + 1, j), at(i, j + 1));
        }
    }

    QList<Op> ops;
    ops.reserve(n + m);
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n && j < m) {
        if (a.at(i) == b.at(j)) {
            ops.append({QLatin1Char(' '), a.at(i), int(i + 1), int(j + 1)});
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ops.append({QLatin1Char('-'), a.at(i), int(i + 1), int(j)});
            ++i;
        } else {
            ops.append({QLatin1Char('+'), b.at(j), int(i), int(j + 1)});
            ++j;
        }
    }
    for (; i < n; ++i)
        ops.append({QLatin1Char('-'), a.at(i), int(i + 1), int(j)});
    for (; j < m; ++j)
        ops.append({QLatin1Char('+'), b.at(j), int(i), int(j + 1)});
    return ops;
}

void appendLine(QString &out, QChar kind, const QString &text)
{
    out += kind;
    out += text;
    out += QLatin1Char('\n');
}

void appendHunks(QString &out, const QList<Op> &ops)
{
    const qsizetype count = ops.size();
    auto isChange = [&](qsizetype k) { return ops.at(k).kind != QLatin1Char(' '); };
    qsizetype pos = 0;
    for (;;) {
        qsizetype c = pos;
        while (c < count && !isChange(c))
            ++c;
        if (c >= count)
            return;
        const qsizetype start = std::max<qsizetype>(0, c - kContext);
        qsizetype end = count;
        qsizetype k = c;
        for (;;) {
            while (k < count && isChange(k))
                ++k;
            if (k >= count) {
                end = count;
                break;
            }
            qsizetype runEnd = k;
            while (runEnd < count && !isChange(runEnd))
                ++runEnd;
            if (runEnd >= count || runEnd - k > kMaxJoinGap) {
                end = std::min(count, k + kContext);
                break;
            }
            k = runEnd;
        }

        int oldStart = 0;
        int newStart = 0;
        int oldCount = 0;
        int newCount = 0;
        for (qsizetype s = start; s < end; ++s) {
            const Op &op = ops.at(s);
            if (op.kind != QLatin1Char('+')) {
                if (oldCount++ == 0)
                    oldStart = op.oldNo;
            }
            if (op.kind != QLatin1Char('-')) {
                if (newCount++ == 0)
                    newStart = op.newNo;
            }
        }
        out += QStringLiteral("@@ -%1,%2 +%3,%4 @@\n")
                   .arg(oldCount ? oldStart : 1)
                   .arg(oldCount)
                   .arg(newCount ? newStart : 1)
                   .arg(newCount);
        for (qsizetype s = start; s < end; ++s)
            appendLine(out, ops.at(s).kind, ops.at(s).text);
        pos = end;
    }
}

// For large texts: walk both sides, resynchronising on the nearest equal pair within a
// small window. Not minimal, but linear in practice and without a table.
void appendListing(QString &out, const QStringList &a, const QStringList &b)
{
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    qsizetype i = 0;
    qsizetype j = 0;
    for (;;) {
        if (i >= n) {
            for (; j < m; ++j)
                appendLine(out, QLatin1Char('+'), b.at(j));
            return;
        }
        if (j < m && a.at(i) == b.at(j)) {
            appendLine(out, QLatin1Char(' '), a.at(i));
            ++i;
            ++j;
            continue;
        }
        qsizetype foundA = -1;
        qsizetype foundB = -1;
        for (qsizetype da = 0; da < kWindow && i + da < n && foundA < 0; ++da) {
            for (qsizetype db = 0; db < kWindow && j + db < m; ++db) {
                if (a.at(i + da) == b.at(j + db)) {
                    foundA = da;
                    foundB = db;
                    break;
                }
            }
        }
        if (foundA < 0) {
            for (; i < n; ++i)
                appendLine(out, QLatin1Char('-'), a.at(i));
            for (; j < m; ++j)
                appendLine(out, QLatin1Char('+'), b.at(j));
            return;
        }
        for (qsizetype s = 0; s < foundA; ++s)
            appendLine(out, QLatin1Char('-'), a.at(i + s));
        for (qsizetype s = 0; s < foundB; ++s)
            appendLine(out, QLatin1Char('+'), b.at(j + s));
        i += foundA;
        j += foundB;
    }
}

bool parseCount(QStringView text, qsizetype &pos, int &value)
{
    const qsizetype begin = pos;
    qint64 v = 0;
    while (pos < text.size() && text.at(pos).isDigit() && pos - begin < 10) {
        v = v * 10 + text.at(pos).digitValue();
        ++pos;
    }
    if (pos == begin)
        return false;
    value = int(std::min<qint64>(v, std::numeric_limits<int>::max()));
    return true;
}

// "-a[,b] +c[,d]" after the "@@ "; an omitted count means one line.
bool parseHunkHeader(QStringView line, int &oldLines, int &newLines)
{
    qsizetype pos = 3;
    if (line.size() < 4 || !line.startsWith(u"@@ "))
        return false;
    int ignored = 0;
    auto range = [&](QChar sign, int &lines) {
        if (pos >= line.size() || line.at(pos) != sign)
            return false;
        ++pos;
        if (!parseCount(line, pos, ignored))
            return false;
        lines = 1;
        if (pos < line.size() && line.at(pos) == QLatin1Char(',')) {
            ++pos;
            if (!parseCount(line, pos, lines))
                return false;
        }
        return true;
    };
    if (!range(QLatin1Char('-'), oldLines))
        return false;
    if (pos >= line.size() || line.at(pos) != QLatin1Char(' '))
        return false;
    ++pos;
    return range(QLatin1Char('+'), newLines);
}

struct Counts
{
    int added = 0;
    int removed = 0;
};

// Inside a hunk every '+' and '-' line counts, whatever its text; the hunk's own line
// counts say where it ends, so a removed "-- x" is not mistaken for a file header.
Counts countChanges(const QString &diffText)
{
    Counts counts;
    const QStringList lines = diffText.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    const bool hasHunks = std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.startsWith(QLatin1String("@@"));
    });

    if (!hasHunks) {
        qsizetype first = 0;
        if (lines.size() >= 2 && lines.at(0).startsWith(QLatin1String("--- "))
            && lines.at(1).startsWith(QLatin1String("+++ ")))
            first = 2;
        for (qsizetype k = first; k < lines.size(); ++k) {
            if (lines.at(k).startsWith(QLatin1Char('+')))
                ++counts.added;
            else if (lines.at(k).startsWith(QLatin1Char('-')))
                ++counts.removed;
        }
        return counts;
    }

    bool inHunk = false;
    bool bounded = true;
    int oldLeft = 0;
    int newLeft = 0;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("@@"))) {
            inHunk = true;
            bounded = parseHunkHeader(line, oldLeft, newLeft);
            if (bounded && oldLeft <= 0 && newLeft <= 0)
                inHunk = false;
            continue;
        }
        if (!inHunk)
            continue;
        const QChar kind = line.isEmpty() ? QLatin1Char(' ') : line.at(0);
        if (kind == QLatin1Char('+')) {
            ++counts.added;
            --newLeft;
        } else if (kind == QLatin1Char('-')) {
            ++counts.removed;
            --oldLeft;
        } else if (kind == QLatin1Char(' ')) {
            --oldLeft;
            --newLeft;
        } else if (kind == QLatin1Char('\\')) {
            continue; // "\ No newline at end of file"
        } else {
            inHunk = false; // not a body line: the hunk was shorter than announced
            continue;
        }
        if (bounded && oldLeft <= 0 && newLeft <= 0)
            inHunk = false;
    }
    return counts;
}

} // namespace

QString unified(const QString &path, const QString &oldText, const QString &newText)
{
    const QLatin1String binary("<binary>");
    if (oldText == binary || newText == binary)
        return QStringLiteral("Binary files differ.");
    if (oldText == newText)
        return QStringLiteral("No textual differences.");

    const QStringList a = splitKeep(oldText);
    const QStringList b = splitKeep(newText);
    const QString name = path.isEmpty() ? QStringLiteral("file") : path;
    QString out = QStringLiteral("--- a/%1\n+++ b/%1\n").arg(name);
    out.reserve(out.size() + oldText.size() + newText.size() + 2 * (a.size() + b.size()));
    if (a.size() > kMaxHunkItems || b.size() > kMaxHunkItems)
        appendListing(out, a, b);
    else
        appendHunks(out, lcsDiff(a, b));
    return out;
}

int addedLines(const QString &diffText)
{
    return countChanges(diffText).added;
}

int removedLines(const QString &diffText)
{
    return countChanges(diffText).removed;
}

} // namespace TextDiff
