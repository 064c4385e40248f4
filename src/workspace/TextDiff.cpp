#include "workspace/TextDiff.h"

#include "core/LineViews.h"
#include "core/TextLineIds.h"

#include <QStringView>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <vector>

namespace TextDiff {
namespace {

constexpr int kContext = 3;
constexpr int kMaxJoinGap = 5; // kept lines between two changes that still share a hunk
// Rounds of the middle-snake search before it settles for the best split found so far:
// past this the diff stays valid but may not be minimal, and the time stays bounded.
constexpr int kMaxCost = 2048;

// The lines of a text: a line feed ends a line, so a final one adds no empty line.
struct Side
{
    std::vector<QStringView> lines;
    bool lastLineOpen = false; // the last line has no line feed
};

Side splitLines(const QString &text)
{
    Side side;
    if (text.isEmpty())
        return side;
    side.lines = splitLineViews(text);
    side.lastLineOpen = !text.endsWith(u'\n');
    if (!side.lastLineOpen)
        side.lines.pop_back(); // the empty part after the final line feed
    return side;
}

// A last line without a line feed differs from the same text with one.
std::vector<int> idsOf(const Side &side, TextLineIds &ids)
{
    std::vector<int> out(side.lines.size());
    for (size_t i = 0; i < side.lines.size(); ++i)
        out[i] = ids.idOf(side.lines[i], side.lastLineOpen && i + 1 == side.lines.size());
    return out;
}

struct Op
{
    char kind; // ' ' kept, '-' removed, '+' added
    int oldNo; // old lines consumed up to and including this step
    int newNo; // new lines consumed up to and including this step
};

// Full LCS table: small inputs keep the alignment they have always had.
std::vector<Op> tableDiff(const std::vector<int> &a, const std::vector<int> &b)
{
    const size_t n = a.size();
    const size_t m = b.size();
    const size_t width = m + 1;
    // L[i][j]: length of the longest common subsequence of a[i..] and b[j..].
    std::vector<uint16_t> table((n + 1) * width, 0);
    auto at = [&](size_t i, size_t j) -> uint16_t & { return table[i * width + j]; };
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            if (a[i] == b[j])
                at(i, j) = uint16_t(at(i + 1, j + 1) + 1);
            else
                at(i, j) = std::max(at(i + 1, j), at(i, j + 1));
        }
    }

    std::vector<Op> ops;
    ops.reserve(n + m);
    size_t i = 0;
    size_t j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            ++i;
            ++j;
            ops.push_back({' ', int(i), int(j)});
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
            ops.push_back({'-', int(i), int(j)});
        } else {
            ++j;
            ops.push_back({'+', int(i), int(j)});
        }
    }
    while (i < n)
        ops.push_back({'-', int(++i), int(j)});
    while (j < m)
        ops.push_back({'+', int(i), int(++j)});
    return ops;
}

// Linear-space middle-snake search on two id sequences; marks the elements it removes
// and adds.
class SnakeSearch
{
public:
    SnakeSearch(const std::vector<int> &a, const std::vector<int> &b)
        : m_a(a), m_b(b), m_changedA(a.size(), 0), m_changedB(b.size(), 0)
    {
        const size_t diagonals = a.size() + b.size() + 3;
        m_forward.assign(diagonals, 0);
        m_backward.assign(diagonals, 0);
        m_offset = int(b.size()) + 1;
    }

    void run()
    {
        struct Box
        {
            int xoff, xlim, yoff, ylim;
        };
        std::vector<Box> boxes {{0, int(m_a.size()), 0, int(m_b.size())}};
        while (!boxes.empty()) {
            Box box = boxes.back();
            boxes.pop_back();
            while (box.xoff < box.xlim && box.yoff < box.ylim
                   && m_a[size_t(box.xoff)] == m_b[size_t(box.yoff)]) {
                ++box.xoff;
                ++box.yoff;
            }
            while (box.xoff < box.xlim && box.yoff < box.ylim
                   && m_a[size_t(box.xlim - 1)] == m_b[size_t(box.ylim - 1)]) {
                --box.xlim;
                --box.ylim;
            }
            if (box.xoff == box.xlim) {
                std::fill(m_changedB.begin() + box.yoff, m_changedB.begin() + box.ylim, 1);
                continue;
            }
            if (box.yoff == box.ylim) {
                std::fill(m_changedA.begin() + box.xoff, m_changedA.begin() + box.xlim, 1);
                continue;
            }
            int xmid = 0;
            int ymid = 0;
            split(box.xoff, box.xlim, box.yoff, box.ylim, xmid, ymid);
            boxes.push_back({xmid, box.xlim, ymid, box.ylim});
            boxes.push_back({box.xoff, xmid, box.yoff, ymid});
        }
    }

