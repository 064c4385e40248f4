#include "terminal/VtScreen.h"

#include "terminal/AnsiTextHelper.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int kScrollbackLimit = 5000;
constexpr int kOscLimit = 4096;
// Crafted output must not grow memory without bound: longer CSI texts are abandoned.
constexpr int kCsiLimit = 256;
constexpr int kMaxParams = 32;
constexpr int kMinCols = 20;
constexpr int kMaxCols = 400;
constexpr int kMinRows = 8;
constexpr int kMaxRows = 200;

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

quint32 paletteColour(int index, bool bright)
{
    return AnsiTextHelper::ansiColor(index, bright, AnsiTextHelper::State::Palette(0)).rgba();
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
    m_scrollTop = 0;
    m_scrollBottom = m_rows - 1;
    m_cursorVisible = true;
    m_appCursorKeys = false;
    m_bracketedPaste = false;
    m_altScreenActive = false;
    m_parserState = Ground;
    m_sequenceBuffer.clear();
    m_pen = StoredCell();
    m_savedPen = StoredCell();
    m_lines = QList<Line>(m_rows, blankLine());
    m_scrollback.clear();
    m_savedMainLines.clear();
}

VtScreen::Cell VtScreen::toCell(const StoredCell &stored)
{
    Cell cell;
    cell.ch = stored.ch == 0 ? QLatin1Char(' ') : QChar(stored.ch);
    if (stored.flags & FgValid)
        cell.fg = QColor::fromRgba(stored.fg);
    if (stored.flags & BgValid)
        cell.bg = QColor::fromRgba(stored.bg);
    cell.bold = stored.flags & Bold;
    cell.underline = stored.flags & Underline;
    cell.inverse = stored.flags & Inverse;
    cell.fgSet = stored.flags & FgSet;
    cell.bgSet = stored.flags & BgSet;
    return cell;
}

VtScreen::StoredCell VtScreen::styled(QChar ch) const
{
    StoredCell cell = m_pen;
    cell.ch = ch.unicode() == 0 ? u' ' : ch.unicode();
    return cell;
}

VtScreen::Line VtScreen::blankLine() const
{
    return Line(m_cols, StoredCell());
}

void VtScreen::ensureLineWidth(Line &line) const
{
    if (line.size() != m_cols)
        line.resize(m_cols, StoredCell());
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
    if (m_cursorRow == m_scrollBottom)
        scrollUp(1);
    else if (m_cursorRow < m_rows - 1)
        ++m_cursorRow;
}

void VtScreen::reverseIndex()
{
    if (m_cursorRow == m_scrollTop)
        scrollDown(1);
    else if (m_cursorRow > 0)
        --m_cursorRow;
}

void VtScreen::tab()
{
    m_cursorCol = std::min(m_cols - 1, (m_cursorCol / 8) * 8 + 8);
}

void VtScreen::backspace()
{
    if (m_cursorCol == 0)
        return;
    --m_cursorCol;
    Line &line = m_lines[m_cursorRow];
    ensureLineWidth(line);
    if (m_cursorCol < m_cols)
        line[m_cursorCol] = styled(QLatin1Char(' '));
}

void VtScreen::putChar(QChar ch)
{
    printRun(&ch, &ch + 1);
}

// Writes a run of printable characters, one cell each, wrapping where putChar would.
void VtScreen::printRun(const QChar *begin, const QChar *end)
{
    StoredCell cell = m_pen;
    while (begin < end) {
        if (m_cursorCol >= m_cols) {
            m_cursorCol = 0;
            lineFeed();
        }
        Line &line = m_lines[m_cursorRow];
        ensureLineWidth(line);
        StoredCell *data = line.data();
        const qsizetype count = std::min<qsizetype>(end - begin, m_cols - m_cursorCol);
        for (qsizetype i = 0; i < count; ++i) {
            const char16_t u = begin[i].unicode();
            cell.ch = u == 0 ? u' ' : u;
            data[m_cursorCol + i] = cell;
        }
        m_cursorCol += int(count);
        begin += count;
    }
}

