#pragma once

// Readable names for control characters and a full dump of a screen, shared by the
// terminal tests.
#include "terminal/VtScreen.h"

#include <QString>
#include <QStringList>

namespace VtTest {

inline const QString ESC = QStringLiteral("\x1b");
inline const QString BEL = QStringLiteral("\x07");
inline const QString LF = QStringLiteral("\n");
inline const QString CR = QStringLiteral("\r");
inline const QString BS = QStringLiteral("\x08");
inline const QString CSI = ESC + QLatin1Char('[');

// Lines "<prefix>0" to "<prefix><count - 1>", each ended by CR LF.
inline QString numbered(int count, const QString &prefix = QStringLiteral("line "))
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += prefix + QString::number(i) + CR + LF;
    return out;
}

inline QString colourName(const QColor &c)
{
    if (!c.isValid())
        return QStringLiteral("none");
    return c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb);
}

// "x fg=#cf2d56* bg=none B U I": the character, each colour ("*" when it applies) and the
// attributes that are on.
inline QString describe(const VtScreen::Cell &cell)
{
    QString out = QString(cell.ch) + QStringLiteral(" fg=") + colourName(cell.fg)
        + (cell.fgSet ? QStringLiteral("*") : QString()) + QStringLiteral(" bg=")
        + colourName(cell.bg) + (cell.bgSet ? QStringLiteral("*") : QString());
    if (cell.bold)
        out += QStringLiteral(" B");
    if (cell.underline)
        out += QStringLiteral(" U");
    if (cell.inverse)
        out += QStringLiteral(" I");
    return out;
}

inline QString modes(const VtScreen &s)
{
    return QStringLiteral("cursor=%1 app=%2 paste=%3")
        .arg(int(s.cursorVisible()))
        .arg(int(s.appCursorKeys()))
        .arg(int(s.bracketedPaste()));
}

// Every cell of the scrollback and the screen, the cursor and the modes.
inline QString dump(const VtScreen &s)
{
    QStringList out;
    out << QStringLiteral("size %1x%2 cursor %3,%4 scrollback %5 %6")
               .arg(s.cols())
               .arg(s.rows())
               .arg(s.cursorRow())
               .arg(s.cursorCol())
               .arg(s.scrollbackSize())
               .arg(modes(s));
    const int total = s.scrollbackSize() + s.rows();
    for (int r = 0; r < total; ++r) {
        QStringList cells;
        for (int c = 0; c < s.cols(); ++c)
            cells << describe(s.cellAt(r, c));
        out << cells.join(QLatin1Char('|'));
    }
    return out.join(QLatin1Char('\n'));
}

// The visible text without the blank rows at its end.
inline QString screenText(const VtScreen &s)
{
    QString text = s.visibleText();
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace VtTest