    const std::vector<char> &changedA() const { return m_changedA; }
    const std::vector<char> &changedB() const { return m_changedB; }

private:
    // A point of an optimal path through the box, or past the cost bound the forward or
    // backward point that got furthest. Either way it lies strictly inside the box's
    // path, so both halves are smaller than the box.
    void split(int xoff, int xlim, int yoff, int ylim, int &xmid, int &ymid)
    {
        int *fd = m_forward.data() + m_offset;
        int *bd = m_backward.data() + m_offset;
        const int dmin = xoff - ylim;
        const int dmax = xlim - yoff;
        const int fmid = xoff - yoff;
        const int bmid = xlim - ylim;
        int fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        const bool odd = ((fmid - bmid) & 1) != 0;
        fd[fmid] = xoff;
        bd[bmid] = xlim;
        for (int cost = 1;; ++cost) {
            if (fmin > dmin)
                fd[--fmin - 1] = -1;
            else
                ++fmin;
            if (fmax < dmax)
                fd[++fmax + 1] = -1;
            else
                --fmax;
            for (int d = fmax; d >= fmin; d -= 2) {
                const int lo = fd[d - 1];
                const int hi = fd[d + 1];
                int x = lo >= hi ? lo + 1 : hi;
                int y = x - d;
                while (x < xlim && y < ylim && m_a[size_t(x)] == m_b[size_t(y)]) {
                    ++x;
                    ++y;
                }
                fd[d] = x;
                if (odd && bmin <= d && d <= bmax && bd[d] <= x) {
                    xmid = x;
                    ymid = y;
                    return;
                }
            }

            if (bmin > dmin)
                bd[--bmin - 1] = INT_MAX;
            else
                ++bmin;
            if (bmax < dmax)
                bd[++bmax + 1] = INT_MAX;
            else
                --bmax;
            for (int d = bmax; d >= bmin; d -= 2) {
                const int lo = bd[d - 1];
                const int hi = bd[d + 1];
                int x = lo < hi ? lo : hi - 1;
                int y = x - d;
                while (xoff < x && yoff < y && m_a[size_t(x - 1)] == m_b[size_t(y - 1)]) {
                    --x;
                    --y;
                }
                bd[d] = x;
                if (!odd && fmin <= d && d <= fmax && x <= fd[d]) {
                    xmid = x;
                    ymid = y;
                    return;
                }
            }

            if (cost < kMaxCost)
                continue;
            int forwardBest = -1;
            int forwardX = xoff;
            for (int d = fmax; d >= fmin; d -= 2) {
                int x = std::min(fd[d], xlim);
                int y = x - d;
                if (y > ylim) {
                    x = ylim + d;
                    y = ylim;
                }
                if (x + y > forwardBest) {
                    forwardBest = x + y;
                    forwardX = x;
                }
            }
            int backwardBest = INT_MAX;
            int backwardX = xlim;
            for (int d = bmax; d >= bmin; d -= 2) {
                int x = std::max(xoff, bd[d]);
                int y = x - d;
                if (y < yoff) {
                    x = yoff + d;
                    y = yoff;
                }
                if (x + y < backwardBest) {
                    backwardBest = x + y;
                    backwardX = x;
                }
            }
            if ((xlim + ylim) - backwardBest < forwardBest - (xoff + yoff)) {
                xmid = forwardX;
                ymid = forwardBest - forwardX;
            } else {
                xmid = backwardX;
                ymid = backwardBest - backwardX;
            }
            return;
        }
    }

    const std::vector<int> &m_a;
    const std::vector<int> &m_b;
    std::vector<char> m_changedA;
    std::vector<char> m_changedB;
    std::vector<int> m_forward;
    std::vector<int> m_backward;
    int m_offset = 0;
};

