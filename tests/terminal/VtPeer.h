#pragma once

// The same byte chunks fed to our screen and to libvterm's screen, summed up alike: each
// visible row's text without trailing blanks, its bold/underline/inverse flags and the
// cursor. Shared by the reference test and the VT benchmark.
#include "terminal/AnsiTextHelper.h"
#include "terminal/VtScreen.h"

#include <QByteArray>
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
    QStringList flags;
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

inline Summary feedOurs(const QList<QByteArray> &chunks, int cols, int rows)
{
    VtScreen screen;
    screen.setSize(cols, rows);
    QByteArray pending;
    for (const QByteArray &chunk : chunks)
        screen.feed(AnsiTextHelper::decodeUtf8Incremental(&pending, chunk));
    Summary s;
    const int base = screen.scrollbackSize();
    for (int r = 0; r < rows; ++r) {
        s.rows << screen.textRange(base + r, 0, base + r, cols);
        QString flags;
        for (int c = 0; c < cols; ++c) {
            const VtScreen::Cell cell = screen.cellAt(base + r, c);
            flags += flagChar(cell.bold, cell.underline, cell.inverse);
        }
        s.flags << flags;
    }
    s.cursor = QStringLiteral("%1,%2").arg(screen.cursorRow()).arg(screen.cursorCol());
    return s;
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
        QString text;
        QString flags;
        for (int c = 0; c < cols; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            const char32_t ch = cell.chars[0];
            text += ch == 0 ? QString(QLatin1Char(' ')) : QString::fromUcs4(&ch, 1);
            flags += flagChar(cell.attrs.bold, cell.attrs.underline != 0, cell.attrs.reverse);
        }
        s.rows << trimmedRight(text);
        s.flags << flags;
    }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    s.cursor = QStringLiteral("%1,%2").arg(cursor.row).arg(cursor.col);
    vterm_free(vt);
    return s;
}

} // namespace VtPeer