void VtScreen::setCursor(int row, int col)
{
    row = atLeastOne(row);
    col = atLeastOne(col);
    m_cursorRow = std::min(row - 1, m_rows - 1);
    m_cursorCol = std::min(col - 1, m_cols - 1);
}

void VtScreen::saveCursor()
{
    m_savedCursorCol = m_cursorCol;
    m_savedCursorRow = m_cursorRow;
    m_savedPen = m_pen;
}

void VtScreen::restoreCursor()
{
    m_cursorCol = m_savedCursorCol;
    m_cursorRow = m_savedCursorRow;
    m_pen = m_savedPen;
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
// until they are written.
void VtScreen::scrollUp(int n)
{
    n = atLeastOne(n);
    const int top = std::clamp(m_scrollTop, 0, m_rows - 1);
    const int bottom = std::clamp(m_scrollBottom, top, m_rows - 1);
    const bool feedsScrollback = top == 0 && bottom == m_rows - 1 && !m_altScreenActive;
    const int height = bottom - top + 1;
    n = std::min(n, feedsScrollback ? height + kScrollbackLimit : height);
    const int moved = std::min(n, height);
    const Line blank = blankLine();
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
    m_lines.insert(top, n, blankLine());
}

void VtScreen::insertLines(int n)
{
    const int bottom = std::max(m_cursorRow, std::min(m_scrollBottom, m_rows - 1));
    n = std::min(atLeastOne(n), bottom - m_cursorRow + 1);
    m_lines.remove(bottom - n + 1, n);
    m_lines.insert(m_cursorRow, n, blankLine());
}

void VtScreen::deleteLines(int n)
{
    const int bottom = std::max(m_cursorRow, std::min(m_scrollBottom, m_rows - 1));
    n = std::min(atLeastOne(n), bottom - m_cursorRow + 1);
    m_lines.remove(m_cursorRow, n);
    m_lines.insert(bottom - n + 1, n, blankLine());
}

void VtScreen::insertChars(int n)
{
    Line &line = m_lines[m_cursorRow];
    ensureLineWidth(line);
    if (m_cursorCol >= line.size())
        return;
    // Inserting cols cells already pushes every old cell off the line.
    n = std::min(atLeastOne(n), m_cols);
    line.insert(m_cursorCol, n, StoredCell());
    line.resize(m_cols);
}

void VtScreen::deleteChars(int n)
{
    Line &line = m_lines[m_cursorRow];
    ensureLineWidth(line);
    if (m_cursorCol < line.size()) {
        n = std::min<qsizetype>(std::min(atLeastOne(n), m_cols), line.size() - m_cursorCol);
        line.remove(m_cursorCol, n);
    }
    ensureLineWidth(line);
}

void VtScreen::eraseInLine(int mode)
{
    Line &line = m_lines[m_cursorRow];
    ensureLineWidth(line);
    int from = 0;
    int to = m_cols; // exclusive
    if (mode == 0)
        from = std::min(m_cursorCol, m_cols);
    else if (mode == 1)
        to = std::min(m_cursorCol + 1, m_cols);
    if (from >= to)
        return;
    std::fill(line.begin() + from, line.begin() + to, StoredCell());
}

void VtScreen::eraseInDisplay(int mode)
{
    const Line blank = blankLine();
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
    if (on) {
        m_savedMainLines = m_lines;
        m_savedMainCursorCol = m_cursorCol;
        m_savedMainCursorRow = m_cursorRow;
        m_lines = QList<Line>(m_rows, blankLine());
        m_cursorCol = 0;
        m_cursorRow = 0;
        m_altScreenActive = true;
    } else {
        if (!m_savedMainLines.isEmpty()) {
            m_lines = m_savedMainLines;
            m_savedMainLines.clear();
            m_cursorCol = m_savedMainCursorCol;
            m_cursorRow = m_savedMainCursorRow;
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
    cols = std::clamp(cols, kMinCols, kMaxCols);
    rows = std::clamp(rows, kMinRows, kMaxRows);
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

bool VtScreen::isEmpty() const
{
    if (!m_scrollback.isEmpty())
        return false;
    for (const Line &line : m_lines) {
        for (const StoredCell &cell : line) {
            if (cell.ch != u' ' && cell.ch != 0)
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
            const char16_t u = col < line.size() ? line.at(col).ch : u' ';
            text.append(QChar(u == 0 ? u' ' : u));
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
        QString text(m_cols, QLatin1Char(' '));
        for (int col = 0; col < m_cols && col < line.size(); ++col) {
            const char16_t u = line.at(col).ch;
            text[col] = QChar(u == 0 ? u' ' : u);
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
    switch (c.unicode()) {
    case 8:
    case 127:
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
    case kEsc:
        m_sequenceBuffer.clear();
        m_parserState = Escape;
        break;
    default:
        if (c.unicode() >= 32)
            putChar(c);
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
        bool privateMode = false;
        if (params.startsWith(QLatin1Char('?'))) {
            params.remove(0, 1);
            privateMode = true;
        } else if (params.startsWith(QLatin1Char('>'))) {
            params.remove(0, 1);
        }
        handleCsi(params, c, privateMode);
        return;
    }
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

void VtScreen::handleCsi(const QString &text, QChar final, bool privateMode)
{
    const QList<int> params = parseParams(text);
    const char16_t f = final.unicode();
    if (privateMode && (f == u'h' || f == u'l')) {
        for (int mode : params)
            setPrivateMode(mode, f == u'h');
        return;
    }
    const int n = csiValue(params, 0, 1);
    // Counts ≤ 0 act as 1 and every motion is computed in 64 bits, so 2147483647 cannot wrap.
    const qint64 count = atLeastOne(n);
    const int first = params.isEmpty() ? 0 : params.at(0);
    switch (f) {
    case u'@':
        insertChars(n);
        break;
    case u'A':
        m_cursorRow = clampToInt(std::max<qint64>(m_scrollTop, m_cursorRow - count), 0, m_rows - 1);
        break;
    case u'B':
        m_cursorRow = clampToInt(std::min<qint64>(m_scrollBottom, m_cursorRow + count), 0, m_rows - 1);
        break;
    case u'C':
        m_cursorCol = clampToInt(std::min<qint64>(m_cols - 1, m_cursorCol + count), 0, m_cols - 1);
        break;
    case u'D':
        m_cursorCol = clampToInt(std::max<qint64>(0, m_cursorCol - count), 0, m_cols - 1);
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
    case u'd':
        m_cursorRow = clampToInt(qint64(n) - 1, 0, m_rows - 1);
        break;
    case u'm':
        applySgr(params);
        break;
    case u'r':
        if (params.size() < 2) {
            m_scrollTop = 0;
            m_scrollBottom = m_rows - 1;
        } else {
            const qint64 p1 = params.at(0);
            const qint64 p2 = params.at(1);
            m_scrollTop = p1 > m_rows ? m_rows - 1 : clampToInt(p1 - 1, 0, m_rows - 1);
            const qint64 bottom = p2 > m_rows ? m_rows - 1 : p2 - 1;
            m_scrollBottom = clampToInt(std::max<qint64>(bottom, m_scrollTop), 0, m_rows - 1);
        }
        m_cursorRow = m_scrollTop;
        m_cursorCol = 0;
        break;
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
    case 25:
        m_cursorVisible = on;
        break;
    case 47:
    case 1047:
        switchAltScreen(on);
        break;
    case 1049:
        if (on) {
            saveCursor();
            switchAltScreen(true);
        } else {
            restoreCursor();
            switchAltScreen(false);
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
