#pragma once

#include <QChar>
#include <QColor>
#include <QList>
#include <QString>
#include <QtGlobal>

// The character-cell model of one terminal and the escape-sequence parser that writes it.
// A plain value class used on the GUI thread only; its users repaint after feeding it.
class VtScreen
{
public:
    struct Cell
    {
        QChar ch = QLatin1Char(' ');
        QColor fg;
        QColor bg;
        bool bold = false;
        bool underline = false;
        bool inverse = false;
        bool fgSet = false;
        bool bgSet = false;
    };

    enum ParserState { Ground, Escape, Csi, Osc, OscEscape, Dcs, DcsEscape };

    VtScreen();

    void reset();
    void setSize(int cols, int rows);
    void feed(const QString &text);

    Cell cellAt(int row, int col) const;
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

private:
    // 12 bytes a cell instead of the public Cell's ~44: a 5000-line scrollback of wide lines
    // would otherwise cost tens of megabytes per terminal. Colours are packed RGBA; the
    // *Valid flags tell an unset (invalid) colour from a transparent one.
    enum CellFlag : quint8 {
        Bold = 0x01,
        Underline = 0x02,
        Inverse = 0x04,
        FgSet = 0x08,
        BgSet = 0x10,
        FgValid = 0x20,
        BgValid = 0x40,
    };
    struct StoredCell
    {
        char16_t ch = u' ';
        quint8 flags = 0;
        quint32 fg = 0;
        quint32 bg = 0;
    };
    using Line = QList<StoredCell>;

    static Cell toCell(const StoredCell &stored);

    StoredCell blankCell() const { return StoredCell(); }
    StoredCell styled(QChar ch) const;
    Line blankLine() const;
    void ensureLineWidth(Line &line) const;
    void clampCursor();
    void carriageReturn();
    void lineFeed();
    void reverseIndex();
    void tab();
    void backspace();
    void putChar(QChar ch);
    void setCursor(int row, int col);
    void saveCursor();
    void restoreCursor();
    void scrollUp(int n);
    void scrollDown(int n);
    void insertLines(int n);
    void deleteLines(int n);
    void insertChars(int n);
    void deleteChars(int n);
    void eraseInLine(int mode);
    void eraseInDisplay(int mode);
    void switchAltScreen(bool on);
    void appendScrollback(const Line &line);
    void resizeLines(QList<Line> &lines) const;

    void consumeGround(QChar c);
    void consumeEscape(QChar c);
    void consumeCsi(QChar c);
    void consumeOsc(QChar c);
    void consumeDcs(QChar c);
    QList<int> parseParams(const QString &text) const;
    int csiValue(const QList<int> &params, int index, int fallback) const;
    void handleCsi(const QString &params, QChar final, bool privateMode);
    void setPrivateMode(int mode, bool on);
    void applySgr(const QList<int> &params);
    void setExtendedColour(bool foreground, quint32 rgba);
    void printRun(const QChar *begin, const QChar *end);

    int m_cols = 80;
    int m_rows = 24;
    int m_cursorCol = 0;
    int m_cursorRow = 0;
    int m_savedCursorCol = 0;
    int m_savedCursorRow = 0;
    int m_scrollTop = 0;
    int m_scrollBottom = 23;
    bool m_cursorVisible = true;
    bool m_appCursorKeys = false;
    bool m_bracketedPaste = false;
    bool m_altScreenActive = false;
    ParserState m_parserState = Ground;
    QString m_sequenceBuffer;
    StoredCell m_pen;
    StoredCell m_savedPen;
    QList<Line> m_lines;
    QList<Line> m_scrollback;
    QList<Line> m_savedMainLines;
    int m_savedMainCursorCol = 0;
    int m_savedMainCursorRow = 0;
};
