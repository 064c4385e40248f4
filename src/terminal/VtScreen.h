#pragma once

#include <QChar>
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <bitset>
#include <vector>

// The character-cell model of one terminal and the escape-sequence parser that writes it.
// It draws what TERM=xterm-256color promises programs: wide and combining characters, the
// line-drawing set, tab stops, autowrap, origin mode and erasing in the pen's background.
// A plain value class used on the GUI thread only; its users repaint after feeding it.
class VtScreen
{
public:
    struct Cell
    {
        // The first UTF-16 code unit of `text`; painters draw `text`, which also holds a
        // character outside the BMP and the combining marks that joined it.
        QChar ch = QLatin1Char(' ');
        QColor fg;
        QColor bg;
        bool bold = false;
        bool underline = false;
        bool inverse = false;
        bool fgSet = false;
        bool bgSet = false;
        QString text = QStringLiteral(" ");
        // 2 for the first cell of a wide character, 0 for its second cell (whose text is
        // empty), 1 otherwise.
        int width = 1;
        // The palette colour (0 to 15) `fg` and `bg` came from, -1 for a colour given by
        // value; `fg` and `bg` hold it from the light table, a view draws it in its theme's.
        int fgIndex = -1;
        int bgIndex = -1;
    };

    enum ParserState { Ground, Escape, Csi, Osc, OscEscape, Dcs, DcsEscape };

    // A question a program asked the terminal. The screen answers nothing itself: whoever
    // feeds it the program's output takes the questions and writes the answers back.
    struct Query
    {
        enum Kind {
            PrimaryAttributes,   // CSI c, CSI 0 c
            SecondaryAttributes, // CSI > c, CSI > 0 c
            Status,              // CSI 5 n
            CursorPosition,      // CSI 6 n
        };
        Kind kind = PrimaryAttributes;
        // Where the cursor was when it was asked, 1-based as the report gives it (relative to
        // the scroll region's top in origin mode).
        int row = 1;
        int col = 1;
    };
    // At most this many questions wait; older ones go first, as from a screen nobody reads.
    static constexpr int MaxPendingQueries = 64;

    // The sizes a screen takes; setSize clamps to them, and so must whoever tells a shell
    // its size.
    static constexpr int MinCols = 20;
    static constexpr int MaxCols = 400;
    static constexpr int MinRows = 8;
    static constexpr int MaxRows = 200;

    VtScreen();

    void reset();
    void setSize(int cols, int rows);
    void feed(const QString &text);

    Cell cellAt(int row, int col) const;
    // cellAt of every column of `row` into `cells` (one per column, as many as there are
    // columns): each cell's text keeps its buffer, so a painter that reads a screenful per
    // frame makes no string per cell.
    void readRow(int row, std::vector<Cell> &cells) const;
    bool isEmpty() const;
    QString textRange(int startRow, int startCol, int endRow, int endCol) const;
    QString visibleText() const;
    QString snapshotText() const;
    QString lastNonEmptyLine() const;

    int cols() const { return m_cols; }
    int rows() const { return m_rows; }
    int cursorCol() const { return m_cursorCol; }
    int cursorRow() const { return m_cursorRow; }
    bool cursorVisible() const { return m_cursorVisible; }
    bool appCursorKeys() const { return m_appCursorKeys; }
    bool bracketedPaste() const { return m_bracketedPaste; }
    int scrollbackSize() const { return int(m_scrollback.size()); }

    // The questions asked since the last call, in order.
    QList<Query> takeQueries();

private:
    // 12 bytes a cell instead of the public Cell's ~70: a 5000-line scrollback of wide lines
    // would otherwise cost tens of megabytes per terminal. Colours are packed RGBA; the
    // *Valid flags tell an unset (invalid) colour from a transparent one. A character with
    // combining marks keeps its text in m_clusters and the cell holds the index.
    enum CellFlag : quint8 {
        Bold = 0x01,
        Underline = 0x02,
        Inverse = 0x04,
        FgSet = 0x08,
        BgSet = 0x10,
        FgValid = 0x20,
        BgValid = 0x40,
    };
    enum CellKind : quint8 { Narrow = 0, WideLead = 1, WideTail = 2 };
    struct StoredCell
    {
        quint32 code : 21 = u' ';
        quint32 kind : 2 = Narrow;
        quint32 cluster : 1 = 0;
        quint32 flags : 8 = 0;
        quint32 fg = 0;
        quint32 bg = 0;
    };
    static_assert(sizeof(StoredCell) == 12);
    using Line = QList<StoredCell>;

