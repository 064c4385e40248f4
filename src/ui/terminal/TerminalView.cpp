/*
 * Shows a VtScreen as a grid of character cells and turns keys, pastes and input-method text into
 * the bytes a terminal program reads. Output enters through feed and lands in whichever screen
 * screen() returns, the attached one or the view's own; paintEvent reads it back row by row. Input
 * is encoded first, then leaves through sendBytes as the bytesToSend signal. Painting, mouse
 * positions and the grid size all depend on the cell size from updateCellMetrics, so that has to
 * run again whenever the font changes. Selection ends are kept as absolute rows, counted from the
 * oldest scrollback line, while m_scrollOffset counts lines back from the live bottom.
 */
#include "ui/terminal/TerminalView.h"

#include "terminal/AnsiTextHelper.h"
#include "ui/workbench/BrandPalette.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QGlyphRun>
#include <QTextLayout>
#include <QResizeEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <vector>

namespace {

constexpr int kBlinkMs = 530;
// Each resize restarts this pause, so the grid changes once the widget has kept its size for 40
// ms.
constexpr int kResizePauseMs = 40;
// A widget too small for this many cells leaves the grid at its former size; see
// applySizeFromWidget.
constexpr int kMinCols = 20;
constexpr int kMinRows = 8;
// The screen holds at most this many cells; the program must not be told of more.
constexpr int kMaxCols = 400;
constexpr int kMaxRows = 200;

// Adds only the escape byte, so the tail brings its own bracket: csi("[200~") gives ESC [ 2 0 0 ~.
QByteArray csi(const char *tail)
{
    return QByteArray("\x1b") + tail;
}

// Keys whose bytes do not depend on the modifiers; the cursor keys have an application form.
struct SpecialKey
{
    int key;
    const char *normal;
    const char *application; // null: the same as normal
};

// Backspace and Return are absent because their bytes depend on local echo; keyBytes handles them
// before it searches here. Up, for example, sends ESC [ A normally and ESC O A while the program
// has application cursor keys on.
const SpecialKey kSpecialKeys[] = {
    {Qt::Key_Escape, "\x1b", nullptr},    {Qt::Key_Tab, "\t", nullptr},
    {Qt::Key_Backtab, "\x1b[Z", nullptr}, {Qt::Key_Insert, "\x1b[2~", nullptr},
    {Qt::Key_Delete, "\x1b[3~", nullptr}, {Qt::Key_Home, "\x1b[H", "\x1bOH"},
    {Qt::Key_End, "\x1b[F", "\x1bOF"},    {Qt::Key_Left, "\x1b[D", "\x1bOD"},
    {Qt::Key_Up, "\x1b[A", "\x1bOA"},     {Qt::Key_Right, "\x1b[C", "\x1bOC"},
    {Qt::Key_Down, "\x1b[B", "\x1bOB"},   {Qt::Key_PageUp, "\x1b[5~", nullptr},
    {Qt::Key_PageDown, "\x1b[6~", nullptr}, {Qt::Key_F1, "\x1bOP", nullptr},
    {Qt::Key_F2, "\x1bOQ", nullptr},      {Qt::Key_F3, "\x1bOR", nullptr},
    {Qt::Key_F4, "\x1bOS", nullptr},      {Qt::Key_F5, "\x1b[15~", nullptr},
    {Qt::Key_F6, "\x1b[17~", nullptr},    {Qt::Key_F7, "\x1b[18~", nullptr},
    {Qt::Key_F8, "\x1b[19~", nullptr},    {Qt::Key_F9, "\x1b[20~", nullptr},
    {Qt::Key_F10, "\x1b[21~", nullptr},   {Qt::Key_F11, "\x1b[23~", nullptr},
    {Qt::Key_F12, "\x1b[24~", nullptr},
};

bool isControlLetter(int key)
{
    return key >= Qt::Key_A && key <= Qt::Key_Z;
}

// Has to agree with the Ctrl branches of keyBytes: takesShortcut uses it to decide which Ctrl
// combinations are kept from the application's shortcuts.
bool hasControlByte(int key)
{
    return isControlLetter(key) || key == Qt::Key_Space || key == Qt::Key_Backslash
        || key == Qt::Key_BracketRight || key == Qt::Key_AsciiTilde;
}

// The first installed family in list order wins. The last resort is returned without a check; the
// monospace style hint set in the constructor guides Qt's substitute if it is absent.
QString pickFontFamily()
{
    const QStringList installed = QFontDatabase::families();
    for (const char *family : {"IBM Plex Mono", "Cascadia Mono", "Consolas"}) {
        if (installed.contains(QString::fromLatin1(family)))
            return QString::fromLatin1(family);
    }
    return QStringLiteral("Courier New");
}

// A cell's text as one plain character that shares a run's single drawText call: printable
// ASCII, which every monospace font draws one cell wide.
bool isPlainAscii(const VtScreen::Cell &cell)
{
    return cell.width == 1 && cell.text.size() == 1 && cell.text.at(0).unicode() >= 0x20
        && cell.text.at(0).unicode() < 0x7F;
}

} // namespace

