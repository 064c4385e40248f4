/*
 * Paints a fixed set of one-character labels as vector shapes and reports the box each takes. The
 * table links a character to a shape and its proportions in em; isSymbol(), size() and paint() all
 * look it up through entryFor(), so they agree on what counts as a symbol. emPixels() turns a font
 * into the em that size() and paint() need. SymbolButtonStyle joins these at draw time: a symbol
 * label goes to paint(), other text to the base style.
 */
#include "ui/workbench/SymbolGlyph.h"

#include <QApplication>
#include <QFont>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>

#include <cmath>

namespace {

enum class Shape { None, Cross, Square, Restore, Dash, Refresh, SquaredMinus, Ellipsis, LeftHalf, RightHalf, Split };

struct SymbolEntry
{
    // One UTF-16 unit, so only characters up to 0xFFFF fit; entryFor() compares it with a label of
    // length one.
    char16_t code;
    Shape shape;
    qreal advance; // in em, as the glyph advances
    qreal ink; // the side of its drawing, in em
};

// A new symbol needs a row here and a case in paint(). The advance sets the label's width and the
// ink the side of the drawing, so the ink must not exceed the advance.
const SymbolEntry kSymbols[] = {
    {0x2715, Shape::Cross, 0.84, 0.5},         {0x25A1, Shape::Square, 0.95, 0.72},
    {0x2750, Shape::Restore, 0.84, 0.68},      {0x2013, Shape::Dash, 0.5, 0.5},
    {0x21BB, Shape::Refresh, 0.84, 0.66},      {0x229F, Shape::SquaredMinus, 0.84, 0.72},
    {0x22EF, Shape::Ellipsis, 1.0, 0.8},       {0x25E7, Shape::LeftHalf, 0.95, 0.78},
    {0x25E8, Shape::RightHalf, 0.95, 0.78},    {0x25EB, Shape::Split, 0.95, 0.78},
};

const SymbolEntry *entryFor(QStringView text)
{
    if (text.size() != 1)
        return nullptr;
    for (const SymbolEntry &entry : kSymbols) {
        if (text.at(0).unicode() == entry.code)
            return &entry;
    }
    return nullptr;
}

// Draws labels that are one symbol as shapes; everything else goes to the base style.
class SymbolButtonStyle : public QProxyStyle
{
public:
    void drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &pal, bool enabled,
                      const QString &text, QPalette::ColorRole textRole) const override
    {
        if (!SymbolGlyph::isSymbol(text)) {
            QProxyStyle::drawItemText(painter, rect, flags, pal, enabled, text, textRole);
            return;
        }
        // NoRole means that the painter's pen already has the text colour. A symbol is centred
        // whatever alignment the flags ask for, and enabled is not looked at: a disabled look
        // comes only through the colour chosen here.
        const QColor color = textRole == QPalette::NoRole ? painter->pen().color() : pal.brush(textRole).color();
        SymbolGlyph::paint(painter, QRectF(rect), text, color,
                           SymbolGlyph::emPixels(painter->font(), painter->device()));
    }
};

} // namespace

bool SymbolGlyph::isSymbol(QStringView text)
{
    return entryFor(text) != nullptr;
}

QSizeF SymbolGlyph::size(QStringView text, qreal em)
{
    const SymbolEntry *entry = entryFor(text);
    // Rounded up to whole pixels: a cross at 12 pixels is 0.84 * 12 = 10.08 wide, which gives 11
    // by 12. Other text gets an invalid size.
    return entry ? QSizeF(std::ceil(entry->advance * em), std::ceil(em)) : QSizeF();
}

qreal SymbolGlyph::emPixels(const QFont &font, const QPaintDevice *device)
{
    // pixelSize() is -1 for a font set in points, which then goes through the dpi below.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    qreal dpi = 96;
    if (device)
        dpi = device->logicalDpiY();
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchY();
    // A point is 1/72 inch, so 9 points at 96 dpi give 12 pixels. The lower bound keeps the em
    // positive.
    return std::max<qreal>(1, font.pointSizeF() * dpi / 72.0);
}