// Lines found on one side only can never be kept, so the search runs without them; the
// counts stay minimal and the search meets far fewer differences.
std::vector<Op> snakeDiff(const std::vector<int> &a, const std::vector<int> &b, int idCount)
{
    std::vector<char> inA(size_t(idCount), 0);
    std::vector<char> inB(size_t(idCount), 0);
    for (int id : a)
        inA[size_t(id)] = 1;
    for (int id : b)
        inB[size_t(id)] = 1;
    std::vector<int> fa;
    std::vector<int> fb;
    std::vector<int> mapA;
    std::vector<int> mapB;
    for (size_t i = 0; i < a.size(); ++i) {
        if (inB[size_t(a[i])]) {
            fa.push_back(a[i]);
            mapA.push_back(int(i));
        }
    }
    for (size_t j = 0; j < b.size(); ++j) {
        if (inA[size_t(b[j])]) {
            fb.push_back(b[j]);
            mapB.push_back(int(j));
        }
    }

    SnakeSearch search(fa, fb);
    search.run();
    std::vector<char> removed(a.size(), 1);
    std::vector<char> added(b.size(), 1);
    for (size_t k = 0; k < fa.size(); ++k)
        removed[size_t(mapA[k])] = search.changedA()[k];
    for (size_t k = 0; k < fb.size(); ++k)
        added[size_t(mapB[k])] = search.changedB()[k];

    // Between two kept lines: the removed lines first, then the added ones.
    std::vector<Op> ops;
    ops.reserve(a.size() + b.size());
    const size_t n = a.size();
    const size_t m = b.size();
    size_t i = 0;
    size_t j = 0;
    while (i < n || j < m) {
        if (i < n && removed[i]) {
            ++i;
            ops.push_back({'-', int(i), int(j)});
        } else if (j < m && added[j]) {
            ++j;
            ops.push_back({'+', int(i), int(j)});
        } else {
            // Both unmarked: the kept pair (the marks leave equal numbers of kept lines).
            ++i;
            ++j;
            ops.push_back({' ', int(i), int(j)});
        }
    }
    return ops;
}

std::vector<Op> tableDiff(const Side &a, const Side &b)
{
    TextLineIds ids(a.lines.size() + b.lines.size());
    return tableDiff(idsOf(a, ids), idsOf(b, ids));
}

bool lineOpen(const Side &side, size_t i)
{
    return side.lastLineOpen && i + 1 == side.lines.size();
}

// Lines both texts start or end with are kept without being hashed: a small change to a
// large file costs little more than reading it.
std::vector<Op> largeDiff(const Side &a, const Side &b)
{
    const size_t n = a.lines.size();
    const size_t m = b.lines.size();
    auto same = [&](size_t i, size_t j) {
        return a.lines[i] == b.lines[j] && lineOpen(a, i) == lineOpen(b, j);
    };
    size_t prefix = 0;
    while (prefix < n && prefix < m && same(prefix, prefix))
        ++prefix;
    size_t suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix && same(n - 1 - suffix, m - 1 - suffix))
        ++suffix;

    TextLineIds ids(n + m - 2 * (prefix + suffix));
    std::vector<int> ia;
    std::vector<int> ib;
    ia.reserve(n - prefix - suffix);
    ib.reserve(m - prefix - suffix);
    for (size_t i = prefix; i < n - suffix; ++i)
        ia.push_back(ids.idOf(a.lines[i], lineOpen(a, i)));
    for (size_t j = prefix; j < m - suffix; ++j)
        ib.push_back(ids.idOf(b.lines[j], lineOpen(b, j)));

    std::vector<Op> ops;
    ops.reserve(n + m - prefix - suffix);
    for (size_t k = 1; k <= prefix; ++k)
        ops.push_back({' ', int(k), int(k)});
    for (const Op &op : snakeDiff(ia, ib, ids.count()))
        ops.push_back({op.kind, op.oldNo + int(prefix), op.newNo + int(prefix)});
    for (size_t k = suffix; k > 0; --k)
        ops.push_back({' ', int(n - k + 1), int(m - k + 1)});
    return ops;
}

const QLatin1String kNoNewline("\\ No newline at end of file\n");

