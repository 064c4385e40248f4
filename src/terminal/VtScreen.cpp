#include "terminal/VtScreen.h"

#include "terminal/AnsiTextHelper.h"
#include "terminal/CharWidth.h"

#include <algorithm>
#include <utility>
#include <climits>

namespace {

constexpr int kScrollbackLimit = 5000;
constexpr int kOscLimit = 4096;
// Crafted output must not grow memory without bound: longer CSI texts are abandoned.
constexpr int kCsiLimit = 256;
constexpr int kMaxParams = 32;
// Distinct characters-with-marks one screen remembers, and the UTF-16 length of one; marks
// beyond either bound are dropped (the base character stays).
constexpr int kMaxClusters = 1 << 16;
constexpr int kMaxClusterLength = 16;

constexpr char16_t kEsc = 27;

bool isPrintable(char16_t u)
{
    return u >= 32 && u != 127;
}

int clampToInt(qint64 v, int lo, int hi)
{
    return int(std::clamp<qint64>(v, lo, hi));
}

int atLeastOne(int n)
{
    return n <= 0 ? 1 : n;
}

// One of the 16 palette colours is kept as its number, so a view draws it in the palette of
// its theme: alpha 0 with this mark, which no colour given by value carries (those are
// opaque, or 0 for an unusable one).
constexpr quint32 kPaletteMark = 0x00a5c300u;
constexpr quint32 kPaletteMarkMask = 0xffffff00u;

quint32 paletteColour(int index, bool bright)
{
    return kPaletteMark | quint32(index + (bright ? 8 : 0));
}

int paletteIndexOf(quint32 stored)
{
    return (stored & kPaletteMarkMask) == kPaletteMark ? int(stored & 0xffu) : -1;
}

QColor storedColour(quint32 stored)
{
    const int index = paletteIndexOf(stored);
    if (index < 0)
        return QColor::fromRgba(stored);
    return AnsiTextHelper::ansiColor(index % 8, index >= 8, AnsiTextHelper::State::Light);
}

quint32 colour256(int k)
{
    k = std::clamp(k, 0, 255);
    if (k < 8)
        return paletteColour(k, false);
    if (k < 16)
        return paletteColour(k - 8, true);
    if (k < 232) {
        const int i = k - 16;
        auto step = [](int s) { return s == 0 ? 0 : 55 + 40 * s; };
        return qRgb(step(i / 36), step((i / 6) % 6), step(i % 6));
    }
    const int grey = 8 + 10 * (k - 232);
    return qRgb(grey, grey, grey);
}

// The DEC special graphics set over 0x5F to 0x7E, as xterm shows it in Unicode: blank,
// diamond, checkerboard, control pictures, degree, plus-minus, the box corners and lines,
// scan lines, less/greater-or-equal, pi, not-equal, pound and the centred dot.
char16_t decGraphics(char16_t c)
{
    static constexpr char16_t kTable[32] = {
        0x0020, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
        0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
        0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
    };
    return c >= 0x5F && c <= 0x7E ? kTable[c - 0x5F] : c;
}

} // namespace

VtScreen::VtScreen()
{
    reset();
}

void VtScreen::reset()
{
    m_cursorCol = 0;
    m_cursorRow = 0;
    m_savedCursorCol = 0;
    m_savedCursorRow = 0;
    m_savedOriginMode = false;
    m_savedAutoWrap = true;
    m_savedG0Graphics = false;
    m_savedG1Graphics = false;
    m_savedShiftOut = false;
    m_scrollTop = 0;
    m_scrollBottom = m_rows - 1;
    m_cursorVisible = true;
    m_appCursorKeys = false;
    m_bracketedPaste = false;
    m_altScreenActive = false;
    m_autoWrap = true;
    m_originMode = false;
    m_g0Graphics = false;
    m_g1Graphics = false;
    m_shiftOut = false;
    m_parserState = Ground;
    m_sequenceBuffer.clear();
    m_pen = StoredCell();
    m_savedPen = StoredCell();
    m_lines = QList<Line>(m_rows, blankLine());
    m_scrollback.clear();
    m_savedMainLines.clear();
    resetTabStops();
    m_lastChar = 0;
    m_pendingHigh = 0;
    m_clusters.clear();
    m_clusterIndex.clear();
}

void VtScreen::resetTabStops()
{
    m_tabStops.reset();
    for (int c = 8; c < kMaxColumns; c += 8)
        m_tabStops.set(c);
}

void VtScreen::appendCellText(QString &out, const StoredCell &cell) const
{
    if (cell.kind == WideTail)
        return;
    if (cell.cluster) {
        out += m_clusters.value(qsizetype(cell.code), QStringLiteral(" "));
        return;
    }
    const char32_t cp = cell.code == 0 ? U' ' : char32_t(cell.code);
    if (QChar::requiresSurrogates(cp)) {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    } else {
        out += QChar(char16_t(cp));
    }
}

VtScreen::Cell VtScreen::toCell(const StoredCell &stored) const
{
    Cell cell;
    cell.text.clear();
    fillCell(cell, stored);
    return cell;
}