// Switch between the two ways paintEvent draws plain ASCII: glyphs placed from a table, or
// drawText. It is read for each run, and changing it does not itself cause a repaint.
std::atomic<bool> TerminalView::placeAsciiGlyphs{true};

TerminalView::TerminalView(const ThemeManager *theme, QWidget *parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("terminalView"));
    // A terminal's grid runs left to right whatever language the interface speaks.
    setLayoutDirection(Qt::LeftToRight);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt no longer clears the widget before a paint, so paintEvent must fill the whole background
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);

    QFont base(pickFontFamily());
    base.setStyleHint(QFont::Monospace);
    base.setPointSize(11);
    setFont(base);

    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setInterval(kBlinkMs);
    // Repaints only the cursor's surroundings, so paintEvent can skip the rows that a blink does
    // not touch.
    connect(m_blinkTimer, &QTimer::timeout, this, [this] {
        m_cursorBlinkOn = !m_cursorBlinkOn;
        update(cursorRect().adjusted(-1, -1, 1, 1));
    });
    m_resizeTimer = new QTimer(this);
    m_resizeTimer->setSingleShot(true);
    m_resizeTimer->setInterval(kResizePauseMs);
    connect(m_resizeTimer, &QTimer::timeout, this, &TerminalView::applySizeFromWidget);

    updateCellMetrics();
    m_ownScreen.setSize(m_cols, m_rows);
}

VtScreen *TerminalView::screen()
{
    return m_attachedScreen ? m_attachedScreen : &m_ownScreen;
}

const VtScreen *TerminalView::screen() const
{
    return m_attachedScreen ? m_attachedScreen : &m_ownScreen;
}

// A null screen switches back to the view's own. The raw pointer is used by later paints, key
// presses and resizes, so the screen must stay alive until it is detached here. The view takes
// over the attached screen's columns and rows instead of imposing its own.
void TerminalView::attachScreen(VtScreen *screen)
{
    m_attachedScreen = screen;
    if (screen) {
        m_cols = screen->cols();
        m_rows = screen->rows();
    }
    update();
}

void TerminalView::feed(const QString &text)
{
    if (text.isEmpty())
        return;
    screen()->feed(text);
    update();
}

void TerminalView::setPlaceholder(const QString &text)
{
    if (text == m_placeholder)
        return;
    m_placeholder = text;
    update();
}

// Switching off also drops a resize still waiting in the timer. Switching on adopts the widget's
// present size at once, which emits sizeChanged if the grid differs.
void TerminalView::setResizeSyncEnabled(bool on)
{
    if (!on) {
        if (m_resizeSync) {
            m_resizeSync = false;
            m_resizeTimer->stop();
        }
        return;
    }
    m_resizeSync = true;
    applySizeFromWidget();
}

void TerminalView::selectAll()
{
    const VtScreen *s = screen();
    const int total = s->scrollbackSize() + s->rows();
    if (total <= 0)
        return;
    m_selectionActive = true;
    m_selectionStart = CellPos{0, 0};
    // The end lies one row past the last, so the last row is selected in full. With 100 scrollback
    // lines and 24 rows the total is 124, and rows 0 to 123 all come before row 124.
    m_selectionEnd = CellPos{m_cols, total};
    update();
}

// A plain click makes the selection active with both ends on one cell; that counts as no
// selection.
bool TerminalView::hasSelection() const
{
    return m_selectionActive && !(m_selectionStart == m_selectionEnd);
}

QString TerminalView::selectedText() const
{
    if (!hasSelection())
        return QString();
    // textRange takes the row before the column, the reverse of the order in which CellPos is
    // initialised.
    return screen()->textRange(m_selectionStart.row, m_selectionStart.col, m_selectionEnd.row, m_selectionEnd.col);
}