void appendHunks(QString &out, const std::vector<Op> &ops, const Side &a, const Side &b)
{
    const qsizetype count = qsizetype(ops.size());
    auto isChange = [&](qsizetype k) { return ops[size_t(k)].kind != ' '; };
    const int oldLast = int(a.lines.size());
    const int newLast = int(b.lines.size());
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

        // An empty range is headed by the line it follows, so an empty side shows 0,0.
        const Op &first = ops[size_t(start)];
        int oldStart = first.kind == '+' ? first.oldNo : first.oldNo - 1;
        int newStart = first.kind == '-' ? first.newNo : first.newNo - 1;
        int oldCount = 0;
        int newCount = 0;
        for (qsizetype s = start; s < end; ++s) {
            const char kind = ops[size_t(s)].kind;
            oldCount += kind != '+';
            newCount += kind != '-';
        }
        if (oldCount > 0)
            ++oldStart;
        if (newCount > 0)
            ++newStart;
        out += QStringLiteral("@@ -%1,%2 +%3,%4 @@\n")
                   .arg(oldStart)
                   .arg(oldCount)
                   .arg(newStart)
                   .arg(newCount);
        for (qsizetype s = start; s < end; ++s) {
            const Op &op = ops[size_t(s)];
            const bool fromOld = op.kind != '+';
            const QStringView text = fromOld ? a.lines[size_t(op.oldNo - 1)]
                                             : b.lines[size_t(op.newNo - 1)];
            out += QLatin1Char(op.kind);
            out += text;
            out += QLatin1Char('\n');
            const bool open = fromOld ? a.lastLineOpen && op.oldNo == oldLast
                                      : b.lastLineOpen && op.newNo == newLast;
            if (open)
                out += kNoNewline;
        }
        pos = end;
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

// Calls `visit` with every line of `text` split at line feeds, empty parts kept.
template <typename Visit>
void forEachLine(QStringView text, Visit &&visit)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) {
            visit(text.mid(start));
            return;
        }
        visit(text.mid(start, end - start));
        start = end + 1;
    }
}

// Inside a hunk every '+' and '-' line counts, whatever its text; the hunk's own line
// counts say where it ends, so a removed "-- x" is not mistaken for a file header.
Counts countChanges(const QString &diffText)
{
    Counts counts;
    const QStringView text(diffText);
    const bool hasHunks = text.startsWith(u"@@") || text.contains(u"\n@@");

    if (!hasHunks) {
        // A listing may start with the two file headers.
        const qsizetype firstEnd = text.indexOf(u'\n');
        const int skip = firstEnd >= 0 && text.startsWith(u"--- ")
                && text.mid(firstEnd + 1).startsWith(u"+++ ")
            ? 2
            : 0;
        int index = 0;
        forEachLine(text, [&](QStringView line) {
            if (index++ < skip)
                return;
            if (line.startsWith(u'+'))
                ++counts.added;
            else if (line.startsWith(u'-'))
                ++counts.removed;
        });
        return counts;
    }

    bool inHunk = false;
    bool bounded = true;
    int oldLeft = 0;
    int newLeft = 0;
    forEachLine(text, [&](QStringView line) {
        if (line.startsWith(u"@@")) {
            inHunk = true;
            bounded = parseHunkHeader(line, oldLeft, newLeft);
            if (bounded && oldLeft <= 0 && newLeft <= 0)
                inHunk = false;
            return;
        }
        if (!inHunk)
            return;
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
            return; // "\ No newline at end of file"
        } else {
            inHunk = false; // not a body line: the hunk was shorter than announced
            return;
        }
        if (bounded && oldLeft <= 0 && newLeft <= 0)
            inHunk = false;
    });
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

    const Side a = splitLines(oldText);
    const Side b = splitLines(newText);
    const std::vector<Op> ops = a.lines.size() <= size_t(kMaxHunkItems)
            && b.lines.size() <= size_t(kMaxHunkItems)
        ? tableDiff(a, b)
        : largeDiff(a, b);

    const QString name = path.isEmpty() ? QStringLiteral("file") : path;
    QString out = QStringLiteral("--- a/%1\n+++ b/%1\n").arg(name);
    appendHunks(out, ops, a, b);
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