// `cell` as toCell(stored) gives it; its text is written into the buffer it has.
void VtScreen::fillCell(Cell &cell, const StoredCell &stored) const
{
    cell.text.resize(0);
    appendCellText(cell.text, stored);
    cell.width = stored.kind == WideTail ? 0 : stored.kind == WideLead ? 2 : 1;
    cell.ch = cell.text.isEmpty() ? QChar(QLatin1Char(' ')) : cell.text.at(0);
    cell.fg = (stored.flags & FgValid) ? storedColour(stored.fg) : QColor();
    cell.bg = (stored.flags & BgValid) ? storedColour(stored.bg) : QColor();
    cell.fgIndex = (stored.flags & FgValid) ? paletteIndexOf(stored.fg) : -1;
    cell.bgIndex = (stored.flags & BgValid) ? paletteIndexOf(stored.bg) : -1;
    cell.bold = stored.flags & Bold;
    cell.underline = stored.flags & Underline;
    cell.inverse = stored.flags & Inverse;
    cell.fgSet = stored.flags & FgSet;
    cell.bgSet = stored.flags & BgSet;
}

VtScreen::StoredCell VtScreen::erasedCell() const
{
    StoredCell cell;
    if (m_pen.flags & BgSet) {
        cell.bg = m_pen.bg;
        cell.flags = m_pen.flags & (BgSet | BgValid);
    }
    return cell;
}

VtScreen::Line VtScreen::blankLine() const
{
    return Line(m_cols, StoredCell());
}

VtScreen::Line VtScreen::erasedLine() const
{
    return Line(m_cols, erasedCell());
}

void VtScreen::ensureLineWidth(Line &line) const
{
    if (line.size() == m_cols)
        return;
    const bool cut = line.size() > m_cols;
    line.resize(m_cols, StoredCell());
    // A wide character cut at the new edge would leave half of itself.
    if (cut && line.last().kind == WideLead)
        line.last() = StoredCell();
}

void VtScreen::breakWide(Line &line, int from, int to) const
{
    if (from > 0 && from < m_cols && line.at(from).kind == WideTail) {
        line[from - 1] = blankCell();
        line[from] = blankCell();
    }
    if (to > 0 && to < m_cols && line.at(to - 1).kind == WideLead) {
        line[to - 1] = blankCell();
        line[to] = blankCell();
    }
}

void VtScreen::clampCursor()
{
    m_cursorCol = std::clamp(m_cursorCol, 0, m_cols - 1);
    m_cursorRow = std::clamp(m_cursorRow, 0, m_rows - 1);
}

void VtScreen::carriageReturn()
{
    m_cursorCol = 0;
}

void VtScreen::lineFeed()
{
    m_cursorCol = editColumn();
    if (m_cursorRow == m_scrollBottom)
        scrollUp(1);
    else if (m_cursorRow < m_rows - 1)
        ++m_cursorRow;
}

void VtScreen::reverseIndex()
{
    m_cursorCol = editColumn();
    if (m_cursorRow == m_scrollTop)
        scrollDown(1);
    else if (m_cursorRow > 0)
        --m_cursorRow;
}

void VtScreen::tab()
{
    // At a pending wrap there is no stop further right, and the wrap still waits.
    if (m_cursorCol >= m_cols)
        return;
    for (int c = editColumn() + 1; c < m_cols; ++c) {
        if (m_tabStops.test(size_t(c))) {
            m_cursorCol = c;
            return;
        }
    }
    m_cursorCol = m_cols - 1;
}

// CHT: n stops forward; past the last stop the cursor rests on the last column.
void VtScreen::tabForward(int n)
{
    n = atLeastOne(n);
    for (int i = 0; i < n && m_cursorCol < m_cols - 1; ++i)
        tab();
}

// CBT: n stops back, from a pending wrap starting at the last column; column 0 stops it.
void VtScreen::tabBackward(int n)
{
    n = atLeastOne(n);
    int col = editColumn();
    for (int i = 0; i < n && col > 0; ++i) {
        --col;
        while (col > 0 && !m_tabStops.test(size_t(col)))
            --col;
    }
    m_cursorCol = col;
}

// Readline moves left with BS (xterm's cub1), so it only moves; from a pending wrap it
// starts at the last column, as every cursor motion does.
void VtScreen::backspace()
{
    if (m_cursorCol == 0)
        return;
    m_cursorCol = editColumn() - 1;
}

void VtScreen::putChar(QChar ch)
{
    printRun(&ch, &ch + 1);
}

void VtScreen::flushHighSurrogate()
{
    if (m_pendingHigh == 0)
        return;
    const char16_t high = m_pendingHigh;
    m_pendingHigh = 0;
    putCodePoint(high);
}

// Writes a run of printable code units: plain text below the combining marks in bulk, the
// rest one code point at a time with its width.
void VtScreen::printRun(const QChar *p, const QChar *end)
{
    while (p < end) {
        const char16_t u = p->unicode();
        if (m_pendingHigh != 0) {
            const char16_t high = m_pendingHigh;
            m_pendingHigh = 0;
            if (QChar::isLowSurrogate(u)) {
                putCodePoint(QChar::surrogateToUcs4(high, u));
                ++p;
                continue;
            }
            putCodePoint(high);
        }
        if (u < 0x300) {
            const QChar *run = p;
            while (run < end && run->unicode() < 0x300)
                ++run;
            printNarrowRun(p, run);
            p = run;
            continue;
        }
        if (QChar::isHighSurrogate(u))
            m_pendingHigh = u;
        else
            putCodePoint(u);
        ++p;
    }
}

