#pragma once

// Painted action glyphs of the transcript's message actions: each draws with the painter's
// current pen; filled parts take the pen's colour.

#include <QColor>
#include <QIcon>

#include <functional>

class QPainter;
class QRectF;

namespace ChatActionIcons {

using IconPainter = std::function<void(QPainter &, const QRectF &)>;
QIcon tintedActionIcon(const QColor &color, const IconPainter &painter);
// Sets the pen of the action icons on `painter` and draws `glyph` into its 16 x 16 cell.
void paintActionGlyph(QPainter &painter, const QColor &color, const IconPainter &glyph);
IconPainter iconEdit(const QColor &color);
IconPainter iconRestore(const QColor &color);
IconPainter iconFork(const QColor &color);
IconPainter iconStop(const QColor &color);

} // namespace ChatActionIcons