void TerminalView::clearSelection()
{
    if (!m_selectionActive)
        return;
    m_selecting = false;
    m_selectionActive = false;
    update();
}

// With nothing selected the clipboard keeps what it holds. The selection stays after a copy.
void TerminalView::copySelection()
{
    const QString text = selectedText();
    if (text.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

QByteArray TerminalView::pasteBytes(const QString &text, bool bracketed, bool localEcho)
{
    if (text.isEmpty())
        return QByteArray();
    QString body = text;
    if (bracketed) {
        // Without the escape character and its one-character CSI form, pasted text cannot contain
        // the end marker and close the bracket early: ESC [201~ inside the text is left as the
        // harmless characters [201~.
        body.remove(QChar(0x1b));
        body.remove(QChar(0x9b));
    }
    // The pairs must be folded first; taking lone carriage returns first would turn one line break
    // into two. "a\r\nb\rc" becomes "a\nb\nc" and then "a\rb\rc", the byte Return sends, or "\r\n"
    // at each break with local echo.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    body.replace(QStringLiteral("\n"), localEcho ? QStringLiteral("\r\n") : QStringLiteral("\r"));
    QByteArray bytes = body.toUtf8();
    if (bracketed)
        bytes = csi("[200~") + bytes + csi("[201~");
    return bytes;
}

void TerminalView::pasteClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // Whether to bracket is asked of the screen at the moment of pasting, since the program can
    // switch that mode at run time. An empty clipboard text yields no bytes, which sendBytes
    // drops.
    sendBytes(pasteBytes(clipboard->text(QClipboard::Clipboard), screen()->bracketedPaste(), m_localEcho));
}

// The scroll offset and the selection refer to lines of the old contents, so both are dropped
// along with them.
void TerminalView::resetScreen()
{
    screen()->reset();
    m_scrollOffset = 0;
    clearSelection();
    update();
}

QColor TerminalView::defaultFg() const
{
    return BrandPalette::of(m_theme).textSecondary;
}

QColor TerminalView::defaultBg() const
{
    return BrandPalette::of(m_theme).inset;
}

// Gives a null rectangle while the view is scrolled back, where the live cursor row is not at its
// usual place.
QRect TerminalView::cursorRect() const
{
    if (m_scrollOffset != 0)
        return QRect();
    const VtScreen *s = screen();
    // At a pending wrap the cursor shows on the last column, where the next edit acts.
    const int col = std::min(s->cursorCol(), std::max(0, m_cols - 1));
    return QRect(m_gridMargin + col * m_cellWidth, m_gridMargin + s->cursorRow() * m_cellHeight, m_cellWidth,
                 m_cellHeight);
}

// The order of the tests matters: keys with fixed bytes come first, then Ctrl combinations, and
// the event's text only when none of these matched. An empty result means the key has nothing to
// send, and keyPressEvent then hands it to QWidget.
QByteArray TerminalView::keyBytes(int key, Qt::KeyboardModifiers modifiers, const QString &text,
                                  bool appCursorKeys, bool localEcho)
{
    if (key == Qt::Key_Backspace)
        return localEcho ? QByteArray(1, '\x08') : QByteArray(1, '\x7f');
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return localEcho ? QByteArray("\r\n") : QByteArray("\r");
    for (const SpecialKey &special : kSpecialKeys) {
        if (special.key == key)
            return QByteArray(appCursorKeys && special.application ? special.application : special.normal);
    }
    const bool control = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    // Ctrl with a letter gives its place in the alphabet: Ctrl+C is 67 - 65 + 1 = 3. With Alt held
    // too, the letter is left to the text branch below.
    if (control && !alt && isControlLetter(key))
        return QByteArray(1, char(key - Qt::Key_A + 1));
    // Built by count because a zero byte in a string literal would end it, leaving an empty array
    // that sendBytes ignores.
    if (control && key == Qt::Key_Space)
        return QByteArray(1, '\0');
    // The control byte is the character's low five bits: backslash is 0x5C, which leaves 0x1C, or
    // 28.
    if (control && key == Qt::Key_Backslash)
        return QByteArray(1, char(28));
    if (control && (key == Qt::Key_BracketRight || key == Qt::Key_AsciiTilde))
        return QByteArray(1, char(29));
    // Bare modifier keys carry no text, and text that begins with a control character other than
    // tab is not sent.
    if (text.isEmpty() || (text.at(0).unicode() < 32 && text.at(0) != QLatin1Char('\t')))
        return QByteArray();
    QByteArray bytes = text.toUtf8();
    // Alt is sent as an escape prefix, so Alt+x becomes the two bytes ESC and x.
    if (alt)
        bytes.prepend('\x1b');
    return bytes;
}

QByteArray TerminalView::encodeKey(const QKeyEvent *event) const
{
    return keyBytes(event->key(), event->modifiers(), event->text(), screen()->appCursorKeys(), m_localEcho);
}

// Keys, pastes and input-method commits all leave here. The local echo comes before the signal, so
// a directly connected receiver that feeds a reply back writes it after the typed text.
void TerminalView::sendBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // An attached session's screen gets the echo from the session itself, so a typed
    // character shows once.
    if (m_localEcho && !m_attachedScreen)
        echoLocal(bytes);
    emit bytesToSend(bytes);
}