// One cell per code unit, each one column wide and none a surrogate.
void VtScreen::printNarrowRun(const QChar *begin, const QChar *end)
{
    const bool graphics = m_shiftOut ? m_g1Graphics : m_g0Graphics;
    StoredCell cell = m_pen;
    cell.kind = Narrow;
    cell.cluster = 0;
    auto code = [graphics](QChar c) -> quint32 {
        const char16_t u = c.unicode() == 0 ? u' ' : c.unicode();
        return graphics ? decGraphics(u) : u;
    };
    while (begin < end) {
        if (m_cursorCol >= m_cols) {
            if (m_autoWrap) {
                m_cursorCol = 0;
                lineFeed();
            } else {
                m_cursorCol = m_cols - 1;
            }
        }
        Line &line = m_lines[m_cursorRow];
        ensureLineWidth(line);
        const int col = m_cursorCol;
        const int count = int(std::min<qsizetype>(end - begin, m_cols - col));
        breakWide(line, col, col + count);
        StoredCell *data = line.data();
        for (int i = 0; i < count; ++i) {
            cell.code = code(begin[i]);
            data[col + i] = cell;
        }
        begin += count;
        if (m_autoWrap) {
            m_cursorCol = col + count;
        } else {
            // Without autowrap whatever does not fit lands on the last column in turn.
            if (begin < end) {
                cell.code = code(*(end - 1));
                data[m_cols - 1] = cell;
                begin = end;
            }
            m_cursorCol = std::min(col + count, m_cols - 1);
        }
        m_lastChar = cell.code;
    }
}

void VtScreen::putCodePoint(char32_t cp)
{
    const int width = CharWidth::of(cp);
    if (width == 0) {
        joinMark(cp);
        return;
    }
    if (m_cursorCol >= m_cols) {
        if (m_autoWrap) {
            m_cursorCol = 0;
            lineFeed();
        } else {
            m_cursorCol = m_cols - 1;
        }
    }
    // A wide character that does not fit in the last column goes to the next line (or, with
    // autowrap off, stays on the line's last two columns).
    if (width == 2 && m_cursorCol + 2 > m_cols) {
        if (m_autoWrap) {
            m_cursorCol = 0;
            lineFeed();
        } else {
            m_cursorCol = m_cols - 2;
        }
    }
    Line &line = m_lines[m_cursorRow];
    ensureLineWidth(line);
    const int col = m_cursorCol;
    breakWide(line, col, col + width);
    StoredCell cell = m_pen;
    cell.code = cp;
    cell.cluster = 0;
    cell.kind = width == 2 ? WideLead : Narrow;
    line[col] = cell;
    if (width == 2) {
        cell.kind = WideTail;
        cell.code = 0;
        line[col + 1] = cell;
    }
    m_lastChar = cp;
    m_cursorCol = col + width;
    if (!m_autoWrap && m_cursorCol >= m_cols)
        m_cursorCol = m_cols - 1;
}

// A zero-width code point (a combining mark, a joiner, a variation selector) joins the
// character left of the cursor; at the start of a line there is none and it is dropped.
void VtScreen::joinMark(char32_t mark)
{
    int col = m_cursorCol - 1;
    if (col < 0)
        return;
    Line &line = m_lines[m_cursorRow];
    ensureLineWidth(line);
    if (line.at(col).kind == WideTail && col > 0)
        --col;
    StoredCell &cell = line[col];
    QString text;
    appendCellText(text, cell);
    const QString joined = text + QString::fromUcs4(&mark, 1);
    if (joined.size() > kMaxClusterLength)
        return;
    quint32 index = 0;
    const auto found = m_clusterIndex.constFind(joined);
    if (found != m_clusterIndex.constEnd()) {
        index = *found;
    } else {
        if (m_clusters.size() >= kMaxClusters)
            return;
        index = quint32(m_clusters.size());
        m_clusters.append(joined);
        m_clusterIndex.insert(joined, index);
    }
    cell.code = index;
    cell.cluster = 1;
}

// REP prints the last character n more times. Counts beyond what can still change the
// screen and the scrollback are cut to the same final column, so a huge count costs no more
// than a screenful and the scrollback.
void VtScreen::repeatLast(int n)
{
    if (m_lastChar == 0)
        return;
    const char32_t ch = m_lastChar;
    const int width = CharWidth::of(ch) == 2 ? 2 : 1;
    qint64 count = atLeastOne(n);
    if (!m_autoWrap) {
        count = std::min<qint64>(count, m_cols);
    } else {
        const qint64 perLine = std::max(1, m_cols / width);
        const qint64 limit = perLine * (m_rows + kScrollbackLimit + 1);
        if (count > limit)
            count = limit + (count - limit) % perLine;
    }
    if (width == 1 && !QChar::requiresSurrogates(ch)) {
        const QString chunk(int(std::min<qint64>(count, m_cols)), QChar(char16_t(ch)));
        const bool g0 = m_g0Graphics, g1 = m_g1Graphics;
        // The character is repeated as it was printed, not mapped again.
        m_g0Graphics = m_g1Graphics = false;
        while (count > 0) {
            const qsizetype k = std::min<qint64>(count, chunk.size());
            printNarrowRun(chunk.constData(), chunk.constData() + k);
            count -= k;
        }
        m_g0Graphics = g0;
        m_g1Graphics = g1;
        return;
    }
    for (qint64 i = 0; i < count; ++i)
        putCodePoint(ch);
}

void VtScreen::setCursor(int row, int col)
{
    row = atLeastOne(row);
    col = atLeastOne(col);
    setCursorRow(row);
    m_cursorCol = std::min(col - 1, m_cols - 1);
}

