#pragma once

// The same byte chunks fed to our screen and to libvterm's screen, summed up alike: each
// visible row's text without trailing blanks, the cells' widths, their bold/underline/
// inverse flags, the foreground of every cell that shows a character, the background of
// every cell, and the cursor. The second cell of a wide character is painted with its first
// and the library reports no attributes for it, so only its width is compared. Shared by the reference test and the VT benchmark.
#include "terminal/AnsiTextHelper.h"
#include "terminal/VtScreen.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <vterm.h>

#include <deque>
#include <vector>

namespace VtPeer {

struct Summary
{
    QStringList rows;
    QStringList widths;
    QStringList flags;
    QStringList fg;
    QStringList bg;
    QString cursor;
};

// One character per cell: '0' plus bold 1, underline 2, inverse 4.
inline QChar flagChar(bool bold, bool underline, bool inverse)
{
    return QChar(u'0' + (bold ? 1 : 0) + (underline ? 2 : 0) + (inverse ? 4 : 0));
}

inline QString trimmedRight(QString text)
{
    qsizetype keep = text.size();
    while (keep > 0 && text.at(keep - 1) == QLatin1Char(' '))
        --keep;
    text.truncate(keep);
    return text;
}

// "-" for the default colour, else the colour's hex name; cells joined by spaces.
inline QString colourText(bool set, const QColor &colour)
{
    if (!set)
        return QStringLiteral("-");
    return colour.alpha() == 255 ? colour.name(QColor::HexRgb) : colour.name(QColor::HexArgb);
}

// The xterm 256-colour table as our screen paints it: the first 16 from the light palette,
// then the 6x6x6 cube and the grey ramp.
inline QColor indexedColour(int k)
{
    const auto light = AnsiTextHelper::State::Palette(0);
    if (k < 8)
        return AnsiTextHelper::ansiColor(k, false, light);
    if (k < 16)
        return AnsiTextHelper::ansiColor(k - 8, true, light);
    if (k < 232) {
        const int i = k - 16;
        auto step = [](int s) { return s == 0 ? 0 : 55 + 40 * s; };
        return QColor(step(i / 36), step((i / 6) % 6), step(i % 6));
    }
    const int grey = 8 + 10 * (k - 232);
    return QColor(grey, grey, grey);
}

inline QString peerColour(const VTermColor &c, bool background)
{
    if (background ? VTERM_COLOR_IS_DEFAULT_BG(&c) : VTERM_COLOR_IS_DEFAULT_FG(&c))
        return QStringLiteral("-");
    if (VTERM_COLOR_IS_INDEXED(&c))
        return colourText(true, indexedColour(c.indexed.idx));
    return colourText(true, QColor(c.rgb.red, c.rgb.green, c.rgb.blue));
}

inline Summary summarise(const VtScreen &screen, int cols, int rows)
{
    Summary s;
    const int base = screen.scrollbackSize();
    for (int r = 0; r < rows; ++r) {
        s.rows << screen.textRange(base + r, 0, base + r, cols);
        QString widths, flags;
        QStringList fg, bg;
        for (int c = 0; c < cols; ++c) {
            const VtScreen::Cell cell = screen.cellAt(base + r, c);
            widths += QChar(u'0' + cell.width);
            const bool tail = cell.width == 0;
            flags += tail ? QChar(u'.') : flagChar(cell.bold, cell.underline, cell.inverse);
            const bool shows = !tail && cell.text.trimmed() != QString();
            fg << (shows ? colourText(cell.fgSet, cell.fg) : QStringLiteral("."));
            bg << (tail ? QStringLiteral(".") : colourText(cell.bgSet, cell.bg));
        }
        s.widths << widths;
        s.flags << flags;
        s.fg << fg.join(QLatin1Char(' '));
        s.bg << bg.join(QLatin1Char(' '));
    }
    s.cursor = QStringLiteral("%1,%2").arg(screen.cursorRow()).arg(std::min(screen.cursorCol(), cols - 1));
    return s;
}

inline Summary feedOurs(const QList<QByteArray> &chunks, int cols, int rows)
{
    VtScreen screen;
    screen.setSize(cols, rows);
    QByteArray pending;
    for (const QByteArray &chunk : chunks)
        screen.feed(AnsiTextHelper::decodeUtf8Incremental(&pending, chunk));
    return summarise(screen, cols, rows);
}

// The peer keeps the newest 5000 lines that scroll off, as our screen does.
struct PeerScrollback
{
    std::deque<std::vector<VTermScreenCell>> lines;

    static int pushLine(int cols, const VTermScreenCell *cells, void *user)
    {
        auto *sb = static_cast<PeerScrollback *>(user);
        sb->lines.emplace_back(cells, cells + cols);
        if (sb->lines.size() > 5000)
            sb->lines.pop_front();
        return 1;
    }
};

inline Summary feedPeer(const QList<QByteArray> &chunks, int cols, int rows)
{
    VTerm *vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    VTermScreen *screen = vterm_obtain_screen(vt);
    PeerScrollback scrollback;
    VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = &PeerScrollback::pushLine;
    vterm_screen_set_callbacks(screen, &callbacks, &scrollback);
    vterm_screen_reset(screen, 1);
    vterm_screen_enable_altscreen(screen, 1);
    for (const QByteArray &chunk : chunks)
        vterm_input_write(vt, chunk.constData(), size_t(chunk.size()));
    Summary s;
    for (int r = 0; r < rows; ++r) {
        QString text, widths, flags;
        QStringList fg, bg;
        for (int c = 0; c < cols; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            const bool tail = cell.chars[0] == uint32_t(-1);
            QString chars;
            for (int i = 0; !tail && i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
                const char32_t ch = cell.chars[i];
                chars += QString::fromUcs4(&ch, 1);
            }
            if (!tail && chars.isEmpty())
                chars = QStringLiteral(" ");
            text += chars;
            widths += QChar(tail ? u'0' : u'0' + cell.width);
            flags += tail ? QChar(u'.') : flagChar(cell.attrs.bold, cell.attrs.underline != 0, cell.attrs.reverse);
            fg << (!tail && chars.trimmed() != QString() ? peerColour(cell.fg, false) : QStringLiteral("."));
            bg << (tail ? QStringLiteral(".") : peerColour(cell.bg, true));
        }
        s.rows << trimmedRight(text);
        s.widths << widths;
        s.flags << flags;
        s.fg << fg.join(QLatin1Char(' '));
        s.bg << bg.join(QLatin1Char(' '));
    }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    s.cursor = QStringLiteral("%1,%2").arg(cursor.row).arg(cursor.col);
    vterm_free(vt);
    return s;
}

} // namespace VtPeer