void TerminalView::echoLocal(const QByteArray &bytes)
{
    // With local echo, keyBytes and pasteBytes produce "\r\n" for a line break, so the echoed
    // cursor goes to the start of the next line.
    screen()->feed(QString::fromUtf8(bytes));
    m_scrollOffset = 0;
    update();
}

QFont TerminalView::gridFont(bool bold) const
{
    return bold ? m_boldFont : m_font;
}

// Derives the cell size, both grid fonts and the glyph tables from the widget's font, so they can
// only be replaced together. The floor of 1 keeps the divisions by cell size in cellFromPos and
// applySizeFromWidget valid.
void TerminalView::updateCellMetrics()
{
    const QFont base = font();
    const QFontMetrics metrics(base);
    m_cellWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    m_cellHeight = std::max(1, metrics.lineSpacing());
    // Advances are fractional; spacing each font to the whole cell keeps a run of text on
    // the grid its backgrounds, the cursor and the selection are drawn on.
    auto spaced = [this](QFont f) {
        f.setKerning(false);
        const qreal advance = QFontMetricsF(f).horizontalAdvance(QLatin1Char('M'));
        // If M advances 8.6 pixels and the cell is 9 wide, 0.4 is added after each character; an
        // advance above the cell width gives a negative spacing.
        f.setLetterSpacing(QFont::AbsoluteSpacing, m_cellWidth - advance);
        return f;
    };
    m_font = spaced(base);
    QFont bold = base;
    bold.setWeight(QFont::Bold);
    m_boldFont = spaced(bold);
    // Glyph indexes and advances belong to the former fonts. The tables are built anew when a
    // paint next asks for them.
    m_asciiGlyphs[0] = AsciiGlyphs();
    m_asciiGlyphs[1] = AsciiGlyphs();
}

// Builds the table for one weight on first use. Each early return leaves it not usable, and
// paintEvent then draws that weight with drawText.
const TerminalView::AsciiGlyphs &TerminalView::asciiGlyphs(bool bold)
{
    AsciiGlyphs &out = m_asciiGlyphs[bold ? 1 : 0];
    if (out.built)
        return out;
    // Set before the attempt, so a font that fails the checks is not shaped again for each run;
    // updateCellMetrics clears it.
    out.built = true;
    QString chars;
    // The 95 characters from space to tilde, so a character's index is its code less 0x20: A is
    // 0x41 - 0x20 = 33.
    for (char16_t c = 0x20; c < 0x7F; ++c)
        chars += QChar(c);
    // Shaped once as a run of them is: the same glyphs, one advance apart, from one font.
    QTextLayout layout(chars, gridFont(bold));
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return out;
    }
    // Wide enough that the characters stay on a single line.
    line.setLineWidth(1e9);
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // The table keeps one raw font, so characters spread over several runs cannot be represented
    // by it.
    if (runs.size() != 1)
        return out;
    const QList<quint32> indexes = runs.first().glyphIndexes();
    const QList<QPointF> positions = runs.first().positions();
    // Entry k must belong to character k, which fails if shaping merged or split characters.
    if (indexes.size() != chars.size() || positions.size() != chars.size())
        return out;
    const qreal advance = positions.at(1).x() - positions.at(0).x();
    // Only one advance is stored, so the glyphs must stand exactly that far apart on one baseline.
    // Glyph index 0 is the font's missing-character glyph and also rules the table out.
    for (qsizetype k = 0; k < positions.size(); ++k) {
        if (positions.at(k).x() != positions.at(0).x() + qreal(k) * advance
            || positions.at(k).y() != positions.at(0).y() || indexes.at(k) == 0)
            return out;
        out.glyphs[size_t(k)] = indexes.at(k);
    }
    out.font = runs.first().rawFont();
    out.advance = advance;
    // Where the first glyph sits from the pen, as a run drawn at the pen places it.
    out.offset = QPointF(positions.at(0).x() - line.x(), positions.at(0).y() - line.y() - line.ascent());
    out.usable = out.font.isValid() && advance > 0;
    return out;
}

