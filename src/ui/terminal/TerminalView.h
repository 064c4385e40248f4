#pragma once

#include "terminal/VtScreen.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <vector>

class QTimer;
class ThemeManager;

// The widget in which the user sees and types into a terminal: paints a VtScreen with the
// theme's colours, turns keys, pastes and input-method text into the bytes terminal programs
// expect, selects and copies with the mouse, scrolls back with the wheel and keeps the
// screen's size in cells in step with its own. It talks to no shell: bytes leave through
// bytesToSend and size changes through sizeChanged. GUI thread only.
class TerminalView : public QWidget
{
    Q_OBJECT
public:
    // A column and an absolute row of the screen (scrollback first).
    struct CellPos
    {
        int col = 0;
        int row = 0;
        bool operator==(const CellPos &other) const = default;
    };

    // Painted in the palette of `theme` (dark without one).
    explicit TerminalView(const ThemeManager *theme, QWidget *parent = nullptr);

    // Runs of plain ASCII are drawn from glyphs placed on the grid rather than shaped on
    // every paint; tests turn this off to compare the two pictures.
    static std::atomic<bool> placeAsciiGlyphs;

    VtScreen *screen();
    const VtScreen *screen() const;
    // A screen owned by someone else (a terminal session); null returns to the own screen.
    void attachScreen(VtScreen *screen);
    void feed(const QString &text);
    void setLocalEcho(bool on) { m_localEcho = on; }
    bool localEcho() const { return m_localEcho; }
    void setPlaceholder(const QString &text);
    void setResizeSyncEnabled(bool on);
    bool resizeSyncEnabled() const { return m_resizeSync; }

    void selectAll();
    bool hasSelection() const;
    QString selectedText() const;
    void clearSelection();
    void copySelection();
    void pasteClipboard();
    void resetScreen();

    QColor defaultFg() const;
    QColor defaultBg() const;
    QRect cursorRect() const;
    QByteArray encodeKey(const QKeyEvent *event) const;
    // The bytes a key sends: pure, so the key table is testable without a widget.
    static QByteArray keyBytes(int key, Qt::KeyboardModifiers modifiers, const QString &text,
                               bool appCursorKeys, bool localEcho);
    // What pasting `text` sends. In bracketed mode ESC and C1 CSI are removed, so pasted text
    // cannot end the bracket early and have the rest run as typed input.
    static QByteArray pasteBytes(const QString &text, bool bracketed, bool localEcho);
    // Gives the cells that hold one of the 16 palette colours that colour from the dark
    // table (the screen holds the light table's).
    static void themeColours(std::vector<VtScreen::Cell> &cells);

    int cols() const { return m_cols; }
    int rows() const { return m_rows; }
    int cellWidth() const { return m_cellWidth; }
    int cellHeight() const { return m_cellHeight; }
    int gridMargin() const { return m_gridMargin; }
    int scrollOffset() const { return m_scrollOffset; }
    bool cursorBlinkOn() const { return m_cursorBlinkOn; }

    void sendBytes(const QByteArray &bytes);
    void echoLocal(const QByteArray &bytes);
    void updateCellMetrics();
    void applySizeFromWidget();
    int absRowFromView(int viewRow) const;
    CellPos cellFromPos(const QPoint &pos) const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    void bytesToSend(const QByteArray &bytes);
    void sizeChanged(int cols, int rows);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    bool isSelected(int absRow, int col, const CellPos &first, const CellPos &last) const;
    // Keys the view takes before the window's shortcuts: what it sends to the program
    // (Control with a letter, keys without Control) and its own copy and paste.
    bool takesShortcut(const QKeyEvent *event) const;
    QFont gridFont(bool bold) const;
    // The glyphs of printable ASCII in a grid font as one run of them shapes, for runs of
    // such text drawn on the grid without shaping them again. Not usable (the runs are
    // shaped then) when the font draws any of them from another font, or off the grid.
    struct AsciiGlyphs
    {
        bool built = false;
        bool usable = false;
        QRawFont font;
        std::array<quint32, 95> glyphs{};
        qreal advance = 0;
        QPointF offset;
    };
    const AsciiGlyphs &asciiGlyphs(bool bold);

    VtScreen m_ownScreen;
    const ThemeManager *m_theme = nullptr;
    VtScreen *m_attachedScreen = nullptr;
    QTimer *m_blinkTimer = nullptr;
    QTimer *m_resizeTimer = nullptr;
    QString m_placeholder;
    int m_cols = 80;
    int m_rows = 24;
    int m_cellWidth = 8;
    int m_cellHeight = 16;
    int m_gridMargin = 6;
    int m_scrollOffset = 0;
    bool m_cursorBlinkOn = true;
    bool m_localEcho = false;
    bool m_resizeSync = true;
    bool m_selecting = false;
    bool m_selectionActive = false;
    CellPos m_selectionStart;
    CellPos m_selectionEnd;
    // The widget font and its bold form, spaced so every character advances one cell.
    QFont m_font;
    QFont m_boldFont;
    AsciiGlyphs m_asciiGlyphs[2]; // regular, bold; rebuilt when the fonts change
};