// A 1-based line, counted from the region's top and kept inside it in origin mode.
void VtScreen::setCursorRow(int row)
{
    row = atLeastOne(row);
    if (m_originMode)
        m_cursorRow = clampToInt(qint64(m_scrollTop) + row - 1, m_scrollTop, m_scrollBottom);
    else
        m_cursorRow = std::min(row - 1, m_rows - 1);
}

void VtScreen::saveCursor()
{
    m_savedCursorCol = m_cursorCol;
    m_savedCursorRow = m_cursorRow;
    m_savedPen = m_pen;
    m_savedOriginMode = m_originMode;
    m_savedAutoWrap = m_autoWrap;
    m_savedG0Graphics = m_g0Graphics;
    m_savedG1Graphics = m_g1Graphics;
    m_savedShiftOut = m_shiftOut;
}

// Restoring origin mode does not home the cursor as setting the mode does: the saved place
// is where it goes.
void VtScreen::restoreCursor()
{
    m_cursorCol = m_savedCursorCol;
    m_cursorRow = m_savedCursorRow;
    m_pen = m_savedPen;
    m_originMode = m_savedOriginMode;
    m_autoWrap = m_savedAutoWrap;
    m_g0Graphics = m_savedG0Graphics;
    m_g1Graphics = m_savedG1Graphics;
    m_shiftOut = m_savedShiftOut;
    clampCursor();
}

void VtScreen::appendScrollback(const Line &line)
{
    m_scrollback.append(line);
    if (m_scrollback.size() > kScrollbackLimit)
        m_scrollback.remove(0, m_scrollback.size() - kScrollbackLimit);
}

// Each line operation moves its lines in one step, whatever the count: repetitions beyond
// the region's height (plus the scrollback's size when it is fed) cannot change anything
// more, so a crafted count costs no more than a small one. Blank lines share one buffer
// until they are written; they take the pen's background, as xterm's erase does.
void VtScreen::scrollUp(int n)
{
    n = atLeastOne(n);
    const int top = std::clamp(m_scrollTop, 0, m_rows - 1);
    const int bottom = std::clamp(m_scrollBottom, top, m_rows - 1);
    const bool feedsScrollback = top == 0 && bottom == m_rows - 1 && !m_altScreenActive;
    const int height = bottom - top + 1;
    n = std::min(n, feedsScrollback ? height + kScrollbackLimit : height);
    const int moved = std::min(n, height);
    const Line blank = erasedLine();
    if (feedsScrollback) {
        m_scrollback.append(m_lines.mid(top, moved));
        // Repetitions past the region's height push blank lines.
        if (n > moved)
            m_scrollback.insert(m_scrollback.size(), n - moved, blank);
        if (m_scrollback.size() > kScrollbackLimit)
            m_scrollback.remove(0, m_scrollback.size() - kScrollbackLimit);
    }
    m_lines.remove(top, moved);
    m_lines.insert(bottom - moved + 1, moved, blank);
}

void VtScreen::scrollDown(int n)
{
    const int top = std::clamp(m_scrollTop, 0, m_rows - 1);
    const int bottom = std::clamp(m_scrollBottom, top, m_rows - 1);
    n = std::min(atLeastOne(n), bottom - top + 1);
    m_lines.remove(bottom - n + 1, n);
    m_lines.insert(top, n, erasedLine());
}

// IL and DL act on the lines from the cursor's to the region's bottom; outside the region
// they do nothing.
void VtScreen::insertLines(int n)
{
    if (m_cursorRow < m_scrollTop || m_cursorRow > m_scrollBottom)
        return;
    const int bottom = std::max(m_cursorRow, std::min(m_scrollBottom, m_rows - 1));
    n = std::min(atLeastOne(n), bottom - m_cursorRow + 1);
    m_lines.remove(bottom - n + 1, n);
    m_lines.insert(m_cursorRow, n, erasedLine());
}

void VtScreen::deleteLines(int n)
{
    if (m_cursorRow < m_scrollTop || m_cursorRow > m_scrollBottom)
        return;
    const int bottom = std::max(m_cursorRow, std::min(m_scrollBottom, m_rows - 1));
    n = std::min(atLeastOne(n), bottom - m_cursorRow + 1);
    m_lines.remove(m_cursorRow, n);
    m_lines.insert(bottom - n + 1, n, erasedLine());
}

void VtScreen::insertChars(int n)
{
    Line &line = m_lines[m_cursorRow];
    ensureLineWidth(line);
    const int col = editColumn();
    breakWide(line, col, col);
    // Inserting cols cells already pushes every old cell off the line.
    n = std::min(atLeastOne(n), m_cols - col);
    line.insert(col, n, erasedCell());
    line.resize(m_cols);
    if (line.last().kind == WideLead)
        line.last() = blankCell();
}

void VtScreen::deleteChars(int n)
{
    Line &line = m_lines[m_cursorRow];
    ensureLineWidth(line);
    const int col = editColumn();
    n = std::min(atLeastOne(n), m_cols - col);
    breakWide(line, col, col + n);
    line.remove(col, n);
    line.insert(line.size(), n, erasedCell());
}

void VtScreen::eraseChars(int n)
{
    Line &line = m_lines[m_cursorRow];
    ensureLineWidth(line);
    const int col = editColumn();
    n = std::min(atLeastOne(n), m_cols - col);
    breakWide(line, col, col + n);
    std::fill(line.begin() + col, line.begin() + col + n, erasedCell());
}