// Fits the grid to the widget and tells the listeners. Whole cells only: 805 usable pixels at 9 a
// cell give 89 columns, and the remaining 4 pixels stay blank.
void TerminalView::applySizeFromWidget()
{
    if (!m_resizeSync)
        return;
    updateCellMetrics();
    const int usableWidth = width() - 2 * m_gridMargin;
    const int usableHeight = height() - 2 * m_gridMargin;
    // A widget squeezed below the minimum keeps its last grid, so a collapsed pane does not reflow
    // the screen. Past this test the divisions already reach the minimum, and the clamps below
    // only act at the upper limits.
    if (usableWidth < kMinCols * m_cellWidth || usableHeight < kMinRows * m_cellHeight)
        return;
    const int cols = std::clamp(usableWidth / m_cellWidth, kMinCols, kMaxCols);
    const int rows = std::clamp(usableHeight / m_cellHeight, kMinRows, kMaxRows);
    if (cols == m_cols && rows == m_rows)
        return;
    m_cols = cols;
    m_rows = rows;
    // The screen is resized before the signal, so a receiver that looks at it finds the new size.
    // This also resizes an attached screen.
    screen()->setSize(cols, rows);
    emit sizeChanged(cols, rows);
    update();
}

// Row 0 is the oldest scrollback line. With 100 lines of scrollback and an offset of 30, view row
// 5 is absolute row 75. paintEvent computes its first row the same way; if the two differed, the
// mouse would select other lines than those shown.
int TerminalView::absRowFromView(int viewRow) const
{
    return viewRow + std::max(0, screen()->scrollbackSize() - m_scrollOffset);
}

TerminalView::CellPos TerminalView::cellFromPos(const QPoint &pos) const
{
    // The column may equal m_cols, one past the last cell: the selection's end is exclusive, so
    // only this lets a drag to the right edge include the last column.
    const int col = std::clamp((pos.x() - m_gridMargin) / m_cellWidth, 0, m_cols);
    const int viewRow = std::clamp((pos.y() - m_gridMargin) / m_cellHeight, 0, std::max(0, m_rows - 1));
    return CellPos{col, absRowFromView(viewRow)};
}

// Decides which keys the terminal keeps when an application shortcut also wants them. Ctrl+Shift
// is claimed only for copy, paste and select all, and Ctrl alone only for keys with a control
// byte, so Ctrl+F5 stays available as a shortcut. Otherwise a key is claimed if it encodes to
// something.
bool TerminalView::takesShortcut(const QKeyEvent *event) const
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool control = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const int key = event->key();
    if (control && shift)
        return key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_A;
    if (control)
        return !alt && hasControlByte(key);
    return !encodeKey(event).isEmpty();
}

bool TerminalView::event(QEvent *event)
{
    // Accepting the override makes Qt deliver the key as an ordinary press instead of triggering
    // the shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (takesShortcut(key)) {
            key->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // QWidget::event would use Tab and Backtab to move the focus, so they go straight to the
        // key handler.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_selecting = true;
    m_selectionActive = true;
    // Both ends start on the pressed cell, which replaces the former selection with an empty one
    // until the mouse moves to another cell.
    m_selectionStart = m_selectionEnd = cellFromPos(event->position().toPoint());
    update();
    event->accept();
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_selectionEnd = cellFromPos(event->position().toPoint());
    update();
    event->accept();
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_selecting) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    m_selectionEnd = cellFromPos(event->position().toPoint());
    // A release on the starting cell was a click, so no selection stays active.
    if (m_selectionEnd == m_selectionStart)
        m_selectionActive = false;
    update();
    event->accept();
}