    Cell toCell(const StoredCell &stored) const;
    void fillCell(Cell &cell, const StoredCell &stored) const;
    void appendCellText(QString &out, const StoredCell &cell) const;

    StoredCell blankCell() const { return StoredCell(); }
    // What erasing, scrolling and inserting leave behind: a blank in the pen's background.
    StoredCell erasedCell() const;
    Line blankLine() const;
    Line erasedLine() const;
    void ensureLineWidth(Line &line) const;
    // The column operations act on: a pending wrap stands on the last column.
    int editColumn() const { return std::min(m_cursorCol, m_cols - 1); }
    // Blanks the wide characters that the edge of [from, to) would cut in half.
    void breakWide(Line &line, int from, int to) const;
    void clampCursor();
    void carriageReturn();
    void lineFeed();
    void reverseIndex();
    void tab();
    void tabForward(int n);
    void tabBackward(int n);
    void backspace();
    void putChar(QChar ch);
    void putCodePoint(char32_t cp);
    void joinMark(char32_t mark);
    void repeatLast(int n);
    void setCursor(int row, int col);
    void setCursorRow(int row);
    void saveCursor();
    void restoreCursor();
    void scrollUp(int n);
    void scrollDown(int n);
    void insertLines(int n);
    void deleteLines(int n);
    void insertChars(int n);
    void deleteChars(int n);
    void eraseChars(int n);
    void eraseInLine(int mode);
    void eraseInDisplay(int mode);
    void switchAltScreen(bool on);
    void appendScrollback(const Line &line);
    void resizeLines(QList<Line> &lines) const;
    void resetTabStops();
    void flushHighSurrogate();

    void consumeGround(QChar c);
    void executeControl(char16_t c);
    void consumeEscape(QChar c);
    void consumeCsi(QChar c);
    void consumeOsc(QChar c);
    void consumeDcs(QChar c);
    void designate(QChar slot, QChar set);
    QList<int> parseParams(const QString &text) const;
    int csiValue(const QList<int> &params, int index, int fallback) const;
    void handleCsi(const QString &params, QChar final, bool privateMode);
    void addQuery(Query::Kind kind);
    void setPrivateMode(int mode, bool on);
    void applySgr(const QList<int> &params);
    void setExtendedColour(bool foreground, quint32 rgba);
    void printRun(const QChar *begin, const QChar *end);
    void printNarrowRun(const QChar *begin, const QChar *end);

    static constexpr int kMaxColumns = MaxCols;

    int m_cols = 80;
    int m_rows = 24;
    int m_cursorCol = 0;
    int m_cursorRow = 0;
    // What DECSC saves: the place, the pen, origin mode, autowrap and the character sets.
    int m_savedCursorCol = 0;
    int m_savedCursorRow = 0;
    bool m_savedOriginMode = false;
    bool m_savedAutoWrap = true;
    bool m_savedG0Graphics = false;
    bool m_savedG1Graphics = false;
    bool m_savedShiftOut = false;
    int m_scrollTop = 0;
    int m_scrollBottom = 23;
    bool m_cursorVisible = true;
    bool m_appCursorKeys = false;
    bool m_bracketedPaste = false;
    bool m_altScreenActive = false;
    bool m_autoWrap = true;
    bool m_originMode = false;
    // Character sets: G0 and G1 are ASCII or the line-drawing set; SO selects G1.
    bool m_g0Graphics = false;
    bool m_g1Graphics = false;
    bool m_shiftOut = false;
    ParserState m_parserState = Ground;
    QString m_sequenceBuffer;
    StoredCell m_pen;
    StoredCell m_savedPen;
    QList<Line> m_lines;
    QList<Line> m_scrollback;
    QList<Line> m_savedMainLines;
    std::bitset<kMaxColumns> m_tabStops;
    // The last character printed, for REP; 0 when there is none.
    char32_t m_lastChar = 0;
    // A high surrogate waiting for its low half from the next unit or the next feed.
    char16_t m_pendingHigh = 0;
    QList<QString> m_clusters;
    QHash<QString, quint32> m_clusterIndex;
    QList<Query> m_queries;
};