void VtScreen::eraseInLine(int mode)
{
    Line &line = m_lines[m_cursorRow];
    ensureLineWidth(line);
    int from = 0;
    int to = m_cols; // exclusive
    if (mode == 0)
        from = editColumn();
    else if (mode == 1)
        to = editColumn() + 1;
    breakWide(line, from, to);
    std::fill(line.begin() + from, line.begin() + to, erasedCell());
}

void VtScreen::eraseInDisplay(int mode)
{
    const Line blank = erasedLine();
    switch (mode) {
    case 0:
        eraseInLine(0);
        for (int r = m_cursorRow + 1; r < m_rows; ++r)
            m_lines[r] = blank;
        break;
    case 1:
        for (int r = 0; r < m_cursorRow; ++r)
            m_lines[r] = blank;
        eraseInLine(1);
        break;
    case 2:
    case 3:
        for (int r = 0; r < m_rows; ++r)
            m_lines[r] = blank;
        if (mode == 3)
            m_scrollback.clear();
        break;
    default:
        break;
    }
}

void VtScreen::switchAltScreen(bool on)
{
    if (on == m_altScreenActive)
        return;
    // The cursor is one for both screens: switching leaves it where it is (1049 saves and
    // restores it around the switch).
    if (on) {
        m_savedMainLines = m_lines;
        m_lines = QList<Line>(m_rows, blankLine());
        m_altScreenActive = true;
    } else {
        if (!m_savedMainLines.isEmpty()) {
            m_lines = m_savedMainLines;
            m_savedMainLines.clear();
        }
        m_altScreenActive = false;
        clampCursor();
    }
}

void VtScreen::resizeLines(QList<Line> &lines) const
{
    if (lines.size() > m_rows)
        lines.resize(m_rows);
    while (lines.size() < m_rows)
        lines.append(blankLine());
    for (Line &line : lines)
        ensureLineWidth(line);
}

void VtScreen::setSize(int cols, int rows)
{
    cols = std::clamp(cols, MinCols, MaxCols);
    rows = std::clamp(rows, MinRows, MaxRows);
    if (cols == m_cols && rows == m_rows)
        return;
    if (!m_altScreenActive && m_lines.size() > rows) {
        const int surplus = int(m_lines.size()) - rows;
        for (int i = 0; i < surplus; ++i)
            appendScrollback(m_lines.takeFirst());
        m_cursorRow = std::max(0, m_cursorRow - surplus);
    }
    m_cols = cols;
    m_rows = rows;
    resizeLines(m_lines);
    if (!m_savedMainLines.isEmpty() || m_altScreenActive)
        resizeLines(m_savedMainLines);
    m_scrollTop = 0;
    m_scrollBottom = m_rows - 1;
    clampCursor();
}

VtScreen::Cell VtScreen::cellAt(int row, int col) const
{
    if (col < 0 || col >= m_cols || row < 0)
        return Cell();
    const int back = int(m_scrollback.size());
    const Line *line = nullptr;
    if (row < back)
        line = &m_scrollback.at(row);
    else if (row - back < m_lines.size())
        line = &m_lines.at(row - back);
    if (!line || col >= line->size())
        return Cell();
    return toCell(line->at(col));
}

void VtScreen::readRow(int row, std::vector<Cell> &cells) const
{
    cells.resize(size_t(std::max(0, m_cols)));
    const int back = int(m_scrollback.size());
    const Line *line = nullptr;
    if (row >= 0 && row < back)
        line = &m_scrollback.at(row);
    else if (row >= back && row - back < m_lines.size())
        line = &m_lines.at(row - back);
    const StoredCell blank;
    for (int col = 0; col < m_cols; ++col) {
        Cell &cell = cells[size_t(col)];
        if (line && col < line->size()) {
            fillCell(cell, line->at(col));
        } else {
            // What cellAt answers outside the stored cells: a default cell.
            fillCell(cell, blank);
        }
    }
}

bool VtScreen::isEmpty() const
{
    if (!m_scrollback.isEmpty())
        return false;
    for (const Line &line : m_lines) {
        for (const StoredCell &cell : line) {
            if (cell.cluster || (cell.kind != WideTail && cell.code != u' ' && cell.code != 0))
                return false;
        }
    }
    return true;
}

QString VtScreen::textRange(int startRow, int startCol, int endRow, int endCol) const
{
    const int total = int(m_scrollback.size()) + m_rows;
    if (total <= 0)
        return QString();
    if (endRow < startRow || (endRow == startRow && endCol < startCol)) {
        std::swap(startRow, endRow);
        std::swap(startCol, endCol);
    }
    const int first = std::clamp(startRow, 0, total - 1);
    const int last = std::clamp(endRow, 0, total - 1);
    const int back = int(m_scrollback.size());
    QString out;
    for (int row = first; row <= last; ++row) {
        const int from = row == first ? std::clamp(startCol, 0, m_cols) : 0;
        const int to = row == last ? std::min(m_cols, endCol) : m_cols;
        const Line &line = row < back ? m_scrollback.at(row) : m_lines.at(row - back);
        QString text;
        for (int col = from; col < to; ++col) {
            if (col < line.size())
                appendCellText(text, line.at(col));
            else
                text.append(QLatin1Char(' '));
        }
        qsizetype keep = text.size();
        while (keep > 0 && text.at(keep - 1) == QLatin1Char(' '))
            --keep;
        text.truncate(keep);
        if (row != first)
            out.append(QLatin1Char('\n'));
        out.append(text);
    }
    return out;
}

QString VtScreen::visibleText() const
{
    return textRange(scrollbackSize(), 0, scrollbackSize() + m_rows - 1, m_cols);
}