void TerminalView::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        // Purely horizontal scrolling is left for the parent to handle.
        event->ignore();
        return;
    }
    const int magnitude = std::abs(delta);
    // A usual wheel notch of 120 scrolls 120 / 40 = 3 lines. Deltas below 80 still move one line,
    // so small touchpad steps are not lost to the integer division.
    const int lines = magnitude < 80 ? 1 : magnitude / 40;
    if (delta > 0)
        m_scrollOffset = std::min(screen()->scrollbackSize(), m_scrollOffset + lines);
    else
        m_scrollOffset = std::max(0, m_scrollOffset - lines);
    update();
    event->accept();
}

// Clipboard shortcuts are tried before encoding. Ctrl+V pastes here and so never sends its control
// byte.
void TerminalView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool control = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const int key = event->key();
    if (control && shift && (key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_A)) {
        if (key == Qt::Key_C)
            copySelection();
        else if (key == Qt::Key_V)
            pasteClipboard();
        else
            selectAll();
        event->accept();
        return;
    }
    if (control && !shift) {
        // With a selection Ctrl+C copies; without one it falls through and sends byte 3, the usual
        // interrupt.
        if (key == Qt::Key_C && hasSelection()) {
            copySelection();
            event->accept();
            return;
        }
        if (key == Qt::Key_V) {
            pasteClipboard();
            event->accept();
            return;
        }
    }
    const QByteArray bytes = encodeKey(event);
    if (bytes.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A key that sends something brings the view back to the live bottom and drops the selection;
    // keys with no bytes leave both alone.
    m_scrollOffset = 0;
    clearSelection();
    sendBytes(bytes);
    m_cursorBlinkOn = true;
    update();
    event->accept();
}

void TerminalView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    m_cursorBlinkOn = true;
    m_blinkTimer->start();
    update();
}

void TerminalView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    m_blinkTimer->stop();
    m_cursorBlinkOn = true;
    update();
}

// Tests a half-open range whose ends must already be in order. From row 3, column 5 to row 5,
// column 2 it covers row 3 from column 5, all of row 4, and columns 0 and 1 of row 5.
bool TerminalView::isSelected(int absRow, int col, const CellPos &first, const CellPos &last) const
{
    const bool afterFirst = absRow > first.row || (absRow == first.row && col >= first.col);
    const bool beforeLast = absRow < last.row || (absRow == last.row && col < last.col);
    return afterFirst && beforeLast;
}

// Recolours the cells paintEvent has copied out, not the screen. Index 9 becomes colour 1 in its
// bright form; a negative index marks a colour outside the 16, which is kept.
void TerminalView::themeColours(std::vector<VtScreen::Cell> &cells)
{
    const auto dark = [](int index) {
        return AnsiTextHelper::ansiColor(index % 8, index >= 8, AnsiTextHelper::State::Dark);
    };
    for (VtScreen::Cell &cell : cells) {
        if (cell.fgIndex >= 0)
            cell.fg = dark(cell.fgIndex);
        if (cell.bgIndex >= 0)
            cell.bg = dark(cell.bgIndex);
    }
}