void SymbolGlyph::paint(QPainter *painter, const QRectF &rect, QStringView text, const QColor &color, qreal em)
{
    const SymbolEntry *entry = entryFor(text);
    if (!entry)
        return;
    // Paired with the restore() at the end, so a case must leave by break; a return would keep the
    // changed pen and brush on the caller's painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Goes in steps of half a pixel and never under one: em 12 gives round(1.85) / 2 = 1, em 20
    // gives round(3.08) / 2 = 1.5.
    const qreal stroke = std::max<qreal>(1.0, std::round(em / 13.0 * 2) / 2);
    QPen pen(color, stroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Snapped to the pixel grid so thin strokes stay sharp.
    const qreal side = std::round(em * entry->ink);
    const QPointF centre = rect.center();
    const qreal half = stroke / 2;
    // A line one pixel wide fills a whole pixel row only when centred on .5, a line of two when
    // centred on a whole number. The width is truncated first, so 1.5 counts as 1.
    const auto snap = [&](qreal v) { return std::floor(v) + (int(stroke) % 2 ? 0.5 : 0.0); };
    // The side is a whole number, so opposite edges snap alike. A square at em 12 has side
    // round(8.64) = 9; around centre 10 with stroke 1 its edges lie at floor(5.5) + 0.5 = 5.5 and
    // at 14.5.
    const QRectF box(snap(centre.x() - side / 2), snap(centre.y() - side / 2), side, side);
    switch (entry->shape) {
    case Shape::Cross: {
        // Inset because the round caps reach past the ends of the lines.
        const QRectF cross = box.adjusted(half, half, -half, -half);
        // The glyph's strokes are a little heavier than the outlines'.
        pen.setWidthF(stroke * 1.4);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        painter->drawLine(cross.topLeft(), cross.bottomRight());
        painter->drawLine(cross.topRight(), cross.bottomLeft());
        break;
    }
    case Shape::Square:
        painter->drawRect(box);
        break;
    case Shape::Restore: {
        // At side 8 the offset is 2: two squares of 6, the front one at the lower left and the
        // back one 2 to the right and 2 up.
        const qreal offset = std::round(side * 0.25);
        const QRectF front(box.left(), box.top() + offset, side - offset, side - offset);
        const QRectF back(box.left() + offset, box.top(), side - offset, side - offset);
        painter->drawRect(front);
        QPainterPath behind;
        // Traces only the visible part of the back square, from the front's top edge up, across,
        // down and in to the front's right edge. A second drawRect() would show through the front
        // square, which has no fill.
        behind.moveTo(back.left(), front.top());
        behind.lineTo(back.topLeft());
        behind.lineTo(back.topRight());
        behind.lineTo(back.right(), back.bottom());
        behind.lineTo(front.right(), back.bottom());
        painter->drawPath(behind);
        break;
    }
    case Shape::Dash: {
        const qreal width = std::round(em * 0.5);
        // Flat caps end the line exactly at its points, so x is rounded to whole pixels, while y
        // is snapped for the line's thickness.
        const qreal y = snap(centre.y());
        painter->drawLine(QPointF(std::round(centre.x() - width / 2), y), QPointF(std::round(centre.x() + width / 2), y));
        break;
    }
    case Shape::Refresh: {
        const QRectF ring = box.adjusted(half, half, -half, -half);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        // An open ring drawn clockwise from half past one round to twelve, where a head
        // points on along the way.
        painter->drawArc(ring, 45 * 16, -315 * 16);
        // drawArc() counts in sixteenths of a degree, counterclockwise from three o'clock: 45 -
        // 315 = -270, the top of the ring. The head's tip lies a little past that, to the right.
        const QPointF tip(ring.center().x() + side * 0.12, ring.top());
        const qreal head = std::max<qreal>(2, side * 0.3);
        QPainterPath arrow;
        arrow.moveTo(tip + QPointF(-head * 0.8, -head * 0.8));
        arrow.lineTo(tip);
        arrow.lineTo(tip + QPointF(-head * 0.8, head * 0.8));
        painter->drawPath(arrow);
        break;
    }
    case Shape::SquaredMinus:
        painter->drawRect(box);
        painter->drawLine(QPointF(box.left() + side * 0.25, snap(centre.y())),
                          QPointF(box.right() - side * 0.25, snap(centre.y())));
        break;
    case Shape::Ellipsis: {
        // The dots are filled and have no outline. At em 12 each has a radius of 1.56 / 2 + 0.25 =
        // 1.03, and their centres are 3.6 apart.
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        const qreal dot = std::max<qreal>(1.5, em * 0.13);
        const qreal gap = em * 0.3;
        for (int i = -1; i <= 1; ++i)
            painter->drawEllipse(QPointF(centre.x() + i * gap, centre.y()), dot / 2 + 0.25, dot / 2 + 0.25);
        break;
    }
    case Shape::LeftHalf:
    case Shape::RightHalf: {
        painter->drawRect(box);
        // The outline reaches half a stroke into the box, so the fill starts where the outline
        // ends.
        const QRectF inner = box.adjusted(half, half, -half, -half);
        const QRectF fill = entry->shape == Shape::LeftHalf
                                ? QRectF(inner.left(), inner.top(), inner.width() / 2, inner.height())
                                : QRectF(inner.center().x(), inner.top(), inner.width() / 2, inner.height());
        painter->fillRect(fill, color);
        break;
    }
    case Shape::Split:
        painter->drawRect(box);
        painter->drawLine(QPointF(snap(box.center().x()), box.top()), QPointF(snap(box.center().x()), box.bottom()));
        break;
    case Shape::None:
        break;
    }
    painter->restore();
}

QStyle *SymbolGlyph::buttonStyle()
{
    // One style for every symbol button, owned by the application.
    static QPointer<QStyle> style;
    // The QPointer turns null once the style is deleted, so a later call makes a new one instead
    // of returning a dangling pointer.
    if (!style) {
        style = new SymbolButtonStyle;
        // The parent is what deletes the style, as QWidget::setStyle() takes no ownership.
        style->setParent(qApp);
    }
    return style;
}