QString VtScreen::snapshotText() const
{
    const int total = scrollbackSize() + m_rows;
    return total == 0 ? QString() : textRange(0, 0, total - 1, m_cols);
}

QString VtScreen::lastNonEmptyLine() const
{
    for (qsizetype r = m_lines.size() - 1; r >= 0; --r) {
        const Line &line = m_lines.at(r);
        QString text;
        for (int col = 0; col < m_cols; ++col) {
            if (col < line.size())
                appendCellText(text, line.at(col));
            else
                text.append(QLatin1Char(' '));
        }
        text = text.trimmed();
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

void VtScreen::feed(const QString &text)
{
    const QChar *p = text.constData();
    const QChar *const end = p + text.size();
    while (p < end) {
        switch (m_parserState) {
        case Ground: {
            const QChar *run = p;
            while (run < end && isPrintable(run->unicode()))
                ++run;
            if (run != p) {
                printRun(p, run);
                p = run;
                continue;
            }
            consumeGround(*p);
            break;
        }
        case Escape:
            // A held intermediate (ESC ( and the like) takes exactly one more character.
            if (!m_sequenceBuffer.isEmpty()) {
                designate(m_sequenceBuffer.at(0), *p);
                m_sequenceBuffer.clear();
                m_parserState = Ground;
            } else {
                consumeEscape(*p);
            }
            break;
        case Csi:
            consumeCsi(*p);
            break;
        case Osc:
            consumeOsc(*p);
            break;
        case OscEscape:
            if (*p == QLatin1Char('\\')) {
                m_sequenceBuffer.clear();
                m_parserState = Ground;
            } else {
                m_parserState = Osc;
                consumeOsc(*p);
            }
            break;
        case Dcs:
            consumeDcs(*p);
            break;
        case DcsEscape:
            if (*p == QLatin1Char('\\')) {
                m_sequenceBuffer.clear();
                m_parserState = Ground;
            } else {
                m_parserState = Dcs;
            }
            break;
        }
        ++p;
    }
}

void VtScreen::consumeGround(QChar c)
{
    // A high surrogate cut off by a control character stands alone.
    flushHighSurrogate();
    if (c.unicode() == kEsc) {
        m_sequenceBuffer.clear();
        m_parserState = Escape;
        return;
    }
    if (c.unicode() < 32) {
        executeControl(c.unicode());
        return;
    }
    // DEL is padding on output, not a character.
    if (c.unicode() != 127)
        putChar(c);
}

// The C0 controls other than ESC, wherever they come: in text or inside a CSI sequence.
void VtScreen::executeControl(char16_t c)
{
    switch (c) {
    case 8:
        backspace();
        break;
    case 9:
        tab();
        break;
    case 10:
    case 11:
    case 12:
        lineFeed();
        break;
    case 13:
        carriageReturn();
        break;
    case 14:
        m_shiftOut = true;
        break;
    case 15:
        m_shiftOut = false;
        break;
    default:
        break;
    }
}

void VtScreen::consumeEscape(QChar c)
{
    m_sequenceBuffer.clear();
    m_parserState = Ground;
    switch (c.unicode()) {
    case u'7':
        saveCursor();
        break;
    case u'8':
        restoreCursor();
        break;
    case u'D':
        lineFeed();
        break;
    case u'E':
        carriageReturn();
        lineFeed();
        break;
    case u'H':
        m_tabStops.set(size_t(editColumn()));
        break;
    case u'M':
        reverseIndex();
        break;
    case u'c':
        reset();
        break;
    case u'[':
        m_parserState = Csi;
        break;
    case u']':
        m_parserState = Osc;
        break;
    case u'P':
        m_parserState = Dcs;
        break;
    case u'#':
    case u'%':
    case u'(':
    case u')':
    case u'*':
    case u'+':
        m_sequenceBuffer = QString(c);
        m_parserState = Escape;
        break;
    default:
        break;
    }
}

// ESC ( and ESC ) choose G0 and G1: "0" the line-drawing set, anything else ASCII. The
// other intermediates (G2, G3, ESC # and ESC %) change nothing.
void VtScreen::designate(QChar slot, QChar set)
{
    const bool graphics = set == QLatin1Char('0');
    if (slot == QLatin1Char('('))
        m_g0Graphics = graphics;
    else if (slot == QLatin1Char(')'))
        m_g1Graphics = graphics;
}

void VtScreen::consumeCsi(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= 32 && u <= 63) {
        if (m_sequenceBuffer.size() >= kCsiLimit) {
            m_sequenceBuffer.clear();
            m_parserState = Ground;
            return;
        }
        m_sequenceBuffer.append(c);
        return;
    }
    if (u >= 64 && u <= 126) {
        QString params = m_sequenceBuffer;
        m_sequenceBuffer.clear();
        m_parserState = Ground;
        // A sequence marked "<", "=" or ">", or with an intermediate character, is another
        // function than its unmarked form (CSI > 4;2 m sets a key mode, not underline and
        // faint); none of them is implemented, so they are ignored.
        bool privateMode = false;
        if (params.startsWith(QLatin1Char('?'))) {
            params.remove(0, 1);
            privateMode = true;
        } else if (params.startsWith(QLatin1Char('>'))) {
            // Of the marked forms only the secondary attributes question is read.
            if (u == u'c' && (params.size() == 1 || params == QLatin1String(">0")))
                addQuery(Query::SecondaryAttributes);
            return;
        } else if (params.startsWith(QLatin1Char('<')) || params.startsWith(QLatin1Char('='))) {
            return;
        }
        // Intermediates stand between the parameters and the final character; a sign
        // inside the parameters ("38;5;-5") is still read as a sign.
        if (!params.isEmpty() && params.back().unicode() >= 0x20 && params.back().unicode() <= 0x2F)
            return;
        handleCsi(params, c, privateMode);
        return;
    }
    // A control inside the sequence acts and the sequence goes on; ESC starts a new escape,
    // CAN and SUB cancel, DEL is padding.
    if (u == kEsc) {
        m_sequenceBuffer.clear();
        m_parserState = Escape;
        return;
    }
    if (u == 0x18 || u == 0x1A) {
        m_sequenceBuffer.clear();
        m_parserState = Ground;
        return;
    }
    if (u < 32) {
        executeControl(u);
        return;
    }
    if (u == 127)
        return;
    m_sequenceBuffer.clear();
    m_parserState = Ground;
}

void VtScreen::consumeOsc(QChar c)
{
    if (c.unicode() == 7) {
        m_sequenceBuffer.clear();
        m_parserState = Ground;
        return;
    }
    if (c.unicode() == kEsc) {
        m_parserState = OscEscape;
        return;
    }
    m_sequenceBuffer.append(c);
    if (m_sequenceBuffer.size() > kOscLimit) {
        m_sequenceBuffer.clear();
        m_parserState = Ground;
    }
}

void VtScreen::consumeDcs(QChar c)
{
    if (c.unicode() == kEsc)
        m_parserState = DcsEscape;
    else if (c.unicode() == 7)
        m_parserState = Ground;
}

QList<int> VtScreen::parseParams(const QString &text) const
{
    QList<int> params;
    if (text.isEmpty())
        return params;
    qsizetype start = 0;
    while (params.size() < kMaxParams) {
        qsizetype stop = text.indexOf(QLatin1Char(';'), start);
        if (stop < 0)
            stop = text.size();
        const QStringView part = QStringView(text).mid(start, stop - start);
        qsizetype i = 0;
        bool negative = false;
        if (!part.isEmpty() && (part[0] == QLatin1Char('-') || part[0] == QLatin1Char('+'))) {
            negative = part[0] == QLatin1Char('-');
            i = 1;
        }
        qint64 value = 0;
        bool ok = i < part.size();
        for (; ok && i < part.size(); ++i) {
            const char16_t d = part[i].unicode();
            if (d < u'0' || d > u'9') {
                ok = false;
                break;
            }
            value = value * 10 + (d - u'0');
            if (value > qint64(INT_MAX) + 1)
                ok = false;
        }
        if (ok)
            value = negative ? -value : value;
        params.append(ok && value >= INT_MIN && value <= INT_MAX ? int(value) : 0);
        if (stop >= text.size())
            break;
        start = stop + 1;
    }
    return params;
}

int VtScreen::csiValue(const QList<int> &params, int index, int fallback) const
{
    if (index < params.size() && params.at(index) != 0)
        return params.at(index);
    return fallback;
}

void VtScreen::addQuery(Query::Kind kind)
{
    Query query;
    query.kind = kind;
    query.row = m_cursorRow - (m_originMode ? m_scrollTop : 0) + 1;
    query.col = editColumn() + 1;
    if (m_queries.size() >= MaxPendingQueries)
        m_queries.removeFirst();
    m_queries.append(query);
}

QList<VtScreen::Query> VtScreen::takeQueries()
{
    return std::exchange(m_queries, {});
}

void VtScreen::handleCsi(const QString &text, QChar final, bool privateMode)
{
    const QList<int> params = parseParams(text);
    const char16_t f = final.unicode();
    const int first = params.isEmpty() ? 0 : params.at(0);
    if (privateMode) {
        // Modes, and the selective erases, which erase everything here: no cell is protected.
        if (f == u'h' || f == u'l') {
            for (int mode : params)
                setPrivateMode(mode, f == u'h');
        } else if (f == u'J') {
            eraseInDisplay(first);
        } else if (f == u'K') {
            eraseInLine(first);
        }
        return;
    }
    // The questions every terminal answers; the answer is written by the screen's reader.
    if (f == u'c' && first == 0 && params.size() <= 1) {
        addQuery(Query::PrimaryAttributes);
        return;
    }
    if (f == u'n' && params.size() == 1 && (first == 5 || first == 6)) {
        addQuery(first == 5 ? Query::Status : Query::CursorPosition);
        return;
    }
    const int n = csiValue(params, 0, 1);
    // Counts ≤ 0 act as 1 and every motion is computed in 64 bits, so 2147483647 cannot wrap.
    const qint64 count = atLeastOne(n);
    switch (f) {
    case u'@':
        insertChars(n);
        break;
    case u'A':
        m_cursorCol = editColumn();
        m_cursorRow = clampToInt(std::max<qint64>(m_scrollTop, m_cursorRow - count), 0, m_rows - 1);
        break;
    case u'B':
        m_cursorCol = editColumn();
        m_cursorRow = clampToInt(std::min<qint64>(m_scrollBottom, m_cursorRow + count), 0, m_rows - 1);
        break;
    case u'C':
        m_cursorCol = clampToInt(std::min<qint64>(m_cols - 1, editColumn() + count), 0, m_cols - 1);
        break;
    case u'D':
        m_cursorCol = clampToInt(std::max<qint64>(0, editColumn() - count), 0, m_cols - 1);
        break;
    case u'E':
        m_cursorCol = 0;
        m_cursorRow = clampToInt(std::min<qint64>(m_scrollBottom, m_cursorRow + count), 0, m_rows - 1);
        break;
    case u'F':
        m_cursorCol = 0;
        m_cursorRow = clampToInt(std::max<qint64>(m_scrollTop, m_cursorRow - count), 0, m_rows - 1);
        break;
    case u'G':
        m_cursorCol = clampToInt(qint64(n) - 1, 0, m_cols - 1);
        break;
    case u'H':
    case u'f':
        setCursor(n, csiValue(params, 1, 1));
        break;
    case u'I':
        tabForward(n);
        break;
    case u'Z':
        tabBackward(n);
        break;
    case u'J':
        eraseInDisplay(first);
        break;
    case u'K':
        eraseInLine(first);
        break;
    case u'L':
        insertLines(n);
        break;
    case u'M':
        deleteLines(n);
        break;
    case u'P':
        deleteChars(n);
        break;
    case u'S':
        scrollUp(n);
        break;
    case u'T':
        scrollDown(n);
        break;
    case u'X':
        eraseChars(n);
        break;
    case u'b':
        repeatLast(n);
        break;
    case u'd':
        m_cursorCol = editColumn();
        setCursorRow(n);
        break;
    case u'g':
        if (first == 0)
            m_tabStops.reset(size_t(editColumn()));
        else if (first == 3)
            m_tabStops.reset();
        break;
    case u'm':
        applySgr(params);
        break;
    case u'r': {
        // A missing or zero margin is the screen's edge: CSI 4 r keeps lines 4 to the last.
        const qint64 p1 = csiValue(params, 0, 1);
        const qint64 p2 = csiValue(params, 1, m_rows);
        m_scrollTop = p1 > m_rows ? m_rows - 1 : clampToInt(p1 - 1, 0, m_rows - 1);
        const qint64 bottom = p2 > m_rows ? m_rows - 1 : p2 - 1;
        m_scrollBottom = clampToInt(std::max<qint64>(bottom, m_scrollTop), 0, m_rows - 1);
        m_cursorRow = m_originMode ? m_scrollTop : 0;
        m_cursorCol = 0;
        break;
    }
    case u's':
        saveCursor();
        break;
    case u'u':
        restoreCursor();
        break;
    default:
        break;
    }
}

void VtScreen::setPrivateMode(int mode, bool on)
{
    switch (mode) {
    case 1:
        m_appCursorKeys = on;
        break;
    case 6:
        m_originMode = on;
        m_cursorCol = 0;
        m_cursorRow = on ? m_scrollTop : 0;
        break;
    case 7:
        m_autoWrap = on;
        break;
    case 25:
        m_cursorVisible = on;
        break;
    case 47:
    case 1047:
        switchAltScreen(on);
        break;
    case 1049:
        if (on) {
            // The cursor keeps its place on the (cleared) alternate screen.
            saveCursor();
            switchAltScreen(true);
        } else {
            switchAltScreen(false);
            restoreCursor();
        }
        break;
    case 2004:
        m_bracketedPaste = on;
        break;
    default:
        break;
    }
}

void VtScreen::setExtendedColour(bool foreground, quint32 rgba)
{
    if (foreground) {
        m_pen.fg = rgba;
        m_pen.flags |= FgSet | FgValid;
    } else {
        m_pen.bg = rgba;
        m_pen.flags |= BgSet | BgValid;
    }
}

void VtScreen::applySgr(const QList<int> &params)
{
    if (params.isEmpty()) {
        m_pen = StoredCell();
        return;
    }
    const qsizetype size = params.size();
    for (qsizetype i = 0; i < size;) {
        const int code = params.at(i);
        if (code == 38 || code == 48) {
            const bool fg = code == 38;
            if (i + 2 < size && params.at(i + 1) == 5) {
                setExtendedColour(fg, colour256(params.at(i + 2)));
                i += 3;
            } else if (i + 4 < size && params.at(i + 1) == 2) {
                const int r = params.at(i + 2), g = params.at(i + 3), b = params.at(i + 4);
                const bool inRange = r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255;
                setExtendedColour(fg, inRange ? qRgb(r, g, b) : qRgba(0, 0, 0, 0));
                i += 5;
            } else {
                i += 1;
            }
            continue;
        }
        if (code == 0) {
            m_pen = StoredCell();
        } else if (code == 1) {
            m_pen.flags |= Bold;
        } else if (code == 4) {
            m_pen.flags |= Underline;
        } else if (code == 7) {
            m_pen.flags |= Inverse;
        } else if (code == 22) {
            m_pen.flags &= ~Bold;
        } else if (code == 24) {
            m_pen.flags &= ~Underline;
        } else if (code == 27) {
            m_pen.flags &= ~Inverse;
        } else if (code >= 30 && code <= 37) {
            setExtendedColour(true, paletteColour(code - 30, false));
        } else if (code == 39) {
            m_pen.flags &= ~FgSet;
        } else if (code >= 40 && code <= 47) {
            setExtendedColour(false, paletteColour(code - 40, false));
        } else if (code == 49) {
            m_pen.flags &= ~BgSet;
        } else if (code >= 90 && code <= 97) {
            setExtendedColour(true, paletteColour(code - 90, true));
        } else if (code >= 100 && code <= 107) {
            setExtendedColour(false, paletteColour(code - 100, true));
        }
        ++i;
    }
}