// Paints in layers: background, then each row as runs of equal attributes, then the placeholder,
// and the cursor last so that it lies over the text.
void TerminalView::paintEvent(QPaintEvent *event)
{
    const BrandPalette palette = BrandPalette::of(m_theme);
    const QColor defaultBackground = palette.inset;
    const QColor defaultForeground = palette.textSecondary;
    // The 16 palette colours in this theme's table; the screen holds the light one's.
    const bool darkTable = BrandPalette::isDark(m_theme);
    QPainter p(this);
    // A painter starts in the application's direction, whatever the widget's.
    p.setLayoutDirection(Qt::LeftToRight);
    p.fillRect(rect(), defaultBackground);

    const VtScreen *s = screen();
    const int scrollback = s->scrollbackSize();
    const int total = scrollback + s->rows();
    const int firstRow = std::max(0, scrollback - m_scrollOffset);
    const bool selection = hasSelection();
    CellPos selFirst = m_selectionStart;
    CellPos selLast = m_selectionEnd;
    // Only the local copies are put in order; the members keep the drag's direction, so that the
    // fixed end stays where the press was.
    if (selLast.row < selFirst.row || (selLast.row == selFirst.row && selLast.col < selFirst.col))
        std::swap(selFirst, selLast);

    const QFontMetrics metrics(m_font);
    // Centres the font's height in the cell and goes down to the baseline: a cell of 20, a height
    // of 18 and an ascent of 14 give 1 + 14 = 15.
    const int textOffset = (m_cellHeight - metrics.height()) / 2 + metrics.ascent();
    const QRect dirty = event->rect();
    std::vector<VtScreen::Cell> cells(size_t(std::max(0, m_cols)));
    std::vector<bool> selected(cells.size());
    QString segment;
    QGlyphRun glyphRun;
    QList<quint32> runGlyphs;
    QList<QPointF> runPositions;
    // Glyphs placed by hand match what shaping places only where the painter draws in whole
    // device pixels as it is.
    const bool untransformed = p.worldTransform().type() <= QTransform::TxTranslate
        && qFuzzyCompare(devicePixelRatioF(), 1.0);

    for (int v = 0; v < m_rows; ++v) {
        const int row = firstRow + v;
        if (row >= total)
            break;
        const int y = m_gridMargin + v * m_cellHeight;
        if (y >= dirty.bottom() + 1 || y + m_cellHeight <= dirty.top())
            continue;
        // Read into the cells of the last row: their texts keep their buffers.
        s->readRow(row, cells);
        // Columns past the screen's (a shared screen another view sized) read as blanks.
        cells.resize(size_t(std::max(0, m_cols)));
        if (darkTable)
            themeColours(cells);
        for (int c = 0; c < m_cols; ++c)
            selected[size_t(c)] = selection && isSelected(row, c, selFirst, selLast);
        const int baseline = y + textOffset;
        for (int j = 0; j < m_cols;) {
            const VtScreen::Cell &head = cells[size_t(j)];
            const bool headSelected = selected[size_t(j)];
            int k = j + 1;
            while (k < m_cols) {
                const VtScreen::Cell &c = cells[size_t(k)];
                // Colours are compared only where they are set, so differing values left in unset
                // fields do not split a run.
                if (selected[size_t(k)] != headSelected || c.fgSet != head.fgSet || c.bgSet != head.bgSet
                    || c.bold != head.bold || c.underline != head.underline || c.inverse != head.inverse
                    || (c.fgSet && c.fg != head.fg) || (c.bgSet && c.bg != head.bg))
                    break;
                ++k;
            }
            QColor background = head.bgSet ? head.bg : defaultBackground;
            QColor foreground = head.fgSet ? head.fg : defaultForeground;
            if (head.inverse)
                std::swap(background, foreground);
            // Applied after the inverse swap, so the selection colour shows on inverse cells as
            // well.
            if (headSelected)
                background = palette.accentSoft;
            const QRect runRect(m_gridMargin + j * m_cellWidth, y, (k - j) * m_cellWidth, m_cellHeight);
            if (background != defaultBackground)
                p.fillRect(runRect, background);
            p.setPen(foreground);
            p.setFont(gridFont(head.bold));
            // Plain ASCII shares one call; any other character is placed on its own cells,
            // since a fallback font's advance need not match the grid.
            int segmentStart = j;
            segment.clear();
            const AsciiGlyphs *glyphs =
                untransformed && placeAsciiGlyphs.load() ? &asciiGlyphs(head.bold) : nullptr;
            if (glyphs && !glyphs->usable)
                glyphs = nullptr;
            // Draws the collected characters from the column of the first one, then starts an
            // empty segment. A segment of blanks draws nothing, as its background is already
            // filled.
            auto flush = [&](int endCol) {
                if (!segment.isEmpty() && !segment.trimmed().isEmpty()) {
                    const QPointF origin(m_gridMargin + segmentStart * m_cellWidth, baseline);
                    if (glyphs) {
                        // The glyphs and places shaping the segment gives; blanks draw nothing.
                        runGlyphs.clear();
                        runPositions.clear();
                        for (qsizetype i = 0; i < segment.size(); ++i) {
                            const char16_t unit = segment.at(i).unicode();
                            if (unit == u' ')
                                continue;
                            runGlyphs.append(glyphs->glyphs[size_t(unit - 0x20)]);
                            // The position counts skipped blanks too: in "ab c" the c stands three
                            // advances from the origin, in its own column.
                            runPositions.append(glyphs->offset + QPointF(qreal(i) * glyphs->advance, 0));
                        }
                        glyphRun.setRawFont(glyphs->font);
                        glyphRun.setGlyphIndexes(runGlyphs);
                        glyphRun.setPositions(runPositions);
                        p.drawGlyphRun(origin, glyphRun);
                    } else {
                        p.drawText(origin, segment);
                    }
                }
                segment.clear();
                segmentStart = endCol;
            };
            for (int c = j; c < k; ++c) {
                const VtScreen::Cell &cell = cells[size_t(c)];
                if (isPlainAscii(cell)) {
                    if (segment.isEmpty())
                        segmentStart = c;
                    segment += cell.text.at(0);
                    continue;
                }
                // Draws the plain text to the left first; the next segment can begin only after
                // this cell.
                flush(c + 1);
                if (cell.width == 0 || cell.text.trimmed().isEmpty())
                    continue;
                p.drawText(m_gridMargin + c * m_cellWidth, baseline, cell.text);
            }
            flush(k);
            // bottom() is the last pixel row inside the run, so the line lies one above it: row 18
            // of a 20-pixel cell.
            if (head.underline)
                p.fillRect(QRect(runRect.left(), runRect.bottom() - 1, runRect.width(), 1), foreground);
            j = k;
        }
    }

    if (s->isEmpty() && !m_placeholder.isEmpty() && m_scrollOffset == 0) {
        p.setPen(palette.textMuted);
        p.setFont(font());
        p.drawText(rect().adjusted(m_gridMargin, m_gridMargin, -m_gridMargin, -m_gridMargin),
                   Qt::AlignCenter | Qt::TextWordWrap, m_placeholder);
    }

    if (s->cursorVisible() && m_scrollOffset == 0 && !(hasFocus() && m_cursorBlinkOn)) {
        // Without focus, and between blinks, the block shows as its outline: the cursor
        // never vanishes from a terminal the user looks at.
        const QRect cursor = cursorRect();
        p.setPen(QPen(palette.withAlpha(palette.accent, 200), 1));
        p.setBrush(Qt::NoBrush);
        // A one-pixel outline extends one pixel beyond the given width and height, so the
        // rectangle is shrunk to stay inside the cell.
        p.drawRect(cursor.adjusted(0, 0, -1, -1));
    }
    if (hasFocus() && m_cursorBlinkOn && s->cursorVisible() && m_scrollOffset == 0) {
        const QRect cursor = cursorRect();
        p.fillRect(cursor, palette.withAlpha(palette.accent, 180));
        // cellAt wants an absolute row, hence the scrollback in front of the cursor's row. The
        // character is drawn again in the background colour because the block has just covered it.
        const VtScreen::Cell under = s->cellAt(scrollback + s->cursorRow(), std::min(s->cursorCol(), m_cols - 1));
        if (under.width != 0 && !under.text.trimmed().isEmpty()) {
            p.setPen(defaultBackground);
            p.setFont(gridFont(under.bold));
            p.drawText(cursor.left(), cursor.top() + textOffset, under.text);
        }
    }
}

void TerminalView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Restarting the timer on each step of a drag leads to one grid change at its end.
    if (m_resizeSync)
        m_resizeTimer->start();
}

void TerminalView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("Copy"));
    copy->setEnabled(hasSelection());
    QAction *paste = menu.addAction(tr("Paste"));
    QAction *all = menu.addAction(tr("Select All"));
    // Blocks until the menu closes and returns null when it is dismissed, which matches none of
    // the actions. The right button press does not touch the selection, so Copy still has its
    // text.
    QAction *chosen = menu.exec(event->globalPos());
    if (chosen == copy)
        copySelection();
    else if (chosen == paste)
        pasteClipboard();
    else if (chosen == all)
        selectAll();
    event->accept();
}

void TerminalView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    const QEvent::Type type = event->type();
    if (type == QEvent::PaletteChange || type == QEvent::FontChange || type == QEvent::StyleChange) {
        // The next paint needs the new cell size and fonts at once; only the count of columns and
        // rows waits for the timer.
        updateCellMetrics();
        // Applying a style sheet unpolishes and polishes the view several times, its font
        // flipping between its own and the sheet's; resizing the screen on every flip would
        // push the shell's lines into the scrollback and flood the program with size changes.
        // The size follows once the font has settled, as after a drag of the window edge.
        if (m_resizeSync && m_resizeTimer)
            m_resizeTimer->start();
        update();
    }
}

// Only committed text is sent, directly as UTF-8 without going through keyBytes. Text still being
// composed goes to QWidget.
void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = event->commitString();
    if (commit.isEmpty()) {
        QWidget::inputMethodEvent(event);
        return;
    }
    sendBytes(commit.toUtf8());
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Lets the input method place its candidate window beside the cursor.
    if (query == Qt::ImCursorRectangle)
        return cursorRect();
    if (query == Qt::ImEnabled)
        return true;
    return QWidget::inputMethodQuery(query);
}
